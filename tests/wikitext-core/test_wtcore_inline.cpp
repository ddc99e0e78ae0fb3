#include <gtest/gtest.h>

#include <string>

#include "wtcore_cases.h"

namespace {

/* Inline content of a one-line paragraph. */
std::string inline_html(std::string_view wikitext)
{
    std::string html = to_html(wikitext);
    const std::string open = "<p>", close = "</p>\n";
    if (html.starts_with(open) && html.ends_with(close))
        return html.substr(open.size(), html.size() - open.size() - close.size());
    return "not a paragraph: " + html;
}

void expect_all(const conversion_case *begin, const conversion_case *end)
{
    for (const conversion_case *c = begin; c != end; ++c)
        EXPECT_EQ(inline_html(c->wikitext), c->expected) << "wikitext: " << c->wikitext;
}

#define EXPECT_CASES(table) expect_all(std::begin(table), std::end(table))

/* A table row whose expected text is built from pieces. */
struct owned_case {
    std::string wikitext;
    std::string expected;
};

const std::string ext = "\" class=\"external\" rel=\"nofollow\">";

TEST(WtcoreInline, ApostropheRuns)
{
    const conversion_case cases[] = {
        {"a'b", "a'b"},
        {"a''b", "a<i>b</i>"},
        {"a'''b", "a<b>b</b>"},
        {"a''''b", "a'<b>b</b>"},
        {"a'''''b", "a<b><i>b</i></b>"},
        {"''''''b", "'<b><i>b</i></b>"},
        {"'''''''b", "''<b><i>b</i></b>"},
        {"'''''a''''''", "<b><i>a'</i></b>"},
        {"'''b''i'''''", "<b>b<i>i</i></b>"},
        {"''i'''b'''''", "<i>i<b>b</b></i>"},
        {"'''b'''''i''", "<b>b</b><i>i</i>"},
        {"''i'''''b'''", "<i>i</i><b>b</b>"},
        {"''a", "<i>a</i>"},
        {"''a'''b", "<i>a'</i>b"},
    };
    EXPECT_CASES(cases);
}

/* Bold and italics always nest: closing the outer of the two closes the
 * inner one and opens it again after, and a run of five that opens both
 * takes the order its first close needs. */
TEST(WtcoreInline, BoldAndItalicsNestWell)
{
    const conversion_case cases[] = {
        {"'''''a'''", "<i><b>a</b></i>"},
        {"'''''a''", "<b><i>a</i></b>"},
        {"'''''a'''b''", "<i><b>a</b>b</i>"},
        {"''a'''b''", "<i>a<b>b</b></i>"},
        {"'''a''b'''c''", "<b>a<i>b</i></b><i>c</i>"},
        {"x'''''a'''''y", "x<b><i>a</i></b>y"},
        {"'''''a''b'''", "<b><i>a</i>b</b>"},
    };
    EXPECT_CASES(cases);
}

/* A link's label has bold and italics of its own: what it opens closes at
 * its end.  Inside the same format open around the link, a label's own one
 * changes nothing a reader sees, so it is left out and no format nests in
 * itself (a tag with attributes stays).  A format opened with nothing after
 * it at a span's end is no format. */
TEST(WtcoreInline, LinkLabelsKeepFormatsOfTheirOwn)
{
    const std::string a = "<a href=\"/wiki/X\">";
    const owned_case cases[] = {
        {"''a [[X|b ''c'' d]] e''", "<i>a " + a + "b c d</a> e</i>"},
        {"''a [[X|''b'']]''", "<i>a " + a + "b</a></i>"},
        {"a [[X|b ''c]] d''", "a " + a + "b <i>c</i></a> d"},
        {"'''a [[X|b ''c'' '''d''']]'''", "<b>a " + a + "b <i>c</i> d</a></b>"},
        {"'''''a [[X|''b'' c]] d'''''", "<b><i>a " + a + "b c</a> d</i></b>"},
        {"''a [[X|<i class=x>b</i> <i>c</i> '''d''']] e''",
         "<i>a " + a + "<i class=\"x\">b</i> c <b>d</b></a> e</i>"},
        {"''a [http://x.example b ''c''] d''", "<i>a <a href=\"http://x.example" + ext + "b c</a> d</i>"},
        {"a''", "a"},
        {"''a'''''", "<i>a</i>"},
    };
    for (const auto &c : cases) EXPECT_EQ(inline_html(c.wikitext), c.expected) << c.wikitext;
}

TEST(WtcoreInline, AllowedTagsPassOthersAreEscaped)
{
    const conversion_case cases[] = {
        {"<code>c</code><s>s</s><del>d</del><sub>1</sub><sup>2</sup><u>u</u>",
         "<code>c</code><s>s</s><del>d</del><sub>1</sub><sup>2</sup><u>u</u>"},
        {"<b>b</b><i>i</i><span>s</span><small>m</small>",
         "<b>b</b><i>i</i><span>s</span><small>m</small>"},
        {"<span class=x", "&lt;span class=x"},
        {"<script>x</script><img src=x>", "&lt;script&gt;x&lt;/script&gt;&lt;img src=x&gt;"},
        {"< b>x</ b>", "&lt; b&gt;x&lt;/ b&gt;"},
        {"<bx>y</bx>", "&lt;bx&gt;y&lt;/bx&gt;"},
        {"a < b > c", "a &lt; b &gt; c"},
    };
    EXPECT_CASES(cases);
}

/* Any allowed tag takes attributes and any letter case; the engine writes
 * every tag back in one form: the name in lower case, each attribute once
 * with its value in double quotes. */
TEST(WtcoreInline, TagsAreReadInAnyCaseWithAttributes)
{
    const conversion_case cases[] = {
        {"<br><br/><br /><BR><br/ >", "<br /><br /><br /><br /><br />"},
        {"<B>x</B> <Em>y</eM>", "<b>x</b> <em>y</em>"},
        {"<b class=\"x\">y</b>", "<b class=\"x\">y</b>"},
        {"<span class=a title='b c' lang=en>x</span>",
         "<span class=\"a\" title=\"b c\" lang=\"en\">x</span>"},
        {"<span class=\"a\" CLASS=\"b\">x</span>", "<span class=\"a\">x</span>"},
        {"<span title='a\"b<c'>x</span>", "<span title=\"a&quot;b&lt;c\">x</span>"},
        {"<span class=\"a>x", "<span class=\"a\">x</span>"},
        {"<font color=red>x</font><kbd>k</kbd><ruby>a<rt>b</rt></ruby>",
         "<font color=\"red\">x</font><kbd>k</kbd><ruby>a<rt>b</rt></ruby>"},
        {"<span <span <span>", "<span></span>"},
        {"<span title=\"a & b &amp; c\">x</span>", "<span title=\"a &amp; b &amp; c\">x</span>"},
    };
    EXPECT_CASES(cases);
}

/* Every HTML5 name and every number that names a character is a
 * reference, written as it stands; any other '&' is written as "&amp;",
 * so nothing a reference stands for ever becomes markup. */
TEST(WtcoreInline, Entities)
{
    const conversion_case cases[] = {
        {"&amp; &nbsp; &#123; &#x1F; &#X1f;", "&amp; &nbsp; &#123; &#x1F; &#X1f;"},
        {"&lt;b&gt;x&lt;/b&gt;", "&lt;b&gt;x&lt;/b&gt;"},
        {"&copy; &hellip; &eacute; &zwnj; &CounterClockwiseContourIntegral;",
         "&copy; &hellip; &eacute; &zwnj; &CounterClockwiseContourIntegral;"},
        {"&foo; &COPY1; &lt", "&amp;foo; &amp;COPY1; &amp;lt"},
        {"a & b &", "a &amp; b &amp;"},
        {"&#; &#x; &#12a; &#0; &#xD800; &#x110000; &#99999999;",
         "&amp;#; &amp;#x; &amp;#12a; &amp;#0; &amp;#xD800; &amp;#x110000; &amp;#99999999;"},
        {"&#1114111; &#x10FFFF;", "&#1114111; &#x10FFFF;"},
    };
    EXPECT_CASES(cases);
}

TEST(WtcoreInline, CommentsAndNowiki)
{
    const conversion_case cases[] = {
        {"a<!--x-->b", "ab"},
        {"a<!---->b<!-- [[x]] -->c", "abc"},
        {"''a<!--b", "<i>a</i>"},
        {"a<!-->b", "a"},
        {"<nowiki>''x'' <b> &amp;</nowiki>", "''x'' &lt;b&gt; &amp;amp;"},
        {"<nowiki>[[A]]</nowiki>[[B]]", "[[A]]<a href=\"/wiki/B\">B</a>"},
        {"<nowiki>a", "&lt;nowiki&gt;a"},
        {"<nowiki><!--</nowiki>-->", "&lt;!----&gt;"},
    };
    EXPECT_CASES(cases);
}

TEST(WtcoreInline, InternalLinks)
{
    const owned_case cases[] = {
        {"[[A]]", "<a href=\"/wiki/A\">A</a>"},
        {"[[A|B]]", "<a href=\"/wiki/A\">B</a>"},
        {"[[ A | B ]]", "<a href=\"/wiki/A\">B</a>"},
        {"[[a b]]", "<a href=\"/wiki/A_b\">a b</a>"},
        {"[[A]]bc1", "<a href=\"/wiki/A\">Abc</a>1"},
        {"[[A]]s\xc3\xa9", "<a href=\"/wiki/A\">As</a>\xc3\xa9"},
        {"[[#sec]]", "<a href=\"#sec\">#sec</a>"},
        {"[[#a b|x]]", "<a href=\"#a_b\">x</a>"},
        {"[[|B]]", "<a href=\"/wiki/\">B</a>"},
        {"[[]]", "<a href=\"/wiki/\"></a>"},
        {"[[A|B|C]]", "<a href=\"/wiki/A\">B|C</a>"},
        {"[[A|''b'']]", "<a href=\"/wiki/A\"><i>b</i></a>"},
        {"[[A|[[B]]]]", "[[A|<a href=\"/wiki/B\">B</a>]]"},
        {"[[A", "[[A"},
        {"[[a\tb]]", "<a href=\"/wiki/A%09b\">a\tb</a>"},
        /* an address in double brackets is a bracketed address in brackets */
        {"[[http://a]]", "[<a href=\"http://a" + ext + "[1]</a>]"},
        {"[[//a.example x]]", "[<a href=\"//a.example" + ext + "x</a>]"},
        /* a category link files the page and shows nothing; a leading ':'
         * makes it, or any link, an ordinary one */
        {"a [[Category:Foo|key]] b", "a  b"},
        {"[[category:x]]s", "s"},
        {"[[:Category:Foo]]", "<a href=\"/wiki/Category%3AFoo\">Category:Foo</a>"},
        {"[[:A|b]]", "<a href=\"/wiki/A\">b</a>"},
        {"[[Category:]]", "<a href=\"/wiki/Category%3A\">Category:</a>"},
    };
    for (const auto &c : cases) EXPECT_EQ(inline_html(c.wikitext), c.expected) << c.wikitext;
}

/* A target names its page exactly as the page's URL does: normalised like
 * a typed title, with every byte that could change the URL's meaning
 * percent-encoded; a '#' starts a section of that page. */
TEST(WtcoreInline, InternalTargetsAreNormalisedAndPercentEncoded)
{
    const owned_case cases[] = {
        {"[[my notes]]", "<a href=\"/wiki/My_notes\">my notes</a>"},
        {"[[C#sec]]", "<a href=\"/wiki/C#sec\">C#sec</a>"},
        {"[[my page#two words]]", "<a href=\"/wiki/My_page#two_words\">my page#two words</a>"},
        {"[[A?b]]", "<a href=\"/wiki/A%3Fb\">A?b</a>"},
        {"[[C++]]", "<a href=\"/wiki/C%2B%2B\">C++</a>"},
        {"[[100% & more]]", "<a href=\"/wiki/100%25_%26_more\">100% &amp; more</a>"},
        {"[[\xc3\xbc"
         "ber/sub.page~x]]",
         "<a href=\"/wiki/%C3%BCber/sub.page~x\">\xc3\xbc"
         "ber/sub.page~x</a>"},
        {"[[/lead_ |x]]", "<a href=\"/wiki/Lead\">x</a>"},
    };
    for (const auto &c : cases) EXPECT_EQ(inline_html(c.wikitext), c.expected) << c.wikitext;
}

/* A double quote in a link target or address must not end the href. */
TEST(WtcoreInline, QuotesInHrefsArePercentEncoded)
{
    const owned_case cases[] = {
        {"[[a\"b]]", "<a href=\"/wiki/A%22b\">a&quot;b</a>"},
        {"[[x\" onclick=\"y|z]]", "<a href=\"/wiki/X%22_onclick%3D%22y\">z</a>"},
        {"[[#s\"t]]", "<a href=\"#s%22t\">#s&quot;t</a>"},
        {"[http://a\"b c]", "<a href=\"http://a" + ext + "\"b c</a>"},
    };
    for (const auto &c : cases) EXPECT_EQ(inline_html(c.wikitext), c.expected) << c.wikitext;
}

TEST(WtcoreInline, ExternalLinks)
{
    const owned_case cases[] = {
        {"[https://a b c]", "<a href=\"https://a" + ext + "b c</a>"},
        {"[https://a\tb c]", "<a href=\"https://a" + ext + "b c</a>"},
        {"[https://a\tb]", "<a href=\"https://a" + ext + "b</a>"},
        {"[ftp://f x] [mailto:m y]",
         "<a href=\"ftp://f" + ext + "x</a> <a href=\"mailto:m" + ext + "y</a>"},
        {"[http://a.b   ]", "<a href=\"http://a.b" + ext + "[1]</a>"},
        {"[http://a ''b'']", "<a href=\"http://a" + ext + "<i>b</i></a>"},
        {"[news://x]", "[news://x]"},
        {"ftp://x mailto:x", "ftp://x mailto:x"},
        {"[http://a", "[<a href=\"http://a" + ext + "http://a</a>"},
        {"[[[http://a b]", "[[<a href=\"http://a" + ext + "b</a>"},
        {"http://a.b/c.", "<a href=\"http://a.b/c" + ext + "http://a.b/c</a>."},
        {"https://a<b", "<a href=\"https://a" + ext + "https://a</a>&lt;b"},
        {"http://", "<a href=\"http://" + ext + "http://</a>"},
        {"xhttp://a]", "xhttp://a]"},
        {"(http://a\"b)", "(<a href=\"http://a" + ext + "http://a</a>\"b)"},
        {"httpx http:/ hello", "httpx http:/ hello"},
    };
    for (const auto &c : cases) EXPECT_EQ(inline_html(c.wikitext), c.expected) << c.wikitext;
}

/* No link stands in a link: a label is read without links, and a link's
 * text holds no "[[", so of two openers the inner one links. */
TEST(WtcoreInline, NoLinkInsideALink)
{
    const owned_case cases[] = {
        {"[http://a.example http://b.example]", "<a href=\"http://a.example" + ext + "http://b.example</a>"},
        {"[[A|[[B]]]]", "[[A|<a href=\"/wiki/B\">B</a>]]"},
        {"[[A|http://b.example]]", "<a href=\"/wiki/A\">http://b.example</a>"},
        {"[[A|[http://b.example]]]", "<a href=\"/wiki/A\">[http://b.example]</a>"},
        {"[[A|[http://b.example c]]", "<a href=\"/wiki/A\">[http://b.example c</a>"},
        {"[http://a.example ''x'' [y]]", "<a href=\"http://a.example" + ext + "<i>x</i> [y</a>]"},
        /* an internal link ends the label where it opens; the ']' after it
         * closed the external link and is not shown */
        {"[http://a.example x [[B]] y]", "<a href=\"http://a.example" + ext + "x</a> <a href=\"/wiki/B\">B</a> y"},
        {"[http://a.example [[B|c]]]", "<a href=\"http://a.example" + ext + "[1]</a> <a href=\"/wiki/B\">c</a>"},
        {"[http://a.example x [[B]]", "[<a href=\"http://a.example" + ext + "http://a.example</a> x <a href=\"/wiki/B\">B</a>"},
    };
    for (const auto &c : cases) EXPECT_EQ(inline_html(c.wikitext), c.expected) << c.wikitext;
}

/* A page name holds none of "[]{}<>": brackets around a link stay text,
 * the first two of an opener run being taken as a pair ("[[[A]]]" is all
 * text, as writers know it).  An empty label makes no link, a link
 * without a label shows its target as written, and the trail is lower
 * case letters. */
TEST(WtcoreInline, PageNamesHoldNoBrackets)
{
    const owned_case cases[] = {
        {"[[[[A]]]]", "[[<a href=\"/wiki/A\">A</a>]]"},
        {"[[[A]]]", "[[[A]]]"},
        {"[[A|[b]]]", "<a href=\"/wiki/A\">[b]</a>"},
        {"[[A|x [b]]]", "<a href=\"/wiki/A\">x [b]</a>"},
        {"[[A|[b]]", "<a href=\"/wiki/A\">[b</a>"},
        {"[[A|]]", "[[A|]]"},
        {"[[A| ]]", "[[A| ]]"},
        {"[[a''b'']]", "<a href=\"/wiki/A%27%27b%27%27\">a''b''</a>"},
        {"[[a}b]] [[a<b]]", "[[a}b]] [[a&lt;b]]"},
        {"[[A]]bc [[A]]BC", "<a href=\"/wiki/A\">Abc</a> <a href=\"/wiki/A\">A</a>BC"},
    };
    for (const auto &c : cases) EXPECT_EQ(inline_html(c.wikitext), c.expected) << c.wikitext;
}

/* An address ends at a blank, '[', ']', '"', '<', '>', "''" or U+3000;
 * what follows the address in brackets is the label. */
TEST(WtcoreInline, AddressesEndWhereMarkupStarts)
{
    const owned_case cases[] = {
        {"''http://a.example''", "<i><a href=\"http://a.example" + ext + "http://a.example</a></i>"},
        {"[http://a.example/x[y z]", "<a href=\"http://a.example/x" + ext + "[y z</a>"},
        {"[http://a.example/''b'']", "<a href=\"http://a.example/" + ext + "<i>b</i></a>"},
        {"[http://a.example/\"b\" c]", "<a href=\"http://a.example/" + ext + "\"b\" c</a>"},
        {"http://a.example/\xe3\x80\x80x", "<a href=\"http://a.example/" + ext + "http://a.example/</a>\xe3\x80\x80x"},
        {"http://a.example/\xe3\x81\x82", "<a href=\"http://a.example/\xe3\x81\x82" + ext + "http://a.example/\xe3\x81\x82</a>"},
    };
    for (const auto &c : cases) EXPECT_EQ(inline_html(c.wikitext), c.expected) << c.wikitext;
}

/* Schemes in any letter case; "//" brackets an address on the reader's
 * scheme; an address glued to a word before it is text. */
TEST(WtcoreInline, SchemesAnyCaseAndProtocolRelative)
{
    const owned_case cases[] = {
        {"HTTP://A.EXAMPLE/", "<a href=\"HTTP://A.EXAMPLE/" + ext + "HTTP://A.EXAMPLE/</a>"},
        {"[Https://a.example x]", "<a href=\"Https://a.example" + ext + "x</a>"},
        {"[MAILTO:a@b.example mail]", "<a href=\"MAILTO:a@b.example" + ext + "mail</a>"},
        {"[//host.example/path text]", "<a href=\"//host.example/path" + ext + "text</a>"},
        {"[//host.example/path]", "<a href=\"//host.example/path" + ext + "[1]</a>"},
        {"NOPEhttp://a.example ok-http://b.example",
         "NOPEhttp://a.example ok-<a href=\"http://b.example" + ext + "http://b.example</a>"},
    };
    for (const auto &c : cases) EXPECT_EQ(inline_html(c.wikitext), c.expected) << c.wikitext;
}

TEST(WtcoreInline, UnlabelledExternalLinksAreNumberedThroughTheDocument)
{
    EXPECT_EQ(inline_html("[http://a] [http://b] [http://c x] [https://d]"),
              "<a href=\"http://a" + ext + "[1]</a> <a href=\"http://b" + ext +
                  "[2]</a> <a href=\"http://c" + ext + "x</a> <a href=\"https://d" + ext +
                  "[3]</a>");
    EXPECT_EQ(to_html("== [http://h] ==\n* [http://l]\n; [http://t] : [http://d]\npara [http://p] "
                      "[[A|[http://q] ]]"),
              "<h2 id=\"[http://h]\"><a href=\"http://h" + ext +
                  "[1]</a></h2>\n"
                  "<ul>\n<li><a href=\"http://l" +
                  ext +
                  "[2]</a></li>\n</ul>\n"
                  "<dl>\n<dt><a href=\"http://t" +
                  ext + "[3]</a></dt>\n<dd><a href=\"http://d" + ext +
                  "[4]</a></dd>\n</dl>\n"
                  "<p>para <a href=\"http://p" +
                  ext + "[5]</a> <a href=\"/wiki/A\">[http://q]</a></p>\n");
    /* Each document starts counting afresh. */
    EXPECT_EQ(inline_html("[http://a]"), "<a href=\"http://a" + ext + "[1]</a>");
}

/* Footnotes become markers the front end numbers over the whole page; a
 * note's text is read as any text, without notes in it. */
TEST(WtcoreInline, FootnotesBecomeMarkers)
{
    const conversion_case cases[] = {
        {"a<ref>b ''c''</ref>d", "a<hb-ref>b <i>c</i></hb-ref>d"},
        {"<ref name=\"n\">x</ref><ref name=n/><ref name='n' />",
         "<hb-ref name=\"n\">x</hb-ref><hb-ref name=\"n\"></hb-ref><hb-ref name=\"n\"></hb-ref>"},
        {"<ref name=\"a&b\">[[L]]</ref>", "<hb-ref name=\"a&amp;b\"><a href=\"/wiki/L\">L</a></hb-ref>"},
        {"<references/> <references /><references></references>",
         "<hb-references></hb-references> <hb-references></hb-references><hb-references></hb-references>"},
        /* a note in a note, a note never closed and a nameless reuse are no notes */
        {"<ref>a<ref>b</ref>", "<hb-ref>a&lt;ref&gt;b</hb-ref>"},
        {"<ref>open", "&lt;ref&gt;open"},
        {"x<ref/>y", "xy"},
        {"<refx>a</refx>", "&lt;refx&gt;a&lt;/refx&gt;"},
    };
    EXPECT_CASES(cases);
}

TEST(WtcoreInline, HighBytesAndControlsPassThrough)
{
    const conversion_case cases[] = {
        {"\xc3\xa9\x80\xff", "\xc3\xa9\x80\xff"},
        {"a\x01\x7f"
         "b",
         "a\x01\x7f"
         "b"},
        {"\"quoted\" 'single'", "\"quoted\" 'single'"},
    };
    EXPECT_CASES(cases);
}

} // namespace

