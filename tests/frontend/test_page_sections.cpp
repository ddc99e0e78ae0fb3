/* A page's sections as the contents box counts them: which lines each
 * holds, how one is replaced, and the summaries and edit links that name
 * them. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "page_sections.h"
#include "wtcore_ext.h"
#include "wtcore.h"

namespace {

/* Nested levels, and headings that are not sections: in a comment, in
 * nowiki, in pre. */
constexpr const char *s_document =
    "intro\n"
    "== A ==\na\n"
    "=== A1 ===\na1\n"
    "== B ==\nb\n"
    "<!--\n== C ==\n-->\n"
    "<nowiki>\n== D ==\n</nowiki>\n"
    "<pre>\n== E ==\n</pre>\n"
    "= F =\nf\n"
    "== G ==\ng";

std::string section_text(const std::string &text, size_t n) {
    page_section section;
    if (!page_section_find(section_headings(text.c_str()), text.size(), n, section)) return "<none>";
    return text.substr(section.begin, section.end - section.begin);
}

TEST(PageSections, EachSectionRunsToTheNextHeadingOfItsLevelOrHigher) {
    const struct {
        const char *text;
        size_t n;
        const char *expected;
    } cases[] = {
        {s_document, 0, "intro\n"},
        {s_document, 1, "== A ==\na\n=== A1 ===\na1\n"},
        {s_document, 2, "=== A1 ===\na1\n"},
        {s_document, 3, "== B ==\nb\n<!--\n== C ==\n-->\n<nowiki>\n== D ==\n</nowiki>\n<pre>\n== E ==\n</pre>\n"},
        {s_document, 4, "= F =\nf\n== G ==\ng"},
        {s_document, 5, "== G ==\ng"},
        {s_document, 6, "<none>"},
        /* a page that opens with a heading has an empty section 0 */
        {"== A ==\nx\n", 0, ""},
        {"== A ==\nx\n", 1, "== A ==\nx\n"},
        {"no headings\n", 0, "no headings\n"},
        {"no headings\n", 1, "<none>"},
        {"", 0, ""},
        /* a comment just above a heading goes with it */
        {"x\n<!-- note -->\n== A ==\ny\n", 1, "<!-- note -->\n== A ==\ny\n"},
        {"x\r\n== A ==\r\ny\r\n", 1, "== A ==\r\ny\r\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(section_text(c.text, c.n), c.expected) << c.text << " #" << c.n;
}

TEST(PageSections, SplicingReplacesExactlyTheSection) {
    const std::string text = s_document;
    const auto headings = section_headings(text.c_str());
    page_section section;
    ASSERT_TRUE(page_section_find(headings, text.size(), 2, section));
    /* a last line without its line feed gets one: the next heading stays
     * a line of its own */
    const std::string spliced = page_section_splice(text, section, "=== A1 ===\nchanged");
    EXPECT_EQ(spliced, std::string(text).replace(text.find("=== A1"), 14, "=== A1 ===\nchanged\n"));
    EXPECT_EQ(section_headings(spliced.c_str()).size(), headings.size());
    /* the last section of a text without a final line feed stays so */
    ASSERT_TRUE(page_section_find(headings, text.size(), 5, section));
    EXPECT_EQ(page_section_splice(text, section, "== G ==\nh"), text.substr(0, text.size() - 1) + "h");
    /* an emptied section goes whole */
    ASSERT_TRUE(page_section_find(headings, text.size(), 1, section));
    EXPECT_EQ(page_section_splice(text, section, ""), "intro\n" + text.substr(text.find("== B ==")));

    EXPECT_EQ(page_section_append("a\n\n\n", "New", "body"), "a\n\n== New ==\nbody\n");
    EXPECT_EQ(page_section_append("", "New", "body\n"), "== New ==\nbody\n");
    EXPECT_EQ(page_section_append("a", "", "body"), "a\n\nbody\n");
}

TEST(PageSections, SectionParameter) {
    const struct {
        const char *value;
        bool found;
        section_request::kind what;
        size_t number;
    } cases[] = {
        {"", false, section_request::kind::whole, 0},     {"", true, section_request::kind::whole, 0},
        {"0", true, section_request::kind::number, 0},    {"12", true, section_request::kind::number, 12},
        {"new", true, section_request::kind::append, 0},  {"-1", true, section_request::kind::invalid, 0},
        {"1a", true, section_request::kind::invalid, 0},  {"1234567890", true, section_request::kind::invalid, 0},
        {"NEW", true, section_request::kind::invalid, 0},
    };
    for (const auto &c : cases) {
        const section_request parsed = section_request_parse(c.value, c.found);
        EXPECT_EQ(parsed.what, c.what) << c.value;
        if (c.what == section_request::kind::number) {
            EXPECT_EQ(parsed.number, c.number) << c.value;
        }
    }
}

std::string written_summary(const char *title, const char *summary) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    section_summary_write(out, title, summary);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(PageSections, SummariesNameTheSectionAndLinkToIt) {
    EXPECT_EQ(section_summary("Intro", ""), "/* Intro */");
    EXPECT_EQ(section_summary("Intro", " typo "), "/* Intro */ typo");
    EXPECT_EQ(section_summary("Intro", "/* Intro */ typo"), "/* Intro */ typo");
    EXPECT_EQ(section_summary("", "typo"), "typo");

    EXPECT_EQ(written_summary("My_Page", "/* A & <b> */ fixed"),
              "<a class=\"tsy-summary-section\" href=\"/wiki/My_Page#A_b\">→A &amp; &lt;b&gt;</a>: fixed");
    EXPECT_EQ(written_summary("P", "/* Intro */"), "<a class=\"tsy-summary-section\" href=\"/wiki/P#Intro\">→Intro</a>");
    /* not a section's summary, or no page to link: text as it is */
    EXPECT_EQ(written_summary("P", "a /* b */ <c>"), "a /* b */ &lt;c&gt;");
    EXPECT_EQ(written_summary("P", "/* open"), "/* open");
    EXPECT_EQ(written_summary("", "/* A */"), "/* A */");
}

TEST(PageSections, EditLinksGoToTheCountedHeadings) {
    const char *text = "== A ==\n<!--\n== C ==\n-->\n=== A ===\n<pre>\n== E ==\n</pre>\n== ''G'' ==\n";
    const auto headings = section_headings(text);
    const std::string html = page_sections_link_headings(wtcore_to_html(text, "T"), headings, "My_Page");
    EXPECT_NE(html.find("<h2 id=\"A\">A<span class=\"tsy-editsection\">[<a href=\"/edit/My_Page?section=1\">edit</a>]"
                        "</span></h2>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<h3 id=\"A\">A<span class=\"tsy-editsection\">[<a href=\"/edit/My_Page?section=2\">"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<i>G</i><span class=\"tsy-editsection\">[<a href=\"/edit/My_Page?section=3\">"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("section=4"), std::string::npos);
}

/* A switch counts where the engine removes it from the page, so a word
 * shown as text (in nowiki or a code block) or hidden in a comment sets
 * nothing. */
TEST(PageSections, MagicWordsAreTheEnginesReading) {
    const struct {
        const char *text;
        unsigned words;
    } cases[] = {
        {"x __NoEditSection__ y", WTCORE_MAGIC_NOEDITSECTION},
        {"x __NOEDITSECTION_ y", 0},
        {"<nowiki>__NOEDITSECTION__</nowiki>", 0},
        {"<!-- __NOEDITSECTION__ -->", 0},
        {"<syntaxhighlight lang=\"text\">__NOTOC__</syntaxhighlight>", 0},
        {"<nowiki>__TOC__</nowiki>__notoc__\n__FORCETOC__", WTCORE_MAGIC_NOTOC | WTCORE_MAGIC_FORCETOC},
        {"a __TOC__ b", WTCORE_MAGIC_TOC},
    };
    for (const auto &c : cases) EXPECT_EQ(page_magic_words(c.text), c.words) << c.text;
    EXPECT_EQ(page_magic_words(nullptr), 0u);
}

}  // namespace
