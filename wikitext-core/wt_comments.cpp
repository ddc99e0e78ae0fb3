#include "wt_comments.h"

#include <cstring>

#include "wt_closer.h"
#include "wt_emit.h"

namespace {

constexpr size_t npos = std::string_view::npos;

bool is_space_or_tab(char c)
{
    return c == ' ' || c == '\t';
}

size_t skip_spaces_and_tabs(std::string_view text, size_t pos)
{
    while (pos < text.size() && is_space_or_tab(text[pos])) ++pos;
    return pos;
}

/* The output so far and what is known about its last line. */
struct stripper {
    std::string_view text;
    wt_buf *out;
    kept_spans *kept;
    size_t line_start = 0;      /* offset in out where its last line starts */
    bool line_has_text = false; /* that line holds more than spaces and tabs */
};

/* Copies text[from, to) to the output, keeping track of its last line. */
void copy(stripper &s, size_t from, size_t to)
{
    if (to <= from) return;
    std::string_view chunk = s.text.substr(from, to - from);
    if (s.kept) s.kept->note(s.out->len, from);
    size_t nl = chunk.rfind('\n');
    size_t tail = 0;
    if (nl != npos) {
        s.line_start = s.out->len + nl + 1;
        s.line_has_text = false;
        tail = nl + 1;
    }
    for (size_t i = tail; i < chunk.size() && !s.line_has_text; ++i)
        if (!is_space_or_tab(chunk[i])) s.line_has_text = true;
    append_view(s.out, chunk);
}

bool is_tag_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

/* An empty nowiki as the readers after this pass look for it. */
constexpr std::string_view k_empty_nowiki = "<nowiki/>";

/* Length of the nowiki tag at `at` in `text` when it is written otherwise
 * than the readers after this pass look for it ("<NOWIKI>", "<nowiki >",
 * "<nowiki class=x>", "</Nowiki >", "<NOWIKI />"), or 0: the pass writes
 * such a tag in the one form every reader knows, which is set in `plain`.
 * `tag_end` finds the '>' of an opener with attributes. */
size_t nowiki_variant_length(std::string_view text, size_t at, closer_memo &tag_end, std::string_view &plain)
{
    constexpr std::string_view name = "nowiki";
    std::string_view rest = text.substr(at);
    const bool closing = rest.size() > 1 && rest[1] == '/';
    plain = closing ? k_nowiki_close : k_nowiki_open;
    const size_t name_at = closing ? 2 : 1;
    if (rest.size() < name_at + name.size() + 1) return 0;
    for (size_t i = 0; i < name.size(); ++i)
        if ((rest[name_at + i] | 0x20) != name[i]) return 0;
    size_t end = name_at + name.size();
    if (rest[end] != '>' && rest[end] != '/' && !is_tag_blank(rest[end])) return 0;
    if (closing) {
        while (end < rest.size() && is_tag_blank(rest[end])) ++end;
        if (end == rest.size() || rest[end] != '>') return 0;
    } else if (rest[end] != '>') {
        /* Attributes hold no '<': "<nowiki x</source>" is no tag. */
        const size_t gt = find_closer(tag_end, text, at + end);
        if (gt == npos || text.substr(at + end, gt - at - end).find('<') != npos) return 0;
        if (text[gt - 1] == '/') plain = k_empty_nowiki;
        end = gt - at;
    }
    const size_t length = end + 1;
    return rest.substr(0, length) == plain ? 0 : length;
}

} // namespace

