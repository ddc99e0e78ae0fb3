/* The editor (/edit/Title): GET shows the edit form or the page source as
 * JSON; POST saves the body as a new revision, or for the Preview button
 * shows the text rendered above the editor and saves nothing. */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "code_blocks.h"
#include "diff_view.h"
#include "edit_preview.h"
#include "handlers.h"
#include "hb_cgi.h"
#include "json_body.h"
#include "page_actions.h"
#include "page_sections.h"
#include "request.h"
#include "wiki_skin.h"
#include "wikidb_ext.h"

namespace {

constexpr size_t s_author_size = 128;
constexpr size_t s_summary_size = 256;

constexpr const char *s_save_failed_title = "Save Failed";
constexpr const char *s_save_failed_body = "<p>Failed to commit revision to wiki database.</p>";

/* Editor pages and save answers are never stored by a browser or a proxy:
 * Back then asks for the page afresh instead of showing stale text as the
 * current one. */
constexpr const char *s_no_store = "Cache-Control: no-store";

/* What a save request asked for, whatever form its body took. */
struct save_request {
    std::string content;
    char author[s_author_size] = "WikiUser";
    char summary[s_summary_size] = "Updated page";
    /* The revision the text was written against; has_base is false when the
     * request named none (a save then overwrites as it always did). */
    char base[WIKIDB_REVISION_SIZE] = "";
    bool has_base = false;
    bool base_too_long = false;
    /* Form saves come from the editor: a page changed since base is merged;
     * JSON and raw saves are refused instead. */
    bool from_form = false;
    bool json_body = false;
    /* The Preview button: show the text rendered, store nothing. */
    bool preview = false;
    /* A summary was sent (even empty): a section save then adds to it. */
    bool summary_given = false;
    /* The section the content replaces (or adds), and the heading of a new
     * one. */
    section_request section;
    std::string section_title;
};

/* Ends the request with a JSON error document (status and message), and
 * the page's current revision when given. */
[[noreturn]] void s_die_json(request &req, int status, const char *reason, const char *message,
                             const char *current = nullptr) {
    (void)req;
    http_error err;
    err.status = status;
    err.form = http_error::shape::json;
    err.reason = reason;
    err.message = message;
    err.extra = s_no_store;
    err.has_current = current != nullptr;
    if (current) err.current = current;
    throw err;
}

void s_set_base(save_request &save, std::string_view value) {
    save.has_base = true;
    save.base_too_long = value.size() >= sizeof save.base;
    const size_t n = std::min(value.size(), sizeof save.base - 1);
    std::memcpy(save.base, value.data(), n);
    save.base[n] = '\0';
}

/* The "base" parameter of the query string when it is there, even empty
 * ("base=" names a page that did not exist yet). */
void s_query_base(const request &req, save_request &save) {
    bool found = false;
    const std::string base = form_value(cgi_env(req.cgi, "QUERY_STRING", ""), "base", false, 1023, &found);
    if (found) s_set_base(save, base);
}

/* The fields of a form-encoded body, the last of each name counting. */
void s_form_body(std::string_view body, save_request &save) {
    constexpr size_t whole = static_cast<size_t>(-1);
    bool found = false;
    save.content = form_value(body, "content", true, whole);
    std::string value = form_value(body, "author", true, whole, &found);
    if (found) hb_strlcpy(save.author, value.c_str(), sizeof save.author);
    value = form_value(body, "summary", true, whole, &found);
    if (found) hb_strlcpy(save.summary, value.c_str(), sizeof save.summary);
    save.summary_given = found;
    value = form_value(body, "base", true, WIKIDB_REVISION_SIZE, &found);
    if (found) s_set_base(save, value);
    value = form_value(body, "section", true, 32, &found);
    save.section = section_request_parse(value, found);
    save.section_title = form_value(body, "sectiontitle", true, whole);
}

/* A JSON body: the members it names, or a 400 JSON error saying what is
 * wrong with it. */
void s_json_body(request &req, std::string_view body, save_request &save) {
    json_edit_body decoded;
    char error[json_body_error_size];
    const json_body_result result = json_body_decode(body, decoded, error, sizeof error);
    if (result == JSON_BODY_NO_MEMORY) throw std::bad_alloc();
    if (result != JSON_BODY_OK) s_die_json(req, 400, "Bad Request", error);
    save.content = std::move(decoded.content);
    if (decoded.has_author) hb_strlcpy(save.author, decoded.author.c_str(), sizeof save.author);
    if (decoded.has_summary) hb_strlcpy(save.summary, decoded.summary.c_str(), sizeof save.summary);
    save.summary_given = decoded.has_summary;
    if (decoded.has_base) s_set_base(save, decoded.base);
    save.section = section_request_parse(decoded.section, decoded.has_section);
    save.section_title = std::move(decoded.sectiontitle);
}

/* Ends a save the store refused.  The store's message names paths of the
 * machine, so it goes to the server's log, never to the client: a full disk
 * is 507, a title the store cannot hold 400, anything else 500; as JSON when
 * the client sent or asked for JSON. */
[[noreturn]] void s_save_failed(request &req, bool json) {
    std::fprintf(stderr, "wiki: save of %s failed: %s\n", req.title, wikidb_last_error());
    int status = 500;
    const char *title = s_save_failed_title;
    const char *message = "Failed to commit revision to wiki database";
    switch (wikidb_last_error_kind()) {
    case WIKIDB_ERROR_NO_SPACE:
        status = 507;
        message = "the wiki's disk is full; nothing was changed";
        break;
    case WIKIDB_ERROR_BAD_TITLE:
        status = 400;
        title = "Bad title";
        message = "the title cannot be stored";
        break;
    case WIKIDB_ERROR_CONFLICT:
        /* The reason names the spot below the pages, no path of the
         * machine. */
        status = 409;
        title = "Conflict";
        message = wikidb_last_error();
        break;
    default: break;
    }
    if (json) s_die_json(req, status, title, message);
    request_refuse(req, status, title, message);
}

/* The body is JSON when the client says so, or when it opens with "{" and
 * the client does not call it plain text. */
bool s_is_json_body(const request &req, std::string_view body) {
    const std::string_view type = cgi_content_type(req.cgi);
    if (type.starts_with("application/json")) return true;
    return body.starts_with('{') && !type.starts_with("text/plain");
}

/* Turns CRLF and lone CR into LF: browsers send form text with CRLF, and a
 * page stored with LF would otherwise diff as every line changed. */
void s_lf_line_ends(std::string &text) { text.resize(hb_lf_line_ends(text.data(), text.size())); }

/* The request body decoded; ends the request when there is none or it is
 * not valid. */
void s_read_save_request(request &req, save_request &save) {
    size_t length = 0;
    hb_heap_text body = request_read_body(req, &length, false);
    if (!body) request_die(req, 400, "Bad Request", "<p>Missing POST body.</p>");
    const std::string_view view(body.get(), length);
    const bool json_body = s_is_json_body(req, view);
    const bool form = !json_body && view.find("content=") != std::string_view::npos;
    if (form && form_holds_nul(view)) request_refuse_nul(req);
    char preview[8];
    action_param(req, json_body ? std::string_view() : view, "preview", preview, sizeof preview);
    save.preview = preview[0] != '\0';
    try {
        if (json_body) {
            save.json_body = true;
            s_json_body(req, view, save);
            s_lf_line_ends(save.content);
        } else if (form) {
            save.from_form = true;
            s_form_body(view, save);
            s_lf_line_ends(save.content);
        } else {
            save.content.assign(view);
        }
    } catch (const std::bad_alloc &) {
        /* A content copy that could not be made is a failed save: storing
         * the empty text in its place would wipe the page. */
        request_die(req, 500, s_save_failed_title, s_save_failed_body);
    }
    if (!save.from_form && !save.has_base) s_query_base(req, save);
    /* A JSON or raw body names its section in the query string. */
    if (save.section.what == section_request::kind::whole) {
        bool found = false;
        const std::string value = form_value(cgi_env(req.cgi, "QUERY_STRING", ""), "section", false, 32, &found);
        save.section = section_request_parse(value, found);
        if (save.section_title.empty()) save.section_title = request_param(req, "sectiontitle");
    }
}

/* Ends the request with 400: the section asked for is not in the page. */
[[noreturn]] void s_no_such_section(request &req, bool json) {
    constexpr const char *message = "The page has no such section";
    if (json) s_die_json(req, 400, "Bad Request", message);
    request_die(req, 400, "Bad Request", "<p>The page has no such section.</p>");
}

/* What a section save stores and where it leads afterwards. */
struct section_save {
    std::string anchor;
};

/* Turns a section save into a save of the whole page: the section is cut
 * out of the text at the base revision (the current one when the request
 * named none, which then becomes its base) and replaced, so that the store's
 * base check and merge treat an edit elsewhere in the page as any other
 * concurrent edit, and an edit that removed or rewrote this section as a
 * conflict, never a write to the wrong lines.  Ends the request with 400
 * when the section is not in the base text. */
section_save s_prepare_section_save(request &req, save_request &save, bool json_errors) {
    if (!save.has_base) {
        const char *current = wikidb_page_revision(req.db.get(), req.title);
        if (!current) s_save_failed(req, json_errors);
        s_set_base(save, current);
    }
    std::string base_text;
    if (save.base[0]) {
        const char *text = wikidb_get_revision(req.db.get(), req.title, save.base);
        if (!text) {
            if (json_errors) s_die_json(req, 400, "Bad Request", "The base is not a revision of this page");
            request_die(req, 400, "Bad Request", "<p>The base revision is not a revision of this page.</p>");
        }
        base_text = text;
    }
    std::string heading_text;
    std::string typed = save.summary_given ? save.summary : "";
    if (save.section.what == section_request::kind::append) {
        heading_text = save.section_title;
        save.content = page_section_append(base_text, heading_text, save.content);
        if (typed.empty()) typed = "new section";
    } else {
        const std::vector<page_heading> headings = section_headings(base_text.c_str());
        page_section section;
        if (!page_section_find(headings, base_text.size(), save.section.number, section))
            s_no_such_section(req, json_errors);
        /* The heading as the edit leaves it, which the summary names and the
         * answer leads to; the one it had when the edit renamed none. */
        const std::vector<page_heading> edited = section_headings(save.content.c_str());
        if (!edited.empty() && edited[0].offset == 0)
            heading_text = edited[0].text;
        else if (section.heading != std::string_view::npos)
            heading_text = headings[section.heading].text;
        save.content = page_section_splice(base_text, section, save.content);
    }
    const std::string summary = section_summary(heading_text, typed);
    hb_strlcpy(save.summary, summary.c_str(), sizeof save.summary);
    save.from_form = true; /* a section save always merges */
    return {page_heading_anchor(heading_text)};
}

/* Writes the link of a page: "/wiki/" and the title percent-encoded, then
 * suffix (already URL-safe). */
void s_page_location(const char *title, const char *suffix, char *dst, size_t dst_size) {
    char url[wiki_title_url_size];
    wiki_title_url(title, url, sizeof url);
    hb_snprintf(dst, dst_size, "/wiki/%s%s", url, suffix);
}

/* What the conflict answer shows above the editor: the merge with its
 * markers, and the other edit's diff (null when the page is new to the
 * user). */
struct request_conflict_view {
    const char *merged;
    const char *diff;
};

void s_answer_conflict(request &req, const save_request &save, const wikidb_save_outcome &outcome);
void s_answer_preview(request &req, const save_request &save);

/* Stores the request body as the page's new text; ends the request on
 * every failure, and answers with the JSON success line, a redirect, or
 * (for an edit that overlaps another) the editor again.  With "preview"
 * among the fields (or in the query) it stores nothing and answers with the
 * preview instead. */
void s_save_from_post(request &req) {
    save_request save;
    s_read_save_request(req, save);
    const bool json_errors = req.json || !save.from_form;
    if (save.base_too_long || (save.has_base && !wiki_is_revision(save.base, true))) {
        if (json_errors) s_die_json(req, 400, "Bad Request", "The base is not a revision of this wiki");
        request_die(req, 400, "Bad Request", "<p>The base revision of this edit is not valid.</p>");
    }
    if (save.section.what == section_request::kind::invalid) s_no_such_section(req, json_errors);
    if (save.preview) {
        s_answer_preview(req, save);
        return;
    }
    const bool by_section = save.section.what != section_request::kind::whole;
    section_save section;
    if (by_section) section = s_prepare_section_save(req, save, json_errors);

    wikidb_save_outcome outcome{};
    int rc;
    char who[s_author_size * 3];
    const char *author = request_author(req, save.author, who, sizeof who);
    if (save.has_base)
        rc = wikidb_save_page_base(req.db.get(), req.title, save.content.c_str(), author, save.summary, save.base,
                                   save.from_form ? 1 : 0, &outcome);
    else
        rc = wikidb_save_page(req.db.get(), req.title, save.content.c_str(), author, save.summary);

    if (rc == WIKIDB_STALE || (rc == WIKIDB_CONFLICT && json_errors)) {
        char message[160];
        hb_snprintf(message, sizeof message,
                    "Edit conflict: the page has changed since revision %s; its current revision is %s",
                    save.base[0] ? save.base : "(none)", outcome.revision[0] ? outcome.revision : "(none)");
        s_die_json(req, 409, "Conflict", message, outcome.revision);
    }
    if (rc == WIKIDB_CONFLICT) {
        s_answer_conflict(req, save, outcome);
        return;
    }
    if (rc < 0) s_save_failed(req, json_errors);
    /* Cached by the code's text, so a merged save's blocks are mostly
     * the ones saved. */
    code_blocks_warm(save.content, code_blocks_cache_dir(wikidb_root(req.db.get())));
    req.db.reset();

    if (req.json) {
        cgi_header_extra(req.cgi, s_no_store);
        request_json(req);
        std::fputs("{\"result\":\"Success\",\"title\":\"", req.out);
        json_escape_f(req.out, req.title);
        std::fputs("\",\"status\":\"ok\"", req.out);
        if (save.has_base) {
            std::fputs(",\"revision\":", req.out);
            json_write_string(req.out, outcome.revision);
            if (rc == WIKIDB_MERGED) std::fputs(",\"merged\":true", req.out);
        }
        if (by_section) {
            std::fputs(",\"section\":", req.out);
            json_write_string(req.out, save.section.what == section_request::kind::append
                                           ? "new"
                                           : std::to_string(save.section.number).c_str());
        }
        std::fputs("}\n", req.out);
        return;
    }
    /* A merged save says so on the page, with the other edit's diff. */
    char suffix[2 * WIKIDB_REVISION_SIZE + 48] = "";
    if (rc == WIKIDB_MERGED && save.base[0] && outcome.previous[0])
        hb_snprintf(suffix, sizeof suffix, "?merged=1&merged_from=%s&merged_to=%s", save.base, outcome.previous);
    char location[wiki_title_url_size + sizeof suffix + 8];
    s_page_location(req.title, suffix, location, sizeof location);
    cgi_header_extra(req.cgi, s_no_store);
    if (!by_section) {
        cgi_header_redirect(req.cgi, location);
        return;
    }
    /* After a section save the reader lands on that section. */
    std::string header = "Location: ";
    header.append(location);
    if (!section.anchor.empty()) {
        std::string fragment(section.anchor.size() * 3 + 1, '\0');
        url_encode(section.anchor.c_str(), fragment.data(), fragment.size());
        header.push_back('#');
        header.append(fragment.c_str());
    }
    cgi_header_status(req.cgi, 303, "See Other");
    cgi_header_extra(req.cgi, header.c_str());
    cgi_headers_end(req.cgi);
}

/* The editor's toolbar: each button wraps the selection in the wikitext
 * markup its data attributes name (line feeds written as "&#10;").  The
 * editor script binds the buttons: the page's script policy runs no inline
 * handlers. */
constexpr std::string_view s_edit_toolbar =
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" aria-label=\"Bold\" title=\"Bold\" "
    "data-open=\"&#39;&#39;&#39;\" data-close=\"&#39;&#39;&#39;\" data-sample=\"Bold text\"><b>B</b></button>\n"
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" aria-label=\"Italic\" title=\"Italic\" "
    "data-open=\"&#39;&#39;\" data-close=\"&#39;&#39;\" data-sample=\"Italic text\"><i>I</i></button>\n"
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" aria-label=\"Internal link\" "
    "title=\"Internal link\" data-open=\"[[\" data-close=\"]]\" data-sample=\"Link title\">[[]] Link</button>\n"
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" aria-label=\"Heading\" title=\"Heading\" "
    "data-open=\"&#10;== \" data-close=\" ==&#10;\" data-sample=\"Heading\">H2</button>\n"
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" aria-label=\"Table\" title=\"Table\" "
    "data-open=\"&#10;{| class=&quot;wikitable&quot;&#10;|-&#10;"
    "! Header 1 !! Header 2&#10;|-&#10;| Item 1 || Item 2&#10;|}&#10;\" data-close=\"\" "
    "data-sample=\"\">Table</button>\n";

constexpr std::string_view s_edit_summary =
    "<div class=\"tsy-edit-fields\">\n"
    "  <div class=\"tsy-field tsy-field-wide\">\n"
    "    <label class=\"tsy-field-label\" for=\"wpSummary\">Summary:</label>\n"
    "    <input type=\"text\" id=\"wpSummary\" name=\"summary\" placeholder=\"Briefly describe your changes\" "
    "class=\"tsy-text-input\">\n"
    "  </div>\n";

/* The summary field holding what was typed, for the editor shown again
 * under a preview. */
constexpr std::string_view s_edit_summary_kept =
    "<div class=\"tsy-edit-fields\">\n"
    "  <div class=\"tsy-field tsy-field-wide\">\n"
    "    <label class=\"tsy-field-label\" for=\"wpSummary\">Summary:</label>\n"
    "    <input type=\"text\" id=\"wpSummary\" name=\"summary\" value=\"%s\" "
    "placeholder=\"Briefly describe your changes\" class=\"tsy-text-input\">\n"
    "  </div>\n";

constexpr std::string_view s_edit_author_field =
    "  <div class=\"tsy-field\">\n"
    "    <label class=\"tsy-field-label\" for=\"wpAuthor\">Author:</label>\n"
    "    <input type=\"text\" id=\"wpAuthor\" name=\"author\" value=\"WikiUser\" class=\"tsy-text-input\">\n"
    "  </div>\n";

constexpr std::string_view s_edit_actions =
    "</div>\n"
    "<div class=\"tsy-edit-actions\">\n"
    "  <button type=\"submit\" class=\"tsy-btn-primary\">Save page</button>\n"
    "  <button type=\"submit\" name=\"preview\" value=\"1\" class=\"tsy-btn-secondary\">Preview</button>\n";

/* insertTag and the toolbar's buttons, then what keeps the typed text:
 * leaving the page with text that differs from what the editor was opened
 * with (or, after a conflict, with any text: the form holds an unsaved
 * edit) asks first; saving the form does not. */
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
    "});\n"
    "(function () {\n"
    "  var form = document.getElementById('editform');\n"
    "  var box = document.getElementById('wpTextbox1');\n"
    "  if (!form || !box) return;\n"
    "  var opened = form.hasAttribute('data-unsaved') ? null : box.value;\n"
    "  var leaving = false;\n"
    "  form.addEventListener('submit', function () { leaving = true; });\n"
    "  window.addEventListener('beforeunload', function (e) {\n"
    "    if (leaving || box.value === opened) return;\n"
    "    e.preventDefault();\n"
    "    e.returnValue = '';\n"
    "  });\n"
    "})();\n"
    /* A picture dropped or pasted into the text is uploaded (/upload, raw
     * body) and its embed goes in at the cursor; without script the
     * upload page does the same in two steps. */
    "(function () {\n"
    "  var box = document.getElementById('wpTextbox1');\n"
    "  if (!box || box.readOnly || !window.fetch) return;\n"
    "  var status = document.createElement('p');\n"
    "  status.className = 'tsy-upload-status';\n"
    "  status.setAttribute('role', 'status');\n"
    "  box.parentNode.insertBefore(status, box.nextSibling);\n"
    "  function upload(file) {\n"
    "    var kind = (file.type.split('/')[1] || 'png').replace('jpeg', 'jpg').replace('svg+xml', 'svg');\n"
    "    var name = file.name && file.name !== 'image.' + kind ? file.name\n"
    "      : 'Pasted-' + new Date().toISOString().replace(/[^0-9]/g, '').slice(0, 14) + '.' + kind;\n"
    "    var author = document.getElementById('wpAuthor');\n"
    "    status.textContent = 'Uploading ' + name + '...';\n"
    "    fetch('/upload?format=json&name=' + encodeURIComponent(name) +\n"
    "          (author ? '&author=' + encodeURIComponent(author.value) : ''),\n"
    "          {method: 'POST', body: file, credentials: 'same-origin',\n"
    "           headers: {'Content-Type': 'application/octet-stream'}})\n"
    "      .then(function (r) { return r.json().then(function (j) {\n"
    "        if (!r.ok) throw new Error(j.error || ('error ' + r.status));\n"
    "        return j;\n"
    "      }); })\n"
    "      .then(function (j) {\n"
    "        insertTag('[[File:' + j.name + '|thumb|', ']]', j.name.replace(/\\.[^.]*$/, '').replace(/_/g, ' '));\n"
    "        status.textContent = 'Uploaded ' + j.name + '.';\n"
    "      })\n"
    "      .catch(function (e) { status.textContent = 'Upload of ' + name + ' failed: ' + e.message; });\n"
    "  }\n"
    "  function take(files, e) {\n"
    "    var pictures = Array.prototype.filter.call(files || [], function (f) { return /^image\\//.test(f.type); });\n"
    "    if (!pictures.length) return;\n"
    "    e.preventDefault();\n"
    "    pictures.forEach(upload);\n"
    "  }\n"
    "  box.addEventListener('paste', function (e) { take(e.clipboardData && e.clipboardData.files, e); });\n"
    "  box.addEventListener('dragover', function (e) {\n"
    "    if (e.dataTransfer && Array.prototype.indexOf.call(e.dataTransfer.types, 'Files') >= 0) e.preventDefault();\n"
    "  });\n"
    "  box.addEventListener('drop', function (e) { take(e.dataTransfer && e.dataTransfer.files, e); });\n"
    "})();\n";

/* The section an editor holds: the "section" value its form sends back,
 * and for a new section the subject typed so far. */
struct editor_section {
    std::string param;
    bool append = false;
    std::string title;
};

std::string s_section_param(const section_request &section) {
    return section.what == section_request::kind::append ? "new" : std::to_string(section.number);
}

void s_write_textarea(FILE *out, const char *text, bool read_only) {
    std::fputs(read_only ? "<textarea id=\"wpTextbox1\" aria-label=\"Page text\" class=\"tsy-edit-textarea\" readonly>"
                         : "<textarea id=\"wpTextbox1\" aria-label=\"Page text\" name=\"content\" "
                           "class=\"tsy-edit-textarea\">",
               out);
    /* A browser drops one line break that directly follows the opening tag;
     * a text that begins with its own gets a spare one, so that it comes back
     * whole when the form is saved. */
    if (text[0] == '\n' || text[0] == '\r') std::fputc('\n', out);
    html_escape_f(out, text);
    std::fputs("</textarea>\n", out);
}

/* The part of the conflict answer above the editor: what happened, the
 * other edit's changes and the merge with git's conflict markers. */
void s_write_conflict(FILE *out, request_conflict_view view) {
    std::fputs("<div class=\"tsy-conflict\" id=\"edit-conflict\">\n", out);
    std::fputs("<p><strong>Edit conflict.</strong> Someone else saved this page after you opened the editor, "
               "and the two edits change the same lines. Nothing was saved. Your text is still in the editor "
               "below: combine it with the other edit and save again.</p>\n",
               out);
    if (view.diff) {
        std::fputs("<h2>The other edit</h2>\n", out);
        diff_view_write_table(out, view.diff);
    } else {
        std::fputs("<p>The page did not exist when you began: it was created in the meantime.</p>\n", out);
    }
    std::fputs("<h2 id=\"wpMergedHeading\">Both edits merged, with the conflicts marked</h2>\n"
               "<textarea id=\"wpMerged\" aria-labelledby=\"wpMergedHeading\" class=\"tsy-edit-textarea\" readonly>",
               out);
    if (view.merged[0] == '\n' || view.merged[0] == '\r') std::fputc('\n', out);
    html_escape_f(out, view.merged);
    std::fputs("</textarea>\n</div>\n", out);
}

/* The edit form; with a login the author is the logged-in user, named in
 * place of the author field.  A read-only wiki shows the source alone.
 * base is the revision the text was read at (null when it is not known:
 * the save then overwrites); after a conflict or under a preview the form
 * is marked as holding an unsaved edit.  A summary already typed (under a
 * preview) is kept in its field. */
void s_write_editor(request &req, const char *text, const char *base, bool unsaved,
                    const char *summary = nullptr, const editor_section *section = nullptr) {
    if (req.cfg.read_only) {
        std::fputs("<p>This wiki is read-only: the page source is shown for reading.</p>\n", req.out);
        s_write_textarea(req.out, text, true);
        return;
    }
    char url[wiki_title_url_size];
    wiki_title_url(req.title, url, sizeof url);
    html_write_line(req.out, "<form id=\"editform\" action=\"/edit/%s\" method=\"post\"%s>\n",
                    {url, unsaved ? " data-unsaved" : ""});
    if (base) html_write_line(req.out, "<input type=\"hidden\" name=\"base\" value=\"%s\">\n", {base});
    if (section) {
        html_write_line(req.out, "<input type=\"hidden\" name=\"section\" value=\"%s\">\n", {section->param.c_str()});
        if (section->append)
            html_write_line(req.out,
                            "<div class=\"tsy-field tsy-field-wide tsy-section-title\">\n"
                            "  <label class=\"tsy-field-label\" for=\"wpSectionTitle\">Subject:</label>\n"
                            "  <input type=\"text\" id=\"wpSectionTitle\" name=\"sectiontitle\" value=\"%s\" "
                            "class=\"tsy-text-input\">\n</div>\n",
                            {section->title.c_str()});
    }
    std::fputs("<div class=\"tsy-edit-toolbar\">\n", req.out);
    std::fwrite(s_edit_toolbar.data(), 1, s_edit_toolbar.size(), req.out);
    std::fputs("  <a class=\"tsy-toolbar-help\" href=\"/wiki/Markup_Help\" target=\"_blank\" rel=\"noopener\">Markup "
               "help</a>\n</div>\n",
               req.out);
    s_write_textarea(req.out, text, false);
    if (summary && summary[0])
        html_write_line(req.out, s_edit_summary_kept, {summary});
    else
        std::fwrite(s_edit_summary.data(), 1, s_edit_summary.size(), req.out);
    if (req.user[0])
        html_write_line(req.out,
                        "  <div class=\"tsy-edit-user\" style=\"align-self: flex-end; font-size: 13px;\">Saving as "
                        "<strong>%s</strong></div>\n",
                        {req.user});
    else
        std::fwrite(s_edit_author_field.data(), 1, s_edit_author_field.size(), req.out);
    std::fwrite(s_edit_actions.data(), 1, s_edit_actions.size(), req.out);
    html_write_line(req.out, "  <a href=\"/wiki/%s\" style=\"font-size: 14px;\">Cancel</a>\n", {url});
    std::fputs("</div>\n</form>\n", req.out);
    request_script(req, s_edit_script);
}

void s_answer_conflict(request &req, const save_request &save, const wikidb_save_outcome &outcome) {
    request_conflict_view view{outcome.merged ? outcome.merged : "", nullptr};
    if (save.base[0] && outcome.previous[0]) {
        const char *diff = wikidb_get_diff(req.db.get(), req.title, save.base, outcome.previous);
        if (diff && *diff) view.diff = diff;
    }
    cgi_header_status(req.cgi, 409, "Conflict");
    cgi_header_extra(req.cgi, s_no_store);
    request_title_page(req, "Editing ", "edit");
    s_write_conflict(req.out, view);
    s_write_editor(req, save.content.c_str(), outcome.revision, true);
}

/* The editor again under a preview of the submitted text: nothing is
 * stored; the text, its base and the summary go back into the form. */
void s_answer_preview(request &req, const save_request &save) {
    cgi_header_extra(req.cgi, s_no_store);
    if (req.json) {
        request_json(req);
        edit_preview_write_json(req, save.content.c_str());
        return;
    }
    request_title_page(req, "Editing ", "edit");
    edit_preview_write(req, save.content.c_str());
    editor_section section{s_section_param(save.section), save.section.what == section_request::kind::append,
                           save.section_title};
    s_write_editor(req, save.content.c_str(), save.has_base ? save.base : nullptr, true, save.summary,
                   save.section.what == section_request::kind::whole ? nullptr : &section);
}

/* The part of text the editor holds for the section the request asks for
 * (all of it when none); ends the request with 400 for a section the page
 * does not have.  summary receives the summary the editor starts with. */
std::string_view s_requested_section(request &req, const section_request &asked, std::string_view text,
                                     std::string &summary) {
    if (asked.what == section_request::kind::invalid) s_no_such_section(req, req.json);
    if (asked.what == section_request::kind::whole) return text;
    if (asked.what == section_request::kind::append) return {};
    const std::vector<page_heading> headings = section_headings(std::string(text).c_str());
    page_section section;
    if (!page_section_find(headings, text.size(), asked.number, section)) s_no_such_section(req, req.json);
    if (section.heading != std::string_view::npos)
        summary = section_summary(headings[section.heading].text, "") + " ";
    return text.substr(section.begin, section.end - section.begin);
}

}  // namespace

