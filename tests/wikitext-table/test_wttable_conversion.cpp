/*
 * Pins down, byte for byte, what the table converter makes of wikitext tables. Each case goes
 * through wttable_to_html, which drops the lines outside tables, and wttable_parse_document, which
 * keeps them, and both calls must leave wttable_last_error empty. The cases are grouped by topic,
 * and each group is instantiated as its own run of the one Conversion test. The Limits tests build
 * inputs too large to write out and check where nesting, cells and line lengths are refused or
 * cut.
 */
#include "wttable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/* One input through both conversions.  `document` is null when document
 * mode must give the same text as tables-only mode. */
struct conversion_case {
    // Becomes the last part of the test's name, so it must be unique within its group and hold
    // only letters, digits and underscores.
    const char *name;
    const char *input;
    // Expected from wttable_to_html. An empty string means that the input holds no table, which is
    // not an error.
    const char *tables_only;
    const char *document;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// conversion_case. Without it a failure would show the struct as raw bytes instead of the case's
// name.
void PrintTo(const conversion_case &c, std::ostream *os)
{
    *os << c.name;
}

// Holds no state: what varies between runs comes from the parameter.
class Conversion : public testing::TestWithParam<conversion_case> {};

TEST_P(Conversion, BothModes)
{
    const conversion_case &c = GetParam();
    // The std::string makes this a comparison of contents; with a plain char pointer on both sides
    // EXPECT_EQ would compare addresses.
    EXPECT_EQ(std::string(wttable_to_html(c.input)), c.tables_only);
    EXPECT_EQ(std::string(wttable_parse_document(c.input)),
              c.document ? c.document : c.tables_only);
    EXPECT_STREQ(wttable_last_error(), "");
}

// The line's first marker is taken off, then the rest is split at double bars, then each piece at
// its first single bar into attributes and content. So "|a|||b" gives the pieces "a" and "|b", and
// the second is an empty attribute part followed by b. "|||" leaves "||", which separates two
// empty cells. "!!" separates only on header lines, while "||" does so on both kinds. A link or
// variant ahead of the bar makes the whole piece content.
const conversion_case k_cells[] = {
    {"single_cell", "{|\n|a\n|}", "<table>\n<tr>\n<td>a</td></tr>\n</table>", nullptr},
    {"cell_per_line", "{|\n|a\n|b\n|}", "<table>\n<tr>\n<td>a</td>\n<td>b</td></tr>\n</table>",
     nullptr},
    {"cells_on_one_line", "{|\n| a || b\n|}", "<table>\n<tr>\n<td>a</td><td>b</td></tr>\n</table>",
     nullptr},
    {"table_row_and_cell_attributes", "{| border=1 \n|- style=\"x\" \n| align=left | c1 || d\n|}",
     "<table border=\"1\">\n<tr style=\"x\">\n<td align=\"left\">c1</td><td>d</td></tr>\n</table>",
     nullptr},
    {"header_separators", "{|\n! h1 !! h2 || h3\n|}",
     "<table>\n<tr>\n<th>h1</th><th>h2</th><th>h3</th></tr>\n</table>", nullptr},
    {"header_single_bang_is_content", "{|\n!a!b\n|}", "<table>\n<tr>\n<th>a!b</th></tr>\n</table>",
     nullptr},
    {"header_attributes", "{|\n! x | y !! z\n|}",
     "<table>\n<tr>\n<th x=\"\">y</th><th>z</th></tr>\n</table>", nullptr},
    {"attribute_separator_is_first_bar", "{|\n|a|b|c\n|}",
     "<table>\n<tr>\n<td a=\"\">b|c</td></tr>\n</table>", nullptr},
    {"link_before_bar_means_no_attributes", "{|\n| [[x|y]] | z\n|}",
     "<table>\n<tr>\n<td><a href=\"/wiki/X\">y</a> | z</td></tr>\n</table>", nullptr},
    {"variant_before_bar_means_no_attributes", "{|\n| -{x|y}- | z\n|}",
     "<table>\n<tr>\n<td>-{x|y}- | z</td></tr>\n</table>", nullptr},
    {"link_after_separator", "{|\n|x|[[a|b]]\n|}",
     "<table>\n<tr>\n<td x=\"\"><a href=\"/wiki/A\">b</a></td></tr>\n</table>", nullptr},
    {"trailing_double_bar_adds_an_empty_cell", "{|\n|a||\n|}",
     "<table>\n<tr>\n<td>a</td><td></td></tr>\n</table>", nullptr},
    {"triple_bar_is_two_empty_cells", "{|\n|||\n|}",
     "<table>\n<tr>\n<td></td><td></td></tr>\n</table>", nullptr},
    {"triple_bar_between_cells", "{|\n|a|||b\n|}",
     "<table>\n<tr>\n<td>a</td><td>b</td></tr>\n</table>", nullptr},
    {"double_bar_line_start", "{|\n||x\n|}", "<table>\n<tr>\n<td>x</td></tr>\n</table>", nullptr},
    {"lone_markers_make_empty_cells", "{|\n|\n!\n|+\n|}",
     "<table>\n<tr>\n<td></td>\n<th></th></tr>\n</table>", nullptr},
    /* empty cells keep the later columns where they belong */
    {"lone_bar_between_cells", "{|\n|a\n|\n|c\n|}",
     "<table>\n<tr>\n<td>a</td>\n<td></td>\n<td>c</td></tr>\n</table>", nullptr},
    {"data_line_ending_in_bangs_and_bars", "{|\n|Foo!!||\n|}",
     "<table>\n<tr>\n<td>Foo!!</td><td></td></tr>\n</table>", nullptr},
    {"header_line_ending_in_bangs", "{|\n!a!!\n|}",
     "<table>\n<tr>\n<th>a</th><th></th></tr>\n</table>", nullptr},
    {"empty_middle_cell", "{|\n|a|| ||c\n|}",
     "<table>\n<tr>\n<td>a</td><td></td><td>c</td></tr>\n</table>", nullptr},
};
// The lambda names each test after its case; by default GoogleTest would number them, and
// inserting a case would shift the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Cells, Conversion, testing::ValuesIn(k_cells),
                         [](const auto &info) { return std::string(info.param.name); });

