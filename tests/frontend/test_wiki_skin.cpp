/*
 * Checks the HTML that the skin puts around a page: header and footer written to a captured
 * stream, the contents box built from a JSON list of headings, and the stylesheet text. Some
 * header and footer tests compare the complete output, using helpers that rebuild the expected
 * markup, while others search for the one fragment they are about. For the contents box,
 * toc_outline() reads the nesting back out of the markup, so the numbering can be compared without
 * spelling out the whitespace.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "process_runner.h"
#include "wiki_skin.h"
#include "wt_magic_words.h"

namespace {

// Builds on a zeroed configuration, so the tagline is empty and read_only is false until a test
// sets them. strcpy does not look at the field widths, so both arguments have to be shorter than
// their fields.
wiki_cfg make_cfg(const char *name, const char *main_page) {
    wiki_cfg cfg{};
    std::strcpy(cfg.wiki_root, "/srv/wiki");
    std::strcpy(cfg.wiki_name, name);
    std::strcpy(cfg.main_page, main_page);
    return cfg;
}

/* The head of a page of the wiki named wiki; with `page`, the page's own
 * feed is named too. */
std::string head_with_title(const std::string &wiki, const std::string &title, const std::string &page = "",
                            const std::string &page_display = "") {
    // The arguments are inserted as they stand, so a caller passes text that is already escaped,
    // and title is the full document title with the wiki's name at its end. page goes into the
    // feed's path and page_display into its visible label, for instance Foo_Bar and Foo Bar. The
    // stylesheet address is asked from the skin, so these tests do not fix its value.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
           "  <meta charset=\"utf-8\">\n"
           "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
           "  <title>" +
           title +
           "</title>\n"
           "  <link rel=\"stylesheet\" href=\"" +
           std::string(wiki_skin_stylesheet_url()) +
           "\">\n"
           "  <link rel=\"search\" type=\"application/opensearchdescription+xml\" title=\"" +
           wiki +
           "\" href=\"/static/opensearch.xml\">\n"
           "  <link rel=\"alternate\" type=\"application/atom+xml\" title=\"Recent changes\" "
           "href=\"/recentchanges?format=atom\">\n" +
           (page.empty() ? std::string()
                         : "  <link rel=\"alternate\" type=\"application/atom+xml\" title=\"History of " +
                               page_display + "\" href=\"/history/" + page + "?format=atom\">\n") +
           "</head>\n<body>\n"
           "<a class=\"tsy-skip\" href=\"#tsy-main\">Skip to content</a>\n";
}

// Covers the markup from the header element to the opening of main, which the footer later closes.
// main_page appears in two links, and brand and placeholder are separate because the header's
// fallbacks for them differ when there is no configuration.
std::string top_bar(const std::string &main_page, const std::string &brand, const std::string &placeholder) {
    return "<header class=\"tsy-header\">\n"
           "  <a class=\"tsy-brand\" href=\"/wiki/" +
           main_page +
           "\">\n"
           "    <div class=\"tsy-brand-logo\">W</div>\n"
           "    <div class=\"tsy-brand-title\">" +
           brand +
           "</div>\n"
           "  </a>\n"
           "  <form class=\"tsy-search-form\" action=\"/search\" method=\"get\">\n"
           "    <input class=\"tsy-search-input\" type=\"search\" name=\"q\" "
           "placeholder=\"Search " +
           placeholder +
           "...\" aria-label=\"Search the wiki\" required>\n"
           "    <button class=\"tsy-search-btn\" type=\"submit\">Search</button>\n"
           "  </form>\n"
           "  <nav class=\"tsy-nav-links\">\n"
           "    <a href=\"/wiki/" +
           main_page +
           "\">Main Page</a>\n"
           "    <a href=\"/recentchanges\">Recent Changes</a>\n"
           "    <a href=\"/pages\">All Pages</a>\n"
           "  </nav>\n"
           "</header>\n"
           "<div class=\"tsy-container\">\n"
           "<main id=\"tsy-main\">\n";
}

