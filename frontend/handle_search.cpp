/* Search (/search?q=...&offset=N): every page holding all the words and
 * quoted phrases of the query (and filed in each "incategory:Name" it
 * names), best first, shown a page of results at a
 * time with highlighted snippets; in JSON, the same page of results with
 * the total count. */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "handlers.h"
#include "hb_cgi.h"
#include "page_links.h"
#include "request.h"
#include "search_rank.h"
#include "wikidb_ext.h"

namespace {

/* Headings are held in arrays of this size. */
constexpr size_t s_heading_size = 300;
constexpr size_t s_query_size = 1024;
/* Hits shown on one page of results. */
constexpr size_t s_results_per_page = 20;

/* Every page of the store's list that answers the query, in no order.  The
 * store counts the terms in the texts its index holds as they are on disk;
 * other pages, and queries with a term it cannot count, are read.  A page
 * whose text lacks a counted term is not read: only its title can answer.
 * The ranking does not depend on how the counts are found. */
std::vector<search_hit> s_find_hits(wikidb_handle *db, const search_query &query) {
    std::vector<search_hit> hits;
    if (query.terms.empty()) return hits;
    std::vector<const char *> terms;
    for (const search_term &term : query.terms)
        terms.push_back(term.text.c_str());
    const int64_t *counts = nullptr;
    wikidb_titles pages{};
    if (wikidb_search_pages(db, terms.data(), terms.size(), &pages, &counts) != 0) return hits;
    /* The list and the counts stay valid while page texts are read: the
     * store keeps them apart. */
    const size_t stride = 2 * terms.size();
    std::vector<search_count> known(terms.size());
    for (size_t page = 0; page < pages.count; ++page) {
        const char *const title = pages.items[page];
        const int64_t *c = counts ? counts + page * stride : nullptr;
        if (!title[0]) continue;
        const bool counted = c != nullptr;
        bool read = !counted, lacking = false;
        for (size_t t = 0; counted && !lacking && t < terms.size(); ++t) {
            known[t] = {c[2 * t], c[2 * t + 1]};
            read = read || known[t].body < 0;
            lacking = known[t].body == 0 && !search_title_has(query.terms[t], title);
        }
        if (lacking) continue;
        search_hit hit;
        if (read ? search_rank_page(query, title, wikidb_get_page(db, title), hit)
                 : search_rank_counts(query, title, known, hit))
            hits.push_back(std::move(hit));
    }
    return hits;
}

/* The query without its "incategory:Name" filters (a name with spaces in
 * double quotes, or with underscores), and the categories they name. */
struct category_filter {
    std::string rest;
    std::vector<std::string> categories;
};

category_filter s_take_categories(std::string_view query) {
    constexpr std::string_view key = "incategory:";
    category_filter filter;
    size_t pos = 0;
    while (pos < query.size()) {
        const size_t at = query.find(key, pos);
        const bool starts_word = at != std::string_view::npos && (at == 0 || query[at - 1] == ' ');
        if (at == std::string_view::npos || !starts_word) {
            const size_t upto = at == std::string_view::npos ? query.size() : at + key.size();
            filter.rest.append(query.substr(pos, upto - pos));
            pos = upto;
            continue;
        }
        filter.rest.append(query.substr(pos, at - pos));
        size_t start = at + key.size(), end;
        if (start < query.size() && query[start] == '"') {
            end = query.find('"', ++start);
            if (end == std::string_view::npos) end = query.size();
            pos = std::min(end + 1, query.size());
        } else {
            end = std::min(query.find(' ', start), query.size());
            pos = end;
        }
        const std::string title = page_category_title("Category:" + std::string(query.substr(start, end - start)));
        if (!title.empty()) filter.categories.push_back(title);
    }
    return filter;
}

/* Keeps the hits whose pages every category of the filter holds; with no
 * words to search for, every page they all hold is a hit, in title order. */
void s_filter_by_categories(wikidb_handle *db, const search_query &query, const std::vector<std::string> &categories,
                            std::vector<search_hit> &hits) {
    std::vector<std::string> members;
    for (size_t i = 0; i < categories.size(); ++i) {
        wikidb_category found{};
        std::vector<std::string> in_this;
        if (wikidb_category_members(db, categories[i].c_str(), &found) == 0)
            in_this.assign(found.pages.items, found.pages.items + found.pages.count);
        std::ranges::sort(in_this);
        if (i == 0) {
            members = std::move(in_this);
        } else {
            std::vector<std::string> both;
            std::ranges::set_intersection(members, in_this, std::back_inserter(both));
            members = std::move(both);
        }
    }
    if (query.terms.empty()) {
        hits.clear();
        for (std::string &title : members) hits.push_back({std::move(title), SEARCH_TIER_TEXT, 0});
        return;
    }
    std::erase_if(hits, [&](const search_hit &hit) { return !std::ranges::binary_search(members, hit.title); });
}

/* The offset parameter: a count of hits to skip, 0 when absent or not a
 * positive number; one past the last hit moves to the last page. */
size_t s_offset(const request &req, size_t total) {
    const long long value = std::strtoll(request_param(req, "offset").c_str(), nullptr, 10);
    if (value <= 0 || total == 0) return 0;
    if (static_cast<unsigned long long>(value) < total) return static_cast<size_t>(value);
    return (total - 1) / s_results_per_page * s_results_per_page;
}

struct shown_hit {
    const search_hit *hit;
    std::string snippet;
};

/* Snippets of the hits on this page only: the texts are read again, which
 * costs s_results_per_page reads instead of holding every text. */
std::vector<shown_hit> s_shown(wikidb_handle *db, const search_query &query, const std::vector<search_hit> &hits,
                               size_t offset) {
    std::vector<shown_hit> shown;
    for (size_t i = offset; i < hits.size() && i < offset + s_results_per_page; ++i) {
        const char *text = wikidb_get_page(db, hits[i].title.c_str());
        shown.push_back({&hits[i], text ? search_snippet(query, text) : std::string()});
    }
    return shown;
}

void s_write_search_json(FILE *out, const char *query, size_t total, size_t offset, const std::vector<shown_hit> &shown) {
    std::fputs("{\n  \"query\": \"", out);
    json_escape_f(out, query);
    std::fprintf(out, "\",\n  \"total\": %zu,\n  \"offset\": %zu,\n  \"results\": [\n", total, offset);
    for (size_t i = 0; i < shown.size(); ++i) {
        std::fputs("    {\n      \"title\": \"", out);
        json_escape_f(out, shown[i].hit->title.c_str());
        std::fputs("\",\n      \"snippet\": ", out);
        json_write_string(out, shown[i].snippet.c_str());
        std::fprintf(out, ",\n      \"score\": %d\n", shown[i].hit->score);
        std::fprintf(out, "    }%s\n", i + 1 < shown.size() ? "," : "");
    }
    std::fputs("  ]\n}\n", out);
}

/* The previous/next links around a page of results. */
void s_write_pager(FILE *out, const char *query, size_t total, size_t offset) {
    if (total <= s_results_per_page) return;
    char encoded[s_query_size * 3];
    url_encode(query, encoded, sizeof encoded);
    std::fputs("<nav class=\"tsy-pager\" aria-label=\"Result pages\">\n", out);
    if (offset > 0) {
        const size_t prev = offset > s_results_per_page ? offset - s_results_per_page : 0;
        char link[sizeof encoded + 64];
        hb_snprintf(link, sizeof link, "/search?q=%s&offset=%zu", encoded, prev);
        html_write_line(out, "  <a rel=\"prev\" href=\"%s\">← Previous 20</a>\n", {link});
    }
    if (offset + s_results_per_page < total) {
        char link[sizeof encoded + 64];
        hb_snprintf(link, sizeof link, "/search?q=%s&offset=%zu", encoded, offset + s_results_per_page);
        html_write_line(out, "  <a rel=\"next\" href=\"%s\">Next 20 →</a>\n", {link});
    }
    std::fputs("</nav>\n", out);
}

void s_write_search_html(request &req, const char *query, const search_query &parsed, size_t total, size_t offset,
                         const std::vector<shown_hit> &shown) {
    char heading[s_heading_size];
    hb_snprintf(heading, sizeof heading, "Search results for \"%s\"", query);
    request_page(req, heading, nullptr, "search");
    std::fputs("<form action=\"/search\" method=\"get\" style=\"margin-bottom: 24px;\">\n", req.out);
    html_write_line(req.out,
                    "  <input type=\"search\" name=\"q\" value=\"%s\" aria-label=\"Search words\" "
                    "style=\"padding: 8px 12px; width: 340px; max-width: 100%; font-size: 14px; border: 1px solid "
                    "#a2a9b1; border-radius: 2px;\">\n",
                    {query});
    std::fputs("  <button type=\"submit\" class=\"tsy-btn-primary\" style=\"padding: 8px 16px;\">Search</button>\n"
               "</form>\n",
               req.out);

    /* A query that names a page offers the page itself. */
    char exact[wiki_title_size];
    wiki_normalize_title(query, exact, sizeof exact);
    if (exact[0] && std::strchr(query, '"') == nullptr && wikidb_get_page(req.db.get(), exact)) {
        char display[wiki_title_size];
        wiki_title_display(exact, display, sizeof display);
        html_write_line(req.out,
                        "<p class=\"tsy-search-go\">Go to page: <a href=\"/wiki/%s\"><strong>%s</strong></a></p>\n",
                        {wiki_title_url_of(exact).text, display});
    }

    if (total > 0) {
        std::fprintf(req.out, "<p>Found <strong>%zu</strong> result(s)", total);
        if (total > s_results_per_page) std::fprintf(req.out, ", showing %zu to %zu", offset + 1, offset + shown.size());
        std::fputs(":</p>\n<ul class=\"tsy-search-results\">\n", req.out);
        for (const shown_hit &s : shown) {
            char display[wiki_title_size];
            wiki_title_display(s.hit->title.c_str(), display, sizeof display);
            std::fputs("  <li>\n", req.out);
            html_write_line(req.out,
                            "    <div class=\"tsy-search-title\"><a href=\"/wiki/%s\"><strong>%s</strong></a></div>\n",
                            {wiki_title_url_of(s.hit->title.c_str()).text, display});
            if (!s.snippet.empty()) {
                std::fputs("    <div class=\"tsy-search-snippet\">", req.out);
                search_write_highlighted(req.out, parsed, s.snippet);
                std::fputs("</div>\n", req.out);
            }
            std::fputs("  </li>\n", req.out);
        }
        std::fputs("</ul>\n", req.out);
        s_write_pager(req.out, query, total, offset);
    } else {
        html_write_line(req.out, "<p>There were no results matching the query <strong>\"%s\"</strong>.</p>\n", {query});
        /* Offered only for a query that is a title the editor takes. */
        char title[wiki_title_size];
        wiki_normalize_title(query, title, sizeof title);
        if (title[0] && !req.cfg.read_only && std::strlen(query) < sizeof title &&
            !wiki_title_refused(req.db.get(), title)) {
            char url[wiki_title_url_size];
            wiki_title_url(title, url, sizeof url);
            html_write_line(req.out,
                            "<p>You can <a class=\"new\" href=\"/edit/%s\">create the page \"%s\"</a> on this "
                            "wiki!</p>\n",
                            {url, query});
        }
    }
}

}  // namespace

void handle_search(request &req) {
    char query[s_query_size];
    hb_strlcpy(query, request_param(req, "q"), sizeof query);
    if (!query[0]) hb_strlcpy(query, request_param(req, "search"), sizeof query);

    const category_filter filter = s_take_categories(query);
    const search_query parsed = search_parse_query(filter.rest);
    std::vector<search_hit> hits = s_find_hits(req.db.get(), parsed);
    if (!filter.categories.empty()) s_filter_by_categories(req.db.get(), parsed, filter.categories, hits);
    const size_t offset = s_offset(req, hits.size());
    search_sort_hits(hits, offset + s_results_per_page);
    const std::vector<shown_hit> shown = s_shown(req.db.get(), parsed, hits, offset);

    if (req.json) {
        request_json(req);
        s_write_search_json(req.out, query, hits.size(), offset, shown);
    } else {
        s_write_search_html(req, query, parsed, hits.size(), offset, shown);
    }
}
