/*
 * Carries a request through the steps around its handler. request_begin settles JSON or HTML,
 * loads the configuration and checks method, size and title; request_open_store then opens the
 * store and checks the title again; request_end writes the footer, flushes and lets the store go.
 * The steps share the request struct and depend on their order, since refusals read its json flag
 * and the checks read its configuration. A refusal throws an http_error, which request_write_error
 * turns into headers and a body according to its shape.
 */
#include "request.h"

#include <cstdlib>
#include <cstring>

#include "hb_cgi.h"
#include "kept_inputs.h"
#include "wiki_skin.h"
#include "wikidb_ext.h"

namespace {

/* Headings built around a display title ("Editing %s" and the like) are
 * held in arrays of this size. */
constexpr size_t s_heading_size = 300;

bool s_contains(const char *text, const char *needle) { return text && std::strstr(text, needle) != nullptr; }

/* An error answer of the shape JSON was asked for: {"error": json_message}
 * or the bare page headed title with body_html. */
[[noreturn]] void s_throw(const request &req, int status, const char *title, std::string json_message,
                          std::string body_html) {
    http_error err;
    err.status = status;
    // The JSON form drops title, so a caller that wants it seen there repeats it in json_message,
    // as request_refuse does.
    if (req.json) {
        err.form = http_error::shape::json;
        err.reason = "Error";
        err.message = std::move(json_message);
    } else {
        err.form = http_error::shape::page;
        err.reason = title;
        err.body_html = std::move(body_html);
    }
    throw err;
}

/* Throws 400 "Bad title", naming the byte that no title may hold: such a
 * title would name another page in every URL made from it. */
[[noreturn]] void s_die_bad_title(const request &req, char bad) {
    char message[96];
    const unsigned char byte = static_cast<unsigned char>(bad);
    // A control character is named by its code, so a tab reads 0x09, instead of being printed raw.
    // The unsigned cast matters where char is signed: a byte from 0x80 up would be negative there
    // and pass the test for less than 0x20.
    if (byte < 0x20 || byte == 0x7F)
        hb_snprintf(message, sizeof message, "Bad title: the control character 0x%02X is not allowed in page titles",
                    byte);
    else
        hb_snprintf(message, sizeof message, "Bad title: the character '%c' is not allowed in page titles", bad);
    char body[256];
    wiki_bad_title_body(bad, body, sizeof body);
    s_throw(req, 400, "Bad title", message, body);
}

// Runs before s_check_write in request_begin, so the only write method that gets that far is POST,
// and only for an endpoint with REQUEST_POST.
void s_check_method(request &req, const request_setup &setup) {
    const std::string_view method = cgi_method(req.cgi);
    if (method == "GET" || method == "HEAD" || (method == "POST" && (setup.flags & REQUEST_POST))) return;
    http_error err;
    err.status = 405;
    err.form = req.json ? http_error::shape::method_json : http_error::shape::method;
    err.extra = setup.flags & REQUEST_POST ? "GET, HEAD, POST" : "GET, HEAD";
    throw err;
}

/* A write from another site, or to a read-only wiki, is refused. */
void s_check_write(const request &req) {
    // GET and HEAD leave here, so a read-only wiki can still be read and links from other sites
    // still work.
    if (!request_is_write(req)) return;
    if (cgi_is_cross_site(req.cgi))
        s_throw(req, 403, "Cross-site request refused",
                "Cross-site request refused: changes are accepted only from this wiki's own pages",
                "<p>This request came from another site. Changes to this wiki are accepted only from its own "
                "pages.</p>");
    if (req.cfg.read_only)
        s_throw(req, 403, "Read-only wiki", "This wiki is read-only",
                "<p>This wiki is read-only: it cannot be changed here.</p>");
}

/* The title of the request into req.title: the path after the prefix
 * (possibly empty) when the path starts with it, else the "title"
 * parameter, else the default; or a 400 answer when it cannot name a page
 * whole. */
void s_choose_title(request &req, const request_setup &setup) {
    const char *fallback = setup.default_title ? setup.default_title : req.cfg.main_page;
    const char *path = cgi_path_info(req.cgi);
    const std::string query_title = request_param(req, "title");
    // A matching prefix wins even when nothing follows it: with the prefix "/history/", the path
    // "/history/" gives "" and the title parameter is not looked at. An empty prefix matches every
    // path. raw may point into query_title, which therefore has to outlive its last use below.
    const char *raw = std::string_view(path).starts_with(setup.path_prefix) ? path + setup.path_prefix.size()
                      : !query_title.empty()                                ? query_title.c_str()
                                                                            : fallback;
    // strlen leaves out the closing NUL, so a text of exactly sizeof req.title bytes is already
    // too long. The test comes before normalising so that an overlong title is refused, not
    // shortened into the name of another page.
    if (std::strlen(raw) >= sizeof req.title) request_refuse(req, 400, "Bad title", "the title is too long");
    wiki_normalize_title(raw, req.title, sizeof req.title);
    // Tested after normalising, so a title that only then turns out empty also gets the fallback.
    if (!req.title[0] && !(setup.flags & REQUEST_TITLE_MAY_BE_EMPTY))
        wiki_normalize_title(fallback, req.title, sizeof req.title);
}

/* A chosen title that cannot name a page answers 400; by the rule alone
 * before the store is open, by the store's too once it is. */
void s_check_title(request &req) {
    if (!req.title[0]) return;
    const char *bad = nullptr;
    // req.db is null until request_open_store has run, which is why the same check is made twice.
    // When bad gets set, the answer names that byte; otherwise the returned problem is the
    // message.
    if (const char *problem = wiki_title_refused(req.db.get(), req.title, &bad)) {
        if (bad) s_die_bad_title(req, *bad);
        request_refuse(req, 400, "Bad title", problem);
    }
}

/* The path of REQUEST_URI, before its query. */
std::string_view s_request_path(const request &req) {
    const std::string_view uri = cgi_env(req.cgi, "REQUEST_URI", "");
    // Without a '?' find gives npos, and substr then keeps the whole URI; "/a?b=1" gives "/a".
    return uri.substr(0, uri.find('?'));
}

/* req.cfg as wiki_cfg_load reads it; from what the host remembers when
 * neither the configuration file nor the wiki's variables changed. */
void s_load_config(request &req) {
    if (!req.inputs) {
        wiki_cfg_load(&req.cfg, req.cgi, req.config_dir);
        return;
    }
    req.inputs->begin_request(req.config_dir);
    // The variables serve as the key, so a request whose variables differ does not get a
    // configuration kept under others.
    std::string key = wiki_cfg_variables(req.cgi);
    if (const wiki_cfg *kept = req.inputs->config(key)) {
        req.cfg = *kept;
        return;
    }
    wiki_cfg_load(&req.cfg, req.cgi, req.config_dir);
    // key is moved from here and must not be read afterwards.
    req.inputs->keep_config(std::move(key), req.cfg);
}

}  // namespace