// Shows where each form of the name is used: the given title appears unchanged in the document
// title, links keep the stored Foo_Bar, and the heading and feed label show Foo Bar. Although the
// word is "edit", "Add section" is not marked active.
TEST(SkinHeader, PageWithTabs) {
    wiki_cfg cfg = make_cfg("Notes", "Home");
    // The special characters have to come out as entities in the line below the heading.
    std::strcpy(cfg.tagline, "Notes & <sketches>");
    captured_stream out;
    wiki_skin_header(out.get(), &cfg, "Editing Foo_Bar", "Foo_Bar", "edit");
    // Comparing the complete output also catches extra lines and a changed order, which a search
    // for fragments would miss.
    EXPECT_EQ(out.text(), head_with_title("Notes", "Editing Foo_Bar — Notes", "Foo_Bar", "Foo Bar") +
                              top_bar("Home", "Notes", "Notes") +
                              "  <div class=\"tsy-tabs-bar\">\n"
                              "    <div class=\"tsy-tabs\">\n"
                              "      <a class=\"tsy-tab\" href=\"/wiki/Foo_Bar\">Page</a>\n"
                              "      <a class=\"tsy-tab active\" href=\"/edit/Foo_Bar\">Edit</a>\n"
                              "      <a class=\"tsy-tab\" href=\"/edit/Foo_Bar?section=new\">Add section</a>\n"
                              "      <a class=\"tsy-tab\" href=\"/history/Foo_Bar\">History</a>\n"
                              "      <a class=\"tsy-tab\" href=\"/links/Foo_Bar\">What links here</a>\n"
                              "    </div>\n"
                              "  </div>\n"
                              "  <h1 id=\"firstHeading\" class=\"firstHeading\">Foo Bar</h1>\n"
                              "  <div class=\"tsy-site-sub\">Notes &amp; &lt;sketches&gt;</div>\n"
                              "  <div id=\"tsy-content-text\">\n");
}

TEST(SkinHeader, ReadOnlyWikiHasNoEditTab) {
    wiki_cfg cfg = make_cfg("Notes", "Home");
    cfg.read_only = true;
    captured_stream out;
    wiki_skin_header(out.get(), &cfg, nullptr, "Foo", "view");
    // The two tabs are matched as one string, so nothing may stand between Page and History, where
    // the Edit and "Add section" tabs would otherwise be.
    EXPECT_NE(out.text().find("      <a class=\"tsy-tab active\" href=\"/wiki/Foo\">Page</a>\n"
                              "      <a class=\"tsy-tab\" href=\"/history/Foo\">History</a>\n"),
              std::string::npos);
    // Searches the whole header, so an edit link outside the tabs would fail as well.
    EXPECT_EQ(out.text().find("/edit/"), std::string::npos);
}

TEST(SkinHeader, ListingPageWithoutTabs) {
    wiki_cfg cfg = make_cfg("Notes", "Main_Page");
    captured_stream out;
    // Without a page the header leaves out the tabs and the history feed, and the heading is taken
    // from the title. The empty tagline leaves no line below the heading either.
    wiki_skin_header(out.get(), &cfg, "Recent Changes", nullptr, "recentchanges");
    EXPECT_EQ(out.text(), head_with_title("Notes", "Recent Changes — Notes") + top_bar("Main_Page", "Notes", "Notes") +
                              "  <h1 id=\"firstHeading\" class=\"firstHeading\">Recent Changes</h1>\n"
                              "  <div id=\"tsy-content-text\">\n");
}

