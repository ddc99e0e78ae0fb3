/* Drives the edit body decoder with arbitrary bytes.  Whatever it accepts
 * must come back unchanged through a JSON encoding of its members: the
 * decoder and an encoder that escapes every byte it may not copy agree. */
#include "json_body.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

/* The JSON string of text; bytes of 0x80 and above are copied, as the
 * decoder copies them. */
std::string encode(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view body(reinterpret_cast<const char *>(data), size);
    json_edit_body first;
    char error[json_body_error_size];
    if (json_body_decode(body, first, error, sizeof error) != JSON_BODY_OK) {
        check(error[0] != '\0');
        return 0;
    }
    check(first.content.find('\0') == std::string::npos);
    std::string again = "{\"content\":" + encode(first.content);
    if (first.has_author) again += ",\"author\":" + encode(first.author);
    if (first.has_summary) again += ",\"summary\":" + encode(first.summary);
    if (first.has_base) again += ",\"base\":" + encode(first.base);
    again += "}";
    json_edit_body second;
    check(json_body_decode(again, second, error, sizeof error) == JSON_BODY_OK);
    check(second.content == first.content && second.author == first.author &&
          second.summary == first.summary && second.base == first.base);
    check(second.has_author == first.has_author && second.has_summary == first.has_summary &&
          second.has_base == first.has_base);
    return 0;
}
