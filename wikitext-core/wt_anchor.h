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

/* The anchor of one heading text, in a small buffer of its own that lives as
 * long as this record. */
struct heading_anchor {
    wt_buf buf;

    explicit heading_anchor(std::string_view heading_text);
    ~heading_anchor();
    heading_anchor(const heading_anchor &) = delete;
    heading_anchor &operator=(const heading_anchor &) = delete;

    std::string_view text() const { return {buf.data ? buf.data : "", buf.len}; }
};

#endif
