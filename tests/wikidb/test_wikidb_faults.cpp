/* A change is all or nothing: writers killed at each stage, git's lock files
 * left behind, a full disk, stray changes in the tree, and first saves on an
 * empty root.  After each, the wiki must hold exactly its last commit. */
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
