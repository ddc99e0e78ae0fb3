/* The index brought up to date in one go, for a wiki whose index was
 * deleted or never built: a request only spends a few seconds on it at a
 * time. */
#include <climits>
#include <new>
#include <string>
#include <vector>

#include "wikidb_buf.h"
#include "wikidb_ext.h"
#include "wikidb_listing.h"
#include "wikidb_paths.h"
#include "wikidb_store.h"
#include "wikidb_util.h"

extern "C" int wikidb_reindex(wikidb_handle *h)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return -1;
    }
    try {
        index_db *db = opened_index(h);
        if (!db) {
            set_error("No index can be kept in %s/.git", h->root);
            return -1;
        }
        /* The runner's deadline still bounds each git command; the chunks
         * keep each one short. */
        if (index_sync(*db, h->root, LONG_MAX, false) != index_status::current) {
            if (!last_error_text()[0]) set_error("Indexing the history failed");
            return -1;
        }
        strbuf listing;
        if (list_page_files(h->root, &listing) != 0) return -1;
        /* A page file that is a link, or lies beyond one, is no page. */
        const unique_fd root_fd = page_root_open(h->root);
        std::vector<std::string> rels;
        for_each_listed_page(listing.view(), "", [&](std::string_view, std::string_view path) {
            if (page_file_is_plain(root_fd.get(), path)) rels.emplace_back(path);
            return true;
        });
        if (!index_refresh_texts(*db, h->root, rels)) {
            set_error("Reading the page texts into the index failed");
            return -1;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
}
