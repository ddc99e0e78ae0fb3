/* The table engine: table markup to HTML.  Every result is a NUL-terminated
 * text owned by the library, valid until the next call of the same function
 * (calls of the others leave it alone); callers never free it.  Each call
 * but wttable_version and wttable_last_error empties the last-error text
 * first; a failure writes its message there.  Not thread-safe.
 */
#ifndef HALBRIN_WTTABLE_H
#define HALBRIN_WTTABLE_H

#include <stddef.h>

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

/* The one split of a page into table blocks and the text between them.
 * Finds the first table block whose start line begins at or after `from`
 * (the start of a line of `wikitext`): from the start of that line through
 * the line feed of the "|}" line that closes it, nested tables included, or
 * to the end of the text when it is never closed.  A line starts a table
 * when, after blanks and any run of ':' and then spaces or tabs, it goes on
 * with "{|" -- the test wttable_has_tables and both conversions apply.
 * Returns 1 and stores the offsets in *start and *end (either may be null);
 * returns 0 when there is no further table or the text is null. */
WTTABLE_API int wttable_next_block(const char *wikitext, size_t from, size_t *start, size_t *end);

#ifdef __cplusplus
}
#endif

#endif
