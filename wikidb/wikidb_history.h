/* The history of a page or of the whole wiki (wikidb_history.cpp).  Not
 * exported from the shared library. */
#ifndef HALBRIN_WIKIDB_HISTORY_H
#define HALBRIN_WIKIDB_HISTORY_H

#include <string_view>
#include <vector>

#include "wikidb.h"
#include "wikidb_buf.h"
#include "wikidb_index.h"
#include "wikidb_util.h"

/* The revisions that changed the page file of page (every commit when page
 * is null), newest first: with limit >= 0, from the offset-th on and at most
 * limit of them, *total (when given) receiving how many there are in all or
 * -1 when that is not known; with limit < 0, all of them.  From the index
 * when it is current, else from git.  0 on success (no revisions when git
 * fails and limit < 0); -1 with WIKIDB_BUSY_ERROR when a paged answer could
 * not be had in time.  Throws std::bad_alloc. */
int history_revisions(wikidb_handle *h, const page_path *page, long offset, long limit,
                      std::vector<index_revision> &out, long *total);

/* Appends r to doc as an entry of a history document, with a member "page"
 * after "size" when page is given.  0 on success; -1 when memory runs out,
 * doc unchanged. */
int append_history_entry(strbuf &doc, const index_revision &r, const std::string_view *page);

/* The history document of wikidb_get_history_json for the page file of page,
 * or of the whole wiki when page is null: from the index when it is
 * current, else from git.  Owned by the handle (history_json) until the next
 * call; "[]" when memory runs out or git finds no history.  Clears the error
 * text on success. */
const char *history_json(wikidb_handle *h, const page_path *page);

/* Makes the file pp (of page or uploaded file title) what it was at
 * revision hash (a checked revision) and commits it as wikidb_rollback
 * does.  0 on success; -1 with the error text set. */
int rollback_at(wikidb_handle *h, const char *title, const page_path &pp, const char *hash,
                const char *author);

/* Whether rev names a revision as URLs do: 4 to 64 hexadecimal digits. */
bool is_hash(const char *rev);

/* Moves the file src (of page or uploaded file from) to dst (to) in one
 * commit, as wikidb_move_page does; with page, that page's file moves to
 * page_to in the same commit when it is there (an uploaded file's
 * description; page_to taken gives "Page already exists", page_to null a
 * refusal of its title).  0 on success;
 * -1 with the error text set and nothing changed. */
int move_at(wikidb_handle *h, const char *from, const page_path &src, const char *to,
            const page_path &dst, const char *author, const char *summary, int leave_redirect,
            const page_path *page = nullptr, const page_path *page_to = nullptr);

#endif
