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

/* Whether `needle` occurs in `span` at `at`.  Closers are a few bytes
 * long: comparing in place costs less than a call of memcmp. */
inline bool matches_at(std::string_view span, size_t at, std::string_view needle)
{
    if (at > span.size() || span.size() - at < needle.size()) return false;
    for (size_t i = 0; i < needle.size(); ++i)
        if (span[at + i] != needle[i]) return false;
    return true;
}

/* Offset of the first `needle` at or after `from` in `span`, or npos.  The
 * search jumps with memchr to the next occurrence of the needle's byte at
 * index `lead` and compares there: fast when that byte is rare in the span.
 * Where it is frequent (a page made of openers), the starts after a failed
 * compare are checked in place for a while before memchr is called again,
 * so such a span costs a few instructions a byte instead of a call a byte.
 * (memmem is slower on haystacks that repeat part of the needle, as a page
 * of "<nowiki>" does for "</nowiki>".) */
inline size_t find_led_by(std::string_view span, std::string_view needle, size_t from, size_t lead)
{
    constexpr size_t npos = std::string_view::npos;
    constexpr size_t k_in_place = 16; /* starts checked in place after a failed compare */
    if (from > span.size() || span.size() - from < needle.size()) return npos;
    const size_t last_start = span.size() - needle.size();
    const char lead_byte = needle[lead];
    size_t at = from;
    while (at <= last_start) {
        const void *hit = std::memchr(span.data() + at + lead, lead_byte, last_start - at + 1);
        if (!hit) return npos;
        at = static_cast<size_t>(static_cast<const char *>(hit) - span.data()) - lead;
        size_t stop = last_start - at < k_in_place ? last_start + 1 : at + k_in_place;
        for (; at < stop; ++at)
            if (span[at + lead] == lead_byte && matches_at(span, at, needle)) return at;
    }
    return npos;
}

/* Returns the offset of the first occurrence of the memo's closer at or after
 * `from` in `span`, or npos when there is none.  `from` must not decrease
 * between calls with the same memo and span.  The search is led by the
 * closer's last byte ('>' of "-->", which a page of "<!--" never holds), or
 * with `rare_first_byte` by its first, for texts searched in ordinary prose
 * whose first byte seldom occurs there ('<' of "<nowiki>"). */
inline size_t find_closer(closer_memo &memo, std::string_view span, size_t from,
                          bool rare_first_byte = false)
{
    constexpr size_t npos = std::string_view::npos;
    bool known = memo.searched_from != npos && from >= memo.searched_from &&
                 (memo.found == npos || memo.found >= from);
    if (!known) {
        size_t lead = rare_first_byte || memo.closer.front() == memo.closer.back()
                          ? 0
                          : memo.closer.size() - 1;
        memo.found = find_led_by(span, memo.closer, from, lead);
        memo.searched_from = from;
    }
    return memo.found;
}

#endif
