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

#ifdef __cplusplus
extern "C" {
#endif

/* The error text of an operation that could not get its answer in time
 * (git ran into its deadline, or the index is still being built): the wiki
 * is busy, and the front end answers 503. */
#define WIKIDB_BUSY_ERROR "The wiki is busy"

/* One page of a history: {"total":N,"offset":O,"revisions":[...]} where the
 * revisions are those of wikidb_get_history_json (of the page title, or of
 * the whole wiki when title is null or empty) from the offset-th newest on,
 * at most limit of them.  total is -1 when it is not known without walking
 * the whole repository.  Null when the answer could not be had in time
 * (WIKIDB_BUSY_ERROR) or the arguments are invalid. */
const char *wikidb_get_history_page_json(wikidb_handle *h, const char *title, long offset,
                                         long limit);

/* Recent changes as wikidb_get_recent_changes_json lists them, but at most
 * max_pages entries for each commit; the last entry shown of a commit that
 * changed more pages gets a member "more" after "page", the number of pages
 * not listed.  Null when the answer could not be had in time
 * (WIKIDB_BUSY_ERROR). */
const char *wikidb_get_recent_changes_page_json(wikidb_handle *h, int32_t limit,
                                                int32_t max_pages);

/* Prepares a search for query.  Afterwards wikidb_search_may_match(h, title)
 * is 0 only when the text wikidb_get_page(h, title) would return certainly
 * does not hold the query's first 255 bytes, ASCII letter case aside; the
 * search then need not read it.  0 on success, -1 on a null handle. */
int wikidb_search_prepare(wikidb_handle *h, const char *query);
int wikidb_search_may_match(wikidb_handle *h, const char *title);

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

#ifdef __cplusplus
}
#endif

#endif
