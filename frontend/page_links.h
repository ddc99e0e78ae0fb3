/* page_links: what a page text links to, as "What links here" compares
 * titles.  The store records these with every page text it indexes, so
 * every request that opens the store hands it this extractor. */
#ifndef HALBRIN_PAGE_LINKS_H
#define HALBRIN_PAGE_LINKS_H

#include "wikidb_ext.h"

/* The store's link extractor (wikidb_link_extractor): tells sink the
 * stored title of every page text links to (redirect 0), or, for a
 * redirect ("#REDIRECT [[Target]]"), of its target alone (redirect 1).
 * Titles may repeat; an in-page link gives "". */
void page_links_extract(const char *text, wikidb_link_sink sink, void *sink_data);

#endif
