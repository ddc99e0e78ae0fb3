/* request: the frame every endpoint handler runs in.  The command table
 * (commands.h) names what each endpoint's request needs in a
 * request_setup; request_begin then loads the configuration, chooses the
 * title and settles JSON or HTML once, request_open_store opens the store
 * (unless the answer is a 304), and the handler writes its answer to
 * req.out through request_json or request_page.
 * request_end closes the page, flushes the answer and closes the store.  So
 * no handler spells out its own set-up, and every response ends the same
 * way.
 *
 * A request ends early by throwing an http_error: the refusals below build
 * one, and the dispatcher catches it, lets unwinding close the store and
 * whatever else the handler held, and writes the error answer.  Nothing
 * below main ends the process.
 *
 * Writes are guarded here, once for every endpoint: any request whose
 * method is not GET or HEAD counts as a write (so a write action is never
 * a GET), and request_begin refuses it with 403, before the store is
 * opened or the body parsed, when the browser says it comes from another
 * site (cgi_is_cross_site) or the wiki is read-only.  A handler that adds a
 * write action only needs it to be a POST.  A write commits under
 * request_author, which puts the web server's login above any author the
 * request names.
 */
#ifndef HALBRIN_REQUEST_H
#define HALBRIN_REQUEST_H

#include <cstdio>
#include <string>
#include <string_view>

#include "hb_cgi.h"
#include "wiki_db.h"

class kept_inputs;

/* What request_begin does beyond loading the configuration. */
enum request_flags : unsigned {
    /* Open the store; when it cannot be opened the request ends with 500. */
    REQUEST_STORE = 1u << 0,
    /* Error answers are JSON rather than HTML pages. */
    REQUEST_DIE_JSON = 1u << 1,
    /* Choose a title: the path after path_prefix, else the "title"
     * parameter, else the default title. */
    REQUEST_TITLE = 1u << 2,
    /* With REQUEST_TITLE: a title that normalises to "" stays empty instead
     * of falling back to the default title. */
    REQUEST_TITLE_MAY_BE_EMPTY = 1u << 3,
    /* The endpoint takes POST (every endpoint takes GET and HEAD); any other
     * method ends the request with 405 and an Allow line. */
    REQUEST_POST = 1u << 4,
    /* A GET or HEAD shows wiki content: its answer carries an entity tag
     * and Cache-Control, and a request that names the tag it holds is
     * answered 304 Not Modified without rendering (http_cache.h). */
    REQUEST_CACHED = 1u << 5,
    /* The body is an upload: its limit is max_upload_bytes, not
     * max_body_bytes. */
    REQUEST_UPLOAD = 1u << 6,
    /* With REQUEST_CACHED: a host that keeps answers (answer_cache.h) may
     * keep this endpoint's, those its handler marks keepable. */
    REQUEST_KEEPABLE = 1u << 7,
};

struct request_setup {
    unsigned flags;
    /* With REQUEST_TITLE: the start of a path that names the title. */
    std::string_view path_prefix;
    /* With REQUEST_TITLE: the title when the request names none; null for
     * the configured main page. */
    const char *default_title;
};

struct request {
    /* The host's request: its variables, its body and its answer. */
    cgi_request &cgi;
    /* Where the answer goes (cgi.out). */
    FILE *out;
    /* The folder whose config.json (else ../config.json) is read. */
    const char *config_dir;
    wiki_cfg cfg{};
    /* The stored form of the chosen title; "" without REQUEST_TITLE. */
    char title[wiki_title_size] = "";
    /* Open with REQUEST_STORE until request_end, or until an error unwinds. */
    wiki_db_ptr db;
    /* Where a host that answers request after request keeps the store
     * between them (null: each request opens its own, and closes it). */
    wiki_db_kept *kept = nullptr;
    /* What such a host remembers of the configuration and of the files
     * entity tags are made of (null: everything is read afresh). */
    kept_inputs *inputs = nullptr;
    /* request_wants_json(), read once. */
    bool json = false;
    /* A skin header was written, so request_end owes the footer. */
    bool page_open = false;
    /* The web server's login (cgi_remote_user), "" when nobody logged in. */
    char user[128] = "";
    /* Set by a handler whose answer shows nothing but what the request's
     * entity tag is made of and what its URL names, so that a host may
     * keep the answer for the same request under the same tag
     * (answer_cache.h).  A view that shows another page's text, say, must
     * leave it unset: that page's file is not in the tag. */
    bool keepable = false;

    request(cgi_request &c, const char *dir, wiki_db_kept *k = nullptr, kept_inputs *in = nullptr)
        : cgi(c), out(c.out), config_dir(dir), kept(k), inputs(in) {}
    request(const request &) = delete;
    request &operator=(const request &) = delete;
};

