/* Table functions for the CGI programs alone.
 *
 * The front end links the engine statically, and this header is on the
 * include path of that static form only: it is neither installed nor
 * exported by the shared library, whose interface stays the five functions
 * of wttable.h.  What the front end needs beyond that interface is declared
 * here.
 */
#ifndef HALBRIN_WTTABLE_EXT_H
#define HALBRIN_WTTABLE_EXT_H

#include <stddef.h>

#include "wttable.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The one split of a page into table blocks and the text between them.
 * Finds the first table block whose start line begins at or after `from`
 * (the start of a line of `wikitext`): from the start of that line through
 * the line feed of the "|}" line that closes it, nested tables included, or
 * to the end of the text when it is never closed.  A line starts a table
 * when, after blanks and any run of ':' and then spaces or tabs, it goes on
 * with "{|" -- the test wttable_has_tables and both conversions apply.
 * Returns 1 and stores the offsets in *start and *end (either may be null);
 * returns 0 when there is no further table or the text is null. */
int wttable_next_block(const char *wikitext, size_t from, size_t *start, size_t *end);

#ifdef __cplusplus
}
#endif

#endif