TEST(SkinHeader, ActiveTabWords) {
    struct tab_case {
        const char *word;
        int active_line;  // 0 Page, 1 Edit, 2 History, -1 none
    };
    // The word has to match exactly, including its case: "View" marks nothing, and neither does a
    // null or an unrelated word. The tabs themselves are still drawn in those cases.
    const tab_case cases[] = {{"view", 0}, {"edit", 1}, {"history", 2}, {"search", -1}, {nullptr, -1}, {"View", -1}};
    const char *tabs[] = {"href=\"/wiki/P\">Page", "href=\"/edit/P\">Edit", "href=\"/history/P\">History"};
    for (const tab_case &c : cases) {
        captured_stream out;
        // A null configuration counts as a writable wiki, so the Edit tab is expected here too.
        wiki_skin_header(out.get(), nullptr, nullptr, "P", c.word);
        std::string text = out.text();
        for (int i = 0; i < 3; ++i) {
            // Ties the class to the link that follows it. For "edit" this looks for an active
            // class before /edit/P and a plain one before /wiki/P and /history/P, so a second
            // active tab would fail too.
            std::string expected = std::string(i == c.active_line ? "tsy-tab active\" " : "tsy-tab\" ") + tabs[i];
            EXPECT_NE(text.find(expected), std::string::npos) << (c.word ? c.word : "(null)");
        }
    }
}

TEST(SkinHeader, NullConfigFallbacks) {
    captured_stream out;
    // With no title given, the document title is made from the page name with spaces for
    // underscores. The fallback for the wiki's name depends on the place: "Wiki" in the title,
    // "Personal Wiki" in the brand and "wiki" in the search field.
    wiki_skin_header(out.get(), nullptr, nullptr, "Some_Page", "view");
    std::string text = out.text();
    EXPECT_NE(text.find("<title>Some Page — Wiki</title>"), std::string::npos);
    EXPECT_NE(text.find("<div class=\"tsy-brand-title\">Personal Wiki</div>"), std::string::npos);
    EXPECT_NE(text.find("placeholder=\"Search wiki...\""), std::string::npos);
    EXPECT_NE(text.find("href=\"/wiki/Main_Page\">Main Page</a>"), std::string::npos);
    EXPECT_EQ(text.find("class=\"tsy-site-sub\""), std::string::npos);

    captured_stream bare;
    // With neither a title nor a page, the document title falls back to "Main Page", but the
    // heading stays empty.
    wiki_skin_header(bare.get(), nullptr, nullptr, nullptr, nullptr);
    std::string bare_text = bare.text();
    EXPECT_NE(bare_text.find("<title>Main Page — Wiki</title>"), std::string::npos);
    EXPECT_NE(bare_text.find("<h1 id=\"firstHeading\" class=\"firstHeading\"></h1>"), std::string::npos);

    // An empty page title is given, not missing: it names the document but
    // draws no tabs.
    captured_stream empty;
    wiki_skin_header(empty.get(), nullptr, nullptr, "", "view");
    std::string empty_text = empty.text();
    EXPECT_NE(empty_text.find("<title> — Wiki</title>"), std::string::npos);
    EXPECT_EQ(empty_text.find("class=\"tsy-tabs-bar\""), std::string::npos);

    // A null stream has no output to compare; the check is that the call returns.
    wiki_skin_header(nullptr, nullptr, "x", "y", "view");
}

TEST(SkinHeader, InsertedTextsAreEscaped) {
    // The names hold characters that need different treatment in different places: entities in
    // text and attribute values, percent escapes in a link's path. The quote in the main page's
    // name would end the href early if it were copied as it is.
    wiki_cfg cfg = make_cfg("A & <B>", "Main\"Page");
    captured_stream out;
    wiki_skin_header(out.get(), &cfg, "<b>x</b>", nullptr, nullptr);
    std::string text = out.text();
    EXPECT_NE(text.find("<title>&lt;b&gt;x&lt;/b&gt; — A &amp; &lt;B&gt;</title>"), std::string::npos);
    EXPECT_NE(text.find("class=\"firstHeading\">&lt;b&gt;x&lt;/b&gt;</h1>"), std::string::npos);
    EXPECT_NE(text.find("href=\"/wiki/Main%22Page\""), std::string::npos);
    EXPECT_NE(text.find("placeholder=\"Search A &amp; &lt;B&gt;...\""), std::string::npos);
    EXPECT_EQ(text.find("<b>x</b>"), std::string::npos);

    captured_stream tabbed;
    // This page name would close the attribute and open a script element if it were inserted raw.
    // It appears in links, title, heading and feed label, so the search for <script> below covers
    // all of them.
    wiki_skin_header(tabbed.get(), &cfg, nullptr, "x\"><script>", "view");
    std::string tabbed_text = tabbed.text();
    EXPECT_NE(tabbed_text.find("href=\"/edit/x%22%3E%3Cscript%3E\""), std::string::npos);
    EXPECT_EQ(tabbed_text.find("<script>"), std::string::npos);
}

