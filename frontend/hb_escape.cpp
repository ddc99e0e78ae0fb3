/*
 * Rewrites text so that it can stand inside HTML, XML, JSON or form-encoded URLs, and adds a UTF-8
 * check and bounded C-string helpers. Apart from the XML writer, the escapers run through
 * s_escape, which splits the source by a 256-entry class table and hands the pieces to a sink. The
 * public functions choose the sink: a caller's array, a stdio stream, a std::string, or a counter
 * that sizes an allocation. JSON text is first cut into well-formed UTF-8 stretches. The tables
 * are constant, so calls share no changing state.
 */
#include "hb_escape.h"

#include <array>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>

namespace {

/* Every escaper walks its source the same way: a run of bytes that stand
 * for themselves goes out whole, then the replacement of the byte that ended
 * the run.  The sinks below decide where the bytes go and whether to stop:
 * a bounded array stops at the first unit that no longer fits. */

/* Index into s_html_entities, 0 for a byte that stays as it is. */
constexpr std::array<unsigned char, 256> s_html_class = [] {
    // Zero-filled, so bytes not named below, including those from 0x80 up, pass unchanged. The
    // numbers must keep the order of s_html_entities.
    std::array<unsigned char, 256> t{};
    t['"'] = 1;
    t['&'] = 2;
    t['\''] = 3;
    t['<'] = 4;
    t['>'] = 5;
    return t;
}();
constexpr std::array<std::string_view, 6> s_html_entities = {"", "&quot;", "&amp;", "&#39;", "&lt;", "&gt;"};

/* 0: the byte itself; 'u': "\u00XX"; otherwise the letter after the
 * backslash. */
constexpr std::array<unsigned char, 256> s_json_class = [] {
    std::array<unsigned char, 256> t{};
    // NUL keeps class 0: the JSON functions take C strings, so a NUL ends the text before it
    // reaches this table.
    for (int c = 0x01; c < 0x20; ++c)
        t[c] = 'u';
    // Must follow the loop, which has already marked these five control bytes 'u'.
    t[0x08] = 'b';
    t[0x09] = 't';
    t[0x0A] = 'n';
    t[0x0C] = 'f';
    t[0x0D] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

/* 0: unreserved, copied; 1: a space, written "+"; 2: written "%XX". */
constexpr std::array<unsigned char, 256> s_url_class = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        t[c] = unreserved ? 0 : 2;
    }
    // After the loop, which gave the space class 2 ("%20").
    t[' '] = 1;
    return t;
}();

constexpr char s_hex_upper[] = "0123456789ABCDEF";
constexpr char s_hex_lower[] = "0123456789abcdef";

/* Writes into a fixed array, keeping room for the NUL; a unit that does not
 * fit whole ends the output. */
struct array_sink {
    char *dst;
    size_t size;
    size_t len = 0;
    bool put_run(std::string_view run) {
        // Cannot wrap: size is at least 1 and len stays at most size - 1. With size 8 and len 5, a
        // run of 4 has room for 2, leaves the last byte for the NUL and returns false.
        size_t room = size - 1 - len;
        size_t n = run.size() < room ? run.size() : room;
        std::memcpy(dst + len, run.data(), n);
        len += n;
        return n == run.size();
    }
    bool put_unit(std::string_view unit) {
        // With size 8, "&lt;" fits at len 3 (7 bytes used) but is refused at len 4. The NUL itself
        // is written by the caller.
        if (len + unit.size() >= size) return false;
        std::memcpy(dst + len, unit.data(), unit.size());
        len += unit.size();
        return true;
    }
};

struct stream_sink {
    FILE *out;
    bool put_run(std::string_view run) {
        std::fwrite(run.data(), 1, run.size(), out);
        return true;
    }
    bool put_unit(std::string_view unit) { return put_run(unit); }
};

struct string_sink {
    std::string &out;
    bool put_run(std::string_view run) {
        out.append(run);
        return true;
    }
    bool put_unit(std::string_view unit) { return put_run(unit); }
};

/* Measures the escaped length for the allocating escapers. */
struct count_sink {
    size_t len = 0;
    bool put_run(std::string_view run) {
        len += run.size();
        return true;
    }
    bool put_unit(std::string_view unit) { return put_run(unit); }
};

/* Scans src with a class table; bytes of class 0 are copied in runs, every
 * other byte goes through `unit_of`, which returns its replacement. */
template <class Sink, class UnitOf>
bool s_escape(std::string_view src, const std::array<unsigned char, 256> &cls, Sink &sink, UnitOf unit_of) {
    size_t i = 0;
    while (i < src.size()) {
        size_t run = i;
        // The cast matters where char is signed: a byte such as 0xC3 would otherwise become a
        // negative index.
        while (run < src.size() && cls[static_cast<unsigned char>(src[run])] == 0)
            ++run;
        if (run > i && !sink.put_run(src.substr(i, run - i))) return false;
        if (run == src.size()) return true;
        char scratch[8];
        if (!sink.put_unit(unit_of(static_cast<unsigned char>(src[run]), scratch))) return false;
        i = run + 1;
    }
    return true;
}

