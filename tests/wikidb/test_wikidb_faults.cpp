/* A change is all or nothing: writers killed at each stage, git's lock files
 * left behind, a full disk, stray changes in the tree, page files that
 * collide, mending that fails, and first saves on an empty root.  After
 * each, the wiki must hold exactly its last commit, and saving goes on. */
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wikidb_ext.h"
#include "wikidb_store_test.h"

using namespace wdbtest;

namespace {

/* Runs fn in a child process and returns its wait status. */
template <class F> int in_child(F fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        fn();
        _exit(0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

bool killed(int status)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

/* A save of title in a process of its own; its wait status. */
int save_in_child(const std::string &root, const char *title, const char *text)
{
    return in_child([&] {
        wikidb_handle *h = wikidb_open(root.c_str());
        if (!h || wikidb_save_page(h, title, text, "Killed", "lost") != 0) _exit(3);
        wikidb_close(h);
    });
}

/* Everything that shows the wiki differs from HEAD: changed, staged and
 * untracked files (temporary ones included), and git's lock files. */
std::string differences(const std::string &root)
{
    return git(root, "status --porcelain --untracked-files=all") +
           sh("cd " + shell_quote(root) + " && find .git -name '*.lock'");
}

class WikidbFaults : public StoreTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
        ASSERT_EQ(wikidb_save_page(h, "Keep", "old", nullptr, nullptr), 0);
    }

    /* After a fault: a fresh open mends what is left, the page shows its
     * committed text, and the next save of another page commits that page
     * alone. */
    void expect_committed_state(const std::string &keep_text)
    {
        wikidb_handle *next = wikidb_open(root.c_str());
        ASSERT_NE(next, nullptr);
        EXPECT_STREQ(wikidb_get_page(next, "Keep"), keep_text.c_str());
        EXPECT_EQ(git(root, "show HEAD:pages/Keep.wiki"), keep_text);
        EXPECT_EQ(differences(root), "");
        const std::string other = "other " + std::to_string(commit_count(root));
        ASSERT_EQ(wikidb_save_page(next, "Other", other.c_str(), "Next", "next"), 0)
            << wikidb_last_error();
        EXPECT_EQ(git(root, "show --name-only --format=%an HEAD"), "Next\n\npages/Other.wiki\n");
        EXPECT_EQ(differences(root), "");
        wikidb_close(next);
    }
};

} // namespace

TEST_F(WikidbFaults, WriterKilledAtEachStage)
{
    const struct {
        const char *stage;
        bool lands;
    } stages[] = {
        {"before-write", false},
        {"after-write", false},
        {"after-add", false},
        {"after-commit", true},
    };
    for (const auto &s : stages) {
        SCOPED_TRACE(s.stage);
        ASSERT_EQ(wikidb_save_page(h, "Keep", "old", nullptr, nullptr), 0);
        const int before = commit_count(root);
        setenv("WIKIDB_TEST_KILL_AT", s.stage, 1);
        int status = save_in_child(root, "Keep", "new text");
        unsetenv("WIKIDB_TEST_KILL_AT");
        ASSERT_TRUE(killed(status)) << status;
        EXPECT_EQ(commit_count(root), before + (s.lands ? 1 : 0));
        expect_committed_state(s.lands ? "new text" : "old");
    }
}

TEST_F(WikidbFaults, WriterKilledInsideGitCommit)
{
    /* git's commit dies with its parent while it holds the index, HEAD and
     * branch locks; the locks age past the deadline before the next writer. */
    TempDir bin;
    write_script(bin.path(),
                 "if [ \"$4\" = commit ]; then g=\"$3/.git\";"
                 " b=$(" +
                     shell_quote(real_git()) +
                     " -C \"$3\" symbolic-ref HEAD);"
                     " touch \"$g/index.lock\" \"$g/HEAD.lock\" \"$g/$b.lock\";"
                     " touch -d '-5 minutes' \"$g/index.lock\" \"$g/HEAD.lock\" \"$g/$b.lock\";"
                     " kill -9 $PPID $$; fi; exec " +
                     shell_quote(real_git()) + " \"$@\"");
    int status;
    {
        PathOverride p(bin.path());
        status = save_in_child(root, "Keep", "new text");
    }
    ASSERT_TRUE(killed(status)) << status;
    ASSERT_NE(differences(root), "");
    expect_committed_state("old");
}

