#include <gtest/gtest.h>

#include <string>

#include "footnotes.h"

namespace {

std::string numbered(std::string_view html)
{
    render_buf out;
    EXPECT_TRUE(render_buf_init(out, 16));
    footnotes_write(html, out);
    return std::string(render_buf_view(out));
}

std::string use(int number, int nth)
{
    const std::string n = std::to_string(number);
    return "<sup class=\"reference\" id=\"cite_ref-" + n + "_" + std::to_string(nth) + "\"><a href=\"#cite_note-" + n +
           "\">[" + n + "]</a></sup>";
}

std::string entry(int number, std::string_view backlinks, std::string_view text)
{
    return "<li id=\"cite_note-" + std::to_string(number) + "\"><span class=\"cite-backlinks\">" +
           std::string(backlinks) + "</span> <span class=\"reference-text\">" + std::string(text) + "</span></li>\n";
}

std::string back(int number, int nth, std::string_view label)
{
    return "<a href=\"#cite_ref-" + std::to_string(number) + "_" + std::to_string(nth) +
           "\" title=\"Back to the text\">" + std::string(label) + "</a>";
}

TEST(Footnotes, NumbersUsesAndListsNotesWhereAsked)
{
    EXPECT_FALSE(footnotes_present("<p>no notes</p>"));
    EXPECT_TRUE(footnotes_present("<p>a<hb-ref>n</hb-ref></p>"));

    /* A named note keeps its number; the list replaces the paragraph that
     * holds only its marker and lists what came before it. */
    EXPECT_EQ(numbered("<p>a<hb-ref>one</hb-ref> b<hb-ref name=\"n\">two</hb-ref> c<hb-ref name=\"n\"></hb-ref></p>\n"
                       "<p><hb-references></hb-references></p>\n<p>d</p>"),
              "<p>a" + use(1, 0) + " b" + use(2, 0) + " c" + use(2, 1) + "</p>\n" +
                  "<ol class=\"references\">\n" + entry(1, back(1, 0, "\xe2\x86\x91"), "one") +
                  entry(2, "\xe2\x86\x91 " + back(2, 0, "a") + " " + back(2, 1, "b"), "two") + "</ol>\n" +
                  "\n<p>d</p>");

    /* Without a list the notes go at the end; a reuse written before the
     * note's text takes the text that comes later. */
    EXPECT_EQ(numbered("<p><hb-ref name=\"n\"></hb-ref> x<hb-ref name=\"n\">late</hb-ref></p>"),
              "<p>" + use(1, 0) + " x" + use(1, 1) + "</p><ol class=\"references\">\n" +
                  entry(1, "\xe2\x86\x91 " + back(1, 0, "a") + " " + back(1, 1, "b"), "late") + "</ol>\n");

    /* Notes after a list wait for the next one. */
    EXPECT_EQ(numbered("<hb-ref>a</hb-ref><hb-references></hb-references><hb-ref>b</hb-ref>"),
              use(1, 0) + "<ol class=\"references\">\n" + entry(1, back(1, 0, "\xe2\x86\x91"), "a") + "</ol>\n" +
                  use(2, 0) + "<ol class=\"references\">\n" + entry(2, back(2, 0, "\xe2\x86\x91"), "b") + "</ol>\n");
}

} // namespace
