/* Block wikitext: a whole document to HTML block elements (headings, rules,
 * lists, preformatted text, paragraphs), line by line. */
#ifndef HALBRIN_WT_BLOCK_H
#define HALBRIN_WT_BLOCK_H

#include <string_view>

#include "wt_buffer.h"
#include "wt_markup.h"

/* Appends the HTML of the NUL-terminated `text` to `out`.  `title` is
 * accepted for callers that have one; the output depends on the text alone.
 * Returns 0 when `out` is null, otherwise 1 (a null or empty text appends
 * nothing). */
int wt_parse_to_html(const char *text, const char *title, wt_buf *out);

/* Whether a <pre> element is open after the line `raw`, which starts inside
 * one when `in_pre` is set, as the converter reads the line.  The headings
 * document asks it so as to leave out the lines such an element shows as
 * text. */
bool wt_pre_element_open_after(std::string_view raw, bool in_pre);

/* Appends the inline HTML of the NUL-terminated `text` to `out` as one span:
 * links, bold and italics and the rest of the inline markup, without a
 * paragraph or any other block element around it.  Unlabelled external
 * links are numbered from 1. */
void wt_parse_inline_to_html(const char *text, wt_buf *out);

#endif
