/*
 * Checks the growable text buffer behind the wt_buf functions: the capacity it starts with and
 * grows to, its answers to null, empty and oversized requests, what reset and free leave, and the
 * appenders that escape. Each test makes its own scoped_buf, calls the functions on its b and
 * compares text, length and capacity, so no state passes between tests. The capacities are exact
 * figures, so another minimum or growth step fails here even when the text is right.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wt_buffer.h"

namespace {

/* A buffer freed at the end of the test whatever happens. */
struct scoped_buf {
    wt_buf b{};
    explicit scoped_buf(size_t cap) { wt_buf_init(&b, cap); }
    // Leaves b zeroed, with no block and a capacity of 0, as wt_buf_free does.
    scoped_buf() = default;
    // Also runs on a buffer that never had a block or that the test has freed itself, so
    // wt_buf_free must accept both.
    ~scoped_buf() { wt_buf_free(&b); }
    // Goes by len rather than the terminator, so a NUL byte in the content is compared too.
    std::string text() const { return std::string(b.data ? b.data : "", b.len); }
};

TEST(WtBuffer, InitRaisesSmallCapacitiesTo64)
{
    const struct {
        size_t requested, cap;
    } cases[] = {
        {0, 64}, {16, 64}, {63, 64}, {64, 64}, {65, 65}, {4096, 4096},
    };
    for (const auto &c : cases) {
        scoped_buf s(c.requested);
        EXPECT_EQ(s.b.cap, c.cap) << c.requested;
        EXPECT_EQ(s.b.len, 0u);
        // An assertion, since the next check reads through the pointer.
        ASSERT_NE(s.b.data, nullptr);
        EXPECT_EQ(s.b.data[0], '\0');
    }
}

TEST(WtBuffer, GrowthDoublesFromTheCurrentCapacity)
{
    // A block must hold the content and its terminator: 50 + 1000 + 1 = 1051 bytes take 100 up to
    // 1600, while 4095 + 1 just fits in 4096. Without a block, 301 bytes go 128, 256, 512.
    const struct {
        size_t init_cap; /* 0: a freed buffer, no block */
        size_t prefill;
        size_t appended;
        uint64_t cap;
    } cases[] = {
        {64, 63, 0, 64},                              /* full but untouched */
        {64, 63, 1, 128},                             /* the terminator needs the 64th byte */
        {64, 0, 64, 128},      {100, 50, 1000, 1600}, /* 200, 400, 800, 1600 */
        {4096, 0, 4095, 4096}, {0, 0, 1, 128},        /* a freed buffer restarts at 128 */
        {0, 0, 300, 512},
    };
    for (const auto &c : cases) {
        scoped_buf s;
        // Init would raise 0 to a block of 64, so the rows for a freed buffer skip it.
        if (c.init_cap) wt_buf_init(&s.b, c.init_cap);
        std::string fill(c.prefill, 'a');
        std::string more(c.appended, 'b');
        ASSERT_EQ(wt_buf_append(&s.b, fill.data(), fill.size()), 1);
        ASSERT_EQ(wt_buf_append(&s.b, more.data(), more.size()), 1);
        EXPECT_EQ(s.b.cap, c.cap) << c.init_cap << "+" << c.prefill << "+" << c.appended;
        EXPECT_EQ(s.text(), fill + more);
    }
}

TEST(WtBuffer, EnsureGrowsOnlyWhenNeeded)
{
    scoped_buf s(64);
    // The argument counts bytes beyond the current length, without the terminator: 63 + 1 fills
    // the 64 bytes exactly, 64 + 1 doubles them.
    EXPECT_EQ(wt_buf_ensure(&s.b, 63), 1);
    EXPECT_EQ(s.b.cap, 64u);
    EXPECT_EQ(wt_buf_ensure(&s.b, 64), 1);
    EXPECT_EQ(s.b.cap, 128u);
    EXPECT_EQ(s.b.len, 0u);
    EXPECT_EQ(wt_buf_ensure(nullptr, 1), 0);
}

/* A request whose size cannot be represented fails instead of wrapping
 * around to a small block, and leaves the buffer usable. */
TEST(WtBuffer, OversizedRequestFailsAndKeepsTheBuffer)
{
    scoped_buf s(64);
    wt_buf_append_str(&s.b, "kept");
    // With 4 bytes held, the first size wraps when added to the length, and the second reaches
    // SIZE_MAX and wraps at the terminator. The third gives a valid sum, but the doubling capacity
    // stops just short of it at the top bit and would wrap to 0 next.
    for (size_t extra : {SIZE_MAX, SIZE_MAX - 4, SIZE_MAX / 2 + 1}) {
        EXPECT_EQ(wt_buf_ensure(&s.b, extra), 0) << extra;
        EXPECT_EQ(s.b.cap, 64u);
        EXPECT_EQ(s.text(), "kept");
    }
    EXPECT_EQ(wt_buf_append_char(&s.b, '!'), 1);
    EXPECT_EQ(s.text(), "kept!");
}

