/* Linear-time searches for closing texts ("-->", "]]", ...) in a span. */
#ifndef HALBRIN_WT_CLOSER_H
#define HALBRIN_WT_CLOSER_H

#include <cstddef>
#include <cstring>
#include <string_view>

/* Delimiters that both the inline parser and the links scan look for. */
constexpr std::string_view k_comment_open = "<!--";
constexpr std::string_view k_comment_close = "-->";
constexpr std::string_view k_nowiki_open = "<nowiki>";
constexpr std::string_view k_nowiki_close = "</nowiki>";
constexpr std::string_view k_link_open = "[[";
constexpr std::string_view k_link_close = "]]";

/* Where one closing text next occurs in a span, remembered between searches.
 * The scan position only moves forward within a span, so a closer once found
 * stays the answer until the position passes it, and one found absent stays
 * absent.  No byte is scanned twice for the same closer, which keeps a line
 * of thousands of unclosed openers linear instead of quadratic. */
struct closer_memo {
    std::string_view closer;
    size_t searched_from = std::string_view::npos; /* npos: not searched yet */
    size_t found = std::string_view::npos;
};

/* Offset of the first `needle` at or after `from` in `span`, or npos, found
 * by looking for its first byte with memchr and comparing there.  Much
 * faster than memmem when that byte is rare, as '<' is in ordinary text;
 * when it is frequent every occurrence costs one short compare, which stays
 * linear. */
inline size_t find_led_by_first_byte(std::string_view span, std::string_view needle, size_t from)
{
    constexpr size_t npos = std::string_view::npos;
    while (from < span.size()) {
        const void *hit = std::memchr(span.data() + from, needle[0], span.size() - from);
        if (!hit) return npos;
        size_t at = static_cast<size_t>(static_cast<const char *>(hit) - span.data());
        if (span.substr(at, needle.size()) == needle) return at;
        from = at + 1;
    }
    return npos;
}

/* Returns the offset of the first occurrence of the memo's closer at or after
 * `from` in `span`, or npos when there is none.  `from` must not decrease
 * between calls with the same memo and span.  `rare_first_byte` chooses the
 * memchr-led search, for texts searched in ordinary prose whose first byte
 * seldom occurs there. */
inline size_t find_closer(closer_memo &memo, std::string_view span, size_t from, bool rare_first_byte = false)
{
    constexpr size_t npos = std::string_view::npos;
    bool known = memo.searched_from != npos && from >= memo.searched_from &&
                 (memo.found == npos || memo.found >= from);
    if (!known) {
        memo.found = npos;
        if (rare_first_byte) {
            memo.found = find_led_by_first_byte(span, memo.closer, from);
        } else if (from < span.size()) {
            /* memmem stays fast when the closer's first byte is frequent in
             * the span ("-->" in a line of "<!--"), where a search for the
             * first byte followed by a compare would stop at every one. */
            const void *hit = memmem(span.data() + from, span.size() - from, memo.closer.data(), memo.closer.size());
            if (hit) memo.found = static_cast<size_t>(static_cast<const char *>(hit) - span.data());
        }
        memo.searched_from = from;
    }
    return memo.found;
}

#endif