int wt_strip_comments(std::string_view text, wt_buf *out, size_t from, bool *nowiki_closes,
                      kept_spans *kept)
{
    if (nowiki_closes) *nowiki_closes = true;
    if (!out) return 0;
    /* Each '<' is looked at once, for a comment and a nowiki alike, and every
     * closer search starts no earlier than the one before it with the same
     * memo, so no byte is searched twice for the same text.  A nowiki's
     * closer is searched only when a comment follows it, since only then
     * does the answer change anything. */
    closer_memo comment_close{k_comment_close};
    closer_memo nowiki_close{k_nowiki_close};
    closer_memo tag_end{">"};
    stripper s{text, out, kept};
    bool removed = false;
    /* The first change to the text: only now is the copy worth making. */
    auto start_copy = [&] {
        if (removed) return;
        wt_buf_ensure(out, text.size());
        s.line_start = out->len;
        removed = true;
    };
    size_t copied = 0;
    size_t pos = from;
    /* A "<nowiki>" met and no "</nowiki>" since. */
    bool nowiki_open = false;
    /* Cleared once no "</nowiki>" is left: no later "<nowiki>" protects
     * anything then. */
    bool nowiki_can_close = true;
    bool saw_nowiki_close = false;
    bool read_whole = true; /* every '<' outside comments was looked at */
    for (;;) {
        const void *hit = pos < text.size() ? std::memchr(text.data() + pos, '<', text.size() - pos)
                                            : nullptr;
        if (!hit) break;
        size_t tag = static_cast<size_t>(static_cast<const char *>(hit) - text.data());
        std::string_view rest = text.substr(tag);
        pos = tag + 1;
        /* The byte after '<' tells the three apart without comparing each. */
        char second = rest.size() > 1 ? rest[1] : '\0';
        if ((second | 0x20) == k_nowiki_open[1] || second == k_nowiki_close[1]) {
            const bool closing = second == k_nowiki_close[1];
            std::string_view plain = closing ? k_nowiki_close : k_nowiki_open;
            bool nowiki = rest.starts_with(plain);
            /* Most closers close other tags: their name's first byte tells. */
            const bool maybe_variant = !nowiki && (!closing || (rest.size() > 2 && (rest[2] | 0x20) == 'n'));
            if (const size_t variant = maybe_variant ? nowiki_variant_length(text, tag, tag_end, plain) : 0) {
                start_copy();
                copy(s, copied, tag);
                if (kept) kept->note(out->len, tag);
                append_view(out, plain);
                s.line_has_text = true;
                copied = pos = tag + variant;
                nowiki = plain != k_empty_nowiki;
            }
            if (nowiki && closing) {
                nowiki_open = false;
                saw_nowiki_close = true;
            } else if (nowiki && nowiki_can_close) {
                nowiki_open = true;
            }
            continue;
        }
        if (second != k_comment_open[1] || !rest.starts_with(k_comment_open)) continue;
        if (nowiki_open) {
            /* The comment stands in the nowiki section unless no
             * "</nowiki>" follows it. */
            nowiki_open = false;
            size_t end = find_closer(nowiki_close, text, tag);
            if (end != npos) {
                pos = end + k_nowiki_close.size();
                saw_nowiki_close = true;
                continue;
            }
            nowiki_can_close = false;
        }
        size_t end = find_closer(comment_close, text, tag + k_comment_open.size());
        if (end == npos) {
            read_whole = false;
            break;
        }
        start_copy();
        copy(s, copied, tag);
        pos = end + k_comment_close.size();
        /* Further comments on the same line, with blanks between, count
         * with this one when the line is judged. */
        size_t after = skip_spaces_and_tabs(text, pos);
        while (text.substr(after).starts_with(k_comment_open)) {
            size_t next_end = find_closer(comment_close, text, after + k_comment_open.size());
            if (next_end == npos) break;
            after = skip_spaces_and_tabs(text, next_end + k_comment_close.size());
        }
        size_t line_end = after;
        if (line_end < text.size() && text[line_end] == '\r') ++line_end;
        bool line_ends = line_end == text.size() || text[line_end] == '\n';
        if (line_ends && !s.line_has_text) {
            /* The line held only comments: it goes with its line end. */
            out->len = s.line_start;
            if (kept) kept->cut(out->len);
            if (out->data) out->data[out->len] = '\0';
            pos = line_end < text.size() ? line_end + 1 : line_end;
        }
        copied = pos;
    }
    /* Bytes joined where a comment went may spell a closer of their own. */
    if (nowiki_closes) *nowiki_closes = saw_nowiki_close || removed || !read_whole;
    if (!removed) return 0;
    copy(s, copied, text.size());
    return 1;
}

size_t wt_nowiki_section_end(std::string_view text, size_t at, bool *can_close)
{
    if (!matches_at(text, at, k_nowiki_open)) return npos;
    const size_t close = text.find(k_nowiki_close, at + k_nowiki_open.size());
    if (close == npos) {
        if (can_close) *can_close = false;
        return npos;
    }
    return close + k_nowiki_close.size();
}
