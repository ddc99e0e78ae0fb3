/*
 * Parses a query into lower-case terms, each with its matching table, then judges pages against
 * them and renders the matching passage. A caller parses once and hands the same search_query to
 * ranking, snippet and highlighting. search_rank_page only counts occurrences and leaves the
 * verdict to search_rank_counts, so a page known by its text and one known by counts are scored by
 * the same code. Matching compares bytes: the terms are lowered in parsing, and the text must be
 * lowered before it reaches s_each_match. Nothing is kept between calls.
 */
#include "search_rank.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "hb_cgi.h"
#include "page_links.h"
#include "wiki_db.h"

namespace {

/* Score of a title against the whole query, as the title alone would
 * rank it; terms in headings weigh this many body occurrences. */
constexpr int s_score_title_equal = 100;
constexpr int s_score_title_prefix = 50;
constexpr int s_score_title_inside = 25;
constexpr int s_score_heading = 10;

/* Bytes of plain text a snippet shows before and after its match. */
constexpr size_t s_snippet_before = 60;
// Measured from the first byte of the match, so the match's own bytes are among these.
constexpr size_t s_snippet_after = 140;

// Changes ASCII letters only, one byte for one byte. A lowered copy therefore has the length of
// its source, and a position found in it holds in the source too.
char s_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string s_lowered(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = s_lower(c);
    return out;
}

// A fixed set rather than isspace, so the locale has no say and bytes of multi-byte characters do
// not count as blank.
bool s_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Keeps terms and joined in step. Dropping empty texts here is what lets s_each_match index p[k]
// and fail[k - 1] without a check.
void s_add_term(search_query &q, std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    size_t lead = 0;
    while (lead < text.size() && text[lead] == ' ')
        ++lead;
    text.erase(0, lead);
    if (text.empty() || q.terms.size() >= search_max_terms) return;
    // The cut comes before the table is built, since fail must have one entry for each byte of the
    // text kept.
    if (text.size() > search_max_term_size) text.resize(search_max_term_size);
    search_term term;
    term.text = std::move(text);
    /* The failure table: fail[i] is the length of the longest proper
     * border of text[0..i]. */
    const std::string &p = term.text;
    term.fail.assign(p.size(), 0);
    // For "aabaa" the table becomes 0 1 0 1 2: at the last byte the "aa" that ends the text is
    // also its beginning.
    for (size_t i = 1, k = 0; i < p.size(); ++i) {
        while (k > 0 && p[i] != p[k])
            k = term.fail[k - 1];
        if (p[i] == p[k]) ++k;
        term.fail[i] = k;
    }
    if (!q.joined.empty()) q.joined += ' ';
    q.joined += term.text;
    q.terms.push_back(std::move(term));
}

/* Calls on_match(position) for every occurrence of term in the lower-case
 * text, overlapping ones included; stops early when on_match returns
 * false. */
template <typename F>
void s_each_match(const search_term &term, std::string_view lower_text, F on_match) {
    const std::string &p = term.text;
    // k is how many leading bytes of the term match the text ending at byte i. It grows by at most
    // one for each byte, which bounds all the fallbacks together and keeps the scan linear.
    size_t k = 0;
    for (size_t i = 0; i < lower_text.size(); ++i) {
        while (k > 0 && lower_text[i] != p[k])
            k = term.fail[k - 1];
        if (lower_text[i] == p[k]) ++k;
        if (k == p.size()) {
            if (!on_match(i + 1 - p.size())) return;
            // Falling back to the border finds overlapping matches and brings k below p.size()
            // again, so p[k] stays in range. "aa" in "aaa" is reported at 0, then with k = 1 at 1.
            k = term.fail[k - 1];
        }
    }
}

bool s_contains(const search_term &term, std::string_view lower_text) {
    bool found = false;
    s_each_match(term, lower_text, [&](size_t) {
        found = true;
        return false;
    });
    return found;
}

int s_clamped(long long value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

/* pos moved back off UTF-8 continuation bytes, so that a window starting
 * or ending there cuts no character in half. */
size_t s_char_start(std::string_view text, size_t pos) {
    // A pos at the end of the text is returned as it is, since there is no byte to look at.
    while (pos > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
        --pos;
    return pos;
}

/* Where the next `close` at or after `from` is, remembering the last answer
 * so that a text full of openers without closers is still read once. */
struct s_next_finder {
    std::string_view text;
    std::string_view close;
    size_t cached = 0;
    bool valid = false;
    // Calls must come with from not decreasing. A cached place at or after from is then still the
    // nearest one, and a cached npos stays true for the rest of the text.
    size_t at(size_t from) {
        if (!valid || (cached != std::string_view::npos && cached < from)) {
            cached = text.find(close, from);
            valid = true;
        }
        return cached;
    }
};

}  // namespace

// A quote also ends a word, so foo"bar baz" gives the two terms "foo" and "bar baz". The trimming
// and the limits are left to s_add_term.
search_query search_parse_query(std::string_view q) {
    search_query query;
    size_t i = 0;
    while (i < q.size()) {
        if (s_blank(q[i])) {
            ++i;
        } else if (q[i] == '"') {
            size_t end = q.find('"', i + 1);
            // With the quote left open, i ends up one past q.size(), which the loop test takes as
            // the end.
            if (end == std::string_view::npos) end = q.size();
            std::string phrase;
            /* A phrase's inner white space is one space, as in the plain
             * text it is matched against. */
            for (char c : q.substr(i + 1, end - i - 1)) {
                c = (c == '_' || s_blank(c)) ? ' ' : s_lower(c);
                if (c != ' ' || (!phrase.empty() && phrase.back() != ' ')) phrase += c;
            }
            s_add_term(query, std::move(phrase));
            i = end + 1;
        } else {
            std::string word;
            while (i < q.size() && !s_blank(q[i]) && q[i] != '"') {
                // Each underscore becomes a space of its own here, without the folding done for
                // phrases: a__b is searched with two spaces, as the display form of such a title
                // has them.
                word += q[i] == '_' ? ' ' : s_lower(q[i]);
                ++i;
            }
            s_add_term(query, std::move(word));
        }
    }
    return query;
}

// Counts in the raw wikitext, not in search_plain_text's output, so occurrences inside markup
// count as well.
bool search_rank_page(const search_query &query, std::string_view title, const char *text, search_hit &hit) {
    if (query.terms.empty()) return false;
    const std::string lower_text = s_lowered(text ? text : "");
    std::vector<std::string> headings = page_headings(text ? text : "");
    for (std::string &heading : headings)
        heading = s_lowered(heading);
    std::vector<search_count> counts(query.terms.size());
    for (size_t t = 0; t < query.terms.size(); ++t) {
        // Makes a callback that adds to n and returns true, so that the scan runs on to the last
        // occurrence.
        const auto count = [&](long long &n) {
            return [&n](size_t) {
                ++n;
                return true;
            };
        };
        s_each_match(query.terms[t], lower_text, count(counts[t].body));
        for (const std::string &heading : headings)
            s_each_match(query.terms[t], heading, count(counts[t].heading));
    }
    return search_rank_counts(query, title, counts, hit);
}

bool search_rank_counts(const search_query &query, std::string_view title, std::span<const search_count> counts,
                        search_hit &hit) {
    // counts is matched to the terms by index; a list that is too short is refused rather than
    // read past its end.
    if (query.terms.empty() || counts.size() < query.terms.size()) return false;
    char display[wiki_title_size];
    // The view need not end in a NUL, which wiki_title_display reads up to, hence the copy.
    const std::string title_text(title);
    wiki_title_display(title_text.c_str(), display, sizeof display);
    const std::string lower_title = s_lowered(display);

    size_t in_title = 0;
    long long score = 0;
    for (size_t t = 0; t < query.terms.size(); ++t) {
        const bool title_has = s_contains(query.terms[t], lower_title);
        // A single term found in neither place rejects the page. hit is written only after the
        // loop, so it is unchanged on false.
        if (!title_has && counts[t].body == 0) return false;
        if (title_has) ++in_title;
        // An occurrence in a heading is already among the body's, so only the remaining weight is
        // added: three in the body, one of them in a heading, give 3 + 1 * 9 = 12.
        score += counts[t].body + counts[t].heading * (s_score_heading - 1);
    }

    // The tests go from narrow to wide, because an equal title also starts with and contains the
    // query. At most one bonus is added.
    const std::string_view whole(query.joined);
    if (lower_title == whole)
        score += s_score_title_equal;
    else if (std::string_view(lower_title).starts_with(whole))
        score += s_score_title_prefix;
    else if (lower_title.find(whole) != std::string::npos)
        score += s_score_title_inside;

    hit.title = title_text;
    hit.score = s_clamped(score);
    // Only equality looks at the order of the terms: for Main_Page the query "main page" is exact,
    // while "page main" reaches SEARCH_TIER_TITLE_ALL, without a title bonus.
    if (lower_title == whole)
        hit.tier = SEARCH_TIER_TITLE_EXACT;
    else if (in_title == query.terms.size())
        hit.tier = SEARCH_TIER_TITLE_ALL;
    else
        hit.tier = in_title > 0 ? SEARCH_TIER_TITLE_SOME : SEARCH_TIER_TEXT;
    return true;
}

// Must agree with s_contains on the display form, or a page would be judged differently by its
// title here and in search_rank_counts. A title without a NUL makes find return npos, and min then
// takes the size limit.
bool search_title_has(const search_term &term, std::string_view title) {
    /* The display form as wiki_title_display makes it ('_' read as a space,
     * cut to its buffer), matched as it is made: every title of the wiki
     * passes here, so nothing is copied. */
    title = title.substr(0, std::min(title.find('\0'), wiki_title_size - 1));
    const std::string &p = term.text;
    size_t k = 0;
    for (char c : title) {
        c = c == '_' ? ' ' : s_lower(c);
        while (k > 0 && c != p[k])
            k = term.fail[k - 1];
        if (c == p[k]) ++k;
        // Returning on the first full match also means k is not used as an index once it equals
        // p.size().
        if (k == p.size()) return true;
    }
    return false;
}

void search_sort_hits(std::vector<search_hit> &hits, size_t first) {
    const auto better = [](const search_hit &a, const search_hit &b) {
        if (a.tier != b.tier) return a.tier > b.tier;
        if (a.score != b.score) return a.score > b.score;
        // The title breaks ties, so hits with different titles keep one order however many are
        // asked for.
        return a.title < b.title;
    };
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(std::min(first, hits.size())), hits.end(),
                      better);
}

// One pass from left to right in which an opener without its closer is taken as ordinary text. The
// four finders keep the searches for closers linear.
std::string search_plain_text(std::string_view w) {
    std::string out;
    out.reserve(w.size());
    s_next_finder comment_end{w, "-->"};
    s_next_finder tag_end{w, ">"};
    s_next_finder link_end{w, "]]"};
    s_next_finder bracket_end{w, "]"};
    bool line_start = true;
    auto space = [&] {
        if (!out.empty() && out.back() != ' ') out += ' ';
    };
    size_t i = 0;
    while (i < w.size()) {
        const char c = w[i];
        if (line_start) {
            /* Heading, list, indent and table marks open a line. */
            size_t j = i;
            while (j < w.size() && std::string_view("=*#:;|!{}-").find(w[j]) != std::string_view::npos)
                ++j;
            // The marks become one space at most. In "== History ==" the opening run goes here and
            // the closing run in the branch for doubled marks, which leaves "History".
            if (j > i) space();
            i = j;
            line_start = false;
            continue;
        }
        if (c == '\n' || s_blank(c)) {
            space();
            line_start = c == '\n';
            ++i;
        } else if (w.substr(i, 4) == "<!--" && comment_end.at(i + 4) != std::string_view::npos) {
            // No space is put in place of a comment, so the text on both sides joins: "a<!-- x
            // -->b" reads "ab". A tag does separate: "a<br>b" reads "a b".
            i = comment_end.at(i + 4) + 3;
        } else if (c == '<' && i + 1 < w.size() &&
                   (std::isalpha(static_cast<unsigned char>(w[i + 1])) || w[i + 1] == '/') &&
                   tag_end.at(i) != std::string_view::npos) {
            space();
            i = tag_end.at(i) + 1;
        } else if (w.substr(i, 2) == "[[" && link_end.at(i + 2) != std::string_view::npos) {
            const size_t end = link_end.at(i + 2);
            std::string_view inner = w.substr(i + 2, end - i - 2);
            const size_t bar = inner.find('|');
            // The label replaces the target: [[Main_Page|home]] reads "home", and without a bar
            // the target itself is shown. Only the first bar divides them.
            if (bar != std::string_view::npos) inner.remove_prefix(bar + 1);
            for (char l : inner) {
                if (s_blank(l))
                    space();
                else if (l != '[' && l != ']')
                    out += l;
            }
            i = end + 2;
        } else if (c == '[' && (w.substr(i + 1, 7) == "http://" || w.substr(i + 1, 8) == "https://") &&
                   bracket_end.at(i) != std::string_view::npos) {
            const size_t end = bracket_end.at(i);
            const std::string_view inner = w.substr(i + 1, end - i - 1);
            const size_t gap = inner.find(' ');
            // The label after the first space is kept; a link without one shows its address.
            out.append(gap == std::string_view::npos ? inner : inner.substr(gap + 1));
            i = end + 1;
        } else if (c == '\'' && i + 1 < w.size() && w[i + 1] == '\'') {
            // Takes the whole run, so bold, italic and both together vanish alike. A single
            // apostrophe, as in "don't", is ordinary text.
            while (i < w.size() && w[i] == '\'')
                ++i;
        } else if ((c == '|' || c == '!' || c == '=') && i + 1 < w.size() && w[i + 1] == c) {
            /* Cell separators and a heading's closing run. */
            space();
            while (i < w.size() && w[i] == c)
                ++i;
        } else {
            out += c;
            ++i;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    // space() does not open the text with a space, but an external link's label is appended as it
    // stands and may begin with one.
    if (!out.empty() && out.front() == ' ') out.erase(0, 1);
    return out;
}

std::string search_snippet(const search_query &query, std::string_view wikitext) {
    const std::string plain = search_plain_text(wikitext);
    const std::string lower = s_lowered(plain);
    size_t first = std::string::npos;
    for (const search_term &term : query.terms)
        s_each_match(term, lower, [&](size_t pos) {
            // Stopping at each term's first match is enough, as only the earliest over all terms
            // is wanted.
            first = std::min(first, pos);
            return false;
        });
    // No term in the text, as when only the title matched: the window opens at the beginning.
    if (first == std::string::npos) first = 0;
    // A match at byte 200 of a long text gives the window 140 to 340 before its edges are
    // adjusted.
    size_t start = first < s_snippet_before ? 0 : first - s_snippet_before;
    size_t end = std::min(plain.size(), first + s_snippet_after);
    /* Whole words at the edges where possible, whole characters always. */
    if (start > 0) {
        const size_t gap = plain.find(' ', start);
        // The start moves forward only while it stays at or before the match, and the end moves
        // back only while it stays after the match's first byte.
        if (gap != std::string::npos && gap < first) start = gap + 1;
    }
    if (end < plain.size()) {
        const size_t gap = plain.rfind(' ', end);
        if (gap != std::string::npos && gap > first) end = gap;
    }
    // Needed where no suitable space was found and an edge is still at a plain byte count.
    start = s_char_start(plain, start);
    end = s_char_start(plain, end);
    return plain.substr(start, end - start);
}

void search_write_highlighted(FILE *out, const search_query &query, std::string_view snippet) {
    const std::string lower = s_lowered(snippet);
    /* marked[i]: byte i lies inside some term's occurrence. */
    std::vector<bool> marked(snippet.size(), false);
    // Marking bytes first merges matches that overlap or touch: with the terms "ab" and "bc",
    // "abc" gets one <mark> rather than two crossing ones.
    for (const search_term &term : query.terms)
        s_each_match(term, lower, [&](size_t pos) {
            std::fill(marked.begin() + static_cast<long>(pos),
                      marked.begin() + static_cast<long>(pos + term.text.size()), true);
            return true;
        });
    size_t i = 0;
    while (i < snippet.size()) {
        size_t j = i;
        while (j < snippet.size() && marked[j] == marked[i])
            ++j;
        // Escaping comes after matching and run by run, so a term cannot match inside an entity
        // such as &amp;amp;. The copy supplies the NUL that html_escape_f's argument needs.
        const std::string run(snippet.substr(i, j - i));
        if (marked[i]) std::fputs("<mark>", out);
        html_escape_f(out, run.c_str());
        if (marked[i]) std::fputs("</mark>", out);
        i = j;
    }
}
