/*
 * Works out a file's content type from its bytes through libmagic, holds it against the type its
 * extension promises and the configured list, and decides from it whether a browser may show the
 * file in place. The type string from file_type_detect is what the later checks take. The SVG
 * functions scan the text by hand instead of parsing XML: one searches for script and outside
 * references and so steers file_type_disposition, the other reads the size from the root element.
 * No state is kept between calls.
 */
#include "file_type.h"

#include <magic.h>

#include <algorithm>
#include <memory>

#include "hb_escape.h"

namespace {

constexpr std::string_view s_unknown_type = "application/octet-stream";

/* The extensions the wiki knows, with the one type each promises. */
struct s_extension {
    // ext is written in lower case and without the dot, because file_type_of_name brings a name's
    // extension to that form before it compares.
    std::string_view ext, type;
};
constexpr s_extension s_extensions[] = {
    {"png", "image/png"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
    {"jpe", "image/jpeg"},      {"gif", "image/gif"},       {"webp", "image/webp"},
    {"svg", "image/svg+xml"},   {"pdf", "application/pdf"}, {"txt", "text/plain"},
    {"text", "text/plain"},     {"csv", "text/csv"},        {"zip", "application/zip"},
    {"mp3", "audio/mpeg"},      {"mp4", "video/mp4"},       {"ogg", "audio/ogg"},
};

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 sequences pass unchanged and
// the length stays the same.
char s_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string s_lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), s_lower);
    return out;
}

/* Whether type is a word of the list (separated by blanks or commas). */
bool s_listed(std::string_view list, std::string_view type) {
    // Each round drops the separators and then one whole word, so "image/png" does not match
    // inside a longer word. An empty or blank list matches nothing.
    while (!list.empty()) {
        const size_t start = list.find_first_not_of(" ,\t");
        if (start == std::string_view::npos) return false;
        list.remove_prefix(start);
        // The last word has no separator after it; the npos found there is cut down to the length
        // of the list.
        const size_t end = std::min(list.find_first_of(" ,\t"), list.size());
        if (list.substr(0, end) == type) return true;
        list.remove_prefix(end);
    }
    return false;
}

// Lets a unique_ptr own the libmagic handle, so that each return closes it. unique_ptr does not
// call this for a null handle, which is what a failed magic_open gives.
struct s_magic_closer {
    void operator()(magic_t m) const noexcept { magic_close(m); }
};

}  // namespace

std::string file_type_detect(std::string_view bytes) {
    std::unique_ptr<std::remove_pointer_t<magic_t>, s_magic_closer> magic(
        magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR | MAGIC_NO_CHECK_COMPRESS));
    // A null path makes libmagic load its default database.
    if (!magic || magic_load(magic.get(), nullptr) != 0) return std::string(s_unknown_type);
    const char *type = magic_buffer(magic.get(), bytes.data(), bytes.size());
    // The text belongs to the handle and goes away with it, so it is copied into the result before
    // the handle is closed.
    return type ? std::string(type) : std::string(s_unknown_type);
}

std::string_view file_type_of_name(std::string_view name) {
    // The last dot counts: "a.tar.zip" is read as "zip". The view returned points into the
    // constant table, so it stays valid after name is gone.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
    const std::string ext = s_lowered(name.substr(dot + 1));
    for (const s_extension &e : s_extensions)
        if (e.ext == ext) return e.type;
    return {};
}

// The order decides which reason the user reads: a broken promise first, then a type the list
// lacks, then a name that promises nothing. "photo.png" holding JPEG bytes gets the first answer
// even when both types are listed, and a listed type under an unknown extension is still refused.
std::string file_type_refusal(const wiki_cfg &cfg, std::string_view name, std::string_view detected) {
    const std::string_view promised = file_type_of_name(name);
    if (!promised.empty() && promised != detected)
        return "the name says " + std::string(promised) + " but the bytes are " + std::string(detected);
    if (!s_listed(cfg.upload_types, detected))
        return "files of type " + std::string(detected) + " are not taken by this wiki";
    if (promised.empty())
        return "the name must end in the extension of its type (the bytes are " + std::string(detected) + ")";
    return {};
}

bool file_type_is_raster(std::string_view type) {
    return type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp";
}

bool file_type_is_inline(std::string_view type) {
    return file_type_is_raster(type) || type == "image/svg+xml" || type == "application/pdf";
}

