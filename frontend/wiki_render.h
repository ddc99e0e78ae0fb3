/* wiki_render: the wikitext of one page to the finished HTML of its body.
 *
 * Text outside tables goes to the wikitext engine, each table block to the
 * table engine, and the pieces are joined in document order.  Double-bracket
 * links the table engine leaves in cells become links, every internal link
 * to a missing page becomes a red link to the edit page, and a last pass
 * (html_sanitize) keeps only the markup the engines themselves write.
 *
 * Every internal link is looked up with wikidb_get_page, which replaces the
 * page text the handle holds: a page text taken from the same handle is
 * stale once wiki_render_to_html returns (it is read whole before the first
 * lookup).
 */
#ifndef HALBRIN_WIKI_RENDER_H
#define HALBRIN_WIKI_RENDER_H

#include <string_view>

#include "hb_escape.h"
#include "render_buf.h"
#include "wikidb.h"

/* The HTML body of `wikitext` (null reads as ""), with `title` handed to
 * every wikitext engine call; red links are judged against db (none when db
 * is null).  `contents` is the page's contents box (wiki_skin_toc_html; ""
 * for none), put where contents_place says.  Null only when memory runs
 * out. */
hb_heap_text wiki_render_to_html(wikidb_handle *db, const char *wikitext, const char *title,
                                 std::string_view contents = {});

/* html with the contents box in its place: where the engine marked the
 * page's first "__TOC__" (k_contents_marker), else before the first
 * heading, after the introduction, as writers know it from other wikis
 * (at the start when there is none).  Every marker goes, and with an empty
 * box, nothing else changes. */
std::string contents_place(std::string_view html, std::string_view contents);

/* Appends table_html to out, turning each "[[target|label]]" (inner text of
 * at most 511 bytes on one line, with the ASCII letters that trail it) into
 * the link the wikitext engine writes for the same text in a paragraph.
 * Anything else, a "[[" without a near "]]" included, is copied as it is. */
void expand_table_cell_links(std::string_view table_html, render_buf &out);

/* A copy of html in which every <a href="/wiki/T..."> whose page T (1 to
 * 255 bytes, up to "#" or the quote) is missing from db reads
 * <a class="new" href="/edit/T" title="T (page does not exist)">.  A null
 * html gives "", a null db a plain copy.  Null only when memory runs out. */
hb_heap_text apply_red_links(wikidb_handle *db, const char *html);

#endif
