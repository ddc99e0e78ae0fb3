/*
 * Checks the HTML, URL and JSON escapers and the small C string helpers, largely from tables of a
 * source, a buffer size and the expected text. Many of the fixed buffers are filled with 'Z'
 * first, so a missing terminator shows up as extra letters. The stream forms are caught through
 * written, and a long text at the end of the escaper tests holds the array, stream and allocating
 * forms against each other.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hb_escape.h"
#include "process_runner.h"

namespace {

/* What a stream escaper writes, through an in-memory stream. */
template <class Escaper>
std::string written(Escaper escaper, const char *src) {
    captured_stream out;
    escaper(out.get(), src);
    return out.text();
}

// dst_size includes the terminator, and src may be null where the function under test accepts
// that. The trimming test works in place and leaves the size at 0.
struct bounded_case {
    const char *src;
    size_t dst_size;
    std::string expected;
};

TEST(HtmlEscape, BoundedUnitsAreWholeOrDropped) {
    // "a<b" needs 1 + 4 bytes and the terminator to get as far as "&lt;", so 6 is just enough.
    // With 5 the entity is dropped, and so is the b after it, although that would fit: output
    // stops at the first unit without room, so the result is always a clean prefix.
    const bounded_case cases[] = {
        {"a<b", 6, "a&lt;"},
        {"a<b", 5, "a"},
        {"<<", 5, "&lt;"},
        {"<", 4, ""},
        {"<", 5, "&lt;"},
        {"<b>x</b>", 64, "&lt;b&gt;x&lt;/b&gt;"},
        {"\"&'<>", 64, "&quot;&amp;&#39;&lt;&gt;"},
        {"a&b\xc3\xa9\x01", 64, "a&amp;b\xc3\xa9\x01"},
        {"abcdef", 4, "abc"},
        {"ab&", 4, "ab"},
        {"", 8, ""},
        {nullptr, 8, ""},
    };
    for (const bounded_case &c : cases) {
        char dst[64];
        std::memset(dst, 'Z', sizeof dst);
        html_escape(c.src, dst, c.dst_size);
        EXPECT_EQ(std::string(dst), c.expected) << (c.src ? c.src : "(null)") << " " << c.dst_size;
    }
    char untouched[4] = "abc";
    // A size of 0 leaves no room even for the terminator, so the buffer must not be touched at
    // all.
    html_escape("x", untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST(UrlEncode, BoundedUnitsAreWholeOrDropped) {
    // An escaped byte takes three characters, so "/" needs a buffer of 4 and "ab/" one of 6; with
    // 5 only "ab" is left. A blank becomes a plus, and a two-byte character is encoded byte by
    // byte with upper-case digits.
    const bounded_case cases[] = {
        {"a b/\xc3\xa9", 64, "a+b%2F%C3%A9"},
        {"/", 3, ""},
        {"/", 4, "%2F"},
        {"AZaz09-._~", 64, "AZaz09-._~"},
        {"a&b=c?d#e%", 64, "a%26b%3Dc%3Fd%23e%25"},
        {"\x7f\x01", 64, "%7F%01"},
        {"ab/", 5, "ab"},
        {nullptr, 8, ""},
    };
    for (const bounded_case &c : cases) {
        char dst[64];
        url_encode(c.src, dst, c.dst_size);
        EXPECT_EQ(std::string(dst), c.expected) << (c.src ? c.src : "(null)") << " " << c.dst_size;
    }
}

TEST(JsonEscape, Table) {
    struct json_case {
        std::string src;
        std::string expected;
    };
    // Control bytes with a short JSON form use it and the others become four hex digits. 0x7f, the
    // slash, angle brackets and bytes above ASCII pass through unchanged.
    const json_case cases[] = {
        {"a\tb\"c\\d\x01", "a\\tb\\\"c\\\\d\\u0001"},
        {"\b\f\n\r", "\\b\\f\\n\\r"},
        {"\x0b\x1b\x1f", "\\u000b\\u001b\\u001f"},
        {"\x7f/\xc3\xa9 ok", "\x7f/\xc3\xa9 ok"},
        {"<script>", "<script>"},
        {"", ""},
    };
    for (const json_case &c : cases) {
        EXPECT_EQ(written(json_escape_f, c.src.c_str()), c.expected) << c.src;
        hb_heap_text copy = json_escape_dup(c.src.c_str());
        ASSERT_TRUE(copy);
        EXPECT_EQ(std::string(copy.get()), c.expected) << c.src;
    }
}

TEST(Escapers, NullAndEmptySources) {
    // A null source gives an allocated empty string, not null, so a caller can tell it from a
    // failed allocation.
    hb_heap_text html = html_escape_dup(nullptr);
    ASSERT_TRUE(html);
    EXPECT_STREQ(html.get(), "");
    hb_heap_text json = json_escape_dup("");
    ASSERT_TRUE(json);
    EXPECT_STREQ(json.get(), "");
    EXPECT_EQ(written(html_escape_f, nullptr), "");
    EXPECT_EQ(written(json_escape_f, nullptr), "");
    // Nothing can be compared here; the two calls pass if they return without using the null
    // stream.
    html_escape_f(nullptr, "x");
    json_escape_f(nullptr, "x");
}

/* The array, stream and allocating forms share one walk; on a long text
 * with escapes at run boundaries they must agree byte for byte. */
TEST(Escapers, FormsAgreeOnLongText) {
    // One piece in seven is made of special characters, starting with the very first, so the 44568
    // bytes switch again and again between plain runs and escapes.
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += (i % 7 == 0) ? "<&\"'>\t" : "plain words ";
    // Built one character at a time, apart from the code under test, so that a mistake in the
    // shared walk cannot hide in the expected text. The tab stays as it is in HTML.
    std::string expected_html;
    for (char c : text) {
        switch (c) {
        case '<': expected_html += "&lt;"; break;
        case '>': expected_html += "&gt;"; break;
        case '&': expected_html += "&amp;"; break;
        case '"': expected_html += "&quot;"; break;
        case '\'': expected_html += "&#39;"; break;
        default: expected_html += c;
        }
    }
    EXPECT_EQ(written(html_escape_f, text.c_str()), expected_html);
    EXPECT_EQ(std::string(html_escape_dup(text.c_str()).get()), expected_html);
    // Exactly the escaped length plus the terminator: a bounds check that is off by one would lose
    // the last character.
    std::string big(expected_html.size() + 1, '\0');
    html_escape(text.c_str(), big.data(), big.size());
    EXPECT_EQ(std::string(big.c_str()), expected_html);
    EXPECT_EQ(std::string(json_escape_dup(text.c_str()).get()), written(json_escape_f, text.c_str()));
}

TEST(HtmlWriteLine, EscapesEachValueIntoItsSlot) {
    std::string out = written(
        [](FILE *f, const char *) {
            // Only the values are escaped, not the markup of the pattern. They fill the slots in
            // order, and a null one leaves its slot empty.
            html_write_line(f, "<a href=\"/wiki/%s\">%s</a>%s|\n", {"A&B", "<i>", nullptr});
        },
        nullptr);
    EXPECT_EQ(out, "<a href=\"/wiki/A&amp;B\">&lt;i&gt;</a>|\n");
}

TEST(HbStrlcpy, CopiesBounded) {
    const bounded_case cases[] = {
        {"abcdef", 4, "abc"}, {"abc", 4, "abc"}, {"abc", 1, ""}, {nullptr, 4, ""}, {"", 4, ""},
    };
    for (const bounded_case &c : cases) {
        char dst[8];
        std::memset(dst, 'Z', sizeof dst);
        hb_strlcpy(dst, c.src, c.dst_size);
        EXPECT_EQ(std::string(dst), c.expected);
    }
    char untouched[4] = "abc";
    hb_strlcpy(untouched, "x", 0);
    EXPECT_STREQ(untouched, "abc");
    hb_strlcpy(nullptr, "x", 4);
}

TEST(HbSnprintf, TerminatesAndReportsFullLength) {
    char dst[8];
    EXPECT_EQ(hb_snprintf(dst, sizeof dst, "%s-%d", "abc", 42), 6);
    EXPECT_STREQ(dst, "abc-42");
    // The return value is the full length of 10, although only 7 characters and the terminator
    // fit, so a result not below the size means the text was cut.
    EXPECT_EQ(hb_snprintf(dst, sizeof dst, "%s", "0123456789"), 10);
    EXPECT_STREQ(dst, "0123456");
    char untouched[4] = "abc";
    // Here it differs from the standard snprintf, which would return 1: with no room or no buffer
    // the result is 0.
    EXPECT_EQ(hb_snprintf(untouched, 0, "%s", "x"), 0);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(hb_snprintf(nullptr, 8, "%s", "x"), 0);
}

TEST(HbRtrim, RemovesTrailingControlAndBlankBytes) {
    // The bytes after "caf" are above 0x7f and must stay. Compared as signed characters they would
    // be negative and count as lower than a blank.
    const bounded_case cases[] = {
        {"text \t\r\n", 0, "text"},
        {"   ", 0, ""},
        {" a b ", 0, " a b"},
        {"x\x01\x1f", 0, "x"},
        {"caf\xc3\xa9\xa0", 0, "caf\xc3\xa9\xa0"},
        {"", 0, ""},
    };
    for (const bounded_case &c : cases) {
        std::string text = c.src;
        // Trimming moves the terminator within the buffer but does not change the string's own
        // length, so the result is read back through c_str.
        hb_rtrim(text.data());
        EXPECT_EQ(std::string(text.c_str()), c.expected);
    }
    hb_rtrim(nullptr);
}

TEST(HbPathJoin, JoinsWithSlash) {
    struct join_case {
        const char *dir;
        const char *name;
        size_t dst_size;
        std::string expected;
    };
    // A slash or backslash at the end of the folder counts as the separator, and no second one is
    // added. An empty or null part brings no separator either, so "x.txt" alone does not turn into
    // a path from the root. A size of 8 keeps 7 characters, "data/x.".
    const join_case cases[] = {
        {"data", "x.txt", 64, "data/x.txt"},    {"data/", "x.txt", 64, "data/x.txt"},
        {"data\\", "x.txt", 64, "data\\x.txt"}, {"", "x.txt", 64, "x.txt"},
        {nullptr, "x.txt", 64, "x.txt"},        {"data", "", 64, "data"},
        {"data", nullptr, 64, "data"},          {nullptr, nullptr, 64, ""},
        {"data", "x.txt", 8, "data/x."},        {"longdirectory", nullptr, 5, "long"},
    };
    for (const join_case &c : cases) {
        char dst[64];
        std::memset(dst, 'Z', sizeof dst);
        hb_path_join(dst, c.dst_size, c.dir, c.name);
        EXPECT_EQ(std::string(dst), c.expected);
    }
}

}  // namespace