/* Comments go before the table is read, as in running text. */
const conversion_case k_comments[] = {
    {"comment_in_a_cell", "{|\n| a <!-- note --> b || c<!---->\n|}",
     "<table>\n<tr>\n<td>a  b</td><td>c</td></tr>\n</table>", nullptr},
    {"comment_line_between_rows", "{|\n|a\n<!-- note -->\n|-\n|b\n|}",
     "<table>\n<tr>\n<td>a</td></tr>\n<tr>\n<td>b</td></tr>\n</table>", nullptr},
    {"comment_over_lines_in_a_cell", "{|\n|a<!--\n|x\n-->b\n|}",
     "<table>\n<tr>\n<td>ab</td></tr>\n</table>", nullptr},
    {"comment_hides_a_cell_separator", "{|\n|a <!-- || --> b\n|}",
     "<table>\n<tr>\n<td>a  b</td></tr>\n</table>", nullptr},
};
// Because comments go first, "|a<!--", "|x" and "-->b" become the single line "|ab", and the "|x"
// never starts a cell. The blanks on either side of a comment both stay, hence the two in "a  b".
// A line that held only a comment adds nothing to the cell before it.
INSTANTIATE_TEST_SUITE_P(Comments, Conversion, testing::ValuesIn(k_comments),
                         [](const auto &info) { return std::string(info.param.name); });

/* A cell's first line is inline wikitext, as in a paragraph; its later
 * lines are blocks. */