void handle_edit(request &req) {
    if (cgi_is_post(req.cgi)) {
        s_save_from_post(req);
        return;
    }

    /* The revision first: the text read after it is at least as new, so a
     * save never claims an older base than the text it was written on. */
    const char *revision = wikidb_page_revision(req.db.get(), req.title);
    char base[WIKIDB_REVISION_SIZE];
    hb_strlcpy(base, revision, sizeof base);
    const char *page = wikidb_get_page(req.db.get(), req.title);
    const std::string whole = page ? page : "";
    const std::string section_value = request_param(req, "section");
    const section_request asked = section_request_parse(section_value, !section_value.empty());
    std::string summary;
    const std::string text(s_requested_section(req, asked, whole, summary));
    const bool by_section = asked.what != section_request::kind::whole;
    cgi_header_extra(req.cgi, s_no_store);
    if (req.json) {
        request_json(req);
        std::fputs("{\n  \"title\": \"", req.out);
        json_escape_f(req.out, req.title);
        std::fputs("\",\n  \"content\": ", req.out);
        json_write_string(req.out, text.c_str());
        if (revision) {
            std::fputs(",\n  \"revision\": ", req.out);
            json_write_string(req.out, base);
        }
        if (by_section) {
            std::fputs(",\n  \"section\": ", req.out);
            json_write_string(req.out, s_section_param(asked).c_str());
        }
        std::fputs("\n}\n", req.out);
    } else {
        const bool append = asked.what == section_request::kind::append;
        request_title_page(req, append ? "New section: " : by_section ? "Editing a section of " : "Editing ",
                           append ? "addsection" : "edit");
        const editor_section section{s_section_param(asked), append, request_param(req, "sectiontitle")};
        s_write_editor(req, text.c_str(), revision ? base : nullptr, false, summary.c_str(),
                       by_section ? &section : nullptr);
    }
}
