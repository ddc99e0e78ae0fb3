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

/* Whether `needle` occurs in `span` at `at`, whose byte the caller has
 * already matched with the needle's first.  Closers are a few bytes long:
 * comparing in place costs less than a call of memcmp. */
inline bool rest_matches(std::string_view span, size_t at, std::string_view needle)
{
    if (span.size() - at < needle.size()) return false;
    for (size_t i = 1; i < needle.size(); ++i)
        if (span[at + i] != needle[i]) return false;
    return true;
}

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
        if (rest_matches(span, at, needle)) return at;
        from = at + 1;
    }
    return npos;
}

/* Offset of the first `needle` at or after `from` in `span`, or npos.  A
 * closer mostly follows its opener within a few bytes ("-->" a line or two
 * after "<!--", "]]" after a page name), where setting up memmem costs more
 * than the search, so the first bytes are searched by memchr.  memmem takes
 * the rest: it stays fast when the closer's first byte is frequent in the
 * span ("-->" in a line of "<!--"), where a search for the first byte
 * followed by a compare would stop at every one. */
inline size_t find_near_or_far(std::string_view span, std::string_view needle, size_t from)
{
    constexpr size_t npos = std::string_view::npos;
    constexpr size_t k_near = 32; /* starting offsets searched by memchr */
    if (from >= span.size() || span.size() - from < needle.size()) return npos;
    size_t last_start = span.size() - needle.size();
    size_t near_end = last_start - from < k_near ? last_start + 1 : from + k_near;
    for (size_t at = from; at < near_end; ++at) {
        const void *hit = std::memchr(span.data() + at, needle[0], near_end - at);
        if (!hit) break;
        at = static_cast<size_t>(static_cast<const char *>(hit) - span.data());
        if (rest_matches(span, at, needle)) return at;
    }
    if (near_end > last_start) return npos;
    const void *hit = memmem(span.data() + near_end, span.size() - near_end, needle.data(), needle.size());
    return hit ? static_cast<size_t>(static_cast<const char *>(hit) - span.data()) : npos;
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
        memo.found = rare_first_byte ? find_led_by_first_byte(span, memo.closer, from)
                                     : find_near_or_far(span, memo.closer, from);
        memo.searched_from = from;
    }
    return memo.found;
}

#endif
