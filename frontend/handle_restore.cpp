/* Restoring an old revision (/restore/Title?oldid=HASH): GET asks to
 * confirm, POST saves that revision's text as the page's newest revision,
 * so the history keeps everything in between. */
#include <cstring>

#include "handlers.h"
#include "hb_cgi.h"
#include "page_actions.h"
#include "request.h"
#include "revisions.h"

namespace {

constexpr size_t s_name_size = 128;

void s_write_confirmation(request &req, const revision_info &rev) {
    request_title_page(req, "Restore ", "history");
    html_write_line(stdout,
                    "<p>Make the text of revision <a href=\"/wiki/%s?oldid=%s\"><span class=\"tsy-hash\">%s</span></a>",
                    {wiki_title_url_of(req.title).text, rev.hash, rev.hash});
    html_write_line(stdout, " (%s by <span class=\"tsy-userlink\">%s</span>", {rev.date, rev.author});
    if (rev.summary[0]) html_write_line(stdout, ", <em>%s</em>", {rev.summary});
    std::fputs(") the current text of this page? The change is a new revision: the history keeps every "
               "revision.</p>\n",
               stdout);
    html_write_line(stdout, "<form id=\"restoreform\" action=\"/restore/%s\" method=\"post\">\n", {wiki_title_url_of(req.title).text});
    action_hidden_field(stdout, "oldid", rev.hash);
    char placeholder[s_name_size + 32];
    hb_snprintf(placeholder, sizeof placeholder, "Restored revision %s", rev.hash);
    action_summary_fields(req, stdout, "Summary:", placeholder);
    std::fputs("<div class=\"tsy-edit-actions\">\n"
               "  <button type=\"submit\" class=\"tsy-btn-primary\">Restore this version</button>\n",
               stdout);
    html_write_line(stdout, "  <a href=\"/wiki/%s?oldid=%s\" style=\"font-size: 14px;\">Cancel</a>\n</div>\n</form>\n",
                    {wiki_title_url_of(req.title).text, rev.hash});
}

}  // namespace

int handle_restore(const char *title_arg) {
    request req;
    request_begin(req, {REQUEST_TITLE | REQUEST_STORE | REQUEST_POST, "/restore/", nullptr}, title_arg);
    const bool post = cgi_is_post() != 0;
    const hb_heap_text body = post ? action_read_body() : hb_heap_text();
    if (post && !body) action_fail(req, 500, "Restore Failed", "Out of memory reading the request.");
    const std::string_view form = body ? std::string_view(body.get()) : std::string_view();

    char name[s_name_size];
    action_param(form, "oldid", name, sizeof name);
    char message[s_name_size + wiki_title_size + 96];
    if (!revision_name_ok(name)) {
        hb_snprintf(message, sizeof message,
                    "\"%s\" is not a revision name: revisions are named by the hashes in the page's history.", name);
        action_fail(req, 400, "Bad Revision", message);
    }
    const auto revs = revisions_of_page(req.db.get(), req.title);
    const size_t i = revision_find(revs, name);
    if (i == revs.size()) {
        hb_snprintf(message, sizeof message, "%s is not a revision of the page %s.", name, req.title);
        action_fail(req, 404, "Revision Not Found", message);
    }
    const revision_info &rev = revs[i];
    const char *text = wikidb_get_revision(req.db.get(), rev.page, rev.hash);
    if (!text) {
        hb_snprintf(message, sizeof message, "In revision %s the page %s has no text: that revision deleted it.", name,
                    req.title);
        action_fail(req, 404, "Revision Not Found", message);
    }
    if (!post) {
        if (req.json) action_fail(req, 405, "Method Not Allowed", "Restoring a revision takes a POST.");
        s_write_confirmation(req, rev);
        return request_end(req);
    }

    char author[action_author_size];
    action_author(req, form, author);
    char summary[action_summary_size];
    action_param(form, "summary", summary, sizeof summary);
    if (!summary[0]) hb_snprintf(summary, sizeof summary, "Restored revision %s", rev.hash);
    if (wikidb_save_page(req.db.get(), req.title, text, author, summary) != 0)
        action_fail(req, 500, "Restore Failed", "Failed to commit revision to wiki database.");
    return action_done(req, req.title, {{"revision", rev.hash}});
}