TEST(SkinFooter, TaglineOrLastEdited) {
    wiki_cfg cfg = make_cfg("Notes & Co", "Main_Page");
    captured_stream out;
    // A given date selects the "last edited" line, with its text escaped. The empty user name adds
    // no line, as the complete comparison shows.
    wiki_skin_footer(out.get(), &cfg, "2024-01-02 <now>", "");
    EXPECT_EQ(out.text(), "  </div><!-- #tsy-content-text -->\n"
                          "</main>\n"
                          "  <footer class=\"tsy-footer\">\n"
                          "    <div>This page was last edited on 2024-01-02 &lt;now&gt;.</div>\n"
                          "    <div>Powered by <strong>halbrin-tessary-server-native</strong></div>\n"
                          "  </footer>\n"
                          "</div><!-- .tsy-container -->\n"
                          "</body>\n</html>\n");

    // The casts give both list entries the same pointer type, which a braced list in a range-for
    // needs. The second pass checks that the footer falls back to "Wiki".
    for (const wiki_cfg *which : {static_cast<const wiki_cfg *>(&cfg), static_cast<const wiki_cfg *>(nullptr)}) {
        captured_stream plain;
        // An empty date counts as none, so the line with the wiki's name takes the place of the
        // "last edited" one.
        wiki_skin_footer(plain.get(), which, "", nullptr);
        std::string text = plain.text();
        std::string name_line = which ? "    <div>Notes &amp; Co — " : "    <div>Wiki — ";
        size_t at = text.find("  <footer class=\"tsy-footer\">\n" + name_line);
        ASSERT_NE(at, std::string::npos) << text;
        // The footer's opening line takes 30 bytes with its newline, so searching from at + 31
        // finds the end of the name line and not of the line before it. The text after the dash is
        // left open; only its closing on the same line is checked.
        size_t line_end = text.find('\n', at + 31);
        EXPECT_EQ(text.substr(line_end - 6, 7), "</div>\n");
        EXPECT_EQ(text.find("last edited"), std::string::npos);
    }
    wiki_skin_footer(nullptr, &cfg, nullptr, nullptr);
}

TEST(SkinFooter, NamesTheLoggedInUser) {
    wiki_cfg cfg = make_cfg("Notes", "Main_Page");
    {
        captured_stream out;
        // An empty user name is treated like a missing one and writes no line.
        wiki_skin_footer(out.get(), &cfg, nullptr, "");
        EXPECT_EQ(out.text().find("Logged in"), std::string::npos);
    }
    captured_stream out;
    wiki_skin_footer(out.get(), &cfg, nullptr, "ann&bo");
    // Matched together with the start of the next line, so the user's line has to stand directly
    // above "Powered by".
    EXPECT_NE(out.text().find("    <div class=\"tsy-user\">Logged in as <strong>ann&amp;bo</strong></div>\n"
                              "    <div>Powered by"),
              std::string::npos);
}

// Makes a JSON list of numbered headings, or "[]" for a count of 0. The levels repeat as 3, 4, 2,
// since i % 3 + 2 gives 3 for i = 1, 4 for i = 2 and 2 for i = 3.
std::string headings(int count) {
    std::string json = "[";
    for (int i = 1; i <= count; ++i) {
        if (i > 1) json += ",";
        json += "{\"level\":" + std::to_string(i % 3 + 2) + ",\"text\":\"Step " + std::to_string(i) +
                "\",\"anchor\":\"Step_" + std::to_string(i) + "\"}";
    }
    return json + "]";
}

