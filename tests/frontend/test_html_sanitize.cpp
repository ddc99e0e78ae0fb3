/*
 * Runs pieces of page HTML through wiki_sanitize_html and compares the result byte for byte.
 * Accepted elements stay tags and lose their refused attributes, while a "<" that opens nothing
 * acceptable becomes "&lt;" and the rest of it stays as text. The tests share no state, since they
 * go through one helper that fills a new buffer on each call. Cases are rows of input and expected
 * output, or attribute values that a loop puts into a tag.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "html_sanitize.h"

namespace {

// The result is copied into a string of its own, so it does not depend on the local buffer after
// the return. The setup check is an EXPECT because the ASSERT macros return without a value and do
// not compile in a function that returns a string.
std::string sanitize(std::string_view html) {
    render_buf out;
    EXPECT_TRUE(render_buf_init(out, 16)); /* small, so growth is exercised */
    wiki_sanitize_html(html, out);
    return std::string(render_buf_view(out));
}

/* Markup the engines and the red-link pass write must pass byte for byte. */
TEST(HtmlSanitize, EngineMarkupPassesUnchanged) {
    // Commas matter here: the ftp and mailto literals have none between them, so they form one
    // case of two links in a row. Attribute values appear with double quotes, single quotes and no
    // quotes, and each style must come out as it went in.
    const char *cases[] = {
        "<p>a <b>b</b> <i>c</i> <b><i>d</i></b></p>\n",
        "<h2 id=\"A_[[B|c]]\">A b</h2>\n<hr />\n",
        "<a href=\"/wiki/Main_Page\">Main Page</a>",
        "<a href=\"#sec\">#sec</a>",
        "<a class=\"new\" href=\"/edit/New_Idea\" title=\"New_Idea (page does not exist)\">New Idea</a>",
        "<a href=\"http://x.org/a?b=1&amp;c\" class=\"external\" rel=\"nofollow\">[1]</a>",
        "<a href=\"https://d\" class=\"external\" rel=\"nofollow\">https://d</a>",
        "<a href=\"ftp://f/x\" class=\"external\" rel=\"nofollow\">f</a>"
        "<a href=\"mailto:a@b\" class=\"external\" rel=\"nofollow\">m</a>",
        "<a href=\"/wiki/http://a\"><a href=\"http://a\" class=\"external\" rel=\"nofollow\">http://a</a></a>",
        "<span style=\"color:red; font-weight:bold\">x</span><span>y</span>",
        "<br><br/><br />&lt;BR&gt;",
        "<code>c</code><s>s</s><del>d</del><sub>1</sub><sup>2</sup><u>u</u><small>m</small>",
        "<ul>\n<li>a\n<ol>\n<li>b</li>\n</ol>\n</li>\n</ul>\n<dl>\n<dt>t</dt>\n<dd>d</dd>\n</dl>\n",
        "<pre>&lt;b&gt;x&lt;/b&gt;\n  y</pre>\n",
        "<table border=1>\n<tr style=\"x\">\n<td align=left>c1</td><td>d</td></tr>\n</table>",
        "<table class=\"wikitable\">\n<caption style=x>Cap</caption>\n<tr>\n<th>h</th>"
        "<td colspan=2 rowspan=\"3\" valign=top width=10 height='4' bgcolor=#fff scope=row>c</td></tr>\n</table>",
        "<dl><dd><table cellpadding=2 cellspacing=0 lang=en dir=ltr id=t>\n<tr><td></td></tr>\n</table></dd></dl>",
        "a > b &amp; c &nbsp; &#123; \"q\" 'a'",
        "",
    };
    for (const char *html : cases)
        EXPECT_EQ(sanitize(html), html);
}

