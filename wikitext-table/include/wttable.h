/* The table engine: table markup to HTML.  Every result is a NUL-terminated
 * text owned by the library, valid until the next call of the same export;
 * callers never free it.  Not thread-safe.
 */
#ifndef HALBRIN_WTTABLE_H
#define HALBRIN_WTTABLE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WTTABLE_API __attribute__((visibility("default")))

WTTABLE_API const char *wttable_version(void);
WTTABLE_API const char *wttable_last_error(void);
WTTABLE_API int wttable_has_tables(const char *wikitext);
WTTABLE_API const char *wttable_to_html(const char *wikitext);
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
