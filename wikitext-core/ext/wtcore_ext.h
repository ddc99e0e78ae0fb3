/* Wikitext conversions for the CGI programs alone.
 *
 * The front end links the engine statically, and this header is on the
 * include path of that static form only: it is neither installed nor
 * exported by the shared library, whose interface stays the five functions
 * of wtcore.h.  Conversions the front end needs beyond that interface are
 * declared here, with the same conventions: results owned by the library
 * until the next call of the same function, never null.
 */
#ifndef HALBRIN_WTCORE_EXT_H
#define HALBRIN_WTCORE_EXT_H

#include <stddef.h>

#include "wt_magic_words.h"
#include "wtcore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The inline HTML of `wikitext` as one span, without a paragraph around it:
 * the markup an internal link, its label included, would get inside a
 * paragraph.  Never null: "" for a null text.  Valid until the next call of
 * this function. */
const char *wtcore_inline_to_html(const char *wikitext);

/* 1 when the link target of `size` bytes at `target` (trimmed, as
 * written) files the page in a category rather than linking to a page,
 * as "[[Category:Name]]" does; 0 otherwise, and for a null target. */
int wtcore_is_category_target(const char *target, size_t size);

/* The WTCORE_MAGIC_ bits of the magic words `wikitext` holds where the
 * converter reads them (not in a comment or a closed nowiki section, in any
 * letter case); 0 for a null text.  Never fails. */
unsigned wtcore_magic_words(const char *wikitext);

#ifdef __cplusplus
}
#endif

#endif
