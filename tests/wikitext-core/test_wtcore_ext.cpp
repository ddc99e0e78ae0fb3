/* The conversions the engine offers the front end beyond its exports,
 * through the archive the CGI programs link. */
#include <gtest/gtest.h>

#include "wtcore_ext.h"

namespace {

/* The inline conversion writes what a paragraph holds, without the
 * paragraph, in a buffer of its own. */
TEST(WtcoreExt, InlineConversionIsAParagraphsContent)
{
    const char *page = wtcore_to_html("[[ A | B ]]", "T");
    const char *inline_html = wtcore_inline_to_html("[[ A | ''B'' ]]s");
    EXPECT_STREQ(inline_html, "<a href=\"/wiki/A\"><i>B</i>s</a>");
    EXPECT_STREQ(page, "<p><a href=\"/wiki/A\">B</a></p>\n");
    EXPECT_STREQ(wtcore_inline_to_html(nullptr), "");
    EXPECT_STREQ(wtcore_last_error(), "");
}

/* The switches reported are those the converter removes: a word it shows
 * (in nowiki, or one underscore short) or never reads (in a comment) sets
 * nothing, and reporting leaves the last HTML alone. */
TEST(WtcoreExt, MagicWordsAreThoseTheConverterRemoves)
{
    const char *page = wtcore_to_html("a", "T");
    const struct {
        const char *text;
        unsigned words;
    } cases[] = {
        {"__toc__\r\n__NoToc__", WTCORE_MAGIC_TOC | WTCORE_MAGIC_NOTOC},
        {"<!--\n__FORCETOC__\n-->__NOEDITSECTION__", WTCORE_MAGIC_NOEDITSECTION},
        {"<nowiki>__NOTOC__</nowiki> _NOTOC__ __FORCETOC_", 0},
        {"<nowiki>open __FORCETOC__", WTCORE_MAGIC_FORCETOC},
    };
    for (const auto &c : cases) EXPECT_EQ(wtcore_magic_words(c.text), c.words) << c.text;
    EXPECT_EQ(wtcore_magic_words(nullptr), 0u);
    EXPECT_STREQ(page, "<p>a</p>\n");
}

} // namespace
