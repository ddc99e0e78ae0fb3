/*
 * Answers wiki requests as a CGI program: a handler loads the configuration, settles a title or
 * query, opens the store and writes one response to stdout. Strings the store returns belong to
 * its handle and a later lookup can replace them, so the order of lookups, rendering and output
 * matters. Status lines and headers come first, then the skin header, the body and the skin
 * footer, or a JSON body alone where is_json_requested says so. Helpers in the unnamed namespaces
 * parse JSON and form bodies as text and write the fragments; failures to open the store end the
 * process before any output.
 */
#include "handlers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "hb_cgi.h"
#include "json_scan.h"
#include "wiki_db.h"
#include "wiki_render.h"
#include "wiki_skin.h"
#include "wtcore.h"

namespace {

// Used when the limit parameter is absent, not a number, or below 1.
constexpr int s_default_recent_limit = 50;

/* Field widths of one recent change; values are cut to them. */
constexpr size_t s_rc_page_size = 256;
// The sizes count the terminating NUL, so an author shows at most 127 bytes.
constexpr size_t s_rc_author_size = 128;
constexpr size_t s_rc_date_size = 64;
constexpr size_t s_rc_summary_size = 256;

// A null text counts as not containing the needle, so the result of getenv can be passed straight
// in.
bool s_contains(const char *text, const char *needle) {
    return text && std::strstr(text, needle) != nullptr;
}

/* The limit parameter read like atoi (leading number, else 0), kept only
 * when it is at least 1. */
int s_recent_limit() {
    // The result is dereferenced without a null test: an absent parameter has to arrive as the
    // empty string. The other callers of cgi_query here rely on the same.
    const char *text = cgi_query("limit");
    if (!*text) return s_default_recent_limit;
    // "20abc" gives 20; "abc" gives 0 and "-3" gives -3, and both then end as the default of 50.
    long value = std::strtol(text, nullptr, 10);
    // The clamp comes before the cast to int: where long is wider than int, a huge limit would
    // otherwise change value when narrowed and could turn negative.
    if (value > INT_MAX) value = INT_MAX;
    return value >= 1 ? static_cast<int>(value) : s_default_recent_limit;
}

// Turns one JSON object of the change list into a list item. The values are copied into fixed
// buffers first, so the output code works on terminated strings and not on the view.
void s_write_change(FILE *out, std::string_view change) {
    char page[s_rc_page_size];
    char author[s_rc_author_size];
    char date[s_rc_date_size];
    char summary[s_rc_summary_size];
    // The page name is looked for under "page" and, when that key is missing, under "title" in the
    // same buffer. An object with neither writes nothing, since both links of the item need a
    // name.
    if (json_scan_member(change, 0, "page", page, sizeof page) == json_scan_npos &&
        json_scan_member(change, 0, "title", page, sizeof page) == json_scan_npos)
        return;
    // The results of these three lookups are not tested: the code counts on a missing key leaving
    // a terminated string in its buffer, and summary[0] below decides whether the summary is
    // shown.
    json_scan_member(change, 0, "author", author, sizeof author);
    json_scan_member(change, 0, "date", date, sizeof date);
    json_scan_member(change, 0, "summary", summary, sizeof summary);

    char display[wiki_title_size];
    wiki_title_display(page, display, sizeof display);
    html_write_line(out, "  <li>\n");
    html_write_line(out, "    (<a href=\"/history/%s\">hist</a>) — \n", {page});
    html_write_line(out, "    <a href=\"/wiki/%s\"><strong>%s</strong></a> — \n", {page, display});
    html_write_line(out, "    <span style=\"color:#555;\">%s</span> — \n", {date});
    html_write_line(out, "    <span class=\"tsy-userlink\">%s</span> \n", {author});
    if (summary[0]) html_write_line(out, "    (<em>%s</em>)\n", {summary});
    html_write_line(out, "  </li>\n");
}

}  // namespace

// Any one of four sources is enough: the parsed format parameter, the PARAM_format variable, the
// raw query string, or the Accept header. The last two are substring tests, so an Accept header
// listing several types counts as soon as application/json is among them. Handlers ask before they
// write headers, because the content type depends on the answer.
int is_json_requested() {
    if (std::strcmp(cgi_query("format"), "json") == 0) return 1;
    const char *param_format = std::getenv("PARAM_format");
    if (param_format && std::strcmp(param_format, "json") == 0) return 1;
    if (s_contains(std::getenv("QUERY_STRING"), "format=json")) return 1;
    if (s_contains(std::getenv("HTTP_ACCEPT"), "application/json")) return 1;
    return 0;
}

// Writes the items only; the list element around them is the caller's. Null or anything that does
// not start as an array gives the placeholder item, while an empty array passes the test and
// yields no item at all.
void recentchanges_write_items(FILE *out, const char *changes_json) {
    if (!out) return;
    if (!changes_json || changes_json[0] != '[') {
        std::fputs("  <li>No recent changes found.</li>\n", out);
        return;
    }
    std::string_view json(changes_json);
    size_t pos = 0;
    // An empty view marks the end of the array, so the same call both starts and advances the
    // loop.
    for (std::string_view change = json_scan_object(json, pos); !change.empty();
         change = json_scan_object(json, pos)) {
        s_write_change(out, change);
        // The view points into json, so the difference of the two data pointers is the object's
        // offset. An object at offset 1 that is 20 bytes long moves pos to 21, just past its
        // closing brace.
        pos = static_cast<size_t>(change.data() - json.data()) + change.size();
    }
}

// Takes the list from the store before any header goes out, then writes it unchanged as JSON or as
// a page. The handle stays open until the return, after the last use of the list.
int handle_recentchanges() {
    wiki_cfg cfg;
    wiki_cfg_load(&cfg);
    wiki_db_ptr db(wiki_db_open(&cfg));
    // The code below uses db without another test, so it depends on cgi_die_html not returning.
    // The call also has to come before any header, because the error answer carries its own
    // status.
    if (!db) cgi_die_html(500, "Database Error", "<p>Failed to open wiki database.</p>");

    const char *changes = wikidb_get_recent_changes_json(db.get(), s_recent_limit());

    if (is_json_requested()) {
        cgi_header_json();
        cgi_headers_end();
        // A null list becomes an empty array, so a client still receives valid JSON.
        std::fputs(changes ? changes : "[]", stdout);
        std::fputs("\n", stdout);
    } else {
        cgi_header_html();
        cgi_headers_end();
        wiki_skin_header(stdout, &cfg, "Recent Changes", nullptr, "recentchanges");
        std::fputs("<p>Track the most recent changes to the wiki on this page.</p>\n", stdout);
        std::fputs("<ul style=\"line-height: 2.0;\">\n", stdout);
        recentchanges_write_items(stdout, changes);
        std::fputs("</ul>\n", stdout);
        wiki_skin_footer(stdout, &cfg, nullptr);
    }
    std::fflush(stdout);
    return 0;
}

