/* The store operations of wikidb_ext.h (moves, followed history, diffs
 * across a move), against real temporary git repositories. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wikidb_ext.h"
#include "wikidb_store_test.h"

using namespace wdbtest;

namespace {

// Copies the library's error text into a string of its own, so EXPECT_EQ compares contents instead
// of pointers and a later library call cannot change what was read.
std::string err()
{
    return wikidb_last_error();
}

class WikidbMove : public StoreTest {};

} // namespace

/* One commit moves the file, with or without a redirect left behind, and
 * the new title's history goes on past the move with the old title named. */
TEST_F(WikidbMove, MoveIsOneCommitAndHistoryFollows)
{
    ASSERT_EQ(wikidb_save_page(h, "Seeds", "one\n", "Ann", "first"), 0);
    // The texts are 4 and 8 bytes long, which gives the sizes checked in the history further down.
    ASSERT_EQ(wikidb_save_page(h, "Seeds", "one\ntwo\n", "Bob", "second"), 0);
    // Read before the move, because afterwards head() names the move commit.
    const std::string second = head();
    // The empty summary selects the default message, and the final 1 leaves a redirect under the
    // old title.
    ASSERT_EQ(wikidb_move_page(h, "Seeds", "Plants/Seeds", "Cy", "", 1), 0) << err();
    EXPECT_EQ(commit_count(root), 3);
    EXPECT_EQ(git(root, "log -1 --format='%s|%an'"), "Move Seeds to Plants/Seeds|Cy\n");
    EXPECT_EQ(read_file(root + "/pages/Seeds.wiki"), "#REDIRECT [[Plants/Seeds]]\n");
    EXPECT_EQ(read_file(root + "/pages/Plants/Seeds.wiki"), "one\ntwo\n");
    EXPECT_EQ(git(root, "status --porcelain"), "");

    // Entries come newest first. The move commit already belongs to the new title and keeps size
    // 8, since moving leaves the text as it was.
    const std::string doc = wikidb_get_history_follow_json(h, "Plants/Seeds");
    EXPECT_EQ(values_of(doc, "summary"),
              (std::vector<std::string>{"Move Seeds to Plants/Seeds", "second", "first"}));
    EXPECT_EQ(values_of(doc, "page"), (std::vector<std::string>{"Plants/Seeds", "Seeds", "Seeds"}));
    EXPECT_EQ(values_of(doc, "size"), (std::vector<std::string>{"8", "8", "4"}));
    EXPECT_EQ(values_of(doc, "hash")[1], second);

    /* Across the move, the diff compares the two files' texts. */
    const char *diff = wikidb_get_diff_between(h, "Seeds", second.c_str(), "Plants/Seeds",
                                               head().c_str());
    // An empty diff and a refusal are different results: "" means equal texts, null means no diff
    // could be made.
    ASSERT_NE(diff, nullptr) << err();
    EXPECT_STREQ(diff, "");
    // With three commits, HEAD~2 is the first save, so the line "two" is what the diff has to add.
    diff = wikidb_get_diff_between(h, "Seeds", head("HEAD~2").c_str(), "Plants/Seeds",
                                   head().c_str());
    ASSERT_NE(diff, nullptr);
    EXPECT_NE(std::string(diff).find("\n+two\n"), std::string::npos) << diff;

    // The 0 leaves no redirect, so the old file disappears. The history then has to follow two
    // moves in a row, from Kept through Plants/Seeds to Seeds.
    ASSERT_EQ(wikidb_move_page(h, "Plants/Seeds", "Kept", "Cy", "tidy", 0), 0) << err();
    EXPECT_FALSE(exists(root + "/pages/Plants/Seeds.wiki"));
    EXPECT_EQ(git(root, "log -1 --format=%s"), "tidy\n");
    EXPECT_EQ(values_of(wikidb_get_history_follow_json(h, "Kept"), "page"),
              (std::vector<std::string>{"Kept", "Plants/Seeds", "Seeds", "Seeds"}));
}

/* Refusals change nothing: a missing source, a taken title, the same
 * title, titles the store refuses. */
TEST_F(WikidbMove, RefusedMovesChangeNothing)
{
    ASSERT_EQ(wikidb_save_page(h, "A", "a", nullptr, nullptr), 0);
    ASSERT_EQ(wikidb_save_page(h, "B", "b", nullptr, nullptr), 0);
    struct {
        const char *from, *to, *error;
    } cases[] = {
        {"Missing", "C", "Page not found: Missing"},
        {"A", "B", "Page already exists: B"},
        {"A", "A", "Invalid parameters to wikidb_move_page"},
        {"A", "../x", "Invalid parameters to wikidb_move_page"},
        {"A", "", "Invalid parameters to wikidb_move_page"},
    };
    for (const auto &c : cases) {
        // A redirect is requested each time, so a move that was refused too late would show up as
        // a changed A.wiki or an extra commit below.
        EXPECT_EQ(wikidb_move_page(h, c.from, c.to, nullptr, nullptr, 1), -1) << c.to;
        EXPECT_EQ(err(), c.error);
    }
    EXPECT_EQ(commit_count(root), 2);
    EXPECT_EQ(read_file(root + "/pages/A.wiki"), "a");
    EXPECT_EQ(read_file(root + "/pages/B.wiki"), "b");
    EXPECT_EQ(git(root, "status --porcelain"), "");
}

TEST_F(WikidbMove, DiffBetweenRefusesWhatItCannotShow)
{
    ASSERT_EQ(wikidb_save_page(h, "A", "a", nullptr, nullptr), 0);
    const std::string a = head();
    EXPECT_EQ(wikidb_get_diff_between(h, "A", a.c_str(), "Nope", a.c_str()), nullptr);
    // HEAD names an existing commit and is refused all the same, although wikidb_get_revision
    // accepts it. The next case, "-p", would read as an option on a git command line.
    EXPECT_EQ(wikidb_get_diff_between(h, "A", "HEAD", "A", a.c_str()), nullptr);
    EXPECT_EQ(wikidb_get_diff_between(h, "A", "-p", "A", a.c_str()), nullptr);
    EXPECT_EQ(wikidb_get_diff_between(h, "A", "0000000000", "A", a.c_str()), nullptr);
    // For an unknown page the history is an empty list, not null.
    EXPECT_STREQ(wikidb_get_history_follow_json(h, "Nope"), "[]");
}
