/* hb_cgi: the front end's whole contact with the CGI host.  It includes
 * hb_escape.h, the escapers and bounded string functions that go with it.
 *
 * The request comes from the environment (and, for a POST, from a body file
 * or standard input); the response goes to standard output.  One process
 * serves one request, so the module keeps its few statics for the life of
 * the process.  Texts are bytes: nothing here checks or converts encodings.
 *
 * Apart from cgi_read_post, the allocating escapers and cgi_env with a null
 * fallback, no function returns a null pointer: "nothing" is an empty text.
 */
#ifndef HALBRIN_HB_CGI_H
#define HALBRIN_HB_CGI_H

#include <cstddef>

#include "hb_escape.h"

/* ---- request ---------------------------------------------------------- */

/* The environment variable `name`, or `fallback` when it is unset or empty. */
const char *cgi_env(const char *name, const char *fallback);
/* REQUEST_METHOD, or "GET". */
const char *cgi_method();
/* PATH_INFO, or "". */
const char *cgi_path_info();
/* 1 when REQUEST_METHOD is exactly "POST", else 0. */
int cgi_is_post();
/* CONTENT_TYPE, or "". */
const char *cgi_content_type();

/* 1 when the browser says the request comes from another site, else 0:
 * Sec-Fetch-Site (HTTP_SEC_FETCH_SITE) other than "same-origin" or "none"
 * when it is sent, or else an Origin (HTTP_ORIGIN) whose scheme, host or
 * port differs from the request's own (scheme "https" when HTTPS is "on" or
 * "1" or REQUEST_SCHEME is "https", else "http"; host and port from
 * HTTP_HOST, else SERVER_NAME; the port, when the host names none, from
 * SERVER_PORT, else the scheme's default).  An Origin of "null", or one
 * that cannot be read, is another site.  Without either header (curl,
 * scripts) the request is not cross-site. */
int cgi_is_cross_site();

/* The name the web server authenticated (REMOTE_USER) with control bytes,
 * "<" and ">" left out, cut to 127 bytes; "" when nobody logged in.  A
 * static text, rewritten by each call. */
const char *cgi_remote_user();

/* Form-decodes src ("+" is a space, "%XX" a byte, any other "%" literal)
 * into dst, writing at most dst_size - 1 bytes and a NUL.  A null dst or a
 * size of 0 does nothing; a null src leaves dst untouched. */
void url_decode(const char *src, char *dst, size_t dst_size);

/* Whether form-encoded text would decode to a NUL byte somewhere ("%00"):
 * a value cut there would be taken as whole, so such a request is refused
 * rather than read. */
bool form_holds_nul(std::string_view text);

/* The decoded value of parameter `name` in QUERY_STRING: "1" for a bare
 * key, "" when absent.  The raw value is cut to 1023 bytes before decoding.
 * The result lives in one of eight rotating static slots, so it stays valid
 * for the next seven lookups; never null, never freed by the caller. */
const char *cgi_query(const char *name);

/* The request body from the file named by POST_BODY_FILE, or else
 * CONTENT_LENGTH bytes of standard input; NUL-terminated, and *length_out
 * (when given) holds the byte count, which is the only true measure when
 * the body holds NUL bytes.  Null when there is no body source, the file
 * cannot be read, the length is not positive, standard input ends before
 * the announced length, or memory runs out. */
hb_heap_text cgi_read_post(size_t *length_out);

/* The size of the request body as announced before it is read: the size of
 * the file POST_BODY_FILE names, else CONTENT_LENGTH; 0 when neither tells. */
size_t cgi_body_size();

/* The largest body the wiki takes (0 until set).  A die response first
 * reads and drops a body of at most this size that is still waiting on
 * standard input: a web server still writing it would otherwise hear the
 * answer late or not at all.  A larger body is never read. */
void cgi_set_body_limit(size_t limit);

/* ---- response --------------------------------------------------------- */

/* Standard output in binary mode; byte streams have no text mode here, so
 * this only records that the switch happened. */
void hb_stdout_bin();

/* Header writers.  A value put into a header line is written without any
 * CR or LF it holds, so it always stays one line.  Only the redirect and
 * cgi_headers_end flush.
 *
 * The HTML, JSON and text content types are followed by the lines that keep
 * a reply from being read as anything else (X-Content-Type-Options:
 * nosniff); HTML adds its Content-Security-Policy and Referrer-Policy:
 * same-origin.  The policy lets no script run but one whose tag carries
 * cgi_script_nonce(), loads no plugin, forbids framing, sends forms only to
 * this site and sets no base; so even markup that slipped past the
 * sanitiser cannot run script.  Every HTML reply, die responses included,
 * gets it through cgi_header_html. */
void cgi_header_html();
void cgi_header_json();
void cgi_header_text();
void cgi_header_status(int code, const char *reason);
/* Writes the 302 status, the Location line and the blank line ending the
 * header block. */
void cgi_header_redirect(const char *location);
void cgi_header_ct(const char *type);
void cgi_header_extra(const char *line);
void cgi_headers_end();

/* The nonce of this reply's script policy: 128 random bits in base64, made
 * once per process.  Script the skin writes is allowed by it. */
const char *cgi_script_nonce();

/* Die responses: each drops an unread body (cgi_set_body_limit), writes a
 * whole response (status line, content type, blank line, body), flushes and
 * ends the process with exit status 0.  They must come before any other
 * header line. */
[[noreturn]] void cgi_die_text(int status, const char *message);
[[noreturn]] void cgi_die_html(int status, const char *title, const char *body_html);
[[noreturn]] void cgi_die_json(int status, const char *message);
/* 405 with an Allow line naming the methods the endpoint takes, then a JSON
 * error or an HTML page. */
[[noreturn]] void cgi_die_method(const char *allow, bool json);

#endif