/* ---- page view and index ----------------------------------------------- */

namespace {

constexpr const char *s_db_error_title = "Database Error";
constexpr const char *s_db_error_body = "<p>Failed to open wiki database.</p>";

/* Headings built around a display title ("Editing %s" and the like) are
 * held in arrays of this size. */
constexpr size_t s_heading_size = 300;

/* The text after `prefix` when path starts with it, else null. */
const char *s_after_prefix(const char *path, std::string_view prefix) {
    // The result points into path, so nothing is allocated and it lives as long as path does.
    // "/wiki/Foo" with the prefix "/wiki/" gives "Foo"; "/wiki/" alone gives the empty string,
    // which is different from null.
    return std::string_view(path).starts_with(prefix) ? path + prefix.size() : nullptr;
}

/* The raw title of a request: the handler's argument when non-empty, else
 * the path after `prefix` (possibly empty) when the path starts with it,
 * else the "title" parameter, else `fallback`. */
const char *s_request_title(const char *title_arg, std::string_view prefix, const char *fallback) {
    if (title_arg && *title_arg) return title_arg;
    // An empty rest is returned as it is and ends the search: for "/wiki/" neither the title
    // parameter nor the fallback is looked at. Callers therefore check again for an empty title
    // after normalising, unless empty has a meaning for them, as in handle_history.
    if (const char *rest = s_after_prefix(cgi_path_info(), prefix)) return rest;
    const char *query = cgi_query("title");
    return *query ? query : fallback;
}

/* Ends the header block of an HTML page about the stored title `title`
 * (after any status line the caller wrote) and writes the skin header with
 * its tabs, `tab` active, under the heading heading_prefix followed by the
 * title's display form. */
void s_begin_title_page(const wiki_cfg &cfg, const char *title, std::string_view heading_prefix, const char *tab) {
    char display[wiki_title_size];
    wiki_title_display(title, display, sizeof display);
    char heading[s_heading_size];
    // A string_view need not end in a NUL, so the prefix is printed with an explicit length. Too
    // long a title is cut to the heading array.
    hb_snprintf(heading, sizeof heading, "%.*s%s", static_cast<int>(heading_prefix.size()), heading_prefix.data(),
                display);
    // After this pair of calls no status or other header can be added; whatever follows is body. A
    // caller that needs a 404 has to write its status line before calling this function.
    cgi_header_html();
    cgi_headers_end();
    wiki_skin_header(stdout, &cfg, heading, title, tab);
}

/* Writes text as the contents of a JSON string, quotes included. */
void s_write_json_string(FILE *out, const char *text) {
    // Null is written as the empty string. handle_history uses this to pass on a diff result
    // without testing it.
    std::fputc('"', out);
    json_escape_f(out, text ? text : "");
    std::fputc('"', out);
}

// A missing page gives exists false, length 0 and content null, which tells it apart from a page
// whose text is empty: that one has exists true and content "". The length is in bytes, so a
// two-byte UTF-8 letter counts as 2.
void s_write_page_json(const char *title, const char *text) {
    std::fputs("{\n  \"title\": \"", stdout);
    json_escape_f(stdout, title);
    std::fputs("\",\n", stdout);
    std::fprintf(stdout, "  \"exists\": %s,\n", text ? "true" : "false");
    std::fprintf(stdout, "  \"length\": %zu,\n", text ? std::strlen(text) : size_t{0});
    std::fputs("  \"content\": ", stdout);
    if (text)
        s_write_json_string(stdout, text);
    else
        std::fputs("null", stdout);
    std::fputs("\n}\n", stdout);
}

void s_write_missing_page(const char *title) {
    /* The search link carries the title as a query value, so it is
     * URL-encoded first: HTML escaping alone would let a "&", "#" or "?" in
     * the title end the value early. */
    char query_value[wiki_title_size * 3];
    // Percent-encoding turns one byte into at most three. A title of n bytes, n below
    // wiki_title_size, needs at most 3n + 1 bytes, so the buffer holds it without a cut.
    url_encode(title, query_value, sizeof query_value);
    std::fputs("<div class=\"noarticletext\" style=\"padding: 16px; background: #fdfdfd; border: 1px solid "
               "#c8ccd1; margin-top: 12px;\">\n",
               stdout);
    std::fputs("  <p>There is currently no text in this page.</p>\n", stdout);
    html_write_line(stdout,
                    "  <p>You can <a href=\"/search?q=%s\">search for this page title</a> in other pages, or "
                    "<a class=\"new\" href=\"/edit/%s\">create this page</a>.</p>\n",
                    {query_value, title});
    html_write_line(stdout,
                    "  <p><a class=\"tsy-btn-primary\" href=\"/edit/%s\" style=\"display:inline-block; "
                    "text-decoration:none;\">Create page</a></p>\n",
                    {title});
    std::fputs("</div>\n", stdout);
}

}  // namespace