bool file_type_svg_is_active(std::string_view bytes) {
    // Lowered once, so that markers and attribute names are found in any mix of case. The markers
    // are plain substrings; one inside running text or a comment counts too.
    const std::string text = s_lowered(bytes);
    for (std::string_view marker : {"<script", "foreignobject", "javascript:", "<iframe", "<embed", "<object",
                                    "@import", "<!entity", "<?xml-stylesheet"})
        if (text.find(marker) != std::string::npos) return true;
    /* Event attributes: "on" and a letter after a blank, a quote or a '/'
     * (attributes may follow one another with no blank between). */
    for (size_t at = text.find("on"); at != std::string::npos; at = text.find("on", at + 1)) {
        if (at == 0 || at + 2 >= text.size()) continue;
        const char before = text[at - 1];
        const bool starts_attribute = before == ' ' || before == '\t' || before == '\n' || before == '\r' ||
                                      before == '"' || before == '\'' || before == '/';
        // Steps over the rest of the name and then blanks, to see whether an equals sign follows:
        // " onload =" is a hit, while " only one" is not.
        size_t end = at + 2;
        while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
        while (end < text.size() && (text[end] == ' ' || text[end] == '\t' || text[end] == '\n')) ++end;
        if (starts_attribute && end > at + 2 && end < text.size() && text[end] == '=') return true;
    }
    /* References: href (xlink or not) and url(...) must stay inside the
     * file ('#') or be data. */
    for (std::string_view key : {"href", "url("}) {
        // The key is found wherever it stands, so xlink:href is covered by "href". After it,
        // blanks, equals signs and quotes are skipped to reach the first character of the target:
        // "#a" passes, "pic.png" makes the file active, and so does a text that ends before any
        // target.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            size_t v = at + key.size();
            while (v < text.size() && (text[v] == ' ' || text[v] == '=' || text[v] == '"' || text[v] == '\'' ||
                                       text[v] == '\n' || text[v] == '\t'))
                ++v;
            if (v >= text.size()) return true;
            if (text[v] != '#' && text.compare(v, 5, "data:") != 0) return true;
        }
    }
    return false;
}

namespace {

/* The largest side an SVG may claim; anything more is no size at all. */
constexpr double s_svg_max_side = 100000;

/* A number at the start of text (sign, digits, one fraction); the rest of
 * text after it.  false when text starts with none. */
bool s_read_number(std::string_view &text, double &value) {
    // text and value change only on success. A second dot ends the number, and a sign or dot
    // without a digit is none.
    size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    double whole = 0, scale = 1;
    bool digits = false, fraction = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            digits = true;
            // scale is the weight of the current fraction digit: for "12.5" whole is 12, scale
            // falls to 0.1, and 5 adds 0.5.
            if (fraction) scale /= 10;
            whole = fraction ? whole + (c - '0') * scale : whole * 10 + (c - '0');
            // Stops a long run of digits early; a number above 1000000 is treated as no number at
            // all.
            if (whole > s_svg_max_side * 10) return false;
        } else if (c == '.' && !fraction) {
            fraction = true;
        } else {
            break;
        }
    }
    if (!digits) return false;
    value = text[0] == '-' ? -whole : whole;
    text.remove_prefix(at);
    return true;
}

/* A length in pixels: a number, maybe "px", and nothing else. */
bool s_svg_pixels(std::string_view value, double &pixels) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (!s_read_number(value, pixels)) return false;
    // value now holds what follows the number, so "100%" and "12em" fail here, as does "1e3",
    // which is read as 1 with "e3" left. pixels may have been set even when the result is false,
    // so callers must go by the result.
    return (value.empty() || value == "px") && pixels > 0 && pixels <= s_svg_max_side;
}

/* The value of attribute name in the attributes of a tag (between its
 * name and its '>'), unquoted; empty when it has none. */
std::string_view s_xml_attribute(std::string_view attrs, std::string_view name) {
    // Walks the attributes one by one and jumps over each quoted value, so a name inside a value
    // is not taken for an attribute. Names must match whole and in case: "stroke-width" is not
    // "width". The first match wins, and the view returned points into attrs.
    size_t at = 0;
    while (at < attrs.size()) {
        while (at < attrs.size() && (attrs[at] == ' ' || attrs[at] == '\t' || attrs[at] == '\n' || attrs[at] == '\r'))
            ++at;
        const size_t name_start = at;
        while (at < attrs.size() && attrs[at] != '=' && attrs[at] != ' ' && attrs[at] != '\t' && attrs[at] != '\n' &&
               attrs[at] != '\r')
            ++at;
        const std::string_view attr = attrs.substr(name_start, at - name_start);
        while (at < attrs.size() && (attrs[at] == ' ' || attrs[at] == '\t' || attrs[at] == '\n' || attrs[at] == '\r'))
            ++at;
        if (at >= attrs.size() || attrs[at] != '=') {
            // An equals sign cannot cause this, but a stray end of input can leave no name read;
            // stepping on keeps the loop from standing still.
            if (at == name_start) ++at;
            continue;
        }
        ++at;
        while (at < attrs.size() && (attrs[at] == ' ' || attrs[at] == '\t' || attrs[at] == '\n' || attrs[at] == '\r'))
            ++at;
        // A value without quotes ends the whole search, even if the wanted attribute comes later.
        if (at >= attrs.size() || (attrs[at] != '"' && attrs[at] != '\'')) return {};
        const size_t close = attrs.find(attrs[at], at + 1);
        if (close == std::string_view::npos) return {};
        if (attr == name) return attrs.substr(at + 1, close - at - 1);
        at = close + 1;
    }
    return {};
}

}  // namespace

