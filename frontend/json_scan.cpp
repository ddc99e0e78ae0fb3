/*
 * Picks string values and whole objects out of JSON text by searching for quotes and braces,
 * without checking the grammar around them. json_scan_member chains json_scan_key and
 * json_scan_quoted, and the returned positions let a caller continue from there. json_read_string
 * does the decoding and also carries json_scan_object past strings.
 */
#include "json_scan.h"

#include "json_string.h"

#include <algorithm>
#include <cstring>

namespace {

// Cuts by bytes, so a multi-byte character may be split: with dst_size 4, "abcdef" becomes "abc"
// and a NUL. A null or zero-sized dst is left alone.
void s_copy_cut(std::string_view value, char *dst, size_t dst_size) {
    if (!dst || dst_size == 0) return;
    size_t n = value.size() < dst_size - 1 ? value.size() : dst_size - 1;
    if (n) std::memcpy(dst, value.data(), n);
    dst[n] = '\0';
}

bool s_is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

size_t json_scan_quoted(std::string_view text, size_t from, char *dst, size_t dst_size) {
    s_copy_cut({}, dst, dst_size);
    size_t open = from < text.size() ? text.find('"', from) : json_scan_npos;
    if (open == json_scan_npos) return json_scan_npos;
    std::string value;
    const json_string_read read = json_read_string(text, open, &value, json_faults::replace);
    s_copy_cut(value, dst, dst_size);
    // read.end is just past the closing quote, hence the step back.
    return read.closed ? read.end - 1 : text.size();
}

// Matches at any nesting depth and compares the raw text, so a key spelled with escapes is not
// found.
size_t json_scan_key(std::string_view text, size_t from, std::string_view key) {
    while (from < text.size()) {
        size_t open = text.find('"', from);
        if (open == json_scan_npos) return json_scan_npos;
        size_t after = open + 1 + key.size();
        if (after < text.size() && text.compare(open + 1, key.size(), key) == 0 && text[after] == '"') {
            size_t colon = after + 1;
            while (colon < text.size() && s_is_blank(text[colon]))
                ++colon;
            if (colon < text.size() && text[colon] == ':') return colon + 1;
        }
        from = open + 1;
    }
    return json_scan_npos;
}

size_t json_scan_member(std::string_view text, size_t from, std::string_view key, char *dst, size_t dst_size) {
    size_t value_from = json_scan_key(text, from, key);
    if (value_from == json_scan_npos) {
        s_copy_cut({}, dst, dst_size);
        return json_scan_npos;
    }
    return json_scan_quoted(text, value_from, dst, dst_size);
}

std::string_view json_scan_object(std::string_view text, size_t from) {
    size_t begin = from < text.size() ? text.find('{', from) : json_scan_npos;
    if (begin == json_scan_npos) return {};
    int depth = 0;
    size_t i = begin;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            // The end lies beyond the opening quote even for an unterminated string, so the loop
            // always advances.
            i = json_read_string(text, i, nullptr, json_faults::replace).end;
            continue;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return text.substr(begin, i + 1 - begin);
        }
        ++i;
    }
    return text.substr(begin);
}
