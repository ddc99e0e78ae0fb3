/* What links here (/links/Title): the pages whose text links to the title,
 * read from the engine's links document of each page, and the pages that
 * redirect to it ("#REDIRECT [[Title]]"). */
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "handlers.h"
#include "hb_cgi.h"
#include "request.h"
#include "wikidb_ext.h"

namespace {

// Bounds the whole heading: "What links here: " takes 17 of the 300 bytes and the terminator one,
// which leaves 282 for the displayed title.
constexpr size_t s_heading_size = 300;

// Holds its own copies of the titles, so the lists do not depend on how long the engine keeps its
// arrays.
struct backlinks {
    std::vector<std::string> links;
    std::vector<std::string> redirects;
};

// Builds one string for each of the count C strings in the array; a count of 0 gives an empty
// vector.
std::vector<std::string> s_titles(const wikidb_titles &list) {
    return std::vector<std::string>(list.items, list.items + list.count);
}

backlinks s_find_backlinks(wikidb_handle *db, const char *title) {
    // Zeroed first, so a call that fills in nothing yields two empty lists.
    wikidb_backlinks found{};
    wikidb_find_backlinks(db, title, &found);
    return {s_titles(found.links), s_titles(found.redirects)};
}

// The key is written as it stands, without escaping, so it must be plain text such as "links";
// last drops the comma, which JSON forbids after an object's final member.
void s_write_json_list(FILE *out, const char *key, const std::vector<std::string> &titles, bool last) {
    std::fprintf(out, "  \"%s\": [", key);
    for (size_t i = 0; i < titles.size(); ++i) {
        // Opens each title's quote, with a separator before all but the first: titles A and B give
        // ["A", "B"].
        std::fputs(i ? ", \"" : "\"", out);
        json_escape_f(out, titles[i].c_str());
        std::fputs("\"", out);
    }
    std::fprintf(out, "]%s\n", last ? "" : ",");
}

void s_write_html_list(FILE *out, const std::vector<std::string> &titles) {
    std::fputs("<ul class=\"tsy-backlinks\">\n", out);
    for (const std::string &t : titles) {
        char display[wiki_title_size];
        wiki_title_display(t.c_str(), display, sizeof display);
        html_write_line(out, "  <li><a href=\"/wiki/%s\">%s</a></li>\n",
                        {wiki_title_url_of(t.c_str()).text, display});
    }
    std::fputs("</ul>\n", out);
}

}  // namespace

void handle_links(request &req) {
    const backlinks found = s_find_backlinks(req.db.get(), req.title);

    // The JSON answer carries both lists even when they are empty, and returns before any HTML is
    // begun.
    if (req.json) {
        request_json(req);
        std::fputs("{\n  \"title\": ", req.out);
        json_write_string(req.out, req.title);
        std::fputs(",\n", req.out);
        s_write_json_list(req.out, "links", found.links, false);
        s_write_json_list(req.out, "redirects", found.redirects, true);
        std::fputs("}\n", req.out);
        return;
    }
    char display[wiki_title_size];
    wiki_title_display(req.title, display, sizeof display);
    char heading[s_heading_size];
    hb_snprintf(heading, sizeof heading, "What links here: %s", display);
    request_page(req, heading, nullptr, "links");
    html_write_line(req.out, "<p>Pages that link to <a href=\"/wiki/%s\">%s</a>:</p>\n",
                    {wiki_title_url_of(req.title).text, display});
    if (found.links.empty())
        std::fputs("<p>No page links here.</p>\n", req.out);
    else
        s_write_html_list(req.out, found.links);
    // Tested apart from the links, so a page reached only through redirects shows "No page links
    // here." and then this list.
    if (!found.redirects.empty()) {
        std::fputs("<h2>Redirects to this page</h2>\n", req.out);
        s_write_html_list(req.out, found.redirects);
    }
}