/* Links to files: an embed is the element the front end completes, with
 * the options read; media and file-page links are plain links. */
TEST(WtcoreInline, FileLinks)
{
    const conversion_case cases[] = {
        {"[[File:a b.png]]", "<hb-file name=\"A_b.png\" mode=\"\" align=\"\" width=\"0\" height=\"0\" alt=\"\" "
                             "link=\"\" haslink=\"0\"></hb-file>"},
        {"[[image:X.jpg|Thumbnail| Left |120px|alt=A \"b\"|link=Main Page|first|The ''cap'']]",
         "<hb-file name=\"X.jpg\" mode=\"thumb\" align=\"Left\" width=\"120\" height=\"0\" "
         "alt=\"A &quot;b&quot;\" link=\"Main Page\" haslink=\"1\">The <i>cap</i></hb-file>"},
        {"[[File:X.png|x40px|frame|link=]]", "<hb-file name=\"X.png\" mode=\"frame\" align=\"\" width=\"0\" "
                                             "height=\"40\" alt=\"\" link=\"\" haslink=\"1\"></hb-file>"},
        {"[[File:X.png|30x20px|99999999999px]]", "<hb-file name=\"X.png\" mode=\"\" align=\"\" width=\"10000\" "
                                                 "height=\"20\" alt=\"\" link=\"\" haslink=\"0\"></hb-file>"},
    };
    EXPECT_CASES(cases);
}

