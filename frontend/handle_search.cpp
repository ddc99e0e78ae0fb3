/* Search (/search?q=...): page titles and texts holding the query, ASCII
 * letter case ignored, scored and shown with snippets. */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "handlers.h"
#include "hb_cgi.h"
#include "json_scan.h"
#include "request.h"

namespace {

/* Headings are held in arrays of this size. */
constexpr size_t s_heading_size = 300;

/* The result table is a fixed array; the scan stops once it is full. */
constexpr size_t s_max_search_results = 64;
constexpr size_t s_snippet_size = 512;
/* Bytes of page text shown before and after a match. */
constexpr size_t s_snippet_before = 40;
constexpr size_t s_snippet_after = 60;
constexpr size_t s_query_size = 1024;

constexpr int s_score_title_equal = 100;
constexpr int s_score_title_prefix = 50;
constexpr int s_score_title_inside = 25;
constexpr int s_score_text = 10;

struct search_hit {
    char title[wiki_title_size];
    char snippet[s_snippet_size];
    int score;
};

void s_lower_ascii(char *text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
}

int s_title_score(const char *title, std::string_view lower_query) {
    char lower[wiki_title_size];
    hb_strlcpy(lower, title, sizeof lower);
    s_lower_ascii(lower, std::strlen(lower));
    const std::string_view t(lower);
    if (t == lower_query) return s_score_title_equal;
    if (t.starts_with(lower_query)) return s_score_title_prefix;
    if (t.find(lower_query) != std::string_view::npos) return s_score_title_inside;
    return 0;
}

/* Adds the text score to hit and fills its snippet when the page text holds
 * the query.  Without memory for the lower-case copy the text cannot
 * match. */
void s_match_text(const char *text, std::string_view lower_query, size_t query_len, search_hit &hit) {
    const size_t len = std::strlen(text);
    hb_heap_text lower(static_cast<char *>(std::malloc(len + 1)));
    if (!lower) return;
    std::memcpy(lower.get(), text, len + 1);
    s_lower_ascii(lower.get(), len);
    const size_t p = std::string_view(lower.get(), len).find(lower_query);
    if (p == std::string_view::npos) return;
    hit.score += s_score_text;
    const size_t start = p < s_snippet_before ? 0 : p - s_snippet_before;
    const size_t end = std::min(len, p + query_len + s_snippet_after);
    const size_t n = std::min(end - start, sizeof hit.snippet - 1);
    std::memcpy(hit.snippet, text + start, n);
    hit.snippet[n] = '\0';
}

/* Fills hits from the store's page list (titles as written there); returns
 * how many were found. */
size_t s_search_pages(wikidb_handle *db, std::string_view list, const char *query, search_hit *hits) {
    char lower_query[wiki_title_size];
    hb_strlcpy(lower_query, query, sizeof lower_query);
    s_lower_ascii(lower_query, std::strlen(lower_query));
    const size_t query_len = std::strlen(query);
    size_t count = 0;
    size_t pos = 0;
    while (count < s_max_search_results) {
        search_hit &hit = hits[count];
        if (!json_scan_next_string(list, pos, hit.title, sizeof hit.title)) break;
        if (!hit.title[0]) continue;
        hit.score = s_title_score(hit.title, lower_query);
        hit.snippet[0] = '\0';
        const char *text = wikidb_get_page(db, hit.title);
        if (text && *text) s_match_text(text, lower_query, query_len, hit);
        if (hit.score > 0) ++count;
    }
    return count;
}

void s_write_search_json(const char *query, const search_hit *hits, size_t count) {
    std::fputs("{\n  \"query\": \"", stdout);
    json_escape_f(stdout, query);
    std::fputs("\",\n  \"results\": [\n", stdout);
    for (size_t i = 0; i < count; ++i) {
        std::fputs("    {\n      \"title\": \"", stdout);
        json_write_listed_title(stdout, hits[i].title);
        std::fputs("\",\n      \"snippet\": ", stdout);
        json_write_string(stdout, hits[i].snippet);
        std::fprintf(stdout, ",\n      \"score\": %d\n", hits[i].score);
        std::fprintf(stdout, "    }%s\n", i + 1 < count ? "," : "");
    }
    std::fputs("  ]\n}\n", stdout);
}

void s_write_search_html(request &req, const char *query, const search_hit *hits, size_t count) {
    char heading[s_heading_size];
    hb_snprintf(heading, sizeof heading, "Search results for \"%s\"", query);
    request_page(req, heading, nullptr, "search");
    std::fputs("<form action=\"/search\" method=\"get\" style=\"margin-bottom: 24px;\">\n", stdout);
    html_write_line(stdout,
                    "  <input type=\"search\" name=\"q\" value=\"%s\" style=\"padding: 8px 12px; width: 340px; "
                    "font-size: 14px; border: 1px solid #a2a9b1; border-radius: 2px;\">\n",
                    {query});
    std::fputs("  <button type=\"submit\" class=\"tsy-btn-primary\" style=\"padding: 8px 16px;\">Search</button>\n"
               "</form>\n",
               stdout);
    if (count > 0) {
        std::fprintf(stdout, "<p>Found <strong>%d</strong> result(s):</p>\n", static_cast<int>(count));
        std::fputs("<ul style=\"line-height: 1.8; list-style-type: none; padding-left: 0;\">\n", stdout);
        for (size_t i = 0; i < count; ++i) {
            char display[wiki_title_size];
            wiki_title_display(hits[i].title, display, sizeof display);
            char url[wiki_title_url_size];
            wiki_title_url(hits[i].title, url, sizeof url);
            std::fputs("  <li style=\"margin-bottom: 16px;\">\n", stdout);
            html_write_line(stdout,
                            "    <div style=\"font-size: 16px;\"><a href=\"/wiki/%s\"><strong>%s</strong></a></div>\n",
                            {url, display});
            if (hits[i].snippet[0])
                html_write_line(stdout,
                                "    <div style=\"color: #444; font-size: 13px; margin-top: 2px;\">...%s...</div>\n",
                                {hits[i].snippet});
            std::fputs("  </li>\n", stdout);
        }
        std::fputs("</ul>\n", stdout);
    } else {
        html_write_line(stdout, "<p>There were no results matching the query <strong>\"%s\"</strong>.</p>\n",
                        {query});
        if (query[0] && !req.cfg.read_only) {
            char url[wiki_title_url_size];
            wiki_title_url(query, url, sizeof url);
            html_write_line(stdout,
                            "<p>You can <a class=\"new\" href=\"/edit/%s\">create the page \"%s\"</a> on this "
                            "wiki!</p>\n",
                            {url, query});
        }
    }
}

}  // namespace

int handle_search() {
    request req;
    request_begin(req, {REQUEST_STORE, {}, nullptr});
    char query[s_query_size];
    hb_strlcpy(query, cgi_query("q"), sizeof query);
    if (!query[0]) hb_strlcpy(query, cgi_query("search"), sizeof query);

    const char *list = wikidb_list_pages_json(req.db.get(), "");
    search_hit hits[s_max_search_results];
    size_t count = 0;
    if (query[0] && list && list[0] == '[') count = s_search_pages(req.db.get(), list, query, hits);

    if (req.json) {
        request_json();
        s_write_search_json(query, hits, count);
    } else {
        s_write_search_html(req, query, hits, count);
    }
    return request_end(req);
}
