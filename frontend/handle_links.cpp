/* What links here (/links/Title): the pages whose text links to the title,
 * read from the engine's links document of each page, and the pages that
 * redirect to it ("#REDIRECT [[Title]]"). */
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "handlers.h"
#include "hb_cgi.h"
#include "json_scan.h"
#include "request.h"
#include "wikidb_ext.h"
#include "wtcore.h"

namespace {

constexpr size_t s_heading_size = 300;

/* The stored title a link target names: its "#section" dropped, then
 * normalised as a typed title.  "" for an in-page link. */
void s_target_title(std::string_view target, char *dst, size_t dst_size) {
    const size_t hash = target.find('#');
    if (hash != std::string_view::npos) target = target.substr(0, hash);
    const std::string t(target);
    wiki_normalize_title(t.c_str(), dst, dst_size);
}

/* The target of a page whose text starts with "#REDIRECT [[Target]]"
 * (letter case ignored, blanks allowed around), else "". */
std::string s_redirect_target(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    constexpr std::string_view word = "#redirect";
    if (text.size() - i < word.size()) return "";
    for (size_t k = 0; k < word.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(text[i + k])) != word[k]) return "";
    i += word.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ':'))
        ++i;
    if (text.substr(i, 2) != "[[") return "";
    const size_t end = text.find_first_of("]|\n", i + 2);
    if (end == std::string_view::npos) return "";
    return std::string(text.substr(i + 2, end - i - 2));
}

/* The store's link extractor: what a page text links to, as this page
 * compares titles. */
void s_extract_links(const char *text, wikidb_link_sink sink, void *sink_data) {
    try {
        char normalized[wiki_title_size];
        const std::string redirect = s_redirect_target(text);
        if (!redirect.empty()) {
            s_target_title(redirect, normalized, sizeof normalized);
            sink(sink_data, normalized, 1);
            return;
        }
        const char *links = wtcore_extract_links_json(text);
        if (!links) return;
        const std::string_view doc(links);
        char target[wiki_title_size];
        for (size_t pos = json_scan_member(doc, 0, "target", target, sizeof target); pos != json_scan_npos;
             pos = json_scan_member(doc, pos, "target", target, sizeof target)) {
            s_target_title(target, normalized, sizeof normalized);
            sink(sink_data, normalized, 0);
        }
    } catch (const std::bad_alloc &) {
        /* The store is told nothing more; it cannot throw back across C. */
    }
}

struct backlinks {
    std::vector<std::string> links;
    std::vector<std::string> redirects;
};

std::vector<std::string> s_titles(const char *list) {
    std::vector<std::string> titles;
    const std::string_view names(list ? list : "");
    size_t pos = 0;
    char page[wiki_title_size];
    while (json_scan_next_string(names, pos, page, sizeof page)) titles.emplace_back(page);
    return titles;
}

backlinks s_find_backlinks(wikidb_handle *db, const char *title) {
    wikidb_set_link_extractor(db, s_extract_links);
    wikidb_backlinks found{};
    wikidb_find_backlinks(db, title, &found);
    return {s_titles(found.links), s_titles(found.redirects)};
}

void s_write_json_list(const char *key, const std::vector<std::string> &titles, bool last) {
    std::fprintf(stdout, "  \"%s\": [", key);
    for (size_t i = 0; i < titles.size(); ++i) {
        std::fputs(i ? ", \"" : "\"", stdout);
        json_escape_f(stdout, titles[i].c_str());
        std::fputs("\"", stdout);
    }
    std::fprintf(stdout, "]%s\n", last ? "" : ",");
}

void s_write_html_list(const std::vector<std::string> &titles) {
    std::fputs("<ul class=\"tsy-backlinks\">\n", stdout);
    for (const std::string &t : titles) {
        char display[wiki_title_size];
        wiki_title_display(t.c_str(), display, sizeof display);
        html_write_line(stdout, "  <li><a href=\"/wiki/%s\">%s</a></li>\n",
                        {wiki_title_url_of(t.c_str()).text, display});
    }
    std::fputs("</ul>\n", stdout);
}

}  // namespace

int handle_links(const char *title_arg) {
    request req;
    request_begin(req, {REQUEST_TITLE | REQUEST_STORE, "/links/", nullptr}, title_arg);
    const backlinks found = s_find_backlinks(req.db.get(), req.title);

    if (req.json) {
        request_json();
        std::fputs("{\n  \"title\": ", stdout);
        json_write_string(stdout, req.title);
        std::fputs(",\n", stdout);
        s_write_json_list("links", found.links, false);
        s_write_json_list("redirects", found.redirects, true);
        std::fputs("}\n", stdout);
        return request_end(req);
    }
    char display[wiki_title_size];
    wiki_title_display(req.title, display, sizeof display);
    char heading[s_heading_size];
    hb_snprintf(heading, sizeof heading, "What links here: %s", display);
    request_page(req, heading, nullptr, "links");
    html_write_line(stdout, "<p>Pages that link to <a href=\"/wiki/%s\">%s</a>:</p>\n",
                    {wiki_title_url_of(req.title).text, display});
    if (found.links.empty())
        std::fputs("<p>No page links here.</p>\n", stdout);
    else
        s_write_html_list(found.links);
    if (!found.redirects.empty()) {
        std::fputs("<h2>Redirects to this page</h2>\n", stdout);
        s_write_html_list(found.redirects);
    }
    return request_end(req);
}
