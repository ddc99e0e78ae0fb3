/*
 * Exercises the table library through its exported C functions: version, symbol list, table
 * detection, and the lifetime of results and error text. Returned pointers belong to the library,
 * so several tests hold one across a later call to see whether it changes.
 */
#include "wttable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "exported_symbols.h"

namespace {

TEST(Library, Version)
{
    EXPECT_STREQ(wttable_version(), HALBRIN_VERSION);
}

TEST(Library, ExportsExactlyItsFiveFunctions)
{
    // Comparing whole sets makes an extra exported symbol fail the test just as a missing one
    // does.
    EXPECT_EQ(
        exported_symbols(WTTABLE_LIBRARY_PATH),
        (std::set<std::string>{"wttable_has_tables", "wttable_last_error", "wttable_parse_document",
                               "wttable_to_html", "wttable_version"}));
}

struct detection_case {
    const char *text;
    int expected;
};

TEST(Library, HasTables)
{
    // Blanks may stand before and after a run of colons but not inside it: "  :: {|" counts, ":
    // :{|" does not.
    const detection_case cases[] = {
        {"first\nsecond\n  :: {| class=x\n", 1},
        {"{|", 1},
        {"a\r\n\t:{|\r\n", 1},
        {": \t{|", 1},
        {"a {| b", 0},
        {"plain text\nno tables\n", 0},
        {": :{|", 0},
        {"{", 0},
        {"", 0},
        /* detection reads the text the converter reads, comments gone */
        {"{<!-- x\n-->| a\n|}", 1},
        {"<!--\n{|\n| a\n|}\n-->text", 0},
    };
    for (const detection_case &c : cases) {
        EXPECT_EQ(wttable_has_tables(c.text), c.expected) << c.text;
    }
    EXPECT_EQ(wttable_has_tables(nullptr), 0);
}

TEST(Library, NullTextGivesEmptyResults)
{
    const char *previous = wttable_to_html("{|\n|a\n|}");
    // Without a non-empty result here, the later check that the old pointer reads empty would
    // prove nothing.
    ASSERT_STRNE(previous, "");
    EXPECT_STREQ(wttable_to_html(nullptr), "");
    /* The result block is reset before the null check, so the old pointer now
     * reads as empty too. */
    EXPECT_STREQ(previous, "");
    EXPECT_STREQ(wttable_parse_document(nullptr), "");
    EXPECT_STREQ(wttable_last_error(), "");
}

TEST(Library, EachExportKeepsItsOwnResult)
{
    const char *html = wttable_to_html("{|\n|a\n|}");
    const char *document = wttable_parse_document("before\n{|\n|b\n|}");
    // Checked only after both calls, so a buffer shared by the two exports would show up here.
    EXPECT_STREQ(html, "<table>\n<tr>\n<td>a</td></tr>\n</table>");
    EXPECT_STREQ(document, "before\n<table>\n<tr>\n<td>b</td></tr>\n</table>");
}

TEST(Library, DetectionClearsTheLastError)
{
    std::string deep;
    // Sixty-five unclosed openers nest deeply enough to make the parse fail, which sets the error
    // that detection must then clear.
    for (int i = 0; i < 65; ++i) deep += "{|\n";
    EXPECT_STREQ(wttable_parse_document(deep.c_str()), "");
    EXPECT_STREQ(wttable_last_error(), "Failed to parse document tables");
    EXPECT_EQ(wttable_has_tables(deep.c_str()), 1);
    EXPECT_STREQ(wttable_last_error(), "");
}

} // namespace
