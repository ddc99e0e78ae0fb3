/* The editor (/edit/Title): GET shows the edit form or the page source as
 * JSON; POST saves the body as a new revision, or for the Preview button
 * shows the text rendered above the editor and saves nothing. */
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "edit_preview.h"
#include "handlers.h"
#include "hb_cgi.h"
#include "page_actions.h"
#include "request.h"
#include "wiki_skin.h"

namespace {

constexpr size_t s_author_size = 128;
constexpr size_t s_summary_size = 256;

/* A new empty heap text; null only when memory runs out. */
hb_heap_text s_heap_empty() { return hb_heap_text(static_cast<char *>(std::calloc(1, 1))); }

/* The "content" string of a JSON body: after "\"content\":" and blanks, a
 * string whose end is the first double quote not directly after a
 * backslash; \n, \r and \t decoded, any other escaped byte taken as
 * itself.  The empty text when the key or the string is missing; null only
 * when memory runs out. */
hb_heap_text s_json_body_content(std::string_view body) {
    constexpr std::string_view key = "\"content\":";
    size_t p = body.find(key);
    if (p == std::string_view::npos) return s_heap_empty();
    p += key.size();
    while (p < body.size() && (body[p] == ' ' || body[p] == '\t' || body[p] == '\r' || body[p] == '\n')) ++p;
    if (p >= body.size() || body[p] != '"') return s_heap_empty();
    const size_t start = p + 1;
    size_t end = start;
    while (end < body.size() && !(body[end] == '"' && body[end - 1] != '\\')) ++end;

    hb_heap_text value(static_cast<char *>(std::malloc(end - start + 1)));
    if (!value) return value;
    char *out = value.get();
    for (size_t i = start; i < end; ++i) {
        char c = body[i];
        if (c == '\\' && i + 1 < end) {
            c = body[++i];
            if (c == 'n') c = '\n';
            else if (c == 'r') c = '\r';
            else if (c == 't') c = '\t';
        }
        *out++ = c;
    }
    *out = '\0';
    return value;
}

/* The fields of a form-encoded body: the decoded content (the empty text
 * when there is none; null only when memory runs out), author and summary.  The body is cut
 * in place: each pair and each value is NUL-terminated where it stood, so
 * the decoders read it without copies. */
hb_heap_text s_form_body_content(char *body, size_t length, char (&author)[s_author_size],
                                 char (&summary)[s_summary_size]) {
    hb_heap_text content = s_heap_empty();
    char *pair = body;
    char *const end = body + length;
    while (pair < end) {
        char *amp = static_cast<char *>(std::memchr(pair, '&', static_cast<size_t>(end - pair)));
        char *pair_end = amp ? amp : end;
        *pair_end = '\0';
        char *eq = static_cast<char *>(std::memchr(pair, '=', static_cast<size_t>(pair_end - pair)));
        if (eq) {
            *eq = '\0';
            const char *value = eq + 1;
            const std::string_view key(pair);
            if (key == "content") {
                const size_t raw = static_cast<size_t>(pair_end - value);
                content.reset(static_cast<char *>(std::malloc(raw + 1)));
                if (!content) return content;
                url_decode(value, content.get(), raw + 1);
            } else if (key == "author") {
                url_decode(value, author, sizeof author);
            } else if (key == "summary") {
                url_decode(value, summary, sizeof summary);
            }
        }
        pair = pair_end + 1;
    }
    return content;
}


void s_answer_preview(request &req, const char *text, const char *summary);

/* Stores the request body as the page's new text; ends the process on
 * every failure, and answers with the JSON success line or a redirect.
 * With "preview" among the fields (or in the query) it stores nothing and
 * answers with the preview instead. */
void s_save_from_post(request &req) {
    size_t length = 0;
    hb_heap_text body = cgi_read_post(&length);
    if (!body) request_die(req, 400, "Bad Request", "<p>Missing POST body.</p>");
    char author[s_author_size] = "WikiUser";
    char summary[s_summary_size] = "Updated page";
    const std::string_view view(body.get(), length);
    /* Read before the form decoder cuts the body up in place. */
    char preview[8];
    action_param(view.starts_with('{') ? std::string_view() : view, "preview", preview, sizeof preview);
    hb_heap_text content;
    if (view.starts_with('{'))
        content = s_json_body_content(view);
    else if (view.find("content=") != std::string_view::npos)
        content = s_form_body_content(body.get(), length, author, summary);
    else
        content = std::move(body);

    /* A content copy that could not be made is a failed save: storing the
     * empty text in its place would wipe the page. */
    if (!content) request_die(req, 500, "Save Failed", "<p>Failed to commit revision to wiki database.</p>");
    if (preview[0]) {
        s_answer_preview(req, content.get(), summary);
        return;
    }
    char who[s_author_size * 3];
    const int rc = wikidb_save_page(req.db.get(), req.title, content.get(),
                                    request_author(req, author, who, sizeof who), summary);
    content.reset();
    body.reset();
    req.db.reset();
    if (rc != 0) request_die(req, 500, "Save Failed", "<p>Failed to commit revision to wiki database.</p>");

    if (req.json) {
        request_json();
        std::fputs("{\"result\":\"Success\",\"title\":\"", stdout);
        json_escape_f(stdout, req.title);
        std::fputs("\",\"status\":\"ok\"}\n", stdout);
        return;
    }
    char location[wiki_title_size + 8];
    hb_snprintf(location, sizeof location, "/wiki/%s", req.title);
    cgi_header_redirect(location);
}

/* The editor's toolbar: each button wraps the selection in the wikitext
 * markup its data attributes name (line feeds written as "&#10;").  The
 * editor script binds the buttons: the page's script policy runs no inline
 * handlers. */
constexpr std::string_view s_edit_toolbar =
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" data-open=\"&#39;&#39;&#39;\" "
    "data-close=\"&#39;&#39;&#39;\" data-sample=\"Bold text\"><b>B</b></button>\n"
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" data-open=\"&#39;&#39;\" data-close=\"&#39;&#39;\" "
    "data-sample=\"Italic text\"><i>I</i></button>\n"
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" data-open=\"[[\" data-close=\"]]\" "
    "data-sample=\"Link title\">[[]] Link</button>\n"
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" data-open=\"&#10;== \" data-close=\" ==&#10;\" "
    "data-sample=\"Heading\">H2</button>\n"
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" data-open=\"&#10;{| class=&quot;wikitable&quot;&#10;|-&#10;"
    "! Header 1 !! Header 2&#10;|-&#10;| Item 1 || Item 2&#10;|}&#10;\" data-close=\"\" data-sample=\"\">Table</button>\n";

constexpr std::string_view s_edit_summary =
    "<div style=\"margin-top: 12px; display: flex; gap: 16px; flex-wrap: wrap;\">\n"
    "  <div style=\"flex: 1; min-width: 200px;\">\n"
    "    <label style=\"font-size: 13px; font-weight: 600;\">Summary:</label>\n"
    "    <input type=\"text\" name=\"summary\" placeholder=\"Briefly describe your changes\" style=\"width: "
    "100%; padding: 6px; border: 1px solid #a2a9b1; border-radius: 2px;\">\n"
    "  </div>\n";

/* The summary field holding what was typed, for the editor shown again
 * under a preview. */
constexpr std::string_view s_edit_summary_kept =
    "<div style=\"margin-top: 12px; display: flex; gap: 16px; flex-wrap: wrap;\">\n"
    "  <div style=\"flex: 1; min-width: 200px;\">\n"
    "    <label style=\"font-size: 13px; font-weight: 600;\">Summary:</label>\n"
    "    <input type=\"text\" name=\"summary\" value=\"%s\" placeholder=\"Briefly describe your changes\" "
    "style=\"width: 100%; padding: 6px; border: 1px solid #a2a9b1; border-radius: 2px;\">\n"
    "  </div>\n";

constexpr std::string_view s_edit_author_field =
    "  <div style=\"width: 180px;\">\n"
    "    <label style=\"font-size: 13px; font-weight: 600;\">Author:</label>\n"
    "    <input type=\"text\" name=\"author\" value=\"WikiUser\" style=\"width: 100%; padding: 6px; border: "
    "1px solid #a2a9b1; border-radius: 2px;\">\n"
    "  </div>\n";

constexpr std::string_view s_edit_actions =
    "</div>\n"
    "<div class=\"tsy-edit-actions\">\n"
    "  <button type=\"submit\" class=\"tsy-btn-primary\">Save page</button>\n"
    "  <button type=\"submit\" name=\"preview\" value=\"1\" class=\"tsy-btn-secondary\">Preview</button>\n";

constexpr std::string_view s_edit_script =
    "function insertTag(open, close, sample) {\n"
    "  var t = document.getElementById('wpTextbox1');\n"
    "  var start = t.selectionStart, end = t.selectionEnd;\n"
    "  var sel = t.value.substring(start, end) || sample;\n"
    "  t.value = t.value.substring(0, start) + open + sel + close + t.value.substring(end);\n"
    "  t.focus();\n"
    "  t.setSelectionRange(start + open.length, start + open.length + sel.length);\n"
    "}\n"
    "document.querySelectorAll('.tsy-toolbar-btn').forEach(function (b) {\n"
    "  b.addEventListener('click', function () {\n"
    "    insertTag(b.dataset.open, b.dataset.close, b.dataset.sample);\n"
    "  });\n"
    "});\n";

void s_write_textarea(const char *text, bool read_only) {
    std::fputs(read_only ? "<textarea id=\"wpTextbox1\" class=\"tsy-edit-textarea\" readonly>"
                         : "<textarea id=\"wpTextbox1\" name=\"content\" class=\"tsy-edit-textarea\">",
               stdout);
    /* A browser drops one line break that directly follows the opening tag;
     * a text that begins with its own gets a spare one, so that it comes back
     * whole when the form is saved. */
    if (text[0] == '\n' || text[0] == '\r') std::fputc('\n', stdout);
    html_escape_f(stdout, text);
    std::fputs("</textarea>\n", stdout);
}

/* The edit form; with a login the author is the logged-in user, named in
 * place of the author field.  A read-only wiki shows the source alone.  A
 * summary already typed (under a preview) is kept in its field. */
void s_write_editor(const request &req, const char *text, const char *summary = nullptr) {
    if (req.cfg.read_only) {
        std::fputs("<p>This wiki is read-only: the page source is shown for reading.</p>\n", stdout);
        s_write_textarea(text, true);
        return;
    }
    html_write_line(stdout, "<form id=\"editform\" action=\"/edit/%s\" method=\"post\">\n", {req.title});
    std::fputs("<div class=\"tsy-edit-toolbar\">\n", stdout);
    std::fwrite(s_edit_toolbar.data(), 1, s_edit_toolbar.size(), stdout);
    std::fputs("  <a class=\"tsy-toolbar-help\" href=\"/wiki/Markup_Help\" target=\"_blank\" rel=\"noopener\">Markup "
               "help</a>\n</div>\n",
               stdout);
    s_write_textarea(text, false);
    if (summary && summary[0])
        html_write_line(stdout, s_edit_summary_kept, {summary});
    else
        std::fwrite(s_edit_summary.data(), 1, s_edit_summary.size(), stdout);
    if (req.user[0])
        html_write_line(stdout,
                        "  <div class=\"tsy-edit-user\" style=\"align-self: flex-end; font-size: 13px;\">Saving as "
                        "<strong>%s</strong></div>\n",
                        {req.user});
    else
        std::fwrite(s_edit_author_field.data(), 1, s_edit_author_field.size(), stdout);
    std::fwrite(s_edit_actions.data(), 1, s_edit_actions.size(), stdout);
    html_write_line(stdout, "  <a href=\"/wiki/%s\" style=\"font-size: 14px;\">Cancel</a>\n", {req.title});
    std::fputs("</div>\n</form>\n", stdout);
    wiki_skin_script(stdout, s_edit_script);
}

/* The editor again under a preview of the submitted text: nothing is
 * stored, and the text and summary go back into the form. */
void s_answer_preview(request &req, const char *text, const char *summary) {
    if (req.json) {
        request_json();
        edit_preview_write_json(req, text);
        return;
    }
    cgi_header_status(200, "OK");
    request_title_page(req, "Editing ", "edit");
    edit_preview_write(req, text);
    s_write_editor(req, text, summary);
}

}  // namespace

int handle_edit(const char *title_arg) {
    request req;
    request_begin(req, {REQUEST_TITLE | REQUEST_STORE, "/edit/", "New_Page"}, title_arg);
    if (cgi_is_post()) {
        s_save_from_post(req);
        return request_end(req);
    }

    const char *text = wikidb_get_page(req.db.get(), req.title);
    if (!text) text = "";
    if (req.json) {
        request_json();
        std::fputs("{\n  \"title\": \"", stdout);
        json_escape_f(stdout, req.title);
        std::fputs("\",\n  \"content\": ", stdout);
        json_write_string(stdout, text);
        std::fputs("\n}\n", stdout);
    } else {
        request_title_page(req, "Editing ", "edit");
        s_write_editor(req, text);
    }
    return request_end(req);
}