// Resolves the title, reads the page and answers in one of three ways: JSON, the rendered article,
// or the invitation to create the page with a 404.
int handle_wiki(const char *title_arg) {
    wiki_cfg cfg;
    wiki_cfg_load(&cfg);
    const char *raw = s_request_title(title_arg, "/wiki/", cfg.main_page);
    char title[wiki_title_size];
    wiki_normalize_title(raw, title, sizeof title);
    // "/wiki/" leaves an empty title here, as does a raw title of which normalising leaves
    // nothing; both show the main page.
    if (!title[0]) wiki_normalize_title(cfg.main_page, title, sizeof title);

    wiki_db_ptr db(wiki_db_open(&cfg));
    if (!db) cgi_die_html(500, s_db_error_title, s_db_error_body);
    const char *text = wikidb_get_page(db.get(), title);

    // This branch sets no status even for a missing page; the client learns of it from the exists
    // member.
    if (is_json_requested()) {
        cgi_header_json();
        cgi_headers_end();
        s_write_page_json(title, text);
        std::fflush(stdout);
        return 0;
    }

    if (text) {
        /* Rendering looks up every link through the same handle, which
         * replaces `text`: the headings are taken first. */
        const char *headings = wtcore_extract_headings_json(text);
        // From here on text must not be read again. The result is heap memory owned by html, so it
        // survives later lookups, and it is made before the headers, while nothing has been sent
        // yet.
        const hb_heap_text html = wiki_render_to_html(db.get(), text, title);
        // The status line has to precede s_begin_title_page, which closes the header block.
        cgi_header_status(200, "OK");
        s_begin_title_page(cfg, title, "", "view");
        if (headings) wiki_skin_render_toc(stdout, headings);
        // A failed rendering leaves html null: the page then has its heading, contents list and
        // footer but no article.
        if (html) std::fputs(html.get(), stdout);
    } else {
        cgi_header_status(404, "Not Found");
        s_begin_title_page(cfg, title, "", "view");
        s_write_missing_page(title);
    }
    wiki_skin_footer(stdout, &cfg, nullptr);
    std::fflush(stdout);
    return 0;
}

// Sends the site root on to the main page without opening the store. An empty main_page in the
// configuration is replaced by Main_Page, so the redirect does not end in a bare "/wiki/".
int handle_index() {
    wiki_cfg cfg;
    wiki_cfg_load(&cfg);
    char location[wiki_title_size];
    hb_snprintf(location, sizeof location, "/wiki/%s", cfg.main_page[0] ? cfg.main_page : "Main_Page");
    cgi_header_redirect(location);
    return 0;
}

/* ---- edit ------------------------------------------------------------- */

namespace {

// These sizes are part of the signature of s_form_body_content, which takes the arrays by
// reference: a caller with an array of another size does not compile.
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
    // Since start is at least 1, the look back at body[end - 1] stays inside the body. For an
    // empty string it sees the opening quote, which is no backslash, so the scan stops at once
    // with end equal to start.
    const size_t start = p + 1;
    size_t end = start;
    while (end < body.size() && !(body[end] == '"' && body[end - 1] != '\\')) ++end;

