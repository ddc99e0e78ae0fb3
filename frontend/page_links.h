/* page_links: what a page text links to, as "What links here" compares
 * titles, and its headings, as the page view lists them.  The store
 * records these with every page text it indexes, so every request that
 * opens the store hands it this extractor. */
#ifndef HALBRIN_PAGE_LINKS_H
#define HALBRIN_PAGE_LINKS_H

#include <string>
#include <string_view>
#include <vector>

#include "wikidb_ext.h"

/* The version of page_links_extract's rules, its own and the wikitext
 * engine's: the store reads every page's links and headings again when it
 * changes.  The leading number goes up with a change of the rules here. */
#define PAGE_LINKS_VERSION "2 " HALBRIN_VERSION

/* The store's link extractor (wikidb_link_extractor): tells sink the text
 * of each heading of the page text (WIKIDB_NAMES_HEADING, as page_headings
 * gives them), then the stored title of every page it links to
 * (WIKIDB_NAMES_LINK) and every category it is filed in, with the sort key
 * (WIKIDB_NAMES_CATEGORY, as page_categories gives them), or, for a
 * redirect ("#REDIRECT [[Target]]"), the title of its target alone
 * (WIKIDB_NAMES_REDIRECT).  Titles may repeat; an in-page link gives "". */
void page_links_extract(const char *text, wikidb_link_sink sink, void *sink_data);

/* The texts of the headings of a page text, in order, as the wikitext
 * engine finds them for the page view's contents.  Throws std::bad_alloc. */
std::vector<std::string> page_headings(const char *text);

/* A category a page is filed in: its stored title ("Category:" and the
 * name, normalised as a title) and the page's sort key there ("" for
 * none). */
struct page_category {
    std::string title;
    std::string sort_key;
};

/* Whether a link target, as written, files the page in a category
 * ("[[Category:Name|sort key]]"; "[[:Category:Name]]" is a link). */
bool page_link_is_category(std::string_view target);

/* The stored title of the category a title or link target names
 * ("Category:" in either letter case, then the name, normalised as a
 * title); "" when it names none. */
std::string page_category_title(std::string_view target);

/* The categories a page text is filed in, in the order it names them, each
 * once (its first sort key counting).  Throws std::bad_alloc. */
std::vector<page_category> page_categories(const char *text);

#endif
