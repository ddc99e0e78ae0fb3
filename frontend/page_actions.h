/* page_actions: what the pages that act on a page as a whole share
 * (restore, delete, move): their parameters, their confirmation forms, the
 * answer to a finished write, and their error answers; and the lookup of a
 * revision a request names, which the old revision view shares with
 * restore.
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
#include "revisions.h"

/* Field sizes of the actions' texts; an author becomes "name <address>". */
constexpr size_t action_author_size = 384;
constexpr size_t action_summary_size = 256;
/* A revision name as a request gives it is cut to this size: room for any
 * real name (revision_max_name) and for quoting a wrong one back. */
constexpr size_t action_revision_name_size = 128;

/* The body of a POST: the form-encoded text, "" when there is none (every
 * parameter can come from the query string).  Null only when memory runs
 * out; a body holding a NUL byte, or its escape, ends the request with
 * 400. */
hb_heap_text action_read_body(request &req);

/* The decoded value of key in a form-encoded body (the last one when it
 * occurs more than once), else the query parameter key; "" when neither
 * has it.  Cut to dst_size - 1 bytes. */
void action_param(const request &req, std::string_view body, const char *key, char *dst, size_t dst_size);

/* The author of a write: the web server's login when there is one, else
 * the "author" parameter, else "WikiUser" (request_author). */
void action_author(const request &req, std::string_view body, char (&author)[action_author_size]);

/* Answers a finished write on page `title`: the JSON success line with the
 * extra members (name and string value pairs) when JSON was asked for,
 * else 303 See Other to /wiki/title.  Ends the request. */
void action_done(request &req, const char *title,
                std::initializer_list<std::pair<const char *, const char *>> extra = {});

/* Throws the error answer, for failures before any header was written:
 * {"error":message} in JSON, else a page in the skin about req.title
 * headed `reason` that says message, with a link back to the page's
 * history. */
[[noreturn]] void action_fail(request &req, int status, const char *reason, const char *message);

/* Ends the request after the store refused a write action on req.title
 * (what names it in the server's log, where the store's own message goes):
 * 507 for a full disk, 400 for a title the store cannot hold, 409 with the
 * store's reason when the page's file would collide with another page's,
 * else `status_reason` (500) saying `message`. */
[[noreturn]] void action_store_failed(request &req, const char *what, const char *status_reason,
                                      const char *message);

/* The revision of req.title that a request names. */
struct action_revision {
    revision_context ctx;       /* the revision and its neighbours in the page's history */
    const char *text = nullptr; /* its text, the store handle's until its next revision lookup */
};

/* Finds revision `name` of req.title (its hash or a prefix of it) and its
 * text.  Ends the request with 400 "Bad Revision" when name cannot name a
 * revision, with 404 "Revision Not Found" when it names none of the page's
 * revisions or one in which the page has no text (one that deleted it),
 * and with the busy page when the store could not answer in time. */
action_revision action_find_revision(request &req, const char *name);

/* The frame of an action's confirmation form on req.title, which posts to
 * `path` + the title and has the id form_id.  The caller writes the page's
 * heading and explanation before action_form_begin and the action's own
 * fields between the two.  action_form_end writes the summary input, with
 * its label and a placeholder that says what an empty summary becomes; the
 * author input, or with a login the name the action saves as; the submit
 * button labelled `submit`; and a link back to /wiki/ + the title +
 * cancel_query that cancels. */
void action_form_begin(const request &req, const char *form_id, const char *path);
void action_form_end(const request &req, const char *summary_label, const char *placeholder, const char *submit,
                     const char *cancel_query);

/* Writes a hidden form field; value HTML-escaped. */
void action_hidden_field(FILE *out, const char *name, const char *value);

#endif