    // Decoding turns two bytes into one and never lengthens the text, so the raw length plus the
    // NUL is enough. The four raw bytes of a\nb become three.
    hb_heap_text value(static_cast<char *>(std::malloc(end - start + 1)));
    if (!value) return value;
    char *out = value.get();
    for (size_t i = start; i < end; ++i) {
        char c = body[i];
        // The second test keeps the read of the next byte inside the string: a backslash that is
        // the very last byte, possible when the closing quote is missing, is copied as itself.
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
    // Starting from the empty text lets null mean one thing to the caller, that memory ran out,
    // even when the body has no content pair.
    hb_heap_text content = s_heap_empty();
    char *pair = body;
    char *const end = body + length;
    while (pair < end) {
        char *amp = static_cast<char *>(std::memchr(pair, '&', static_cast<size_t>(end - pair)));
        // For the last pair this is body + length, and a NUL is written there: the buffer must
        // have one writable byte beyond length.
        char *pair_end = amp ? amp : end;
        *pair_end = '\0';
        // The first equals sign splits the pair, so "summary=a=b" gives the value "a=b". A pair
        // without one is skipped.
        char *eq = static_cast<char *>(std::memchr(pair, '=', static_cast<size_t>(pair_end - pair)));
        if (eq) {
            *eq = '\0';
            const char *value = eq + 1;
            // The key is compared as sent, without decoding. Fields with other names are ignored,
            // and an author or summary that is absent leaves the caller's default in place.
            const std::string_view key(pair);
            if (key == "content") {
                const size_t raw = static_cast<size_t>(pair_end - value);
                // Decoding shrinks "%41" from three bytes to one and lengthens nothing, so the raw
                // length plus the NUL suffices. If content occurs twice, reset frees the earlier
                // copy and the later one counts.
                content.reset(static_cast<char *>(std::malloc(raw + 1)));
                if (!content) return content;
                url_decode(value, content.get(), raw + 1);
            } else if (key == "author") {
                url_decode(value, author, sizeof author);
            } else if (key == "summary") {
                url_decode(value, summary, sizeof summary);
            }
        }
        // Steps over the separator. After the last pair this lies beyond end, which stops the
        // loop.
        pair = pair_end + 1;
    }
    return content;
}

/* Stores the request body as the page's new text; ends the process on
 * every failure, and answers with the JSON success line or a redirect. */
void s_save_from_post(wiki_db_ptr db, const char *title) {
    // Takes the handle by value, so it owns it and can close it before ending the process. The
    // body is read as JSON when it starts with a brace, as a form when it holds "content=", and
    // otherwise stored whole as the page text.
    size_t length = 0;
    hb_heap_text body = cgi_read_post(&length);
    if (!body) {
        // Ending the process inside a call does not run the destructors of local variables, so the
        // handle is closed by hand first. The other failure paths do the same.
        db.reset();
        cgi_die_html(400, "Bad Request", "<p>Missing POST body.</p>");
    }
    // Only a form body can replace these two; a JSON or plain body is stored under the default
    // author and summary.
    char author[s_author_size] = "WikiUser";
    char summary[s_summary_size] = "Updated page";
    // The view looks into the same buffer that s_form_body_content later cuts up, so the kind of
    // body is decided from it beforehand and it is not read afterwards.
    const std::string_view view(body.get(), length);
    hb_heap_text content;
    if (view.starts_with('{'))
        content = s_json_body_content(view);
    else if (view.find("content=") != std::string_view::npos)
        content = s_form_body_content(body.get(), length, author, summary);
    else
        content = std::move(body);

    /* A content copy that could not be made is a failed save: storing the
     * empty text in its place would wipe the page. */
    if (!content) {
        db.reset();
        cgi_die_html(500, "Save Failed", "<p>Failed to commit revision to wiki database.</p>");
    }
    // The store's answer is kept in rc and judged only after the text, the body and the handle are
    // released, because the error call does not come back to release them.
    const int rc = wikidb_save_page(db.get(), title, content.get(), author, summary);
    content.reset();
    body.reset();
    db.reset();
    if (rc != 0) cgi_die_html(500, "Save Failed", "<p>Failed to commit revision to wiki database.</p>");

    if (is_json_requested()) {
        cgi_header_json();
        cgi_headers_end();
        std::fputs("{\"result\":\"Success\",\"title\":\"", stdout);
        json_escape_f(stdout, title);
        std::fputs("\",\"status\":\"ok\"}\n", stdout);
        std::fflush(stdout);
        return;
    }
    // The prefix takes six bytes and wiki_title_size already counts the NUL, so the longest title
    // fits uncut within the eight extra bytes.
    char location[wiki_title_size + 8];
    hb_snprintf(location, sizeof location, "/wiki/%s", title);
    cgi_header_redirect(location);
}

/* The editor's toolbar: each button wraps the selection in wikitext
 * markup.  Its texts are script string literals inside an HTML
 * attribute, so apostrophes are escaped for the script and double quotes
 * written as entities. */
constexpr std::string_view s_edit_toolbar =
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" onclick=\"insertTag('\\'\\'\\'', '\\'\\'\\'', "
    "'Bold text')\"><b>B</b></button>\n"
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" onclick=\"insertTag('\\'\\'', '\\'\\'', "
    "'Italic text')\"><i>I</i></button>\n"
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" onclick=\"insertTag('[[', ']]', 'Link title')\">[[]] "
    "Link</button>\n"
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" onclick=\"insertTag('\\n== ', ' ==\\n', "
    "'Heading')\">H2</button>\n"
    "  <button type=\"button\" class=\"tsy-toolbar-btn\" onclick=\"insertTag('\\n{| "
    "class=&quot;wikitable&quot;\\n|-\\n! Header 1 !! Header 2\\n|-\\n| Item 1 || Item 2\\n|}\\n', '', "
    "'')\">Table</button>\n";

// The field names must stay the keys that s_form_body_content compares, and the author value
// matches the default in s_save_from_post. The last division is left open on purpose:
// s_write_editor puts the Cancel link into it and s_edit_script closes it.
constexpr std::string_view s_edit_fields =
    "<div style=\"margin-top: 12px; display: flex; gap: 16px; flex-wrap: wrap;\">\n"
    "  <div style=\"flex: 1; min-width: 200px;\">\n"
    "    <label style=\"font-size: 13px; font-weight: 600;\">Summary:</label>\n"
    "    <input type=\"text\" name=\"summary\" placeholder=\"Briefly describe your changes\" style=\"width: "
    "100%; padding: 6px; border: 1px solid #a2a9b1; border-radius: 2px;\">\n"
    "  </div>\n"
    "  <div style=\"width: 180px;\">\n"
    "    <label style=\"font-size: 13px; font-weight: 600;\">Author:</label>\n"
    "    <input type=\"text\" name=\"author\" value=\"WikiUser\" style=\"width: 100%; padding: 6px; border: "
    "1px solid #a2a9b1; border-radius: 2px;\">\n"
    "  </div>\n"
    "</div>\n"
    "<div class=\"tsy-edit-actions\">\n"
    "  <button type=\"submit\" class=\"tsy-btn-primary\">Save page</button>\n";

// Begins by closing the button row and the form opened earlier. The script puts the markup around
// the selection, or around the sample when nothing is selected, and then selects the inner text:
// with "x" selected, the Bold button leaves '''x''' with x still selected, so typing replaces just
// that.
constexpr std::string_view s_edit_script =
    "</div>\n"
    "</form>\n"
    "<script>\n"
    "function insertTag(open, close, sample) {\n"
    "  var t = document.getElementById('wpTextbox1');\n"
    "  var start = t.selectionStart, end = t.selectionEnd;\n"
    "  var sel = t.value.substring(start, end) || sample;\n"
    "  t.value = t.value.substring(0, start) + open + sel + close + t.value.substring(end);\n"
    "  t.focus();\n"
    "  t.setSelectionRange(start + open.length, start + open.length + sel.length);\n"
    "}\n"
    "</script>\n";

// Puts the fixed fragments together around the page text; their order matters because elements
// opened in one are closed in another. The text must not be null, since its first byte is read.
// The textarea's id is what the script looks up, its name what the save path reads.
void s_write_editor(const char *title, const char *text) {
    html_write_line(stdout, "<form id=\"editform\" action=\"/edit/%s\" method=\"post\">\n", {title});
    std::fputs("<div class=\"tsy-edit-toolbar\">\n", stdout);
    std::fwrite(s_edit_toolbar.data(), 1, s_edit_toolbar.size(), stdout);
    std::fputs("</div>\n", stdout);
    std::fputs("<textarea id=\"wpTextbox1\" name=\"content\" class=\"tsy-edit-textarea\">", stdout);
    /* A browser drops one line break that directly follows the opening tag;
     * a text that begins with its own gets a spare one, so that it comes back
     * whole when the form is saved. */
    if (text[0] == '\n' || text[0] == '\r') std::fputc('\n', stdout);
    // Escaping keeps a page that itself contains a closing textarea tag from ending the field
    // early; the browser turns the entities back before it submits the form.
    html_escape_f(stdout, text);
    std::fputs("</textarea>\n", stdout);
    std::fwrite(s_edit_fields.data(), 1, s_edit_fields.size(), stdout);
    html_write_line(stdout, "  <a href=\"/wiki/%s\" style=\"font-size: 14px;\">Cancel</a>\n", {title});
    std::fwrite(s_edit_script.data(), 1, s_edit_script.size(), stdout);
}

}  // namespace

