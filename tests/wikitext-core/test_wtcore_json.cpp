/*
 * Checks the JSON lists of links and headings that the wikitext engine extracts. Tables of inputs
 * and exact expected texts drive links_json and headings_json, and each result from those tables
 * also goes through json_checker, a small recursive-descent reader that moves one shared position
 * over the text. The checker has a test of its own, since a reader that accepted anything would
 * make those validity checks worthless. The last test ties the extracted anchors to the ids in the
 * rendered HTML.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "wtcore_cases.h"

namespace {

/* A strict JSON reader that only answers whether a text is one valid JSON
 * value with nothing after it. */
class json_checker {
public:
    explicit json_checker(std::string_view text) : text_(text) {}

    // The comma operator skips trailing blanks before the comparison, so "[] " passes while "[]x"
    // fails with the position left at the x. The position is never reset, so a checker answers
    // once: build a new one for each text.
    bool valid() { return value() && (skip_ws(), pos_ == text_.size()); }

private:
    // A view, not a copy: the text must outlive the checker.
    std::string_view text_;
    // Index of the next unread byte, shared by the readers below. It never moves back, even when
    // one of them fails.
    size_t pos_ = 0;

    bool at_end() const { return pos_ >= text_.size(); }
    // The '\0' given at the end equals none of the characters the readers look for, so they can
    // compare without a bounds check of their own.
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    void skip_ws()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++pos_;
    }
    bool literal(std::string_view word)
    {
        if (!text_.substr(pos_).starts_with(word)) return false;
        pos_ += word.size();
        return true;
    }
    bool value()
    {
        skip_ws();
        switch (peek()) {
        case '[': return array();
        case '{': return object();
        case '"': return string();
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        // Takes stray bytes and the end of the text too: number() finds no digit there and fails,
        // which is how "" and the missing value after the comma in "[1,]" are refused.
        default: return number();
        }
    }
    bool array()
    {
        ++pos_;
        skip_ws();
        if (peek() == ']') return ++pos_, true;
        for (;;) {
            if (!value()) return false;
            skip_ws();
            if (peek() == ']') return ++pos_, true;
            if (peek() != ',') return false;
            ++pos_;
        }
    }
    bool object()
    {
        ++pos_;
        skip_ws();
        if (peek() == '}') return ++pos_, true;
        for (;;) {
            skip_ws();
            if (peek() != '"' || !string()) return false;
            skip_ws();
            if (peek() != ':') return false;
            ++pos_;
            if (!value()) return false;
            skip_ws();
            if (peek() == '}') return ++pos_, true;
            if (peek() != ',') return false;
            ++pos_;
        }
    }
    bool string()
    {
        ++pos_;
        while (!at_end()) {
            // Unsigned so that UTF-8 bytes such as 0xc3 stay above 0x20. Where char is signed they
            // would be negative and be refused as control characters.
            unsigned char c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (at_end()) return false;
            char e = text_[pos_++];
            if (e == 'u') {
                for (int i = 0; i < 4; ++i)
                    if (at_end() || !std::isxdigit(static_cast<unsigned char>(text_[pos_++])))
                        return false;
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }
    bool number()
    {
        size_t start = pos_;
        if (peek() == '-') ++pos_;
        // A leading zero stands alone. In {"a":01} this reads the 0 and succeeds; object() then
        // meets the 1 where it wants ',' or '}' and fails.
        if (peek() == '0') {
            ++pos_;
        } else {
            if (!std::isdigit(static_cast<unsigned char>(peek()))) return false;
            while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
        }
        return pos_ > start;
    }
};

TEST(WtcoreJson, CheckerRejectsBrokenDocuments)
{
    for (std::string_view bad :
         {"", "[", "[1,]", "{\"a\"}", "[\"a\x01\"]", "[\"\\x\"]", "[]x", "{\"a\":01}"})
        EXPECT_FALSE(json_checker(bad).valid()) << bad;
    for (std::string_view good : {"[]", "[{\"a\":\"\\u0001\\\"\",\"b\":12}]", " [ 0 , -3 ] "})
        EXPECT_TRUE(json_checker(good).valid()) << good;
}

TEST(WtcoreJson, Links)
{
    // Target and text are split at the first bar and trimmed, so "[[ a b | c|d ]]" gives "a b" and
    // "c|d"; without a bar the target is also the text. Repeated links stay, in the order written.
    // A comment or nowiki tag that is never closed hides nothing, so the links after it are
    // listed.
    const conversion_case cases[] = {
        {"", "[]"},
        {"no links [http://x y] http://z", "[]"},
        {"[[A]] and [[B|b]]",
         "[{\"target\":\"A\",\"text\":\"A\"},{\"target\":\"B\",\"text\":\"b\"}]"},
        {"[[A]] [[A]] [[B|b]] [[#s]] [http://x y]",
         "[{\"target\":\"A\",\"text\":\"A\"},{\"target\":\"A\",\"text\":\"A\"},"
         "{\"target\":\"B\",\"text\":\"b\"},{\"target\":\"#s\",\"text\":\"#s\"}]"},
        {"[[ a b | c|d ]]", "[{\"target\":\"a b\",\"text\":\"c|d\"}]"},
        {"[[]]", "[{\"target\":\"\",\"text\":\"\"}]"},
        {"<!-- [[A]]\n-->[[C]]", "[{\"target\":\"C\",\"text\":\"C\"}]"},
        {"<!-- [[A]]", "[{\"target\":\"A\",\"text\":\"A\"}]"},
        {"<nowiki>[[A]]</nowiki>[[B]]", "[{\"target\":\"B\",\"text\":\"B\"}]"},
        {"<nowiki>[[A]]", "[{\"target\":\"A\",\"text\":\"A\"}]"},
        /* Listed as the page shows them: the outer "[[" is text, and an
         * embed's caption holds links. */
        {"[[A|[[B]]]]", "[{\"target\":\"B\",\"text\":\"B\"}]"},
        {"[[File:P.png|thumb|see [[C|c]] and [[D]]]] [[E]]",
         "[{\"target\":\"File:P.png\",\"text\":\"File:P.png\"},{\"target\":\"C\",\"text\":\"c\"},"
         "{\"target\":\"D\",\"text\":\"D\"},{\"target\":\"E\",\"text\":\"E\"}]"},
        {"[[File:P.png|[[C]] [[D]]",
         "[{\"target\":\"C\",\"text\":\"C\"},{\"target\":\"D\",\"text\":\"D\"}]"},
        {"[[A\nB]]", "[{\"target\":\"A\\nB\",\"text\":\"A\\nB\"}]"},
        {"[[a\"b\\c|x\ty\xc3\xa9]]", "[{\"target\":\"a\\\"b\\\\c\",\"text\":\"x\\ty\xc3\xa9\"}]"},
        {"[[A", "[]"},
        {"== ''I'' [[L]] ==", "[{\"target\":\"L\",\"text\":\"L\"}]"},
    };
    for (const auto &c : cases) {
        std::string json = links_json(c.wikitext);
        EXPECT_EQ(json, c.expected) << c.wikitext;
        // Equality alone would pass if the expected string held the same bad escape as the output;
        // this catches that.
        EXPECT_TRUE(json_checker(json).valid()) << json;
    }
}

TEST(WtcoreJson, Headings)
{
    // Offsets count bytes, a CRLF as two: the three lines before E take 8, 11 and 11 bytes, hence
    // 30. B is no heading because of its leading blank, D because it stands in a list item. Levels
    // stop at 6, so seven signs leave one on each side of F as text. Equal headings get equal
    // anchors.
    const conversion_case cases[] = {
        {"", "[]"},
        {"== Intro ==", "[{\"level\":2,\"text\":\"Intro\",\"anchor\":\"Intro\",\"offset\":0}]"},
        {"== A ==\n === B ===\n* == D ==\r\n==E==\r\n",
         "[{\"level\":2,\"text\":\"A\",\"anchor\":\"A\",\"offset\":0},{\"level\":2,\"text\":\"E\",\"anchor\":"
         "\"E\",\"offset\":30}]"},
        {"======= F =======", "[{\"level\":6,\"text\":\"= F =\",\"anchor\":\"=_F_=\",\"offset\":0}]"},
        {"== ''I'' [[L]] ==", "[{\"level\":2,\"text\":\"''I'' [[L]]\",\"anchor\":\"I_[[L]]\",\"offset\":0}]"},
        {"=x", "[]"},
        {"== A == x", "[]"},
        {"=  =", "[{\"level\":1,\"text\":\"\",\"anchor\":\"\",\"offset\":0}]"},
        {"== \"q\" \\ \t\x01x ==",
         "[{\"level\":2,\"text\":\"\\\"q\\\" \\\\ \\t\\u0001x\",\"anchor\":\"q_\\\\_\\u0001x\",\"offset\":0}]"},
        {"== A ==\n== A ==", "[{\"level\":2,\"text\":\"A\",\"anchor\":\"A\",\"offset\":0},{\"level\":2,\"text\":"
                             "\"A\",\"anchor\":\"A\",\"offset\":8}]"},
        {"<nowiki>\n= N =\n</nowiki>", "[]"},
        /* a pre element shows its lines as text, headings and all */
        {"<pre>\n= P =\n</pre>\n== Q ==", "[{\"level\":2,\"text\":\"Q\",\"anchor\":\"Q\",\"offset\":19}]"},
        {"== <pre> ==\n= R =", "[{\"level\":2,\"text\":\"<pre>\",\"anchor\":\"pre\",\"offset\":0},"
                                "{\"level\":1,\"text\":\"R\",\"anchor\":\"R\",\"offset\":12}]"},
        {"a <pre>x</pre> <pre>\n= S =\n</pre> <pre>\n= T =", "[]"},
        /* as the converter reads a line: a "<pre>" inside a block tag's text
         * opens nothing, one inside another tag's does */
        {"a </div x<pre>\n= U =", "[{\"level\":1,\"text\":\"U\",\"anchor\":\"U\",\"offset\":15}]"},
        {"a </b x<pre>\n= V =", "[]"},
        {"=\n==\n====  \n=======", "[]"},
        /* the offset is where the line stands in the text as written,
         * before comments and magic words went; comments just above a
         * heading go with its line, never cut in two */
        {"<!-- c -->\n== A ==", "[{\"level\":2,\"text\":\"A\",\"anchor\":\"A\",\"offset\":0}]"},
        {"__NOTOC__\n<!--\n== B ==\n-->\n<!--x-->== C ==",
         "[{\"level\":2,\"text\":\"C\",\"anchor\":\"C\",\"offset\":10}]"},
        {"a\n<!--\n-->== F ==", "[{\"level\":2,\"text\":\"F\",\"anchor\":\"F\",\"offset\":2}]"},
        {"x __TOC__ y\n== D ==<!--\n-->\n== E ==",
         "[{\"level\":2,\"text\":\"D\",\"anchor\":\"D\",\"offset\":12},"
         "{\"level\":2,\"text\":\"E\",\"anchor\":\"E\",\"offset\":28}]"},
    };
    for (const auto &c : cases) {
        std::string json = headings_json(c.wikitext);
        EXPECT_EQ(json, c.expected) << c.wikitext;
        EXPECT_TRUE(json_checker(json).valid()) << json;
    }
}

/* The contents entries link to the ids the rendered headings carry. */
TEST(WtcoreJson, HeadingAnchorsMatchRenderedIds)
{
    const std::string document =
        "= One =\n== ''Two'' [[x|y]] ==\n=== a&b \"c\" ===\n====  _ ====\n";
    std::string json = headings_json(document);
    std::string html = to_html(document);
    size_t from = 0;
    int seen = 0;
    while ((from = json.find("\"anchor\":\"", from)) != std::string::npos) {
        // Length of the searched key with the quote that opens its value, so that from lands on
        // the anchor's first byte.
        from += 10;
        // Cuts at the next quote without undoing JSON escapes. That is enough here: quotes are
        // dropped from anchors, as the "q" case above shows, and no heading of this document holds
        // a backslash or control character.
        std::string anchor = json.substr(from, json.find('"', from) - from);
        EXPECT_NE(html.find(" id=\"" + anchor + "\">"), std::string::npos) << anchor;
        ++seen;
    }
    // Without this count an empty list would skip the loop and pass.
    EXPECT_EQ(seen, 4);
}

} // namespace
