/* json_body: the JSON form of an edit request's body, parsed as JSON.
 *
 * The body must be one JSON object (RFC 8259, white space around it
 * allowed).  Its string members "content", "author", "summary", "base",
 * "section" and "sectiontitle" are decoded exactly: every escape, "\uXXXX" included, with a surrogate pair
 * turned into one 4-byte UTF-8 sequence.  Other members may hold any JSON
 * value and are checked, then ignored.  Bytes of 0x80 and above inside
 * strings are copied as they stand: text is bytes here as everywhere else.
 */
#ifndef HALBRIN_JSON_BODY_H
#define HALBRIN_JSON_BODY_H

#include <cstddef>
#include <string>
#include <string_view>

/* The decoded members; has_* tells a member that was sent empty from one
 * that was not sent.  When a member occurs twice the last one counts. */
struct json_edit_body {
    std::string content;
    std::string author;
    std::string summary;
    std::string base;
    std::string section;
    std::string sectiontitle;
    bool has_content = false;
    bool has_author = false;
    bool has_summary = false;
    bool has_base = false;
    bool has_section = false;
    bool has_sectiontitle = false;
};

/* Room for any message json_body_decode writes. */
constexpr size_t json_body_error_size = 160;

enum json_body_result {
    JSON_BODY_OK,
    /* The request is at fault: error says what is wrong with it. */
    JSON_BODY_INVALID,
    /* The decoded texts did not fit in memory. */
    JSON_BODY_NO_MEMORY,
};

/* Parses body into out.  Returns JSON_BODY_OK on success; otherwise error
 * holds a message for the client (cut to error_size - 1 bytes).
 * JSON_BODY_INVALID, the message saying what is wrong and at which byte,
 * when the body is no JSON object, a known member is not a string, a string
 * decodes to a NUL byte or holds a lone surrogate, or "content" is missing.
 * Never throws. */
json_body_result json_body_decode(std::string_view body, json_edit_body &out, char *error, size_t error_size);

#endif