// A POST saves and any other method shows the editor, or the bare source as JSON. Both work on the
// same normalised title, so the page shown is the one a save will write.
int handle_edit(const char *title_arg) {
    wiki_cfg cfg;
    wiki_cfg_load(&cfg);
    const char *raw = s_request_title(title_arg, "/edit/", "New_Page");
    char title[wiki_title_size];
    wiki_normalize_title(raw, title, sizeof title);
    if (!title[0]) wiki_normalize_title("New_Page", title, sizeof title);

    wiki_db_ptr db(wiki_db_open(&cfg));
    if (!db) cgi_die_html(500, s_db_error_title, s_db_error_body);

    if (cgi_is_post()) {
        // The handle moves into the call and db is null afterwards, so the function has to return
        // without touching it.
        s_save_from_post(std::move(db), title);
        return 0;
    }

    const char *text = wikidb_get_page(db.get(), title);
    // A page that does not exist opens as an empty editor. In the JSON answer it therefore looks
    // the same as a page with an empty text.
    if (!text) text = "";
    if (is_json_requested()) {
        cgi_header_json();
        cgi_headers_end();
        std::fputs("{\n  \"title\": \"", stdout);
        json_escape_f(stdout, title);
        std::fputs("\",\n  \"content\": ", stdout);
        s_write_json_string(stdout, text);
        std::fputs("\n}\n", stdout);
    } else {
        s_begin_title_page(cfg, title, "Editing ", "edit");
        s_write_editor(title, text);
        wiki_skin_footer(stdout, &cfg, nullptr);
    }
    std::fflush(stdout);
    return 0;
}

/* ---- history ---------------------------------------------------------- */

namespace {

// Room for 63 characters of a hash, although the list shows fewer.
constexpr size_t s_hash_size = 64;
constexpr size_t s_date_size = 64;
// A longer diff line is shown cut to 1023 bytes; the rest of it is skipped and the next row starts
// at the next line.
constexpr size_t s_diff_line_size = 1024;
/* The list shows this many leading bytes of a revision hash. */
constexpr size_t s_short_hash_len = 8;

// Writes a row per line of the diff and picks its style from the line's first byte. Null and the
// empty string both give the row saying that nothing differs.
void s_write_diff_table(const char *diff) {
    std::fputs("<h2>Difference between revisions</h2>\n<table class=\"diff-table\">\n", stdout);
    const std::string_view text(diff ? diff : "");
    if (text.empty()) std::fputs("<tr><td>No differences found.</td></tr>\n", stdout);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        // The last line may lack its line break and then runs to the end of the text. For "+a\n-b"
        // the first pass takes "+a" and moves pos to 3, the second takes "-b" and leaves the loop.
        const std::string_view whole = text.substr(pos, nl == std::string_view::npos ? text.size() - pos : nl - pos);
        char line[s_diff_line_size];
        // One byte is kept back for the NUL, which html_escape_f needs to find the end of the
        // line.
        const size_t n = std::min(whole.size(), sizeof line - 1);
        std::memcpy(line, whole.data(), n);
        line[n] = '\0';
        const char *shown = line;
        // An empty line has the NUL as its first byte and falls to the default row. Added and
        // removed lines drop their marker, which has a cell of its own; a line starting with @ is
        // shown whole.
        switch (line[0]) {
        case '+':
            std::fputs("<tr><td class=\"diff-marker\">+</td><td class=\"diff-addedline\">", stdout);
            ++shown;
            break;
        case '-':
            std::fputs("<tr><td class=\"diff-marker\">-</td><td class=\"diff-deletedline\">", stdout);
            ++shown;
            break;
        case '@':
            std::fputs("<tr><td class=\"diff-marker\" style=\"color:#888;\">@@</td><td style=\"color:#888; "
                       "background:#f0f0f0;\">",
                       stdout);
            break;
        default:
            std::fputs("<tr><td class=\"diff-marker\"></td><td>", stdout);
            break;
        }
        html_escape_f(stdout, shown);
        std::fputs("</td></tr>\n", stdout);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    std::fputs("</table>\n<hr style=\"margin: 24px 0;\">\n", stdout);
}

/* Writes one <li> per revision object of the store's history array, read
 * as text: hash, then author, date and summary, each searched from where
 * the previous value ended. */
void s_write_revision_items(std::string_view json) {
    size_t pos = 0;
    while (pos < json.size()) {
        size_t at = json_scan_key(json, pos, "hash");
        if (at == json_scan_npos) return;
        char hash[s_hash_size];
        char author[s_author_size];
        char date[s_date_size];
        char summary[s_summary_size];
        struct field {
            std::string_view key;
            char *dst;
            size_t size;
        };
        // The table's order is the order of the search. It only moves forward, so the store has to
        // write the keys of a revision in just this order after the hash.
        const field fields[] = {{"author", author, sizeof author},
                                {"date", date, sizeof date},
                                {"summary", summary, sizeof summary}};
        // When no value is found, at stays put and the next key is searched from the same place.
        size_t end = json_scan_quoted(json, at, hash, sizeof hash);
        if (end != json_scan_npos) at = end;
        for (const field &f : fields) {
            end = json_scan_member(json, at, f.key, f.dst, f.size);
            if (end != json_scan_npos) at = end;
        }
        // The smaller of the two lengths keeps the write inside the string: "3f2a9c81d0" is cut to
        // "3f2a9c81", while "abc" just gets its own NUL again.
        hash[std::min(std::strlen(hash), s_short_hash_len)] = '\0';
        std::fputs("  <li>\n", stdout);
        html_write_line(stdout,
                        "    <span style=\"font-family: monospace; font-size: 13px; color: #555;\">%s</span> — ",
                        {hash});
        html_write_line(stdout, "    <strong>%s</strong> — ", {date});
        html_write_line(stdout, "    <span class=\"tsy-userlink\">%s</span> ", {author});
        if (summary[0]) html_write_line(stdout, "    <span style=\"color:#555;\">(<em>%s</em>)</span>", {summary});
        std::fputs("  </li>\n", stdout);
        /* The value found last ended at its closing quote. */
        pos = at + 1;
    }
}

}  // namespace

