#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "page_links.h"
#include "wiki_render.h"
#include "wikidb.h"
#include "wtcore.h"
#include "wttable.h"

namespace {

namespace fs = std::filesystem;

std::string render(wikidb_handle *db, const char *wikitext, const char *title = "T") {
    const hb_heap_text html = wiki_render_to_html(db, wikitext, title);
    EXPECT_NE(html, nullptr);
    return html ? html.get() : "";
}

std::string cell_links(std::string_view table_html) {
    render_buf out;
    EXPECT_TRUE(render_buf_init(out, 8));
    expand_table_cell_links(table_html, out);
    return std::string(render_buf_view(out));
}

std::string red_links(wikidb_handle *db, const char *html) {
    const hb_heap_text out = apply_red_links(db, html);
    EXPECT_NE(out, nullptr);
    return out ? out.get() : "";
}

/* A store in a temporary folder whose pages are written straight into its
 * pages/ folder: the pipeline only ever reads them. */
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "hb-render-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        db_ = wikidb_open((root_ / "wiki").c_str());
        ASSERT_NE(db_, nullptr) << wikidb_last_error();
    }
    void TearDown() override {
        if (db_) wikidb_close(db_);
        fs::remove_all(root_);
    }
    void put_page(const std::string &title, const std::string &text) {
        std::ofstream(root_ / "wiki" / "pages" / (title + ".wiki"), std::ios::binary) << text;
    }
    fs::path root_;
    wikidb_handle *db_ = nullptr;
};

constexpr const char *s_table_a = "<table>\n<tr>\n<td>a</td></tr>\n</table>";

TEST(RenderJoin, NullAndEmptyTextsGiveEmptyHtml) {
    EXPECT_EQ(render(nullptr, nullptr), "");
    EXPECT_EQ(render(nullptr, ""), "");
    EXPECT_EQ(render(nullptr, "a\nb"), "<p>a\nb</p>\n");
}

/* Each stretch of text and each table block is rendered on its own, in
 * document order. */