const conversion_case k_cell_markup[] = {
    {"bold_and_italics_in_cells", "{|\n|''a'' || '''b'''\n!''h''\n|}",
     "<table>\n<tr>\n<td><i>a</i></td><td><b>b</b></td>\n<th><i>h</i></th></tr>\n</table>",
     nullptr},
    {"formatting_closes_in_its_cell", "{|\n|''a||b\n|}",
     "<table>\n<tr>\n<td><i>a</i></td><td>b</td></tr>\n</table>", nullptr},
    {"caption_is_inline", "{|\n|+ ''c''\n|}",
     "<table>\n<caption><i>c</i></caption><tr><td></td></tr>\n</table>", nullptr},
    {"text_is_escaped", "{|\n|a < b & c\n|}",
     "<table>\n<tr>\n<td>a &lt; b &amp; c</td></tr>\n</table>", nullptr},
    {"list_on_a_later_line", "{|\n|\n*a\n*b\n|}",
     "<table>\n<tr>\n<td>\n<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n</td></tr>\n</table>", nullptr},
    {"paragraphs_on_later_lines", "{|\n|a\n\nb\nc\n|}",
     "<table>\n<tr>\n<td>a\n<p>b\nc</p>\n</td></tr>\n</table>", nullptr},
    {"later_lines_end_with_their_cell", "{|\n|a\nb\n|c\n|}",
     "<table>\n<tr>\n<td>a\n<p>b</p>\n</td>\n<td>c</td></tr>\n</table>", nullptr},
    {"nested_table_between_later_lines", "{|\n|a\nb\n{|\n|x\n|}\nc\n|}",
     "<table>\n<tr>\n<td>a\n<p>b</p>\n<table>\n<tr>\n<td>x</td></tr>\n</table>\n\n<p>c</p>\n"
     "</td></tr>\n</table>",
     nullptr},
    /* the front end makes links of what the table engine leaves as "[[" */
    {"brackets_that_make_no_link_stay_text", "{|\n|<nowiki>[[a]]</nowiki> [[b\n|}",
     "<table>\n<tr>\n<td>&#91;[a]] &#91;[b</td></tr>\n</table>", nullptr},
    {"external_links_are_numbered_through_the_table", "{|\n|[http://a.example]\n|[http://b.example]\n|}",
     "<table>\n<tr>\n<td><a href=\"http://a.example\" class=\"external\" rel=\"nofollow\">[1]</a></td>\n"
     "<td><a href=\"http://b.example\" class=\"external\" rel=\"nofollow\">[2]</a></td></tr>\n</table>",
     nullptr},
};
// Formatting left open ends with its cell, so "''a||b" does not slant b. A nested table splits the
// later lines around it into separate paragraphs, b before and c after. Link numbers run on from
// cell to cell, giving [1] and [2], so cells cannot be converted with a fresh counter each. For
// brackets that make no link, writing the first as &#91; breaks up the "[[" that the front end
// looks for.
INSTANTIATE_TEST_SUITE_P(CellMarkup, Conversion, testing::ValuesIn(k_cell_markup),
                         [](const auto &info) { return std::string(info.param.name); });

/* Cell separators count only outside links and nowiki sections. */
const conversion_case k_separators[] = {
    {"double_bar_in_nowiki", "{|\n|a<nowiki>||</nowiki>b\n|}",
     "<table>\n<tr>\n<td>a||b</td></tr>\n</table>", nullptr},
    {"bar_in_nowiki_is_no_attribute_separator", "{|\n|a<nowiki>|</nowiki>b\n|}",
     "<table>\n<tr>\n<td>a|b</td></tr>\n</table>", nullptr},
    {"double_bar_in_link", "{|\n|[[A|b||c]]\n|}",
     "<table>\n<tr>\n<td><a href=\"/wiki/A\">b||c</a></td></tr>\n</table>", nullptr},
    {"double_bang_in_link", "{|\n![[A|b!!]]!!c\n|}",
     "<table>\n<tr>\n<th><a href=\"/wiki/A\">b!!</a></th><th>c</th></tr>\n</table>", nullptr},
    {"separators_after_a_link", "{|\n|[[A]]||b\n|}",
     "<table>\n<tr>\n<td><a href=\"/wiki/A\">A</a></td><td>b</td></tr>\n</table>", nullptr},
    {"separators_in_tag_attributes", "{|\n!a <span title=\"!!\">b</span> || c\n|}",
     "<table>\n<tr>\n<th>a <span title=\"!!\">b</span></th><th>c</th></tr>\n</table>", nullptr},
    {"unclosed_nowiki_hides_nothing", "{|\n|a<nowiki>||b\n|}",
     "<table>\n<tr>\n<td>a&lt;nowiki&gt;</td><td>b</td></tr>\n</table>", nullptr},
};
// Quoted tag attributes shield separators as well, as title="!!" shows. The shield ends with the
// link or tag, so the "||" right after "[[A]]" splits again. An unclosed nowiki tag becomes
// escaped text and the bars after it count.
INSTANTIATE_TEST_SUITE_P(Separators, Conversion, testing::ValuesIn(k_separators),
                         [](const auto &info) { return std::string(info.param.name); });

/* Attributes are read as attributes: text that is none is dropped, the
 * first of two of a name is kept, and every value is quoted and escaped. */