int request_wants_json(const cgi_request &r) {
    // The tests go from exact to loose. The last two are plain substring searches: "format=jsonp"
    // in the query counts as a match, and so does application/json at any place in the Accept
    // header.
    if (cgi_query(r, "format") == "json") return 1;
    const char *param_format = cgi_env(r, "PARAM_format", nullptr);
    if (param_format && std::strcmp(param_format, "json") == 0) return 1;
    if (s_contains(cgi_env(r, "QUERY_STRING", nullptr), "format=json")) return 1;
    if (s_contains(cgi_env(r, "HTTP_ACCEPT", nullptr), "application/json")) return 1;
    return 0;
}

int request_is_write(const request &req) {
    const char *method = cgi_method(req.cgi);
    return std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0;
}

std::string request_param(const request &req, std::string_view name) { return cgi_query(req.cgi, name); }

void request_refuse_nul(request &req) {
    request_refuse(req, 400, "Bad request", "the request holds a NUL byte, which no parameter or title may hold");
}

void request_begin(request &req, const request_setup &setup) {
    // Settled before anything below can refuse the request, because s_throw and s_check_method
    // read it to pick the form of the answer. REQUEST_DIE_JSON forces JSON whatever the client
    // asked for.
    req.json = request_wants_json(req.cgi) != 0 || (setup.flags & REQUEST_DIE_JSON);
    s_load_config(req);
    // The limit comes from the configuration just loaded and has to be in place before the size
    // test below.
    req.cgi.body_limit = (setup.flags & REQUEST_UPLOAD) ? req.cfg.max_upload_bytes : req.cfg.max_body_bytes;
    hb_strlcpy(req.user, cgi_remote_user(req.cgi).c_str(), sizeof req.user);
    // Checked before any title is chosen: titles are handled as C strings, which a NUL would end
    // early, so the length and character tests would see only the part before it.
    if (form_holds_nul(cgi_env(req.cgi, "QUERY_STRING", "")) || form_holds_nul(s_request_path(req)))
        request_refuse_nul(req);
    s_check_method(req, setup);
    s_check_write(req);
    // Refused by its size, before request_read_body reads it. A body of exactly body_limit bytes
    // passes.
    if (cgi_is_post(req.cgi) && cgi_body_size(req.cgi) > req.cgi.body_limit)
        request_refuse(req, 413, "Request too large", "the request body is larger than this wiki takes");
    if (setup.flags & REQUEST_TITLE) s_choose_title(req, setup);
    s_check_title(req);
}

