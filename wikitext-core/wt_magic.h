/* Magic words: switches a page sets by writing them anywhere in its text
 * ("__NOTOC__" and the like).  They show nothing where they stand, so they
 * go before the text is read line by line, as comments do. */
#ifndef HALBRIN_WT_MAGIC_H
#define HALBRIN_WT_MAGIC_H

#include <string_view>

#include "wt_buffer.h"
#include "wt_kept_spans.h"

/* Appends `text` to `out` without its magic words ("__TOC__", "__NOTOC__",
 * "__FORCETOC__" and "__NOEDITSECTION__", in any letter case); those in a
 * closed nowiki section stay.  Returns 1 when one was removed; 0 when none
 * was (or `out` is null), in which case nothing is appended and the caller
 * reads `text` itself.  When `kept` is not null, the runs copied into `out`
 * are noted there.  When `found` is not null, the bit of each word removed
 * (WTCORE_MAGIC_TOC and the like, wt_magic_words.h) is set in it, and when
 * `first_toc` is not null, the offset in `out` where the first "__TOC__"
 * stood (npos when none did).  Linear in the length of `text`. */
int wt_strip_magic_words(std::string_view text, wt_buf *out, kept_spans *kept = nullptr,
                         unsigned *found = nullptr, size_t *first_toc = nullptr);

#endif
