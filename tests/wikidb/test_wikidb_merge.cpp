/* Saving against a base revision: the check, the three-way merge and the
 * conflict, against real temporary git repositories. */
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "wikidb_ext.h"
#include "wikidb_test_util.h"

using namespace wdbtest;

namespace {

// Every test gets its own repository under a temporary directory, opened before the body and
// closed after it, so page titles and revisions never carry over between tests.
class SaveWithBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        h_ = wikidb_open((dir_ / "wiki").c_str());
        ASSERT_NE(h_, nullptr) << wikidb_last_error();
    }
    void TearDown() override { wikidb_close(h_); }

    std::string revision(const char *title)
    {
        const char *rev = wikidb_page_revision(h_, title);
        EXPECT_NE(rev, nullptr) << wikidb_last_error();
        // A null result fails the test but still yields "", since a std::string can't be built
        // from null. "" is also the normal answer for a page without commits, so only the recorded
        // failure tells the two apart.
        return rev ? rev : "";
    }
    std::string text(const char *title)
    {
        const char *t = wikidb_get_page(h_, title);
        // The placeholder keeps an absent page distinct from one stored with empty text.
        return t ? t : "<missing>";
    }
    // An empty base means the writer saw no page yet. With merge set to 0, a stale base is
    // reported instead of merged.
    int save(const char *title, const char *content, const std::string &base, int merge = 1)
    {
        return wikidb_save_page_base(h_, title, content, "Ann", "edit", base.c_str(), merge, &out_);
    }

    TempDir dir_;
    wikidb_handle *h_ = nullptr;
    // Shared by all saves of a test and rewritten by them, so copy a revision out before the next
    // save if it is needed later.
    wikidb_save_outcome out_{};
};

// Edits to lines one and five leave three untouched lines between them, enough for both to merge.
constexpr const char *k_seeds = "one\ntwo\nthree\nfour\nfive\n";

TEST_F(SaveWithBase, RevisionIsTheLastCommitOfThePage)
{
    EXPECT_EQ(revision("Seeds"), "") << "no commits at all";
    ASSERT_EQ(save("Seeds", k_seeds, ""), WIKIDB_SAVED) << wikidb_last_error();
    const std::string first = revision("Seeds");
    EXPECT_EQ(first.size(), 40u);
    EXPECT_EQ(out_.revision, first);
    EXPECT_STREQ(out_.previous, "");
    ASSERT_EQ(wikidb_save_page(h_, "Other", "x", "Bo", "s"), 0);
    EXPECT_EQ(revision("Seeds"), first) << "a commit of another page is no change of this one";
    EXPECT_EQ(revision("Never"), "");
}

TEST_F(SaveWithBase, ConcurrentEditsMergeOrConflict)
{
    struct merge_case {
        const char *name;
        const char *theirs;
        const char *mine;
        int outcome;
        const char *stored;
    };
    // In "same change" both sides turn line two into 2. The text ends up equal to theirs, yet the
    // outcome is still a merge because the base was stale.
    const merge_case cases[] = {
        {"apart", "ONE\ntwo\nthree\nfour\nfive\n", "one\ntwo\nthree\nfour\nFIVE\n", WIKIDB_MERGED,
         "ONE\ntwo\nthree\nfour\nFIVE\n"},
        {"same line", "one\ntwo\nTHREE\nfour\nfive\n", "one\ntwo\n3\nfour\nfive\n", WIKIDB_CONFLICT,
         "one\ntwo\nTHREE\nfour\nfive\n"},
        {"same change", "one\n2\nthree\nfour\nfive\n", "one\n2\nthree\nfour\nfive\n", WIKIDB_MERGED,
         "one\n2\nthree\nfour\nfive\n"},
    };
    for (const merge_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer difference gives the index 0, 1 or 2, hence a fresh page per case. It works
        // only because c is a reference into the array; a copy would have an unrelated address.
        const std::string title = "Seeds_" + std::to_string(&c - cases);
        ASSERT_EQ(save(title.c_str(), k_seeds, ""), WIKIDB_SAVED) << wikidb_last_error();
        const std::string base = out_.revision;
        ASSERT_EQ(save(title.c_str(), c.theirs, base), WIKIDB_SAVED);
        const std::string theirs_rev = out_.revision;
        // Mine still names the first revision although theirs has replaced it, which is what
        // triggers the three-way merge.
        EXPECT_EQ(save(title.c_str(), c.mine, base), c.outcome) << wikidb_last_error();
        EXPECT_EQ(text(title.c_str()), c.stored);
        EXPECT_EQ(out_.previous, theirs_rev);
        if (c.outcome == WIKIDB_CONFLICT) {
            EXPECT_EQ(out_.revision, theirs_rev) << "the new base is the revision merged against";
            ASSERT_NE(out_.merged, nullptr);
            // Only the disputed line sits between the markers, mine first and theirs second; the
            // lines around it appear once.
            EXPECT_STREQ(
                out_.merged,
                "one\ntwo\n<<<<<<< your edit\n3\n=======\nTHREE\n>>>>>>> other edit\nfour\nfive\n");
        } else {
            EXPECT_EQ(out_.revision, revision(title.c_str()));
            EXPECT_EQ(out_.merged, nullptr);
        }
    }
}

