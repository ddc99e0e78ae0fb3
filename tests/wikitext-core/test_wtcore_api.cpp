/*
 * Tests the wikitext library through its exported functions: which symbols it offers, its version
 * and error text, and how long a returned string stays valid. Results are pointers into storage
 * that the next call of the same function reuses, so tests copy into a std::string what must
 * outlive such a call.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "exported_symbols.h"
#include "wtcore_cases.h"

namespace {

TEST(WtcoreApi, ExportsExactlyItsFiveFunctions)
{
    // Compares whole sets, so an extra export fails as surely as a missing one.
    EXPECT_EQ(exported_symbols(WTCORE_LIBRARY_FILE),
              (std::set<std::string>{"wtcore_version", "wtcore_last_error", "wtcore_to_html",
                                     "wtcore_extract_links_json", "wtcore_extract_headings_json"}));
}

TEST(WtcoreApi, VersionAndErrors)
{
    EXPECT_STREQ(wtcore_version(), HALBRIN_VERSION);
    wtcore_to_html("x", nullptr);
    EXPECT_STREQ(wtcore_last_error(), "");
}

TEST(WtcoreApi, NullAndEmptyInputs)
{
    // Kept as a raw pointer, because the check after the null call looks at the storage itself; a
    // copy would still hold the old paragraph.
    const char *before = wtcore_to_html("some text", "T");
    EXPECT_STREQ(before, "<p>some text</p>\n");
    const char *html = wtcore_to_html(nullptr, "T");
    ASSERT_NE(html, nullptr);
    EXPECT_STREQ(html, "");
    EXPECT_STREQ(before, "") << "the buffer is reset before the null test";
    EXPECT_STREQ(wtcore_last_error(), "");
    EXPECT_STREQ(wtcore_to_html("", "T"), "");
    EXPECT_STREQ(wtcore_extract_links_json(nullptr), "[]");
    EXPECT_STREQ(wtcore_extract_links_json(""), "[]");
    EXPECT_STREQ(wtcore_extract_headings_json(nullptr), "[]");
    EXPECT_STREQ(wtcore_extract_headings_json(""), "[]");
    EXPECT_STREQ(wtcore_last_error(), "");
}

TEST(WtcoreApi, EachExportKeepsItsOwnResult)
{
    // Copied because the second wtcore_to_html call overwrites it; headings and links stay raw
    // pointers, to show that calls of other exports leave them intact.
    std::string first = wtcore_to_html("one", "T");
    const char *headings = wtcore_extract_headings_json("== H ==");
    const char *links = wtcore_extract_links_json("[[L]]");
    const char *second = wtcore_to_html("two", "T");
    EXPECT_EQ(first, "<p>one</p>\n");
    EXPECT_STREQ(second, "<p>two</p>\n");
    EXPECT_STREQ(headings, "[{\"level\":2,\"text\":\"H\",\"anchor\":\"H\",\"offset\":0}]");
    EXPECT_STREQ(links, "[{\"target\":\"L\",\"text\":\"L\"}]");
}

TEST(WtcoreApi, TitleDoesNotChangeTheOutput)
{
    const char *text = "== A ==\n[[B]] [http://c]\n* d";
    // The copy matters: two raw pointers from this function would show the same, latest text and
    // could hide a difference.
    std::string with_title = wtcore_to_html(text, "Some_Page");
    EXPECT_EQ(wtcore_to_html(text, "Other"), with_title);
    EXPECT_EQ(wtcore_to_html(text, nullptr), with_title);
}

TEST(WtcoreApi, LongResultsAreReturnedWhole)
{
    std::string text;
    // Items run from 0 to 1999, so finding Page 1999 and the closing markup at the end shows that
    // nothing was cut off.
    for (int i = 0; i < 2000; ++i) text += "* [[Page " + std::to_string(i) + "]]\n";
    std::string html = wtcore_to_html(text.c_str(), "T");
    EXPECT_GT(html.size(), 4096u);
    EXPECT_TRUE(html.ends_with("<li><a href=\"/wiki/Page_1999\">Page 1999</a></li>\n</ul>\n"));
    std::string links = wtcore_extract_links_json(text.c_str());
    EXPECT_TRUE(links.ends_with("{\"target\":\"Page 1999\",\"text\":\"Page 1999\"}]"));
}

} // namespace
