#include "request.h"

#include <cstdlib>
#include <cstring>

#include "handlers.h"
#include "hb_cgi.h"
#include "wiki_skin.h"
#include "wikidb_ext.h"

namespace {

/* Headings built around a display title ("Editing %s" and the like) are
 * held in arrays of this size. */
constexpr size_t s_heading_size = 300;

bool s_contains(const char *text, const char *needle) { return text && std::strstr(text, needle) != nullptr; }

/* The raw title of a request: title_arg when non-empty, else the path after
 * `prefix` (possibly empty) when the path starts with it, else the "title"
 * parameter, else `fallback`. */
const char *s_request_title(const char *title_arg, std::string_view prefix, const char *fallback) {
    if (title_arg && *title_arg) return title_arg;
    const char *path = cgi_path_info();
    if (std::string_view(path).starts_with(prefix)) return path + prefix.size();
    const char *query = cgi_query("title");
    return *query ? query : fallback;
}

/* Ends the request with 400 "Bad title", naming the byte that no title may
 * hold: such a title would name another page in every URL made from it. */
[[noreturn]] void s_die_bad_title(bool json, char bad) {
    if (json) {
        char message[96];
        const unsigned char byte = static_cast<unsigned char>(bad);
        if (byte < 0x20 || byte == 0x7F)
            hb_snprintf(message, sizeof message,
                        "Bad title: the control character 0x%02X is not allowed in page "
                        "titles",
                        byte);
        else
            hb_snprintf(message, sizeof message, "Bad title: the character '%c' is not allowed in page titles", bad);
        cgi_die_json(400, message);
    }
    char body[256];
    wiki_bad_title_body(bad, body, sizeof body);
    cgi_die_html(400, "Bad title", body);
}

}  // namespace

int is_json_requested() {
    if (std::strcmp(cgi_query("format"), "json") == 0) return 1;
    const char *param_format = std::getenv("PARAM_format");
    if (param_format && std::strcmp(param_format, "json") == 0) return 1;
    if (s_contains(std::getenv("QUERY_STRING"), "format=json")) return 1;
    if (s_contains(std::getenv("HTTP_ACCEPT"), "application/json")) return 1;
    return 0;
}

int request_is_write() {
    const char *method = cgi_method();
    return std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0;
}

namespace {

/* Ends the process with status and message, as JSON or as an HTML page. */
[[noreturn]] void s_refuse(request &req, int status, const char *title, const char *message) {
    req.db.reset();
    if (req.json) {
        char text[300];
        hb_snprintf(text, sizeof text, "%s: %s", title, message);
        cgi_die_json(status, text);
    }
    char escaped[300], body[320];
    html_escape(message, escaped, sizeof escaped);
    hb_snprintf(body, sizeof body, "<p>%s.</p>", escaped);
    cgi_die_html(status, title, body);
}

void s_check_method(request &req, const request_setup &setup) {
    const std::string_view method = cgi_method();
    if (method == "GET" || method == "HEAD" || (method == "POST" && (setup.flags & REQUEST_POST))) return;
    cgi_die_method(setup.flags & REQUEST_POST ? "GET, HEAD, POST" : "GET, HEAD", req.json);
}

/* A write from another site, or to a read-only wiki, is refused. */
void s_check_write(const request &req) {
    if (!request_is_write()) return;
    if (cgi_is_cross_site()) {
        if (req.json)
            cgi_die_json(403, "Cross-site request refused: changes are accepted only from this wiki's own pages");
        cgi_die_html(403, "Cross-site request refused",
                     "<p>This request came from another site. Changes to this wiki are accepted only "
                     "from its own pages.</p>");
    }
    if (req.cfg.read_only) {
        if (req.json) cgi_die_json(403, "This wiki is read-only");
        cgi_die_html(403, "Read-only wiki", "<p>This wiki is read-only: it cannot be changed here.</p>");
    }
}

/* The title of the request into req.title, or a 400 die response when it
 * cannot name a page whole. */
void s_choose_title(request &req, const request_setup &setup, const char *title_arg) {
    const char *fallback = setup.default_title ? setup.default_title : req.cfg.main_page;
    const char *raw = s_request_title(title_arg, setup.path_prefix, fallback);
    if (std::strlen(raw) >= sizeof req.title) s_refuse(req, 400, "Bad title", "the title is too long");
    wiki_normalize_title(raw, req.title, sizeof req.title);
    if (!req.title[0] && !(setup.flags & REQUEST_TITLE_MAY_BE_EMPTY))
        wiki_normalize_title(fallback, req.title, sizeof req.title);
    if (const char *bad = wiki_title_bad_char(req.title)) s_die_bad_title(req.json, *bad);
}

/* The path of REQUEST_URI, before its query. */
std::string_view s_request_path() {
    const std::string_view uri = cgi_env("REQUEST_URI", "");
    return uri.substr(0, uri.find('?'));
}

}  // namespace