// Having nothing to append counts as success, so a return of 1 does not prove that bytes were
// written. With a null buffer the results differ: the plain and HTML appenders return 1, the char
// and printf ones 0.
TEST(WtBuffer, NullAndEmptyArguments)
{
    scoped_buf s(64);
    EXPECT_EQ(wt_buf_append(&s.b, "abc", 0), 1);
    EXPECT_EQ(wt_buf_append(&s.b, nullptr, 5), 1);
    EXPECT_EQ(wt_buf_append_str(&s.b, nullptr), 1);
    EXPECT_EQ(s.b.len, 0u);
    EXPECT_EQ(wt_buf_append(nullptr, "abc", 3), 1);
    EXPECT_EQ(wt_buf_append_char(nullptr, 'a'), 0);
    EXPECT_EQ(wt_buf_append_printf(nullptr, "%d", 1), 0);
    EXPECT_EQ(wt_buf_append_html_escaped(nullptr, "<", 1), 1);
    EXPECT_EQ(wt_buf_append_json_escaped(&s.b, nullptr, 3), 1);
    EXPECT_EQ(wt_buf_append_wiki_url(&s.b, "a b", 0), 1);
    EXPECT_EQ(s.b.len, 0u);
    wt_buf_init(nullptr, 10);
    wt_buf_free(nullptr);
    wt_buf_reset(nullptr);
    EXPECT_STREQ(wt_buf_cstring(nullptr), "");
}

TEST(WtBuffer, ResetKeepsTheBlockAndFreeEmptiesIt)
{
    scoped_buf s(64);
    std::string long_text(200, 'x');
    wt_buf_append_str(&s.b, long_text.c_str());
    wt_buf_reset(&s.b);
    EXPECT_EQ(s.b.len, 0u);
    // 200 bytes and the terminator took the block from 64 through 128 to 256, and reset keeps that
    // size.
    EXPECT_EQ(s.b.cap, 256u);
    EXPECT_STREQ(wt_buf_cstring(&s.b), "");

    wt_buf_free(&s.b);
    EXPECT_EQ(s.b.data, nullptr);
    EXPECT_EQ(s.b.cap, 0u);
    // The data pointer is null by now, yet callers still get a readable empty string.
    const char *text = wt_buf_cstring(&s.b);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
}

TEST(WtBuffer, CharAndPrintfAppend)
{
    scoped_buf s(64);
    EXPECT_EQ(wt_buf_append_char(&s.b, '\xff'), 1);
    EXPECT_EQ(wt_buf_append_printf(&s.b, "<h%zu id=\"%s\">%d", size_t{3}, "a_b", -7), 1);
    EXPECT_EQ(s.text(), "\xff<h3 id=\"a_b\">-7");
    std::string wide(500, 'w');
    EXPECT_EQ(wt_buf_append_printf(&s.b, "%s", wide.c_str()), 1);
    // One byte for \xff, 15 for the formatted tag and number, 500 for the wide text: 516, which
    // with the terminator just misses 512 and so doubles to 1024.
    EXPECT_EQ(s.b.len, 1 + 15 + 500u);
    EXPECT_EQ(s.b.cap, 1024u);
    EXPECT_EQ(s.b.data[s.b.len], '\0');
}

using appender = int (*)(wt_buf *, const char *, size_t);

TEST(WtBuffer, EscapingAppenders)
{
    // Inputs given with a length of 4 are counted by hand; the one holding \0 would otherwise end
    // after two bytes.
    const struct {
        const char *name;
        appender append;
        std::string_view in, out;
    } cases[] = {
        {"html", wt_buf_append_html_escaped, "<'>&\"", "&lt;'&gt;&amp;&quot;"},
        {"html keeps controls and high bytes", wt_buf_append_html_escaped, "a\x01\x7f\xc3\xa9",
         "a\x01\x7f\xc3\xa9"},
        {"json", wt_buf_append_json_escaped, std::string_view("\x01\"A\x7f", 4),
         "\\u0001\\\"A\x7f" /* ten bytes */},
        {"json named controls", wt_buf_append_json_escaped, "\b\t\n\f\r\\/",
         "\\b\\t\\n\\f\\r\\\\/"},
        {"json other controls", wt_buf_append_json_escaped, std::string_view("\x1b\x0b\0\x1f", 4),
         "\\u001b\\u000b\\u0000\\u001f"},
        {"json high bytes", wt_buf_append_json_escaped, "\xc3\xa9\x80", "\xc3\xa9\x80"},
        {"wiki url", wt_buf_append_wiki_url, "Main Page 2", "Main_Page_2"},
        {"wiki url keeps the rest", wt_buf_append_wiki_url, "a\t\"%<b", "a\t\"%<b"},
    };
    for (const auto &c : cases) {
        scoped_buf s(64);
        // The leading '>' shows that an appender adds after the existing text and escapes only its
        // own input: the HTML one would turn a '>' it was given into "&gt;".
        wt_buf_append_str(&s.b, ">");
        EXPECT_EQ(c.append(&s.b, c.in.data(), c.in.size()), 1) << c.name;
        EXPECT_EQ(s.text(), std::string(">").append(c.out)) << c.name;
    }
}

TEST(WtBuffer, EscapedAppendsGrowLikePlainOnes)
{
    scoped_buf s(64);
    std::string amps(40, '&');
    // Growth must follow the escaped size: 40 ampersands become 40 * 5 = 200 bytes, which need
    // 256, though the input alone would fit in 64.
    EXPECT_EQ(wt_buf_append_html_escaped(&s.b, amps.data(), amps.size()), 1);
    EXPECT_EQ(s.b.len, 200u);
    EXPECT_EQ(s.b.cap, 256u);
}

} // namespace
