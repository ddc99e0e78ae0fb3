#include "json_scan.h"

#include <algorithm>
#include <cstring>

namespace {

void s_copy_cut(std::string_view value, char *dst, size_t dst_size) {
    if (!dst || dst_size == 0) return;
    size_t n = value.size() < dst_size - 1 ? value.size() : dst_size - 1;
    if (n) std::memcpy(dst, value.data(), n);
    dst[n] = '\0';
}

bool s_is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/* The position after the string that opens at text[open] (its closing
 * quote skipped), honouring backslash escapes; text.size() when it never
 * closes. */
size_t s_skip_string(std::string_view text, size_t open) {
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

}  // namespace

namespace {

/* The value of four hexadecimal digits at text[at], or -1. */
long s_hex4(std::string_view text, size_t at) {
    if (at + 4 > text.size()) return -1;
    long v = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

/* Appends code point cp as UTF-8 to dst while it fits (len < limit). */
void s_put_utf8(unsigned long cp, char *dst, size_t &len, size_t limit) {
    char bytes[4];
    size_t n;
    if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp), n = 1;
    } else if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6)), n = 2;
    } else if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12)), n = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (cp >> 18)), n = 4;
    }
    for (size_t k = 1; k < n; ++k)
        bytes[k] = static_cast<char>(0x80 | ((cp >> (6 * (n - 1 - k))) & 0x3F));
    if (len + n > limit) return;
    std::memcpy(dst + len, bytes, n);
    len += n;
}

}  // namespace

size_t json_scan_quoted(std::string_view text, size_t from, char *dst, size_t dst_size) {
    s_copy_cut({}, dst, dst_size);
    size_t open = from < text.size() ? text.find('"', from) : json_scan_npos;
    if (open == json_scan_npos) return json_scan_npos;
    const size_t limit = dst && dst_size ? dst_size - 1 : 0;
    size_t len = 0;
    size_t i = open + 1;
    while (i < text.size() && text[i] != '"') {
        if (text[i] != '\\') {
            /* A run of plain bytes, copied as far as it fits. */
            size_t end = i;
            while (end < text.size() && text[end] != '"' && text[end] != '\\')
                ++end;
            const size_t n = std::min(end - i, limit - len);
            if (n) std::memcpy(dst + len, text.data() + i, n);
            len += n;
            i = end;
            continue;
        }
        if (i + 1 >= text.size()) break;
        const char e = text[i + 1];
        i += 2;
        unsigned long cp;
        switch (e) {
        case 'b': cp = '\b'; break;
        case 'f': cp = '\f'; break;
        case 'n': cp = '\n'; break;
        case 'r': cp = '\r'; break;
        case 't': cp = '\t'; break;
        case 'u': {
            long u = s_hex4(text, i);
            if (u < 0) {
                cp = 0xFFFD;
                break;
            }
            i += 4;
            cp = static_cast<unsigned long>(u);
            /* A surrogate pair makes one code point; a lone half is no
             * character at all. */
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i] == '\\' && text[i + 1] == 'u') {
                long low = s_hex4(text, i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned long>(low) - 0xDC00);
                    i += 6;
                }
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            break;
        }
        default: cp = static_cast<unsigned char>(e); break; /* \" \\ \/ and anything else: the byte */
        }
        s_put_utf8(cp, dst, len, limit);
    }
    if (dst && dst_size) dst[len] = '\0';
    return std::min(i, text.size());
}

bool json_scan_next_string(std::string_view text, size_t &pos, char *dst, size_t dst_size) {
    const size_t close = json_scan_quoted(text, pos, dst, dst_size);
    if (close == json_scan_npos) return false;
    pos = close + 1;
    return true;
}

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
            i = s_skip_string(text, i);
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