template <class Sink>
void s_escape_html(std::string_view src, Sink &sink) {
    s_escape(src, s_html_class, sink, [](unsigned char c, char *) { return s_html_entities[s_html_class[c]]; });
}

template <class Sink>
bool s_escape_json_valid(std::string_view src, Sink &sink) {
    return s_escape(src, s_json_class, sink, [](unsigned char c, char *scratch) {
        unsigned char kind = s_json_class[c];
        scratch[0] = '\\';
        if (kind != 'u') {
            scratch[1] = static_cast<char>(kind);
            return std::string_view(scratch, 2);
        }
        scratch[1] = 'u';
        scratch[2] = '0';
        scratch[3] = '0';
        scratch[4] = s_hex_lower[c >> 4];
        scratch[5] = s_hex_lower[c & 0xF];
        return std::string_view(scratch, 6);
    });
}

/* JSON text must be UTF-8: each byte that does not belong to a well-formed
 * sequence becomes U+FFFD, so that every reader can parse what we write. */
template <class Sink>
void s_escape_json(std::string_view src, Sink &sink) {
    while (!src.empty()) {
        const size_t valid = utf8_valid_prefix(src);
        // Stops once the sink is full; going on could put a later, shorter piece after the gap.
        if (!s_escape_json_valid(src.substr(0, valid), sink)) return;
        if (valid == src.size()) return;
        if (!sink.put_unit("\\ufffd")) return;
        // Steps over one bad byte, not a whole broken sequence: a cut-off E2 82 at the end gives
        // two replacements. valid is below the size here, so the removal stays in range.
        src.remove_prefix(valid + 1);
    }
}

template <class Sink>
void s_escape_url(std::string_view src, Sink &sink) {
    s_escape(src, s_url_class, sink, [](unsigned char c, char *scratch) {
        if (s_url_class[c] == 1) return std::string_view("+");
        scratch[0] = '%';
        scratch[1] = s_hex_upper[c >> 4];
        scratch[2] = s_hex_upper[c & 0xF];
        return std::string_view(scratch, 3);
    });
}

std::string_view s_view(const char *text) { return text ? std::string_view(text) : ""; }

/* Two passes: measure, then fill one exact allocation. */
template <class Escaper>
hb_heap_text s_escape_dup(const char *src, Escaper escaper) {
    // A null src gives an allocated empty text; a null result means that malloc failed.
    std::string_view text = s_view(src);
    count_sink counter;
    escaper(text, counter);
    hb_heap_text copy(static_cast<char *>(std::malloc(counter.len + 1)));
    if (!copy) return copy;
    // Both passes must produce the same bytes. The counted length plus 1 then lets the last unit
    // fit exactly, with the NUL behind it.
    array_sink filler{copy.get(), counter.len + 1};
    escaper(text, filler);
    copy.get()[filler.len] = '\0';
    return copy;
}

}  // namespace

size_t utf8_valid_prefix(std::string_view text) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        /* The lead byte fixes the length and the range of the first
         * continuation byte, which rules out overlong forms, surrogates and
         * code points past U+10FFFF. */
        size_t len;
        // For example, E0 80 80 fails because 0x80 is below 0xA0, and ED A0 80, a surrogate,
        // because 0xA0 is above 0x9F. Stray continuation bytes, C0, C1 and F5 upwards match no
        // branch and end the prefix.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c == 0xE0)
            len = 3, lo = 0xA0;
        else if (c == 0xED)
            len = 3, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF)
            len = 3;
        else if (c == 0xF0)
            len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            len = 4;
        else if (c == 0xF4)
            len = 4, hi = 0x8F;
        else
            return i;
        // The length test comes first, so that s[i + 1] is not read past the end of the text.
        if (n - i < len || s[i + 1] < lo || s[i + 1] > hi) return i;
        for (size_t k = 2; k < len; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return i;
        i += len;
    }
    return n;
}

void utf8_write_valid(FILE *out, std::string_view text) {
    while (!text.empty()) {
        const size_t valid = utf8_valid_prefix(text);
        std::fwrite(text.data(), 1, valid, out);
        if (valid == text.size()) return;
        // U+FFFD as its three UTF-8 bytes, where the JSON escaper writes the ASCII form.
        std::fputs("\xEF\xBF\xBD", out);
        text.remove_prefix(valid + 1);
    }
}

// A result too long for dst is cut without a report, though not inside an entity. A null src gives
// "". The buffers must not overlap.
void html_escape(const char *src, char *dst, size_t dst_size) {
    if (!dst || dst_size == 0) return;
    array_sink sink{dst, dst_size};
    s_escape_html(s_view(src), sink);
    dst[sink.len] = '\0';
}

