/* wiki_sync: a sync round with the configured remote, as halbrin-sync, the
 * /sync endpoint and the push after a save all make it. */
#ifndef HALBRIN_WIKI_SYNC_H
#define HALBRIN_WIKI_SYNC_H

#include "wiki_db.h"

/* One round with cfg's remote (which must be set) on the store db
 * (wikidb_sync_round), its commits made by "Sync <sync@author_domain>".
 * 0 when it completed; -1 with the reason in wikidb_last_error(). */
int wiki_sync_round(wikidb_handle *db, const wiki_cfg &cfg);

#endif
