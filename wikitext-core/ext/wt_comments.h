/* Removing comments from a whole document before it is read line by line,
 * shared by both engines so that a comment vanishes the same way in running
 * text, in a table cell and in a heading.
 */
#ifndef HALBRIN_WT_COMMENTS_H
#define HALBRIN_WT_COMMENTS_H

#include <cstddef>
#include <string_view>

#include "wt_buffer.h"
#include "wt_kept_spans.h"

/* Appends `text` to `out` without its closed comments ("<!--" through the
 * next "-->", over any number of lines).  A line that holds nothing but
 * comments and spaces or tabs goes whole, with its line feed, so it neither
 * splits a list nor starts a preformatted block.  Comments inside a closed
 * "<nowiki>...</nowiki>" stay, as does an unclosed "<!--" and everything
 * after it.  A nowiki tag written in another letter case or with blanks or
 * attributes ("<nowiki >", "</NOWIKI>") is written as "<nowiki>" or
 * "</nowiki>", the one form every later reader looks for.  `from` is an
 * offset before which the caller knows `text` holds
 * no '<', so the search starts there.  When `nowiki_closes` is not null it
 * is set to false only if the result certainly holds no "</nowiki>", which
 * spares a reader the search for one.  Returns 1 when something was
 * removed or rewritten; 0 when nothing was (no closed comment outside a
 * nowiki section and no nowiki tag to rewrite, or `out` is null), in which case nothing is appended and the caller reads
 * `text` itself.  When `kept` is not null, the runs copied into `out` are
 * noted there.  Linear in the length of `text`. */
int wt_strip_comments(std::string_view text, wt_buf *out, size_t from = 0,
                      bool *nowiki_closes = nullptr, kept_spans *kept = nullptr);

/* The offset just past the closer of the closed nowiki section that opens
 * at `at` in `text` ("<nowiki>" through the next "</nowiki>", both as
 * written in lower case), or npos when none opens there.  Nothing inside
 * one is markup to either engine.  When a "<nowiki>" stands at `at` but no
 * "</nowiki>" follows, `can_close` (when not null) is set to false: no
 * later opener closes either, and a reader need not ask again. */
size_t wt_nowiki_section_end(std::string_view text, size_t at, bool *can_close = nullptr);

#endif