// Shows the revisions of a page and, when two are named, the difference between them above the
// list. In JSON the answer is one or the other: the diff object when both revisions are given,
// else the history array.
int handle_history(const char *title_arg) {
    wiki_cfg cfg;
    wiki_cfg_load(&cfg);
    const char *raw = s_request_title(title_arg, "/history/", cfg.main_page);
    /* An empty title stays empty: the store then lists the whole wiki. */
    char title[wiki_title_size];
    wiki_normalize_title(raw, title, sizeof title);

    wiki_db_ptr db(wiki_db_open(&cfg));
    if (!db) cgi_die_html(500, s_db_error_title, s_db_error_body);
    const char *diff_to = cgi_query("diff");
    const char *diff_from = cgi_query("oldid");
    // With only one of the two parameters there is nothing to compare, and the plain history is
    // shown.
    const bool want_diff = diff_to[0] && diff_from[0];

    if (is_json_requested()) {
        cgi_header_json();
        cgi_headers_end();
        if (want_diff) {
            std::fputs("{\"title\":\"", stdout);
            json_escape_f(stdout, title);
            std::fputs("\",\"diff\":", stdout);
            s_write_json_string(stdout, wikidb_get_diff(db.get(), title, diff_from, diff_to));
            std::fputs("}\n", stdout);
        } else {
            const char *history = wikidb_get_history_json(db.get(), title);
            std::fputs(history ? history : "[]", stdout);
            std::fputs("\n", stdout);
        }
        std::fflush(stdout);
        return 0;
    }

    s_begin_title_page(cfg, title, "Revision history of ", "history");
    // The diff is written out completely before the history is asked for, so two results of the
    // same handle are not held at the same time.
    if (want_diff) s_write_diff_table(wikidb_get_diff(db.get(), title, diff_from, diff_to));
    html_write_line(stdout, "<form action=\"/history/%s\" method=\"get\">\n", {title});
    char display[wiki_title_size];
    wiki_title_display(title, display, sizeof display);
    html_write_line(stdout, "<p>View revision history of <strong>%s</strong>:</p>\n", {display});
    std::fputs("<ul style=\"line-height: 1.8;\">\n", stdout);
    // Null or anything but an array gives the placeholder item; an empty array passes that test
    // and leaves the list without items.
    const char *history = wikidb_get_history_json(db.get(), title);
    if (!history || history[0] != '[')
        std::fputs("  <li>No history recorded yet.</li>\n", stdout);
    else
        s_write_revision_items(history);
    std::fputs("</ul>\n</form>\n", stdout);
    wiki_skin_footer(stdout, &cfg, nullptr);
    std::fflush(stdout);
    return 0;
}

/* ---- search ------------------------------------------------------------ */

namespace {

/* The result table is a fixed array; the scan stops once it is full. */
constexpr size_t s_max_search_results = 64;
// A short query needs about a hundred bytes more than its own length; with a long one the snippet
// is cut to this size.
constexpr size_t s_snippet_size = 512;
/* Bytes of page text shown before and after a match. */
constexpr size_t s_snippet_before = 40;
constexpr size_t s_snippet_after = 60;
constexpr size_t s_query_size = 1024;

// The three title scores exclude one another and the text score is added on top: a title equal to
// the query on a page that also contains it gets 110, a match in the text alone 10.
constexpr int s_score_title_equal = 100;
constexpr int s_score_title_prefix = 50;
constexpr int s_score_title_inside = 25;
constexpr int s_score_text = 10;

// The title is kept as the store's list writes it, still JSON-escaped, while the snippet is raw
// page text. That is why the JSON writer sends them through different functions.
struct search_hit {
    char title[wiki_title_size];
    char snippet[s_snippet_size];
    int score;
};

// Changes ASCII letters only and keeps the length, so an offset found in the lowered copy is valid
// in the original. The bytes of multi-byte UTF-8 letters lie outside A to Z and stay as they are.
void s_lower_ascii(char *text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
}

// Expects the query already lowered. The tests go from strongest to weakest, because an equal
// title also starts with the query and contains it. For "main", the title "Main" scores 100,
// "Main_Page" 50 and "The_main" 25.
int s_title_score(const char *title, std::string_view lower_query) {
    char lower[wiki_title_size];
    hb_strlcpy(lower, title, sizeof lower);
    s_lower_ascii(lower, std::strlen(lower));
    const std::string_view t(lower);
    if (t == lower_query) return s_score_title_equal;
    if (t.starts_with(lower_query)) return s_score_title_prefix;
    if (t.find(lower_query) != std::string_view::npos) return s_score_title_inside;
    return 0;
}

/* Adds the text score to hit and fills its snippet when the page text holds
 * the query.  Without memory for the lower-case copy the text cannot
 * match. */
void s_match_text(const char *text, std::string_view lower_query, size_t query_len, search_hit &hit) {
    const size_t len = std::strlen(text);
    hb_heap_text lower(static_cast<char *>(std::malloc(len + 1)));
    if (!lower) return;
    std::memcpy(lower.get(), text, len + 1);
    s_lower_ascii(lower.get(), len);
    const size_t p = std::string_view(lower.get(), len).find(lower_query);
    if (p == std::string_view::npos) return;
    hit.score += s_score_text;
    // The comparison comes first because the subtraction is unsigned and would wrap for a match
    // near the beginning. With p 100, a query of 5 bytes and a text of 200, the snippet runs from
    // 60 to 165; with p 10 it starts at 0.
    const size_t start = p < s_snippet_before ? 0 : p - s_snippet_before;
    const size_t end = std::min(len, p + query_len + s_snippet_after);
    const size_t n = std::min(end - start, sizeof hit.snippet - 1);
    // The bytes come from the original text, not from the lowered copy, so the snippet keeps its
    // capitals.
    std::memcpy(hit.snippet, text + start, n);
    hit.snippet[n] = '\0';
}

/* Fills hits from the store's page list (titles as written there); returns
 * how many were found. */
size_t s_search_pages(wikidb_handle *db, std::string_view list, const char *query, search_hit *hits) {
    // A longer query is matched by the part that fits here, which is as long as a title can be.
    char lower_query[wiki_title_size];
    hb_strlcpy(lower_query, query, sizeof lower_query);
    s_lower_ascii(lower_query, std::strlen(lower_query));
    const size_t query_len = std::strlen(query);
    size_t count = 0;
    size_t pos = 0;
    while (count < s_max_search_results) {
        // A candidate is built directly in the next free slot, and count moves on only when it
        // scores; otherwise the next title overwrites it. The loop condition is tested before the
        // slot is taken, so a full table is not written past its end.
        search_hit &hit = hits[count];
        const size_t close = json_scan_quoted(list, pos, hit.title, sizeof hit.title);
        if (close == json_scan_npos) break;
        if (hit.title[0]) {
            hit.score = s_title_score(hit.title, lower_query);
            hit.snippet[0] = '\0';
            const char *text = wikidb_get_page(db, hit.title);
            if (text && *text) s_match_text(text, lower_query, query_len, hit);
            if (hit.score > 0) ++count;
        }
        if (close + 1 >= list.size()) break;
        // Goes past the closing quote: starting on it would take it for the opening quote of the
        // next string, and the text between titles would be read as a title.
        pos = close + 1;
    }
    return count;
}

/* Writes a title taken from a store list, which is already JSON-escaped.
 * A title cut at 255 bytes can end inside an escape: a lone backslash would
 * escape the closing quote, and a "\u" short of its four digits is no JSON
 * at all; such an unfinished escape is left out. */
void s_write_listed_title(FILE *out, const char *title) {
    std::string_view t(title);
    /* The last escape: each backslash takes the byte after it. */
    size_t escape = std::string_view::npos;
    // The extra step in the assignment passes over the escaped byte, so two backslashes in a row
    // count as one complete escape and not as the start of another.
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == '\\') escape = i++;
    if (escape != std::string_view::npos) {
        const size_t tail = t.size() - escape;
        if (tail < 2 || (t[escape + 1] == 'u' && tail < 6)) t.remove_suffix(tail);
    }
    std::fwrite(t.data(), 1, t.size(), out);
}