/* One entry's line, opening its <li> (closed on a later line). */
std::string toc_item(const std::string &anchor, const std::string &number, const std::string &text, int depth = 1) {
    // An entry is indented by four spaces per depth, so depth 2 starts at column 8. number and
    // text are inserted unchanged, so a caller passes text that is already escaped.
    return std::string(4 * depth, ' ') + "<li class=\"toclevel-" + std::to_string(depth) + "\"><a href=\"#" + anchor +
           "\"><span class=\"tocnumber\">" + number + "</span> <span class=\"toctext\">" + text + "</span></a>\n";
}

TEST(SkinToc, FromThirdHeadingOn) {
    // Below three headings the result is an empty string, not a box without entries.
    for (int count : {0, 1, 2})
        EXPECT_EQ(wiki_skin_toc_html(headings(count).c_str()), "") << count;
    // Levels 3, 4, 2: the h4 under the h3, the h2 beside the h3.
    EXPECT_EQ(wiki_skin_toc_html(headings(3).c_str()), "<div id=\"toc\" class=\"toc\">\n"
                          "  <div class=\"toctitle\"><h2>Contents</h2></div>\n"
                          "  <ul>\n" +
                              toc_item("Step_1", "1", "Step 1") + "      <ul>\n" +
                              toc_item("Step_2", "1.1", "Step 2", 2) +
                              "        </li>\n"
                              "      </ul>\n"
                              "    </li>\n" +
                              toc_item("Step_3", "2", "Step 3") +
                              "    </li>\n"
                              "  </ul>\n"
                              "</div>\n");
    EXPECT_EQ(wiki_skin_toc_html(nullptr), "");
}

/* The page's switches decide whether a box is written at all. */
TEST(SkinToc, SwitchesForceOrSuppressTheBox) {
    // NOTOC wins even when FORCETOC is set as well. FORCETOC and TOC each lift the minimum of
    // three headings, but with no heading at all FORCETOC still gives no box. NOEDITSECTION has no
    // say here, so two headings stay below the minimum.
    const struct {
        int headings;
        unsigned words;
        bool box;
    } cases[] = {
        {3, WTCORE_MAGIC_NOTOC, false},
        {3, WTCORE_MAGIC_NOTOC | WTCORE_MAGIC_FORCETOC, false},
        {1, WTCORE_MAGIC_FORCETOC, true},
        {1, WTCORE_MAGIC_TOC, true},
        {0, WTCORE_MAGIC_FORCETOC, false},
        {2, WTCORE_MAGIC_NOEDITSECTION, false},
    };
    for (const auto &c : cases) {
        // Words are passed here, while the other tests call with the headings alone and get the
        // default behaviour. Finding the opening <div> is enough to tell whether there is a box.
        EXPECT_EQ(wiki_skin_toc_html(headings(c.headings).c_str(), c.words).find("<div id=\"toc\"") != std::string::npos,
                  c.box)
            << c.headings << " " << c.words;
    }
}

/* The contents as "depth:number" per entry, read from the markup with a
 * stack of open elements; fails the test when a <ul> or <li> closes out of
 * order, stays open, or an entry's class disagrees with its depth. */
