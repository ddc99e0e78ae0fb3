/* The history of a page or of the whole wiki (wikidb_history.cpp).  Not
 * exported from the shared library. */
#ifndef HALBRIN_WIKIDB_HISTORY_H
#define HALBRIN_WIKIDB_HISTORY_H

#include "wikidb.h"
#include "wikidb_util.h"

/* The history document of wikidb_get_history_json for the page file of page,
 * or of the whole wiki when page is null: from the index when it is
 * current, else from git.  Owned by the handle (history_json) until the next
 * call; "[]" when memory runs out or git finds no history.  Clears the error
 * text on success. */
const char *history_json(wikidb_handle *h, const page_path *page);

#endif
