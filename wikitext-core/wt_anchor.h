/* Heading anchors: the id a heading element carries and the contents entry
 * of the headings document links to. */
#ifndef HALBRIN_WT_ANCHOR_H
#define HALBRIN_WT_ANCHOR_H

#include <string_view>

#include "wt_buffer.h"

/* Appends the anchor of `heading_text` to `out`, which must be empty: the
 * text is trimmed, each run of blanks, tabs and underscores becomes one
 * underscore (never at either end), the bytes " & ' < > are dropped so the
 * anchor is safe inside a double-quoted attribute, and every other byte is
 * kept as written, markup and letter case included.  Does nothing for an
 * empty text. */
void generate_anchor(std::string_view heading_text, wt_buf *out);

#endif