/* An answer that ends a request before its handler wrote anything: thrown,
 * and written by the dispatcher once the handler's resources are released.
 * Its shape says how it is written:
 *   page:    a bare HTML page headed `reason` with body_html under it;
 *   json:    {"error":message} (and "current", when set), status line
 *            reason `reason`;
 *   text:    message as plain text;
 *   method:  405 with the Allow line `extra` (method_json: in JSON);
 *   skinned: a page in the skin about the request's title, headed
 *            `reason`, saying message, with a link to the page's history.
 * `extra`, for the other shapes, is one more header line when set. */
struct http_error {
    enum class shape { page, json, text, method, method_json, skinned };
    int status = 500;
    shape form = shape::page;
    std::string reason, message, body_html, extra, current;
    bool has_current = false;
};

/* 1 when the client asks for JSON: format=json as a parameter, PARAM_format
 * "json", "format=json" anywhere in the query string, or an Accept header
 * naming application/json; else 0. */
int request_wants_json(const cgi_request &r);

/* 1 when the request may change the wiki: every method but GET and HEAD. */
int request_is_write(const request &req);

/* The decoded query parameter `name` of the request ("" when absent). */
std::string request_param(const request &req, std::string_view name);

/* Sets req up as setup asks, all but the store.  Returns only when the
 * request may be served; otherwise throws the error answer (JSON when JSON
 * was asked for): 400 for a NUL byte in the query or the path, 405 for a
 * method the endpoint does not take, 403 for a write from another site or
 * to a read-only wiki, 413 for a body over the configured limit, 400 "Bad
 * title" with the reason for a title that cannot name a page (refused
 * whole, never cut). */
void request_begin(request &req, const request_setup &setup);

/* Opens the store when setup asks for it (after request_begin, and only
 * when the answer needs it: a 304 does not).  Throws 500 when it cannot be
 * opened, and 400 "Bad title" for a title longer than the store's root
 * allows. */
void request_open_store(request &req, const request_setup &setup);

/* Throws 400: the request holds a NUL byte (or the escape of one) where a
 * parameter or title is read. */
[[noreturn]] void request_refuse_nul(request &req);

/* The request body as cgi_read_post reads it (null when there is none),
 * having thrown request_refuse_nul's answer when it holds a NUL byte or,
 * with form set (a form-encoded body), the escape of one. */
hb_heap_text request_read_body(request &req, size_t *length, bool form);

/* Ends the header block of a JSON answer (after any status line the caller
 * wrote). */
void request_json(request &req);

/* Ends the header block of an HTML page (after any status line the caller
 * wrote) and writes the skin header; heading, page_title and active_tab
 * are as for wiki_skin_header.  request_end writes the footer. */
void request_page(request &req, const char *heading, const char *page_title, const char *active_tab);

/* request_page about req.title, with its tabs: the heading is
 * heading_prefix followed by the title's display form. */
void request_title_page(request &req, std::string_view heading_prefix, const char *active_tab);

/* A script of the skin's in req.out, allowed by the answer's policy. */
void request_script(request &req, std::string_view script);

/* Throws the answer with status: a JSON error "title: message" when JSON
 * was asked for, else an HTML page with title as its heading and the
 * message; for failures before any header was written. */
[[noreturn]] void request_refuse(request &req, int status, const char *title, const char *message);

/* Throws {"error":message} with status (status line reason "Error"). */
[[noreturn]] void request_die_json(request &req, int status, const char *message);

/* Throws an HTML error page; for failures before any header was written. */
[[noreturn]] void request_die(request &req, int status, const char *title, const char *body_html);

/* Throws the 503 page that says the wiki is busy: the store could not
 * answer in time (git ran into its deadline).  An answer that would have
 * been incomplete is never shown as if it were whole. */
[[noreturn]] void request_busy(request &req);

/* Writes err as its shape says, after any unread body is dropped. */
void request_write_error(request &req, const http_error &err);

/* Finishes the response: the skin footer when a page was opened, a flush
 * of the answer, the store closed (or kept, request_release_store). */
void request_end(request &req);

/* Lets go of the request's store: kept for the next request when the host
 * keeps one, else closed. */
void request_release_store(request &req);

/* The author of a commit made for this request, written into out (at most
 * out_size - 1 bytes): with a login, the name and an address at the
 * configured author domain ("name <name@domain>"), whatever the request
 * submitted (a login holding "@" is its own address); without one,
 * submitted as it is.  Returns out. */
const char *request_author(const request &req, const char *submitted, char *out, size_t out_size);

/* Writes text (null as "") as a JSON string value, quotes included. */
void json_write_string(FILE *out, const char *text);

#endif