bool file_type_svg_size(std::string_view bytes, int &width, int &height) {
    width = height = 0;
    /* The root element: the first "<svg" followed by a blank or '>',
     * outside comments. */
    size_t open = bytes.find('<');
    while (open != std::string_view::npos) {
        if (bytes.substr(open, 4) == "<!--") {
            const size_t close = bytes.find("-->", open + 4);
            open = close == std::string_view::npos ? close : bytes.find('<', close + 3);
            continue;
        }
        const char next = open + 4 < bytes.size() ? bytes[open + 4] : '\0';
        // The character after the four matched ones must end the name, so that a longer element
        // name starting with "svg" is passed over.
        if (bytes.substr(open, 4) == "<svg" && (next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '>'))
            break;
        open = bytes.find('<', open + 1);
    }
    if (open == std::string_view::npos) return false;
    /* Its end: the first '>' outside a quoted value. */
    size_t end = open + 4;
    // quote holds the character that opened the current value, or 0 outside one. Only the same
    // character closes it, so an apostrophe between double quotes changes nothing.
    for (char quote = 0; end < bytes.size() && (quote || bytes[end] != '>'); ++end)
        if (quote ? bytes[end] == quote : (bytes[end] == '"' || bytes[end] == '\''))
            quote = quote ? 0 : bytes[end];
    if (end >= bytes.size()) return false;
    const std::string_view attrs = bytes.substr(open + 4, end - open - 4);
    double w = 0, h = 0, box_w = 0, box_h = 0;
    const bool has_w = s_svg_pixels(s_xml_attribute(attrs, "width"), w);
    const bool has_h = s_svg_pixels(s_xml_attribute(attrs, "height"), h);
    std::string_view box = s_xml_attribute(attrs, "viewBox");
    double numbers[4];
    int read = 0;
    // The viewBox holds the left edge, top edge, width and height, parted by blanks or commas.
    // Stopping early leaves read below 4, and the box is then ignored.
    for (; read < 4; ++read) {
        while (!box.empty() && (box.front() == ' ' || box.front() == ',' || box.front() == '\t' || box.front() == '\n'))
            box.remove_prefix(1);
        if (!s_read_number(box, numbers[read])) break;
    }
    const bool has_box = read == 4 && numbers[2] > 0 && numbers[3] > 0;
    if (has_box) box_w = numbers[2], box_h = numbers[3];
    // With a viewBox of "0 0 200 100", a width of 300 alone gives a height of 300 * 100 / 200 =
    // 150, and no size at all gives 200 x 100. When both are given the box is not needed.
    if (!has_w && !has_h) {
        if (!has_box) return false;
        w = box_w, h = box_h;
    } else if (!has_h) {
        if (!has_box) return false;
        h = w * box_h / box_w;
    } else if (!has_w) {
        if (!has_box) return false;
        w = h * box_w / box_h;
    }
    // Checked again because a derived side can leave the range: width 100000 with a box of 1 x 2
    // gives a height of 200000. From 0.5 upwards the rounding below yields at least 1.
    if (w < 0.5 || h < 0.5 || w > s_svg_max_side || h > s_svg_max_side) return false;
    width = static_cast<int>(w + 0.5);
    height = static_cast<int>(h + 0.5);
    return true;
}

std::string file_type_disposition(std::string_view type, std::string_view bytes, std::string_view name) {
    // The bytes are scanned only when the type is SVG; other types are decided by the type alone.
    const bool show = file_type_is_inline(type) && !(type == "image/svg+xml" && file_type_svg_is_active(bytes));
    const std::string leaf(name.substr(name.find_last_of('/') == std::string_view::npos ? 0
                                                                                          : name.find_last_of('/') + 1));
    char encoded[1024];
    url_encode(leaf.c_str(), encoded, sizeof encoded);
    // The starred filename parameter names its character set, leaves the language empty between
    // the two quotes, and takes the name percent-encoded.
    return std::string(show ? "inline" : "attachment") + "; filename*=UTF-8''" + encoded;
}