std::vector<std::string> toc_outline(const std::string &html) {
    std::vector<std::string> entries;
    // Holds the names of the <ul> and <li> elements that are open at this point, innermost last.
    std::vector<std::string> open;
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        // A tag's name ends at a space or at ">", so "<li class=...>" gives "li" and "</ul>" gives
        // "/ul".
        size_t end = html.find_first_of(" >", at);
        std::string tag = html.substr(at + 1, end - at - 1);
        if (tag == "ul" || tag == "li") {
            open.push_back(tag);
        } else if (tag == "/ul" || tag == "/li") {
            EXPECT_FALSE(open.empty()) << html;
            // EXPECT does not stop the function, so it returns here before back() would read from
            // an empty stack.
            if (open.empty()) return entries;
            EXPECT_EQ("/" + open.back(), tag) << html;
            open.pop_back();
        }
        // Reached after the push, so for an <li> the stack already holds the entry itself and the
        // lists around it.
        if (tag != "li") continue;
        // The depth is the number of open <ul> elements: an entry in the outer list has 1, and one
        // in a list nested inside that has 2.
        int depth = static_cast<int>(std::count(open.begin(), open.end(), "ul"));
        // The compared text is 22 characters long while the depth has a single digit, as in
        // toclevel-1 with both quotes.
        EXPECT_EQ(html.compare(at, 22, "<li class=\"toclevel-" + std::to_string(depth) + "\""), 0) << html;
        // The 11 skips tocnumber"> itself, and the number then runs to the next tag. An entry
        // numbered 1.1 in the second list is recorded as 2:1.1.
        size_t number = html.find("tocnumber\">", at) + 11;
        entries.push_back(std::to_string(depth) + ":" + html.substr(number, html.find('<', number) - number));
    }
    EXPECT_TRUE(open.empty()) << html;
    return entries;
}

// An entry belongs under the nearest earlier heading of a lower level, and a skipped level adds no
// extra depth. For levels 2, 4, 3 the h4 becomes 1.1, and the h3 becomes 1.2, because the h2 is
// the nearest heading with a lower level.
TEST(SkinToc, NestsByHeadingLevel) {
    struct toc_case {
        // Heading levels in page order; outline holds one expected entry for each, at the same
        // index.
        std::vector<int> levels;
        std::vector<std::string> outline;
    };
    const toc_case cases[] = {
        {{2, 3, 4, 3, 2}, {"1:1", "2:1.1", "3:1.1.1", "2:1.2", "1:2"}},
        {{2, 3, 2, 3}, {"1:1", "2:1.1", "1:2", "2:2.1"}},
        // An h3 before any h2 starts the list; the h2s after it are its peers.
        {{3, 2, 2}, {"1:1", "1:2", "1:3"}},
        // An h3 after an h4 is not under it.
        {{2, 4, 3}, {"1:1", "2:1.1", "2:1.2"}},
        {{1, 6, 6, 2}, {"1:1", "2:1.1", "2:1.2", "2:1.3"}},
        {{2, 3, 4, 5, 6, 6, 2}, {"1:1", "2:1.1", "3:1.1.1", "4:1.1.1.1", "5:1.1.1.1.1", "5:1.1.1.1.2", "1:2"}},
        // Levels outside 1..6 count as the nearest of them.
        {{2, 99, 0, 7}, {"1:1", "2:1.1", "1:2", "2:2.1"}},
    };
    for (const toc_case &c : cases) {
        std::string json = "[";
        // Text and anchor carry the heading's index, H0, H1 and so on, so an entry can be traced
        // back to its heading.
        for (size_t i = 0; i < c.levels.size(); ++i)
            json += std::string(i ? "," : "") + "{\"level\":" + std::to_string(c.levels[i]) + ",\"text\":\"H" +
                    std::to_string(i) + "\",\"anchor\":\"H" + std::to_string(i) + "\"}";
        json += "]";
        const std::string toc = wiki_skin_toc_html(json.c_str());
        // The loop below pairs anchors with numbers. It drops the first two characters of an
        // outline entry, the one-digit depth and its colon, so 2:1.1 is searched as 1.1.
        EXPECT_EQ(toc_outline(toc), c.outline) << json;
        // The anchors stay those of the headings, in page order.
        for (size_t i = 0; i < c.levels.size(); ++i)
            EXPECT_NE(toc.find("href=\"#H" + std::to_string(i) + "\"><span class=\"tocnumber\">" +
                                      c.outline[i].substr(2) + "<"),
                      std::string::npos)
                << json;
    }
}

