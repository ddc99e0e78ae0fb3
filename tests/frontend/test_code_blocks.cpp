/* Code blocks: kept from the engines at the same length, put back as
 * written, highlighted with classes only, and never a way for the code to
 * write markup of its own. */
#include <gtest/gtest.h>

#include <string>

#include <dirent.h>

#include <fstream>

#include "code_blocks.h"
#include "code_highlight.h"
#include "process_runner.h"
#include "page_sections.h"
#include "wiki_render.h"

namespace {

// A null result becomes a string of its own, so a failed render shows up as a plain mismatch in
// the comparing test; building a std::string from a null pointer would be undefined.
std::string rendered(const std::string &text) {
    const hb_heap_text html = wiki_render_to_html(nullptr, text.c_str(), "T");
    return html ? html.get() : "<null>";
}

/* The text a reader sees in html: tags dropped, entities decoded. */
std::string text_of(std::string_view html) {
    std::string text;
    for (size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') {
            // The index lands on the closing bracket and the loop's own step moves past it. A tag
            // that is never closed ends the text.
            i = html.find('>', i);
            if (i == std::string_view::npos) break;
            continue;
        }
        if (html[i] == '&') {
            const size_t semi = html.find(';', i);
            // The slice takes in both the ampersand and the semicolon: for "&lt;" at 0 the
            // semicolon is at 3, so 4 bytes are compared. An entity other than the five known here
            // turns into "?", which makes the comparison in the calling test fail.
            const std::string_view entity = html.substr(i, semi - i + 1);
            text += entity == "&lt;" ? "<" : entity == "&gt;" ? ">" : entity == "&amp;" ? "&"
                  : entity == "&quot;" ? "\"" : entity == "&#39;" ? "'" : "?";
            i = semi;
            continue;
        }
        text += html[i];
    }
    return text;
}

TEST(CodeBlocks, MaskKeepsLengthsAndSkipsProtectedText) {
    const struct {
        const char *text;
        size_t blocks;
    } cases[] = {
        {"a <syntaxhighlight lang=\"cpp\">int x;</syntaxhighlight> b", 1},
        {"<source lang=py>\n== h ==\n</source>\n<SOURCE LANG='c'>x</SOURCE>", 2},
        {"<!-- <source lang=c>x</source> -->", 0},
        {"<nowiki><source lang=c>x</source></nowiki>", 0},
        {"<pre><source lang=c>x</source></pre>", 0},
        {"<source lang=c>never closed", 0},
        {"<sourcex lang=c>x</sourcex>", 0},
        {"<source>x</source>", 1},
        /* comments go first, and nowiki is read in any letter case, as
         * the engines read them */
        {"<pre><!-- </pre> --><source lang=c>x</source></pre>", 0},
        {"<NOWIKI><source lang=c>x</source></nowiki >", 0},
        {"<source lang=c><Nowiki x</source>", 1},
        {"<nowiki>a <source lang=c>x</source>", 1},
        {"<PRE class=\"a\"><source lang=c>x</source></Pre>", 0},
        {"<pre <source lang=c>x</source>", 1},
        /* the searches remember what they found: later openers still see
         * their own closers */
        {"<pre>a</pre><pre>b</pre><source lang=c>x</source><pre>c</pre><source lang=c>y</source>", 2},
        {"<source lang=c>x</source><syntaxhighlight lang=c>y<source lang=c>z</source></syntaxhighlight>", 2},
        {"<pre>a<pre>b</pre><source lang=c>x</source>", 1},
    };
    for (const auto &c : cases) {
        const masked_page page = code_blocks_mask(c.text);
        EXPECT_EQ(page.text.size(), std::string_view(c.text).size()) << c.text;
        EXPECT_EQ(page.blocks.size(), c.blocks) << c.text;
        // With nothing to mask the text must come back byte for byte, its comments and unclosed
        // tags included.
        if (c.blocks == 0) {
            EXPECT_EQ(page.text, c.text);
        }
    }
    // Attributes come quoted and bare here: line and inline are flags without a value, start
    // becomes a number, and highlight is kept as the text written, not yet split into ranges.
    const masked_page page = code_blocks_mask(
        "<syntaxhighlight lang=\"cpp\" line start=\"7\" highlight=\"2,4-6\" inline>a\nb</syntaxhighlight>");
    ASSERT_EQ(page.blocks.size(), 1u);
    EXPECT_EQ(page.blocks[0].lang, "cpp");
    EXPECT_TRUE(page.blocks[0].line_numbers);
    EXPECT_EQ(page.blocks[0].start, 7);
    EXPECT_EQ(page.blocks[0].highlight, "2,4-6");
    EXPECT_TRUE(page.blocks[0].is_inline);
    EXPECT_EQ(page.blocks[0].code, "a\nb");

    /* A block after a comment stands where it was written, and a comment
     * inside one is code. */
    const std::string commented = "<!-- x -->\n<source lang=c>a<!-- b -->c</source> d";
    const masked_page after = code_blocks_mask(commented);
    ASSERT_EQ(after.blocks.size(), 1u);
    EXPECT_EQ(after.blocks[0].code, "a<!-- b -->c");
    EXPECT_EQ(after.text.size(), commented.size());
    EXPECT_TRUE(after.text.starts_with("<!-- x -->\n<pre>\x7fHBC0\x7f")) << after.text;
    EXPECT_TRUE(after.text.ends_with("</pre> d")) << after.text;
}