TEST_F(SaveWithBase, CreateCreateIsAConflictAndStaleWithoutMergeSavesNothing)
{
    ASSERT_EQ(save("New", "theirs\n", ""), WIKIDB_SAVED);
    // Both writers started from no page, so there is no common text to merge from and the contents
    // clash as a whole.
    EXPECT_EQ(save("New", "mine\n", ""), WIKIDB_CONFLICT);
    EXPECT_EQ(text("New"), "theirs\n");
    ASSERT_NE(out_.merged, nullptr);
    EXPECT_NE(std::string(out_.merged).find("mine\n=======\ntheirs\n"), std::string::npos)
        << out_.merged;

    const std::string current = revision("New");
    EXPECT_EQ(save("New", "mine\n", "", 0), WIKIDB_STALE);
    EXPECT_EQ(out_.revision, current);
    EXPECT_EQ(text("New"), "theirs\n");
    // The same call with the current revision as base goes through, so merge 0 blocks only stale
    // saves.
    EXPECT_EQ(save("New", "mine\n", current, 0), WIKIDB_SAVED);
    EXPECT_EQ(text("New"), "mine\n");
}

TEST_F(SaveWithBase, RefusesABaseGitCouldMisread)
{
    // In turn: an option, a symbolic name, three hex digits, upper-case hex, and 65 hex digits,
    // one more than a SHA-256 id has.
    for (const char *base : {"--output=x", "HEAD", "abc", "ABCDEF12",
                             "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0"}) {
        EXPECT_EQ(save("Page", "x", base), -1) << base;
        EXPECT_STREQ(wikidb_last_error(), "Invalid base revision");
    }
    EXPECT_EQ(text("Page"), "<missing>");
}

TEST_F(SaveWithBase, RacingSavesOnOneBaseCannotBothOverwrite)
{
    ASSERT_EQ(save("Race", k_seeds, ""), WIKIDB_SAVED);
    const std::string base = out_.revision;
    const std::string root = dir_ / "wiki";
    // The start value matches neither outcome counted below, so a thread that stored nothing can't
    // pass as a save or a conflict.
    int outcomes[2] = {-9, -9};
    std::thread writers[2];
    // Both texts change line five differently, so the later writer can't merge and must get a
    // conflict.
    const char *texts[2] = {"one\ntwo\nthree\nfour\nA\n", "one\ntwo\nthree\nfour\nB\n"};
    for (int i = 0; i < 2; i++) {
        // i is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        writers[i] = std::thread([&, i] {
            wikidb_handle *own = wikidb_open(root.c_str());
            wikidb_save_outcome o{};
            outcomes[i] = wikidb_save_page_base(own, "Race", texts[i], "Ann", "race", base.c_str(),
                                                1, &o);
            wikidb_close(own);
        });
    }
    for (std::thread &t : writers) t.join();
    // Either thread may win, so outcomes are counted rather than matched to a writer: saved plus
    // conflict gives 1 and 1, while two overwrites would give 2 and 0.
    const int saved = (outcomes[0] == WIKIDB_SAVED) + (outcomes[1] == WIKIDB_SAVED);
    const int conflicts = (outcomes[0] == WIKIDB_CONFLICT) + (outcomes[1] == WIKIDB_CONFLICT);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(conflicts, 1);
}

} // namespace
