/* The functions the table engine offers the front end beyond its exports,
 * through the archive the CGI programs link. */
#include <gtest/gtest.h>

#include <cstddef>

#include "wttable_ext.h"

namespace {

/* The blocks a page is cut into: every line the detector counts starts a
 * block, and a block runs through the "|}" that closes it. */
TEST(TableExt, NextBlockFollowsTheDetector)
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

} // namespace
