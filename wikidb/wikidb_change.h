/* Changes of one page, all or nothing (wikidb_change.cpp).  Not exported
 * from the shared library.
 *
 * Ownership: a page_change holds the writers' lock and the page's folder
 * from begin() until it goes.
 */
#ifndef HALBRIN_WIKIDB_CHANGE_H
#define HALBRIN_WIKIDB_CHANGE_H

#include <string>

#include "wikidb_util.h"

/* The record of the change a writer is making, in the wiki's meta folder
 * (written through a temporary name and a rename, so it is whole or absent). */
#define WIKIDB_INTENT_LEAF "change-intent"
#define WIKIDB_INTENT_NAME "meta/" WIKIDB_INTENT_LEAF

/* The record of a change in meta/change-intent: who makes it (the writer's
 * process id and start time, and the process group of the git command it
 * started last, so that a later writer can tell whether any of them is
 * still at work), and the page it changes (a move: both titles). */
struct change_record {
    long pid = 0;
    long long start = 0; /* clock ticks since boot; 0 when not known */
    long child = 0;      /* 0 before the first git command */
    std::string title, to;
    /* A page carried along in the same commit (an uploaded file's
     * description page), and for a move its new title; empty when none. */
    std::string page, page_to;
};

/* One writer's change of one page file (or a move of one), from the
 * writers' lock to its commit.  begin() takes the lock, mends what a
 * writer that died left behind, refuses a page whose file or folders
 * collide with another page's, and records the change (the intent record
 * names the writer and the page) before the page file is touched; it
 * keeps the file as it was under a backup name.  If the change is not
 * marked committed when the owner goes, the page files, the index and the
 * folder are put back as they were (the error text is kept).  Whatever
 * kills the writer, the next begin() or open does the same from the
 * intent record. */
class page_change {
public:
    page_change() noexcept = default;
    page_change(const page_change &) = delete;
    page_change &operator=(const page_change &) = delete;
    ~page_change();

    /* 0 when the change may go ahead; -1 with the error text set (nothing
     * was changed then): error_kind::conflict, with the reason, for a page
     * file that would be a folder of subpages or lie in a page file.  A
     * writer of new text (write) gets the page's folders made, and is
     * refused a page file or folder that is a symbolic link; others find
     * dir() at -1 when the folder is missing.  With to, the change moves
     * the page file pp, which must be there, to `to`, which must be free
     * ("Page not found: T", "Page already exists: T"). */
    int begin(const char *root, const page_path &pp, bool write, const page_path *to = nullptr);
    /* begin() for a delete (to null) or move of pp that carries the page
     * file `page` along when it is there: it is kept aside and put back
     * with pp, and for a move must find page_to free and gets its folders
     * ("Page already exists: T" otherwise); a move whose page_to is null
     * (a title the store refuses) is refused when the page is there.
     * carried() then says whether it was there.  0 or -1 as begin(). */
    int begin_carrying(const char *root, const page_path &pp, const page_path *to, const page_path &page,
                       const page_path *page_to);
    /* Whether begin_carrying found the carried page's file. */
    bool carried() const noexcept { return carried_; }
    /* The page's folder, opened without following links, or -1. */
    int dir() const noexcept { return dir_.get(); }
    /* The page file's name in dir(). */
    const char *leaf() const noexcept { return leaf_; }
    /* The name in dir() a new text is written to before its rename. */
    const char *temp_name() const noexcept { return tmp_; }
    /* From here on the index may hold the change. */
    void staging() noexcept { staged_ = true; }
    /* From here on the commit may be made, even if git's answer says
     * otherwise (a commit killed on the deadline may have finished). */
    void committing() noexcept { committing_ = true; }
    /* The commit is made: nothing is put back, the records go. */
    void committed() noexcept;

private:
    int begin_change(const char *root, const page_path &pp, bool write, const page_path *to,
                     const page_path *page, const page_path *page_to);
    /* Finds the carried page's file; when it is there, checks (a move, to
     * set) that page_to is given, free and has its folders, and notes both
     * in the record.  0, or -1 with the error text set. */
    int carry_check(const char *root, const page_path &page, const page_path *to,
                    const page_path *page_to);
    void stop_observing() noexcept;

    const char *root_ = nullptr;
    unique_fd lock_;
    unique_fd dir_;
    unique_fd page_dir_; /* the carried page's folder, while its file is kept aside */
    std::string page_leaf_;
    change_record record_;
    char leaf_[256] = "";
    char tmp_[64] = "";
    char backup_[64] = "";
    bool active_ = false, staged_ = false, committing_ = false, carried_ = false;
};

/* Mends the change a dead writer recorded at root, if there is one; the
 * caller holds the writers' lock.  0 when nothing is left to mend; -1 with
 * the error text naming the page and the reason, the record then kept
 * aside for the administrator (wikidb_mend_changes). */
int repair_dead_writer(const char *root);

/* True when root holds an intent record whose writer, and every git
 * command it started, are gone: the git lock files left in the repository
 * are then theirs, and need not be waited for. */
bool intent_writer_gone(const char *root);

/* Test points of a save (WIKIDB_TEST_KILL_AT names one): the process kills
 * itself there, as a signal from outside might, so tests can look at what a
 * writer that died at that moment leaves.  Does nothing unless set. */
void test_kill_point(const char *stage);

#endif