/* Elements outside the list, comments and stray "<" show as text. */
TEST(HtmlSanitize, OtherTagsBecomeText) {
    // Only the "<" is rewritten; a ">" in text stays as it is. In "<<b>>" the first "<" becomes
    // text, the inner tag is kept and the last ">" is text again. A name must match in full, so bb
    // and captionx are not b and caption, and a vertical tab does not end the name a. The div row
    // is the contrast: an accepted element that loses only its onclick.
    struct {
        const char *in, *out;
    } cases[] = {
        {"<script>alert(1)</script>", "&lt;script>alert(1)&lt;/script>"},
        {"<SCRIPT SRC=//x></SCRIPT>", "&lt;SCRIPT SRC=//x>&lt;/SCRIPT>"},
        {"a<!-- hidden -->b", "a&lt;!-- hidden -->b"},
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)>"},
        {"<svg/onload=alert(1)>", "&lt;svg/onload=alert(1)>"},
        {"<form>d</form><style>*{}</style>", "&lt;form>d&lt;/form>&lt;style>*{}&lt;/style>"},
        {"<div class=x onclick=y>d</div>", "<div class=x>d</div>"},
        {"<iframe src=\"/x\"></iframe>", "&lt;iframe src=\"/x\">&lt;/iframe>"},
        {"<textarea><b>", "&lt;textarea><b>"},
        {"<bb>x</bb><spanx>", "&lt;bb>x&lt;/bb>&lt;spanx>"},
        {"<!DOCTYPE html><?php x ?>", "&lt;!DOCTYPE html>&lt;?php x ?>"},
        {"< b> a<3 </ b>", "&lt; b> a&lt;3 &lt;/ b>"},
        {"x <b", "x &lt;b"},
        {"<<b>>", "&lt;<b>>"},
        {"<a\vhref=x>", "&lt;a\vhref=x>"},
        {"<captionx><caption>", "&lt;captionx><caption>"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sanitize(c.in), c.out) << c.in;
        // Sanitizing the output again must change nothing: the "&lt;" written the first time is
        // not escaped twice, and the text left behind does not turn into a tag.
        EXPECT_EQ(sanitize(c.out), c.out) << c.out;
    }
}

/* On kept tags only the listed attributes survive, whatever their case;
 * closing tags lose everything. */