// Hits come out in the order of the store's list; the score is reported but does not sort them.
void s_write_search_json(const char *query, const search_hit *hits, size_t count) {
    std::fputs("{\n  \"query\": \"", stdout);
    json_escape_f(stdout, query);
    std::fputs("\",\n  \"results\": [\n", stdout);
    for (size_t i = 0; i < count; ++i) {
        std::fputs("    {\n      \"title\": \"", stdout);
        s_write_listed_title(stdout, hits[i].title);
        std::fputs("\",\n      \"snippet\": ", stdout);
        s_write_json_string(stdout, hits[i].snippet);
        std::fprintf(stdout, ",\n      \"score\": %d\n", hits[i].score);
        // The comma goes between the objects and is left out after the last one, as JSON demands.
        std::fprintf(stdout, "    }%s\n", i + 1 < count ? "," : "");
    }
    std::fputs("  ]\n}\n", stdout);
}

// Writes the body only; handle_search has already ended the headers.
void s_write_search_html(const wiki_cfg &cfg, const char *query, const search_hit *hits, size_t count) {
    char heading[s_heading_size];
    hb_snprintf(heading, sizeof heading, "Search results for \"%s\"", query);
    wiki_skin_header(stdout, &cfg, heading, nullptr, "search");
    std::fputs("<form action=\"/search\" method=\"get\" style=\"margin-bottom: 24px;\">\n", stdout);
    html_write_line(stdout,
                    "  <input type=\"search\" name=\"q\" value=\"%s\" style=\"padding: 8px 12px; width: 340px; "
                    "font-size: 14px; border: 1px solid #a2a9b1; border-radius: 2px;\">\n",
                    {query});
    std::fputs("  <button type=\"submit\" class=\"tsy-btn-primary\" style=\"padding: 8px 16px;\">Search</button>\n"
               "</form>\n",
               stdout);
    if (count > 0) {
        std::fprintf(stdout, "<p>Found <strong>%d</strong> result(s):</p>\n", static_cast<int>(count));
        std::fputs("<ul style=\"line-height: 1.8; list-style-type: none; padding-left: 0;\">\n", stdout);
        for (size_t i = 0; i < count; ++i) {
            char display[wiki_title_size];
            wiki_title_display(hits[i].title, display, sizeof display);
            std::fputs("  <li style=\"margin-bottom: 16px;\">\n", stdout);
            html_write_line(stdout,
                            "    <div style=\"font-size: 16px;\"><a href=\"/wiki/%s\"><strong>%s</strong></a></div>\n",
                            {hits[i].title, display});
            if (hits[i].snippet[0])
                html_write_line(stdout,
                                "    <div style=\"color: #444; font-size: 13px; margin-top: 2px;\">...%s...</div>\n",
                                {hits[i].snippet});
            std::fputs("  </li>\n", stdout);
        }
        std::fputs("</ul>\n", stdout);
    } else {
        html_write_line(stdout, "<p>There were no results matching the query <strong>\"%s\"</strong>.</p>\n",
                        {query});
        // An empty query is not offered as a new page. The link carries the query as typed, and
        // handle_edit normalises it into a title.
        if (query[0])
            html_write_line(stdout,
                            "<p>You can <a class=\"new\" href=\"/edit/%s\">create the page \"%s\"</a> on this "
                            "wiki!</p>\n",
                            {query, query});
    }
    wiki_skin_footer(stdout, &cfg, nullptr);
}

}  // namespace

// Reads the page list, scores it against the query and hands the same table to the JSON or the
// HTML writer. The search box of the result page sends "q"; "search" is read when that is empty.
int handle_search() {
    wiki_cfg cfg;
    wiki_cfg_load(&cfg);
    wiki_db_ptr db(wiki_db_open(&cfg));
    if (!db) cgi_die_html(500, s_db_error_title, s_db_error_body);
    char query[s_query_size];
    hb_strlcpy(query, cgi_query("q"), sizeof query);
    if (!query[0]) hb_strlcpy(query, cgi_query("search"), sizeof query);

    // No search term goes to the store here; s_search_pages does the matching, because it also
    // looks into the page texts.
    const char *list = wikidb_list_pages_json(db.get(), "");
    // The array is not initialised: entries from count onwards hold nothing usable, so both
    // writers stop at count.
    search_hit hits[s_max_search_results];
    size_t count = 0;
    // The empty query is held back here, since every title starts with the empty string and would
    // score as a prefix match.
    if (query[0] && list && list[0] == '[') count = s_search_pages(db.get(), list, query, hits);

    if (is_json_requested()) {
        cgi_header_json();
        cgi_headers_end();
        s_write_search_json(query, hits, count);
    } else {
        cgi_header_html();
        cgi_headers_end();
        s_write_search_html(cfg, query, hits, count);
    }
    std::fflush(stdout);
    return 0;
}

/* ---- query API ---------------------------------------------------------- */

