/* The table parser: table markup to HTML, and the quick test for table
 * starts.  Internal to the table engine library; the exports in
 * wttable_api.cpp are the only callers.
 */
#ifndef HALBRIN_WTTABLE_PARSER_H
#define HALBRIN_WTTABLE_PARSER_H

#include "wt_buffer.h"

/* Converts the tables of `text` (NUL-terminated) into HTML appended to `out`,
 * which the caller has reset.  With `tables_only` set, lines outside tables
 * are dropped; otherwise they are copied through.  Cell text, captions and
 * attributes are copied as written.  A single trailing line feed of the
 * output is removed.
 * Returns 1 on success, including for a null text (nothing written); 0 for a
 * null `out`, or when a table is opened while the deepest nesting is already
 * open (the output is then incomplete and must be discarded). */
int wttable_parse_to_html(const char *text, wt_buf *out, int tables_only) noexcept;

/* Returns 1 when some line of `text` (NUL-terminated, may be null) starts a
 * table: after blanks, any run of ':' and blanks again, the line goes on with
 * "{|".  Context is ignored.  Returns 0 otherwise, and for a null or empty
 * text. */
int wttable_detect_has_tables(const char *text) noexcept;

#endif
