/* Character references in wikitext: "&name;" for the HTML5 names, "&#NNN;"
 * and "&#xHHH;".  A valid one is written as it stands and read by the
 * browser; an '&' that starts none is written as "&amp;". */
#ifndef HALBRIN_WT_ENTITIES_H
#define HALBRIN_WT_ENTITIES_H

#include <cstddef>
#include <string_view>

#include "wt_buffer.h"

/* Length of the character reference that starts `text` (at its '&',
 * through its ';'), or 0 when none does: an unknown name, a number
 * without digits, or a code point that is no character (0, a surrogate,
 * past U+10FFFF).  Reads at most a few dozen bytes. */
size_t html_entity_length(std::string_view text);

/* Appends `text` as text: '<' and '>' escaped, and every '&' that starts
 * no character reference. */
void append_text_keeping_entities(wt_buf *out, std::string_view text);

#endif
