/* search_rank: what a search query means and how a page answers it,
 * independent of how candidate pages are found.  The search handler feeds
 * it the pages of the store's list that the store's text index cannot rule
 * out, and gets back ranked hits and highlighted snippets.
 *
 * A query is a list of terms: each word, and each "quoted phrase" as a
 * whole.  A page is a hit when every term occurs, ASCII letter case
 * ignored, in its title (display form) or its text.  Hits rank by how much
 * of the title the query covers, then by score (terms in headings count
 * more than terms in the body; every occurrence counts), then by title.
 * All matching runs in time linear in the page text.
 */
#ifndef HALBRIN_SEARCH_RANK_H
#define HALBRIN_SEARCH_RANK_H

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/* A query of more terms is cut: every term costs a pass over each page. */
constexpr size_t search_max_terms = 16;
/* A longer term is cut; no title is longer, and snippets stay readable. */
constexpr size_t search_max_term_size = 255;

struct search_term {
    /* Lower-case ASCII bytes, never empty. */
    std::string text;
    /* Knuth-Morris-Pratt failure table of text, for a linear scan. */
    std::vector<size_t> fail;
};

struct search_query {
    std::vector<search_term> terms;
    /* The terms joined by single spaces: what an exactly matching title
     * reads like in display form, letter case ignored. */
    std::string joined;
};

/* How a hit's title relates to the query; a higher tier ranks first. */
enum search_tier : int {
    SEARCH_TIER_TEXT = 0,        /* no term in the title */
    SEARCH_TIER_TITLE_SOME = 1,  /* some terms in the title */
    SEARCH_TIER_TITLE_ALL = 2,   /* every term in the title */
    SEARCH_TIER_TITLE_EXACT = 3, /* the title is the query */
};

struct search_hit {
    /* The title as the caller gave it (for the store's list, JSON-escaped). */
    std::string title;
    int tier = SEARCH_TIER_TEXT;
    int score = 0;
};

/* How often a term occurs in a page's text (ASCII letter case ignored,
 * overlapping occurrences counted), and how often in the texts of its
 * headings (page_headings). */
struct search_count {
    long long body = 0;
    long long heading = 0;
};

/* Splits q into terms: runs of non-blank bytes, and "quoted phrases" (a
 * quote left open runs to the end), lower-cased, "_" read as a space.  Empty
 * phrases are dropped; at most search_max_terms terms of at most
 * search_max_term_size bytes.  No terms for a blank query. */
search_query search_parse_query(std::string_view q);

/* Whether the page `title` with `text` (null for none) answers query; on
 * true, hit holds its title, tier and score.  A query without terms
 * matches nothing. */
bool search_rank_page(const search_query &query, std::string_view title, const char *text, search_hit &hit);

/* search_rank_page for a page whose text is known only by counts, one for
 * each term of the query in order: the same answer as from the text. */
bool search_rank_counts(const search_query &query, std::string_view title, std::span<const search_count> counts,
                        search_hit &hit);

/* Whether the display form of title holds term, ASCII letter case ignored:
 * a page whose text lacks a term still answers the query when its title
 * holds it. */
bool search_title_has(const search_term &term, std::string_view title);

/* Puts the best `first` hits at the front of hits, best first: tier, then
 * score, then title byte order (all of them when first is not less than
 * their number); the others follow in no order.  A page of results needs
 * no more, and a common word hits thousands of pages. */
void search_sort_hits(std::vector<search_hit> &hits, size_t first);

/* The readable text of wikitext: markup removed (tags, comments, link
 * brackets and targets, bold and italic quotes, heading, list and table
 * marks), every run of white space one space.  Linear in the text. */
std::string search_plain_text(std::string_view wikitext);

/* A window of the plain text of wikitext around the first occurrence of a
 * term (its start when none occurs), cut on character boundaries. */
std::string search_snippet(const search_query &query, std::string_view wikitext);

/* Writes snippet HTML-escaped to out with every occurrence of a term
 * wrapped in <mark>. */
void search_write_highlighted(FILE *out, const search_query &query, std::string_view snippet);

#endif