TEST(CodeBlocks, HeadingsAndSectionsIgnoreCode) {
    const std::string text = "== A ==\n<source lang=py>\n== not one ==\n</source>\n== B ==\nb\n";
    const auto headings = section_headings(text.c_str());
    ASSERT_EQ(headings.size(), 2u);
    EXPECT_EQ(headings[1].text, "B");
    // The offset counts bytes of the text as passed in, so it can cut the original directly. As B
    // is the last section, the rest of the text from there is the whole section.
    EXPECT_EQ(text.substr(headings[1].offset), "== B ==\nb\n");
}

TEST(CodeBlocks, HighlightedWithClassesAndKeptExactly) {
    // The code holds a tag and an entity inside a comment, plus both kinds of quotes, so each
    // character that needs escaping is met at least once.
    const std::string code = "int main() { // <b>&amp;</b>\n  return \"a'b\";\n}";
    const std::string html = rendered("<syntaxhighlight lang=\"cpp\">\n" + code + "\n</syntaxhighlight>");
    EXPECT_NE(html.find("<div class=\"tsy-code\"><pre tabindex=\"0\"><span class=\"tsy-code-line\"><span class=\"hl-type\">int</span>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("style="), std::string::npos);
    // Entities are decoded just once, so the "&amp;" typed in the code has to be escaped again to
    // survive. The line breaks next to the tags add no blank lines: of the two at the end, one
    // closes the last code line and one follows the div.
    EXPECT_EQ(text_of(html), code + "\n\n");

    /* line numbers from start, marked lines counted from the first */
    const std::string numbered =
        rendered("<source lang=c line start=9 highlight=\"2-3\">\na\nb\nc\nd\n</source>");
    EXPECT_NE(numbered.find("<span class=\"tsy-code-line\"><span class=\"tsy-lineno\" aria-hidden=\"true\">9</span>a"),
              std::string::npos)
        << numbered;
    // The range 2-3 means b and c, which show the numbers 10 and 11 because counting starts at 9.
    // Were it matched against the shown numbers, no line would be marked.
    EXPECT_NE(numbered.find("<span class=\"tsy-code-line tsy-code-marked\"><span class=\"tsy-lineno\" "
                            "aria-hidden=\"true\">10</span>b"),
              std::string::npos);
    // Four lines from 9 on end at 12. The line break sits inside the line's span, and no empty
    // fifth line follows from the break before the closer.
    EXPECT_NE(numbered.find("aria-hidden=\"true\">12</span>d\n</span></pre></div>"), std::string::npos);

    /* inline, in its paragraph */
    EXPECT_EQ(rendered("Call <source lang=python inline>f(1)</source> now."),
              "<p>Call <code class=\"tsy-code-inline\"><span class=\"hl-function\">f</span><span "
              "class=\"hl-symbol\">(</span><span class=\"hl-number\">1</span><span "
              "class=\"hl-symbol\">)</span></code> now.</p>\n");

    /* an unknown language, or none: plain, exactly as written */
    for (const char *open : {"<source lang=\"klingon\">", "<source>", "<source lang=\"../../etc/passwd\">"}) {
        // All three openers give the same plain form, without the highlighter's div or spans. The
        // bold quotes, the link and the comment stay visible text, which shows that the wiki
        // engine never read them.
        EXPECT_EQ(rendered(std::string(open) + "'''x''' [[y]] <!-- z -->" + "</source>"),
                  "<pre class=\"tsy-code-plain\" tabindex=\"0\">&#39;&#39;&#39;x&#39;&#39;&#39; [[y]] &lt;!-- z --&gt;</pre>\n")
            << open;
    }
}

/* Code that spells markup, stand-ins or closers stays text. */
TEST(CodeBlocks, HostileCodeNeverBecomesMarkup) {
    const char *hostile[] = {
        "</pre><script>alert(1)</script>",
        "\x7fHBC0\x7f \x7fHBC9\x7f </div>",
        "<syntaxhighlight lang=cpp>inner</syntaxhighlight",
        "\"><img src=x onerror=alert(1)>",
        "/* </span></code></pre> */ <!-- -->",
    };
    // Two known languages and an unknown one, so the highlighted and the plain form are both tried
    // with each text.
    for (const char *lang : {"cpp", "html", "nope"}) {
        for (const char *code : hostile) {
            const std::string html =
                rendered(std::string("a\n<syntaxhighlight lang=\"") + lang + "\">" + code + "</syntaxhighlight>\nb");
            EXPECT_EQ(html.find("<script"), std::string::npos) << lang << ": " << html;
            EXPECT_EQ(html.find("<img"), std::string::npos) << html;
            // The highlighted form ends its last line with a break of its own and the plain one
            // does not, hence one line break more for cpp and html.
            EXPECT_EQ(text_of(html), std::string("a\n") + code + (std::string(lang) == "nope" ? "\nb\n" : "\n\nb\n"))
                << lang << ": " << html;
        }
    }
}

TEST(CodeBlocks, HighlightingIsCappedPerPage) {
    const std::string line = "int x = 1; // filler line of code\n";
    // Each block is just over half the budget. The first fits and leaves less than half, so
    // neither the second nor the third can be highlighted.
    std::string big;
    while (big.size() < code_blocks_budget / 2 + 1) big += line;
    const std::string block = "<source lang=cpp>" + big + "</source>\n";
    const std::string html = rendered(block + block + block);
    size_t highlighted = 0, plain = 0;
    for (size_t at = html.find("<div class=\"tsy-code\">"); at != std::string::npos;
         at = html.find("<div class=\"tsy-code\">", at + 1))
        ++highlighted;
    for (size_t at = html.find("tsy-code-plain"); at != std::string::npos; at = html.find("tsy-code-plain", at + 1))
        ++plain;
    EXPECT_EQ(highlighted, 1u);
    EXPECT_EQ(plain, 2u);
}

/* A block highlighted once is read back from the cache: the file, not the
 * highlighter, answers the second time. */
TEST(CodeBlocks, HighlightedLinesAreCached) {
    temp_dir tmp;
    // The folder does not exist yet; the first call has to make it, or the opendir below would
    // fail.
    const std::string dir = tmp.path() + "/cache";
    std::vector<std::string> first, again;
    ASSERT_TRUE(code_highlight_lines_cached(dir, "cpp", "int x;\nreturn x;", first));
    ASSERT_EQ(first.size(), 2u);
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    std::string name;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.') name = e->d_name;
    closedir(d);
    // Checked before the write: an empty name would turn the path into the folder itself, and the
    // planted text would never reach a cache file.
    ASSERT_EQ(name.size(), 32u);
    // The planted lines are nothing the highlighter could produce, so finding them in the answer
    // proves that the file was read. The temporary stream is closed at the end of this statement,
    // which puts the bytes in the file before the next call. The first line is the format's header
    // and is not handed back.
    std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc) << "hb-code-1\nfrom the cache\nline 2\n";
    ASSERT_TRUE(code_highlight_lines_cached(dir, "cpp", "int x;\nreturn x;", again));
    EXPECT_EQ(again, (std::vector<std::string>{"from the cache", "line 2"}));
    /* another text, another file; an unknown language is never cached */
    ASSERT_TRUE(code_highlight_lines_cached(dir, "cpp", "int y;", again));
    // The vector held two lines from the call before, so a size of 1 also shows that the output is
    // replaced, not appended to.
    EXPECT_EQ(again.size(), 1u);
    EXPECT_FALSE(code_highlight_lines_cached(dir, "klingon", "x", again));
    /* a folder that cannot be made costs only the cache */
    EXPECT_TRUE(code_highlight_lines_cached(tmp.path() + "/no/such/folder", "cpp", "int z;", again));
}

/* A save warms the cache for what its view will highlight, and only that:
 * known languages, within the page's budget. */
TEST(CodeBlocks, WarmingFillsTheCacheAsAViewWould) {
    temp_dir tmp;
    const std::string dir = tmp.path() + "/cache";
    // Larger than the whole budget by itself, so a view would show this block plain and warming
    // has to pass over it.
    std::string big;
    while (big.size() < code_blocks_budget + 1) big += "int x = 1;\n";
    code_blocks_warm("<source lang=cpp>int a;</source>\n<source lang=klingon>x</source>\n"
                     "<!-- <source lang=cpp>int b;</source> -->\n<source lang=python>b = 1</source>\n"
                     "<source lang=cpp>" + big + "</source>\n",
                     dir);
    size_t files = 0;
    // If no folder was made the count stays 0, and the test fails on the number instead of reading
    // from a null handle.
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) files += e->d_name[0] != '.';
        closedir(d);
    }
    // The two are the cpp block with a and the python block. The unknown language, the block
    // inside the comment and the oversized one leave no file.
    EXPECT_EQ(files, 2u);
}

}  // namespace
