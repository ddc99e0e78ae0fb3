/* The page store: the pages of one wiki as files in a git working tree.
 *
 * Ownership: every text an operation returns is either a constant of the
 * library ("", "[]") or owned by the handle.  It stays valid until the next
 * call of the same operation on the same handle, or until wikidb_close;
 * callers never free it.
 *
 * Errors: every operation but wikidb_close, wikidb_last_error and
 * wikidb_version empties the last-error text first; a failure writes its
 * message there and returns the failure value its contract names (null, "",
 * "[]" or -1).  Integer results are 0 on success.  Not thread-safe: the error
 * text is one for the process and results live in the handle.
 */
#ifndef HALBRIN_WIKIDB_H
#define HALBRIN_WIKIDB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WIKIDB_API __attribute__((visibility("default")))

typedef struct wikidb_handle wikidb_handle;

/* The library's version, a constant text; never fails. */
WIKIDB_API const char *wikidb_version(void);
/* The message of the last failure, "" when the last operation succeeded;
 * never null.  Valid until the next store operation. */
WIKIDB_API const char *wikidb_last_error(void);

/* Opens the wiki at wiki_root, creating the folder, its pages/ and meta/ and
 * the git repository where missing, and writes the repository settings.
 * Returns the handle, or null when the root is null or empty, memory runs
 * out or git cannot make the repository. */
WIKIDB_API wikidb_handle *wikidb_open(const char *wiki_root);
/* Frees the handle and every text it still owns; null is ignored. */
WIKIDB_API void wikidb_close(wikidb_handle *h);

/* The wiki's page names as a JSON array of strings, only those that begin
 * with prefix when it is neither null nor "".  Never null: "[]" for a
 * null handle or when git cannot list the files.  Valid until the next call
 * of this function on h. */
WIKIDB_API const char *wikidb_list_pages_json(wikidb_handle *h, const char *prefix);
/* The pages touched by the last limit commits (50 when limit <= 0), newest
 * first, as a JSON array.  Never null: "[]" for a null handle or a
 * repository without commits.  Valid until the next call of this function on
 * h. */
WIKIDB_API const char *wikidb_get_recent_changes_json(wikidb_handle *h, int32_t limit);

/* Writes content (null as "") as the page title and commits it with author
 * and summary (either may be null for the defaults).  0 on success, also
 * when the text was unchanged; -1 for a null handle or an unacceptable
 * title, or when the file cannot be written or git fails. */
WIKIDB_API int wikidb_save_page(wikidb_handle *h, const char *title, const char *content,
                                const char *author, const char *summary);
/* The page's current text, or null when the page does not exist, cannot be
 * read, or h or title is unacceptable.  Valid until the next call of this
 * function on h. */
WIKIDB_API const char *wikidb_get_page(wikidb_handle *h, const char *title);
/* Removes the page's file and commits the removal.  0 on success; -1 for a
 * null handle or an unacceptable title, or when the file cannot be removed
 * or git fails. */
WIKIDB_API int wikidb_delete_page(wikidb_handle *h, const char *title, const char *author,
                                  const char *summary);

/* The revisions of a page (of the whole wiki when title is null or ""),
 * newest first, as a JSON array.  Never null: "[]" for a null handle or when
 * git finds no history.  Valid until the next call of this function on h. */
WIKIDB_API const char *wikidb_get_history_json(wikidb_handle *h, const char *title);
/* The page's text at revision hash ("" when git printed nothing), or null
 * when the arguments are unacceptable or the page is not in that revision.
 * Valid until the next call of this function on h. */
WIKIDB_API const char *wikidb_get_revision(wikidb_handle *h, const char *title, const char *hash);
/* git's unified diff of the page from revision from to revision to.  Never
 * null: "" when there is no difference, and also for unacceptable arguments
 * or revisions git refuses, which leave their message in
 * wikidb_last_error().  Valid until the next call of this function on h. */
WIKIDB_API const char *wikidb_get_diff(wikidb_handle *h, const char *title, const char *from,
                                       const char *to);
/* Makes the page's text that of revision hash again and commits it.  0 on
 * success, also when the text already was that; -1 for unacceptable
 * arguments or when git fails. */
WIKIDB_API int wikidb_rollback(wikidb_handle *h, const char *title, const char *hash,
                               const char *author);

#ifdef __cplusplus
}
#endif

#endif
