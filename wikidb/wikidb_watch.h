/* A watch on a wiki's pages tree and repository folder (wikidb_watch.cpp).
 * Not exported from the shared library.
 *
 * A handle kept across requests arms it before it looks at the pages, and
 * asks it at the next request whether what it saw may have changed since:
 * a page file written, touched, made, removed or renamed anywhere in the
 * tree, or anything written in .git (a commit, git's index, the wiki's own
 * index, by this process or another).  The kernel queues each such event
 * before the call that caused it returns, so a change made before a
 * request arrived is always seen by it.
 */
#ifndef HALBRIN_WIKIDB_WATCH_H
#define HALBRIN_WIKIDB_WATCH_H

#include "wikidb_util.h"

class change_watch {
public:
    /* Watches root's pages folder with every folder below it, and its .git
     * folder.  False, the watch unarmed, when the system cannot (no
     * inotify, or its limits reached). */
    bool arm(const char *root);

    /* True while the watch is armed and nothing it watches has changed
     * since it was; false otherwise, the watch then unarmed until it is
     * armed again (so one change, or an overflowing queue, is reported once
     * and for good). */
    bool quiet();

private:
    unique_fd fd_;
};

#endif
