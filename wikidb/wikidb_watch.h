/* A watch on a wiki's pages tree and repository folder (wikidb_watch.cpp).
 * Not exported from the shared library.
 *
 * A handle kept across requests arms it before it looks at the pages, and
 * asks it at the next request whether what it saw may have changed since:
 * a page file written, touched, made, removed or renamed anywhere in the
 * tree, or anything written in .git (a commit, git's index, the wiki's own
 * index, by this process or another).  A process that answers request
 * after request watches the other files each request reads the same way
 * (start and add).  The kernel queues each such event
 * before the call that caused it returns, so a change made before a
 * request arrived is always seen by it.
 */
#ifndef HALBRIN_WIKIDB_WATCH_H
#define HALBRIN_WIKIDB_WATCH_H

#include <string>

#include "wikidb_util.h"

class change_watch {
public:
    /* Watches root's pages folder with every folder below it, and its .git
     * folder.  False, the watch unarmed, when the system cannot (no
     * inotify, or its limits reached). */
    bool arm(const char *root);

    /* Arms the watch afresh on nothing yet, for add.  False when the
     * system has no inotify. */
    bool start();

    /* Adds the folder at path to an armed watch, with every folder below
     * it when tree is set (links are not followed, nor is path when it is
     * one).  False when it cannot, the watch then holding what it held and
     * maybe some of path's folders. */
    bool add(std::string path, bool tree);

    /* True while the watch is armed and nothing it watches has changed
     * since it was; false otherwise, the watch then unarmed until it is
     * armed again (so one change, or an overflowing queue, is reported once
     * and for good). */
    bool quiet();

private:
    unique_fd fd_;
};

#endif