const conversion_case k_attributes[] = {
    {"junk_in_table_attributes", "{| <b>x</b> class=\"a\"\n|c\n|}",
     "<table class=\"a\">\n<tr>\n<td>c</td></tr>\n</table>", nullptr},
    {"first_of_duplicates_kept", "{|\n|class=\"a\" class=\"b\"|y\n|}",
     "<table>\n<tr>\n<td class=\"a\">y</td></tr>\n</table>", nullptr},
    {"values_quoted_and_escaped", "{|\n|- title='a\"<b>'\n|c\n|}",
     "<table>\n<tr title=\"a&quot;&lt;b&gt;\">\n<td>c</td></tr>\n</table>", nullptr},
    {"caption_after_a_row_closes_it", "{|\n|a\n|+ c\n|b\n|}",
     "<table>\n<tr>\n<td>a</td>\n</tr>\n<caption>c</caption>\n<tr>\n<td>b</td></tr>\n</table>",
     nullptr},
};
// A caption that comes after cells ends the open row, and the next cell starts a new one, so no
// caption lands inside a tr. Values come out in double quotes whatever quotes they were written
// in, which is why the quote inside title='a"<b>' must become &quot;.
INSTANTIATE_TEST_SUITE_P(Attributes, Conversion, testing::ValuesIn(k_attributes),
                         [](const auto &info) { return std::string(info.param.name); });

// Row attributes wait for the row's first cell and are replaced by the next separator, even a bare
// one: after "|- a=1" and "|-" the row has none. A table with neither cell nor separator is given
// one empty row, also when it has captions, but a lone "|-" is enough to prevent that. Text after
// "|}" becomes a paragraph of its own, except behind an indented table, where it stays inside the
// dd with its blank.
const conversion_case k_rows_and_captions[] = {
    {"caption_then_row", "{|\n|+ Cap\n|a\n|}",
     "<table>\n<caption>Cap</caption>\n<tr>\n<td>a</td></tr>\n</table>", nullptr},
    {"two_captions_no_rows", "{|\n|+ a || b\n|}",
     "<table>\n<caption>a</caption><caption>b</caption><tr><td></td></tr>\n</table>", nullptr},
    {"caption_attributes", "{|\n|+ style=x | Cap\n|}",
     "<table>\n<caption style=\"x\">Cap</caption><tr><td></td></tr>\n</table>", nullptr},
    {"empty_table_gets_empty_row", "{|\n|}", "<table>\n<tr><td></td></tr>\n</table>", nullptr},
    {"separator_counts_as_row", "{|\n|-\n|}", "<table>\n</table>", nullptr},
    {"row_attributes_used_once", "{|\n|- a=1\n|x\n|-\n|y\n|}",
     "<table>\n<tr a=\"1\">\n<td>x</td></tr>\n<tr>\n<td>y</td></tr>\n</table>", nullptr},
    {"bare_separator_forgets_attributes", "{|\n|- a=1\n|-\n|y\n|}",
     "<table>\n<tr>\n<td>y</td></tr>\n</table>", nullptr},
    {"separator_dashes_and_bars_skipped", "{|\n|-|--  \tb=2 \n|y\n|}",
     "<table>\n<tr b=\"2\">\n<td>y</td></tr>\n</table>", nullptr},
    {"separator_closes_cell_and_row", "{|\n|a\n|-\n|b\n|}",
     "<table>\n<tr>\n<td>a</td></tr>\n<tr>\n<td>b</td></tr>\n</table>", nullptr},
    {"continuation_in_cell", "{|\n|a\n  more  \n|}",
     "<table>\n<tr>\n<td>a\n<pre> more  </pre>\n</td></tr>\n</table>", nullptr},
    {"blank_line_in_cell", "{|\n|a\n \t\n|b\n|}",
     "<table>\n<tr>\n<td>a</td>\n<td>b</td></tr>\n</table>", nullptr},
    /* No table element holds what stands outside the cells: it goes
     * before the table, in the order it was written */
    {"text_between_rows_stands_before_table", "{|\nloose\n\n|a\n|}",
     "<p>loose</p>\n<table>\n<tr>\n<td>a</td></tr>\n</table>", nullptr},
    {"lists_between_rows_stand_before_table", "{|\n|a\n|-\n*b\n|-\n*c\n|}",
     "<ul>\n<li>b</li>\n</ul>\n<ul>\n<li>c</li>\n</ul>\n<table>\n<tr>\n<td>a</td></tr>\n</table>", nullptr},
    {"table_between_rows_stands_before_table", "{|\n|a\n|-\n{|\n|b\n|}\n|}",
     "<table>\n<tr>\n<td>b</td></tr>\n</table>\n<table>\n<tr>\n<td>a</td></tr>\n</table>", nullptr},
    {"table_end_trailing_text", "{|\n|a\n|}  ''tail'' ",
     "<table>\n<tr>\n<td>a</td></tr>\n</table>\n<p><i>tail</i></p>", nullptr},
    {"indented_table_end_trailing_text", ":{|\n|a\n|} tail",
     "<dl><dd><table>\n<tr>\n<td>a</td></tr>\n</table> tail</dd></dl>", nullptr},
    {"crlf_same_as_lf", "{|\r\n|a\r\n|b\r\n|}\r\n",
     "<table>\n<tr>\n<td>a</td>\n<td>b</td></tr>\n</table>", nullptr},
    {"crlf_in_nowiki_over_lines", "{|\r\n|\r\n* <nowiki>a\r\nb</nowiki>\r\n|}\r\n",
     "<table>\n<tr>\n<td>\n<ul>\n<li>a\nb</li>\n</ul>\n</td></tr>\n</table>", nullptr},
};
INSTANTIATE_TEST_SUITE_P(RowsAndCaptions, Conversion, testing::ValuesIn(k_rows_and_captions),
                         [](const auto &info) { return std::string(info.param.name); });

