#include "wt_lines.h"

#include <algorithm>
#include <cstring>

#include "wt_comments.h"
#include "wt_inline.h"
#include "wt_magic.h"

bool next_line(line_cursor &cursor, std::string_view &line)
{
    std::string_view doc = cursor.doc;
    if (cursor.pos >= doc.size()) return false;
    const char *start = doc.data() + cursor.pos;
    size_t rest = doc.size() - cursor.pos;
    const char *lf = static_cast<const char *>(std::memchr(start, '\n', rest));
    size_t len = lf ? static_cast<size_t>(lf - start) : rest;
    cursor.pos += lf ? len + 1 : len;
    if (len > 0 && start[len - 1] == '\r') --len;
    line = std::string_view(start, len);
    return true;
}

/* Copies `text` into `out` with each CR LF as a bare line feed, noting in
 * `kept` (when given) where each run of copied bytes stood.  Returns
 * false, writing nothing, when the text holds no CR LF.  A nowiki section
 * or a tag may carry a logical line over several lines, so stripping the CR
 * from the end of each line is not enough to read CR LF text as LF text. */
static bool drop_crs_before_line_feeds(std::string_view text, wt_buf *out, kept_spans *kept)
{
    size_t crlf = text.find("\r\n");
    if (crlf == std::string_view::npos) return false;
    wt_buf_reset(out);
    size_t in = 0;
    do {
        if (kept) kept->note(out->len, in);
        wt_buf_append(out, text.data() + in, crlf - in);
        in = crlf + 1;
        crlf = text.find("\r\n", in);
    } while (crlf != std::string_view::npos);
    if (kept) kept->note(out->len, in);
    wt_buf_append(out, text.data() + in, text.size() - in);
    return true;
}

void start_logical_lines(logical_line_cursor &cursor, std::string_view text, line_source *source)
{
    static wt_buf s_line_feeds;
    if (drop_crs_before_line_feeds(text, &s_line_feeds, source ? &source->line_feeds : nullptr)) {
        text = std::string_view(s_line_feeds.data, s_line_feeds.len);
        if (source) source->without_crs = true;
    }
    static wt_buf s_stripped;
    size_t first_tag = text.find('<');
    cursor.first_tag = first_tag;
    cursor.nowiki_can_close = first_tag != std::string_view::npos;
    /* Nothing before the first '<' is removed, so the offset holds in the
     * stripped text too. */
    wt_buf_reset(&s_stripped);
    if (cursor.nowiki_can_close && wt_strip_comments(text, &s_stripped, first_tag, &cursor.nowiki_can_close,
                                                     source ? &source->comments : nullptr)) {
        text = std::string_view(s_stripped.data, s_stripped.len);
        if (source) source->without_comments = true;
    }
    /* Magic words go next, out of the text the comments left: a comment
     * may hide one. */
    static wt_buf s_without_magic;
    wt_buf_reset(&s_without_magic);
    if (wt_strip_magic_words(text, &s_without_magic, source ? &source->magic : nullptr,
                             source ? &source->magic_words : nullptr, &cursor.contents_at)) {
        text = std::string_view(s_without_magic.data, s_without_magic.len);
        if (source) source->without_magic = true;
        cursor.first_tag = text.find('<');
    }
    cursor.lines = {text};
}

bool next_logical_line(logical_line_cursor &cursor, std::string_view &line)
{
    constexpr size_t npos = std::string_view::npos;
    if (!next_line(cursor.lines, line)) return false;
    /* Most pages hold no nowiki section: their lines are read as they are. */
    if (!cursor.nowiki_can_close) return true;
    std::string_view doc = cursor.lines.doc;
    size_t start = static_cast<size_t>(line.data() - doc.data());
    size_t end = start + line.size();
    size_t scan = std::max(start, cursor.first_tag);
    while (cursor.nowiki_can_close) {
        size_t open = find_closer(cursor.nowiki_open, doc, scan, true);
        if (open == npos || open >= end) break;
        size_t close = find_closer(cursor.nowiki_close, doc, open + k_nowiki_open.size());
        if (close == npos) {
            cursor.nowiki_can_close = false;
            break;
        }
        scan = close + k_nowiki_close.size();
        if (scan <= end) continue;
        size_t lf = doc.find('\n', scan);
        cursor.lines.pos = lf == npos ? doc.size() : lf + 1;
        end = lf == npos ? doc.size() : lf;
        if (end > scan && doc[end - 1] == '\r') --end;
        line = doc.substr(start, end - start);
    }
    return true;
}

bool match_heading(std::string_view raw_line, heading_line &heading)
{
    if (!raw_line.starts_with('=')) return false;
    size_t opening = raw_line.find_first_not_of('=');
    if (opening == std::string_view::npos) return false;

    size_t end = raw_line.size();
    while (end > 0 && static_cast<unsigned char>(raw_line[end - 1]) <= 0x20) --end;
    std::string_view body = raw_line.substr(0, end);
    size_t closing = 0;
    while (closing < body.size() && body[body.size() - 1 - closing] == '=') ++closing;
    if (closing == 0 || closing == body.size()) return false;

    size_t level = std::min({opening, closing, k_max_heading_level});
    heading.level = level;
    heading.text = trim_both(body.substr(level, body.size() - 2 * level));
    return true;
}
