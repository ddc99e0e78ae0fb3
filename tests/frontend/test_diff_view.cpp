/*
 * Feeds small unified diffs to the table writer and compares the HTML it prints, mostly as a whole
 * table, along with the number of hunks it returns. A diff goes through render, which catches the
 * printed text in memory, while the expected table is put together from row and hunk, so the
 * markup of a line is spelled out in one place. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "diff_view.h"

namespace {

// One run's result: the printed HTML together with the returned hunk count.
struct table {
    std::string html;
    size_t hunks;
};

table render(std::string_view diff) {
    char *data = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&data, &size);
    const size_t hunks = diff_view_write_table(out, diff);
    // Closing comes before data and size are read, since the memory stream brings them up to date
    // only on a flush or close. The buffer then belongs to the caller, who frees it once it is
    // copied.
    std::fclose(out);
    table t{std::string(data, size), hunks};
    std::free(data);
    return t;
}

// The text goes in as it is, so callers pass it already escaped and with its del or ins marks. A
// side that lacks the line gets an empty number.
std::string row(const char *old_no, const char *new_no, const char *marker, const char *cls, const char *text) {
    return std::string("<tr><td class=\"diff-lineno\">") + old_no + "</td><td class=\"diff-lineno\">" + new_no +
           "</td><td class=\"diff-marker\">" + marker + "</td><td class=\"" + cls + "\">" + text + "</td></tr>\n";
}

std::string hunk(long line) {
    return "<tr class=\"diff-hunk\"><td class=\"diff-lineno\"></td><td class=\"diff-lineno\"></td>"
           "<td class=\"diff-marker\">@@</td><td>Line " +
           std::to_string(line) + "</td></tr>\n";
}

constexpr std::string_view s_git_header = "diff --git a/pages/Seeds.wiki b/pages/Seeds.wiki\n"
                                          "index 3b18e51..a2c8f2e 100644\n"
                                          "--- a/pages/Seeds.wiki\n"
                                          "+++ b/pages/Seeds.wiki\n";

/* git's header lines never show; the hunk names its first line; a
 * changed line pair shows only the differing words marked, both ways. */
TEST(DiffView, HeaderDroppedHunkNumberedWordsMarked) {
    const std::string diff = std::string(s_git_header) + "@@ -3,3 +3,3 @@ Intro\n"
                                                         " keep <this>\n"
                                                         "-the quick brown fox\n"
                                                         "+the slow brown dog\n"
                                                         " tail\n";
    const table t = render(diff);
    EXPECT_EQ(t.hunks, 1u);
    // A context line moves both counters on, a deleted line only the old one and an added line
    // only the new one. So the changed pair is 4 on each side and the tail is 5 on both. The
    // shared "brown" stays outside the marks, which splits them in two, and the "Intro" after the
    // hunk's numbers is not shown.
    EXPECT_EQ(t.html, "<table class=\"diff-table\">\n" + hunk(3) +
                          row("3", "3", "", "diff-context", "keep &lt;this&gt;") +
                          row("4", "", "-", "diff-deletedline",
                              "the <del class=\"diffchange\">quick</del> brown <del class=\"diffchange\">fox</del>") +
                          row("", "4", "+", "diff-addedline",
                              "the <ins class=\"diffchange\">slow</ins> brown <ins class=\"diffchange\">dog</ins>") +
                          row("5", "5", "", "diff-context", "tail") + "</table>\n");
    EXPECT_EQ(t.html.find("diff --git"), std::string::npos);
    EXPECT_EQ(t.html.find("pages/Seeds.wiki"), std::string::npos);
}

/* Lines with a partner are compared; a line without one, or a pair that
 * shares no more than blanks, is shown plain.  Content lines that look like git's
 * header lines stay content, counted by the hunk header. */
TEST(DiffView, PairsPlainLinesAndLookalikes) {
    // The header promises three old and two new lines, so "--- not a header" is the deletion of
    // "-- not a header". Partners are matched by position and printed next to each other: first
    // with first, second with second, and "gone" is left over. "abc" and "abd" differ as whole
    // words, so nothing in them is marked.
    const table t = render("@@ -1,3 +1,2 @@\n"
                           "--- not a header\n"
                           "-abc\n"
                           "-gone\n"
                           "++++ xyz\n"
                           "+abd\n");
    EXPECT_EQ(t.html, "<table class=\"diff-table\">\n" + hunk(1) +
                          row("1", "", "-", "diff-deletedline", "-- not a header") +
                          row("", "1", "+", "diff-addedline", "+++ xyz") +
                          row("2", "", "-", "diff-deletedline", "abc") + row("", "2", "+", "diff-addedline", "abd") +
                          row("3", "", "-", "diff-deletedline", "gone") + "</table>\n");
}

TEST(DiffView, NoHunks) {
    // Empty input, an error message and header lines without a hunk all lead to the same table
    // with one message row, and to a count of 0.
    const char *cases[] = {"", "fatal: bad revision 'zz'\n", "diff --git a/x b/x\nindex 1..2\n"};
    for (const char *diff : cases) {
        const table t = render(diff);
        EXPECT_EQ(t.hunks, 0u) << diff;
        EXPECT_EQ(t.html, "<table class=\"diff-table\">\n<tr><td class=\"diff-context\">No differences "
                          "found.</td></tr>\n</table>\n")
            << diff;
    }
}

/* Two hunks, a new file's hunk (-0,0), a pure deletion, a missing final
 * newline marker and an empty context line. */
TEST(DiffView, HunkStartsAndNumbers) {
    // The backslash line gives no row and moves no counter.
    const table created = render("@@ -0,0 +1,2 @@\n+a\n+b\n\\ No newline at end of file\n");
    EXPECT_EQ(created.html, "<table class=\"diff-table\">\n" + hunk(1) + row("", "1", "+", "diff-addedline", "a") +
                                row("", "2", "+", "diff-addedline", "b") + "</table>\n");

    const table two = render("@@ -2 +2 @@\n-x\n+y\n@@ -10,2 +10 @@\n\n-z\n");
    EXPECT_EQ(two.hunks, 2u);
    EXPECT_EQ(two.html, "<table class=\"diff-table\">\n" + hunk(2) + row("2", "", "-", "diff-deletedline", "x") +
                            row("", "2", "+", "diff-addedline", "y") + hunk(10) +
                            row("10", "10", "", "diff-context", "") + row("11", "", "-", "diff-deletedline", "z") +
                            "</table>\n");
}

/* A long rewritten line pair stays cheap: past the table's bound the
 * differing middle is marked whole, shared ends still unmarked. */
TEST(DiffView, LongLinesMarkTheMiddleWhole) {
    // Only the first and last words are shared; the 400 between them differ in each place, which
    // makes a word-by-word comparison large.
    std::string a = "start", b = "start";
    for (int i = 0; i < 400; ++i) {
        a += " a" + std::to_string(i);
        b += " b" + std::to_string(i);
    }
    a += " end";
    b += " end";
    const table t = render("@@ -1 +1 @@\n-" + a + "\n+" + b + "\n");
    EXPECT_NE(t.html.find("start <del class=\"diffchange\">a0 a1 "), std::string::npos);
    EXPECT_NE(t.html.find(" b399</ins> end"), std::string::npos);
    // Marking word by word would leave the shared blanks between the marks and print this
    // sequence. Its absence shows that a0 to a399 lie in one mark.
    EXPECT_EQ(t.html.find("</del> <del"), std::string::npos);
}

}  // namespace
