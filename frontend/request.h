/* request: the frame every endpoint handler runs in.  A handler names what
 * its request needs in a request_setup; request_begin then loads the
 * configuration, chooses the title, opens the store (or ends the process
 * with a die response) and settles JSON or HTML once.  The handler writes
 * its answer through request_json or request_page and returns request_end,
 * which closes the page, flushes standard output and closes the store.  So
 * no handler spells out its own set-up, and every response ends the same
 * way.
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
#include <string_view>

#include "hb_cgi.h"
#include "wiki_db.h"

/* What request_begin does beyond loading the configuration. */
enum request_flags : unsigned {
    /* Open the store; when it cannot be opened the process ends with a 500
     * die response. */
    REQUEST_STORE = 1u << 0,
    /* That die response is JSON rather than an HTML page. */
    REQUEST_DIE_JSON = 1u << 1,
    /* Choose a title: the handler's argument, else the path after
     * path_prefix, else the "title" parameter, else the default title. */
    REQUEST_TITLE = 1u << 2,
    /* With REQUEST_TITLE: a title that normalises to "" stays empty instead
     * of falling back to the default title. */
    REQUEST_TITLE_MAY_BE_EMPTY = 1u << 3,
    /* The endpoint takes POST (every endpoint takes GET and HEAD); any other
     * method ends the process with 405 and an Allow line. */
    REQUEST_POST = 1u << 4,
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
    wiki_cfg cfg;
    /* The stored form of the chosen title; "" without REQUEST_TITLE. */
    char title[wiki_title_size] = "";
    /* Open with REQUEST_STORE until request_end (or request_die). */
    wiki_db_ptr db;
    /* is_json_requested(), read once. */
    bool json = false;
    /* A skin header was written, so request_end owes the footer. */
    bool page_open = false;
    /* The web server's login (cgi_remote_user), "" when nobody logged in. */
    char user[128] = "";
};

/* 1 when the request may change the wiki: every method but GET and HEAD. */
int request_is_write();

/* Sets req up as setup asks, title_arg (when non-empty) overriding the
 * request's title.  Returns only when everything asked for is there and the
 * request may be served; otherwise the process ends through a die response
 * (JSON when JSON was asked for): 405 for a method the endpoint does not
 * take, 413 for a body over the configured limit, 400 "Bad title" with the
 * reason for a title that cannot name a page (refused whole, never cut), 500
 * for a store that cannot be opened. */
void request_begin(request &req, const request_setup &setup, const char *title_arg = nullptr);

/* Closes the store and ends the process with 400: the request holds a NUL
 * byte (or the escape of one) where a parameter or title is read. */
[[noreturn]] void request_refuse_nul(request &req);

/* The request body as cgi_read_post reads it (null when there is none),
 * having ended the process through request_refuse_nul when it holds a NUL
 * byte or, with form set (a form-encoded body), the escape of one. */
hb_heap_text request_read_body(request &req, size_t *length, bool form);

/* Ends the header block of a JSON answer (after any status line the caller
 * wrote). */
void request_json();

/* Ends the header block of an HTML page (after any status line the caller
 * wrote) and writes the skin header; heading, page_title and active_tab
 * are as for wiki_skin_header.  request_end writes the footer. */
void request_page(request &req, const char *heading, const char *page_title, const char *active_tab);

/* request_page about req.title, with its tabs: the heading is
 * heading_prefix followed by the title's display form. */
void request_title_page(request &req, std::string_view heading_prefix, const char *active_tab);

/* Closes the store and ends the process with status: a JSON error
 * "title: message" when JSON was asked for, else an HTML page with title as
 * its heading and the message; for failures after request_begin, before any
 * header was written. */
[[noreturn]] void request_refuse(request &req, int status, const char *title, const char *message);

/* Closes the store and ends the process with an HTML die response; for
 * failures after request_begin, before any header was written. */
[[noreturn]] void request_die(request &req, int status, const char *title, const char *body_html);

/* Ends the process with the 503 page that says the wiki is busy: the store
 * could not answer in time (git ran into its deadline).  An answer that
 * would have been incomplete is never shown as if it were whole. */
[[noreturn]] void request_busy(request &req);

/* Finishes the response: the skin footer when a page was opened, a flush
 * of standard output, the store closed.  Returns the exit status, 0. */
int request_end(request &req);

/* The author of a commit made for this request, written into out (at most
 * out_size - 1 bytes): with a login, the name and an address at the
 * configured author domain ("name <name@domain>"), whatever the request
 * submitted (a login holding "@" is its own address); without one,
 * submitted as it is.  Returns out. */
const char *request_author(const request &req, const char *submitted, char *out, size_t out_size);

/* Writes text (null as "") as a JSON string value, quotes included. */
void json_write_string(FILE *out, const char *text);

#endif
