#include "html_sanitize.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

/* Byte classes as the browser's tag tokenizer sees them. */
enum : uint8_t {
    s_class_space = 1,    /* tab, line feed, form feed, carriage return, space */
    s_class_name_end = 2, /* ends a tag name: white space, "/" and ">" */
    s_class_attr_end = 4, /* ends an attribute name: the above and "=" */
};

constexpr std::array<uint8_t, 256> make_byte_classes() {
    std::array<uint8_t, 256> t{};
    for (unsigned char c : {'\t', '\n', '\f', '\r', ' '})
        t[c] = s_class_space | s_class_name_end | s_class_attr_end;
    t['/'] = s_class_name_end | s_class_attr_end;
    t['>'] = s_class_name_end | s_class_attr_end;
    t['='] = s_class_attr_end;
    return t;
}

constexpr std::array<uint8_t, 256> s_byte_class = make_byte_classes();

bool has_class(char c, uint8_t cls) { return (s_byte_class[static_cast<unsigned char>(c)] & cls) != 0; }

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

void put(render_buf &out, std::string_view bytes) { render_buf_append(out, bytes); }
void put(render_buf &out, char c) { render_buf_append(out, std::string_view(&c, 1)); }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/* The elements the engines and the red-link pass write. */
constexpr std::array<std::string_view, 56> s_kept_elements = {
    "figure", "figcaption", "img",
    "a",    "p",      "pre",  "h1",   "h2",   "h3",   "h4",      "h5",   "h6",     "hr",         "ul",
    "ol",   "li",     "dl",   "dt",   "dd",   "table", "caption", "tr",  "td",     "th",         "br",
    "code", "s",      "del",  "sub",  "sup",  "u",    "b",       "i",    "span",   "small",      "big",
    "tt",   "ins",    "em",   "strong", "kbd", "samp", "var",    "q",    "cite",   "abbr",       "dfn",
    "mark", "font",   "ruby", "rt",   "rp",   "strike", "div",   "center", "blockquote"};

/* Longer names cannot be kept, so the name scan stops after this many bytes;
 * that keeps a run of "<" without white space from being rescanned. */
constexpr size_t s_longest_kept_element = 10;

/* href is judged apart: only on a, and only for safe destinations. */
constexpr std::array<std::string_view, 22> s_kept_attributes = {"color", "face", "size", "start",
                                                                "class",       "id",      "style",   "title",
                                                                "lang",        "dir",     "align",   "valign",
                                                                "width",       "height",  "border",  "cellpadding",
                                                                "cellspacing", "colspan", "rowspan", "scope",
                                                                "bgcolor",     "rel"};

/* ASCII case-insensitive equality of raw text with a lower-case name. */
bool same_name(std::string_view raw, std::string_view lower_name) {
    if (raw.size() != lower_name.size()) return false;
    for (size_t i = 0; i < raw.size(); ++i)
        if (ascii_lower(raw[i]) != lower_name[i]) return false;
    return true;
}

template <size_t N>
bool in_list(std::string_view raw, const std::array<std::string_view, N> &list) {
    for (std::string_view name : list)
        if (same_name(raw, name)) return true;
    return false;
}

/* Stands for any decoded character outside ASCII: it matches no scheme
 * letter and is no blank. */
constexpr char s_non_ascii = static_cast<char>(0x80);

struct decoded_char {
    char byte;   /* the character, or s_non_ascii */
    size_t next; /* index just past what was read */
};

/* Reads one character of an attribute value at index i the way a browser
 * does for numeric character references ("&#106;", "&#x6A", with or without
 * the ";").  Any other byte, a named reference's "&" included, is read as
 * itself. */