namespace {

/* Opensearch suggests at most this many titles. */
constexpr size_t s_max_suggestions = 32;
// Room for the whole list of titles of one query request; what does not fit is cut off.
constexpr size_t s_titles_size = 1024;
constexpr size_t s_param_size = 1024;

// Renders the text parameter or, when that is empty, the stored page named by page. With neither,
// html stays null and the answer holds an empty string. The reported title is the page parameter
// whenever it is given, even if the text was what got rendered.
void s_api_parse(wikidb_handle *db) {
    char text[s_param_size];
    char page[s_param_size];
    hb_strlcpy(text, cgi_query("text"), sizeof text);
    hb_strlcpy(page, cgi_query("page"), sizeof page);
    hb_heap_text html;
    if (text[0]) {
        html = wiki_render_to_html(db, text, "API");
    } else if (page[0]) {
        /* The page name is used as given, without normalising. */
        const char *source = wikidb_get_page(db, page);
        // A page that is not there is rendered from the empty text, so the answer keeps its shape
        // and reports no error.
        html = wiki_render_to_html(db, source ? source : "", page);
    }
    std::fputs("{\n  \"parse\": {\n    \"title\": \"", stdout);
    json_escape_f(stdout, page[0] ? page : "API");
    std::fputs("\",\n    \"pageid\": 0,\n    \"text\": {\n      \"*\": ", stdout);
    s_write_json_string(stdout, html ? html.get() : "");
    std::fputs("\n    }\n  }\n}\n", stdout);
}

// Answers with an array of four: the term, the titles, an empty description per title, and the
// links. For the term "Ma" and one page Main_Page that is
// ["Ma",["Main_Page"],[""],["/wiki/Main_Page"]]. Clients pair the three inner arrays by position,
// so they must have equal lengths.
void s_api_opensearch(wikidb_handle *db) {
    char term[s_param_size];
    hb_strlcpy(term, cgi_query("search"), sizeof term);
    const char *list = wikidb_list_pages_json(db, term);
    std::fputs("[\"", stdout);
    json_escape_f(stdout, term);
    std::fputs("\",[", stdout);

    // The titles are collected first because the list has to be gone through three times for the
    // three arrays.
    char titles[s_max_suggestions][wiki_title_size];
    size_t n = 0;
    if (list && list[0] == '[') {
        const std::string_view text(list);
        size_t pos = 0;
        while (n < s_max_suggestions) {
            const size_t close = json_scan_quoted(text, pos, titles[n], sizeof titles[n]);
            if (close == json_scan_npos) break;
            // An empty title does not advance n, so its slot is filled again by the next one.
            if (titles[n][0]) ++n;
            if (close + 1 >= text.size()) break;
            pos = close + 1;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        std::fputs(i ? ",\"" : "\"", stdout);
        s_write_listed_title(stdout, titles[i]);
        std::fputs("\"", stdout);
    }
    std::fputs("],[", stdout);
    for (size_t i = 0; i < n; ++i) std::fputs(i ? ",\"\"" : "\"\"", stdout);
    std::fputs("],[", stdout);
    for (size_t i = 0; i < n; ++i) {
        std::fputs(i ? ",\"/wiki/" : "\"/wiki/", stdout);
        s_write_listed_title(stdout, titles[i]);
        std::fputs("\"", stdout);
    }
    std::fputs("]]\n", stdout);
}

// Writes one member of the pages object. The number is the title's position in the request, not an
// id from the store. For the titles "A|Nope", with only A existing, the keys are "1" and "-2", and
// the second entry has a missing member in place of a pageid. No line break follows the entry, so
// that the caller can put a comma directly after it.
void s_api_query_page(wikidb_handle *db, int number, const char *title) {
    const char *text = wikidb_get_page(db, title);
    if (!text) {
        std::fprintf(stdout, "      \"-%d\": {\n        \"ns\": 0,\n        \"title\": \"", number);
        json_escape_f(stdout, title);
        std::fputs("\",\n        \"missing\": \"\"\n      }", stdout);
        return;
    }
    std::fprintf(stdout, "      \"%d\": {\n        \"pageid\": %d,\n        \"ns\": 0,\n        \"title\": \"", number,
                 number);
    json_escape_f(stdout, title);
    std::fputs("\",\n"
               "        \"contentmodel\": \"wikitext\",\n"
               "        \"pagelanguage\": \"en\",\n"
               "        \"revisions\": [\n"
               "          {\n"
               "            \"slots\": {\n"
               "              \"main\": {\n"
               "                \"contentmodel\": \"wikitext\",\n"
               "                \"contentformat\": \"text/x-wiki\",\n"
               "                \"*\": ",
               stdout);
    s_write_json_string(stdout, text);
    std::fputs("\n"
               "              }\n"
               "            }\n"
               "          }\n"
               "        ]\n"
               "      }",
               stdout);
}

void s_api_query(wikidb_handle *db, const wiki_cfg &cfg) {
    char titles[s_titles_size];
    const char *requested = cgi_query("titles");
    // The titles are copied because strtok_r writes NULs into the string it splits. Without the
    // parameter the main page is described.
    hb_strlcpy(titles, *requested ? requested : cfg.main_page, sizeof titles);
    std::fputs("{\n  \"batchcomplete\": \"\",\n  \"query\": {\n    \"pages\": {\n", stdout);
    int number = 0;
    char *save = nullptr;
    // Empty pieces do not occur: strtok_r treats neighbouring bars as one, so "A||B" gives two
    // entries numbered 1 and 2, and a lone "|" gives none and leaves the pages object empty.
    for (char *piece = strtok_r(titles, "|", &save); piece; piece = strtok_r(nullptr, "|", &save)) {
        // The comma is written before every entry but the first, since the loop cannot tell
        // whether another title follows.
        if (number > 0) std::fputs(",\n", stdout);
        char title[wiki_title_size];
        wiki_normalize_title(piece, title, sizeof title);
        s_api_query_page(db, ++number, title);
    }
    if (number > 0) std::fputs("\n", stdout);
    std::fputs("    }\n  }\n}\n", stdout);
}

}  // namespace

// Answers in JSON whatever format was asked for, including the failure to open the store. An
// action that is absent or not one of the two named ones is treated as a query.
int handle_api() {
    wiki_cfg cfg;
    wiki_cfg_load(&cfg);
    wiki_db_ptr db(wiki_db_open(&cfg));
    if (!db) cgi_die_json(500, "Database unavailable");
    const std::string_view action(cgi_query("action"));
    // The headers end before the action runs, so the three functions write only the body and
    // cannot report an error through the status.
    cgi_header_json();
    cgi_headers_end();
    if (action == "parse")
        s_api_parse(db.get());
    else if (action == "opensearch")
        s_api_opensearch(db.get());
    else
        s_api_query(db.get(), cfg);
    std::fflush(stdout);
    return 0;
}
