/*
 * Tests whether a page text opens with a redirect line and extracts its normalised target in one
 * forward scan, giving up at the first mismatch.
 */
#include "wiki_redirect.h"

#include "wiki_db.h"

namespace {

constexpr std::string_view s_keyword = "#redirect";
/* A link target longer than any title is not a redirect target. */
constexpr size_t s_max_target = wiki_title_size - 1;

bool s_is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char s_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool wiki_redirect_target(std::string_view text, char *dst, size_t dst_size) {
    if (dst && dst_size) dst[0] = '\0';
    size_t p = 0;
    while (p < text.size() && s_is_blank(text[p]))
        ++p;
    // p never passes text.size(), so the subtraction cannot wrap, and the check keeps text[p + i]
    // below in range.
    if (text.size() - p < s_keyword.size()) return false;
    for (size_t i = 0; i < s_keyword.size(); ++i)
        if (s_lower(text[p + i]) != s_keyword[i]) return false;
    p += s_keyword.size();
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == ':'))
        ++p;
    if (text.substr(p, 2) != "[[") return false;
    p += 2;
    /* The target ends at "]]", a "|" or a "#", and never past the line. */
    const size_t end = text.find_first_of("]|#\n", p);
    // At most 255 bytes pass, which leaves raw room for the terminator.
    if (end == std::string_view::npos || text[end] == '\n' || end - p > s_max_target) return false;
    // A single "]" inside the target fails the match: "[[A]B]]" is no redirect.
    if (text[end] == ']' && text.substr(end, 2) != "]]") return false;
    char raw[wiki_title_size];
    text.copy(raw, end - p, p);
    raw[end - p] = '\0';
    wiki_normalize_title(raw, dst, dst_size);
    // "[[#Top]]" leaves an empty title, hence false.
    return dst && dst[0];
}