void request_refuse_nul(request &req) {
    s_refuse(req, 400, "Bad request", "the request holds a NUL byte, which no parameter or title may hold");
}

void request_begin(request &req, const request_setup &setup, const char *title_arg) {
    req.json = is_json_requested() != 0 || (setup.flags & REQUEST_DIE_JSON);
    wiki_cfg_load(&req.cfg);
    cgi_set_body_limit(req.cfg.max_body_bytes);
    hb_strlcpy(req.user, cgi_remote_user(), sizeof req.user);
    if (form_holds_nul(cgi_env("QUERY_STRING", "")) || form_holds_nul(s_request_path())) request_refuse_nul(req);
    s_check_method(req, setup);
    s_check_write(req);
    if (cgi_is_post() && cgi_body_size() > req.cfg.max_body_bytes)
        s_refuse(req, 413, "Request too large", "the request body is larger than this wiki takes");
    if (setup.flags & REQUEST_TITLE) s_choose_title(req, setup, title_arg);
    if (setup.flags & REQUEST_STORE) {
        req.db.reset(wiki_db_open(&req.cfg));
        if (!req.db) {
            std::fprintf(stderr, "wiki: the store cannot be opened: %s\n", wikidb_last_error());
            if (setup.flags & REQUEST_DIE_JSON) cgi_die_json(500, "Database unavailable");
            cgi_die_html(500, "Database Error", "<p>Failed to open wiki database.</p>");
        }
    }
    if (req.title[0]) {
        if (const char *problem = wikidb_title_problem(req.db.get(), req.title))
            s_refuse(req, 400, "Bad title", problem);
    }
}

hb_heap_text request_read_body(request &req, size_t *length, bool form) {
    hb_heap_text body = cgi_read_post(length);
    if (!body) return body;
    const std::string_view view(body.get(), *length);
    if (view.find('\0') != std::string_view::npos || (form && form_holds_nul(view))) request_refuse_nul(req);
    return body;
}

const char *request_author(const request &req, const char *submitted, char *out, size_t out_size) {
    /* A login that is already an address (some servers log in by mail
     * address) is used as the address itself. */
    if (req.user[0] && std::strchr(req.user, '@'))
        hb_snprintf(out, out_size, "%s <%s>", req.user, req.user);
    else if (req.user[0])
        hb_snprintf(out, out_size, "%s <%s@%s>", req.user, req.user, req.cfg.author_domain);
    else
        hb_strlcpy(out, submitted, out_size);
    return out;
}

void request_json() {
    cgi_header_json();
    cgi_headers_end();
}

void request_page(request &req, const char *heading, const char *page_title, const char *active_tab) {
    cgi_header_html();
    cgi_headers_end();
    wiki_skin_header(stdout, &req.cfg, heading, page_title, active_tab);
    req.page_open = true;
}

void request_title_page(request &req, std::string_view heading_prefix, const char *active_tab) {
    char display[wiki_title_size];
    wiki_title_display(req.title, display, sizeof display);
    char heading[s_heading_size];
    hb_snprintf(heading, sizeof heading, "%.*s%s", static_cast<int>(heading_prefix.size()), heading_prefix.data(),
                display);
    request_page(req, heading, req.title, active_tab);
}

void request_refuse(request &req, int status, const char *title, const char *message) {
    s_refuse(req, status, title, message);
}

void request_die(request &req, int status, const char *title, const char *body_html) {
    /* The die response ends the process without unwinding: the store is
     * closed here, as request_end would have done. */
    req.db.reset();
    cgi_die_html(status, title, body_html);
}

void request_busy(request &req) {
    request_die(req, 503, "Service Unavailable", "<p>The wiki is busy right now. Please try again in a moment.</p>");
}

int request_end(request &req) {
    if (req.page_open) wiki_skin_footer(stdout, &req.cfg, nullptr);
    std::fflush(stdout);
    req.db.reset();
    return 0;
}

void json_write_string(FILE *out, const char *text) {
    std::fputc('"', out);
    json_escape_f(out, text ? text : "");
    std::fputc('"', out);
}
