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

} // namespace
