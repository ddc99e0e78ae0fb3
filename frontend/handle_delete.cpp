/* Deleting a page (/delete/Title): GET asks to confirm and for a reason,
 * POST removes the page file in one commit.  The history keeps every
 * revision, so the page view can offer to restore the last text. */
#include <string>
#include <string_view>

#include "file_page.h"
#include "handlers.h"
#include "hb_cgi.h"
#include "page_actions.h"
#include "request.h"
#include "wikidb_ext.h"

namespace {

/* The form that asks to delete a page or a file: question is its first
 * paragraph (HTML), what the kind of thing it deletes ("page", "file"). */
void s_write_confirmation(request &req, const char *question, std::string_view what) {
    request_title_page(req, "Delete ", "history");
    std::fputs(question, req.out);
    action_form_begin(req, "deleteform", "/delete/");
    const std::string why = "Why the " + std::string(what) + " goes (optional)";
    const std::string button = "Delete " + std::string(what);
    action_form_end(req, "Reason:", why.c_str(), button.c_str(), "");
}

}  // namespace

void handle_delete(request &req) {
    /* A file's page deletes the file; its description stays a page. */
    const std::string file = file_page_name(req, req.title);
    if (!file.empty() && !cgi_is_post(req.cgi)) {
        if (req.json) action_fail(req, 405, "Method Not Allowed", "Deleting a file takes a POST.");
        s_write_confirmation(req,
                             "<p>Delete this file? Pages that show it show a link to upload it instead; its "
                             "versions are kept in its history.</p>\n",
                             "file");
        return;
    }
    if (!file.empty()) {
        const hb_heap_text body = action_read_body(req);
        if (!body) action_fail(req, 500, "Delete Failed", "Out of memory reading the request.");
        char author[action_author_size];
        action_author(req, body.get(), author);
        char reason[action_summary_size];
        action_param(req, body.get(), "summary", reason, sizeof reason);
        if (wikidb_delete_file(req.db.get(), file.c_str(), author, reason) != 0)
            action_store_failed(req, "delete", "Delete Failed", "Failed to commit the deletion to the wiki database.");
        return action_done(req, req.title);
    }
    if (!wikidb_get_page(req.db.get(), req.title)) {
        char message[wiki_title_size + 48];
        hb_snprintf(message, sizeof message, "There is no page %s to delete.", req.title);
        action_fail(req, 404, "Page Not Found", message);
    }
    if (!cgi_is_post(req.cgi)) {
        if (req.json) action_fail(req, 405, "Method Not Allowed", "Deleting a page takes a POST.");
        s_write_confirmation(req,
                             "<p>Delete this page? It leaves the page list and search; its history is kept, and "
                             "any of its revisions can be restored from there.</p>\n",
                             "page");
        return;
    }
    const hb_heap_text body = action_read_body(req);
    if (!body) action_fail(req, 500, "Delete Failed", "Out of memory reading the request.");
    char author[action_author_size];
    action_author(req, body.get(), author);
    char reason[action_summary_size];
    action_param(req, body.get(), "summary", reason, sizeof reason);
    if (wikidb_delete_page(req.db.get(), req.title, author, reason) != 0)
        action_store_failed(req, "delete", "Delete Failed", "Failed to commit the deletion to the wiki database.");
    return action_done(req, req.title);
}