decoded_char read_value_char(std::string_view v, size_t i) {
    if (v[i] != '&' || i + 1 >= v.size() || v[i + 1] != '#') return {v[i], i + 1};
    size_t j = i + 2;
    const bool hex = j < v.size() && (v[j] == 'x' || v[j] == 'X');
    if (hex) ++j;
    const size_t digits_start = j;
    /* Anything past the last code point is as invalid as the code point
     * just after it, so the value is clamped there and cannot overflow. */
    constexpr uint32_t s_past_unicode = 0x110000;
    uint32_t code = 0;
    for (; j < v.size(); ++j) {
        const char c = v[j];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (hex && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f')
            digit = static_cast<uint32_t>(ascii_lower(c) - 'a' + 10);
        else
            break;
        code = code * (hex ? 16 : 10) + digit;
        if (code > s_past_unicode) code = s_past_unicode;
    }
    if (j == digits_start) return {'&', i + 1};
    if (j < v.size() && v[j] == ';') ++j;
    /* A NUL reference reads as U+FFFD, which is not ASCII either. */
    const char byte = (code > 0 && code < 0x80) ? static_cast<char>(code) : s_non_ascii;
    return {byte, j};
}

/* True when an href value leads somewhere harmless: a path or fragment of
 * this site, or an http, https, ftp or mailto address.  Blanks and control
 * bytes are dropped first, as the browser's URL reader drops them. */
bool href_allowed(std::string_view value) {
    constexpr size_t longest_prefix = 7; /* "mailto:" */
    std::array<char, longest_prefix> head{};
    size_t head_len = 0;
    for (size_t i = 0; i < value.size() && head_len < head.size();) {
        const decoded_char d = read_value_char(value, i);
        i = d.next;
        const auto u = static_cast<unsigned char>(d.byte);
        if (u <= 0x20 || u == 0x7f) continue;
        head[head_len++] = ascii_lower(d.byte);
    }
    const std::string_view prefix(head.data(), head_len);
    if (prefix.starts_with('/') || prefix.starts_with('#')) return true;
    for (std::string_view scheme : {"http:", "https:", "ftp:", "mailto:"})
        if (prefix.starts_with(scheme)) return true;
    return false;
}

/* Judges the declarations of a style value one decoded character at a
 * time: a z-index, or a position other than relative or static, would let
 * page text lift itself over the skin or pin a fake page over the window.
 * Only the head of each property name and value is kept (anything longer
 * matches none of the few words judged), so the state is a fixed size. */
class position_judge {
public:
    /* Takes the next character (already lower case); false once the value
     * holds a refused declaration. */
    bool take(char c) {
        if (c == ';') return end_declaration();
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') return true;
        if (!in_value_ && c == ':') {
            in_value_ = true;
            return true;
        }
        field &f = in_value_ ? value_ : property_;
        if (f.len < f.text.size()) f.text[f.len] = c;
        ++f.len;
        return true;
    }
    /* Ends the last declaration; false when it is refused. */
    bool end_declaration() {
        const std::string_view property = property_.view(), value = value_.view();
        const bool ok = property != "z-index" && (property != "position" || value == "relative" || value == "static" ||
                                                  value == "relative!important" || value == "static!important");
        property_.len = value_.len = 0;
        in_value_ = false;
        return ok;
    }

private:
    struct field {
        std::array<char, 20> text{}; /* longer than "relative!important" */
        size_t len = 0;              /* may exceed text.size(): then no word matches */
        std::string_view view() const {
            return len <= text.size() ? std::string_view(text.data(), len) : std::string_view();
        }
    };
    field property_, value_;
    bool in_value_ = false;
};

/* True when a style value holds nothing that can load or run anything and
 * cannot place its element over the skin.  A named reference would need the
 * browser's whole entity table to judge, and a comment can split a
 * declaration where the judge would not see it, so a value with either is
 * refused.  The decoded value is matched through a window of its last
 * bytes, so no copy of it is made. */
bool style_allowed(std::string_view value) {
    static constexpr std::array<std::string_view, 6> refused = {"url(",    "expression", "javascript:",
                                                                "@import", "\\",         "/*"};
    constexpr size_t window_size = 16; /* more than the longest refused text */
    std::array<char, window_size> window{};
    size_t seen = 0;
    position_judge judge;
    for (size_t i = 0; i < value.size();) {
        if (value[i] == '&' && i + 1 < value.size() && is_ascii_letter(value[i + 1])) return false;
        const decoded_char d = read_value_char(value, i);
        i = d.next;
        const char c = ascii_lower(d.byte);
        if (!judge.take(c)) return false;
        if (seen == window_size) {
            std::copy(window.begin() + 1, window.end(), window.begin());
            --seen;
        }
        window[seen++] = c;
        const std::string_view tail(window.data(), seen);
        for (std::string_view bad : refused)
            if (tail.ends_with(bad)) return false;
    }
    return judge.end_declaration();
}

/* True when an img's src or srcset names one picture of the wiki's own
 * files, as the file embeds write them: the bytes "/media/" first (no
 * character reference can stand in them), one candidate only. */
bool media_source_allowed(std::string_view value) {
    return value.starts_with("/media/") && value.find(',') == std::string_view::npos;
}

bool attribute_allowed(std::string_view name, std::string_view value, bool has_value, bool on_anchor,
                       bool on_image) {
    if (same_name(name, "href")) return on_anchor && has_value && href_allowed(value);
    if (same_name(name, "src") || same_name(name, "srcset"))
        return on_image && has_value && media_source_allowed(value);
    if (on_image && (same_name(name, "alt") || same_name(name, "loading") || same_name(name, "decoding")))
        return true;
    if (!in_list(name, s_kept_attributes)) return false;
    return !same_name(name, "style") || style_allowed(value);
}

bool all_space(std::string_view s) {
    for (char c : s)
        if (!has_class(c, s_class_space)) return false;
    return true;
}

/* Writes the attributes of a kept opening tag that pass attribute_allowed.
 * `rest` is the tag text after the element name, up to (not including) its
 * ">".  Each kept attribute keeps the blanks before it and its quotes; a
 * quote left open at the end of the tag is closed. */
void write_attributes(std::string_view rest, bool on_anchor, bool on_image, render_buf &out) {
    const size_t n = rest.size();
    size_t p = 0;
    /* The last attribute written has a value without quotes, which a "/"
     * right after it would join. */
    bool open_value = false;
    for (;;) {
        const size_t gap_start = p;
        while (p < n && (has_class(rest[p], s_class_space) || rest[p] == '/'))
            ++p;
        const std::string_view gap = rest.substr(gap_start, p - gap_start);
        if (p == n) {
            /* Blanks and the "/" of "<br />", kept apart from such a value
             * (the attributes that stood between may have been dropped). */
            if (open_value && !gap.empty() && !has_class(gap.front(), s_class_space)) put(out, ' ');
            put(out, gap);
            return;
        }
        /* The first byte belongs to the name even when it is "=". */
        const size_t name_start = p++;
        while (p < n && !has_class(rest[p], s_class_attr_end))
            ++p;
        const std::string_view name = rest.substr(name_start, p - name_start);
        const size_t name_end = p;
        while (p < n && has_class(rest[p], s_class_space))
            ++p;

        bool has_value = false;
        char quote = 0;
        std::string_view value;
        if (p < n && rest[p] == '=') {
            has_value = true;
            ++p;
            while (p < n && has_class(rest[p], s_class_space))
                ++p;
            if (p < n && (rest[p] == '"' || rest[p] == '\'')) {
                quote = rest[p];
                const size_t close = rest.find(quote, p + 1);
                const size_t end = close == std::string_view::npos ? n : close;
                value = rest.substr(p + 1, end - p - 1);
                p = close == std::string_view::npos ? n : close + 1;
            } else {
                const size_t start = p;
                while (p < n && !has_class(rest[p], s_class_space))
                    ++p;
                value = rest.substr(start, p - start);
            }
        } else {
            p = name_end; /* the blanks after a bare name are the next gap */
        }

        if (!attribute_allowed(name, value, has_value, on_anchor, on_image)) continue;
        /* A dropped attribute may have been all that separated this one
         * from the tag name or a closing quote. */
        put(out, !gap.empty() && all_space(gap) ? gap : std::string_view(" "));
        put(out, name);
        open_value = has_value && quote == 0 && !value.empty();
        if (!has_value) continue;
        put(out, '=');
        if (quote != 0) {
            put(out, quote);
            put(out, value);
            put(out, quote);
        } else if (value.empty()) {
            put(out, "\"\"");
        } else {
            put(out, value);
        }
    }
}

/* Writes the tag whose text between "<" and ">" is `body` when it names a
 * kept element and returns true; returns false, writing nothing, for any
 * other tag. */
bool write_kept_tag(std::string_view body, render_buf &out) {
    const bool closing = body.starts_with('/');
    const size_t name_start = closing ? 1 : 0;
    size_t p = name_start;
    while (p < body.size() && p - name_start <= s_longest_kept_element && !has_class(body[p], s_class_name_end))
        ++p;
    if (p < body.size() && !has_class(body[p], s_class_name_end)) return false;
    const std::string_view name = body.substr(name_start, p - name_start);
    if (!in_list(name, s_kept_elements)) return false;
    if (closing) {
        /* A closing tag carries nothing a browser would use. */
        put(out, "</");
        put(out, name);
        put(out, ">");
        return true;
    }
    if (same_name(name, "img")) {
        /* A picture is kept only with a source of the wiki's own files. */
        render_buf kept;
        if (!render_buf_init(kept, body.size() + 1)) return false;
        write_attributes(body.substr(p), false, true, kept);
        const std::string_view attributes = render_buf_view(kept);
        if (attributes.find(" src=") == std::string_view::npos) return false;
        put(out, "<img");
        put(out, attributes);
        put(out, '>');
        return true;
    }
    put(out, '<');
    put(out, name);
    write_attributes(body.substr(p), same_name(name, "a"), false, out);
    put(out, '>');
    return true;
}

}  // namespace

void wiki_sanitize_html(std::string_view html, render_buf &out) {
    /* The first ">" after the "<" in hand; both searches only move forward,
     * and once no ">" is left none will be found later either. */
    size_t gt = 0;
    size_t pos = 0;
    while (pos < html.size()) {
        const size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos) {
            put(out, html.substr(pos));
            return;
        }
        put(out, html.substr(pos, lt - pos));
        if (gt != std::string_view::npos && gt <= lt) gt = html.find('>', lt + 1);
        if (gt != std::string_view::npos && write_kept_tag(html.substr(lt + 1, gt - lt - 1), out)) {
            pos = gt + 1;
            continue;
        }
        put(out, "&lt;");
        pos = lt + 1;
    }
}
