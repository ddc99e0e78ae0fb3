/* The parsers as the table engine builds on them: compiled into both
 * engine libraries (with the text buffer and the comment remover beside
 * this header) and exported by neither, so that a table cell follows the
 * same rules as a paragraph.
 */
#ifndef HALBRIN_WT_MARKUP_H
#define HALBRIN_WT_MARKUP_H

#include <cstddef>
#include <string_view>

#include "wt_buffer.h"

/* Appends the HTML of the blocks of `text` to `out`, as the engine does
 * for a whole page; the table engine calls it for the lines of a cell
 * after its first.  `ext_link_count`, when not null, numbers unlabelled
 * external links on from its value and is left at the last number used. */
void wt_parse_blocks(std::string_view text, wt_buf *out, int *ext_link_count);

/* Appends the inline HTML of `span` (a cell's first line) to `out` as a
 * line of a paragraph reads: bold, italics and phrase tags opened in it
 * close at its end.  `ext_link_count` as for wt_parse_blocks. */
void wt_parse_inline_span(std::string_view span, wt_buf *out, int *ext_link_count);

/* Appends the attributes of `raw` (the text between a tag's name and its
 * end) as the engine writes every tag's: ` name="value"` pairs, names in
 * lower case, values quoted and escaped, junk and repeated names dropped. */
void wt_append_attributes(wt_buf *out, std::string_view raw);

/* What the searches of wt_pre_section_end found in one text, kept between
 * its calls: a failed search remembers how far it reached, so a text of
 * many unclosed openers is read once, not once an opener. */
struct pre_section_memo {
    size_t tag_end_from = std::string_view::npos; /* npos: not searched yet */
    size_t tag_end = std::string_view::npos;      /* the first '>' at or after tag_end_from */
    size_t close_from = std::string_view::npos;
    size_t close = std::string_view::npos;        /* the first "</pre>" at or after close_from */
};

/* The offset just past the "</pre>" (any letter case) that closes the pre
 * element whose opening tag starts at `at` in `text` (read as the engine
 * reads every tag: "<pre", in any letter case, with or without
 * attributes), or npos when no opening pre tag starts there or it is never
 * closed.  Nothing inside one is markup.  `memo` serves one text, and `at`
 * must not decrease between the calls that share it. */
size_t wt_pre_section_end(std::string_view text, size_t at, pre_section_memo &memo);

#endif