// Colons indent only when they stand together, with blanks allowed before and after the run: "  ::
// {|" opens two levels, ": :{|" is plain text. The end of the text closes what is still open, and
// an indented table closed that way has a line feed before its </dd>. Document mode leaves outside
// lines as wikitext, dropping carriage returns, the blanks of blank lines and one final line feed.
const conversion_case k_nesting_and_documents[] = {
    {"nested_in_cell", "{|\n|a\n{|\n|b\n|}\n|c\n|}",
     "<table>\n<tr>\n<td>a<table>\n<tr>\n<td>b</td></tr>\n</table>\n</td>\n"
     "<td>c</td></tr>\n</table>",
     nullptr},
    {"indented", ":{|\n|a\n|}", "<dl><dd><table>\n<tr>\n<td>a</td></tr>\n</table></dd></dl>",
     nullptr},
    {"double_indent_with_attributes", "  :: {| x=1\n|a\n|}",
     "<dl><dd><dl><dd><table x=\"1\">\n<tr>\n<td>a</td></tr>\n</table></dd></dl></dd></dl>", nullptr},
    {"colon_after_blank_is_no_start", ": :{|\n|a", "", ": :{|\n|a"},
    {"closed_by_end_of_text", "{|\n|a", "<table>\n<tr>\n<td>a</td></tr>\n</table>", nullptr},
    {"indented_nest_closed_by_end_of_text", ":{|\n|a\n{|\n|b",
     "<dl><dd><table>\n<tr>\n<td>a<table>\n<tr>\n<td>b</td></tr>\n</table>\n"
     "</td></tr>\n</table>\n</dd></dl>",
     nullptr},
    {"text_around_table", "text\n{|\n|a\n|}\nafter", "<table>\n<tr>\n<td>a</td></tr>\n</table>",
     "text\n<table>\n<tr>\n<td>a</td></tr>\n</table>\nafter"},
    {"blank_line_outside_loses_blanks", "a\n \t \nb", "", "a\n\nb"},
    {"only_one_final_line_feed_removed", "x\n{|\n|}\n\n", "<table>\n<tr><td></td></tr>\n</table>",
     "x\n<table>\n<tr><td></td></tr>\n</table>\n"},
    {"table_lines_outside_tables_are_text", "|}\n|a\n!b\n|-", "", "|}\n|a\n!b\n|-"},
    {"outside_lines_keep_their_blanks", "  a  \r\nb\r", "", "  a  \nb"},
    {"empty_text", "", "", nullptr},
};
INSTANTIATE_TEST_SUITE_P(NestingAndDocuments, Conversion,
                         testing::ValuesIn(k_nesting_and_documents),
                         [](const auto &info) { return std::string(info.param.name); });

