/* Sync rounds with real git: a bare repository as the remote (or git daemon
 * on 127.0.0.1 serving it), two wiki roots as two machines. */
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "wikidb_ext.h"
#include "wikidb_test_util.h"

using namespace wdbtest;

namespace {

/* A wiki on one machine: its handle and its root. */
struct machine {
    // Kept beside the handle because many checks bypass the store and read the files or run git in
    // this folder directly.
    std::string root;
    wikidb_handle *h = nullptr;

    // Declaring the copy operations suppresses the implicit default constructor, so it is asked
    // for here. Copying is deleted because the destructor closes h, and two copies would close the
    // same handle twice.
    machine() = default;
    machine(const machine &) = delete;
    machine &operator=(const machine &) = delete;
    ~machine() { wikidb_close(h); }
    // The ASSERT leaves only this function, so callers wrap open, save and upload in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. Opening a root that another machine object
    // already has open is allowed: the killed-round tests do it to get a fresh handle on the same
    // wiki.
    void open(const std::string &at)
    {
        root = at;
        h = wikidb_open(root.c_str());
        ASSERT_NE(h, nullptr) << wikidb_last_error();
    }
    // The default author is Ann, so that a test can tell her commits from Bob's and from those the
    // sync round makes under its own name.
    void save(const char *title, const std::string &text, const char *author = "Ann <ann@a>")
    {
        ASSERT_EQ(wikidb_save_page(h, title, text.c_str(), author, nullptr), 0)
            << wikidb_last_error();
    }
    // Passes pointer and length, so bytes with a NUL inside, such as the pic.png of a later test,
    // arrive whole.
    void upload(const char *name, const std::string &bytes)
    {
        ASSERT_EQ(wikidb_save_file(h, name, bytes.data(), bytes.size(), "Ann <ann@a>", nullptr,
                                   nullptr, nullptr),
                  0)
            << wikidb_last_error();
    }
    // Reads the working tree and not the store, so it shows what a round really left on disk. The
    // word "<missing>" stands for an absent file and stays distinct from an empty one.
    std::string file(const char *name)
    {
        return exists(root + "/files/" + name) ? read_file(root + "/files/" + name) : "<missing>";
    }
    // Asks the store, and copies the text into a string before another call on the handle. A null
    // answer becomes "<missing>", so one comparison covers both text and absence.
    std::string page(const char *title)
    {
        const char *t = wikidb_get_page(h, title);
        return t ? t : "<missing>";
    }
    /* Everything that shows the tree differs from HEAD. */
    std::string stray()
    {
        // An empty result means the working tree, the index and HEAD agree under pages and files.
        // With --untracked-files=all, a leftover file inside a new folder is listed by itself and
        // not hidden behind the folder's name.
        return git(root, "status --porcelain --untracked-files=all -- pages files");
    }
};

// Two machines and one bare remote, fresh for each test. Nothing syncs by itself here: a test
// decides who calls round and when, and that order decides which side has to merge.
class Sync : public ::testing::Test {
protected:
    TempDir dir;
    // Initialised from dir, so it must stay declared after it.
    std::string remote = dir / "remote.git";
    // Declared after dir, so they are destroyed first: both handles are closed while their roots'
    // parent folder object still exists.
    machine a, b;
    // Copied into the settings of each round. A test that changes it, or allow_unrelated, affects
    // the rounds that follow, not those already run.
    long long limit = 0;
    int allow_unrelated = 0;

    void SetUp() override
    {
        // The branch name is fixed with -b so that it does not depend on the git configuration of
        // the host. It has to match the branch in round() and in remote_head().
        git(dir.path(), "init -q --bare -b main " + shell_quote(remote));
        ASSERT_NO_FATAL_FAILURE(a.open(dir / "a"));
        ASSERT_NO_FATAL_FAILURE(b.open(dir / "b"));
    }

    // Runs one sync of m against the fixture's remote, or against url when one is given. Gives
    // back the store's own result, 0 for success and -1 in the failures tested here, so that a
    // test can expect a refusal.
    int round(machine &m, const std::string &url = {})
    {
        // A named copy, because the settings hold only a pointer into it and it must outlive the
        // call below.
        const std::string at = url.empty() ? remote : url;
        wikidb_sync_settings s{};
        s.remote = at.c_str();
        s.branch = "main";
        // Differs from the page authors, so commits made by the round itself can be recognised in
        // the log.
        s.author = "Sync <sync@test>";
        s.max_tree_bytes = limit;
        s.allow_unrelated = allow_unrelated;
        return wikidb_sync_round(m.h, &s);
    }
    void must_round(machine &m) { ASSERT_EQ(round(m), 0) << wikidb_last_error(); }

