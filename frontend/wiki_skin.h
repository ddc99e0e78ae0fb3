/* wiki_skin: the fixed frame of every HTML page (document head with the
 * embedded stylesheet, top bar, optional page tabs and heading, footer) and
 * the table of contents of an article.  Handlers write their CGI headers,
 * call wiki_skin_header, write their content and end with wiki_skin_footer.
 * Every text inserted into the markup is HTML-escaped here; callers pass
 * plain text.  A null stream writes nothing; write errors are ignored.
 */
#ifndef HALBRIN_WIKI_SKIN_H
#define HALBRIN_WIKI_SKIN_H

#include <cstdio>
#include <string>
#include <string_view>

#include "wiki_db.h"

/* The stylesheet of every page, served by the static endpoint. */
extern const std::string_view wiki_skin_stylesheet;

/* Where pages link the stylesheet from: "/static/skin-" and a hash of its
 * text, then ".css", so that the address changes whenever the text does and
 * a browser may keep the file for good. */
const char *wiki_skin_stylesheet_url();

/* Where pages link the wiki's search description from, so that a browser
 * can offer the wiki as a search engine. */
constexpr const char *wiki_skin_search_description_url = "/static/opensearch.xml";

/* Everything from the document type up to the opening of the content area.
 * heading names the document (and is the visible heading when there is no
 * page_title); page_title, a stored title, adds the Page/Edit/History tabs
 * and its display form as the heading, with the configured tagline (if
 * any) under it; active_tab ("view", "edit", "addsection", "history",
 * "links") marks one tab; a read-only wiki (cfg->read_only) has no Edit
 * and no Add section tab.  cfg may be null (fixed fallbacks). */
void wiki_skin_header(FILE *out, const wiki_cfg *cfg, const char *heading, const char *page_title,
                      const char *active_tab);

/* Closes the content area and writes the footer and the end of the
 * document; last_edited, when non-empty, replaces the tagline line.  The
 * footer names user, the one the web server logged in, when not empty. */
void wiki_skin_footer(FILE *out, const wiki_cfg *cfg, const char *last_edited, const char *user);

/* Writes script as one <script> element with this reply's nonce.  It is
 * the only way script gets into a page: the content security policy of
 * every HTML reply (hb_cgi.h) runs no other, and so no script that page
 * text smuggled past the sanitiser.  The text is the program's own, never
 * from a request or a page, and holds no "</script". */
void wiki_skin_script(FILE *out, const char *nonce, std::string_view script);

/* The HTML of the table of contents from the engine's headings JSON
 * (null reads as none): "" for fewer than three headings, else one entry
 * per heading, each under the nearest earlier heading of a higher rank (an
 * h3 under its h2), numbered "2.1".  magic_words are the page's switches
 * (WTCORE_MAGIC_ bits, wtcore_ext.h): NOTOC gives "" at all times;
 * FORCETOC or TOC a box for any heading.  wiki_render_to_html puts it in
 * its place. */
std::string wiki_skin_toc_html(const char *headings_json, unsigned magic_words = 0);

#endif
