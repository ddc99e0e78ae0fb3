/* The table engine: table markup to HTML.  Every result is a NUL-terminated
 * text owned by the library, valid until the next call of the same function
 * (calls of the others leave it alone); callers never free it.  Each call
 * but wttable_version and wttable_last_error empties the last-error text
 * first; a failure writes its message there.  Not thread-safe.
 */
#ifndef HALBRIN_WTTABLE_H
#define HALBRIN_WTTABLE_H

#ifdef __cplusplus
extern "C" {
#endif

#define WTTABLE_API __attribute__((visibility("default")))

/* The library's version, a constant text; never fails. */
WTTABLE_API const char *wttable_version(void);
/* The message of the last failed call, "" after one that succeeded; never
 * null.  Valid until the next call of the three functions below. */
WTTABLE_API const char *wttable_last_error(void);
/* 1 when some line of wikitext starts a table, 0 when none does or the text
 * is null. */
WTTABLE_API int wttable_has_tables(const char *wikitext);
/* The HTML of the tables in wikitext, the rest left out.  Never null: "" for
 * a null text, or when the tables nest too deeply.  Valid until the next
 * call of this function. */
WTTABLE_API const char *wttable_to_html(const char *wikitext);
/* wikitext with its tables turned into HTML and the rest as it was.  Never
 * null: "" for a null text, or when the tables nest too deeply.  Valid until
 * the next call of this function. */
WTTABLE_API const char *wttable_parse_document(const char *wikitext);

#ifdef __cplusplus
}
#endif

#endif
