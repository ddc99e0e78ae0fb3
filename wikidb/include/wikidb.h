/* The page store: the pages of one wiki as files in a git working tree.
 *
 * Ownership: every text an operation returns is either a constant of the
 * library or owned by the handle.  It stays valid until the next call of the
 * same operation on the same handle, or until wikidb_close; callers never
 * free it.  Every operation but wikidb_close, wikidb_last_error and
 * wikidb_version empties the last-error text first.
 */
#ifndef HALBRIN_WIKIDB_H
#define HALBRIN_WIKIDB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WIKIDB_API __attribute__((visibility("default")))

typedef struct wikidb_handle wikidb_handle;

WIKIDB_API const char *wikidb_version(void);
WIKIDB_API const char *wikidb_last_error(void);

WIKIDB_API wikidb_handle *wikidb_open(const char *wiki_root);
WIKIDB_API void wikidb_close(wikidb_handle *h);

WIKIDB_API const char *wikidb_list_pages_json(wikidb_handle *h, const char *prefix);
WIKIDB_API const char *wikidb_get_recent_changes_json(wikidb_handle *h, int32_t limit);

WIKIDB_API int wikidb_save_page(wikidb_handle *h, const char *title, const char *content,
                     const char *author, const char *summary);
WIKIDB_API const char *wikidb_get_page(wikidb_handle *h, const char *title);
WIKIDB_API int wikidb_delete_page(wikidb_handle *h, const char *title,
                       const char *author, const char *summary);

WIKIDB_API const char *wikidb_get_history_json(wikidb_handle *h, const char *title);
WIKIDB_API const char *wikidb_get_revision(wikidb_handle *h, const char *title, const char *hash);
WIKIDB_API const char *wikidb_get_diff(wikidb_handle *h, const char *title,
                            const char *from, const char *to);
WIKIDB_API int wikidb_rollback(wikidb_handle *h, const char *title, const char *hash,
                    const char *author);

#ifdef __cplusplus
}
#endif

#endif
