/*
 * Carries a page-level write action from its confirmation form to its answer. The form helpers
 * print the markup piece by piece, and the posted fields then come back through action_read_body
 * and the parameter readers, which prefer the body to the query string. A finished write ends in
 * action_done, while failures funnel into action_fail, which throws an http_error instead of
 * writing output itself. Failures must therefore be raised before action_done or other code has
 * begun the response headers. The state shared between the steps is the request: its title, output
 * stream, login and JSON flag.
 */
#include "page_actions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hb_cgi.h"
#include "wikidb_ext.h"

namespace {

/* Writes the summary and author inputs of an action form; with a login,
 * the name the action saves as stands in place of the author input. */
void s_write_summary_fields(const request &req, FILE *out, const char *summary_label, const char *placeholder) {
    std::fputs("<div style=\"margin-top: 12px; display: flex; gap: 16px; flex-wrap: wrap;\">\n"
               "  <div style=\"flex: 1; min-width: 200px;\">\n",
               out);
    html_write_line(out, "    <label style=\"font-size: 13px; font-weight: 600;\" for=\"wpSummary\">%s</label>\n",
                    {summary_label});
    html_write_line(out,
                    "    <input type=\"text\" id=\"wpSummary\" name=\"summary\" placeholder=\"%s\" style=\"width: "
                    "100%; padding: 6px; border: 1px solid #a2a9b1; border-radius: 2px;\">\n",
                    {placeholder});
    std::fputs("  </div>\n", out);
    // With a login the form has no author input, so this branch also closes the flex container
    // opened at the top before it returns.
    if (req.user[0]) {
        html_write_line(out,
                        "  <div class=\"tsy-edit-user\" style=\"align-self: flex-end; font-size: 13px;\">Saving as "
                        "<strong>%s</strong></div>\n</div>\n",
                        {req.user});
        return;
    }
    std::fputs("  <div style=\"width: 180px;\">\n"
               "    <label style=\"font-size: 13px; font-weight: 600;\" for=\"wpAuthor\">Author:</label>\n"
               "    <input type=\"text\" id=\"wpAuthor\" name=\"author\" value=\"WikiUser\" style=\"width: 100%; "
               "padding: 6px; border: 1px solid #a2a9b1; border-radius: 2px;\">\n"
               "  </div>\n"
               "</div>\n",
               out);
}

}  // namespace

// A null from request_read_body becomes one zeroed byte, an empty C string, so parameter lookups
// find no field in it and go on to the query string.
hb_heap_text action_read_body(request &req) {
    size_t length = 0;
    hb_heap_text body = request_read_body(req, &length, true);
    if (body) return body;
    return hb_heap_text(static_cast<char *>(std::calloc(1, 1)));
}

// The found flag, not an empty value, decides the fallback: a body with "summary=" yields "" even
// when the query string has summary=x, so a user can clear a field.
void action_param(const request &req, std::string_view body, const char *key, char *dst, size_t dst_size) {
    bool found = false;
    const std::string value = form_value(body, key, true, 4095, &found);
    hb_strlcpy(dst, found ? value.c_str() : request_param(req, key).c_str(), dst_size);
}

// The submitted name is cut to 127 bytes before request_author sees it. An absent and an empty
// author are treated alike, both becoming WikiUser.
void action_author(const request &req, std::string_view body, char (&author)[action_author_size]) {
    char submitted[128];
    action_param(req, body, "author", submitted, sizeof submitted);
    request_author(req, submitted[0] ? submitted : "WikiUser", author, sizeof author);
}

void action_done(request &req, const char *title, std::initializer_list<std::pair<const char *, const char *>> extra) {
    if (req.json) {
        request_json(req);
        std::fputs("{\"result\":\"Success\",\"title\":", req.out);
        json_write_string(req.out, title);
        std::fputs(",\"status\":\"ok\"", req.out);
        // Member names go out unescaped, so callers must pass plain literals; values are escaped.
        // A pair of from and A adds ,"from":"A" to the object.
        for (const auto &[name, value] : extra) {
            std::fprintf(req.out, ",\"%s\":", name);
            json_write_string(req.out, value);
        }
        std::fputs("}\n", req.out);
        return;
    }
    // "Location: /wiki/" takes 16 bytes and the terminator one, so the 20 spare bytes hold both
    // beside the longest encoded title.
    char location[wiki_title_url_size + 20];
    hb_snprintf(location, sizeof location, "Location: /wiki/%s", wiki_title_url_of(title).text);
    // 303 makes the browser fetch the page with GET, so reloading it does not post the action
    // again.
    cgi_header_status(req.cgi, 303, "See Other");
    cgi_header_extra(req.cgi, location);
    cgi_headers_end(req.cgi);
}