    /* Runs a round of m in a child that the store kills at `stage`. */
    void kill_round_at(machine &m, const char *stage)
    {
        // Set before the fork so that the child inherits it. The parent removes it again after the
        // wait, or the next round in this process would be killed too.
        setenv("WIKIDB_TEST_KILL_AT", stage, 1);
        const pid_t pid = fork();
        if (pid == 0) {
            round(m);
            // Reached only if the stage never came up. _exit skips the destructors and exit
            // handlers of the copied test process, which would otherwise act on the parent's
            // folders. The status is then a normal exit, and the check below fails.
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        unsetenv("WIKIDB_TEST_KILL_AT");
        // Demands death by SIGKILL, so a mistyped stage name or a round that ended early cannot
        // pass for a killed one.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    /* a starts the wiki with pages, b takes its history. */
    void share(const std::string &text = "one\ntwo\nthree\nfour\nfive\n")
    {
        ASSERT_NO_FATAL_FAILURE(a.save("P", text));
        ASSERT_NO_FATAL_FAILURE(a.save("Q", "q\n"));
        // The order matters: a has to push before b, whose root is still without commits, can
        // adopt that history. If b had commits of its own, the histories would be unrelated.
        ASSERT_NO_FATAL_FAILURE(must_round(a));
        ASSERT_NO_FATAL_FAILURE(must_round(b));
        ASSERT_EQ(git(b.root, "rev-parse HEAD"), git(a.root, "rev-parse HEAD"));
    }
    // Ends in git's newline, like the rev-parse output of the two roots, so the strings can be
    // compared as they are.
    std::string remote_head() { return git(remote, "rev-parse main"); }
};

// b has no commit of its own, so its round takes over a's commits unchanged instead of making new
// ones. That is why Ann is still the author in b's list, and why ahead and behind are both 0.
TEST_F(Sync, EmptyRootTakesTheRemoteHistoryAndHistoryKeepsAuthors)
{
    ASSERT_NO_FATAL_FAILURE(share());
    EXPECT_EQ(b.page("P"), "one\ntwo\nthree\nfour\nfive\n");
    EXPECT_EQ(b.stray(), "");
    const std::string recent = wikidb_get_recent_changes_json(b.h, 10);
    EXPECT_NE(recent.find("\"author\":\"Ann\""), std::string::npos) << recent;
    wikidb_sync_status st;
    ASSERT_EQ(wikidb_get_sync_status(b.h, &st), 0);
    EXPECT_EQ(std::string(st.remote), remote);
    EXPECT_EQ(std::string(st.error), "");
    EXPECT_EQ(st.ahead, 0);
    EXPECT_EQ(st.behind, 0);
    EXPECT_GT(st.last_fetch, 0);
}

TEST_F(Sync, EditsOnBothSidesMerge)
{
    const std::string base = "one\ntwo\nthree\nfour\nfive\n";
    const struct {
        const char *name;
        const char *title_a, *text_a, *title_b, *text_b;
    } cases[] = {
        {"different pages", "A1", "one\ntwo\nthree\nfour\nfive\nA\n", "B1", "b\n"},
        {"same page, different lines", "S2", "ONE\ntwo\nthree\nfour\nfive\n", "S2",
         "one\ntwo\nthree\nfour\nFIVE\n"},
    };
    // Both cases run in the same two wikis, one after the other. They use different titles, and
    // each case ends with both machines on the remote's commit, so the next starts level.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(a.save(c.title_a, base));
        // In the second case this is the same page with the same text as the line before. In the
        // first it gives B1 a shared base too.
        ASSERT_NO_FATAL_FAILURE(a.save(c.title_b, base));
        ASSERT_NO_FATAL_FAILURE(must_round(a));
        ASSERT_NO_FATAL_FAILURE(must_round(b));
        ASSERT_NO_FATAL_FAILURE(a.save(c.title_a, c.text_a));
        ASSERT_NO_FATAL_FAILURE(b.save(c.title_b, c.text_b, "Bob <bob@b>"));
        // a pushes first, so the remote has moved on when b's round starts and b must do the
        // merge. The third round lets a take b's merge commit, after which both HEADs equal the
        // remote's.
        ASSERT_NO_FATAL_FAILURE(must_round(a));
        ASSERT_NO_FATAL_FAILURE(must_round(b));
        ASSERT_NO_FATAL_FAILURE(must_round(a));
        const bool same = std::string(c.title_a) == c.title_b;
        for (machine *m : {&a, &b}) {
            if (same) {
                EXPECT_EQ(m->page(c.title_a), "ONE\ntwo\nthree\nfour\nFIVE\n");
            } else {
                EXPECT_EQ(m->page(c.title_a), c.text_a);
                EXPECT_EQ(m->page(c.title_b), c.text_b);
            }
            EXPECT_EQ(m->stray(), "");
        }
        EXPECT_EQ(git(a.root, "rev-parse HEAD"), remote_head());
        EXPECT_EQ(git(b.root, "rev-parse HEAD"), remote_head());
        /* The merge commit names both sides; the authors stay as they were. */
        EXPECT_EQ(git(b.root, "rev-list --parents -1 HEAD").size(), 3 * 41u);
        /* Recent changes and the page's history (read from the index,
         * which follows the pulled commits) name the other side's author. */
        const std::string recent = wikidb_get_recent_changes_json(a.h, 10);
        // Checked on a, where Bob never saved anything, so his name can only have come in with the
        // pulled commits.
        EXPECT_NE(recent.find("\"author\":\"Bob\""), std::string::npos) << recent;
        const std::string history = wikidb_get_history_json(a.h, c.title_b);
        EXPECT_NE(history.find("\"author\":\"Bob\""), std::string::npos) << history;
        wikidb_sync_status st;
        ASSERT_EQ(wikidb_get_sync_status(b.h, &st), 0);
        EXPECT_EQ(st.conflicts.count, 0u);
    }
}

// a pushes first, so b is the one that merges and "ours" means b's text. The test then follows the
// conflict notice from its recording to its removal.
TEST_F(Sync, OverlappingEditsKeepOursRecordTheirsAndGoOn)
{
    ASSERT_NO_FATAL_FAILURE(share());
    ASSERT_NO_FATAL_FAILURE(a.save("P", "one\nTWO by a\nthree\nfour\nfive\n"));
    ASSERT_NO_FATAL_FAILURE(b.save("P", "one\ntwo by b\nthree\nfour\nfive\n", "Bob <bob@b>"));
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    ASSERT_NO_FATAL_FAILURE(must_round(b));
    EXPECT_EQ(b.page("P"), "one\ntwo by b\nthree\nfour\nfive\n");
    // The second parent of b's merge is the commit pulled from the remote, so a's losing text can
    // still be reached in history although no page file shows it.
    EXPECT_EQ(git(b.root, "show HEAD^2:pages/P.wiki"), "one\nTWO by a\nthree\nfour\nfive\n");
    EXPECT_EQ(b.stray(), "");
    char mine[WIKIDB_REVISION_SIZE], other[WIKIDB_REVISION_SIZE];
    // A result of 1 means an open conflict, with the two revisions filled in. For Q, which both
    // sides left alone, the answer further down is 0.
    ASSERT_EQ(wikidb_sync_conflict(b.h, "P", mine, other), 1);
    EXPECT_EQ(git(b.root, std::string("show ") + other + ":pages/P.wiki"),
              "one\nTWO by a\nthree\nfour\nfive\n");
    const std::string diff = wikidb_get_diff(b.h, "P", mine, other);
    // The diff runs from mine to other, so b's line carries the minus and a's the plus.
    EXPECT_NE(diff.find("-two by b\n+TWO by a\n"), std::string::npos)
        << diff << wikidb_last_error();
    EXPECT_EQ(wikidb_sync_conflict(b.h, "Q", mine, other), 0);
    wikidb_sync_status st;
    ASSERT_EQ(wikidb_get_sync_status(b.h, &st), 0);
    ASSERT_EQ(st.conflicts.count, 1u);
    EXPECT_STREQ(st.conflicts.items[0], "P");
    /* The next rounds go on: a takes the merge, b's later edits travel. */
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    EXPECT_EQ(git(a.root, "rev-parse HEAD"), git(b.root, "rev-parse HEAD"));
    ASSERT_NO_FATAL_FAILURE(b.save("P", "settled\n"));
    // The save alone settles it, with no round in between. The line in the conflict file may stay
    // for now; the answer depends on whether the page was saved since.
    EXPECT_EQ(wikidb_sync_conflict(b.h, "P", mine, other), 0);
    /* The record of a settled page goes with the next conflict written. */
    ASSERT_NO_FATAL_FAILURE(a.save("Q", "q by a\n"));
    // Different texts for the same single line of Q force a second conflict, which makes b's round
    // write its record anew.
    ASSERT_NO_FATAL_FAILURE(b.save("Q", "q by b\n"));
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    ASSERT_NO_FATAL_FAILURE(must_round(b));
    // Looks for the title at the end of a line, so the entry for Q does not count as a match. The
    // file is read directly because the status would not show a stale entry.
    EXPECT_EQ(read_file(b.root + "/.git/halbrin-sync-conflicts").find(" P\n"), std::string::npos);
    ASSERT_EQ(wikidb_get_sync_status(b.h, &st), 0);
    ASSERT_EQ(st.conflicts.count, 1u);
    EXPECT_STREQ(st.conflicts.items[0], "Q");
    ASSERT_NO_FATAL_FAILURE(must_round(b));
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    EXPECT_EQ(a.page("P"), "settled\n");
}

// A round of a comes first in both passes, so b merges each time: once holding the edit against a
// pulled deletion, once holding the deletion against a pulled edit. The edit survives both, so
// here the merging side does not simply win.
TEST_F(Sync, DeleteAgainstEditKeepsTheEditEitherWay)
{
    for (bool a_deletes : {true, false}) {
        SCOPED_TRACE(a_deletes ? "a deletes, b edits" : "a edits, b deletes");
        // In the second pass D still holds the edited text from the first. Saving "first\n" again
        // gives both passes the same base.
        ASSERT_NO_FATAL_FAILURE(a.save("D", "first\n"));
        ASSERT_NO_FATAL_FAILURE(must_round(a));
        ASSERT_NO_FATAL_FAILURE(must_round(b));
        machine &deleter = a_deletes ? a : b, &editor = a_deletes ? b : a;
        ASSERT_EQ(wikidb_delete_page(deleter.h, "D", nullptr, nullptr), 0);
        ASSERT_NO_FATAL_FAILURE(editor.save("D", "first\nedited\n"));
        ASSERT_NO_FATAL_FAILURE(must_round(a));
        ASSERT_NO_FATAL_FAILURE(must_round(b));
        ASSERT_NO_FATAL_FAILURE(must_round(a));
        EXPECT_EQ(a.page("D"), "first\nedited\n");
        EXPECT_EQ(b.page("D"), "first\nedited\n");
        // Joined, the two reports are empty only if each of them is.
        EXPECT_EQ(a.stray() + b.stray(), "");
    }
}

// b merges while its page still has the old name. Its added sixth line has to land in the page
// under the new name, and the old name must not come back beside it.
TEST_F(Sync, MoveOnOneSideEditOnTheOther)
{
    ASSERT_NO_FATAL_FAILURE(share());
    ASSERT_EQ(wikidb_move_page(a.h, "P", "Moved", "Ann <ann@a>", nullptr, 0), 0)
        << wikidb_last_error();
    ASSERT_NO_FATAL_FAILURE(b.save("P", "one\ntwo\nthree\nfour\nfive\nsix\n"));
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    ASSERT_NO_FATAL_FAILURE(must_round(b));
    EXPECT_EQ(b.page("Moved"), "one\ntwo\nthree\nfour\nfive\nsix\n");
    EXPECT_EQ(b.page("P"), "<missing>");
    EXPECT_EQ(b.stray(), "");
}

// Files written past the store are unknown to git until a round commits them. b pushes first, so
// a's round has to merge as well: without that commit beforehand, its changed and new files would
// stand uncommitted in the tree the merge updates.
TEST_F(Sync, HandEditsAreCommittedFirst)
{
    ASSERT_NO_FATAL_FAILURE(share());
    write_file(a.root + "/pages/Q.wiki", "q edited by hand\n");
    write_file(a.root + "/pages/New.wiki", "made by hand\n");
    ASSERT_NO_FATAL_FAILURE(b.save("P", "b's\n"));
    ASSERT_NO_FATAL_FAILURE(must_round(b));
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    EXPECT_EQ(a.page("Q"), "q edited by hand\n");
    EXPECT_EQ(a.page("P"), "b's\n");
    EXPECT_EQ(a.stray(), "");
    ASSERT_NO_FATAL_FAILURE(must_round(b));
    EXPECT_EQ(b.page("New"), "made by hand\n");
    // Nobody saved the hand edits through the store, so their commit carries the round's author
    // from the settings.
    EXPECT_NE(git(b.root, "log --format=%an").find("Sync"), std::string::npos);
}

/* A wiki of uploads and no page: its hand edits go in too. */
TEST_F(Sync, HandEditsOfAWikiWithoutPagesAreCommitted)
{
    // Only an upload is saved, so no page is ever written in this wiki and the round must find the
    // later edit under files alone.
    ASSERT_NO_FATAL_FAILURE(a.upload("notes.txt", "first\n"));
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    write_file(a.root + "/files/notes.txt", "by hand\n");
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    EXPECT_EQ(a.stray(), "");
    ASSERT_NO_FATAL_FAILURE(must_round(b));
    EXPECT_EQ(b.file("notes.txt"), "by hand\n");
}

/* Uploaded files travel like pages, but are bytes: a file changed on both
 * sides keeps ours even where a line merge would have gone through, and
 * the other copy's bytes stay in history. */
TEST_F(Sync, UploadedFilesTravelAndAreNeverMergedLineByLine)
{
    ASSERT_NO_FATAL_FAILURE(share());
    const std::string base = "1\n2\n3\n4\n5\n6\n";
    ASSERT_NO_FATAL_FAILURE(a.upload("notes.txt", base));
    // The length is given because the bytes contain a NUL: \x89, P, N, G, NUL and a letter make 6.
    // Built from the literal alone, the string would end after 4 bytes.
    ASSERT_NO_FATAL_FAILURE(a.upload("pic.png", std::string("\x89PNG\0a", 6)));
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    ASSERT_NO_FATAL_FAILURE(must_round(b));
    EXPECT_EQ(b.file("notes.txt"), base);
    EXPECT_EQ(b.file("pic.png"), std::string("\x89PNG\0a", 6));
    /* Both sides change different lines, and a hand edit under files/. */
    ASSERT_NO_FATAL_FAILURE(a.upload("notes.txt", "1 by a\n2\n3\n4\n5\n6\n"));
    ASSERT_NO_FATAL_FAILURE(b.upload("notes.txt", "1\n2\n3\n4\n5\n6 by b\n"));
    // Changed on b only, so it is no conflict. It shows that a hand edit under files is committed
    // and reaches a in the same exchange.
    write_file(b.root + "/files/pic.png", std::string("\x89PNG\0b", 6));
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    ASSERT_NO_FATAL_FAILURE(must_round(b));
    EXPECT_EQ(b.file("notes.txt"), "1\n2\n3\n4\n5\n6 by b\n");
    EXPECT_EQ(git(b.root, "show HEAD^2:files/notes.txt"), "1 by a\n2\n3\n4\n5\n6\n");
    EXPECT_EQ(b.stray(), "");
    char mine[WIKIDB_REVISION_SIZE], other[WIKIDB_REVISION_SIZE];
    // Uploads are named by their path with a leading slash, pages by their bare title, so the two
    // kinds share one conflict list.
    ASSERT_EQ(wikidb_sync_conflict(b.h, "/files/notes.txt", mine, other), 1);
    EXPECT_EQ(git(b.root, std::string("show ") + other + ":files/notes.txt"),
              "1 by a\n2\n3\n4\n5\n6\n");
    wikidb_sync_status st;
    ASSERT_EQ(wikidb_get_sync_status(b.h, &st), 0);
    ASSERT_EQ(st.conflicts.count, 1u);
    EXPECT_STREQ(st.conflicts.items[0], "/files/notes.txt");
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    EXPECT_EQ(a.file("notes.txt"), "1\n2\n3\n4\n5\n6 by b\n");
    EXPECT_EQ(a.file("pic.png"), std::string("\x89PNG\0b", 6));
    EXPECT_EQ(a.stray(), "");
    /* Saved since: the notice has done its work. */
    ASSERT_NO_FATAL_FAILURE(b.upload("notes.txt", "settled\n"));
    EXPECT_EQ(wikidb_sync_conflict(b.h, "/files/notes.txt", mine, other), 0);
}

// Each side has a commit made before it knew the other, so there is no common ancestor. The
// refusal must leave b's HEAD and pages as they were and count as a failure; the same round with
// allow_unrelated set then joins both sets of pages.
TEST_F(Sync, UnrelatedHistoryIsRefusedUnlessAsked)
{
    ASSERT_NO_FATAL_FAILURE(a.save("P", "a\n"));
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    ASSERT_NO_FATAL_FAILURE(b.save("Other", "b\n"));
    const std::string before = git(b.root, "rev-parse HEAD");
    ASSERT_EQ(round(b), -1);
    EXPECT_NE(std::string(wikidb_last_error()).find("unrelated histories"), std::string::npos);
    EXPECT_EQ(git(b.root, "rev-parse HEAD"), before);
    EXPECT_EQ(b.page("P"), "<missing>");
    wikidb_sync_status st;
    ASSERT_EQ(wikidb_get_sync_status(b.h, &st), 0);
    EXPECT_NE(std::string(st.error).find("unrelated"), std::string::npos);
    EXPECT_EQ(st.failures, 1);
    allow_unrelated = 1;
    ASSERT_NO_FATAL_FAILURE(must_round(b));
    EXPECT_EQ(b.page("P"), "a\n");
    EXPECT_EQ(b.page("Other"), "b\n");
    ASSERT_EQ(wikidb_get_sync_status(b.h, &st), 0);
    // One successful round clears both the count and the error text.
    EXPECT_EQ(st.failures, 0);
    EXPECT_STREQ(st.error, "");
}

// Each case pushes one bad commit straight to the remote with plain git, as a foreign client
// could, and b's round must name the reason and change nothing locally.
TEST_F(Sync, TreesTheStoreCannotHoldAreRefusedWithTheReason)
{
    const struct {
        const char *name;
        const char *make; /* shell, in a clone of the remote */
        const char *reason;
    } cases[] = {
        {"symbolic link", "ln -s /etc/passwd pages/Link.wiki", "a symbolic link"},
        {"file outside pages and files", "echo x > run.sh", "no page file"},
        {"hidden page name", "echo x > pages/.hidden.wiki", "cannot hold"},
        {"hidden file name", "mkdir -p files && echo x > files/.hidden", "cannot hold"},
        {"symbolic link among files", "mkdir -p files && ln -s /etc/passwd files/pw",
         "a symbolic link"},
        {"larger than the limit", "head -c 5000 /dev/zero > pages/Big.wiki",
         "larger than the limit"},
    };
    ASSERT_NO_FATAL_FAILURE(share());
    // In bytes, and set after share so that only the rounds below run under it. The shared pages
    // take 26 bytes, so the small cases stay under 4000 and fail for their own reasons, while the
    // 5000-byte page exceeds it.
    limit = 4000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string work = dir / "clone";
        sh("rm -rf " + shell_quote(work) + " && git clone -q " + shell_quote(remote) + " " +
           shell_quote(work) + " 2>&1");
        sh("cd " + shell_quote(work) + " && " + c.make +
           " && git add -A && git -c user.name=E -c " +
           "user.email=e@e commit -qm bad && git push -q origin HEAD:main 2>&1");
        // b refused the earlier bad commits, so this is still the commit of share in each pass.
        const std::string before = git(b.root, "rev-parse HEAD");
        ASSERT_EQ(round(b), -1);
        EXPECT_NE(std::string(wikidb_last_error()).find(c.reason), std::string::npos)
            << wikidb_last_error();
        EXPECT_EQ(git(b.root, "rev-parse HEAD"), before);
        EXPECT_EQ(b.stray(), "");
        // Puts the remote back on the last good commit, or the next clone would contain this
        // case's bad file as well. The first 40 characters are the hash without git's newline.
        git(remote, "update-ref refs/heads/main " + before.substr(0, 40));
    }
}

/* A sync killed while it moved the tree: the next writer finds HEAD and
 * the page files of one commit, the old or the merged, never a mixture. */
TEST_F(Sync, KilledRoundIsAllOrNothing)
{
    // The two stages lie on either side of the move of the tree: after "sync-recorded" the old
    // commit must be whole again, after "sync-moved" the merged one must be.
    ASSERT_NO_FATAL_FAILURE(share());
    for (const char *stage : {"sync-recorded", "sync-moved"}) {
        SCOPED_TRACE(stage);
        ASSERT_NO_FATAL_FAILURE(a.save("P", std::string("a at ") + stage + "\n"));
        ASSERT_NO_FATAL_FAILURE(a.save("Q", std::string("q at ") + stage + "\n"));
        ASSERT_NO_FATAL_FAILURE(must_round(a));
        // A commit of b's own, so the killed round has to merge and cannot simply fast-forward.
        ASSERT_NO_FATAL_FAILURE(b.save("R", std::string("r at ") + stage + "\n"));
        const std::string before = git(b.root, "rev-parse HEAD");
        ASSERT_NO_FATAL_FAILURE(kill_round_at(b, stage));
        const std::string intent = b.root + "/.git/halbrin-sync-intent";
        // The intent file is what the killed round leaves for the next opener. Its presence here
        // shows that the kill struck in the critical stretch, and its absence after the open shows
        // that the repair ran.
        ASSERT_TRUE(exists(intent));
        /* Killed inside git's move: some files are the new ones already. */
        if (std::string(stage) == "sync-recorded")
            write_file(b.root + "/pages/P.wiki", std::string("a at ") + stage + "\n");
        // A new handle on b's root stands for the next process: opening it is what triggers the
        // repair. b's earlier handle stays open and is used again for the save in the next pass.
        machine next;
        ASSERT_NO_FATAL_FAILURE(next.open(b.root));
        EXPECT_EQ(next.stray(), "");
        EXPECT_FALSE(exists(intent));
        const bool moved = git(b.root, "rev-parse HEAD") != before;
        EXPECT_EQ(moved, std::string(stage) == "sync-moved");
        // If the move was undone, P must be the text of the old HEAD and not the new text written
        // by hand above. If it was done, P is a's text.
        EXPECT_EQ(next.page("P"), moved ? std::string("a at ") + stage + "\n"
                                        : git(b.root, "show HEAD:pages/P.wiki"));
        // A repair only restores a whole state. The next round does what is left: after the first
        // stage it repeats the merge, and after either it brings a's Q and b's R together.
        ASSERT_NO_FATAL_FAILURE(must_round(next));
        EXPECT_EQ(next.page("Q"), std::string("q at ") + stage + "\n");
        EXPECT_EQ(next.page("R"), std::string("r at ") + stage + "\n");
        EXPECT_EQ(next.stray(), "");
        // Brings a up to b's merge, so the next stage starts from a common commit.
        ASSERT_NO_FATAL_FAILURE(must_round(a));
    }
}

/* Hand edits made between a killed round and its repair, to pages and
 * files the round was not changing, survive the repair and travel with the
 * next round; the paths the round was changing are whole again. */
TEST_F(Sync, RepairOfAKilledRoundKeepsHandEditsElsewhere)
{
    ASSERT_NO_FATAL_FAILURE(share());
    // Committed on b only and not yet pushed, so the round about to be killed has no change to
    // make to this file in b's tree.
    ASSERT_NO_FATAL_FAILURE(b.upload("kept.txt", "kept\n"));
    for (const char *stage : {"sync-recorded", "sync-moved"}) {
        SCOPED_TRACE(stage);
        ASSERT_NO_FATAL_FAILURE(a.save("P", std::string("a at ") + stage + "\n"));
        ASSERT_NO_FATAL_FAILURE(a.upload("pulled.txt", std::string("pulled at ") + stage + "\n"));
        ASSERT_NO_FATAL_FAILURE(must_round(a));
        ASSERT_NO_FATAL_FAILURE(b.save("R", std::string("r at ") + stage + "\n"));
        ASSERT_NO_FATAL_FAILURE(kill_round_at(b, stage));
        // The stage is part of each text so that the second pass writes something new. With fixed
        // texts the files would already hold them, and there would be no hand edit left to
        // preserve.
        const std::string q = std::string("q by hand at ") + stage + "\n",
                          made = std::string("made by hand at ") + stage + "\n",
                          kept = std::string("kept by hand at ") + stage + "\n";
        // Q and kept.txt are tracked files with changes, Hand.wiki in the first pass is untracked.
        // A repair that reset the whole tree would lose the first two, and one that cleaned it
        // would lose the third.
        write_file(b.root + "/pages/Q.wiki", q);
        write_file(b.root + "/pages/Hand.wiki", made);
        write_file(b.root + "/files/kept.txt", kept);
        machine next;
        ASSERT_NO_FATAL_FAILURE(next.open(b.root));
        EXPECT_FALSE(exists(b.root + "/.git/halbrin-sync-intent"));
        EXPECT_EQ(next.page("Q"), q);
        EXPECT_EQ(next.page("Hand"), made);
        EXPECT_EQ(next.file("kept.txt"), kept);
        const bool moved = std::string(stage) == "sync-moved";
        // P is among the paths the round was changing, so it must match whichever commit HEAD
        // names after the repair.
        EXPECT_EQ(next.page("P"), git(b.root, "show HEAD:pages/P.wiki"));
        /* The file is new to b in the first stage, which ran first. */
        EXPECT_EQ(next.file("pulled.txt"),
                  moved ? std::string("pulled at ") + stage + "\n" : "<missing>");
        ASSERT_NO_FATAL_FAILURE(must_round(next));
        EXPECT_EQ(next.stray(), "");
        // a gets the hand edits only because the round before committed and pushed them.
        ASSERT_NO_FATAL_FAILURE(must_round(a));
        EXPECT_EQ(a.page("Q"), q);
        EXPECT_EQ(a.page("Hand"), made);
        EXPECT_EQ(a.file("kept.txt"), kept);
        EXPECT_EQ(a.page("P"), std::string("a at ") + stage + "\n");
        EXPECT_EQ(a.file("pulled.txt"), std::string("pulled at ") + stage + "\n");
    }
}

/* A push that the remote refuses because it moved on after our fetch: the
 * round fetches, integrates and pushes again. */
TEST_F(Sync, NonFastForwardPushIsFetchedIntegratedAndPushedAgain)
{
    ASSERT_NO_FATAL_FAILURE(share());
    // Saved but deliberately not pushed: this commit is the one that the wrapper script slips in.
    ASSERT_NO_FATAL_FAILURE(a.save("Q", "q by a\n"));
    /* Before b's first push, a's commit lands on the remote, as if a had
     * pushed it in the moment between b's fetch and b's push. */
    TempDir wrap;
    // Marks that the race has been staged. The script creates it before its own push, so just the
    // first push of the round is beaten, and the retry goes through.
    const std::string flag = wrap / "raced";
    // Stands in for git on the PATH. The spaces around $* let " push " match only as a whole word.
    // Real git is called by its full path, or the script would call itself, and the final exec
    // hands over the original arguments unchanged.
    write_script(wrap.path(), "case \" $* \" in *' push '*) if [ ! -e " + shell_quote(flag) +
                                  " ]; then : > " + shell_quote(flag) + "; " +
                                  shell_quote(real_git()) + " -C " + shell_quote(a.root) +
                                  " push -q " + shell_quote(remote) +
                                  " HEAD:refs/heads/main; fi;; esac\nexec " +
                                  shell_quote(real_git()) + " \"$@\"");
    ASSERT_NO_FATAL_FAILURE(b.save("P", "p by b\n"));
    {
        // Confined to this block, so the later git calls and a's round run the real program
        // directly.
        PathOverride path(wrap.path());
        ASSERT_NO_FATAL_FAILURE(must_round(b));
    }
    // Without the flag no push was seen and the race never happened, so the checks below would
    // prove nothing.
    ASSERT_TRUE(exists(flag));
    EXPECT_EQ(git(b.root, "rev-parse HEAD"), remote_head());
    EXPECT_EQ(b.page("Q"), "q by a\n");
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    EXPECT_EQ(a.page("P"), "p by b\n");
}

/* A free TCP port on 127.0.0.1 (taken and let go again). */
int free_port()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // The braces zero the port, which asks the kernel to pick a free one. getsockname then reads
    // back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

/* git daemon serving the folder base on port, writable, until stopped. */
class daemon_process {
public:
    daemon_process(const std::string &base, int port) : base_(base), port_(port) {}
    // Stops the server also when a failed ASSERT leaves the test early.
    ~daemon_process() { stop(); }
    // May be called again after stop, on the same port, so the address clients use stays valid
    // across an outage.
    void start()
    {
        pid_ = fork();
        if (pid_ == 0) {
            const std::string base = "--base-path=" + base_,
                              port = "--port=" + std::to_string(port_);
            // --export-all serves repositories that lack git's export marker file, receive-pack
            // permits pushes, and --reuseaddr allows the same port to be bound again soon after a
            // stop.
            execlp("git", "git", "daemon", "--listen=127.0.0.1", port.c_str(), base.c_str(),
                   "--export-all", "--enable=receive-pack", "--reuseaddr", base_.c_str(),
                   static_cast<char *>(nullptr));
            // If exec fails, the child must end here and not go on as a second copy of the test.
            _exit(127);
        }
        /* Ready when it answers. */
        for (int i = 0; i < 100; i++) {
            // The bare repository may still be empty, and ls-remote succeeds on that too, so the
            // first start is recognised. The loop sleeps at most 100 times 50 ms, 5 seconds
            // besides the time of the calls themselves.
            if (sh("git ls-remote git://127.0.0.1:" + std::to_string(port_) +
                   "/remote.git >/dev/null 2>&1; echo $?") == "0\n")
                return;
            usleep(50000);
        }
    }
    void stop()
    {
        // Also needed for correctness of kill: a pid of -1 would signal every process the user may
        // signal, and 0 the whole process group of the test.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        // Makes a second stop, such as the one from the destructor, do nothing.
        pid_ = -1;
    }

private:
    std::string base_;
    int port_;
    pid_t pid_ = -1;
};

// The rounds go through a server that can be taken away, while the saves go to the local
// repository and must succeed without it.
TEST_F(Sync, RemoteDownLeavesSavesAloneAndTheyArePushedLater)
{
    const int port = free_port();
    const std::string url = "git://127.0.0.1:" + std::to_string(port) + "/remote.git";
    daemon_process daemon(dir.path(), port);
    daemon.start();
    ASSERT_NO_FATAL_FAILURE(a.save("P", "first\n"));
    ASSERT_EQ(round(a, url), 0) << wikidb_last_error();
    daemon.stop();
    ASSERT_NO_FATAL_FAILURE(a.save("P", "while down\n"));
    ASSERT_NO_FATAL_FAILURE(a.save("Q", "also while down\n"));
    EXPECT_EQ(round(a, url), -1);
    // A second try with the server still gone, to show that failures add up and do not merely set
    // a flag.
    EXPECT_EQ(round(a, url), -1);
    wikidb_sync_status st;
    ASSERT_EQ(wikidb_get_sync_status(a.h, &st), 0);
    EXPECT_EQ(st.failures, 2);
    EXPECT_NE(std::string(st.error), "");
    // Two saves since the last push, one of P and one of Q, each a commit of its own.
    EXPECT_EQ(st.ahead, 2);
    EXPECT_EQ(a.page("P"), "while down\n");
    daemon.start();
    ASSERT_EQ(round(a, url), 0) << wikidb_last_error();
    ASSERT_EQ(round(b, url), 0) << wikidb_last_error();
    EXPECT_EQ(b.page("P"), "while down\n");
    EXPECT_EQ(b.page("Q"), "also while down\n");
    ASSERT_EQ(wikidb_get_sync_status(a.h, &st), 0);
    EXPECT_EQ(st.failures, 0);
    EXPECT_EQ(st.ahead, 0);
    EXPECT_GT(st.last_push, 0);
}

/* The round after a commit backs off after failures, up to the interval,
 * and leaves the work to a round that is already running. */
TEST_F(Sync, RoundAfterCommitBacksOffAndDefersToARunningRound)
{
    ASSERT_NO_FATAL_FAILURE(a.save("P", "p\n"));
    const std::string gone = dir / "gone.git";
    // Filled in here because round() calls wikidb_sync_round, while this test needs
    // wikidb_sync_after_commit with its interval argument.
    wikidb_sync_settings s{};
    s.remote = gone.c_str();
    s.branch = "main";
    s.author = "Sync <sync@test>";
    // No failure is on record yet, so the round is tried at once and fails, as no repository
    // exists at that path.
    ASSERT_EQ(wikidb_sync_after_commit(a.h, &s, 300), -1);
    wikidb_sync_status st;
    ASSERT_EQ(wikidb_get_sync_status(a.h, &st), 0);
    const long long tried = st.last_attempt;
    /* Within the backoff: not tried again. */
    EXPECT_EQ(wikidb_sync_after_commit(a.h, &s, 300), 0);
    ASSERT_EQ(wikidb_get_sync_status(a.h, &st), 0);
    EXPECT_EQ(st.failures, 1);
    EXPECT_EQ(st.last_attempt, tried);
    /* An interval shorter than the backoff bounds it. */
    sleep(1);
    EXPECT_EQ(wikidb_sync_after_commit(a.h, &s, 1), -1);
    ASSERT_EQ(wikidb_get_sync_status(a.h, &st), 0);
    EXPECT_EQ(st.failures, 2);

    /* Another round holds the sync lock: this one asks it for one more. */
    s.remote = remote.c_str();
    const std::string lock_path = a.root + "/.git/halbrin-sync-lock";
    // flock belongs to the open file and not to the process, so this descriptor blocks the store's
    // own lock attempt even though both are in one process.
    const int held = open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // Deferring counts as success. The request is left in the sync-again file, and the empty
    // rev-parse below shows that nothing was pushed.
    EXPECT_EQ(wikidb_sync_after_commit(a.h, &s, 0), 0);
    EXPECT_TRUE(exists(a.root + "/.git/halbrin-sync-again"));
    EXPECT_EQ(git(remote, "rev-parse -q --verify main"), "");
    // Closing the only descriptor releases the lock. The next round can then run, and it also
    // removes the request it has fulfilled.
    close(held);
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    EXPECT_FALSE(exists(a.root + "/.git/halbrin-sync-again"));
    EXPECT_EQ(remote_head(), git(a.root, "rev-parse HEAD"));
}

/* The program a timer or cron runs: the settings from the environment,
 * the outcome as its exit status and standard error. */
TEST_F(Sync, ProgramRunsOneRound)
{
    const std::string program = HB_SYNC_PROGRAM;
    ASSERT_NO_FATAL_FAILURE(a.save("P", "by a\n"));
    int status = 0;
    // env -u removes a remote that the tester's own environment might supply, so the program
    // really has none.
    std::string said = sh(
        "env -u WIKI_SYNC_REMOTE " + program + " " + shell_quote(a.root) + " 2>&1", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(said.find("no remote"), std::string::npos) << said;
    const std::string env = "WIKI_SYNC_REMOTE=" + shell_quote(remote) + " WIKI_SYNC_BRANCH=main ";
    said = sh(env + program + " " + shell_quote(a.root) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    // Success is silent, so a timer that reports output has nothing to send.
    EXPECT_EQ(said, "");
    EXPECT_EQ(remote_head(), git(a.root, "rev-parse HEAD"));
    // With no argument given, the root comes from WIKI_ROOT.
    said = sh(env + "WIKI_ROOT=" + shell_quote(b.root) + " " + program + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(b.page("P"), "by a\n");
    said = sh("WIKI_SYNC_REMOTE=" + shell_quote(dir / "gone.git") + " " + program + " " +
                  shell_quote(a.root) + " 2>&1",
              &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(said.find("gone.git"), std::string::npos) << said;
}

/* A copy that takes in a long history leaves its indexing to one
 * background build, which ends with the index whole. */
TEST_F(Sync, ProgramLeavesALargePullToTheBackgroundBuild)
{
    ASSERT_NO_FATAL_FAILURE(a.save("P", "0\n"));
    // The git helper's arguments pass through a shell, so more commands can be chained on. Each
    // needs its own -C, because the helper's folder applies to the first only. Plain commits
    // bypass the store, and -a suffices because the save above made P a tracked file.
    git(a.root, "config user.name Ann && git -C " + shell_quote(a.root) +
                    " config user.email ann@a && for i in $(seq 120); do echo $i >" +
                    shell_quote(a.root + "/pages/P.wiki") + " && git -C " + shell_quote(a.root) +
                    " commit -qam \"edit $i\" || exit 1; done");
    // One save plus 120 commits. It also catches a loop that stopped early.
    ASSERT_EQ(commit_count(a.root), 121);
    ASSERT_NO_FATAL_FAILURE(must_round(a));
    int status = 0;
    const std::string said =
        sh("WIKI_SYNC_REMOTE=" + shell_quote(remote) + " WIKI_SYNC_BRANCH=main " + HB_SYNC_PROGRAM + " " +
               shell_quote(b.root) + " 2>&1",
           &status);
    ASSERT_EQ(status, 0) << said;
    /* The build holds its lock until it is done. */
    const std::string lock = b.root + "/.git/halbrin-index-build";
    // Tests the lock by trying to take it without waiting: failure means another process holds it.
    // If the try succeeds, the close gives it back at once, and a lock file that cannot be opened
    // counts as no build.
    const auto building = [&] {
        const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) close(fd);
        return held;
    };
    // Waits up to 1200 times 50 ms, about 60 seconds. The check after it tells a finished build
    // from a wait that ran out.
    for (int i = 0; i < 1200 && building(); i++) usleep(50 * 1000);
    ASSERT_FALSE(building());
    const std::string counted =
        sh("python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(\"SELECT count(*) FROM "
           "commits\").fetchone()[0])' " +
           shell_quote(b.root + "/.git/halbrin-index.sqlite"));
    // One row for each commit of the history, so the build skipped none and counted none twice.
    EXPECT_EQ(counted, "121\n");
}

} // namespace

/* A file on one side where the other has a folder of the same name (a page
 * against a folder of subpages, an upload against a folder of uploads):
 * the round that merges keeps its own side, and both wikis end alike.  No
 * conflict is noted: the other copy has no version of the page to offer. */
TEST_F(Sync, FileAgainstFolderKeepsOurs)
{
    ASSERT_NO_FATAL_FAILURE(share());
    for (const bool file_pushes_first : {false, true}) {
        SCOPED_TRACE(file_pushes_first ? "the file pushes first" : "the folder pushes first");
        // A suffix for each pass, so the second does not meet the names left by the first.
        const std::string n = file_pushes_first ? "2" : "1";
        ASSERT_NO_FATAL_FAILURE(a.save(("A" + n).c_str(), "a file\n"));
        ASSERT_NO_FATAL_FAILURE(a.upload(("f" + n).c_str(), "a file\n"));
        // A page title maps to pages/<title>.wiki, so A1 is the file pages/A1.wiki while the title
        // A1.wiki/B needs a folder of exactly that name. Git cannot hold both in one tree.
        ASSERT_NO_FATAL_FAILURE(b.save(("A" + n + ".wiki/B").c_str(), "in a folder\n"));
        ASSERT_NO_FATAL_FAILURE(b.upload(("f" + n + "/b.png").c_str(), "in a folder\n"));
        // Whoever goes second has to merge and keeps its own side. If the folder pushes first, a
        // merges and the file stays; if the file pushes first, b merges and the folder stays.
        machine &first = file_pushes_first ? a : b, &second = file_pushes_first ? b : a;
        ASSERT_NO_FATAL_FAILURE(must_round(first));
        ASSERT_NO_FATAL_FAILURE(must_round(second));
        ASSERT_NO_FATAL_FAILURE(must_round(first));
        const bool file_kept = !file_pushes_first;
        /* Through the store: the tree's files/fN is a folder where the
         * folder was kept. */
        const auto upload = [](machine *m, const std::string &name) {
            wikidb_file_bytes bytes;
            // The bytes are copied with their size while the handle's result is at hand. Any
            // failure reads as "<missing>", which includes asking for a name that is a folder.
            return wikidb_get_file(m->h, name.c_str(), nullptr, &bytes) == 0
                       ? std::string(bytes.data, bytes.size)
                       : std::string("<missing>");
        };
        for (machine *m : {&a, &b}) {
            EXPECT_EQ(m->page(("A" + n).c_str()), file_kept ? "a file\n" : "<missing>");
            EXPECT_EQ(upload(m, "f" + n), file_kept ? "a file\n" : "<missing>");
            EXPECT_EQ(m->page(("A" + n + ".wiki/B").c_str()),
                      file_kept ? "<missing>" : "in a folder\n");
            EXPECT_EQ(upload(m, "f" + n + "/b.png"), file_kept ? "<missing>" : "in a folder\n");
            EXPECT_EQ(m->stray(), "");
            EXPECT_EQ(git(m->root, "rev-parse HEAD"), remote_head());
        }
        char mine[WIKIDB_REVISION_SIZE], other[WIKIDB_REVISION_SIZE];
        EXPECT_EQ(wikidb_sync_conflict(a.h, ("A" + n).c_str(), mine, other), 0);
        EXPECT_EQ(wikidb_sync_conflict(a.h, ("/files/f" + n).c_str(), mine, other), 0);
    }
}

/* A round killed while it moved a file's place to a folder (or back): the
 * next open mends it, and rounds go on. */
TEST_F(Sync, KilledRoundBetweenFileAndFolderIsMended)
{
    ASSERT_NO_FATAL_FAILURE(share());
    for (const char *stage : {"sync-recorded", "sync-moved"}) {
        for (const bool to_folder : {true, false}) {
            SCOPED_TRACE(std::string(stage) + (to_folder ? " to a folder" : " to a file"));
            // Differs in all four combinations. For the first one the titles are Fsync-recorded1
            // and Fsync-recorded1.wiki/B, which compete for one path under pages.
            const std::string name = std::string(stage) + (to_folder ? "1" : "2");
            /* b deletes what a has and makes the other kind in its place. */
            const std::string file = "F" + name, below = "F" + name + ".wiki/B";
            ASSERT_NO_FATAL_FAILURE(a.save((to_folder ? file : below).c_str(), "before\n"));
            ASSERT_NO_FATAL_FAILURE(must_round(a));
            ASSERT_NO_FATAL_FAILURE(must_round(b));
            // The deletion comes first because the old kind occupies the path the new kind needs.
            ASSERT_EQ(wikidb_delete_page(b.h, (to_folder ? file : below).c_str(), "Bob", nullptr),
                      0);
            ASSERT_NO_FATAL_FAILURE(b.save((to_folder ? below : file).c_str(), "after\n"));
            ASSERT_NO_FATAL_FAILURE(must_round(b));
            const std::string before = git(a.root, "rev-parse HEAD");
            // a has no commit of its own since the last exchange, so the killed round only moves
            // forward to b's commit, unlike the earlier kill tests, where it had to merge.
            ASSERT_NO_FATAL_FAILURE(kill_round_at(a, stage));
            machine next;
            ASSERT_NO_FATAL_FAILURE(next.open(a.root));
            EXPECT_FALSE(exists(a.root + "/.git/halbrin-sync-intent"));
            EXPECT_EQ(next.stray(), "");
            const bool moved = git(a.root, "rev-parse HEAD") != before;
            EXPECT_EQ(moved, std::string(stage) == "sync-moved");
            // After "sync-recorded" the old commit is restored, so the new kind is not there yet.
            // After "sync-moved" it is already in place.
            EXPECT_EQ(next.page((to_folder ? below : file).c_str()), moved ? "after\n" : "<missing>");
            ASSERT_NO_FATAL_FAILURE(must_round(next));
            EXPECT_EQ(next.page((to_folder ? below : file).c_str()), "after\n");
            // The old kind must be gone as well, which shows that the path changed kind and
            // nothing of the former page was left behind.
            EXPECT_EQ(next.page((to_folder ? file : below).c_str()), "<missing>");
            EXPECT_EQ(next.stray(), "");
        }
    }
}
