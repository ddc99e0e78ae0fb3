/* hb_cgi: the front end's whole contact with the web server, for one
 * request at a time.  It includes hb_escape.h, the escapers and bounded
 * string functions that go with it.
 *
 * A request is a value, cgi_request: the variables the host hands over (the
 * CGI meta-variables and the HTTP_ headers), where its body comes from, where
 * its answer goes, and the script nonce of that answer.  Nothing here reads
 * the process's environment or standard streams: the host's adapter (the
 * CGI program's main, or a FastCGI loop) fills the value, and every function
 * reads and writes through it, so a process may answer any number of
 * requests one after another without one seeing another's.  Texts are
 * bytes: nothing here checks or converts encodings.
 *
 * Apart from cgi_read_post, the allocating escapers and cgi_env with a null
 * fallback, no function returns a null pointer: "nothing" is an empty text.
 */
#ifndef HALBRIN_HB_CGI_H
#define HALBRIN_HB_CGI_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "hb_escape.h"

/* ---- request ---------------------------------------------------------- */

/* Reads up to n bytes of a request's body into buf from source: how many,
 * 0 at the body's end or on an error. */
using cgi_body_reader = size_t (*)(void *source, char *buf, size_t n);

/* One request.  vars holds "NAME=value" texts (the first of a name counts),
 * each ending where a C string ends, so that a value is handed out as a C
 * string; they are the request's own (owned) or the adapter's, kept for the
 * request's life (cgi_request_borrow).  out receives the answer, and
 * read_body reads the body from body_source unless POST_BODY_FILE names a
 * file; out and the source belong to the adapter, which keeps them open
 * for the request.  The nonce is made when the value is.  Not copied: the
 * texts may point into owned. */
struct cgi_request {
    std::vector<std::string_view> vars;
    std::vector<std::string> owned;
    FILE *out = nullptr;
    cgi_body_reader read_body = nullptr;
    void *body_source = nullptr;
    /* The largest body the wiki takes (0 until the configuration sets it).
     * An error answer first reads and drops a body of at most this size
     * that is still waiting: a web server still writing it would otherwise
     * hear the answer late or not at all.  A larger body is never read. */
    size_t body_limit = 0;
    /* The body was read, or dropped, already. */
    bool body_taken = false;
    /* Header lines ("Name: value\r\n" each) cgi_headers_end writes
     * before it ends the header block: what the dispatcher adds to every
     * answer of a kind, such as its validators. */
    std::string extra_headers;
    /* 128 random bits from the kernel in base64: the script policy's nonce
     * of this request's answer. */
    char nonce[24] = "";

    cgi_request() = default;
    cgi_request(cgi_request &&) = default;
    cgi_request &operator=(cgi_request &&) = default;
    cgi_request(const cgi_request &) = delete;
    cgi_request &operator=(const cgi_request &) = delete;
};

/* A request of the variables vars (each "NAME=value"), its body read from
 * source by read_body and its answer to out, with a fresh nonce. */
cgi_request cgi_request_make(std::vector<std::string> vars, cgi_body_reader read_body, void *source, FILE *out);
/* The same with vars that stay the adapter's: each a whole C string, which
 * the adapter keeps unchanged until the request is answered.  What a host
 * answering request after request uses, so that a request copies none of
 * the server's variables. */
cgi_request cgi_request_borrow(std::vector<std::string_view> vars, cgi_body_reader read_body, void *source, FILE *out);
/* The same with the body on the descriptor body_fd (read, retried when
 * interrupted). */
cgi_request cgi_request_make(std::vector<std::string> vars, int body_fd, FILE *out);

/* The variable `name`, or `fallback` when it is unset or empty. */
const char *cgi_env(const cgi_request &r, const char *name, const char *fallback);
/* REQUEST_METHOD, or "GET". */
const char *cgi_method(const cgi_request &r);
/* PATH_INFO, or "". */
const char *cgi_path_info(const cgi_request &r);
/* 1 when REQUEST_METHOD is exactly "POST", else 0. */
int cgi_is_post(const cgi_request &r);
/* CONTENT_TYPE, or "". */
const char *cgi_content_type(const cgi_request &r);

/* Whether the request came over HTTPS: HTTPS "on" or "1", or REQUEST_SCHEME
 * "https" (what lighttpd, Apache and nginx each set). */
bool cgi_is_https(const cgi_request &r);

/* The absolute address of the site the request was sent to, without a
 * trailing "/": "https://" by cgi_is_https, else "http://", then HTTP_HOST,
 * else SERVER_NAME, else "localhost", keeping only the bytes a host name
 * and port can hold (at most 255 of them).  For the documents that must
 * name absolute URLs: feeds, the search description. */
