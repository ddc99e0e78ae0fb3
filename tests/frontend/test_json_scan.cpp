/*
 * Checks three scanners that pick strings or objects out of JSON text by position. A caller walks
 * a list by feeding each returned position into the next call, until json_scan_npos or an empty
 * view says there is no more. Truncated or malformed text gives what can be read and not an error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json_scan.h"

namespace {

TEST(JsonScanMember, DecodesTheValueExactly) {
    struct member_case {
        std::string text;
        const char *key;
        size_t dst_size;
        std::string expected;
        bool found;
    };
    const member_case cases[] = {
        {R"({"hash":"abc","page":"Foo_Bar"})", "page", 64, "Foo_Bar", true},
        {R"({"page" : "spaced"})", "page", 64, "spaced", true},
        {R"({"summary":"say \"hi\"","page":"P"})", "summary", 64, "say \"hi\"", true},
        {R"({"summary":"a\u00e9\n\t\\\/"})", "summary", 64, "a\xc3\xa9\n\t\\/", true},
        {R"({"s":"\ud83d\ude00|\ud800|\udc00x|\u12"})", "s", 64,
         "\xf0\x9f\x98\x80|\xef\xbf\xbd|\xef\xbf\xbd"
         "x|\xef\xbf\xbd"
         "12",
         true},
        {R"({"s":"\u0022\u005c"})", "s", 64, "\"\\", true},
        {R"({"title":"page","x":"y"})", "page", 64, "", false},
        {R"({"summary":"a \"page\":\"fake\"","page":"Real"})", "page", 64, "Real", true},
        {R"({"page":"unterminated)", "page", 64, "unterminated", true},
        {R"({"page":"Long_Title"})", "page", 5, "Long", true},
        {R"({"pages":"x","page":"y"})", "page", 64, "y", true},
        {R"({"size":12})", "size", 64, "", false},
        {R"({"page":)", "page", 64, "", false},
        {"", "page", 64, "", false},
    };
    for (const member_case &c : cases) {
        char dst[64];
        // Filled with a visible byte, so a miss passes only if the scanner itself writes the empty
        // string.
        std::memset(dst, 'Z', sizeof dst);
        size_t end = json_scan_member(c.text, 0, c.key, dst, c.dst_size);
        EXPECT_EQ(std::string(dst), c.expected) << c.text;
        EXPECT_EQ(end != json_scan_npos, c.found) << c.text;
    }
}

TEST(JsonScanMember, WalksSuccessiveEntries) {
    std::string text = R"([{"text":"One","anchor":"One"},{"text":"Two","anchor":"Two_2"}])";
    char value[16];
    size_t pos = json_scan_member(text, 0, "anchor", value, sizeof value);
    EXPECT_STREQ(value, "One");
    // The position returned lies on a quote of the text, and the next member search may start
    // right there.
    EXPECT_EQ(text[pos], '"');
    pos = json_scan_member(text, pos, "text", value, sizeof value);
    EXPECT_STREQ(value, "Two");
    pos = json_scan_member(text, pos, "anchor", value, sizeof value);
    EXPECT_STREQ(value, "Two_2");
    EXPECT_EQ(json_scan_member(text, pos, "text", value, sizeof value), json_scan_npos);
    // A miss also clears the value left by the previous call.
    EXPECT_STREQ(value, "");
    // A start beyond the end of the text is a plain miss.
    EXPECT_EQ(json_scan_member(text, text.size() + 5, "text", value, sizeof value), json_scan_npos);
}

TEST(JsonScanQuoted, NextStringOfAList) {
    std::string list = R"(["Main_Page","A/B","Q\"uote"])";
    char title[32];
    size_t pos = json_scan_quoted(list, 0, title, sizeof title);
    EXPECT_STREQ(title, "Main_Page");
    // The position is that of the closing quote, so the next search starts one past it; otherwise
    // that quote would be taken for an opening one.
    pos = json_scan_quoted(list, pos + 1, title, sizeof title);
    EXPECT_STREQ(title, "A/B");
    pos = json_scan_quoted(list, pos + 1, title, sizeof title);
    EXPECT_STREQ(title, "Q\"uote");
    EXPECT_EQ(list[pos], '"');
    EXPECT_EQ(list.substr(pos), "\"]");
    pos = pos + 1;
    EXPECT_EQ(json_scan_quoted(list, pos, title, sizeof title), json_scan_npos);
    EXPECT_EQ(json_scan_quoted("[]", 0, title, sizeof title), json_scan_npos);
}

TEST(JsonScanObject, SpansOneObjectIgnoringBracesInStrings) {
    // Holds braces inside strings, a nested object, an escaped quote before a brace, and an object
    // that is not closed.
    std::string text = R"([{"a":"}{","b":{"c":"d"}},{"e":"\"}"},{"f":"open)";
    std::string_view first = json_scan_object(text, 0);
    EXPECT_EQ(first, R"({"a":"}{","b":{"c":"d"}})");
    // The view points into text, so pointer subtraction gives its offset, and adding its size
    // gives the place just after the object.
    size_t next = static_cast<size_t>(first.data() - text.data()) + first.size();
    std::string_view second = json_scan_object(text, next);
    EXPECT_EQ(second, R"({"e":"\"}"})");
    next = static_cast<size_t>(second.data() - text.data()) + second.size();
    // An object still open at the end gives everything up to the end of the text.
    EXPECT_EQ(json_scan_object(text, next), R"({"f":"open)");
    EXPECT_TRUE(json_scan_object("[]", 0).empty());
    EXPECT_TRUE(json_scan_object(text, text.size()).empty());
}

}  // namespace
