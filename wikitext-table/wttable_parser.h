/* The table parser: table markup to HTML, and the quick test for table
 * starts.  Internal to the table engine library; the exports in
 * wttable_api.cpp are the only callers.
 */
#ifndef HALBRIN_WTTABLE_PARSER_H
#define HALBRIN_WTTABLE_PARSER_H

#include <cstddef>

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
 * table, by the same test the parser applies to its lines: after blanks, any
 * run of ':', then spaces or tabs, the line goes on with "{|".  Context is
 * ignored.  Returns 0 otherwise, and for a null or empty text. */
int wttable_detect_has_tables(const char *text) noexcept;

/* Finds the first table block of `text` (NUL-terminated) whose start line
 * begins at or after `from`, which must be the start of a line.  The block
 * runs from the start of that line through the line feed of the "|}" line
 * that closes it, nested tables counted (or through that "|}" when the text
 * ends on its line, or to the end of the text when it is never closed).
 * Returns 1 and stores the block's offsets in *start and *end (either may be
 * null); returns 0, storing nothing, when no line from `from` on starts a
 * table or the text is null. */
int wttable_find_block(const char *text, std::size_t from, std::size_t *start,
                       std::size_t *end) noexcept;

#endif
