/* The page store through its shared library, against real temporary git
 * repositories. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exported_symbols.h"
#include "wikidb_store_test.h"

using namespace wdbtest;

namespace {

// Returns a copy, so that a test can search or compare the text while it goes on calling the
// library.
std::string err()
{
    return wikidb_last_error();
}

// Used for messages whose tail varies, such as an exit code or a system error text. Starting rfind
// at 0 allows a match at the front alone, and a string shorter than the prefix gives false.
bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.rfind(prefix, 0) == 0;
}

} // namespace

// Tests on this fixture work through the handle h on the wiki at root, which starts without
// commits. Counts such as commit_count(root) therefore cover just what the test itself has
// committed.
class WikidbStore : public StoreTest {
protected:
    // Leaving out author and summary passes null for both, which gives the default author and the
    // message "Update <title>".
    int save(const char *title, const char *text, const char *author = nullptr,
             const char *summary = nullptr)
    {
        return wikidb_save_page(h, title, text, author, summary);
    }
};

/* ---- library surface ------------------------------------------------------------------- */

TEST(WikidbLibrary, ExportsExactlyTheThirteenFunctions)
{
    // The sets must be equal, so a function added to the library fails this test just as a missing
    // one does, and the list has to change together with the exports.
    EXPECT_EQ(exported_symbols(WIKIDB_LIBRARY_PATH),
              (std::set<std::string>{
                  "wikidb_version", "wikidb_last_error", "wikidb_open", "wikidb_close",
                  "wikidb_list_pages_json", "wikidb_get_recent_changes_json", "wikidb_save_page",
                  "wikidb_get_page", "wikidb_delete_page", "wikidb_get_history_json",
                  "wikidb_get_revision", "wikidb_get_diff", "wikidb_rollback"}));
}

// Needs no wiki on disk. It fixes what a caller gets back on bad input: "[]" from the list
// functions, null from the page readers, "" from the diff and -1 from the functions that write.
TEST(WikidbLibrary, VersionErrorsAndNullHandles)
{
    EXPECT_STREQ(wikidb_version(), HALBRIN_VERSION);
    // Closing null must simply return, so callers may close the result of a failed open.
    wikidb_close(nullptr);
    EXPECT_EQ(wikidb_open(nullptr), nullptr);
    EXPECT_EQ(err(), "Invalid wiki_root parameter");
    EXPECT_EQ(wikidb_open(""), nullptr);
    EXPECT_EQ(err(), "Invalid wiki_root parameter");
    EXPECT_STREQ(wikidb_list_pages_json(nullptr, nullptr), "[]");
    EXPECT_EQ(err(), "Invalid handle");
    EXPECT_STREQ(wikidb_get_recent_changes_json(nullptr, 5), "[]");
    EXPECT_EQ(err(), "Invalid handle");
    EXPECT_STREQ(wikidb_get_history_json(nullptr, "x"), "[]");
    EXPECT_EQ(err(), "Invalid handle");
    // Saving reports "Invalid handle", while reading, deleting and rolling back report a null
    // handle as invalid parameters with the function's own name.
    EXPECT_EQ(wikidb_save_page(nullptr, "x", "y", nullptr, nullptr), -1);
    EXPECT_EQ(err(), "Invalid handle");
    EXPECT_EQ(wikidb_get_page(nullptr, "x"), nullptr);
    EXPECT_EQ(err(), "Invalid parameters to wikidb_get_page");
    EXPECT_EQ(wikidb_delete_page(nullptr, "x", nullptr, nullptr), -1);
    EXPECT_EQ(err(), "Invalid parameters to wikidb_delete_page");
    EXPECT_EQ(wikidb_get_revision(nullptr, "x", "HEAD"), nullptr);
    EXPECT_EQ(err(), "Invalid parameters to wikidb_get_revision");
    EXPECT_STREQ(wikidb_get_diff(nullptr, "x", "a", "b"), "");
    EXPECT_EQ(err(), "Invalid parameters to wikidb_get_diff");
    EXPECT_EQ(wikidb_rollback(nullptr, "x", "HEAD", nullptr), -1);
    EXPECT_EQ(err(), "Invalid parameters to wikidb_rollback");
}

/* ---- opening ----------------------------------------------------------------------------- */

TEST(WikidbOpen, CreatesTheWikiAndItsSettings)
{
    TempDir dir;
    // Neither "new" nor "wiki" exists yet, so opening has to create the parent folder as well.
    std::string root = dir / "new/wiki";
    wikidb_handle *h = wikidb_open(root.c_str());
    ASSERT_NE(h, nullptr) << err();
    // A successful call leaves an empty error text, which is how callers can tell "" or "[]" as a
    // result from a failure.
    EXPECT_EQ(err(), "");
    EXPECT_TRUE(std::filesystem::is_directory(root + "/pages"));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/meta"));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/.git"));
    // With --local git reads the repository's own config file, so the settings of the user running
    // the tests cannot satisfy these checks.
    EXPECT_EQ(git(root, "config --local user.name"), "Wiki User\n");
    EXPECT_EQ(git(root, "config --local user.email"), "wiki@halbrin.local\n");
    EXPECT_EQ(git(root, "config --local commit.gpgsign"), "false\n");
    EXPECT_EQ(git(root, "config --local core.autocrlf"), "false\n");
    EXPECT_EQ(git(root, "config --local core.quotepath"), "false\n");
    wikidb_close(h);
}

