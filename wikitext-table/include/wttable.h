/* The table engine: table markup to HTML.  Every result is a NUL-terminated
 * text owned by the library, valid until the next call of the same export;
 * callers never free it.  Not thread-safe.
 */
#ifndef HALBRIN_WTTABLE_H
#define HALBRIN_WTTABLE_H

#ifdef __cplusplus
extern "C" {
#endif

#define WTTABLE_API __attribute__((visibility("default")))

WTTABLE_API const char *wttable_version(void);
WTTABLE_API const char *wttable_last_error(void);
WTTABLE_API int wttable_has_tables(const char *wikitext);
WTTABLE_API const char *wttable_to_html(const char *wikitext);
WTTABLE_API const char *wttable_parse_document(const char *wikitext);

#ifdef __cplusplus
}
#endif

#endif