// Three headings are enough for a box without any switch, so each entry can test one rule. The
// third has level 3 and falls under the second, which is why its number is 2.1.
TEST(SkinToc, EntriesAreCutDecodedThenHtmlEscaped) {
    std::string long_text(300, 't');
    std::string json = "[{\"level\":2,\"text\":\"" + long_text +
                       "\",\"anchor\":\"Long\"},"
                       "{\"level\":2,\"text\":\"Say \\\"hi\\\"\",\"anchor\":\"Say_.22hi.22\"},"
                       "{\"level\":3,\"text\":\"A & <B>\",\"anchor\":\"A_.26_.3CB.3E\"}]";
    const std::string text = wiki_skin_toc_html(json.c_str());
    // Of the 300 characters, 255 are kept, while the anchor is not affected by the cut.
    EXPECT_NE(text.find(toc_item("Long", "1", std::string(255, 't'))), std::string::npos) << text;
    // The JSON escapes are resolved first, so the quotes arrive as plain characters and are then
    // written as entities. Escaping before decoding would leave the backslashes in the text.
    EXPECT_NE(text.find(toc_item("Say_.22hi.22", "2", "Say &quot;hi&quot;")), std::string::npos) << text;
    EXPECT_NE(text.find(toc_item("A_.26_.3CB.3E", "2.1", "A &amp; &lt;B&gt;", 2)), std::string::npos) << text;
}