void request_open_store(request &req, const request_setup &setup) {
    if (!(setup.flags & REQUEST_STORE)) return;
    req.db = req.kept ? wiki_db_take(*req.kept, &req.cfg) : wiki_db_ptr(wiki_db_open(&req.cfg));
    if (!req.db) {
        // The store's own reason goes to the error log only; the client gets a general message.
        std::fprintf(stderr, "wiki: the store cannot be opened: %s\n", wikidb_last_error());
        http_error err;
        err.status = 500;
        if (setup.flags & REQUEST_DIE_JSON) {
            err.form = http_error::shape::json;
            err.reason = "Error";
            err.message = "Database unavailable";
        } else {
            err.reason = "Database Error";
            err.body_html = "<p>Failed to open wiki database.</p>";
        }
        throw err;
    }
    /* What the store adds to the rule: the length its root allows. */
    s_check_title(req);
}

hb_heap_text request_read_body(request &req, size_t *length, bool form) {
    hb_heap_text body = cgi_read_post(req.cgi, length);
    if (!body) return body;
    const std::string_view view(body.get(), *length);
    // A raw NUL is refused in any body, but its escape only in a form: elsewhere "%00" is three
    // ordinary characters. The throw frees body as it unwinds.
    if (view.find('\0') != std::string_view::npos || (form && form_holds_nul(view))) request_refuse_nul(req);
    return body;
}

// Relies on req.user, which request_begin fills; before that it is empty and the submitted author
// would be taken even for a logged-in user.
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

void request_json(request &req) {
    cgi_header_json(req.cgi);
    cgi_headers_end(req.cgi);
}

void request_page(request &req, const char *heading, const char *page_title, const char *active_tab) {
    cgi_header_html(req.cgi);
    cgi_headers_end(req.cgi);
    wiki_skin_header(req.out, &req.cfg, heading, page_title, active_tab);
    // Makes request_end write the footer that matches this header.
    req.page_open = true;
}

void request_title_page(request &req, std::string_view heading_prefix, const char *active_tab) {
    char display[wiki_title_size];
    wiki_title_display(req.title, display, sizeof display);
    char heading[s_heading_size];
    // A string_view need not end in a NUL, so the prefix is printed with an explicit length, which
    // printf formats take as an int.
    hb_snprintf(heading, sizeof heading, "%.*s%s", static_cast<int>(heading_prefix.size()), heading_prefix.data(),
                display);
    request_page(req, heading, req.title, active_tab);
}

void request_script(request &req, std::string_view script) { wiki_skin_script(req.out, req.cgi.nonce, script); }

