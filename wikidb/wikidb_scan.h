/* The page list checked against the index's page texts (wikidb_scan.cpp).
 * Not exported from the shared library. */
#ifndef HALBRIN_WIKIDB_SCAN_H
#define HALBRIN_WIKIDB_SCAN_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wikidb.h"
#include "wikidb_index.h"

/* What the index knows of the listed page files, gathered by scan_pages. */
struct page_scan {
    /* The index's page texts (empty without an index), checked against the
     * files on disk. */
    text_rows texts;
    /* Files of listed pages the index lacks or holds in an older state,
     * for refresh_stale_texts. */
    std::vector<std::string> stale;
};

/* Called by scan_pages for each page of the list, in the list's order:
 * its name, its file's path as git lists it, and the position in
 * page_scan::texts.rows of the row holding the file's text as it is now
 * on disk, or -1.  Returns false to stop. */
using scanned_page_fn = std::function<bool(std::string_view name, std::string_view path, long row)>;

/* The pages of wikidb_list_pages_json that begin with prefix, each handed
 * to on_page, with what the index knows of their files.  The list is read
 * (list_page_files) on a thread of its own; once the index's rows are
 * loaded another thread compares them with the files on disk while
 * meanwhile(index, texts) runs (index null when there is none to use;
 * only the rows' ids, paths and linked marks may be read), so that the
 * caller's own index queries cost no extra time.  The files of listed
 * pages whose row is not fresh go to scan.stale.  False when the pages
 * could not be listed (on_page never called).  Throws std::bad_alloc. */
bool scan_pages(wikidb_handle *h, std::string_view prefix, page_scan &scan,
                const std::function<void(index_db *, const text_rows &)> &meanwhile,
                const scanned_page_fn &on_page);

/* Reads the stale files of scan into the index, as many as fit in the
 * time one request may spend on it, for the next request; more than a
 * request reads are left to the background build (texts_left_to_build). */
void refresh_stale_texts(wikidb_handle *h, const page_scan &scan);

#endif