TEST(SkinStylesheet, CoversEveryAreaAndItsTellingValues) {
    // Each string has to occur somewhere in the stylesheet with exactly this spacing, so
    // reformatting a rule can fail the test. A bare declaration is not tied to a selector:
    // "font-size: 13px" is listed for the tabs and for the diff, and a single occurrence satisfies
    // both. Where the selector matters, the string includes it.
    const char *required[] = {
        // base
        "*, *:before, *:after",
        "box-sizing: border-box",
        ("-apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, \"Liberation Sans\", Arial, "
         "sans-serif"),
        "font-size: 15px",
        "line-height: 1.6",
        "#202122",
        "#f6f6f6",
        "a { color: #0645ad; text-decoration: none; }",
        "a:hover { text-decoration: underline; }",
        "a.new { color: #ba0000; }",
        "a.external",
        "padding-right: 13px",
        "no-repeat right center",
        // top bar
        ".tsy-header",
        "border-bottom: 1px solid #a7d7f9",
        "justify-content: space-between",
        "padding: 8px 24px",
        "position: sticky",
        "z-index: 100",
        ".tsy-brand-logo",
        "width: 32px",
        "height: 32px",
        "border-radius: 4px",
        "linear-gradient(135deg, #eaecf0, #c8ccd1)",
        "font-size: 22px",
        "1px solid #a2a9b1",
        ".tsy-brand-title { font-size: 18px; font-weight: 600;",
        ".tsy-search-form",
        "max-width: 420px",
        ".tsy-search-input:focus",
        "#3366cc",
        "border-radius: 4px 0 0 4px",
        "border-radius: 0 4px 4px 0",
        ".tsy-search-btn:hover",
        ".tsy-nav-links { display: flex; gap: 16px; font-size: 14px;",
        // container
        ".tsy-container",
        "max-width: 1200px",
        "margin: 20px auto",
        "padding: 0 20px 40px",
        "border-top: none",
        "min-height: 80vh",
        // tabs
        ".tsy-tabs-bar",
        ".tsy-tabs { display: flex; gap: 4px; margin-bottom: -1px; }",
        ".tsy-tab:hover",
        ".tsy-tab.active",
        "padding: 8px 16px",
        "font-size: 13px",
        "border-radius: 4px 4px 0 0",
        "border-bottom-color: #ffffff",
        // typography
        "h1.firstHeading",
        "'Linux Libertine', Georgia, Times, serif",
        "font-size: 2em",
        ".tsy-site-sub { font-size: 12px; color: #54595d;",
        // content
        "#tsy-content-text p { margin: 0.8em 0; line-height: 1.7; }",
        "#tsy-content-text h2",
        "font-size: 1.5em",
        "#tsy-content-text h3 { font-size: 1.2em; font-weight: bold;",
        "#tsy-content-text h4 { font-size: 1em; font-weight: bold;",
        "#tsy-content-text ul, #tsy-content-text ol",
        "padding-left: 1.8em",
        "#tsy-content-text li",
        // table of contents
        ".toc {",
        "display: table",
        "padding: 10px 18px",
        "font-size: 95%",
        ".toctitle {",
        ".toctitle h2 { display: inline; font-size: 100%;",
        ".toc ul { list-style: none;",
        ".toc ul ul { margin-left: 1.5em; }",
        ".tocnumber",
        "padding-right: 4px",
        // tables
        "table.wikitable {",
        "border-collapse: collapse",
        "margin: 1em 0",
        "table.wikitable > tr > th, table.wikitable > * > tr > th",
        "table.wikitable > tr > td, table.wikitable > * > tr > td",
        "background: #eaecf0",
        "padding: 0.3em 0.8em",
        // pre and code
        "pre, code {",
        "monospace, Courier",
        "1px solid #eaecf0",
        "pre { padding: 12px; overflow-x: auto; line-height: 1.4;",
        // diff
        ".diff-table {",
        "width: 100%",
        "font-size: 13px",
        ".diff-table td",
        ".diff-deletedline { color: #9f1c1c; background: #ffeef0; }",
        ".diff-addedline { color: #116329; background: #e6ffed; }",
        ".diff-marker { width: 24px; font-weight: bold; text-align: center; }",
        // editor
        ".tsy-edit-toolbar",
        "flex-wrap: wrap",
        "gap: 6px",
        ".tsy-toolbar-btn {",
        ".tsy-toolbar-btn:hover",
        "#c8ccd1",
        ".tsy-edit-textarea",
        "height: 420px",
        "resize: vertical",
        ".tsy-edit-actions",
        ".tsy-btn-primary {",
        "background: #36c",
        ".tsy-btn-primary:hover { background: #447ff5;",
        // footer
        ".tsy-footer {",
        "margin-top: 40px",
        "font-size: 12px",
        // dark scheme
        "@media (prefers-color-scheme: dark)",
        "background: #121212",
        "color: #eaecf0",
        ".tsy-header { background: #1f1f1f;",
        ".tsy-container { background: #1a1a1a;",
        "#33373b",
        "#54595d",
        "a { color: #6b9eff; }",
        "a.new { color: #ff6b6b; }",
        ".diff-deletedline { color: #ffb3ba; background: #4a151b; }",
        ".diff-addedline { color: #b7f5c4; background: #133a1e; }",
        "h1.firstHeading, #tsy-content-text h2 {",
        ".toc, pre, code {",
    };
    std::string css(wiki_skin_stylesheet);
    for (const char *text : required)
        EXPECT_NE(css.find(text), std::string::npos) << text;
    /* Three media queries: the dark palette, narrow screens and print. */
    std::vector<std::string> queries;
    // Takes the text from each "@media" up to its opening brace. The space before the brace is
    // included, which is why the expected strings end in one.
    for (size_t at = css.find("@media"); at != std::string::npos; at = css.find("@media", at + 1))
        queries.push_back(css.substr(at, css.find('{', at) - at));
    // The comparison depends on order, so moving a query within the stylesheet fails here. The
    // extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(queries, (std::vector<std::string>{"@media (max-width: 640px) ", "@media print ",
                                                 "@media (prefers-color-scheme: dark) "}));
    // No url() may begin with http, so an image cannot be pulled from another host that way.
    EXPECT_EQ(css.find("url(http"), std::string::npos);
    // A leftover "%s" would mean a format placeholder had ended up in the finished text.
    EXPECT_EQ(css.find("%s"), std::string::npos);
}

}  // namespace