// Each "{|" follows an open cell, so every table lies inside the one before it. All are closed at
// the end, which makes the depth reached equal to the number of tables.
std::string nested_tables(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{|\n|cell\n";
    for (int i = 0; i < depth; ++i) text += "|}\n";
    return text;
}

// The deepest nesting that is accepted. Counting the opening tags shows that no level was dropped
// on the way, and the ending shows that the outermost cell, row and table were closed.
TEST(Limits, SixtyFourNestedTablesConvert)
{
    std::string html = wttable_to_html(nested_tables(64).c_str());
    std::size_t opened = 0;
    // Stepping one byte past each match keeps find from returning the same tag again.
    for (std::size_t pos = 0; (pos = html.find("<table>", pos)) != std::string::npos; ++pos)
        ++opened;
    EXPECT_EQ(opened, 64u);
    EXPECT_TRUE(html.ends_with("</td></tr>\n</table>"));
    EXPECT_STREQ(wttable_last_error(), "");
}

// One level too many fails the whole conversion: the result is empty rather than cut off at level
// 64. Each conversion reports its own message, so the error is read right after the call that set
// it.
TEST(Limits, SixtyFifthNestedTableFailsBothConversions)
{
    std::string text = nested_tables(65);
    EXPECT_STREQ(wttable_to_html(text.c_str()), "");
    EXPECT_STREQ(wttable_last_error(), "Failed to parse table markup");
    EXPECT_STREQ(wttable_parse_document(text.c_str()), "");
    EXPECT_STREQ(wttable_last_error(), "Failed to parse document tables");

    // A failure must not outlast its call: the next good input converts as usual and clears the
    // error.
    EXPECT_STREQ(wttable_to_html("{|\n|}"), "<table>\n<tr><td></td></tr>\n</table>");
    EXPECT_STREQ(wttable_last_error(), "");
}

// The limit is on depth, not on the number of tables. These hundred stand one after another and
// never go deeper than one level, so they would fail only if closing a table did not give its
// level back.
TEST(Limits, ClosedTablesFreeTheirNestingLevels)
{
    std::string text;
    for (int i = 0; i < 100; ++i) text += "{|\n|}\n";
    std::string html = wttable_to_html(text.c_str());
    EXPECT_FALSE(html.empty());
    EXPECT_STREQ(wttable_last_error(), "");
}

// The line is 2 + 299 * 3 = 899 bytes, far below the line limit tested further down, so the cell
// limit alone decides here. The last 44 cells are left out, and the row is still closed properly.
TEST(Limits, LineOfThreeHundredCellsKeepsTwoHundredFiftySix)
{
    std::string line = "|c";
    for (int i = 1; i < 300; ++i) line += "||c";
    std::string html = wttable_to_html(("{|\n" + line + "\n|}").c_str());
    std::string expected = "<table>\n<tr>\n";
    for (int i = 0; i < 256; ++i) expected += "<td>c</td>";
    expected += "</tr>\n</table>";
    EXPECT_EQ(html, expected);
}

TEST(Limits, RowAttributesCutAt1022Bytes)
{
    // 1100 bytes in all. The limit covers the name and the equals sign but not the blank after
    // "|-", so 1022 - 2 = 1020 of the x's remain. The shortened value is still closed with a
    // quote.
    std::string attrs = "a=" + std::string(1098, 'x');
    std::string html = wttable_to_html(("{|\n|- " + attrs + "\n|c\n|}").c_str());
    EXPECT_EQ(html, "<table>\n<tr a=\"" + attrs.substr(2, 1020) + "\">\n<td>c</td></tr>\n</table>");
}

TEST(Limits, CellLineCutAt16383Bytes)
{
    // The count starts after the leading bar: 16383 bytes of content are kept, and the other 3617
    // are dropped rather than carried into another cell or line.
    std::string content(20000, 'y');
    std::string html = wttable_to_html(("{|\n|" + content + "\n|}").c_str());
    EXPECT_EQ(html, "<table>\n<tr>\n<td>" + content.substr(0, 16383) + "</td></tr>\n</table>");
}

/* A "!!" that the cut splits leaves a '!', which is text. */
TEST(Limits, HeaderLineCutSplittingDoubleBang)
{
    // The 16382 letters and the first '!' fill the 16383 bytes that are kept. The second '!' and
    // the b fall away, so no separator is seen and the row has one header cell.
    std::string attrs(16382, 'a');
    std::string html = wttable_to_html(("{|\n!" + attrs + "!!b\n|}").c_str());
    EXPECT_EQ(html, "<table>\n<tr>\n<th>" + attrs + "!</th></tr>\n</table>");
}

} // namespace