/* A caption holds links, bold and italics: the embed closes after them.
 * The alt text stays text, a '|' inside a caption's link is the link's,
 * and an embed inside a caption is a link to the file's page. */
TEST(WtcoreInline, FileCaptionsHoldLinks)
{
    const std::string open = "<hb-file name=\"P.png\" mode=\"thumb\" align=\"\" width=\"0\" height=\"0\" ";
    const std::string plain = open + "alt=\"\" link=\"\" haslink=\"0\">";
    const owned_case cases[] = {
        {"[[File:P.png|thumb|A [[Other page]] and [http://a.example x]]]",
         plain + "A <a href=\"/wiki/Other_page\">Other page</a> and <a href=\"http://a.example" + ext +
             "x</a></hb-file>"},
        {"[[File:P.png|thumb|''[[B|b|c]]'' '''d'''|alt=[[q]]]]s",
         open + "alt=\"[[q]]\" link=\"\" haslink=\"0\"><i><a href=\"/wiki/B\">b|c</a></i> <b>d</b></hb-file>s"},
        {"[[File:P.png|thumb|[[File:Q.png|thumb|q]] r]]",
         plain + "<a href=\"/wiki/File%3AQ.png\">File:Q.png</a> r</hb-file>"},
        {"[[File:P.png|thumb|[[B]] [[C]] x]] [[D]]",
         plain + "<a href=\"/wiki/B\">B</a> <a href=\"/wiki/C\">C</a> x</hb-file> <a href=\"/wiki/D\">D</a>"},
        /* No closer after the caption's link: nothing is an embed. */
        {"[[File:P.png|thumb|[[B]] x", "[[File:P.png|thumb|<a href=\"/wiki/B\">B</a> x"},
        {"[[File:P.png|thumb|[[B x]]", "[[File:P.png|thumb|<a href=\"/wiki/B_x\">B x</a>"},
        {"[[File:a|[[b", "[[File:a|[[b"},
        /* A caption has formats of its own, as a label has. */
        {"''a [[File:P.png|thumb|''c'' d]] e''", "<i>a " + plain + "c d</hb-file> e</i>"},
        /* Only a file's text holds links. */
        {"[[A|[[B]] c]]", "[[A|<a href=\"/wiki/B\">B</a> c]]"},
    };
    for (const auto &c : cases) EXPECT_EQ(inline_html(c.wikitext), c.expected) << c.wikitext;
}

TEST(WtcoreInline, FileLinksWithoutCaptionLinks)
{
    const conversion_case cases[] = {
        {"[[File:<x>.png]]", "[[File:&lt;x&gt;.png]]"},
        {"[[File:]]", "<a href=\"/wiki/File%3A\">File:</a>"},
        {"[[Media:a b.pdf]]s", "<a href=\"/media/A_b.pdf\">a b.pdfs</a>"},
        {"[[media:X.pdf|the plan]]", "<a href=\"/media/X.pdf\">the plan</a>"},
        {"[[:File:x.png]]", "<a href=\"/wiki/File%3AX.png\">File:x.png</a>"},
        {"[[:Image:X.png|see]]", "<a href=\"/wiki/File%3AX.png\">see</a>"},
    };
    EXPECT_CASES(cases);
}