TEST(HtmlSanitize, AttributesOutsideTheListAreDropped) {
    // Kept names and values hold their spelling, as in Class and TD, but spaces around "=" go, and
    // an empty value is written as a pair of quotes. A slash or a closing quote separates
    // attributes as a space does. In "onclick=y/" the slash belongs to the unquoted value and is
    // dropped with it, whereas in "x/" it follows a bare name and stays.
    struct {
        const char *in, *out;
    } cases[] = {
        {"<span onclick=\"evil()\">x</span>", "<span>x</span>"},
        {"<table onmouseover=alert(1) border=1>", "<table border=1>"},
        {"<td ONCLICK='x' Class=\"c\">", "<td Class=\"c\">"},
        {"<a href=\"http://ok\" onmouseover=\"x\">", "<a href=\"http://ok\">"},
        {"<a onclick=\"x\"href=\"/wiki/A\">", "<a href=\"/wiki/A\">"},
        {"<a/onclick=x href=\"/y\">", "<a href=\"/y\">"},
        {"<td x>", "<td>"},
        {"<td nowrap onclick = 'a b' align = left>", "<td align=left>"},
        {"<span href=\"/x\" src=\"/y\" formaction=z>", "<span>"},
        {"<b style=x onclick=y/>", "<b style=x>"},
        /* The "/" that followed a dropped attribute stays apart from a
         * value without quotes: joined, it would be read as part of it
         * ("relative/"), and the output would not read the same again. */
        {"<span style=position:relative x/>", "<span style=position:relative />"},
        {"</td onclick=x>", "</td>"},
        {"<TD Class=\"x\">", "<TD Class=\"x\">"},
        {"<span title='it\"s'>", "<span title='it\"s'>"},
        {"<td align= >", "<td align=\"\">"},
        {"<p =x>", "<p>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sanitize(c.in), c.out) << c.in;
}

TEST(HtmlSanitize, HrefIsJudgedAsABrowserReadsIt) {
    // Character references count as the character they stand for: 106 and hexadecimal 6A are both
    // "j", with or without the semicolon, and leading zeros change nothing. Tabs, line feeds and
    // leading control characters do not hide a scheme either. Relative paths and the empty value
    // are refused too, so an href has to begin in one of the accepted ways.
    const char *refused[] = {
        "javascript:alert(1)",
        "JaVaScRiPt:alert(1)",
        "&#106;avascript:alert(1)",
        "&#x6A;avascript:alert(1)",
        "&#0000106avascript:alert(1)",
        " java\tscript:alert(1)",
        "\x01javascript:x",
        "java&#10;script:x",
        "data:text/html,alert(1)",
        "vbscript:x",
        "javascript&colon;x",
        "relative/path",
        "",
        "&#x;javascript:x",
    };
    for (const char *href : refused) {
        // A refused href takes the whole attribute with it but leaves the element and its text.
        // Both quote styles are tried, since the verdict must not depend on them.
        EXPECT_EQ(sanitize(std::string("<a href=\"") + href + "\">x</a>"), "<a>x</a>") << href;
        EXPECT_EQ(sanitize(std::string("<a href='") + href + "'>x</a>"), "<a>x</a>") << href;
    }
    // These show that decoding works in favour of a link as well: 104 is "h", so the encoded http
    // link is accepted, as is one after a leading space. The value is judged decoded but written
    // out as it came, hence the comparison with the unchanged tag.
    const char *allowed[] = {
        "/wiki/A", "#top",       "//example.org/", "http://a",  "HTTPS://a",
        "ftp://f", "mailto:a@b", "&#104;ttp://a",  " http://a",
    };
    for (const char *href : allowed) {
        const std::string tag = std::string("<a href=\"") + href + "\">x</a>";
        EXPECT_EQ(sanitize(tag), tag) << href;
    }
    // An href with no value at all is dropped like an empty one, and an unquoted value is judged
    // like a quoted one.
    EXPECT_EQ(sanitize("<a href>x</a>"), "<a>x</a>");
    EXPECT_EQ(sanitize("<a href=javascript:x>y</a>"), "<a>y</a>");
}

TEST(HtmlSanitize, StyleThatCanLoadOrRunIsDropped) {
    // Spellings of the same few constructs. The CSS escape \75 and the reference 117 both give
    // "u", so both rows read as url, and the named reference in the last row stands for the
    // opening parenthesis.
    const char *refused[] = {
        "background:url(javascript:x)",
        "background: URL(http://x/)",
        "width: expression(alert(1))",
        "x: javascript:alert(1)",
        "@import 'x'",
        "x:\\75rl(x)",
        "&#117;rl(x)",
        "a:url&lpar;x)",
    };
    // The style goes as a whole, with no attempt to keep its harmless declarations. The class
    // beside it must survive, which shows that the refusal is limited to one attribute.
    for (const char *style : refused)
        EXPECT_EQ(sanitize(std::string("<span style=\"") + style + "\" class=c>x</span>"), "<span class=c>x</span>")
            << style;
    EXPECT_EQ(sanitize("<td style=\"color:#a00; border: 1px solid #ccc\">"),
              "<td style=\"color:#a00; border: 1px solid #ccc\">");
}

/* Page text cannot lift itself over the skin: a fixed, absolute or sticky
 * position, or any z-index, drops the whole style, however it is spelt. */
TEST(HtmlSanitize, StyleThatCanCoverTheSkinIsDropped) {
    // Reference 102 is "f" and 58 is ":", so those rows spell position:fixed once decoded. Letter
    // case, white space, a CSS comment between the parts, a vendor prefix and a trailing
    // !important must not change the verdict.
    const char *refused[] = {
        "position:fixed; top:0; left:0; width:100%; height:100%; z-index:99",
        "POSITION : Fixed",
        "color:red;position:absolute",
        "position: sticky; top: 0",
        "position:-webkit-sticky",
        "position:&#102;ixed",
        "position&#58;fixed",
        "position:fixed!important",
        "z-index: 10",
        "Z-INDEX:1;",
        "position:/**/fixed",
        "position\n:\tfixed",
    };
    for (const char *style : refused)
        EXPECT_EQ(sanitize(std::string("<span style=\"") + style + "\" class=c>x</span>"), "<span class=c>x</span>")
            << style;
    // Values near the refused ones that must stay: relative and static positions, offsets without
    // a position, and a font name that contains both words but is no position declaration.
    for (const char *style : {"position: relative; top: 2px", "position:static", "position:relative !important",
                              "font-family: \"Position Fixed\"", "top:0;left:0"}) {
        // Single quotes here, because the font-family value contains double quotes.
        const std::string tag = std::string("<span style='") + style + "'>";
        EXPECT_EQ(sanitize(tag), tag) << style;
    }
}

/* A tag ends at its first ">": a quote still open there is closed, so no
 * later text joins the tag. */
TEST(HtmlSanitize, TagEndsAtFirstGreaterThan) {
    // The quote added at the cut is the one that was open, double or single. In the second row
    // onclick lies inside the open title, so it stays as part of that value. In the fourth the
    // open quote belongs to a dropped attribute, so nothing is closed and the rest becomes text.
    struct {
        const char *in, *out;
    } cases[] = {
        {"<span title=\"a>b\">c</span>", "<span title=\"a\">b\">c</span>"},
        {"<span title=\"x onclick=y>z <b>w</b>", "<span title=\"x onclick=y\">z <b>w</b>"},
        {"<td class='a>b' onclick='x'>", "<td class='a'>b' onclick='x'>"},
        {"<span onclick=\"a>b\" class=c>", "<span>b\" class=c>"},
        {"<a href=\"/wiki/A>\" onclick=x>", "<a href=\"/wiki/A\">\" onclick=x>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sanitize(c.in), c.out) << c.in;
}

/* Long runs of "<" or of unterminated tags are handled in one pass and
 * keep every byte accounted for. */
TEST(HtmlSanitize, LongRunsOfOpeningBrackets) {
    // None of these opens a tag, so each one-byte "<" becomes four bytes and the output is 400000
    // bytes long, far beyond the initial buffer.
    const std::string lts(100000, '<');
    std::string expected;
    for (size_t i = 0; i < lts.size(); ++i)
        expected += "&lt;";
    EXPECT_EQ(sanitize(lts), expected);

    // The only ">" comes after 20000 openings, so a search for it that began afresh at each "<"
    // would take quadratic time.
    std::string tags;
    for (int i = 0; i < 20000; ++i)
        tags += "<b";
    tags += ">";
    const std::string out = sanitize(tags);
    EXPECT_TRUE(out.ends_with("<b>"));
    // The last opening is the one that becomes a tag. The other 19999 grow by three bytes each, so
    // 40001 bytes of input give 99998.
    EXPECT_EQ(out.size(), tags.size() + 3 * 19999);
}

}  // namespace

/* A picture's source is one of the wiki's own files, or none. */
TEST(HtmlSanitize, ImageSourcesAreTheWikisOwnFiles) {
    // The srcset carries a density after its address, so the check has to read it as a list of
    // candidates and not as one plain address.
    const std::string kept = "<img src=\"/media/A.png?width=240\" srcset=\"/media/A.png?width=480 2x\" width=\"10\" "
                             "alt=\"a\" loading=\"lazy\" decoding=\"async\">";
    EXPECT_EQ(sanitize(kept), kept);
    // An img with a refused src becomes text as a whole, while a refused srcset or handler only
    // drops that attribute. One foreign candidate is enough to drop the entire srcset. Unlike
    // href, a src whose first slash is written as a reference is refused. On a link, src and alt
    // are not accepted at all.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"<img src=\"https://evil.example/x.png\" alt=\"x\">", "&lt;img src=\"https://evil.example/x.png\" alt=\"x\">"},
        {"<img src=\"//evil.example/x.png\">", "&lt;img src=\"//evil.example/x.png\">"},
        {"<img src=\"&#47;media/x\">", "&lt;img src=\"&#47;media/x\">"},
        {"<img src=\"/media/a.png\" onerror=\"alert(1)\">", "<img src=\"/media/a.png\">"},
        {"<img src=\"/media/a.png\" srcset=\"/media/a.png 1x, https://evil.example/b.png 2x\">",
         "<img src=\"/media/a.png\">"},
        {"<a src=\"/media/a.png\" alt=\"x\">y</a>", "<a>y</a>"},
        {"<figure class=\"tsy-file\"><figcaption>c</figcaption></figure>",
         "<figure class=\"tsy-file\"><figcaption>c</figcaption></figure>"},
    };
    for (const auto &c : cases) EXPECT_EQ(sanitize(c.in), c.out) << c.in;
}