void action_fail(request &req, int status, const char *reason, const char *message) {
    http_error err;
    err.status = status;
    err.form = req.json ? http_error::shape::json : http_error::shape::skinned;
    err.reason = reason;
    err.message = message;
    throw err;
}

void action_store_failed(request &req, const char *what, const char *status_reason, const char *message) {
    std::fprintf(stderr, "wiki: %s of %s failed: %s\n", what, req.title, wikidb_last_error());
    // The cases need no break because action_fail throws and never returns.
    switch (wikidb_last_error_kind()) {
    case WIKIDB_ERROR_NO_SPACE: action_fail(req, 507, "Insufficient Storage", "The wiki's disk is full; nothing was changed.");
    case WIKIDB_ERROR_BAD_TITLE: action_fail(req, 400, "Bad Title", "The title cannot be stored.");
    /* The store names no path of the machine in this reason. */
    case WIKIDB_ERROR_CONFLICT: action_fail(req, 409, "Conflict", wikidb_last_error());
    default: action_fail(req, 500, status_reason, message);
    }
}

action_revision action_find_revision(request &req, const char *name) {
    char message[action_revision_name_size + wiki_title_size + 96];
    // The name's form is checked before the store is asked, so a malformed name costs no history
    // lookup and gets 400 rather than 404.
    if (!revision_name_ok(name)) {
        hb_snprintf(message, sizeof message,
                    "\"%s\" is not a revision name: revisions are named by the hashes in the page's history.", name);
        action_fail(req, 400, "Bad Revision", message);
    }
    action_revision found;
    const revision_lookup lookup = revision_locate(req.db.get(), req.title, name, found.ctx);
    if (lookup == revision_lookup::busy) request_busy(req);
    if (lookup == revision_lookup::missing) {
        hb_snprintf(message, sizeof message, "%s is not a revision of the page %s.", name, req.title);
        action_fail(req, 404, "Revision Not Found", message);
    }
    const revision_info &rev = found.ctx.rev;
    // The text is fetched under the page name held in the revision itself, not under req.title.
    found.text = wikidb_get_revision(req.db.get(), rev.page, rev.hash);
    if (!found.text) {
        hb_snprintf(message, sizeof message, "In revision %s the page %s has no text: that revision deleted it.", name,
                    req.title);
        action_fail(req, 404, "Revision Not Found", message);
    }
    return found;
}

// Leaves the form element open for the caller's fields; action_form_end must follow to close it.
// The title is appended straight after path, so path has to end with its own separator.
void action_form_begin(const request &req, const char *form_id, const char *path) {
    html_write_line(req.out, "<form id=\"%s\" action=\"%s%s\" method=\"post\">\n",
                    {form_id, path, wiki_title_url_of(req.title).text});
}

void action_form_end(const request &req, const char *summary_label, const char *placeholder, const char *submit,
                     const char *cancel_query) {
    s_write_summary_fields(req, req.out, summary_label, placeholder);
    html_write_line(req.out,
                    "<div class=\"tsy-edit-actions\">\n"
                    "  <button type=\"submit\" class=\"tsy-btn-primary\">%s</button>\n",
                    {submit});
    // cancel_query directly follows the title and must bring its own question mark; an empty
    // string links to the plain page.
    html_write_line(req.out, "  <a href=\"/wiki/%s%s\" style=\"font-size: 14px;\">Cancel</a>\n</div>\n</form>\n",
                    {wiki_title_url_of(req.title).text, cancel_query});
}

void action_hidden_field(FILE *out, const char *name, const char *value) {
    html_write_line(out, "<input type=\"hidden\" name=\"%s\" value=\"%s\">\n", {name, value});
}