void html_escape_f(FILE *out, const char *src) {
    if (!out || !src) return;
    stream_sink sink{out};
    s_escape_html(src, sink);
}

// text may hold NUL bytes but must not be a view of out, whose storage can move while it grows.
void html_escape_append(std::string &out, std::string_view text) {
    string_sink sink{out};
    s_escape_html(text, sink);
}

void xml_escape_f(FILE *out, std::string_view text) {
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        switch (c) {
        case '&': std::fputs("&amp;", out); break;
        case '<': std::fputs("&lt;", out); break;
        case '>': std::fputs("&gt;", out); break;
        case '"': std::fputs("&quot;", out); break;
        case '\'': std::fputs("&apos;", out); break;
        default:
            // XML 1.0 allows no other control bytes below 0x20, so they are dropped. Testing the
            // unsigned b keeps the bytes of multi-byte characters.
            if (b >= 0x20 || c == '\t' || c == '\n' || c == '\r') std::fputc(c, out);
        }
    }
}

hb_heap_text html_escape_dup(const char *src) {
    return s_escape_dup(src, [](std::string_view text, auto &sink) { s_escape_html(text, sink); });
}

// The text of line goes out unescaped, so it must already be markup; the values are escaped.
// "<b>%s</b>" with "a&b" gives "<b>a&amp;b</b>". Other percent signs stay literal.
void html_write_line(FILE *out, std::string_view line, std::initializer_list<const char *> values) {
    if (!out) return;
    const char *const *value = values.begin();
    while (!line.empty()) {
        size_t slot = line.find("%s");
        std::fwrite(line.data(), 1, slot == std::string_view::npos ? line.size() : slot, out);
        if (slot == std::string_view::npos) return;
        // A slot without a value writes nothing, a null value uses up its slot, and surplus values
        // are ignored.
        if (value != values.end()) html_escape_f(out, *value++);
        line.remove_prefix(slot + 2);
    }
}

void url_encode(const char *src, char *dst, size_t dst_size) {
    if (!dst || dst_size == 0) return;
    array_sink sink{dst, dst_size};
    s_escape_url(s_view(src), sink);
    dst[sink.len] = '\0';
}

// Writes no surrounding quotes; the caller supplies them.
void json_escape_f(FILE *out, const char *src) {
    if (!out || !src) return;
    stream_sink sink{out};
    s_escape_json(src, sink);
}

hb_heap_text json_escape_dup(const char *src) {
    return s_escape_dup(src, [](std::string_view text, auto &sink) { s_escape_json(text, sink); });
}

// Folds ASCII letters alone, whatever the locale; bytes from 0x80 up must match exactly.
bool hb_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

void hb_strlcpy(char *dst, const char *src, size_t dst_size) {
    if (!dst || dst_size == 0) return;
    // Reads at most dst_size - 1 bytes of src: "abcdef" into 4 bytes gives "abc".
    size_t n = src ? strnlen(src, dst_size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

int hb_snprintf(char *dst, size_t dst_size, const char *format, ...) {
    if (!dst || dst_size == 0) return 0;
    va_list args;
    va_start(args, format);
    int full = std::vsnprintf(dst, dst_size, format, args);
    va_end(args);
    dst[dst_size - 1] = '\0';
    // The length the whole text needed, so a result of dst_size or more means it was cut; negative
    // on a formatting error.
    return full;
}

void hb_rtrim(char *text) {
    if (!text) return;
    size_t n = std::strlen(text);
    // Strips control bytes as well as spaces. The cast keeps bytes from 0x80 up from counting as
    // negative and being trimmed.
    while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= 0x20)
        --n;
    text[n] = '\0';
}

void hb_path_join(char *dst, size_t dst_size, const char *dir, const char *name) {
    if (!dst || dst_size == 0) return;
    // dir and name must not point into dst, which is emptied before they are read.
    dst[0] = '\0';
    std::string_view d = s_view(dir);
    std::string_view n = s_view(name);
    if (d.empty()) {
        hb_strlcpy(dst, name, dst_size);
    } else if (n.empty()) {
        hb_strlcpy(dst, dir, dst_size);
    } else {
        // A separator is added only when dir lacks one; a leading "/" in name stays, so "a/" and
        // "/b" give "a//b".
        bool has_separator = d.back() == '/' || d.back() == '\\';
        hb_snprintf(dst, dst_size, "%s%s%s", dir, has_separator ? "" : "/", name);
    }
}

// Works in place, as out never overtakes i. text needs room for len + 1 bytes, because the NUL
// lands at len when nothing shrinks. "a\r\nb\rc" (6 bytes) becomes "a\nb\nc" and returns 5.
size_t hb_lf_line_ends(char *text, size_t len) {
    if (!text) return 0;
    size_t out = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '\r') {
            text[out++] = '\n';
            if (i + 1 < len && text[i + 1] == '\n') ++i;
        } else {
            text[out++] = text[i];
        }
    }
    text[out] = '\0';
    return out;
}
