/*
 * Checks how json_body_decode turns the JSON body of an edit into its fields, and how
 * hb_lf_line_ends makes line ends uniform. Accepted bodies are compared with the decoded UTF-8
 * bytes and the has_ flags, refused ones with the exact message, including its byte offset. The
 * two functions are tested apart, and no state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <string>

#include "hb_escape.h"
#include "json_body.h"

namespace {

TEST(JsonBody, DecodesEveryEscape) {
    struct decode_case {
        std::string body;
        std::string content;
    };
    // The surrogate pair d83d de00 combines as 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, which is
    // f0 9f 98 80 in UTF-8. The expected euro sign is split from "A" because a C++ hex escape
    // swallows each hex digit that follows. Member names are decoded before they are compared, and
    // of two content members the last one wins.
    const decode_case cases[] = {
        {R"({"content":"Z\u00fcrich"})", "Z\xc3\xbcrich"},
        {R"({"content":"\ud83d\ude00!"})", "\xf0\x9f\x98\x80!"},
        {R"({"content":"\u20AC\u0041"})", "\xe2\x82\xac"
                                          "A"},
        {R"({"content":"a\nb\r\tc\"d\\e\/f\bg\fh"})", "a\nb\r\tc\"d\\e/f\bg\fh"},
        {R"({"content":"ends in a backslash \\"})", "ends in a backslash \\"},
        {"{\"content\":\"raw \xc3\xa9 bytes\"}", "raw \xc3\xa9 bytes"},
        {R"(  { "content" : "" }  )", ""},
        {R"({"\u0063ontent":"escaped key"})", "escaped key"},
        {R"({"content":"a","content":"b"})", "b"},
        {R"({"x":[1,-2.5e+3,{"y":null}],"content":"after nesting","t":true,"f":false})", "after nesting"},
    };
    for (const decode_case &c : cases) {
        json_edit_body out;
        char error[json_body_error_size];
        // ASSERT ends the test here, since the fields mean nothing after a failed decode. The
        // error text is streamed only on failure, so the unset buffer is not read on success.
        ASSERT_EQ(json_body_decode(c.body, out, error, sizeof error), JSON_BODY_OK) << c.body << ": " << error;
        EXPECT_EQ(out.content, c.content) << c.body;
        EXPECT_TRUE(out.has_content);
    }
}

TEST(JsonBody, HonoursAuthorSummaryAndBase) {
    json_edit_body out;
    char error[json_body_error_size];
    ASSERT_EQ(json_body_decode(R"({"content":"x","author":"B\u00f6b","summary":"fix \"typo\"","base":""})", out, error,
                               sizeof error),
              JSON_BODY_OK);
    EXPECT_EQ(out.author, "B\xc3\xb6"
                          "b");
    EXPECT_EQ(out.summary, "fix \"typo\"");
    // An empty base still counts as given: has_base tells it from a body without that member.
    EXPECT_TRUE(out.has_author && out.has_summary && out.has_base);
    EXPECT_EQ(out.base, "");

    // Reuses the same struct on purpose: flags set by the first decode must be cleared by the
    // second.
    ASSERT_EQ(json_body_decode(R"({"content":"x"})", out, error, sizeof error), JSON_BODY_OK);
    EXPECT_FALSE(out.has_author || out.has_summary || out.has_base);
}

TEST(JsonBody, RejectsWithAMessageThatSaysWhatIsWrong) {
    struct error_case {
        std::string body;
        std::string message;
    };
    const error_case cases[] = {
        {R"({"title":"x"})", "The body has no \"content\" member"},
        {R"({"content":5})", "The member \"content\" must be a string"},
        {R"({"content":"x","author":null})", "The member \"author\" must be a string"},
        {R"({"content" "x"})", "Invalid JSON at byte 11: expected ':' after a member name"},
        {R"({"content":"x)", "Invalid JSON at byte 13: string not terminated"},
        {R"({"content":"x\q"})", "Invalid JSON at byte 13: unknown escape sequence in a string"},
        {R"({"content":"\u12G4"})", "Invalid JSON at byte 14: a \\u escape needs four hexadecimal digits"},
        {R"({"content":"\ud83d"})", "Invalid JSON at byte 12: a high surrogate escape without the low one after it"},
        {R"({"content":"\ude00"})", "Invalid JSON at byte 12: a low surrogate escape with no high one before it"},
        {R"({"content":"a\u0000b"})", "Invalid JSON at byte 13: \\u0000 (a NUL character) cannot be stored"},
        {"{\"content\":\"a\nb\"}", "Invalid JSON at byte 13: control character in a string (it must be escaped)"},
        {R"({"content":"x",})", "Invalid JSON at byte 15: expected a member name in double quotes"},
        {R"({"content":"x"} trailing)", "Invalid JSON at byte 16: text after the end of the object"},
        {R"({"content":"x","n":01})", "Invalid JSON at byte 20: expected ',' or '}'"},
        {R"({"content":"x","n":tru})", "Invalid JSON at byte 19: invalid value"},
        {R"(["content"])", "Invalid JSON at byte 0: the body must be a JSON object"},
        {"", "Invalid JSON at byte 0: the body must be a JSON object"},
        {"{\"content\":\"x\",\"deep\":" + std::string(100, '[') + std::string(100, ']') + "}",
         "Invalid JSON at byte 85: arrays and objects nested too deeply"},
    };
    for (const error_case &c : cases) {
        json_edit_body out;
        char error[json_body_error_size];
        EXPECT_EQ(json_body_decode(c.body, out, error, sizeof error), JSON_BODY_INVALID) << c.body;
        EXPECT_EQ(std::string(error), c.message) << c.body;
    }
}

TEST(LineEnds, CrLfAndLoneCrBecomeLf) {
    struct line_case {
        std::string in;
        std::string out;
    };
    // A CR and LF pair counts as one line end, a CR alone as another, so "a\r\r\nb" gets two line
    // feeds and not three.
    const line_case cases[] = {
        {"a\r\nb\r\n", "a\nb\n"}, {"a\rb\r", "a\nb\n"}, {"a\r\r\nb", "a\n\nb"},
        {"\n\r\n\r", "\n\n\n"},   {"plain", "plain"},
    };
    for (const line_case &c : cases) {
        std::string text = c.in;
        // The text is rewritten in place and the returned length is the new size; without the
        // resize, leftover bytes would stay at the end.
        text.resize(hb_lf_line_ends(text.data(), text.size()));
        EXPECT_EQ(text, c.out);
    }
}

}  // namespace
