/*
 * Lists a document's internal links as JSON in one pass from left to right. Only '<' and '[' stop
 * the scan: a closed comment or nowiki section is jumped over whole, and a "[[" is matched with
 * its "]]" and passed to write_link. Where one link's text holds another opener, the scan resumes
 * at that opener, so the inner link gets its own turn.
 */
#include <string_view>

#include "wt_closer.h"
#include "wt_emit.h"
#include "wt_extract.h"
#include "wt_file.h"
#include "wt_inline.h"

namespace {

constexpr size_t npos = std::string_view::npos;

void append_json_string(wt_buf *out, std::string_view text)
{
    wt_buf_append_json_escaped(out, text.data(), text.size());
}

// Without a '|' the label is the target, so "[[image:A.png]]" gives the target "File:A.png" but
// the text "image:A.png".
void write_link(wt_buf *out, std::string_view inner, bool first)
{
    auto [target, label] = split_internal_link(inner);
    append_view(out, first ? "{\"target\":\"" : ",{\"target\":\"");
    /* Every link to a file (an embed, its bytes, its page) names the
     * file's page, so that what links to a file is asked of one title. */
    std::string_view file_name;
    if (file_link_kind(target, &file_name) != file_link::none) {
        append_view(out, "File:");
        append_json_string(out, file_name);
    } else {
        append_json_string(out, target);
    }
    append_view(out, "\",\"text\":\"");
    append_json_string(out, label);
    append_view(out, "\"}");
}

} // namespace

int wt_extract_links_json(const char *text, wt_buf *out)
{
    if (!out) return 0;
    std::string_view doc = text ? std::string_view(text) : std::string_view();
    // The memos outlive each search because they carry its answer to the next one; made anew per
    // opener, they would let many unclosed openers rescan the same text.
    closer_memo comment_end{k_comment_close};
    closer_memo nowiki_end{k_nowiki_close};
    closer_memo link_end{k_link_close};
    bool first = true;

    wt_buf_append_char(out, '[');
    size_t pos = 0;
    while (pos < doc.size()) {
        char c = doc[pos];
        if (c != '<' && c != '[') {
            ++pos;
            continue;
        }
        std::string_view rest = doc.substr(pos);
        // The default step of one byte keeps the scan moving past a lone bracket, another tag, or
        // an opener without its closer.
        size_t next = pos + 1;
        if (c == '[') {
            if (rest.starts_with(k_link_open)) {
                size_t inner_start = pos + k_link_open.size();
                size_t close = find_closer(link_end, doc, inner_start);
                /* Without a later "]]" no further link can be listed. */
                if (close == npos) break;
                std::string_view inner = doc.substr(inner_start, close - inner_start);
                const size_t nested = inner.find(k_link_open);
                next = close + k_link_close.size();
                if (nested != npos) {
                    /* As the page shows it: an embed whose caption holds
                     * links is listed, and so are they; any other opener
                     * with one inside is text. */
                    next = inner_start + nested;
                    const size_t bar = inner.substr(0, nested).find('|');
                    std::string_view file_name;
                    if (bar == npos ||
                        file_link_kind(trim_both(inner.substr(0, bar)), &file_name) != file_link::embed ||
                        find_file_embed_close(doc, next, link_end) == npos) {
                        pos = next;
                        continue;
                    }
                    // The "]]" found above closes the nested link, not the embed, so the caption
                    // here is incomplete and only the target is kept. "[[File:A.png|see [[B]]]]"
                    // lists File:A.png with its target as text, then B.
                    inner = inner.substr(0, bar);
                }
                write_link(out, inner, first);
                // Cleared only once a link is written, so skipped openers leave no stray comma.
                first = false;
            }
        } else if (rest.starts_with(k_comment_open)) {
            size_t close = find_closer(comment_end, doc, pos + k_comment_open.size());
            if (close != npos) next = close + k_comment_close.size();
        } else if (rest.starts_with(k_nowiki_open)) {
            size_t close = find_closer(nowiki_end, doc, pos + k_nowiki_open.size());
            if (close != npos) next = close + k_nowiki_close.size();
        }
        pos = next;
    }
    wt_buf_append_char(out, ']');
    return 1;
}
