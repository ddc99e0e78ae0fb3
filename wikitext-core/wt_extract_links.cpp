#include <array>
#include <string_view>

#include "wt_closer.h"
#include "wt_extract.h"
#include "wt_inline.h"

namespace {

constexpr std::string_view k_comment_open = "<!--";
constexpr std::string_view k_nowiki_open = "<nowiki>";
constexpr std::string_view k_link_open = "[[";
constexpr std::string_view k_link_close = "]]";

void append_view(wt_buf *out, std::string_view text)
{
    wt_buf_append(out, text.data(), text.size());
}

void append_json_string(wt_buf *out, std::string_view text)
{
    wt_buf_append_json_escaped(out, text.data(), text.size());
}

void write_link(wt_buf *out, std::string_view inner, bool first)
{
    size_t bar = inner.find('|');
    std::string_view target = trim_both(inner.substr(0, bar));
    std::string_view label = bar == std::string_view::npos ? target : trim_both(inner.substr(bar + 1));
    append_view(out, first ? "{\"target\":\"" : ",{\"target\":\"");
    append_json_string(out, target);
    append_view(out, "\",\"text\":\"");
    append_json_string(out, label);
    append_view(out, "\"}");
}

} // namespace

int wt_extract_links_json(const char *text, wt_buf *out)
{
    if (!out) return 0;
    std::string_view doc = text ? std::string_view(text) : std::string_view();
    closer_memo comment_end{"-->"};
    closer_memo nowiki_end{"</nowiki>"};
    closer_memo link_end{k_link_close};
    bool first = true;

    wt_buf_append_char(out, '[');
    size_t pos = 0;
    while (pos < doc.size()) {
        size_t next = doc.find_first_of("<[", pos);
        if (next == std::string_view::npos) break;
        pos = next;
        std::string_view rest = doc.substr(pos);
        if (rest.starts_with(k_comment_open)) {
            size_t close = find_closer(comment_end, doc, pos + k_comment_open.size());
            if (close != std::string_view::npos) {
                pos = close + comment_end.closer.size();
                continue;
            }
        }
        if (rest.starts_with(k_nowiki_open)) {
            size_t close = find_closer(nowiki_end, doc, pos + k_nowiki_open.size());
            if (close != std::string_view::npos) {
                pos = close + nowiki_end.closer.size();
                continue;
            }
        }
        if (rest.starts_with(k_link_open)) {
            size_t inner_start = pos + k_link_open.size();
            size_t close = find_closer(link_end, doc, inner_start);
            if (close != std::string_view::npos) {
                write_link(out, doc.substr(inner_start, close - inner_start), first);
                first = false;
                pos = close + k_link_close.size();
                continue;
            }
        }
        ++pos;
    }
    wt_buf_append_char(out, ']');
    return 1;
}
