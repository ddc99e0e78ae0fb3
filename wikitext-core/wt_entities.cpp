/*
 * Recognises character references and writes text in which they survive.
 * append_text_keeping_entities copies plain bytes in runs and asks html_entity_length at each '&'
 * whether it may stay; that hands "&#" forms to numeric_length and looks names up by binary search
 * in k_entity_names, which must therefore stay sorted. No reference is decoded for the caller:
 * only a length comes back, 0 for none.
 */
#include "wt_entities.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

#include "wt_entities.inc"

/* Digits of a numeric reference: "&#1114111;" is the longest that names a
 * character, so a longer run names none and is not read further. */
constexpr size_t k_longest_number = 7;

int digit_value(char c, bool hex)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects text to start with "&#". For "&#x41;" the digits start at 3, the loop stops at the ';'
// at 5, and 6 is returned.
size_t numeric_length(std::string_view text)
{
    size_t at = 2;
    const bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
    if (hex) ++at;
    const size_t digits = at;
    uint32_t code = 0;
    // An eighth digit is let in so that a run too long can be told from one of seven; eight hex
    // digits still fit the 32 bits of code.
    for (; at < text.size() && at - digits <= k_longest_number; ++at) {
        int d = digit_value(text[at], hex);
        if (d < 0) break;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    if (at == digits || at - digits > k_longest_number) return 0;
    if (at >= text.size() || text[at] != ';') return 0;
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return at + 1;
}

/* What a byte of text is written as; empty: itself.  '&' is judged apart. */
constexpr std::array<std::string_view, 256> make_text_escapes()
{
    std::array<std::string_view, 256> t{};
    t['<'] = "&lt;";
    t['>'] = "&gt;";
    t['&'] = "&amp;";
    return t;
}
constexpr std::array<std::string_view, 256> k_text_escapes = make_text_escapes();

} // namespace

void append_text_keeping_entities(wt_buf *out, std::string_view text)
{
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string_view escape = k_text_escapes[static_cast<unsigned char>(text[i])];
        // A kept '&' just stays in the run, and the rest of its reference holds no byte with an
        // escape.
        if (escape.empty() || (text[i] == '&' && html_entity_length(text.substr(i)) > 0)) continue;
        wt_buf_append(out, text.data() + run, i - run);
        wt_buf_append(out, escape.data(), escape.size());
        run = i + 1;
    }
    wt_buf_append(out, text.data() + run, text.size() - run);
}

size_t html_entity_length(std::string_view text)
{
    if (text.size() < 3 || text[0] != '&') return 0;
    if (text[1] == '#') return numeric_length(text);
    size_t end = 1;
    // For "&lt;" end stops at 3, so the name is "lt" and the result 4.
    while (end < text.size() && end <= k_longest_entity_name &&
           ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z') ||
            (text[end] >= '0' && text[end] <= '9')))
        ++end;
    if (end == 1 || end >= text.size() || text[end] != ';') return 0;
    const std::string_view name = text.substr(1, end - 1);
    const std::string_view *last = std::end(k_entity_names);
    const std::string_view *found = std::lower_bound(std::begin(k_entity_names), last, name);
    return found != last && *found == name ? end + 1 : 0;
}
