/* Store operations for the CGI programs alone.
 *
 * The front end links the store statically, and this header is on the
 * include path of that static form only: it is neither installed nor
 * exported by the shared library, whose interface stays the thirteen
 * functions of wikidb.h.  Operations the front end needs beyond that
 * interface are declared here, with the same conventions: results owned by
 * the handle until the next call of the same function, failures as null, ""
 * or -1 with the message in wikidb_last_error().
 */
#ifndef HALBRIN_WIKIDB_EXT_H
#define HALBRIN_WIKIDB_EXT_H

#include "wikidb.h"

/* ---- moves ------------------------------------------------------------ */

/* Renames page `from` to `to` in one commit under the writers' lock; with
 * leave_redirect the old title keeps a page whose text is
 * "#REDIRECT [[to]]" and a line feed.  The message is the summary when
 * non-empty, else "Move <from> to <to>".  0 on success; -1 with nothing
 * changed on failure: "Page not found: <from>", "Page already exists: <to>",
 * "Invalid parameters to wikidb_move_page" (a title the store refuses, or
 * both the same) or git's complaint. */
int wikidb_move_page(wikidb_handle *h, const char *from, const char *to, const char *author,
                     const char *summary, int leave_redirect);

/* The history document of page `title` (as wikidb_get_history_json) that
 * goes on past the moves that brought the page to this title (up to 16 of
 * them): each entry has a sixth member "page", the title the page had in
 * that revision.  "[]" for an invalid title or when git fails; never null.
 * Replaces the document wikidb_get_history_json returned last. */
const char *wikidb_get_history_follow_json(wikidb_handle *h, const char *title);

/* git's unified diff from the text of page from_title at revision `from` to
 * that of to_title at `to` (both revisions 4 to 64 hexadecimal digits); ""
 * when the texts are the same.  Null when an argument is invalid or either
 * page is not in its revision. */
const char *wikidb_get_diff_between(wikidb_handle *h, const char *from_title, const char *from,
                                    const char *to_title, const char *to);

/* ---- titles and failures ----------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

/* Why title cannot be stored as a page of the wiki h holds (a sentence such
 * as "a part of the title starts with a dot"), or null when it can.  Titles
 * are refused whole, never cut.  The text is a constant of the store; a null
 * handle counts as a root of no length. */
const char *wikidb_title_problem(wikidb_handle *h, const char *title);

/* What the last failure described by wikidb_last_error() was about, so that
 * a caller can answer each kind differently. */
enum wikidb_error_kind {
    WIKIDB_ERROR_NONE = 0,
    WIKIDB_ERROR_BAD_TITLE = 1, /* a title that cannot be stored */
    WIKIDB_ERROR_NO_SPACE = 2,  /* the disk (or the quota) is full */
    WIKIDB_ERROR_FAILED = 3     /* anything else */
};
enum wikidb_error_kind wikidb_last_error_kind(void);

#ifdef __cplusplus
}
#endif

#endif
