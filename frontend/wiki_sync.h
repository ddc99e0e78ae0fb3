/* wiki_sync: a sync round with the configured remote, as halbrin-sync, the
 * /sync endpoint and the push after a save all make it. */
#ifndef HALBRIN_WIKI_SYNC_H
#define HALBRIN_WIKI_SYNC_H

#include <string>
#include <string_view>

#include "wiki_db.h"

/* One round with cfg's remote (which must be set) on the store db
 * (wikidb_sync_round), its commits made by "Sync <sync@author_domain>".
 * 0 when it completed; -1 with the reason in wikidb_last_error(). */
int wiki_sync_round(wikidb_handle *db, const wiki_cfg &cfg);

/* The round that follows a commit (wikidb_sync_after_commit, with cfg's
 * interval as the longest backoff): 0 when it completed or was not due;
 * -1 with the reason in wikidb_last_error(). */
int wiki_sync_after_commit(wikidb_handle *db, const wiki_cfg &cfg);

/* The round after a commit made for a request: halbrin-sync --after-commit
 * started detached with cfg's settings (the program beside this one, else
 * in ../bin or ../../bin, else on PATH), when a remote is configured; it never holds up
 * or fails the request.  Returns 0 when it started or there is no remote,
 * -1 when it could not be started (the error text then says why). */
int wiki_sync_after_write(const wiki_cfg &cfg);

/* How the sync status names an uploaded file in conflict: "/files/NAME",
 * which no page title can be. */
std::string wiki_sync_file_key(std::string_view name);

/* The page an entry of the sync status's conflicts stands for: a file's
 * (wiki_sync_file_key) is its File: page, a page's is itself. */
std::string wiki_sync_conflict_page(std::string_view entry);

#endif
