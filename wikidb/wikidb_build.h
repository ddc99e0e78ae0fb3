/* The index built in the background (wikidb_build.cpp): a copy with no
 * index yet, or one far behind, is indexed by one detached process at low
 * priority while requests answer from git and the page files.  Not
 * exported from the shared library. */
#ifndef HALBRIN_WIKIDB_BUILD_H
#define HALBRIN_WIKIDB_BUILD_H

#include <stddef.h>

/* The lock file of the build, in the repository folder.  Not "*.lock":
 * those are git's, which the writers' lock clears away. */
#define WIKIDB_BUILD_LOCK_LEAF "halbrin-index-build"

struct wikidb_handle;

/* Commits a request takes into the index itself (on a 10,000-page wiki
 * about 3 ms each); more are left to the build. */
constexpr long k_inline_commits = 100;

/* Commits the build describes between two takings of the writers' lock. */
constexpr size_t k_build_chunk_commits = 100;

/* Changed page texts a request reads into the index itself; more are left
 * to the build. */
constexpr size_t k_inline_texts = 500;

/* Page texts the build reads in one transaction, so that a save's own
 * transaction never waits long and a killed build keeps what it read. */
constexpr size_t k_build_batch_texts = 200;

/* Whether a build holds the lock now. */
bool index_build_running(const char *root);

/* Starts the handle's builder (wikidb_set_index_builder) on its wiki,
 * detached, unless a build is at work; the process is handed the build
 * lock, taken here, so that two requests at once start one build.  True
 * when a build is at work now (started or found); false when the handle
 * has no builder or it could not be started. */
bool start_index_build(wikidb_handle *h);

/* Whether stale changed page texts are too many for a request to read:
 * then the build is started (when the handle has a builder) and the
 * request reads none into the index. */
bool texts_left_to_build(wikidb_handle *h, size_t stale);

#endif
