/* footnotes: the numbered notes of a page.
 *
 * The wikitext engines mark each "<ref>" as "<hb-ref name="…">text</hb-ref>"
 * and each "<references />" as "<hb-references></hb-references>", names
 * no page text can write.  Numbering needs the whole page, which the
 * engines see only in parts, so it happens here, once the parts are joined.
 */
#ifndef HALBRIN_FOOTNOTES_H
#define HALBRIN_FOOTNOTES_H

#include <string_view>

#include "render_buf.h"

/* Whether `html` holds a footnote marker, so that the page needs
 * footnotes_write. */
bool footnotes_present(std::string_view html);

/* Writes `html` to `out` with each note's use as its number linking to the
 * note ("[1]"), a named note's later uses taking the same number, and the
 * notes numbered since the last list written as an ordered list, each
 * linking back to its uses, where "<hb-references>" stands (replacing the
 * paragraph that holds only it) and, for the rest, at the end.  A use of a
 * name with no text yet takes the text of the name's first use that has
 * one.  Runs in time linear in the size of `html`. */
void footnotes_write(std::string_view html, render_buf &out);

#endif
