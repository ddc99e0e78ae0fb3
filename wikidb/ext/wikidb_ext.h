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

/* ---- saving against a base revision ------------------------------------ */

/* A revision is the full hash of a commit: 40 hex digits, or 64 in a
 * repository that uses SHA-256. */
#define WIKIDB_REVISION_SIZE 65

/* What wikidb_save_page_base did. */
enum {
    WIKIDB_SAVED = 0,    /* saved as sent: the page had not changed since base */
    WIKIDB_MERGED = 1,   /* the page had changed; the merge of both edits was saved */
    WIKIDB_CONFLICT = 2, /* the page had changed and the edits overlap: nothing saved */
    WIKIDB_STALE = 3     /* the page had changed and merging was not asked for: nothing saved */
};

typedef struct wikidb_save_outcome {
    /* The page's revision after the call: the commit of the save (the
     * current one when the text was unchanged), or, when nothing was saved,
     * the current revision the base was checked against.  "" for a page
     * that has never been committed. */
    char revision[WIKIDB_REVISION_SIZE];
    /* The revision the page had when the save began; after WIKIDB_MERGED
     * the other edit is the change from base to it. */
    char previous[WIKIDB_REVISION_SIZE];
    /* After WIKIDB_CONFLICT: the merge with git's conflict markers, owned by
     * the handle until the next save with a base; else null. */
    const char *merged;
} wikidb_save_outcome;

/* The revision of the page's last change: the hash of the newest commit that
 * touched its file, "" when no commit has.  Null (error text set) when the
 * title is refused or git fails.  Owned by the handle until the next call. */
const char *wikidb_page_revision(wikidb_handle *h, const char *title);

/* Saves content as the page's new text when the page's revision is still
 * base ("" meaning the page has no revision yet), all under the writers'
 * lock so that two saves on one base cannot both pass the check.  When the
 * page has changed since base: with merge set, base's text, the current text
 * and content are merged with "git merge-file"; a clean merge is saved, an
 * overlapping one is not.  A page created since a base of "" is a conflict
 * unless both texts are the same.  Without merge nothing is saved.
 *
 * Returns one of the WIKIDB_ outcomes above with *out filled, or -1 with
 * the error text set (invalid title or base, a file or git failure). */
int wikidb_save_page_base(wikidb_handle *h, const char *title, const char *content, const char *author,
                          const char *summary, const char *base, int merge, wikidb_save_outcome *out);

#ifdef __cplusplus
}
#endif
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

#endif
