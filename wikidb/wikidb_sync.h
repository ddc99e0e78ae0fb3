/* Keeping the wiki in step with another copy through a git remote
 * (wikidb_sync.cpp).  Not exported from the shared library. */
#ifndef HALBRIN_WIKIDB_SYNC_H
#define HALBRIN_WIKIDB_SYNC_H

/* The record a round writes in the repository folder before it moves HEAD
 * and the working tree to an integrated commit: "OLD NEW" (OLD empty for a
 * wiki without commits). */
#define WIKIDB_SYNC_INTENT_LEAF "halbrin-sync-intent"

/* Finishes what a round killed while it moved the working tree left: the
 * tree is made that of whichever commit HEAD names (the old one or the
 * integrated one, never a mixture), and the record goes.  The caller holds
 * the writers' lock.  0 when nothing was left or it was mended; -1 with the
 * error text set when git failed (the record is kept for the next writer). */
int repair_dead_sync(const char *root);

#endif
