#include "wt_file.h"

#include <cstdio>

#include "wt_closer.h"
#include "wt_emit.h"
#include "wt_inline.h"

namespace {

constexpr int k_max_size = 10000;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view text, std::string_view lower_word)
{
    if (text.size() != lower_word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != lower_word[i]) return false;
    return true;
}

/* Whether text starts with the lower-case prefix, in any letter case. */
bool starts_with_word(std::string_view text, std::string_view lower_prefix)
{
    return text.size() >= lower_prefix.size() && same_word(text.substr(0, lower_prefix.size()), lower_prefix);
}

/* Reads a run of decimal digits as a size; -1 for an empty or other run. */
int read_size(std::string_view digits)
{
    if (digits.empty()) return -1;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        value = value >= k_max_size ? k_max_size : value * 10 + (c - '0');
    }
    return value > k_max_size ? k_max_size : value;
}

/* "NNNpx", "xNNNpx" or "NNNxMMMpx" into o; false for anything else. */
bool read_box(std::string_view option, file_options &o)
{
    if (option.size() < 3 || !same_word(option.substr(option.size() - 2), "px")) return false;
    option.remove_suffix(2);
    while (!option.empty() && option.back() == ' ') option.remove_suffix(1);
    const size_t x = option.find_first_of("xX");
    const int width = read_size(option.substr(0, x));
    if (x == std::string_view::npos) {
        if (width < 0) return false;
        o.width = width;
        return true;
    }
    const int height = read_size(option.substr(x + 1));
    if (height < 0 || (x > 0 && width < 0)) return false;
    if (x > 0) o.width = width;
    o.height = height;
    return true;
}

void append_attribute(wt_buf *out, std::string_view name, std::string_view value)
{
    wt_buf_append_char(out, ' ');
    append_view(out, name);
    append_view(out, "=\"");
    wt_buf_append_html_escaped(out, value.data(), value.size());
    wt_buf_append_char(out, '"');
}

/* Offset of the '|' that ends the option starting at `from`, or npos: a
 * '|' inside a link of the caption ("[[Page|label]]") belongs to it. */
size_t option_end(std::string_view options, size_t from)
{
    constexpr size_t npos = std::string_view::npos;
    size_t bar = options.find('|', from);
    /* Openers are looked for only before the '|' in view, so an option
     * costs its own length. */
    size_t open = options.substr(0, bar).find(k_link_open, from);
    while (open != npos) {
        const size_t close = options.find(k_link_close, open + k_link_open.size());
        if (close == npos) break;
        const size_t after = close + k_link_close.size();
        if (bar < after) bar = options.find('|', after);
        open = options.substr(0, bar).find(k_link_open, after);
    }
    return bar;
}

} // namespace

file_options parse_file_options(std::string_view options)
{
    file_options o;
    if (options.empty()) return o;
    for (;;) {
        const size_t bar = option_end(options, 0);
        const std::string_view option = trim_both(options.substr(0, bar));
        if (same_word(option, "thumb") || same_word(option, "thumbnail"))
            o.mode = "thumb";
        else if (same_word(option, "frame") || same_word(option, "framed"))
            o.mode = "frame";
        else if (same_word(option, "frameless"))
            o.mode = "frameless";
        else if (same_word(option, "left") || same_word(option, "right") || same_word(option, "center") ||
                 same_word(option, "none"))
            o.align = option;
        else if (starts_with_word(option, "alt="))
            o.alt = option.substr(4);
        else if (starts_with_word(option, "link=")) {
            o.link = trim_both(option.substr(5));
            o.has_link = true;
        } else if (!read_box(option, o) && !same_word(option, "upright") && !same_word(option, "border"))
            o.caption = option;
        if (bar == std::string_view::npos) break;
        options.remove_prefix(bar + 1);
    }
    return o;
}

size_t find_file_embed_close(std::string_view span, size_t nested_open, closer_memo &link_end)
{
    constexpr size_t npos = std::string_view::npos;
    /* The text from each "[[" to the next must close one link, which goes
     * on, or two, the second of which closes the embed.  A piece that
     * closes none ends the search, so a failed search stops at the next
     * opener of an embed and no byte is passed by two searches. */
    for (size_t open = nested_open;;) {
        const size_t piece = open + k_link_open.size();
        const size_t next_open = span.find(k_link_open, piece);
        const size_t piece_end = next_open == npos ? span.size() : next_open;
        const size_t first = find_closer(link_end, span, piece);
        if (first == npos || first >= piece_end) return npos;
        const size_t second = find_closer(link_end, span, first + k_link_close.size());
        if (second != npos && second < piece_end) return second;
        if (next_open == npos) return npos;
        open = next_open;
    }
}

file_link file_link_kind(std::string_view target, std::string_view *name)
{
    const bool colon = target.starts_with(':');
    if (colon) target.remove_prefix(1);
    for (std::string_view ns : {"file:", "image:", "media:"}) {
        if (!starts_with_word(target, ns)) continue;
        *name = trim_both(target.substr(ns.size()));
        if (name->empty()) return file_link::none;
        if (colon) return file_link::page;
        return ns == "media:" ? file_link::media : file_link::embed;
    }
    return file_link::none;
}

bool write_file_embed_open(wt_buf *out, std::string_view name, const file_options &o)
{
    const uint64_t written = out->len;
    append_view(out, "<hb-file name=\"");
    if (!append_page_target(out, name)) {
        out->len = written;
        out->data[written] = '\0';
        return false;
    }
    wt_buf_append_char(out, '"');
    append_attribute(out, "mode", o.mode);
    append_attribute(out, "align", o.align);
    char size[16];
    std::snprintf(size, sizeof size, "%d", o.width);
    append_attribute(out, "width", size);
    std::snprintf(size, sizeof size, "%d", o.height);
    append_attribute(out, "height", size);
    append_attribute(out, "alt", o.alt);
    append_attribute(out, "link", o.link);
    append_attribute(out, "haslink", o.has_link ? "1" : "0");
    wt_buf_append_char(out, '>');
    return true;
}
