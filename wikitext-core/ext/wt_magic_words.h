/* The page switches ("magic words") a wikitext sets, as the bits in which
 * the engine reports them (wtcore_magic_words). */
#ifndef HALBRIN_WT_MAGIC_WORDS_H
#define HALBRIN_WT_MAGIC_WORDS_H

#define WTCORE_MAGIC_TOC 1u           /* "__TOC__": the contents box stands here */
#define WTCORE_MAGIC_NOTOC 2u         /* "__NOTOC__": no contents box */
#define WTCORE_MAGIC_FORCETOC 4u      /* "__FORCETOC__": a box even for few headings */
#define WTCORE_MAGIC_NOEDITSECTION 8u /* "__NOEDITSECTION__": no section edit links */

#ifdef __cplusplus
#include <string_view>

/* What the engine writes, between blocks, before the line that held a
 * text's first "__TOC__"; the front end puts the contents box there.  No
 * page text writes it: a '<' of the text before "hb-" is written "&lt;". */
constexpr std::string_view k_contents_marker = "<hb-toc></hb-toc>";
#endif

#endif