TEST_F(WikidbFaults, StaleGitLocksOfEveryKindAreRemoved)
{
    const std::string branch = git(root, "symbolic-ref --short HEAD");
    for (std::string lock :
         {std::string("index.lock"), std::string("HEAD.lock"), std::string("packed-refs.lock"),
          "refs/heads/" + branch.substr(0, branch.size() - 1) + ".lock"}) {
        SCOPED_TRACE(lock);
        lock = root + "/.git/" + lock;
        write_file(lock, "");
        ASSERT_EQ(shift_mtime(lock, -120), 0);
        ASSERT_EQ(wikidb_save_page(h, "Keep", lock.c_str(), nullptr, nullptr), 0)
            << wikidb_last_error();
        EXPECT_FALSE(exists(lock));
    }
}

TEST_F(WikidbFaults, GitFailureLeavesNothingBehind)
{
    /* A commit refused by a hook: the save fails and the page, the index and
     * the folder stay as committed. */
    write_file(root + "/.git/hooks/pre-commit", "#!/bin/sh\necho refused >&2\nexit 1\n");
    chmod((root + "/.git/hooks/pre-commit").c_str(), 0755);
    EXPECT_EQ(wikidb_save_page(h, "Keep", "new text", nullptr, nullptr), -1);
    EXPECT_NE(std::string(wikidb_last_error()).find("refused"), std::string::npos);
    EXPECT_EQ(wikidb_save_page(h, "New", "new page", nullptr, nullptr), -1);
    EXPECT_EQ(wikidb_delete_page(h, "Keep", nullptr, nullptr), -1);
    unlink((root + "/.git/hooks/pre-commit").c_str());
    expect_committed_state("old");
}

TEST_F(WikidbFaults, StrayChangesAreNeverCommittedByAnotherSave)
{
    write_file(root + "/pages/Stray.wiki", "untracked");
    write_file(root + "/pages/Keep.wiki", "edited by hand");
    git(root, "add pages/Keep.wiki");
    ASSERT_EQ(wikidb_save_page(h, "Mine", "mine", "Me", nullptr), 0) << wikidb_last_error();
    EXPECT_EQ(git(root, "show --name-only --format=%an HEAD"), "Me\n\npages/Mine.wiki\n");
    EXPECT_EQ(git(root, "status --porcelain"), "M  pages/Keep.wiki\n?? pages/Stray.wiki\n");
}

