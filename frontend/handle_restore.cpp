/* Restoring an old revision (/restore/Title?oldid=HASH): GET asks to
 * confirm, POST saves that revision's text as the page's newest revision,
 * so the history keeps everything in between. */
#include <cstring>

#include "file_page.h"
#include "handlers.h"
#include "hb_cgi.h"
#include "page_actions.h"
#include "request.h"
#include "revisions.h"
#include "wikidb_ext.h"

namespace {

// Shows the GET side of a page restore and changes nothing itself. Its form leads back to
// /restore/, where the POST branch of handle_restore does the saving.
void s_write_confirmation(request &req, const revision_info &rev) {
    request_title_page(req, "Restore ", "history");
    html_write_line(req.out,
                    "<p>Make the text of revision <a href=\"/wiki/%s?oldid=%s\"><span class=\"tsy-hash\">%s</span></a>",
                    {wiki_title_url_of(req.title).text, rev.hash, rev.hash});
    html_write_line(req.out, " (%s by <span class=\"tsy-userlink\">%s</span>", {rev.date, rev.author});
    if (rev.summary[0]) html_write_line(req.out, ", <em>%s</em>", {rev.summary});
    std::fputs(") the current text of this page? The change is a new revision: the history keeps every "
               "revision.</p>\n",
               req.out);
    action_form_begin(req, "restoreform", "/restore/");
    // Carries the hash of the revision that was found, not the name the request gave, so the POST
    // acts on the revision shown here.
    action_hidden_field(req.out, "oldid", rev.hash);
    char placeholder[revision_max_name + 32];
    // The same wording that handle_restore saves when the summary is left empty, so the
    // placeholder shows the user the default.
    hb_snprintf(placeholder, sizeof placeholder, "Restored revision %s", rev.hash);
    char cancel_query[revision_max_name + 16];
    hb_snprintf(cancel_query, sizeof cancel_query, "?oldid=%s", rev.hash);
    action_form_end(req, "Summary:", placeholder, "Restore this version", cancel_query);
}

}  // namespace

void handle_restore(request &req) {
    const bool post = cgi_is_post(req.cgi) != 0;
    // Only a POST has its body read. A GET leaves body null and form empty, which is why the null
    // test below applies to POST alone. The form is a view into body, so body must outlive every
    // use of it.
    const hb_heap_text body = post ? action_read_body(req) : hb_heap_text();
    if (post && !body) action_fail(req, 500, "Restore Failed", "Out of memory reading the request.");
    const std::string_view form = body ? std::string_view(body.get()) : std::string_view();

    char name[action_revision_name_size];
    action_param(req, form, "oldid", name, sizeof name);
    /* A file's page restores a version of the file. */
    const std::string file = file_page_name(req, req.title, true);
    wikidb_file_bytes version;
    // The conditions run in order, so the store is asked for a version only when the title belongs
    // to a file and the name has the form of a revision. If any of them fails, control falls
    // through to restoring the text of a page revision. The bytes fetched here serve only to prove
    // that the version exists; the restore below names it by hash.
    if (!file.empty() && wiki_is_revision(name, false) &&
        wikidb_get_file(req.db.get(), file.c_str(), name, &version) == 0) {
        if (!post) {
            // Confirmation exists only as an HTML form, so a JSON client that sends a GET is
            // refused.
            if (req.json) action_fail(req, 405, "Method Not Allowed", "Restoring a version takes a POST.");
            request_title_page(req, "Restore ", "history");
            html_write_line(req.out, "<p>Make version <span class=\"tsy-hash\">%s</span> the current version of "
                                     "this file? The history keeps every version.</p>\n",
                            {name});
            action_form_begin(req, "restoreform", "/restore/");
            action_hidden_field(req.out, "oldid", name);
            action_form_end(req, "Summary:", "Restored version", "Restore this version", "");
            return;
        }
        char author[action_author_size];
        action_author(req, form, author);
        if (wikidb_restore_file(req.db.get(), file.c_str(), name, author) != 0)
            action_store_failed(req, "restore", "Restore Failed", "Failed to commit the version to the wiki.");
        // Returning here keeps a restored file version from also being looked up as a page
        // revision below.
        return action_done(req, req.title, {{"revision", name}});
    }
    const action_revision found = action_find_revision(req, name);
    // A reference into found, which must therefore stay in scope until the last use of rev.
    const revision_info &rev = found.ctx.rev;
    if (!post) {
        if (req.json) action_fail(req, 405, "Method Not Allowed", "Restoring a revision takes a POST.");
        s_write_confirmation(req, rev);
        return;
    }

    char author[action_author_size];
    action_author(req, form, author);
    char summary[action_summary_size];
    action_param(req, form, "summary", summary, sizeof summary);
    // An empty summary is replaced before saving: for a hash of 1a2b the history would read
    // "Restored revision 1a2b".
    if (!summary[0]) hb_snprintf(summary, sizeof summary, "Restored revision %s", rev.hash);
    if (wikidb_save_page(req.db.get(), req.title, found.text, author, summary) != 0)
        action_store_failed(req, "restore", "Restore Failed", "Failed to commit revision to wiki database.");
    return action_done(req, req.title, {{"revision", rev.hash}});
}