TEST(WikidbOpen, SetUpWikiStartsNoGit)
{
    TempDir dir;
    std::string root = dir / "wiki";
    // The first open does the whole set-up. The counter is created after it, so those git calls
    // stay out of the count.
    wikidb_close(wikidb_open(root.c_str()));
    GitCounter counter;
    // The trailing slashes check that the root is tidied before the existing set-up is looked for.
    wikidb_handle *h = wikidb_open((root + "//").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(counter.count(), 0) << counter.calls();
    EXPECT_EQ(err(), "");
    wikidb_close(h);
}

TEST(WikidbOpen, WritesOnlyMissingOrDifferentSettings)
{
    TempDir dir;
    std::string root = dir / "wiki";
    wikidb_close(wikidb_open(root.c_str()));
    // One setting gets a wrong value and another is taken out, while the remaining ones stay
    // correct and must not be written again.
    git(root, "config --local core.autocrlf true");
    git(root, "config --unset core.quotepath");
    GitCounter counter;
    wikidb_handle *h = wikidb_open(root.c_str());
    ASSERT_NE(h, nullptr);
    // Compares the complete command lines, so the order of the two settings and the options before
    // "config" are fixed too.
    EXPECT_EQ(counter.calls(), "--no-pager -C " + root + " config core.autocrlf false\n" +
                                   "--no-pager -C " + root + " config core.quotepath false\n");
    wikidb_close(h);
    EXPECT_EQ(git(root, "config --local core.autocrlf"), "false\n");
    EXPECT_EQ(git(root, "config --local core.quotepath"), "false\n");
    /* A key set twice is replaced by one value. */
    git(root, "config --add user.name Other");
    // Starts a fresh count, so the check below covers the next open alone.
    counter.reset();
    h = wikidb_open(root.c_str());
    ASSERT_NE(h, nullptr);
    // A single git call has to replace both values; adding a third or leaving the pair would show
    // in the --get-all output.
    EXPECT_EQ(counter.count(), 1);
    wikidb_close(h);
    EXPECT_EQ(git(root, "config --local --get-all user.name"), "Wiki User\n");
}

TEST(WikidbOpen, TrailingSeparatorsAreDropped)
{
    TempDir dir;
    std::string root = dir / "wiki";
    // The C++ literal stands for slash, backslash, slash, so both kinds of separator are mixed at
    // the end of the path.
    wikidb_handle *h = wikidb_open((root + "/\\/").c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(wikidb_save_page(h, "Main", "x", nullptr, nullptr), 0) << err();
    // Reading through the plain root shows that no separator became part of a folder name.
    EXPECT_EQ(read_file(root + "/pages/Main.wiki"), "x");
    wikidb_close(h);
}

TEST(WikidbOpen, WithoutGitOnThePath)
{
    TempDir dir, empty;
    std::string root = dir / "wiki";
    {
        // The override lasts until the end of the inner block. The open after the block finds git
        // again and completes the wiki whose set-up failed here.
        PathOverride p(empty.path(), true);
        EXPECT_EQ(wikidb_open(root.c_str()), nullptr);
        EXPECT_TRUE(starts_with(err(), "posix_spawn for git failed: ")) << err();
    }
    /* A wiki set up before needs no git to open or read. */
    wikidb_handle *h = wikidb_open(root.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(wikidb_save_page(h, "Main", "x", nullptr, nullptr), 0);
    {
        PathOverride p(empty.path(), true);
        wikidb_handle *h2 = wikidb_open(root.c_str());
        ASSERT_NE(h2, nullptr);
        // The current text comes from the page file, so reading it starts no process.
        EXPECT_STREQ(wikidb_get_page(h2, "Main"), "x");
        // Saving and deleting need git for their commit and must report its absence instead of
        // claiming success.
        EXPECT_EQ(wikidb_save_page(h2, "Main", "y", nullptr, nullptr), -1);
        EXPECT_TRUE(starts_with(err(), "posix_spawn for git failed: ")) << err();
        EXPECT_EQ(wikidb_delete_page(h2, "Main", nullptr, nullptr), -1);
        EXPECT_TRUE(starts_with(err(), "posix_spawn for git failed: ")) << err();
        /* The index reflects HEAD, so the history needs no git either. */
        EXPECT_EQ(values_of(wikidb_get_history_json(h2, "Main"), "summary"),
                  std::vector<std::string>{"Update Main"});
        EXPECT_EQ(values_of(wikidb_get_recent_changes_json(h2, 0), "page"),
                  std::vector<std::string>{"Main"});
        // Even HEAD needs git here, because a revision's text is taken from the repository and not
        // from the page file.
        EXPECT_EQ(wikidb_get_revision(h2, "Main", "HEAD"), nullptr);
        EXPECT_TRUE(starts_with(err(), "posix_spawn for git failed: ")) << err();
        wikidb_close(h2);
    }
    wikidb_close(h);
}

/* ---- saving, reading, deleting -----------------------------------------------------------------
 */

TEST_F(WikidbStore, SaveNewPageMakesOneCommit)
{
    ASSERT_EQ(save("Main", "Hello\n"), 0) << err();
    EXPECT_EQ(err(), "");
    EXPECT_EQ(read_file(root + "/pages/Main.wiki"), "Hello\n");
    EXPECT_EQ(commit_count(root), 1);
    EXPECT_EQ(git(root, "log -1 --format='%s|%an|%ae|%cn|%ce'"),
              "Update Main|Wiki User|wiki@halbrin.local|Wiki User|wiki@halbrin.local\n");
    // Lists the files of the commit, which proves that nothing besides the page was recorded.
    EXPECT_EQ(git(root, "show --name-only --format= HEAD"), "pages/Main.wiki\n");
}

TEST_F(WikidbStore, SummaryAndAuthor)
{
    ASSERT_EQ(save("A", "1", "Editor", ""), 0);
    EXPECT_EQ(git(root, "log -1 --format='%s|%an|%ae'"), "Update A|Editor|Editor@halbrin.local\n");
    // An author in the form "Name <address>" is split, and the given address replaces the
    // generated one.
    ASSERT_EQ(save("A", "2", "Bob <bob@example.org>", "typo \"fixed\""), 0);
    EXPECT_EQ(git(root, "log -1 --format='%s|%an|%ae'"), "typo \"fixed\"|Bob|bob@example.org\n");
    // The summary must reach git as message text even though it begins like an option. The space
    // in the name is carried over into the generated address.
    ASSERT_EQ(save("A", "3", "Site Admin", "-m not an option"), 0);
    EXPECT_EQ(git(root, "log -1 --format='%s|%an|%ae'"),
              "-m not an option|Site Admin|Site Admin@halbrin.local\n");
}

TEST_F(WikidbStore, AuthorsGitWouldRefuseStillCommit)
{
    std::string long_name(300, 'L');
    ASSERT_EQ(save("A", "1", long_name.c_str()), 0) << err();
    std::string an = git(root, "log -1 --format=%an");
    // Checks the first 100 letters and leaves open where exactly the name is cut.
    EXPECT_TRUE(starts_with(an, std::string(100, 'L'))) << an;
    ASSERT_EQ(save("A", "2", std::string(125, 'x').c_str()), 0) << err();
    // The newline, the angle brackets and the control byte are dropped and the rest is joined,
    // which turns the input into "Eveevil".
    ASSERT_EQ(save("A", "3", "Eve\n<evil>\x01"), 0) << err();
    EXPECT_EQ(git(root, "log -1 --format=%an"), "Eveevil\n");
    // Nothing remains once the brackets are gone, so the default author steps in.
    ASSERT_EQ(save("A", "4", "<>"), 0) << err();
    EXPECT_EQ(git(root, "log -1 --format=%an"), "Wiki User\n");
    // Here the brackets do not enclose an address, so they are removed as single characters and
    // "abc" is left.
    ASSERT_EQ(save("A", "5", "a>b<c"), 0) << err();
    EXPECT_EQ(git(root, "log -1 --format=%an"), "abc\n");
    // Five saves and five commits: no author text was allowed to cost a user the edit.
    EXPECT_EQ(commit_count(root), 5);
}

TEST_F(WikidbStore, BlankSummaryGetsTheDefaultMessage)
{
    // A summary made of white space is not empty as a string, yet git would strip it to nothing
    // and refuse the commit.
    ASSERT_EQ(save("A", "1", nullptr, " \n "), 0) << err();
    EXPECT_EQ(git(root, "log -1 --format=%s"), "Update A\n");
}

TEST_F(WikidbStore, UnchangedSaveIsNoCommit)
{
    ASSERT_EQ(save("Main", "same"), 0);
    // Saving identical text is a success with nothing to commit, so it returns 0 and leaves no
    // error text.
    ASSERT_EQ(save("Main", "same"), 0) << err();
    EXPECT_EQ(err(), "");
    EXPECT_EQ(commit_count(root), 1);
    /* Also with untracked files and unstaged changes around. */
    write_file(root + "/pages/Loose.wiki", "untracked");
    ASSERT_EQ(save("Main", "same"), 0) << err();
    ASSERT_EQ(save("Other", "o"), 0);
    // Loose.wiki lies untracked in the same folder, and the commit for Other must not pick it up.
    EXPECT_EQ(git(root, "show --name-only --format= HEAD"), "pages/Other.wiki\n");
    write_file(root + "/pages/Other.wiki", "changed on disk");
    // Another page now differs from its committed text. That must neither make this save look like
    // a change nor slip into a commit.
    ASSERT_EQ(save("Main", "same"), 0) << err();
    EXPECT_EQ(commit_count(root), 2);
}

// git translates its messages, so recognising "nothing to commit" must not depend on their English
// wording.
TEST_F(WikidbStore, UnchangedSaveUnderAnotherLocale)
{
    ASSERT_EQ(save("Main", "same"), 0);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    setenv("LANGUAGE", "de", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    // The result is kept and the variables are unset before anything is checked, so later tests
    // run without this locale.
    int rc = save("Main", "same");
    unsetenv("LC_ALL");
    unsetenv("LANGUAGE");
    unsetenv("LANG");
    EXPECT_EQ(rc, 0) << err();
    EXPECT_EQ(commit_count(root), 1);
}

TEST_F(WikidbStore, EmptyAndNullContent)
{
    ASSERT_EQ(save("Empty", ""), 0);
    EXPECT_EQ(read_file(root + "/pages/Empty.wiki"), "");
    EXPECT_STREQ(wikidb_get_page(h, "Empty"), "");
    // Null content is stored as an empty page. Reading it gives "" and not null, which keeps an
    // empty page apart from a missing one.
    ASSERT_EQ(save("Null", nullptr), 0);
    EXPECT_STREQ(wikidb_get_page(h, "Null"), "");
}

TEST_F(WikidbStore, BytesRoundTrip)
{
    // Mixes CRLF and LF line ends, a tab, two-byte and three-byte UTF-8 characters and the byte
    // 0x7f.
    std::string text = "line\r\n\ttab\n\xc3\xa9t\xc3\xa9 \xe2\x82\xac\r\nend \x7f";
    ASSERT_EQ(save("Bytes", text.c_str()), 0);
    EXPECT_EQ(read_file(root + "/pages/Bytes.wiki"), text);
    EXPECT_EQ(wikidb_get_page(h, "Bytes"), text);
    // The committed text is compared as well as the file, because a line-end conversion by git
    // would change the stored copy and leave the file as it was.
    EXPECT_EQ(git(root, "show HEAD:pages/Bytes.wiki"), text);
}

TEST_F(WikidbStore, LargePage)
{
    std::string text;
    while (text.size() < 2 * 1024 * 1024) text += "A fairly ordinary line of wikitext.\n";
    // The line has 36 bytes and the loop stops at the first total of at least 2 MiB (2097152), so
    // 58255 lines or 2097180 bytes are saved.
    ASSERT_EQ(save("Large", text.c_str()), 0);
    EXPECT_EQ(std::string(wikidb_get_page(h, "Large")), text);
}

TEST_F(WikidbStore, SubdirectoryTitles)
{
    ASSERT_EQ(save("A/B", "sub"), 0) << err();
    EXPECT_TRUE(std::filesystem::is_directory(root + "/pages/A"));
    EXPECT_EQ(read_file(root + "/pages/A/B.wiki"), "sub");
    EXPECT_STREQ(wikidb_get_page(h, "A/B"), "sub");
    // Both separators name the same page, for reading here and for saving in the next step.
    EXPECT_STREQ(wikidb_get_page(h, "A\\B"), "sub");
    ASSERT_EQ(save("A\\C", "back"), 0) << err();
    EXPECT_EQ(read_file(root + "/pages/A/C.wiki"), "back");
    EXPECT_EQ(git(root, "show --name-only --format= HEAD"), "pages/A/C.wiki\n");
    EXPECT_STREQ(wikidb_list_pages_json(h, nullptr), "[\"A/B\",\"A/C\"]");
    // Two folder levels are missing at once, and the save has to create both.
    ASSERT_EQ(save("X/Y/Z", "deep"), 0);
    EXPECT_STREQ(wikidb_get_page(h, "X/Y/Z"), "deep");
}

TEST_F(WikidbStore, UnstorableTitlesAreRefusedWithNothingTouched)
{
    ASSERT_EQ(save("Main", "m"), 0);
    // The status is taken with ignored files included, so a leftover of any kind makes the
    // comparison at the end fail.
    std::string before = git(root, "status --porcelain --ignored");
    // A file name may have 255 bytes. 251 letters plus the five of ".wiki" make 256, one too many;
    // the folder name has 256 without a suffix.
    const std::string long_name(251, 'n'), long_folder(256, 'f');
    const std::string long_folder_page = long_folder + "/x";
    // The list covers climbing out with either separator, parts that begin with a dot in either
    // case, an empty part between two slashes and names that are too long.
    for (const char *t :
         {"../x", "a/../../x", "..", "a\\..\\..\\x", "pages/../../../y", ".git/config",
          ".git/hooks/pre-commit", "a/.git/b", ".GIT/x", "../.git/config", ".hidden", "a//b",
          long_name.c_str(), long_folder_page.c_str()}) {
        // A new counter for each title, so the message of a failing check belongs to the title
        // being tried.
        GitCounter counter;
        EXPECT_EQ(save(t, "evil"), -1) << t;
        EXPECT_EQ(err(), "Invalid title");
        EXPECT_EQ(wikidb_get_page(h, t), nullptr);
        EXPECT_EQ(err(), "Invalid parameters to wikidb_get_page");
        EXPECT_EQ(wikidb_delete_page(h, t, nullptr, nullptr), -1);
        EXPECT_EQ(err(), "Invalid parameters to wikidb_delete_page");
        EXPECT_EQ(wikidb_rollback(h, t, "HEAD", nullptr), -1);
        EXPECT_EQ(err(), "Invalid parameters to wikidb_rollback");
        // Refusal comes before the first git call, so no title of this kind gets as far as a
        // command line.
        EXPECT_EQ(counter.count(), 0);
    }
    EXPECT_FALSE(exists(root + "/x.wiki"));
    EXPECT_FALSE(exists(dir / "x.wiki"));
    // Counted from pages/, "pages/../../../y" goes down one folder and up three, which ends beside
    // the wiki root.
    EXPECT_FALSE(exists(dir / "y.wiki"));
    EXPECT_EQ(git(root, "status --porcelain --ignored"), before);
    EXPECT_EQ(commit_count(root), 1);
    EXPECT_EQ(sh("ls -A " + shell_quote(root + "/pages")), "Main.wiki\n");
    // Two dots inside a name are ordinary characters; a whole path part of ".." is what gets
    // refused.
    ASSERT_EQ(save("a..b", "dots"), 0);
    EXPECT_STREQ(wikidb_get_page(h, "a..b"), "dots");
}

TEST_F(WikidbStore, MissingPage)
{
    // A valid title without a page names that title in the error, whereas an empty title is
    // reported as a bad parameter.
    EXPECT_EQ(wikidb_get_page(h, "Nowhere"), nullptr);
    EXPECT_EQ(err(), "Page not found: Nowhere");
    EXPECT_EQ(wikidb_get_page(h, ""), nullptr);
    EXPECT_EQ(err(), "Invalid parameters to wikidb_get_page");
    EXPECT_EQ(save("", "x"), -1);
    EXPECT_EQ(err(), "Invalid title");
    EXPECT_EQ(save(nullptr, "x"), -1);
    EXPECT_EQ(err(), "Invalid title");
}

TEST_F(WikidbStore, SecondGetReplacesTheFirst)
{
    ASSERT_EQ(save("One", "1"), 0);
    ASSERT_EQ(save("Two", "2"), 0);
    // Each text is compared before the next call, so the test does not count on an earlier result
    // outliving a later get.
    EXPECT_STREQ(wikidb_get_page(h, "One"), "1");
    EXPECT_STREQ(wikidb_get_page(h, "Two"), "2");
    EXPECT_EQ(err(), "");
}

TEST_F(WikidbStore, DeletePage)
{
    ASSERT_EQ(save("Gone", "bye"), 0);
    // The author is given and the summary is null, which yields the message "Delete Gone".
    ASSERT_EQ(wikidb_delete_page(h, "Gone", "Remover", nullptr), 0) << err();
    EXPECT_EQ(err(), "");
    EXPECT_FALSE(exists(root + "/pages/Gone.wiki"));
    EXPECT_EQ(git(root, "log -1 --format='%s|%an'"), "Delete Gone|Remover\n");
    EXPECT_EQ(wikidb_get_page(h, "Gone"), nullptr);
    /* A page that does not exist: nothing to commit. */
    EXPECT_EQ(wikidb_delete_page(h, "Never", nullptr, "why"), 0) << err();
    // One save and one delete. Deleting the unknown page succeeded without adding a third commit.
    EXPECT_EQ(commit_count(root), 2);
    /* An untracked page file is removed too. */
    write_file(root + "/pages/Loose.wiki", "x");
    EXPECT_EQ(wikidb_delete_page(h, "Loose", nullptr, nullptr), 0) << err();
    EXPECT_FALSE(exists(root + "/pages/Loose.wiki"));
    /* Saved again under the same title. */
    ASSERT_EQ(save("Gone", "back"), 0);
    // Deleting does not reserve the title; the page can be created again.
    EXPECT_STREQ(wikidb_get_page(h, "Gone"), "back");
}

// The titles contain characters that git reads as wildcards in a path. Each must stand for exactly
// the file of that name.
TEST_F(WikidbStore, LiteralPaths)
{
    ASSERT_EQ(save("AB", "ab"), 0);
    // AB.wiki now differs from its commit. If "A*" were taken as a pattern, saving that page would
    // sweep this change into its commit.
    write_file(root + "/pages/AB.wiki", "changed, not saved");
    ASSERT_EQ(save("A*", "star"), 0) << err();
    EXPECT_EQ(git(root, "show --name-only --format= HEAD"), "pages/A*.wiki\n");
    ASSERT_EQ(save("A?", "q"), 0);
    ASSERT_EQ(save("[A]", "br"), 0);
    // As a pattern "[A]" would match this page "A", so its history below would gain a second
    // entry.
    ASSERT_EQ(save("A", "a"), 0);
    std::string hist = wikidb_get_history_json(h, "A*");
    EXPECT_EQ(values_of(hist, "summary"), std::vector<std::string>{"Update A*"});
    // The size is that of "star". The entries of AB, A? and A would appear beside it if the
    // asterisk matched them.
    EXPECT_EQ(values_of(hist, "size"), std::vector<std::string>{"4"});
    hist = wikidb_get_history_json(h, "[A]");
    EXPECT_EQ(values_of(hist, "summary"), std::vector<std::string>{"Update [A]"});
    ASSERT_EQ(wikidb_delete_page(h, "A*", nullptr, nullptr), 0);
    // A delete by pattern would have taken this file along.
    EXPECT_TRUE(exists(root + "/pages/AB.wiki"));
    EXPECT_EQ(git(root, "show --name-only --format= HEAD"), "pages/A*.wiki\n");
}

/* A page file or folder that is a symbolic link (git records links, so a
 * pushed commit can hold one) is never followed: reading, listing and
 * history see no page, saving and deleting refuse or touch only the link,
 * and nothing outside the wiki is read or written. */
TEST_F(WikidbStore, SymbolicLinksUnderPagesAreNeverFollowed)
{
    const std::string outside = dir / "outside";
    mkdir(outside.c_str(), 0777);
    write_file(outside + "/secret.wiki", "secret");
    write_file(outside + "/Victim.wiki", "untouched");
    ASSERT_EQ(symlink((outside + "/secret.wiki").c_str(), (root + "/pages/Linked.wiki").c_str()),
              0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/pages/Folder").c_str()), 0);
    // A link's target is resolved from the folder that holds the link, so this one leads from
    // pages/ to the repository's own config file.
    ASSERT_EQ(symlink("../.git/config", (root + "/pages/Config.wiki").c_str()), 0);
    // The text is passed on to a shell, so the second git command after && has to name the
    // repository itself, with the path quoted.
    git(root, "add pages && git -C " + shell_quote(root) + " commit -qm links");
    // Counted after the links are committed; none of the refused saves below may raise it.
    const int commits = commit_count(root);

    for (const char *title : {"Linked", "Config", "Folder/secret", "Folder/Victim"}) {
        EXPECT_EQ(wikidb_get_page(h, title), nullptr) << title;
        // Reading treats a link like a missing page, while saving gives its own reason, as the
        // title cannot be used until the link is gone.
        EXPECT_EQ(err(), std::string("Page not found: ") + title);
        EXPECT_EQ(save(title, "overwritten"), -1) << title;
        EXPECT_NE(err().find("symbolic link"), std::string::npos) << err();
    }
    // The target file does not exist yet, so this checks that a linked folder is noticed when a
    // page is created and not just when one is overwritten.
    EXPECT_EQ(save("Folder/New", "x"), -1);
    EXPECT_FALSE(exists(outside + "/New.wiki"));
    EXPECT_EQ(read_file(outside + "/secret.wiki"), "secret");
    EXPECT_EQ(read_file(outside + "/Victim.wiki"), "untouched");
    EXPECT_EQ(commit_count(root), commits);

    ASSERT_EQ(save("Plain", "p"), 0) << err();
    // The links are committed under names ending in .wiki, so the list has to leave them out by
    // file type and not by name.
    EXPECT_STREQ(wikidb_list_pages_json(h, nullptr), "[\"Plain\"]");

    /* Deleting through the linked folder removes nothing outside; deleting
     * a linked page removes the link alone. */
    EXPECT_EQ(wikidb_delete_page(h, "Folder/Victim", nullptr, nullptr), 0) << err();
    // The delete returns 0 as for a page that does not exist, and the file behind the linked
    // folder stays.
    EXPECT_EQ(read_file(outside + "/Victim.wiki"), "untouched");
    EXPECT_EQ(wikidb_delete_page(h, "Linked", nullptr, nullptr), 0) << err();
    // The link's target still exists, so this check can pass only if the link itself has been
    // removed.
    EXPECT_FALSE(exists(root + "/pages/Linked.wiki"));
    EXPECT_EQ(read_file(outside + "/secret.wiki"), "secret");
}

/* The folder pages/ itself may be a link too. */
TEST_F(WikidbStore, LinkedPagesFolderIsNeverFollowed)
{
    const std::string outside = dir / "elsewhere";
    mkdir(outside.c_str(), 0777);
    write_file(outside + "/Main.wiki", "outside");
    // The handle is already open when the folder is exchanged for a link, so each operation has to
    // look again and cannot rely on what was found at opening.
    std::filesystem::remove_all(root + "/pages");
    ASSERT_EQ(symlink(outside.c_str(), (root + "/pages").c_str()), 0);
    // A Main.wiki does exist behind the link; following it would return "outside" instead of null.
    EXPECT_EQ(wikidb_get_page(h, "Main"), nullptr);
    EXPECT_EQ(save("Main", "in"), -1);
    // Covers creating a file, where the save before it tried to overwrite one.
    EXPECT_EQ(save("Fresh", "in"), -1);
    EXPECT_EQ(read_file(outside + "/Main.wiki"), "outside");
    EXPECT_FALSE(exists(outside + "/Fresh.wiki"));
}

/* ---- page list
 * ----------------------------------------------------------------------------------- */

TEST_F(WikidbStore, PageList)
{
    EXPECT_STREQ(wikidb_list_pages_json(h, nullptr), "[]");
    ASSERT_EQ(save("Main", "m"), 0);
    ASSERT_EQ(save("Map", "m"), 0);
    // Titles differ by case, so "main" is a page of its own. In byte order capitals come first,
    // which puts it after "Sub/Page".
    ASSERT_EQ(save("main", "m"), 0);
    ASSERT_EQ(save("Sub/Page", "m"), 0);
    // Neither this file nor the next is a page: one lacks the .wiki suffix, the other has nothing
    // in front of it.
    write_file(root + "/pages/notes.txt", "not a page");
    write_file(root + "/pages/.wiki", "no name");
    write_file(root + "/pages/Untracked.wiki", "listed");
    /* In git's order: untracked files first, then the committed ones. */
    EXPECT_STREQ(wikidb_list_pages_json(h, nullptr),
                 "[\"Untracked\",\"Main\",\"Map\",\"Sub/Page\",\"main\"]");
    EXPECT_EQ(err(), "");
    // The prefix is compared with case, so "main" is left out.
    EXPECT_STREQ(wikidb_list_pages_json(h, "Ma"), "[\"Main\",\"Map\"]");
    // An empty prefix filters nothing, just like null.
    EXPECT_STREQ(wikidb_list_pages_json(h, ""),
                 "[\"Untracked\",\"Main\",\"Map\",\"Sub/Page\",\"main\"]");
    // A prefix ending in a slash selects the pages of one folder.
    EXPECT_STREQ(wikidb_list_pages_json(h, "Sub/"), "[\"Sub/Page\"]");
    EXPECT_STREQ(wikidb_list_pages_json(h, "Zzz"), "[]");
}

TEST_F(WikidbStore, PageListWithQuotedNames)
{
    // git puts names with a double quote or a tab in quotes when it prints them, so they have to
    // be unquoted before they are escaped again for JSON.
    ASSERT_EQ(save("Say \"hi\"", "q"), 0);
    ASSERT_EQ(save("Caf\xc3\xa9", "c"), 0);
    ASSERT_EQ(save("Tab\there", "t"), 0);
    EXPECT_STREQ(wikidb_list_pages_json(h, nullptr),
                 "[\"Caf\xc3\xa9\",\"Say \\\"hi\\\"\",\"Tab\\there\"]");
    std::string recent = wikidb_get_recent_changes_json(h, 0);
    // values_of leaves JSON escapes as they stand, which is why the expected values hold a
    // written-out backslash before the t and the quotes.
    EXPECT_EQ(values_of(recent, "page"),
              (std::vector<std::string>{"Tab\\there", "Caf\xc3\xa9", "Say \\\"hi\\\""}));
}

TEST_F(WikidbStore, BackslashInAFileNameActsAsASeparator)
{
    /* git quotes such a name: it is unquoted first, then '\\' becomes '/'. */
    write_file(root + "/pages/Back\\slash.wiki", "b");
    // On disk the name is Say, backslash, quote, so, quote. The title becomes Say/"so", and its
    // quotes are then escaped for JSON.
    write_file(root + "/pages/Say\\\"so\".wiki", "s");
    EXPECT_STREQ(wikidb_list_pages_json(h, nullptr), "[\"Back/slash\",\"Say/\\\"so\\\"\"]");
    // Once committed, the names reach the library through the commit history instead of the list
    // of untracked files, and the titles must come out the same.
    git(root, "add -A && git -C " + shell_quote(root) + " commit -qm both");
    EXPECT_EQ(values_of(wikidb_get_recent_changes_json(h, 1), "page"),
              (std::vector<std::string>{"Back/slash", "Say/\\\"so\\\""}));
}

/* ---- recent changes -----------------------------------------------------------------------------
 */

TEST_F(WikidbStore, RecentChanges)
{
    // Without a commit there is no HEAD to read from, yet this is an empty result and not an
    // error.
    EXPECT_STREQ(wikidb_get_recent_changes_json(h, 0), "[]");
    EXPECT_EQ(err(), "");
    ASSERT_EQ(save("One", "1", "Ann", "first"), 0);
    // The summary holds quotes, a tab, a backslash and the byte 0x7f. JSON requires escapes for
    // the first three; 0x7f is passed on unchanged.
    ASSERT_EQ(save("Sub/Two", "2", "Ben", "say \"x\"\t\\ \x7f"), 0);
    ASSERT_EQ(wikidb_delete_page(h, "One", nullptr, nullptr), 0);
    write_file(root + "/pages/Untracked.wiki", "u");
    std::string doc = wikidb_get_recent_changes_json(h, 0);
    EXPECT_EQ(err(), "");
    // The delete is a change of its own, so "One" appears twice. The untracked file belongs to no
    // commit and is missing.
    EXPECT_EQ(values_of(doc, "page"), (std::vector<std::string>{"One", "Sub/Two", "One"}));
    EXPECT_EQ(values_of(doc, "author"), (std::vector<std::string>{"Wiki User", "Ben", "Ann"}));
    EXPECT_EQ(values_of(doc, "summary"),
              (std::vector<std::string>{"Delete One", "say \\\"x\\\"\\t\\\\ \x7f", "first"}));
    std::vector<std::string> hashes = values_of(doc, "hash");
    ASSERT_EQ(hashes.size(), 3u);
    EXPECT_EQ(hashes[0], head());
    std::vector<std::string> dates = values_of(doc, "date");
    ASSERT_EQ(dates.size(), 3u);
    // The line from git ends in a newline, so it is cut to the length of the reported date before
    // the two are compared.
    EXPECT_EQ(dates[0], git(root, "log -1 --date=iso --format=%ad").substr(0, dates[0].size()));
    EXPECT_TRUE(
        starts_with(doc, "[{\"hash\":\"" + hashes[0] + "\",\"author\":\"Wiki User\",\"date\":\""));
    /* The limit counts commits. */
    EXPECT_EQ(values_of(wikidb_get_recent_changes_json(h, 2), "page").size(), 2u);
    // A negative limit works like 0 and returns the whole list.
    EXPECT_EQ(values_of(wikidb_get_recent_changes_json(h, -5), "page").size(), 3u);
}

TEST_F(WikidbStore, RecentChangesOfACommitWithTwoPages)
{
    ASSERT_EQ(save("Base", "b"), 0);
    write_file(root + "/pages/P1.wiki", "1");
    write_file(root + "/pages/P2.wiki", "2");
    write_file(root + "/README", "not a page");
    git(root, "add -A && git -C " + shell_quote(root) + " commit -qm both");
    std::string doc = wikidb_get_recent_changes_json(h, 1);
    // One commit yields an entry for each page in it, so a limit of 1 gives two entries here.
    // README lies outside pages/ and gives none.
    EXPECT_EQ(values_of(doc, "page"), (std::vector<std::string>{"P1", "P2"}));
    std::vector<std::string> hashes = values_of(doc, "hash");
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_EQ(values_of(doc, "summary"), (std::vector<std::string>{"both", "both"}));
}

/* ---- history, revisions, diffs
 * ---------------------------------------------------------------------- */

TEST_F(WikidbStore, History)
{
    ASSERT_EQ(save("Page", "one", "A1", "s1"), 0);
    ASSERT_EQ(save("Other", "x"), 0);
    ASSERT_EQ(save("Page", "three", "A2", "s\"2\\"), 0);
    ASSERT_EQ(save("Page", "fifteen bytes!!", "A3", "s3"), 0);
    // Created after the saves, so their git processes are not counted against the history call.
    GitCounter counter;
    std::string doc = wikidb_get_history_json(h, "Page");
    EXPECT_LE(counter.count(), 2) << counter.calls();
    EXPECT_EQ(err(), "");
    EXPECT_EQ(values_of(doc, "summary"), (std::vector<std::string>{"s3", "s\\\"2\\\\", "s1"}));
    EXPECT_EQ(values_of(doc, "author"), (std::vector<std::string>{"A3", "A2", "A1"}));
    EXPECT_EQ(values_of(doc, "size"), (std::vector<std::string>{"15", "5", "3"}));
    std::string hash = head();
    EXPECT_TRUE(starts_with(doc, "[{\"hash\":\"" + hash + "\",\"author\":\"A3\",\"date\":\""));
    // The size is the last field and a bare number without quotes, and entries follow each other
    // with a comma and no space.
    EXPECT_NE(doc.find("\",\"summary\":\"s3\",\"size\":15},{\"hash\":\""), std::string::npos);
    EXPECT_EQ(doc.back(), ']');

    ASSERT_EQ(wikidb_delete_page(h, "Page", nullptr, nullptr), 0);
    doc = wikidb_get_history_json(h, "Page");
    // The delete gets an entry with size 0, and the older entries remain readable although the
    // file is gone.
    EXPECT_EQ(values_of(doc, "size"), (std::vector<std::string>{"0", "15", "5", "3"}));

    EXPECT_STREQ(wikidb_get_history_json(h, "Never"), "[]");
    doc = wikidb_get_history_json(h, nullptr);
    // Without a title the history covers the whole wiki: four saves and one delete. No single page
    // is meant, so each size is 0.
    EXPECT_EQ(values_of(doc, "size"), std::vector<std::string>(5, "0"));
    // doc is a copy, so it can be compared with the result of this new call.
    EXPECT_EQ(std::string(wikidb_get_history_json(h, "")), doc);
}

TEST_F(WikidbStore, HistoryOfAFreshWikiIsEmpty)
{
    // On an unborn branch git log fails, so this state has to be recognised and answered with an
    // empty list.
    EXPECT_STREQ(wikidb_get_history_json(h, nullptr), "[]");
    EXPECT_EQ(err(), "");
    EXPECT_STREQ(wikidb_get_history_json(h, "Main"), "[]");
    EXPECT_EQ(err(), "");
}

TEST_F(WikidbStore, HistoryProcessCountDoesNotGrow)
{
    // Save number i writes i letters. Each text differs from the one before, so each of the 30
    // saves makes a commit, beginning with an empty page.
    for (int i = 0; i < 30; i++) ASSERT_EQ(save("Busy", std::string(i, 'x').c_str()), 0);
    GitCounter counter;
    std::string doc = wikidb_get_history_json(h, "Busy");
    /* The saves kept the index up to date: no git at all. */
    EXPECT_EQ(counter.count(), 0) << counter.calls();
    std::vector<std::string> sizes = values_of(doc, "size");
    ASSERT_EQ(sizes.size(), 30u);
    // Newest first, the sizes count down: sizes[0] is 29 and sizes[29] is 0.
    for (size_t i = 0; i < sizes.size(); i++) EXPECT_EQ(sizes[i], std::to_string(29 - i));
}

TEST_F(WikidbStore, Revisions)
{
    // This commit comes before the page exists, which provides a valid revision that does not
    // contain it.
    ASSERT_EQ(save("Other", "o"), 0);
    std::string before = head();
    ASSERT_EQ(save("Page", "v1"), 0);
    std::string h1 = head();
    ASSERT_EQ(save("Page", "v2\n"), 0);
    EXPECT_STREQ(wikidb_get_revision(h, "Page", h1.c_str()), "v1");
    EXPECT_EQ(err(), "");
    EXPECT_STREQ(wikidb_get_revision(h, "Page", "HEAD"), "v2\n");
    // A known commit without the page and an unknown revision end alike: null, with git's failure
    // in the error text.
    EXPECT_EQ(wikidb_get_revision(h, "Page", before.c_str()), nullptr);
    EXPECT_TRUE(starts_with(err(), "git command failed (exit code ")) << err();
    EXPECT_EQ(wikidb_get_revision(h, "Page", "nonsense"), nullptr);
    EXPECT_TRUE(starts_with(err(), "git command failed (exit code ")) << err();
    ASSERT_EQ(save("Empty", ""), 0);
    // An empty revision is "" and not null, so callers must test for null to detect a failure.
    EXPECT_STREQ(wikidb_get_revision(h, "Empty", "HEAD"), "");
    EXPECT_EQ(err(), "");
}

TEST_F(WikidbStore, RevisionArgumentsStartingWithDashRunNoGit)
{
    ASSERT_EQ(save("Page", "v1"), 0);
    std::string out = dir / "written-by-git";
    // git would take this as an option and write its output to the named file. The check on that
    // file at the end shows it was never run this way.
    std::string opt = "--output=" + out;
    GitCounter counter;
    EXPECT_EQ(wikidb_get_revision(h, "Page", opt.c_str()), nullptr);
    EXPECT_EQ(err(), "Invalid parameters to wikidb_get_revision");
    EXPECT_EQ(wikidb_get_revision(h, "Page", ""), nullptr);
    EXPECT_EQ(wikidb_get_revision(h, "Page", nullptr), nullptr);
    EXPECT_EQ(wikidb_get_revision(h, "", "HEAD"), nullptr);
    // The diff answers bad parameters with "", which also means "no difference", so the error text
    // has to be read to tell them apart.
    EXPECT_STREQ(wikidb_get_diff(h, "Page", opt.c_str(), "HEAD"), "");
    EXPECT_EQ(err(), "Invalid parameters to wikidb_get_diff");
    EXPECT_STREQ(wikidb_get_diff(h, "Page", "HEAD", "-R"), "");
    EXPECT_STREQ(wikidb_get_diff(h, "Page", nullptr, "HEAD"), "");
    EXPECT_STREQ(wikidb_get_diff(h, nullptr, "HEAD", "HEAD"), "");
    EXPECT_EQ(wikidb_rollback(h, "Page", "-p", nullptr), -1);
    EXPECT_EQ(err(), "Invalid parameters to wikidb_rollback");
    EXPECT_EQ(wikidb_rollback(h, "Page", "", nullptr), -1);
    // One counter spans all the calls above: each was refused before a process was started.
    EXPECT_EQ(counter.count(), 0) << counter.calls();
    EXPECT_FALSE(exists(out));
}

TEST_F(WikidbStore, Diffs)
{
    ASSERT_EQ(save("Page", "alpha\nbeta\n"), 0);
    std::string h1 = head();
    ASSERT_EQ(save("Page", "alpha\ngamma\n"), 0);
    std::string h2 = head();
    std::string d = wikidb_get_diff(h, "Page", h1.c_str(), h2.c_str());
    EXPECT_EQ(err(), "");
    EXPECT_NE(d.find("--- a/pages/Page.wiki\n+++ b/pages/Page.wiki\n"), std::string::npos) << d;
    EXPECT_NE(d.find("\n@@ -1,2 +1,2 @@\n alpha\n-beta\n+gamma\n"), std::string::npos) << d;
    // Comparing a revision with itself is a real "no difference", so the error text is empty as
    // well.
    EXPECT_STREQ(wikidb_get_diff(h, "Page", h1.c_str(), h1.c_str()), "");
    EXPECT_EQ(err(), "");
    /* A revision git does not know: no text, and git's complaint in the
     * error text only, so a caller can tell it from "no difference". */
    EXPECT_STREQ(wikidb_get_diff(h, "Page", "0123abcd", h2.c_str()), "");
    EXPECT_TRUE(starts_with(err(), "git command failed (exit code ")) << err();
    EXPECT_NE(err().find("0123abcd"), std::string::npos) << err();
}

TEST_F(WikidbStore, GitWarningsAreNeverPageText)
{
    ASSERT_EQ(save("Page", "v1"), 0);
    std::string h1 = head();
    ASSERT_EQ(save("Page", "v2"), 0);
    std::string h2 = head();
    /* A grafts file makes every command that reads commits print a hint; a
     * tag named like an abbreviated object name makes that name ambiguous. */
    write_file(root + "/.git/info/grafts", h1 + "\n");
    std::string short1 = h1.substr(0, 10);
    // The tag points to the commit whose abbreviation it bears. Whichever meaning git picks, the
    // revision is the same and just the warning differs.
    git(root, "tag " + short1 + " " + h1);
    // Makes sure that the set-up really provokes a warning; otherwise the checks below would pass
    // without testing anything.
    ASSERT_NE(git(root, "show " + short1 + ":pages/Page.wiki").find("warning"), std::string::npos);

    EXPECT_STREQ(wikidb_get_revision(h, "Page", short1.c_str()), "v1");
    std::string d = wikidb_get_diff(h, "Page", short1.c_str(), h2.c_str());
    // The diff must begin with git's own header, so a warning in front of it would be noticed.
    EXPECT_EQ(d.rfind("diff --git ", 0), 0u) << d;
    // The results are copied into strings, so one call cannot disturb the text of another while
    // the loop runs.
    for (std::string doc : {d, std::string(wikidb_get_history_json(h, "Page")),
                            std::string(wikidb_get_recent_changes_json(h, 10))}) {
        EXPECT_EQ(doc.find("hint:"), std::string::npos) << doc;
        EXPECT_EQ(doc.find("warning:"), std::string::npos) << doc;
    }
    // Both versions have two bytes. Extra lines in git's output must not shift or spoil the sizes.
    EXPECT_EQ(values_of(wikidb_get_history_json(h, "Page"), "size"),
              (std::vector<std::string>{"2", "2"}));
}

/* ---- rollback
 * --------------------------------------------------------------------------------------- */

TEST_F(WikidbStore, Rollback)
{
    ASSERT_EQ(save("Page", "good"), 0);
    std::string good = head();
    ASSERT_EQ(save("Page", "vandalised"), 0);
    ASSERT_EQ(wikidb_rollback(h, "Page", good.c_str(), nullptr), 0) << err();
    EXPECT_EQ(err(), "");
    EXPECT_STREQ(wikidb_get_page(h, "Page"), "good");
    // The default message quotes the revision as it was passed, here the full hash, and a null
    // author becomes the default one.
    EXPECT_EQ(git(root, "log -1 --format='%s|%an'"), "Rollback Page to " + good + "|Wiki User\n");
    // A rollback adds a commit on top and removes none, so the unwanted version stays in the
    // history.
    EXPECT_EQ(commit_count(root), 3);
    /* Rolling back to the text it already has adds nothing. */
    ASSERT_EQ(wikidb_rollback(h, "Page", good.c_str(), "Someone"), 0) << err();
    EXPECT_EQ(commit_count(root), 3);
    /* Forward again, with an author. */
    ASSERT_EQ(wikidb_rollback(h, "Page", "HEAD~1", "Fixer"), 0) << err();
    // HEAD is the first rollback, so HEAD~1 is the save before it, the one with the text
    // "vandalised".
    EXPECT_STREQ(wikidb_get_page(h, "Page"), "vandalised");
    EXPECT_EQ(git(root, "log -1 --format=%an"), "Fixer\n");
    /* A revision git does not know, or in which the page did not exist. */
    EXPECT_EQ(wikidb_rollback(h, "Page", "nosuchrev", nullptr), -1);
    EXPECT_TRUE(starts_with(err(), "git command failed (exit code ")) << err();
    ASSERT_EQ(save("Late", "l"), 0);
    // The page was saved after this revision, so there is no text to restore, and the current text
    // must survive the failed attempt.
    EXPECT_EQ(wikidb_rollback(h, "Late", good.c_str(), nullptr), -1);
    EXPECT_STREQ(wikidb_get_page(h, "Late"), "l");
}

/* ---- writers
 * ------------------------------------------------------------------------------------------- */

TEST_F(WikidbStore, ConcurrentSavesEachGetTheirOwnCommit)
{
    ASSERT_EQ(save("Start", "s"), 0);
    const int n = 8;
    // The pipe serves as a starting gate. Nothing is written to it: the children block in read()
    // until its last write end is closed and they see the end of the stream.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < n; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child must give up its inherited write end, or its own copy would keep the pipe
            // open and it would wait forever.
            close(gate[1]);
            char c;
            // A signal may interrupt the read, which is no start signal, so it is repeated.
            while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            // Each child opens its own handle instead of using the inherited h, so the writers are
            // separate in the way that unrelated processes are.
            wikidb_handle *mine = wikidb_open(root.c_str());
            std::string title = "Page" + std::to_string(i);
            std::string text = "text of page " + std::to_string(i) + "\n";
            std::string who = "Writer " + std::to_string(i);
            std::string why = "summary " + std::to_string(i);
            int rc = mine ? wikidb_save_page(mine, title.c_str(), text.c_str(), who.c_str(),
                                             why.c_str())
                          : -1;
            wikidb_close(mine);
            // _exit skips the cleanup of the forked test process, so a child neither removes the
            // shared directory nor reports test results.
            _exit(rc == 0 ? 0 : 1);
        }
        kids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]); /* all of them start at once */
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(commit_count(root), n + 1);
    /* Every commit holds exactly its own page, author and message. */
    std::string log = git(root, "log -n8 --format='%x01%an|%s' --name-only");
    // Collects the writer numbers, because a set drops duplicates: a writer recorded twice in
    // place of another would leave it too small.
    std::set<std::string> seen;
    std::istringstream commits(log);
    std::string entry;
    // Each entry begins with the byte 0x01, so this first call takes the empty piece before the
    // first entry.
    std::getline(commits, entry, '\x01');
    while (std::getline(commits, entry, '\x01')) {
        size_t bar = entry.find('|');
        ASSERT_NE(bar, std::string::npos);
        std::string who = entry.substr(0, bar);
        ASSERT_TRUE(starts_with(who, "Writer ")) << entry;
        // "Writer " has seven characters, so the rest is the number the child was started with.
        std::string i = who.substr(7);
        // For writer 3 the entry must read "Writer 3|summary 3", a blank line and
        // "pages/Page3.wiki". A second file or another writer's summary breaks the match.
        EXPECT_EQ(entry, "Writer " + i + "|summary " + i + "\n\npages/Page" + i + ".wiki\n");
        seen.insert(i);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(n));
    // No staged or untracked remains are left by writers that had to wait for each other.
    EXPECT_EQ(git(root, "status --porcelain"), "");
}

TEST_F(WikidbStore, StaleIndexLockIsRemoved)
{
    ASSERT_EQ(save("Main", "1"), 0);
    std::string lock = root + "/.git/index.lock";
    write_file(lock, "");
    // The lock is made two minutes old, which marks it as left behind by a process that is gone.
    ASSERT_EQ(shift_mtime(lock, -120), 0);
    Stopwatch clock;
    ASSERT_EQ(save("Main", "2"), 0) << err();
    // The bound shows that an old lock is cleared away promptly and not waited for at length.
    EXPECT_LT(clock.seconds(), 10.0);
    EXPECT_FALSE(exists(lock));
    EXPECT_EQ(commit_count(root), 2);
}

TEST_F(WikidbStore, YoungIndexLockIsWaitedFor)
{
    ASSERT_EQ(save("Main", "1"), 0);
    std::string lock = root + "/.git/index.lock";
    write_file(lock, "");
    // Plays a git process that is still at work and removes its lock after one second. A save that
    // deleted the young lock itself would finish too early.
    std::thread owner([&] {
        struct timespec ts = {1, 0};
        nanosleep(&ts, nullptr);
        unlink(lock.c_str());
    });
    Stopwatch clock;
    int rc = save("Main", "2");
    double waited = clock.seconds();
    // Joined before the first ASSERT, since that may leave the function, and destroying a thread
    // that is still joinable ends the program.
    owner.join();
    ASSERT_EQ(rc, 0) << err();
    // The clock starts slightly after the thread does, so a little less than the full second is
    // accepted.
    EXPECT_GE(waited, 0.9);
    EXPECT_EQ(commit_count(root), 2);
}

TEST_F(WikidbStore, LockOfAKilledWriterIsReleased)
{
    ASSERT_EQ(save("Main", "1"), 0);

    // Through this pipe the child reports that it holds its locks, so the save cannot start too
    // early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
        // The exclusive lock is taken on the wiki's root directory, where a save has to queue
        // behind it.
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        /* Killed in the middle of a save: the index lock stays behind. */
        int il = open((root + "/.git/index.lock").c_str(), O_RDWR | O_CREAT, 0666);
        if (il >= 0) close(il);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        // Holds the lock until the signal arrives. The kernel releases it when the process dies,
        // without any help from the child.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that fails early ends the stream. The read then
    // returns 0 and the test fails instead of hanging.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    /* A save started now waits for the holder ... */
    std::thread killer([pid] {
        // Half a second passes before the kill, which gives the save time to run into the lock.
        struct timespec ts = {0, 500 * 1000000L};
        nanosleep(&ts, nullptr);
        kill(pid, SIGKILL);
    });
    /* ... and then finds its young index.lock; make it old as if time passed. */
    ASSERT_EQ(shift_mtime(root + "/.git/index.lock", -120), 0);
    Stopwatch clock;
    int rc = save("Main", "2");
    double waited = clock.seconds();
    killer.join();
    int status;
    // Collects the killed child so that it does not remain as a zombie.
    waitpid(pid, &status, 0);
    ASSERT_EQ(rc, 0) << err();
    // The lower bound proves that the save waited for the living holder. It lies under the half
    // second because the clock starts after the killer thread.
    EXPECT_GE(waited, 0.4);
    EXPECT_LT(waited, 10.0);
    EXPECT_EQ(commit_count(root), 2);
}

TEST_F(WikidbStore, LongestFileNames)
{
    std::string name(250, 'n'); /* "n...n.wiki" is 255 bytes, the longest file name */
    // Just inside the limit: one more letter would be refused, as the test with unstorable titles
    // shows.
    ASSERT_EQ(save(name.c_str(), "long"), 0) << err();
    EXPECT_EQ(wikidb_get_page(h, name.c_str()), std::string("long"));
    EXPECT_EQ(std::string(wikidb_list_pages_json(h, nullptr)), "[\"" + name + "\"]");
    // The status also lists untracked files, so it would reveal a helper file left beside the page
    // or a page that was written and not committed.
    EXPECT_EQ(git(root, "status --porcelain --untracked-files=all"), "");
}
