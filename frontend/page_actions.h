/* page_actions: what the pages that act on a page as a whole share
 * (restore, delete, move): their parameters, the answer to a finished
 * write, and their error answers.
 *
 * A write action is a POST.  Its parameters come from a form-encoded body
 * or, for scripts, from the query string; the body wins.  Its answer is
 * 303 See Other to the resulting page, or with JSON asked for, the line
 * {"result":"Success","title":...,"status":"ok",...}.
 */
#ifndef HALBRIN_PAGE_ACTIONS_H
#define HALBRIN_PAGE_ACTIONS_H

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "hb_escape.h"
#include "request.h"

/* Field sizes of the actions' texts; an author becomes "name <address>". */
constexpr size_t action_author_size = 384;
constexpr size_t action_summary_size = 256;

/* The body of a POST: the form-encoded text, "" when there is none (every
 * parameter can come from the query string).  Null only when memory runs
 * out. */
hb_heap_text action_read_body();

/* The decoded value of key in a form-encoded body (the last one when it
 * occurs more than once), else the query parameter key; "" when neither
 * has it.  Cut to dst_size - 1 bytes. */
void action_param(std::string_view body, const char *key, char *dst, size_t dst_size);

/* The author of a write: the web server's login when there is one, else
 * the "author" parameter, else "WikiUser" (request_author). */
void action_author(const request &req, std::string_view body, char (&author)[action_author_size]);

/* Answers a finished write on page `title`: the JSON success line with the
 * extra members (name and string value pairs) when JSON was asked for,
 * else 303 See Other to /wiki/title.  Ends the request. */
int action_done(request &req, const char *title,
                std::initializer_list<std::pair<const char *, const char *>> extra = {});

/* Ends the process with an error answer before any header was written:
 * {"error":message} in JSON, else a page in the skin about req.title
 * headed `reason` that says message, with a link back to the page's
 * history. */
[[noreturn]] void action_fail(request &req, int status, const char *reason, const char *message);

/* Writes a hidden form field; value HTML-escaped. */
void action_hidden_field(FILE *out, const char *name, const char *value);

/* Writes the summary and author inputs of an action form (with a login,
 * the name it saves as in place of the author input); the summary's
 * placeholder says what an empty summary becomes. */
void action_summary_fields(const request &req, FILE *out, const char *summary_label, const char *placeholder);

#endif
