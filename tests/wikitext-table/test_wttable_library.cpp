#include "wttable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

TEST(Library, Version)
{
    EXPECT_STREQ(wttable_version(), HALBRIN_VERSION);
}

TEST(Library, ExportsExactlyItsSixFunctions)
{
    std::string command = std::string("nm -D --defined-only ") + WTTABLE_LIBRARY_PATH;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::set<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) symbols.insert(name);
    }
    const std::set<std::string> expected = {"wttable_has_tables", "wttable_last_error",
                                            "wttable_next_block", "wttable_parse_document",
                                            "wttable_to_html", "wttable_version"};
    EXPECT_EQ(symbols, expected);
}

struct detection_case {
    const char *text;
    int expected;
};

TEST(Library, HasTables)
{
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

/* The blocks a page is cut into: every line the detector counts starts a
 * block, and a block runs through the "|}" that closes it. */
TEST(Library, NextBlockFollowsTheDetector)
{
    struct {
        const char *text;
        size_t from;
        int found;
        size_t start, end;
    } cases[] = {
        {":{|\n| a\n|}\nafter", 0, 1, 0, 11},
        {"x\n :: {| k=1\n|a\n|}", 0, 1, 2, 18},
        {"{|\n{|\n|}\n|}\nz", 0, 1, 0, 12},
        {"{|\n|a", 0, 1, 0, 5},
        {"{|\n|}\n{|\n|}\n", 6, 1, 6, 12},
        {"{|\n|}\n", 6, 0, 0, 0},
        {": :{|\n|}", 0, 0, 0, 0},
        {"a {|\n|}", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        size_t start = 0;
        size_t end = 0;
        EXPECT_EQ(wttable_next_block(c.text, c.from, &start, &end), c.found) << c.text;
        EXPECT_EQ(start, c.start) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
        if (c.from == 0) {
            EXPECT_EQ(wttable_has_tables(c.text), c.found) << c.text;
        }
    }
    EXPECT_EQ(wttable_next_block(nullptr, 0, nullptr, nullptr), 0);
}

TEST(Library, NullTextGivesEmptyResults)
{
    const char *previous = wttable_to_html("{|\n|a\n|}");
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
    EXPECT_STREQ(html, "<table>\n<tr>\n<td>a</td></tr>\n</table>");
    EXPECT_STREQ(document, "before\n<table>\n<tr>\n<td>b</td></tr>\n</table>");
}

TEST(Library, DetectionClearsTheLastError)
{
    std::string deep;
    for (int i = 0; i < 65; ++i) deep += "{|\n";
    EXPECT_STREQ(wttable_parse_document(deep.c_str()), "");
    EXPECT_STREQ(wttable_last_error(), "Failed to parse document tables");
    EXPECT_EQ(wttable_has_tables(deep.c_str()), 1);
    EXPECT_STREQ(wttable_last_error(), "");
}

} // namespace
