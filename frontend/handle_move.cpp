/* Moving a page to a new title (/move/Title): GET asks for the new title,
 * whether to leave a redirect, and a reason; POST renames the page file in
 * one commit, so the history of the new title goes on past the move. */
#include <cstring>
#include <string>

#include "file_page.h"
#include "handlers.h"
#include "hb_cgi.h"
#include "page_actions.h"
#include "request.h"
#include "wikidb_ext.h"

namespace {

void s_write_form(request &req) {
    request_title_page(req, "Move ", "history");
    char display[wiki_title_size];
    wiki_title_display(req.title, display, sizeof display);
    std::fputs("<p>Give this page a new title. Its history moves with it.</p>\n", req.out);
    action_form_begin(req, "moveform", "/move/");
    std::fputs("<div><label style=\"font-size: 13px; font-weight: 600;\" for=\"wpNewTitle\">New title:</label>\n",
               req.out);
    html_write_line(req.out,
                    "<input type=\"text\" id=\"wpNewTitle\" name=\"to\" value=\"%s\" required style=\"width: 100%; "
                    "padding: 6px; border: 1px solid #a2a9b1; border-radius: 2px;\"></div>\n",
                    {display});
    std::fputs("<div style=\"margin-top: 8px;\"><label><input type=\"checkbox\" id=\"wpLeaveRedirect\" "
               "name=\"redirect\" value=\"1\" checked> Leave a redirect behind</label></div>\n",
               req.out);
    action_form_end(req, "Reason:", "Why the page moves (optional)", "Move page", "");
}

}  // namespace

void handle_move(request &req) {
    char message[2 * wiki_title_size + 96];
    if (!wikidb_get_page(req.db.get(), req.title) && file_page_name(req, req.title).empty()) {
        hb_snprintf(message, sizeof message, "There is no page %s to move.", req.title);
        action_fail(req, 404, "Page Not Found", message);
    }
    if (!cgi_is_post(req.cgi)) {
        if (req.json) action_fail(req, 405, "Method Not Allowed", "Moving a page takes a POST.");
        s_write_form(req);
        return;
    }
    const hb_heap_text body = action_read_body(req);
    if (!body) action_fail(req, 500, "Move Failed", "Out of memory reading the request.");
    const std::string_view form(body.get());

    char raw[wiki_title_size];
    action_param(req, form, "to", raw, sizeof raw);
    char to[wiki_title_size];
    wiki_normalize_title(raw, to, sizeof to);
    if (!to[0]) action_fail(req, 400, "Bad Title", "The new title is empty.");
    /* The new title passes the rule every title of a request passes. */
    const char *bad = nullptr;
    if (const char *problem = wiki_title_refused(req.db.get(), to, &bad)) {
        const unsigned char byte = bad ? static_cast<unsigned char>(*bad) : 0;
        if (bad && (byte < 0x20 || byte == 0x7F))
            hb_snprintf(message, sizeof message, "A title cannot hold the control character 0x%02X.", byte);
        else if (bad)
            hb_snprintf(message, sizeof message, "A title cannot hold the character \"%c\".", *bad);
        else
            hb_snprintf(message, sizeof message, "The new title cannot be stored: %s.", problem);
        action_fail(req, 400, "Bad Title", message);
    }
    if (std::strcmp(to, req.title) == 0) action_fail(req, 400, "Bad Title", "The new title is the page's own title.");
    /* A file's page moves the file: the new title names the new file, with
     * or without its "File:". */
    const std::string file = file_page_name(req, req.title);
    if (!file.empty()) {
        const std::string_view new_title = to;
        char new_name_text[wiki_title_size];
        wiki_normalize_title(std::string(new_title.starts_with("File:") ? new_title.substr(5) : new_title).c_str(),
                             new_name_text, sizeof new_name_text);
        const std::string new_name = new_name_text;
        if (new_name.empty() || wiki_title_refused(req.db.get(), new_name.c_str()))
            action_fail(req, 400, "Bad Title", "The new name cannot name a file.");
        if (wikidb_file_exists(req.db.get(), new_name.c_str(), nullptr) != 0) {
            hb_snprintf(message, sizeof message, "A file named %s already exists.", new_name.c_str());
            action_fail(req, 409, "Title Taken", message);
        }
        char author[action_author_size];
        action_author(req, form, author);
        char reason[action_summary_size];
        action_param(req, form, "summary", reason, sizeof reason);
        /* The file's description page moves with it, so its new title must
         * be free too; the store checks both again under its lock. */
        const std::string moved = "File:" + new_name;
        const bool page_taken = wikidb_get_page(req.db.get(), moved.c_str()) != nullptr;
        if (page_taken || wikidb_move_file(req.db.get(), file.c_str(), new_name.c_str(), author, reason) != 0) {
            if (page_taken || std::string_view(wikidb_last_error()).starts_with("Page already exists")) {
                hb_snprintf(message, sizeof message, "A page titled %s already exists.", moved.c_str());
                action_fail(req, 409, "Title Taken", message);
            }
            action_store_failed(req, "move", "Move Failed", "Failed to commit the move to the wiki.");
        }
        return action_done(req, moved.c_str());
    }
    if (wikidb_get_page(req.db.get(), to)) {
        hb_snprintf(message, sizeof message, "A page titled %s already exists.", to);
        action_fail(req, 409, "Title Taken", message);
    }

    char author[action_author_size];
    action_author(req, form, author);
    char reason[action_summary_size];
    action_param(req, form, "summary", reason, sizeof reason);
    char leave[8];
    action_param(req, form, "redirect", leave, sizeof leave);
    const bool redirect = leave[0] && std::strcmp(leave, "0") != 0 && std::strcmp(leave, "no") != 0;
    if (wikidb_move_page(req.db.get(), req.title, to, author, reason, redirect) != 0) {
        /* Another writer can take the title between the check above and
         * the store's own check under its lock. */
        if (std::string_view(wikidb_last_error()).starts_with("Page already exists")) {
            hb_snprintf(message, sizeof message, "A page titled %s already exists.", to);
            action_fail(req, 409, "Title Taken", message);
        }
        action_store_failed(req, "move", "Move Failed", "Failed to commit the move to the wiki database.");
    }
    return action_done(req, to, {{"from", req.title}});
}