void request_refuse(request &req, int status, const char *title, const char *message) {
    char text[300];
    hb_snprintf(text, sizeof text, "%s: %s", title, message);
    char escaped[300], body[320];
    // Only the HTML copy is escaped here; text stays raw because json_write_string escapes it on
    // output. The body fits: at most 299 escaped bytes, 8 of markup and full stop, and the NUL
    // make 308 of 320.
    html_escape(message, escaped, sizeof escaped);
    hb_snprintf(body, sizeof body, "<p>%s.</p>", escaped);
    s_throw(req, status, title, text, body);
}

// Answers in JSON even when req.json is false, unlike request_refuse.
void request_die_json(request &req, int status, const char *message) {
    http_error err;
    err.status = status;
    err.form = http_error::shape::json;
    err.reason = "Error";
    err.message = message;
    (void)req;
    throw err;
}

// Always a page, the default shape, even for a client that asked for JSON. body_html is passed on
// unescaped, so a caller must escape whatever text it puts there.
void request_die(request &req, int status, const char *title, const char *body_html) {
    http_error err;
    err.status = status;
    err.reason = title;
    err.body_html = body_html;
    (void)req;
    throw err;
}

void request_busy(request &req) {
    request_die(req, 503, "Service Unavailable", "<p>The wiki is busy right now. Please try again in a moment.</p>");
}

void request_write_error(request &req, const http_error &err) {
    cgi_request &r = req.cgi;
    switch (err.form) {
    case http_error::shape::page:
        cgi_write_error_html(r, err.status, err.reason.c_str(), err.body_html.c_str());
        return;
    case http_error::shape::text: cgi_write_error_text(r, err.status, err.message.c_str()); return;
    case http_error::shape::method:
    case http_error::shape::method_json:
        cgi_write_method_error(r, err.extra.c_str(), err.form == http_error::shape::method_json);
        return;
    case http_error::shape::json:
        cgi_drop_unread_body(r);
        // Status and extra header come first, since request_json ends the header block and what
        // follows is body.
        cgi_header_status(r, err.status, err.reason.c_str());
        if (!err.extra.empty()) cgi_header_extra(r, err.extra.c_str());
        request_json(req);
        std::fputs("{\"error\":", req.out);
        json_write_string(req.out, err.message.c_str());
        // A flag rather than a test for empty text, so an empty current is still sent as "".
        if (err.has_current) {
            std::fputs(",\"current\":", req.out);
            json_write_string(req.out, err.current.c_str());
        }
        std::fputs("}\n", req.out);
        return;
    case http_error::shape::skinned:
        cgi_drop_unread_body(r);
        cgi_header_status(r, err.status, err.reason.c_str());
        request_page(req, err.reason.c_str(), req.title[0] ? req.title : nullptr, nullptr);
        html_write_line(req.out, "<p class=\"tsy-error\">%s</p>\n", {err.message.c_str()});
        // Without a title the link would lead to no page's history.
        if (req.title[0])
            html_write_line(req.out, "<p><a href=\"/history/%s\">Return to the history of this page</a></p>\n",
                            {wiki_title_url_of(req.title).text});
        // request_page above set page_open, so this adds the footer, then flushes and releases the
        // store.
        request_end(req);
        return;
    }
}

void request_end(request &req) {
    if (req.page_open) wiki_skin_footer(req.out, &req.cfg, nullptr, req.user);
    // Cleared so that a second call writes no second footer.
    req.page_open = false;
    // Flushed before the store is let go, so that closing it does not hold back buffered output.
    std::fflush(req.out);
    request_release_store(req);
}

void request_release_store(request &req) {
    // A request that never opened a store takes the else branch, where resetting an empty pointer
    // does nothing.
    if (req.kept && req.db)
        wiki_db_keep(*req.kept, std::move(req.db), req.cfg);
    else
        req.db.reset();
}

void json_write_string(FILE *out, const char *text) {
    std::fputc('"', out);
    // text is read as a C string, so it ends at its first NUL.
    json_escape_f(out, text ? text : "");
    std::fputc('"', out);
}
