/* Markup as writers paste it from other wikis: comments over several lines,
 * nested indentation, bare addresses in sentences, possessives after bold
 * or italics, nowiki sections, preformatted lines with markup, breaks and
 * rules followed by text.  One table of whole documents per construct. */
#include <gtest/gtest.h>

#include <string>

#include "wtcore_cases.h"

namespace {

void expect_documents(const conversion_case *begin, const conversion_case *end)
{
    for (const conversion_case *c = begin; c != end; ++c)
        EXPECT_EQ(to_html(c->wikitext), c->expected) << "wikitext: " << c->wikitext;
}

#define EXPECT_DOCUMENTS(table) expect_documents(std::begin(table), std::end(table))

#define EXT "\" class=\"external\" rel=\"nofollow\">"

TEST(CommonMarkup, CommentsVanishWhereverTheyStand)
{
    const conversion_case cases[] = {
        {"a <!--\nfoo\n--> b", "<p>a  b</p>\n"},
        {"x\n <!-- note -->\ny", "<p>x\ny</p>\n"},
        {"==foo==<!---->", "<h2 id=\"foo\">foo</h2>\n"},
        {"#one\n<!-- between -->\n#two", "<ol>\n<li>one</li>\n<li>two</li>\n</ol>\n"},
        {"#one\n  <!-- a --> <!-- b -->\t\r\n#two", "<ol>\n<li>one</li>\n<li>two</li>\n</ol>\n"},
        /* a nowiki section over two lines ends its lines as every line does */
        {"* <nowiki>a\r\nb</nowiki>\r\n", "<ul>\n<li>a\nb</li>\n</ul>\n"},
        {"<nowiki>a\r\n<!--b</nowiki>c", "<p>a\n&lt;!--bc</p>\n"},
        {"*a\n<!--\n\n-->\n*b", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
        /* a comment beside text leaves the line */
        {"a<!-- x -->\nb", "<p>a\nb</p>\n"},
        {"<nowiki><!-- shown --></nowiki>", "<p>&lt;!-- shown --&gt;</p>\n"},
        /* unclosed: the rest of its line goes, as before */
        {"a<!-- x\nb", "<p>a\nb</p>\n"},
        {"<!-- only -->", ""},
    };
    EXPECT_DOCUMENTS(cases);
    EXPECT_EQ(headings_json("==foo==<!-- x -->\n== a <!-- b --> c =="),
              "[{\"level\":2,\"text\":\"foo\",\"anchor\":\"foo\",\"offset\":0},{\"level\":2,\"text\":\"a  "
              "c\",\"anchor\":\"a_c\",\"offset\":18}]");
}

TEST(CommonMarkup, IndentationNestsDefinitionLists)
{
    const conversion_case cases[] = {
        {":i1\n::i2\n:::i3",
         "<dl>\n<dd>i1\n<dl>\n<dd>i2\n<dl>\n<dd>i3</dd>\n</dl>\n</dd>\n</dl>\n</dd>\n</dl>\n"},
        {":a\n::b\n:c", "<dl>\n<dd>a\n<dl>\n<dd>b</dd>\n</dl>\n</dd>\n<dd>c</dd>\n</dl>\n"},
        {"**a", "<ul>\n<li>\n<ul>\n<li>a</li>\n</ul>\n</li>\n</ul>\n"},
        {"#*a\n#*b", "<ol>\n<li>\n<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n</li>\n</ol>\n"},
        {"::a", "<dl>\n<dd>\n<dl>\n<dd>a</dd>\n</dl>\n</dd>\n</dl>\n"},
        /* a term line and a definition line make one list */
        {";t\n:d", "<dl>\n<dt>t</dt>\n<dd>d</dd>\n</dl>\n"},
    };
    EXPECT_DOCUMENTS(cases);
}

TEST(CommonMarkup, BareAddressesLeaveSentencePunctuation)
{
    const conversion_case cases[] = {
        {"see http://example.com/thing, then", "<p>see <a href=\"http://example.com/thing" EXT
                                               "http://example.com/thing</a>, then</p>\n"},
        {"http://a.b/c.", "<p><a href=\"http://a.b/c" EXT "http://a.b/c</a>.</p>\n"},
        {"http://a.b/c;", "<p><a href=\"http://a.b/c" EXT "http://a.b/c</a>;</p>\n"},
        {"http://a.b/c:", "<p><a href=\"http://a.b/c" EXT "http://a.b/c</a>:</p>\n"},
        {"http://a.b/c!?", "<p><a href=\"http://a.b/c" EXT "http://a.b/c</a>!?</p>\n"},
        {"(http://a.b/c)", "<p>(<a href=\"http://a.b/c" EXT "http://a.b/c</a>)</p>\n"},
        {"http://a.b/f(x)", "<p><a href=\"http://a.b/f(x)" EXT "http://a.b/f(x)</a></p>\n"},
        {"http://a.b/?q=1.5&amp;r",
         "<p><a href=\"http://a.b/?q=1.5&amp;r" EXT "http://a.b/?q=1.5&amp;r</a></p>\n"},
        {"http://.", "<p><a href=\"http://" EXT "http://</a>.</p>\n"},
        /* brackets give the address as written */
        {"[http://a.b/c. x]", "<p><a href=\"http://a.b/c." EXT "x</a></p>\n"},
    };
    EXPECT_DOCUMENTS(cases);
}

TEST(CommonMarkup, AnOddBoldAndItalicsPairReadsAsAPossessive)
{
    const conversion_case cases[] = {
        {"''[[Lunar Prospector]]'''s gamma-ray spectrometer",
         "<p><i><a href=\"/wiki/Lunar_Prospector\">Lunar Prospector</a>'</i>s gamma-ray "
         "spectrometer</p>\n"},
        {"''the l'''amour", "<p><i>the l'</i>amour</p>\n"},
        /* a one-letter word wins over a longer one, which wins over a blank */
        {"''a '''x''' l'''y", "<p><i>a <b>x</b> l'</i>y</p>\n"},
        {"'''a'' b", "<p>'<i>a</i> b</p>\n"},
        /* balanced or even counts are left alone */
        {"'''b''' ''i''", "<p><b>b</b> <i>i</i></p>\n"},
        {"'''''x'''''", "<p><b><i>x</i></b></p>\n"},
    };
    EXPECT_DOCUMENTS(cases);
}

TEST(CommonMarkup, NowikiKeepsMarkupAsText)
{
    const conversion_case cases[] = {
        {"<nowiki>a\n''b''\n* c</nowiki>", "<p>a\n''b''\n* c</p>\n"},
        {"* x <nowiki>[[y\n== z ==</nowiki> w\n* v",
         "<ul>\n<li>x [[y\n== z == w</li>\n<li>v</li>\n</ul>\n"},
        {"[[A]]<nowiki/>s and ''<nowiki />''", "<p><a href=\"/wiki/A\">A</a>s and <i></i></p>\n"},
        {"[[A<nowiki>|</nowiki>B]]", "<p>[[A|B]]</p>\n"},
        {"[[A|<nowiki>''B''</nowiki>]]", "<p><a href=\"/wiki/A\">''B''</a></p>\n"},
        {"[http://www.example.com/<b>html</b> stuff]",
         "<p><a href=\"http://www.example.com/" EXT "<b>html</b> stuff</a></p>\n"},
        {"[http://a.b/<nowiki>x</nowiki>]", "<p><a href=\"http://a.b/" EXT "x</a></p>\n"},
        {"http://a.b/<nowiki>x</nowiki>", "<p><a href=\"http://a.b/" EXT "http://a.b/</a>x</p>\n"},
        /* unclosed: text, and the lines after it are lines of their own */
        {"<nowiki>a\n* b", "<p>&lt;nowiki&gt;a</p>\n<ul>\n<li>b</li>\n</ul>\n"},
    };
    EXPECT_DOCUMENTS(cases);
    EXPECT_EQ(headings_json("<nowiki>\n== N ==\n</nowiki>\n== M =="),
              "[{\"level\":2,\"text\":\"M\",\"anchor\":\"M\",\"offset\":27}]");
}

TEST(CommonMarkup, PreformattedLinesTakeInlineMarkup)
{
    const conversion_case cases[] = {
        {" ''b''", "<pre><i>b</i></pre>\n"},
        {" [[A|a]] and http://x.y/z",
         "<pre><a href=\"/wiki/A\">a</a> and <a href=\"http://x.y/z" EXT
         "http://x.y/z</a></pre>\n"},
        {" a < b & c\n  d  ", "<pre>a &lt; b &amp; c\n d  </pre>\n"},
        {" <nowiki>''x''</nowiki>", "<pre>''x''</pre>\n"},
    };
    EXPECT_DOCUMENTS(cases);
}

TEST(CommonMarkup, BreaksAndRules)
{
    const conversion_case cases[] = {
        {"a<br style=\"clear:both\" />b", "<p>a<br style=\"clear:both\" />b</p>\n"},
        {"a</br>b", "<p>a<br />b</p>\n"},
        {"---- Foo", "<hr />\n<p>Foo</p>\n"},
        {"------Foo\nbar", "<hr />\n<p>Foo\nbar</p>\n"},
        {"  ----  ", "<hr />\n"},
        {"--- Foo", "<p>--- Foo</p>\n"},
        {"[[A?b]]", "<p><a href=\"/wiki/A%3Fb\">A?b</a></p>\n"},
    };
    EXPECT_DOCUMENTS(cases);
}

} // namespace