TEST_F(WikidbFaults, FullDisk)
{
    /* A small file system of its own for the wiki, where the test may mount
     * one; else git is made to report a full disk. */
    TempDir small;
    struct mount_point {
        std::string path;
        bool mounted;
        ~mount_point()
        {
            if (mounted) umount2(path.c_str(), MNT_DETACH);
        }
    } m{small.path(), mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=1m") == 0};
    const bool mounted = m.mounted;
    TempDir bin;
    std::string wiki = mounted ? small / "wiki" : dir / "full";
    wikidb_handle *w = wikidb_open(wiki.c_str());
    ASSERT_NE(w, nullptr) << wikidb_last_error();
    ASSERT_EQ(wikidb_save_page(w, "Keep", "old", nullptr, nullptr), 0) << wikidb_last_error();

    std::vector<std::string> texts;
    if (mounted) {
        /* Too big for the page file itself; then one that fits there but
         * not again among git's objects (random bytes do not compress). */
        texts.push_back(std::string(2 * 1024 * 1024, 'x'));
        std::string noise = sh("head -c 500000 /dev/urandom | base64 -w 0");
        texts.push_back(noise);
    } else {
        write_script(bin.path(), "if [ \"$4\" = update-index ]; then echo 'error: unable to write"
                                 " file: No space left on device' >&2; exit 128; fi; exec " +
                                     shell_quote(real_git()) + " \"$@\"");
        texts.push_back("new text");
    }
    for (const std::string &text : texts) {
        {
            std::optional<PathOverride> p;
            if (!mounted) p.emplace(bin.path());
            EXPECT_EQ(wikidb_save_page(w, "Keep", text.c_str(), nullptr, nullptr), -1);
        }
        EXPECT_NE(std::string(wikidb_last_error()).find("No space left on device"),
                  std::string::npos)
            << wikidb_last_error();
        EXPECT_STREQ(wikidb_get_page(w, "Keep"), "old");
        EXPECT_EQ(differences(wiki), "");
    }
    /* The space is given back: the next small save goes through. */
    EXPECT_EQ(wikidb_save_page(w, "Keep", "small", nullptr, nullptr), 0) << wikidb_last_error();
    EXPECT_EQ(differences(wiki), "");
    wikidb_close(w);
}

TEST(WikidbFirstSaves, SimultaneousFirstSavesOnAnEmptyRootAllSucceed)
{
    for (int round = 0; round < 3; round++) {
        TempDir dir;
        const std::string root = dir / "wiki";
        const int n = 6;
        std::vector<pid_t> kids;
        for (int i = 0; i < n; i++) {
            pid_t pid = fork();
            if (pid == 0) {
                wikidb_handle *h = wikidb_open(root.c_str());
                std::string title = "Page" + std::to_string(i);
                _exit(h && wikidb_save_page(h, title.c_str(), "x", nullptr, nullptr) == 0 ? 0 : 1);
            }
            kids.push_back(pid);
        }
        for (pid_t pid : kids) {
            int status;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_EQ(commit_count(root), n);
        EXPECT_EQ(differences(root), "");
    }
}

/* A page file "X.wiki" and the folder "X.wiki/" of the subpages of
 * "X.wiki" share one name.  Every path that makes a page file refuses the
 * second of two such titles before touching anything. */
TEST_F(WikidbFaults, CollidingPageFilesAreRefusedOnEveryCreatingPath)
{
    const struct {
        const char *existing; /* saved first */
        const char *title;    /* then made by each path */
        const char *reason;
    } cases[] = {
        {"X.wiki/Sub", "X", "X.wiki is a folder of subpages"},
        {"A/B", "A/B.wiki/C", "A/B.wiki is the file of page A/B, so it holds no subpages"},
        {"A.wiki", "A.wiki.wiki/B", "A.wiki.wiki is the file of page A.wiki, so it holds no subpages"},
        {"D/E.wiki/F", "D/E", "D/E.wiki is a folder of subpages"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        TempDir fresh;
        const std::string wiki = fresh / "wiki";
        wikidb_handle *w = wikidb_open(wiki.c_str());
        ASSERT_NE(w, nullptr);
        /* A revision of the title from before the collision, to restore. */
        ASSERT_EQ(wikidb_save_page(w, "Old", "old", nullptr, nullptr), 0);
        ASSERT_EQ(wikidb_save_page(w, c.existing, "there", nullptr, nullptr), 0);
        const int commits = commit_count(wiki);
        const std::string old_rev = git(wiki, "rev-parse HEAD~1").substr(0, 40);
        wikidb_save_outcome out{};
        const struct {
            const char *path;
            int rc;
        } paths[] = {
            {"save", wikidb_save_page(w, c.title, "new", nullptr, nullptr)},
            {"save against a base", wikidb_save_page_base(w, c.title, "new", nullptr, nullptr, "", 1, &out)},
            {"move", wikidb_move_page(w, "Old", c.title, nullptr, nullptr, 1)},
            {"restore", wikidb_rollback(w, c.title, old_rev.c_str(), nullptr)},
        };
        for (const auto &p : paths) {
            SCOPED_TRACE(p.path);
            /* The restore finds no such page in the old revision before it
             * could collide; the others name the collision. */
            EXPECT_EQ(p.rc, -1);
        }
        EXPECT_EQ(commit_count(wiki), commits);
        EXPECT_EQ(differences(wiki), "");
        /* The reason, as the last refusal of the save gave it. */
        EXPECT_EQ(wikidb_save_page(w, c.title, "new", nullptr, nullptr), -1);
        EXPECT_EQ(wikidb_last_error_kind(), WIKIDB_ERROR_CONFLICT);
        EXPECT_STREQ(wikidb_last_error(), c.reason);
        EXPECT_EQ(wikidb_move_page(w, "Old", c.title, nullptr, nullptr, 0), -1);
        EXPECT_EQ(wikidb_last_error_kind(), WIKIDB_ERROR_CONFLICT);
        EXPECT_EQ(wikidb_save_page(w, "Fresh", "fresh", nullptr, nullptr), 0) << wikidb_last_error();
        EXPECT_EQ(differences(wiki), "");
        wikidb_close(w);
    }
}

/* A title whose old revision collides now is refused when restored. */
TEST_F(WikidbFaults, RestoreIntoACollidingPlaceIsRefused)
{
    ASSERT_EQ(wikidb_save_page(h, "X", "first", nullptr, nullptr), 0);
    const std::string first = head();
    ASSERT_EQ(wikidb_delete_page(h, "X", nullptr, nullptr), 0);
    ASSERT_EQ(wikidb_save_page(h, "X.wiki/Sub", "sub", nullptr, nullptr), 0);
    const int commits = commit_count(root);
    EXPECT_EQ(wikidb_rollback(h, "X", first.c_str(), nullptr), -1);
    EXPECT_EQ(wikidb_last_error_kind(), WIKIDB_ERROR_CONFLICT);
    EXPECT_EQ(commit_count(root), commits);
    expect_committed_state("old");
}

/* In a revision where a folder of subpages had the name of a page's file
 * (A.wiki/ for A), that page had no text: the folder's listing is not
 * shown as the page, and a restore does not bring back the subpages. */
TEST_F(WikidbFaults, ARevisionWhereThePageFileWasAFolderHoldsNoPage)
{
    ASSERT_EQ(wikidb_save_page(h, "A.wiki/B.wiki/C", "sub", nullptr, nullptr), 0);
    const std::string with_folder = head();
    ASSERT_EQ(wikidb_delete_page(h, "A.wiki/B.wiki/C", nullptr, nullptr), 0);
    const int commits = commit_count(root);
    for (const char *title : {"A", "A.wiki/B"}) {
        SCOPED_TRACE(title);
        EXPECT_EQ(wikidb_get_revision(h, title, with_folder.c_str()), nullptr);
        EXPECT_EQ(wikidb_rollback(h, title, with_folder.c_str(), nullptr), -1);
        EXPECT_NE(std::string(wikidb_last_error()).find("no text at revision"), std::string::npos)
            << wikidb_last_error();
    }
    EXPECT_EQ(commit_count(root), commits);
    EXPECT_FALSE(exists(root + "/pages/A.wiki/B.wiki/C.wiki"));
    EXPECT_STREQ(wikidb_get_revision(h, "A.wiki/B.wiki/C", with_folder.c_str()), "sub");
    expect_committed_state("old");
}

/* Two saves once wedged every later save: the second met a folder where
 * its page file would go, failed half way and left a record no one could
 * mend. */
TEST_F(WikidbFaults, TwoSavesThatOnceWedgedTheWiki)
{
    ASSERT_EQ(wikidb_save_page(h, "X.wiki/Sub", "sub", nullptr, nullptr), 0);
    EXPECT_EQ(wikidb_save_page(h, "X", "x", nullptr, nullptr), -1);
    EXPECT_FALSE(exists(root + "/meta/change-intent"));
    for (const char *title : {"Keep", "X.wiki/Sub", "Y"})
        EXPECT_EQ(wikidb_save_page(h, title, title, nullptr, nullptr), 0) << wikidb_last_error();
    expect_committed_state("Keep");
}

/* A writer killed inside git's commit leaves git's locks, fresh: its intent
 * record shows the writer and its git gone, so they go at once rather than
 * after the runner's deadline. */
TEST_F(WikidbFaults, DeadWritersGitLocksGoAtOnce)
{
    TempDir bin;
    write_script(bin.path(),
                 "if [ \"$4\" = commit ]; then g=\"$3/.git\";"
                 " touch \"$g/index.lock\" \"$g/HEAD.lock\";"
                 " kill -9 $PPID $$; fi; exec " +
                     shell_quote(real_git()) + " \"$@\"");
    int status;
    {
        PathOverride p(bin.path());
        status = save_in_child(root, "Keep", "new text");
    }
    ASSERT_TRUE(killed(status)) << status;
    ASSERT_TRUE(exists(root + "/.git/index.lock"));
    /* The runner's deadline is 30 s: waiting for it would show. */
    const Stopwatch clock;
    ASSERT_EQ(wikidb_save_page(h, "Other", "other", nullptr, nullptr), 0) << wikidb_last_error();
    EXPECT_LT(clock.seconds(), 5.0);
    expect_committed_state("old");
}

/* Mending that fails again and again (git refuses to reset the page's
 * index entry) keeps the record aside, names the page and the cause, and
 * stops only changes of that page, which try it again; other saves do not
 * pay for it.  Once git works, the next change of the page mends it. */
TEST_F(WikidbFaults, AMendThatKeepsFailingStopsOnlyItsOwnPage)
{
    setenv("WIKIDB_TEST_KILL_AT", "after-add", 1);
    int status = save_in_child(root, "Keep", "killed text");
    unsetenv("WIKIDB_TEST_KILL_AT");
    ASSERT_TRUE(killed(status)) << status;

    TempDir bin;
    const std::string log = bin / "resets.log";
    write_script(bin.path(), "if [ \"$4\" = reset ]; then echo reset >> " + shell_quote(log) +
                                 "; echo 'fatal: cannot reset' >&2; exit 128; fi; exec " +
                                 shell_quote(real_git()) + " \"$@\"");
    {
        PathOverride p(bin.path());
        wikidb_handle *w = wikidb_open(root.c_str());
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(wikidb_get_page(w, "Keep"), "old");
        const std::string tries = read_file(log);
        for (int i = 0; i < 3; i++) {
            const std::string title = "Other" + std::to_string(i);
            EXPECT_EQ(wikidb_save_page(w, title.c_str(), "o", nullptr, nullptr), 0) << wikidb_last_error();
        }
        EXPECT_EQ(read_file(log), tries);
        EXPECT_EQ(wikidb_save_page(w, "Keep", "new", nullptr, nullptr), -1);
        const std::string error = wikidb_last_error();
        EXPECT_NE(error.find("page Keep"), std::string::npos) << error;
        EXPECT_NE(error.find("cannot reset"), std::string::npos) << error;
        EXPECT_EQ(error.find(root), std::string::npos) << error;
        EXPECT_EQ(wikidb_mend_changes(w), -1);
        EXPECT_NE(std::string(wikidb_last_error()).find("Keep"), std::string::npos);
        EXPECT_STREQ(wikidb_get_page(w, "Keep"), "old");
        wikidb_close(w);
    }
    EXPECT_EQ(wikidb_save_page(h, "Keep", "mended", nullptr, nullptr), 0) << wikidb_last_error();
    EXPECT_EQ(wikidb_mend_changes(h), 0) << wikidb_last_error();
    EXPECT_EQ(sh("ls " + shell_quote(root + "/meta")), "");
    expect_committed_state("mended");
}

/* A move killed before its commit is taken back whole: both files and
 * both index entries as they were. */
TEST_F(WikidbFaults, MoveKilledBeforeItsCommit)
{
    setenv("WIKIDB_TEST_KILL_AT", "after-move", 1);
    const int status = in_child([&] {
        wikidb_handle *w = wikidb_open(root.c_str());
        if (!w || wikidb_move_page(w, "Keep", "Moved/Here", nullptr, nullptr, 1) != 0) _exit(3);
    });
    unsetenv("WIKIDB_TEST_KILL_AT");
    ASSERT_TRUE(killed(status)) << status;
    expect_committed_state("old");
    EXPECT_FALSE(exists(root + "/pages/Moved/Here.wiki"));
    EXPECT_EQ(wikidb_move_page(h, "Keep", "Moved/Here", nullptr, nullptr, 1), 0) << wikidb_last_error();
    EXPECT_EQ(git(root, "show HEAD:pages/Moved/Here.wiki"), "old");
}

/* Sequences the wedge hunter (tests/fuzz/fuzz_wedges.cpp) found.  A deleted
 * or moved subpage leaves its folders, empty, which git does not track: a
 * page file must take their place, on every path that makes one, and a
 * folder that still holds anything keeps refusing. */
TEST_F(WikidbFaults, EmptyFoldersOfSubpagesGiveWayToAPageFile)
{
    const struct {
        const char *subpage; /* saved, then deleted or moved away */
        bool moved;
        const char *planted; /* put below pages/ by hand afterwards, or null */
        bool lands;
    } cases[] = {
        {"A.wiki/B", false, nullptr, true},
        {"A.wiki/B/C", false, nullptr, true},
        {"A.wiki/B", true, nullptr, true},
        {"A.wiki/B/C", false, "A.wiki/B/note.txt", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subpage);
        TempDir fresh;
        const std::string wiki = fresh / "wiki";
        wikidb_handle *w = wikidb_open(wiki.c_str());
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(wikidb_save_page(w, "A", "first", nullptr, nullptr), 0);
        const std::string first = git(wiki, "rev-parse HEAD").substr(0, 40);
        ASSERT_EQ(wikidb_delete_page(w, "A", nullptr, nullptr), 0);
        ASSERT_EQ(wikidb_save_page(w, "Old", "old", nullptr, nullptr), 0);
        ASSERT_EQ(wikidb_save_page(w, c.subpage, "sub", nullptr, nullptr), 0);
        ASSERT_EQ(c.moved ? wikidb_move_page(w, c.subpage, "Elsewhere", nullptr, nullptr, 0)
                          : wikidb_delete_page(w, c.subpage, nullptr, nullptr),
                  0)
            << wikidb_last_error();
        if (c.planted) write_file(wiki + "/pages/" + c.planted, "by hand");
        const std::string stray = c.planted ? "?? pages/" + std::string(c.planted) + "\n" : "";
        const struct {
            const char *path;
            bool moves;
            std::function<int()> run;
        } paths[] = {
            {"save", false, [&] { return wikidb_save_page(w, "A", "new", nullptr, nullptr); }},
            {"move", true, [&] { return wikidb_move_page(w, "Old", "A", nullptr, nullptr, 0); }},
            {"restore", false, [&] { return wikidb_rollback(w, "A", first.c_str(), nullptr); }},
        };
        for (const auto &p : paths) {
            SCOPED_TRACE(p.path);
            const int commits = commit_count(wiki);
            const int rc = p.run();
            if (c.lands) {
                ASSERT_EQ(rc, 0) << wikidb_last_error();
                EXPECT_EQ(commit_count(wiki), commits + 1);
                EXPECT_NE(wikidb_get_page(w, "A"), nullptr);
            } else {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(wikidb_last_error_kind(), WIKIDB_ERROR_CONFLICT);
                EXPECT_STREQ(wikidb_last_error(), "A.wiki is a folder of subpages");
                EXPECT_EQ(commit_count(wiki), commits);
                EXPECT_TRUE(exists(wiki + "/pages/" + c.planted));
            }
            EXPECT_EQ(differences(wiki), stray);
            if (rc == 0) {
                /* The place is emptied again for the next path. */
                ASSERT_EQ(p.moves ? wikidb_move_page(w, "A", "Old", nullptr, nullptr, 0)
                                  : wikidb_delete_page(w, "A", nullptr, nullptr),
                          0);
                ASSERT_EQ(wikidb_save_page(w, c.subpage, "sub", nullptr, nullptr), 0);
                ASSERT_EQ(wikidb_delete_page(w, c.subpage, nullptr, nullptr), 0);
            }
        }
        wikidb_close(w);
    }
}

/* A writer killed before it wrote a new subpage leaves the folder it made
 * for it; once its change is taken back, the folder is no page's. */
TEST_F(WikidbFaults, FolderOfAKilledNewSubpageGivesWay)
{
    setenv("WIKIDB_TEST_KILL_AT", "before-write", 1);
    const int status = save_in_child(root, "A.wiki/B", "sub");
    unsetenv("WIKIDB_TEST_KILL_AT");
    ASSERT_TRUE(killed(status)) << status;
    expect_committed_state("old");
    ASSERT_EQ(wikidb_save_page(h, "A", "a", nullptr, nullptr), 0) << wikidb_last_error();
    EXPECT_EQ(git(root, "show --name-only --format= HEAD"), "pages/A.wiki\n");
    EXPECT_EQ(differences(root), "");
}