std::string cgi_site_url(const cgi_request &r);

/* 1 when the browser says the request comes from another site, else 0:
 * Sec-Fetch-Site (HTTP_SEC_FETCH_SITE) other than "same-origin" or "none"
 * when it is sent, or else an Origin (HTTP_ORIGIN) whose scheme, host or
 * port differs from the request's own (scheme "https" by cgi_is_https,
 * else "http"; host and port from HTTP_HOST, else SERVER_NAME; the port,
 * when the host names none, from SERVER_PORT, else the scheme's default).
 * An Origin of "null", or one that cannot be read, is another site.
 * Without either header (curl, scripts) the request is not cross-site. */
int cgi_is_cross_site(const cgi_request &r);

/* The name the web server authenticated (REMOTE_USER) with control bytes,
 * "<" and ">" left out, cut to 127 bytes; "" when nobody logged in. */
std::string cgi_remote_user(const cgi_request &r);

/* Form-decodes src ("+" is a space, "%XX" a byte, any other "%" literal)
 * into dst, writing at most dst_size - 1 bytes and a NUL.  A null dst or a
 * size of 0 does nothing; a null src leaves dst untouched. */
void url_decode(const char *src, char *dst, size_t dst_size);

/* Whether form-encoded text would decode to a NUL byte somewhere ("%00"):
 * a value cut there would be taken as whole, so such a request is refused
 * rather than read. */
bool form_holds_nul(std::string_view text);

/* The form-decoded value of `name` in form-encoded text ("a=1&b=2", the
 * query string or a form body): "1" for a bare key, "" when absent; with
 * last set the last occurrence counts, else the first.  The raw value is
 * cut to max_raw bytes before decoding.  *found, when given, says whether
 * the key occurs at all.  The one reader of form-encoded text. */
std::string form_value(std::string_view text, std::string_view name, bool last = false, size_t max_raw = 1023,
                       bool *found = nullptr);

/* form_value of QUERY_STRING (the first occurrence). */
std::string cgi_query(const cgi_request &r, std::string_view name);

/* The request body from the file named by POST_BODY_FILE, or else
 * CONTENT_LENGTH bytes of the body's source; NUL-terminated, and *length_out (when
 * given) holds the byte count, which is the only true measure when the
 * body holds NUL bytes.  Null when there is no body source, the file cannot
 * be read, the length is not positive, the stream ends before the announced
 * length, or memory runs out. */
hb_heap_text cgi_read_post(cgi_request &r, size_t *length_out);

/* The size of the request body as announced before it is read: the size of
 * the file POST_BODY_FILE names, else CONTENT_LENGTH; 0 when neither tells. */
size_t cgi_body_size(const cgi_request &r);

/* Reads and drops the body when it is still waiting and within
 * body_limit (see cgi_request). */
void cgi_drop_unread_body(cgi_request &r);

/* ---- response --------------------------------------------------------- */

/* Header writers, each to r.out.  A value put into a header line is
 * written without any CR or LF it holds, so it always stays one line.  Only
 * the redirect and cgi_headers_end flush.
 *
 * The HTML, JSON and text content types are followed by the lines that keep
 * a reply from being read as anything else (X-Content-Type-Options:
 * nosniff); HTML adds its Content-Security-Policy and Referrer-Policy:
 * same-origin.  The policy lets no script run but one whose tag carries
 * r.nonce, loads no plugin, forbids framing, sends forms only to this site
 * and sets no base; so even markup that slipped past the sanitiser cannot
 * run script.  Every HTML reply, error answers included, gets it through
 * cgi_header_html. */
void cgi_header_html(cgi_request &r);
void cgi_header_json(cgi_request &r);
void cgi_header_text(cgi_request &r);
void cgi_header_status(cgi_request &r, int code, const char *reason);
/* Writes the 302 status, the Location line and the blank line ending the
 * header block. */
void cgi_header_redirect(cgi_request &r, const char *location);
void cgi_header_ct(cgi_request &r, const char *type);
void cgi_header_extra(cgi_request &r, const char *line);
void cgi_headers_end(cgi_request &r);

/* Whole error answers, written before any other header, each after
 * cgi_drop_unread_body: a bare HTML page headed title (status line reason
 * title, "Error" when null) with body_html; plain text; 405 with its Allow
 * line, as JSON or HTML. */
void cgi_write_error_html(cgi_request &r, int status, const char *title, const char *body_html);
void cgi_write_error_text(cgi_request &r, int status, const char *message);
void cgi_write_method_error(cgi_request &r, const char *allow, bool json);

#endif
