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

/* A fragment every link to title must contain: its longest "_"-free run
 * after the first byte (the only byte normalising may change).  Empty when
 * there is none, which lets every page through. */
std::string_view s_needle(std::string_view title) {
    std::string_view best;
    size_t start = 1;
    while (start < title.size()) {
        size_t end = title.find('_', start);
        if (end == std::string_view::npos) end = title.size();
        if (end - start > best.size()) best = title.substr(start, end - start);
        start = end + 1;
    }
    return best;
}

bool s_links_to(const char *text, std::string_view title) {
    const char *links = wtcore_extract_links_json(text);
    if (!links) return false;
    const std::string_view doc(links);
    char target[wiki_title_size];
    char normalized[wiki_title_size];
    for (size_t pos = json_scan_member(doc, 0, "target", target, sizeof target); pos != json_scan_npos;
         pos = json_scan_member(doc, pos, "target", target, sizeof target)) {
        s_target_title(target, normalized, sizeof normalized);
        if (title == normalized) return true;
    }
    return false;
}

struct backlinks {
    std::vector<std::string> links;
    std::vector<std::string> redirects;
};

backlinks s_find_backlinks(wikidb_handle *db, const char *title) {
    backlinks found;
    const char *list = wikidb_list_pages_json(db, "");
    if (!list || list[0] != '[') return found;
    const std::string_view names(list);
    const std::string needle(s_needle(title));
    /* The store's text index rules out the pages that certainly lack the
     * needle, so only the others are read. */
    if (!needle.empty()) wikidb_search_prepare(db, needle.c_str());
    size_t pos = 0;
    char page[wiki_title_size];
    while (json_scan_next_string(names, pos, page, sizeof page)) {
        if (!page[0] || std::strcmp(page, title) == 0) continue;
        if (!needle.empty() && !wikidb_search_may_match(db, page)) continue;
        const char *text = wikidb_get_page(db, page);
        if (!text || (!needle.empty() && !std::strstr(text, needle.c_str()))) continue;
        const std::string redirect = s_redirect_target(text);
        char normalized[wiki_title_size];
        if (!redirect.empty()) {
            s_target_title(redirect, normalized, sizeof normalized);
            if (std::strcmp(normalized, title) == 0) found.redirects.emplace_back(page);
        } else if (s_links_to(text, title)) {
            found.links.emplace_back(page);
        }
    }
    return found;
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