TEST(RenderJoin, TablesAreCutOutWhereverTheyStand) {
    const std::string table_a = s_table_a;
    struct {
        const char *text;
        std::string html;
    } cases[] = {
        {"{|\n|a\n|}\nafter", table_a + "<p>after</p>\n"},
        {"before\n{|\n|a\n|}", "<p>before</p>\n" + table_a},
        {"{|\n|a\n|}", table_a},
        /* a list before a table does not run on after it */
        {"* x\n{|\n|a\n|}\n* y", "<ul>\n<li>x</li>\n</ul>\n" + table_a + "<ul>\n<li>y</li>\n</ul>\n"},
        {"  {|\n|a\n|}\nz", table_a + "<p>z</p>\n"},
        {"\t{|\n|a\n|}", table_a},
        {"{|\n|a\n{|\n|b\n|}\n|c\n|}\nz",
         "<table>\n<tr>\n<td>a<table>\n<tr>\n<td>b</td></tr>\n</table>\n</td>\n<td>c</td></tr>\n</table>"
         "<p>z</p>\n"},
        /* never closed: the block runs to the end, text lines included */
        {"x\n{|\n|a\nmore", "<p>x</p>\n<table>\n<tr>\n<td>a\n<p>more</p>\n</td></tr>\n</table>"},
        {"a\n{|\n|a\n|}\nb\n{|\n|a\n|}\nc", "<p>a</p>\n" + table_a + "<p>b</p>\n" + table_a + "<p>c</p>\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(render(nullptr, c.text), c.html) << c.text;
}

TEST(RenderJoin, TableStartMustOpenTheLine) { EXPECT_EQ(render(nullptr, "x {|\n|a"), "<p>x {|\n|a</p>\n"); }

/* The detector and the split agree: a text holds a table exactly when its
 * page shows one, indented tables included. */
TEST(RenderJoin, DetectionAndSplitAgree) {
    struct {
        const char *text;
        std::string html;
    } cases[] = {
        {":{|\n| a\n|}", "<dl><dd><table>\n<tr>\n<td>a</td></tr>\n</table></dd></dl>"},
        {"x\n:: {| border=1\n|a\n|}\ny",
         "<p>x</p>\n<dl><dd><dl><dd><table border=\"1\">\n<tr>\n<td>a</td></tr>\n</table></dd></dl></dd></dl>"
         "<p>y</p>\n"},
        {" \t:{|\n|a\n|}", "<dl><dd>" + std::string(s_table_a) + "</dd></dl>"},
        {": :{|\n|a\n|}", "<dl>\n<dd>:{|</dd>\n</dl>\n<p>|a\n|}</p>\n"},
    };
    for (const auto &c : cases) {
        const std::string html = render(nullptr, c.text);
        EXPECT_EQ(html, c.html) << c.text;
        EXPECT_EQ(wttable_has_tables(c.text), html.find("<table") != std::string::npos) << c.text;
    }
}

TEST(CellLinks, DoubleBracketsInCellsBecomeLinks) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"<td>[[Main Page|home]]</td>", "<td><a href=\"/wiki/Main_Page\">home</a></td>"},
        {"[[Main Page]]", "<a href=\"/wiki/Main_Page\">Main Page</a>"},
        {"[[ x ]]", "<a href=\"/wiki/X\">x</a>"},
        {"[[a|b|c]] and [[d]]", "<a href=\"/wiki/A\">b|c</a> and <a href=\"/wiki/D\">d</a>"},
        {"[[]]", "<a href=\"/wiki/\"></a>"},
        {"[[|x]]", "<a href=\"/wiki/\">x</a>"},
        {"[[a", "[[a"},
        {"x ]] [[a", "x ]] [[a"},
        {"[[[a]]", "[[[a]]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cell_links(c.in), c.out) << c.in;
}

TEST(CellLinks, InnerTextIsBoundedTo511Bytes) {
    const std::string inner511(511, 'x');
    /* the target names its page as a URL does: first letter upper case */
    const std::string target = std::string("X").append(inner511, 1);
    EXPECT_EQ(cell_links("[[" + inner511 + "]]"), "<a href=\"/wiki/" + target + "\">" + inner511 + "</a>");
    const std::string far = "[[" + std::string(512, 'x') + "]]";
    EXPECT_EQ(cell_links(far), far);
    /* one byte too far for the first "[", within reach of the second */
    EXPECT_EQ(cell_links("[[[" + inner511 + "]]"), "[<a href=\"/wiki/" + target + "\">" + inner511 + "</a>");

    const std::string many_opens = std::string(200000, '[') + std::string(600, 'y') + "]]";
    EXPECT_EQ(cell_links(many_opens), many_opens);
}

TEST(CellLinks, ThroughThePipeline) {
    EXPECT_EQ(render(nullptr, "{|\n| [[Main Page|home]] || [[B]]\n|}"),
              "<table>\n<tr>\n<td><a href=\"/wiki/Main_Page\">home</a></td><td><a href=\"/wiki/B\">B</a></td></tr>\n"
              "</table>");
}

/* A link files the page in a category exactly when the engine hides it
 * where it stands, so no category is listed that the page also shows as a
 * link, nor one that vanished unlisted. */
TEST(CategoryLinks, FiledExactlyWhenTheEngineHidesTheLink) {
    for (const char *target :
         {"Category:X", "category:x", "Category:", "CATEGORY:X", ":Category:X", "Category :X", "Categories:X", "Cat"}) {
        const std::string page = std::string("[[") + target + "]]";
        const bool hidden = std::string(wtcore_to_html(page.c_str(), "T")).find("<a ") == std::string::npos;
        EXPECT_EQ(page_link_is_category(target), hidden) << target;
    }
}

/* The contents box goes where the engine marked the first __TOC__ (one
 * marker per stretch between tables), else before the first heading, else
 * first; without a box the markers go and nothing else changes. */
TEST(Contents, PlacedAtTheMarkerOrBeforeTheFirstHeading) {
    const std::string box = "<div id=\"toc\">B</div>\n";
    const struct {
        const char *wikitext;
        std::string html;
    } cases[] = {
        {"a\n== H ==", "<p>a</p>\n" + box + "<h2 id=\"H\">H</h2>\n"},
        {"a\n__TOC__\nb\n== H ==", "<p>a</p>\n" + box + "<p>b</p>\n<h2 id=\"H\">H</h2>\n"},
        {"a <h3>x</h3>\n== H ==", "<p>a </p><h3>x</h3>\n" + box + "<h2 id=\"H\">H</h2>\n"},
        {"only text", box + "<p>only text</p>\n"},
        {"x\n{|\n|a __TOC__\n|}\ny\n__TOC__\n{|\n|b\n|}\n__TOC__",
         "<p>x</p>\n<table>\n<tr>\n<td>a __TOC__</td></tr>\n</table><p>y</p>\n" + box +
             "<table>\n<tr>\n<td>b</td></tr>\n</table>"},
    };
    for (const auto &c : cases) {
        const hb_heap_text html = wiki_render_to_html(nullptr, c.wikitext, "T", box);
        EXPECT_EQ(html ? html.get() : "", c.html) << c.wikitext;
    }
    EXPECT_EQ(render(nullptr, "a\n__TOC__\n== H =="), "<p>a</p>\n<h2 id=\"H\">H</h2>\n");
    EXPECT_EQ(contents_place("<p>a</p>", ""), "<p>a</p>");
}

TEST(RedLinks, NullInputs) {
    EXPECT_EQ(red_links(nullptr, nullptr), "");
    EXPECT_EQ(red_links(nullptr, "<a href=\"/wiki/Missing\">m</a>"), "<a href=\"/wiki/Missing\">m</a>");
    EXPECT_EQ(render(nullptr, "[[Missing]]"), "<p><a href=\"/wiki/Missing\">Missing</a></p>\n");
}

TEST_F(StoreFixture, RedLinksMarkOnlyMissingPages) {
    put_page("Exists", "here");
    struct {
        const char *in, *out;
    } cases[] = {
        {"<a href=\"/wiki/Exists\">E</a>", "<a href=\"/wiki/Exists\">E</a>"},
        {"<a href=\"/wiki/Exists#s\">E</a>", "<a href=\"/wiki/Exists#s\">E</a>"},
        {"<a href=\"/wiki/New_Idea\">New Idea</a>",
         "<a class=\"new\" href=\"/edit/New_Idea\" title=\"New_Idea (page does not exist)\">New Idea</a>"},
        {"<a href=\"/wiki/Plan#Goals\">goals</a>",
         "<a class=\"new\" href=\"/edit/Plan\" title=\"Plan (page does not exist)\">goals</a>"},
        {"<a href=\"/wiki/A%3Fb\">p</a>",
         "<a class=\"new\" href=\"/edit/A%3Fb\" title=\"A?b (page does not exist)\">p</a>"},
        {"<a href=\"/wiki/\">x</a><a href=\"/wiki/#a\">y</a><a href=\"#z\">z</a>",
         "<a href=\"/wiki/\">x</a><a href=\"/wiki/#a\">y</a><a href=\"#z\">z</a>"},
        {"<a href=\"/wiki/M\">1</a> <a href=\"/wiki/M\">2</a>",
         "<a class=\"new\" href=\"/edit/M\" title=\"M (page does not exist)\">1</a> "
         "<a class=\"new\" href=\"/edit/M\" title=\"M (page does not exist)\">2</a>"},
        {"x <a href=\"/wiki/Cut", "x <a class=\"new\" href=\"/edit/Cut\" title=\"Cut (page does not exist)\""},
        {"<a href=\"http://x\">x</a>", "<a href=\"http://x\">x</a>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(red_links(db_, c.in), c.out) << c.in;
}

/* A red link offers to create the page only where a page can be: the
 * longest title is the longest file name less ".wiki"; a longer one keeps
 * its text and loses its target. */
TEST_F(StoreFixture, RedLinkTitlesStopAtTheLongestFileName) {
    const std::string t250(250, 'L'), t255(255, 'L');
    EXPECT_EQ(red_links(db_, ("<a href=\"/wiki/" + t250 + "\">x</a>").c_str()),
              "<a class=\"new\" href=\"/edit/" + t250 + "\" title=\"" + t250 + " (page does not exist)\">x</a>");
    EXPECT_EQ(red_links(db_, ("<a href=\"/wiki/" + t255 + "\">x</a>").c_str()),
              "<a class=\"tsy-bad-title\" title=\"" + t255 + " (not a valid page title)\">x</a>");
    const std::string link256 = "<a href=\"/wiki/" + std::string(256, 'L') + "\">x</a>";
    EXPECT_EQ(red_links(db_, link256.c_str()), link256);
}

/* Targets come percent-encoded and normalised from the engine: the lookup
 * uses the title they spell, and the red link keeps the encoded form. */
TEST_F(StoreFixture, RedLinksFindPagesByTheirDecodedTitle) {
    put_page("My_notes", "n");
    put_page("C++", "c");
    put_page("A&B?", "a");
    EXPECT_EQ(render(db_, "[[my notes]] [[C++]] [[A&B?]] [[C#sec]]"),
              "<p><a href=\"/wiki/My_notes\">my notes</a> <a href=\"/wiki/C%2B%2B\">C++</a> "
              "<a href=\"/wiki/A%26B%3F\">A&amp;B?</a> <a class=\"new\" href=\"/edit/C\" "
              "title=\"C (page does not exist)\">C#sec</a></p>\n");
    EXPECT_EQ(render(db_, "[[x&\"y]]"),
              "<p><a class=\"new\" href=\"/edit/X%26%22y\" title=\"X&amp;&quot;y (page does not exist)\">"
              "x&amp;&quot;y</a></p>\n");
}

/* The whole pipeline: engine links, cell links and the last sanitizing
 * pass over hostile page text. */
TEST_F(StoreFixture, PipelineLinksAndSanitizes) {
    put_page("Exists", "here");
    EXPECT_EQ(render(db_, "[[Exists]] [[Gone|g]]"),
              "<p><a href=\"/wiki/Exists\">Exists</a> <a class=\"new\" href=\"/edit/Gone\" "
              "title=\"Gone (page does not exist)\">g</a></p>\n");
    EXPECT_EQ(render(db_, "{| class=\"wikitable\" onmouseover=alert(1)\n|- onclick=x style=\"color:red\"\n"
                          "| [[Gone]] || <script>alert(1)</script>\n|}"),
              "<table class=\"wikitable\">\n<tr style=\"color:red\">\n<td><a class=\"new\" href=\"/edit/Gone\" "
              "title=\"Gone (page does not exist)\">Gone</a></td><td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"
              "</tr>\n</table>");
    EXPECT_EQ(render(db_, "<span onclick=\"x\" style=\"color:red\">y</span>"),
              "<p><span style=\"color:red\">y</span></p>\n");
    EXPECT_EQ(render(db_, "{|\n| <a href=\"javascript:alert(1)\">x</a> <img src=x onerror=y>\n|}"),
              "<table>\n<tr>\n<td>&lt;a href=\"javascript:alert(1)\"&gt;x&lt;/a&gt; &lt;img src=x "
              "onerror=y&gt;</td></tr>\n</table>");
}

/* A link in a table cell is written exactly as the same link in a
 * paragraph: target, label, trail, escaping and red-link class. */
TEST_F(StoreFixture, CellLinksMatchParagraphLinks) {
    put_page("Exists", "here");
    const char *links[] = {
        "[[ A | B ]]",
        "[[Exists]]",
        "[[Exists|see ''this'']]",
        "[[Gone]]s",
        "[[a b|c<script>]]",
        "[[#Top|top]]",
        "[[A\"B]]",
        "[[A|B|C]]",
        "[[]]",
        "[[Main Page]]",
        "[[x|[http://e.org e]]]",
        "[[A&B|&amp;]]",
    };
    for (const char *link : links) {
        const std::string paragraph = render(db_, link);
        const std::string cell = render(db_, ("{|\n|" + std::string(link) + "\n|}").c_str());
        ASSERT_TRUE(paragraph.starts_with("<p>") && paragraph.ends_with("</p>\n")) << paragraph;
        const std::string td_open = "<td>";
        const size_t from = cell.find(td_open);
        const size_t to = cell.rfind("</td>");
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << cell;
        EXPECT_EQ(cell.substr(from + td_open.size(), to - from - td_open.size()),
                  paragraph.substr(3, paragraph.size() - 8))
            << link;
    }
    EXPECT_EQ(render(db_, "{|\n| [[ A | B ]]\n|}"),
              "<table>\n<tr>\n<td><a class=\"new\" href=\"/edit/A\" title=\"A (page does not exist)\">B</a></td>"
              "</tr>\n</table>");
}

/* A '?' is part of a page name: the page "A?b" is looked up, not "A". */
TEST_F(StoreFixture, QuestionMarkStaysInTheTitle) {
    put_page("A", "a");
    EXPECT_EQ(render(db_, "[[A?b]]"),
              "<p><a class=\"new\" href=\"/edit/A%3Fb\" title=\"A?b (page does not exist)\">A?b</a></p>\n");
    put_page("A?b", "a?b");
    EXPECT_EQ(render(db_, "[[A?b]]"), "<p><a href=\"/wiki/A%3Fb\">A?b</a></p>\n");
}

/* Comments and empty cells in a table on a page. */
TEST(RenderJoin, TableCellsThroughThePipeline) {
    EXPECT_EQ(render(nullptr, "{|\n| a <!-- x --> [[B]]\n|\n|c\n|}"),
              "<table>\n<tr>\n<td>a  <a href=\"/wiki/B\">B</a></td>\n<td></td>\n<td>c</td></tr>\n</table>");
}

/* The page text held by the handle is read whole before the first lookup
 * replaces it. */
TEST_F(StoreFixture, RendersTheStoresOwnPageText) {
    put_page("Home", "[[Other]] and [[Home]]\n{|\n|[[Other]]\n|}\ntail [[Gone]]");
    put_page("Other", "other text");
    const char *text = wikidb_get_page(db_, "Home");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(render(db_, text, "Home"),
              "<p><a href=\"/wiki/Other\">Other</a> and <a href=\"/wiki/Home\">Home</a></p>\n"
              "<table>\n<tr>\n<td><a href=\"/wiki/Other\">Other</a></td></tr>\n</table>"
              "<p>tail <a class=\"new\" href=\"/edit/Gone\" title=\"Gone (page does not exist)\">Gone</a></p>\n");
}

}  // namespace
