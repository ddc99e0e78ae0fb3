#include <gtest/gtest.h>

#include <string>

#include "wtcore_cases.h"

namespace {

void expect_all(const conversion_case *begin, const conversion_case *end)
{
    for (const conversion_case *c = begin; c != end; ++c)
        EXPECT_EQ(to_html(c->wikitext), c->expected) << "wikitext: " << c->wikitext;
}

#define EXPECT_CASES(table) expect_all(std::begin(table), std::end(table))

TEST(WtcoreBlock, Headings)
{
    const conversion_case cases[] = {
        {"= A =", "<h1 id=\"A\">A</h1>\n"},
        {"==A==  ", "<h2 id=\"A\">A</h2>\n"},
        {"== A =", "<h1 id=\"=_A\">= A</h1>\n"},
        {"=== A ==", "<h2 id=\"=_A\">= A</h2>\n"},
        {"=x=y=", "<h1 id=\"x=y\">x=y</h1>\n"},
        {"======= A =======", "<h6 id=\"=_A_=\">= A =</h6>\n"},
        {"== _A_ ==", "<h2 id=\"A\">_A_</h2>\n"},
        {"==  A   b\t_c__ ==", "<h2 id=\"A_b_c\">A   b\t_c__</h2>\n"},
        {"=  =", "<h1 id=\"\"></h1>\n"},
        {"== ''A'' [[B|c]] ==", "<h2 id=\"A_[[B|c]]\"><i>A</i> <a href=\"/wiki/B\">c</a></h2>\n"},
        {"== a&amp;b \"q\" <x> ==", "<h2 id=\"aamp;b_q_x\">a&amp;b \"q\" &lt;x&gt;</h2>\n"},
        {"== A ==\n== A ==", "<h2 id=\"A\">A</h2>\n<h2 id=\"A\">A</h2>\n"},
        {" == A ==", "<pre>== A ==</pre>\n"},
        {"== A == x", "<p>== A == x</p>\n"},
        {"=x", "<p>=x</p>\n"},
        {"text\n== A ==\nmore", "<p>text</p>\n<h2 id=\"A\">A</h2>\n<p>more</p>\n"},
        /* Bytes of 0x80 and above are never trimmed or dropped, whatever the
         * signedness of char. */
        {"== \xc3\xa9t\xc3\xa9 \xa0==",
         "<h2 id=\"\xc3\xa9t\xc3\xa9_\xa0\">\xc3\xa9t\xc3\xa9 \xa0</h2>\n"},
    };
    EXPECT_CASES(cases);
}

/* A line of '=' alone would use the same bytes as its opening and closing
 * run; it is paragraph text, never an empty heading. */
TEST(WtcoreBlock, LineOfEqualsSignsIsText)
{
    const conversion_case cases[] = {
        {"=", "<p>=</p>\n"},
        {"==", "<p>==</p>\n"},
        {"=======", "<p>=======</p>\n"},
        {"====  \t", "<p>====  \t</p>\n"},
        {"* x\n====\n", "<ul>\n<li>x</li>\n</ul>\n<p>====</p>\n"},
    };
    EXPECT_CASES(cases);
}

TEST(WtcoreBlock, Rules)
{
    const conversion_case cases[] = {
        {"----", "<hr />\n"},
        {"a\n\n-----\n\nb", "<p>a</p>\n<hr />\n<p>b</p>\n"},
        {"  ----  ", "<hr />\n"},
        {"a\n----\nb", "<p>a</p>\n<hr />\n<p>b</p>\n"},
        {"* a\n----", "<ul>\n<li>a</li>\n</ul>\n<hr />\n"},
        {"---", "<p>---</p>\n"},
        {"----x", "<hr />\n<p>x</p>\n"},
    };
    EXPECT_CASES(cases);
}

TEST(WtcoreBlock, Lists)
{
    const conversion_case cases[] = {
        {"*a\n*b", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
        {"# one\n# two", "<ol>\n<li>one</li>\n<li>two</li>\n</ol>\n"},
        {"*a\n*#b\n*c", "<ul>\n<li>a\n<ol>\n<li>b</li>\n</ol>\n</li>\n<li>c</li>\n</ul>\n"},
        {"**a", "<ul>\n<li>\n<ul>\n<li>a</li>\n</ul>\n</li>\n</ul>\n"},
        {"*a\n#b", "<ul>\n<li>a</li>\n</ul>\n<ol>\n<li>b</li>\n</ol>\n"},
        {"*a\n\n*b", "<ul>\n<li>a</li>\n</ul>\n<ul>\n<li>b</li>\n</ul>\n"},
        {"*a\n**b\n***c\n*d", "<ul>\n<li>a\n<ul>\n<li>b\n<ul>\n<li>c</li>\n</ul>\n</li>\n</ul>\n</"
                              "li>\n<li>d</li>\n</ul>\n"},
        {"*a\ntext", "<ul>\n<li>a</li>\n</ul>\n<p>text</p>\n"},
        {"*a\n b", "<ul>\n<li>a</li>\n</ul>\n<pre>b</pre>\n"},
        {"*   ''a''  ", "<ul>\n<li><i>a</i></li>\n</ul>\n"},
        {"*", "<ul>\n<li></li>\n</ul>\n"},
    };
    EXPECT_CASES(cases);
}

TEST(WtcoreBlock, DefinitionLists)
{
    const conversion_case cases[] = {
        {":a\n::b", "<dl>\n<dd>a\n<dl>\n<dd>b</dd>\n</dl>\n</dd>\n</dl>\n"},
        {";term:def", "<dl>\n<dt>term</dt>\n<dd>def</dd>\n</dl>\n"},
        {"; a : b : c", "<dl>\n<dt>a</dt>\n<dd>b : c</dd>\n</dl>\n"},
        {"; [http://x y] : z", "<dl>\n<dt><a href=\"http://x\" class=\"external\" "
                               "rel=\"nofollow\">y</a></dt>\n<dd>z</dd>\n</dl>\n"},
        {"; [[a|b:c]]", "<dl>\n<dt><a href=\"/wiki/A\">b:c</a></dt>\n</dl>\n"},
        {"* [[a|b:c]]", "<ul>\n<li><a href=\"/wiki/A\">b:c</a></li>\n</ul>\n"},
        {"*;t:d", "<ul>\n<li>\n<dl>\n<dt>t</dt>\n<dd>d</dd>\n</dl>\n</li>\n</ul>\n"},
        {";a:b\n;c:d", "<dl>\n<dt>a</dt>\n<dd>b</dd>\n<dt>c</dt>\n<dd>d</dd>\n</dl>\n"},
        {":*a", "<dl>\n<dd>\n<ul>\n<li>a</li>\n</ul>\n</dd>\n</dl>\n"},
    };
    EXPECT_CASES(cases);
}

/* A term and the definitions on the lines after it are one list: the
 * marker of a level may change between ';' and ':' without closing it. */
TEST(WtcoreBlock, TermAndDefinitionLinesShareOneList)
{
    const conversion_case cases[] = {
        {";x\n:a", "<dl>\n<dt>x</dt>\n<dd>a</dd>\n</dl>\n"},
        {";x\n:a\n:b\n;y", "<dl>\n<dt>x</dt>\n<dd>a</dd>\n<dd>b</dd>\n<dt>y</dt>\n</dl>\n"},
        {";a\n:*b", "<dl>\n<dt>a</dt>\n<dd>\n<ul>\n<li>b</li>\n</ul>\n</dd>\n</dl>\n"},
        {";t1\n::d2", "<dl>\n<dt>t1</dt>\n<dd>\n<dl>\n<dd>d2</dd>\n</dl>\n</dd>\n</dl>\n"},
        {";a:b\n:c", "<dl>\n<dt>a</dt>\n<dd>b</dd>\n<dd>c</dd>\n</dl>\n"},
        /* the item that changes ends the list nested in it first */
        {";*a\n:b", "<dl>\n<dt>\n<ul>\n<li>a</li>\n</ul>\n</dt>\n<dd>b</dd>\n</dl>\n"},
        {"*x\n:a", "<ul>\n<li>x</li>\n</ul>\n<dl>\n<dd>a</dd>\n</dl>\n"},
    };
    EXPECT_CASES(cases);
}

/* Only a colon in running text splits a term line. */
TEST(WtcoreBlock, TermSplitsOnlyAtColonInRunningText)
{
    const conversion_case cases[] = {
        {";http://a.example/ :b", "<dl>\n<dt><a href=\"http://a.example/\" class=\"external\" "
                                  "rel=\"nofollow\">http://a.example/</a></dt>\n<dd>b</dd>\n</dl>\n"},
        {";'''1:00''':b", "<dl>\n<dt><b>1:00</b></dt>\n<dd>b</dd>\n</dl>\n"},
        {";''a:b'' c:d", "<dl>\n<dt><i>a:b</i> c</dt>\n<dd>d</dd>\n</dl>\n"},
        {";<span title=\"a:b\">x</span>:y",
         "<dl>\n<dt><span title=\"a:b\">x</span></dt>\n<dd>y</dd>\n</dl>\n"},
        {";<nowiki>a:b</nowiki>:c", "<dl>\n<dt>a:b</dt>\n<dd>c</dd>\n</dl>\n"},
        /* Nor one inside an element a phrase tag opens; a void one opens
         * none. */
        {";a <b>b : <i>c:</i>:</b>:d", "<dl>\n<dt>a <b>b : <i>c:</i>:</b></dt>\n<dd>d</dd>\n</dl>\n"},
        {";a<br>b:c", "<dl>\n<dt>a<br />b</dt>\n<dd>c</dd>\n</dl>\n"},
    };
    EXPECT_CASES(cases);
}

/* A line of blanks inside preformatted text continues it; between other
 * blocks it is a blank line. */
TEST(WtcoreBlock, BlankLineOfSpacesKeepsPreformattedBlock)
{
    const conversion_case cases[] = {
        {" a\n \n b", "<pre>a\n\nb</pre>\n"},
        {" a\n   \n b", "<pre>a\n  \nb</pre>\n"},
        {" a\n\n b", "<pre>a</pre>\n<pre>b</pre>\n"},
        {"a\n \nb", "<p>a</p>\n<p>b</p>\n"},
    };
    EXPECT_CASES(cases);
}

/* Phrase tags are balanced within their block: one left open closes at
 * the block's end, a closer of a tag that is not open is dropped, and a
 * closer closes the tags opened inside it first. */
TEST(WtcoreBlock, PhraseTagsAreBalancedPerBlock)
{
    const conversion_case cases[] = {
        {"<b>x", "<p><b>x</b></p>\n"},
        {"a</b>b", "<p>ab</p>\n"},
        {"<b>a\nb</b>c", "<p><b>a\nb</b>c</p>\n"},
        {"<b>a\n\nb</b>", "<p><b>a</b></p>\n<p>b</p>\n"},
        {"<b><i>a</b>b</i>", "<p><b><i>a</i></b>b</p>\n"},
        {"== <b>x ==", "<h2 id=\"bx\"><b>x</b></h2>\n"},
    };
    EXPECT_CASES(cases);
}

/* A list is one block: a tag left open closes at its item's end and opens
 * again, attributes and all, in each item after it (nested ones, terms and
 * definitions too) until a closer or the list's end. */
TEST(WtcoreBlock, PhraseTagsRunOnThroughAListsItems)
{
    const conversion_case cases[] = {
        {"#<s>a\n#b</s>c\n#d", "<ol>\n<li><s>a</s></li>\n<li><s>b</s>c</li>\n<li>d</li>\n</ol>\n"},
        {"*<span class=\"x\">a\n**b\n*c</span>",
         "<ul>\n<li><span class=\"x\">a</span>\n<ul>\n<li><span class=\"x\">b</span></li>\n</ul>\n</li>\n"
         "<li><span class=\"x\">c</span></li>\n</ul>\n"},
        {";<s>a\n:b\n:c</s>", "<dl>\n<dt><s>a</s></dt>\n<dd><s>b</s></dd>\n<dd><s>c</s></dd>\n</dl>\n"},
        /* A new list, a paragraph: new blocks, which start with none. */
        {"#<s>a\n*b\nc", "<ol>\n<li><s>a</s></li>\n</ol>\n<ul>\n<li>b</li>\n</ul>\n<p>c</p>\n"},
        {"*a</s>b\n*<b>c</b>\n*d", "<ul>\n<li>ab</li>\n<li><b>c</b></li>\n<li>d</li>\n</ul>\n"},
    };
    EXPECT_CASES(cases);
    /* Opened again, tags cost no more than the text's own length: a long
     * opener runs on as far as that allows, then is dropped. */
    const std::string opener = "<span title=\"" + std::string(100, 'x') + "\">";
    EXPECT_EQ(to_html("*" + opener + "a\n*b\n*c</span>"),
              "<ul>\n<li>" + opener + "a</span></li>\n<li>" + opener + "b</span></li>\n<li>c</li>\n</ul>\n");
}

/* A line with a block tag stands outside paragraphs; an element that
 * holds lines (a list, a table) keeps the lines in it out of paragraphs
 * until a line closes it. */
TEST(WtcoreBlock, BlockTagsEndParagraphs)
{
    const conversion_case cases[] = {
        {"a\n<div>b</div>\nc", "<p>a</p>\n<div>b</div>\n<p>c</p>\n"},
        {"<div>\na\n</div>", "<div>\n<p>a</p>\n</div>\n"},
        {"<ul>\n<li>a</li>\n</ul>", "<ul>\n<li>a</li>\n</ul>\n"},
        {"<blockquote>q</blockquote>", "<blockquote><p>q</p></blockquote>\n"},
        {"<center>c</center>\n<hr>", "<center>c</center>\n<hr />\n"},
        {"<DIV CLASS=x>a</DIV>", "<div class=\"x\">a</div>\n"},
    };
    EXPECT_CASES(cases);
}

/* Text beside block tags on a line gets a paragraph of its own where
 * running text has paragraphs (the page, a quotation) and none inside other
 * block elements; a quotation's lines are never preformatted. */
TEST(WtcoreBlock, TextBesideBlockTags)
{
    const conversion_case cases[] = {
        {"a <div>foo</div>\n\nb", "<p>a </p><div>foo</div>\n<p>b</p>\n"},
        {"x <div>foo</div> z", "<p>x </p><div>foo</div><p> z</p>\n"},
        {"<div>a <b>x</div>", "<div>a <b>x</b></div>\n"},
        {"<blockquote>\n foo\n\n bar\n</blockquote>",
         "<blockquote>\n<p> foo</p>\n<p> bar</p>\n</blockquote>\n"},
        {"<div><blockquote>q</blockquote>r</div>s",
         "<div><blockquote><p>q</p></blockquote>r</div><p>s</p>\n"},
        {"</div>a", "</div><p>a</p>\n"},
    };
    EXPECT_CASES(cases);
}

/* A <pre> element's content is literal, over as many lines as it takes,
 * with character references kept and nowiki tags dropped; text after its
 * closer goes on as a line among blocks. */
TEST(WtcoreBlock, PreElementIsLiteral)
{
    const conversion_case cases[] = {
        {"<pre class=x>\na <b>&amp; & [[x]]\n== h ==\n</pre> after",
         "<pre class=\"x\">\na &lt;b&gt;&amp; &amp; [[x]]\n== h ==\n</pre><p> after</p>\n"},
        {"a <pre>x<nowiki><i></nowiki></pre> b", "<p>a </p><pre>x&lt;i&gt;</pre><p> b</p>\n"},
        {"<PRE>''x''</Pre>", "<pre>''x''</pre>\n"},
        {"<pre>\nunclosed", "<pre>\nunclosed\n</pre>\n"},
        {" <pre>a</pre>", "<pre>a</pre>\n"},
    };
    EXPECT_CASES(cases);
}

/* A nowiki tag is one in any letter case, with blanks before its '>' or
 * attributes: its section is text over lines too, comments and magic words
 * in it included.  Other tags keep working in any case and form. */
TEST(WtcoreBlock, NowikiTagsInAnyForm)
{
    const conversion_case cases[] = {
        {"<nowiki >''a''</nowiki>", "<p>''a''</p>\n"},
        {"<NOWIKI>[[a]]</Nowiki >", "<p>[[a]]</p>\n"},
        {"<nowiki class=\"x\">\n== h ==\n<!-- c --></nowiki>", "<p>\n== h ==\n&lt;!-- c --&gt;</p>\n"},
        {"<nowiki>\n== h ==\n</nowiki\n>", "<p>\n== h ==\n</p>\n"},
        {"<nowiki >__TOC__</nowiki>", "<p>__TOC__</p>\n"},
        {"a<Nowiki/>b<NOWIKI />c", "<p>abc</p>\n"},
        {"<nowikix>a</nowiki>", "<p>&lt;nowikix&gt;a&lt;/nowiki&gt;</p>\n"},
        {"<B>x</B><br/ >y<b class=\"x\">z</b>", "<p><b>x</b><br />y<b class=\"x\">z</b></p>\n"},
    };
    EXPECT_CASES(cases);
}

/* Magic words switch the contents box and section links and show nothing
 * where they stand, wherever they stand; in a nowiki section they are
 * text.  The first "__TOC__" leaves the marker of the contents box between
 * the blocks before its line; later ones leave nothing. */
TEST(WtcoreBlock, MagicWordsShowNothing)
{
    const std::string toc = "<hb-toc></hb-toc>\n";
    const struct {
        std::string_view wikitext;
        std::string expected;
    } cases[] = {
        {"__TOC__\n== a ==", toc + "<h2 id=\"a\">a</h2>\n"},
        {"x __NOTOC__ y", "<p>x  y</p>\n"},
        {"__FORCETOC____NOEDITSECTION__", ""},
        {"x __notoc__ http://__TOC__", toc + "<p>x  <a href=\"http://\" class=\"external\" "
                                             "rel=\"nofollow\">http://</a></p>\n"},
        {"<nowiki>__TOC__</nowiki> __TOC__", toc + "<p>__TOC__ </p>\n"},
        {"<nowiki>a __TOC__", toc + "<p>&lt;nowiki&gt;a </p>\n"},
        {"__TOCX__ __TOC_ ___TOC__", toc + "<p>__TOCX__ __TOC_ _</p>\n"},
        {"__TO<!-- -->C__", toc},
        {"a\nb\n__TOC__\n\n* c __TOC__", "<p>a\nb</p>\n" + toc + "<ul>\n<li>c</li>\n</ul>\n"},
        {"* a\n* b __toc__\n== h ==",
         "<ul>\n<li>a</li>\n</ul>\n" + toc + "<ul>\n<li>b</li>\n</ul>\n<h2 id=\"h\">h</h2>\n"},
        {"a\n== h ==\n__TOC__", "<p>a</p>\n<h2 id=\"h\">h</h2>\n" + toc},
        {"<pre>\n__TOC__\n</pre>", "<pre>\n\n</pre>\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(to_html(c.wikitext), c.expected) << c.wikitext;
}

/* A colon after a closed internal link splits term and definition. */
TEST(WtcoreBlock, ColonAfterInternalLinkSplitsTerm)
{
    const conversion_case cases[] = {
        {"; [[Foo]] : bar", "<dl>\n<dt><a href=\"/wiki/Foo\">Foo</a></dt>\n<dd>bar</dd>\n</dl>\n"},
        {"; [[a:b]] x : y",
         "<dl>\n<dt><a href=\"/wiki/A%3Ab\">a:b</a> x</dt>\n<dd>y</dd>\n</dl>\n"},
        {"; [[[x]]] : y", "<dl>\n<dt>[[[x]]]</dt>\n<dd>y</dd>\n</dl>\n"},
    };
    EXPECT_CASES(cases);
}

TEST(WtcoreBlock, NestingStopsAt64Levels)
{
    std::string html = to_html(std::string(77, '*') + "x");
    std::string expected;
    for (int i = 0; i < 63; ++i) expected += "<ul>\n<li>\n";
    expected += "<ul>\n<li>" + std::string(13, '*') + "x</li>\n</ul>\n";
    for (int i = 0; i < 63; ++i) expected += "</li>\n</ul>\n";
    EXPECT_EQ(html, expected);
}

TEST(WtcoreBlock, PreformattedAndParagraphs)
{
    const conversion_case cases[] = {
        {"a\nb\n\nc", "<p>a\nb</p>\n<p>c</p>\n"},
        {" a\n b\n\nc", "<pre>a\nb</pre>\n<p>c</p>\n"},
        {" <b>x</b> ''y''  ", "<pre><b>x</b> <i>y</i>  </pre>\n"},
        {" a\nb", "<pre>a</pre>\n<p>b</p>\n"},
        {"a\n b", "<p>a</p>\n<pre>b</pre>\n"},
        {"\tx", "<p>\tx</p>\n"},
        {"a<!--x\ny-->b", "<p>ab</p>\n"},
        {"", ""},
        {"\n  \n\t\n", ""},
    };
    EXPECT_CASES(cases);
}

TEST(WtcoreBlock, CarriageReturnLineEndsMatchLineFeeds)
{
    const char *documents[] = {
        "a\nb\n\nc",
        " a\n b\n\nc\n",
        "== H ==\n*a\n*#b\n;t:d\n----\nx",
    };
    for (std::string lf : documents) {
        std::string crlf;
        for (char c : lf) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        EXPECT_EQ(to_html(crlf), to_html(lf)) << lf;
    }
    EXPECT_EQ(to_html("a\r"), "<p>a</p>\n");
    EXPECT_EQ(to_html("a\rb"), "<p>a\rb</p>\n");
}

} // namespace
