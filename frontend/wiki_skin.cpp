/*
 * Writes pages piecemeal to a stdio stream, and builds the contents box as a string instead, so
 * that its caller can place it. The header function leaves the body, container, main and content
 * elements open, and the footer function closes those same elements, so the two must be called as
 * a pair around a handler's content. Both accept a null configuration and fall back to fixed
 * names. The stylesheet is only linked, under an address derived from its own text. No state is
 * shared between calls except that address, which is computed once.
 */
#include "wiki_skin.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "hb_cgi.h"
#include "json_scan.h"
#include "wt_magic_words.h"

namespace {

// Size of each of the two buffers that hold a heading's text and its anchor while its entry is
// written.
constexpr size_t s_toc_field_size = 256;
/* Headings have six levels, so the contents nest at most six deep; a level
 * outside 1 to 6 in the headings document counts as the nearest of them. */
constexpr size_t s_toc_max_depth = 6;

/* The "level" member of one heading object, clamped to 1..6 (2, a section,
 * when it is missing). */
int s_heading_level(std::string_view entry) {
    // The position found is taken as the start of the value; only plain spaces are skipped before
    // its digits.
    size_t at = json_scan_key(entry, 0, "level");
    if (at == json_scan_npos) return 2;
    while (at < entry.size() && entry[at] == ' ')
        ++at;
    // The loop stops as soon as the value passes 6, so a long run of digits cannot overflow: "69"
    // reads as 69, "700" stops at 7, and both clamp to 6. A value that does not begin with a digit
    // leaves 0, which clamps to 1.
    int level = 0;
    while (at < entry.size() && entry[at] >= '0' && entry[at] <= '9' && level <= 6)
        level = level * 10 + (entry[at++] - '0');
    return std::clamp(level, 1, static_cast<int>(s_toc_max_depth));
}

/* Four spaces for each list an entry sits in below the outermost one. */
void s_toc_indent(std::string &out, size_t depth) {
    out.append(4 * depth, ' ');
}

// The result begins with a space because it is appended straight to the class name "tsy-tab". A
// null active_tab marks no tab.
const char *s_tab_class(const char *active_tab, const char *word) {
    return active_tab && std::strcmp(active_tab, word) == 0 ? " active" : "";
}

}  // namespace

// The pointer refers to a function-local static string, so callers may keep it but must not free
// it.
const char *wiki_skin_stylesheet_url() {
    /* A constant of the program, made once: FNV-1a of the text. */
    static const std::string url = [] {
        uint64_t h = 0xcbf29ce484222325ULL;
        // The cast keeps bytes above 127 from being sign-extended where char is signed, which
        // would alter the upper bits of the hash. The product wraps modulo 2^64, as FNV-1a
        // expects.
        for (const char c : wiki_skin_stylesheet) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        char text[64];
        // Padding to 16 hex digits gives the address a constant length: 13 characters before the
        // hash and 4 after make 33, well within the buffer.
        std::snprintf(text, sizeof text, "/static/skin-%016llx.css", static_cast<unsigned long long>(h));
        return std::string(text);
    }();
    return url.c_str();
}

void wiki_skin_header(FILE *out, const wiki_cfg *cfg, const char *heading, const char *page_title,
                      const char *active_tab) {
    if (!out) return;
    char main_page[wiki_title_url_size];
    wiki_title_url(cfg ? cfg->main_page : "Main_Page", main_page, sizeof main_page);
    char page_url[wiki_title_url_size];
    wiki_title_url(page_title, page_url, sizeof page_url);
    // A null and an empty title both mean a page outside the article set: no history feed, no
    // tabs, and heading as the visible h1.
    bool has_page = page_title && *page_title;

    char display[wiki_title_size];
    wiki_title_display(page_title ? page_title : "Main_Page", display, sizeof display);
    // With both given, heading goes into the title element while the h1 still shows the page's
    // display title.
    const char *document_title = heading ? heading : display;

    html_write_line(out, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n");
    html_write_line(out, "  <meta charset=\"utf-8\">\n");
    html_write_line(out, "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n");
    html_write_line(out, "  <title>%s — %s</title>\n", {document_title, cfg ? cfg->wiki_name : "Wiki"});
    html_write_line(out, "  <link rel=\"stylesheet\" href=\"%s\">\n", {wiki_skin_stylesheet_url()});
    html_write_line(out,
                    "  <link rel=\"search\" type=\"application/opensearchdescription+xml\" title=\"%s\" "
                    "href=\"%s\">\n",
                    {cfg ? cfg->wiki_name : "Personal Wiki", wiki_skin_search_description_url});
    html_write_line(out, "  <link rel=\"alternate\" type=\"application/atom+xml\" title=\"Recent changes\" "
                         "href=\"/recentchanges?format=atom\">\n");
    if (has_page)
        html_write_line(out,
                        "  <link rel=\"alternate\" type=\"application/atom+xml\" title=\"History of %s\" "
                        "href=\"/history/%s?format=atom\">\n",
                        {display, page_url});
    html_write_line(out, "</head>\n<body>\n");
    html_write_line(out, "<a class=\"tsy-skip\" href=\"#tsy-main\">Skip to content</a>\n");
    html_write_line(out, "<header class=\"tsy-header\">\n");
    html_write_line(out, "  <a class=\"tsy-brand\" href=\"/wiki/%s\">\n", {main_page});
    html_write_line(out, "    <div class=\"tsy-brand-logo\">W</div>\n");
    html_write_line(out, "    <div class=\"tsy-brand-title\">%s</div>\n", {cfg ? cfg->wiki_name : "Personal Wiki"});
    html_write_line(out, "  </a>\n");
    html_write_line(out, "  <form class=\"tsy-search-form\" action=\"/search\" method=\"get\">\n");
    html_write_line(out,
                    "    <input class=\"tsy-search-input\" type=\"search\" name=\"q\" "
                    "placeholder=\"Search %s...\" aria-label=\"Search the wiki\" required>\n",
                    {cfg ? cfg->wiki_name : "wiki"});
    html_write_line(out, "    <button class=\"tsy-search-btn\" type=\"submit\">Search</button>\n");
    html_write_line(out, "  </form>\n");
    html_write_line(out, "  <nav class=\"tsy-nav-links\">\n");
    html_write_line(out, "    <a href=\"/wiki/%s\">Main Page</a>\n", {main_page});
    html_write_line(out, "    <a href=\"/recentchanges\">Recent Changes</a>\n");
    html_write_line(out, "    <a href=\"/pages\">All Pages</a>\n");
    html_write_line(out, "  </nav>\n");
    html_write_line(out, "</header>\n");
    html_write_line(out, "<div class=\"tsy-container\">\n");
    html_write_line(out, "<main id=\"tsy-main\">\n");
    if (has_page) {
        html_write_line(out, "  <div class=\"tsy-tabs-bar\">\n");
        html_write_line(out, "    <div class=\"tsy-tabs\">\n");
        html_write_line(out, "      <a class=\"tsy-tab%s\" href=\"/wiki/%s\">Page</a>\n",
                        {s_tab_class(active_tab, "view"), page_url});
        /* A read-only wiki has nothing to edit; its edit page only shows
         * the source. */
        if (!cfg || !cfg->read_only) {
            html_write_line(out, "      <a class=\"tsy-tab%s\" href=\"/edit/%s\">Edit</a>\n",
                            {s_tab_class(active_tab, "edit"), page_url});
            // Adding a section uses the edit address too, told apart by its query; the separate
            // word "addsection" keeps both tabs from being marked at once.
            html_write_line(out, "      <a class=\"tsy-tab%s\" href=\"/edit/%s?section=new\">Add section</a>\n",
                            {s_tab_class(active_tab, "addsection"), page_url});
        }
        html_write_line(out, "      <a class=\"tsy-tab%s\" href=\"/history/%s\">History</a>\n",
                        {s_tab_class(active_tab, "history"), page_url});
        html_write_line(out, "      <a class=\"tsy-tab%s\" href=\"/links/%s\">What links here</a>\n",
                        {s_tab_class(active_tab, "links"), page_url});
        html_write_line(out, "    </div>\n");
        html_write_line(out, "  </div>\n");
        html_write_line(out, "  <h1 id=\"firstHeading\" class=\"firstHeading\">%s</h1>\n", {display});
        if (cfg && cfg->tagline[0])
            html_write_line(out, "  <div class=\"tsy-site-sub\">%s</div>\n", {cfg->tagline});
    } else {
        html_write_line(out, "  <h1 id=\"firstHeading\" class=\"firstHeading\">%s</h1>\n", {heading});
    }
    // Left open on purpose: whatever the handler writes next lands in this element, until
    // wiki_skin_footer closes it.
    html_write_line(out, "  <div id=\"tsy-content-text\">\n");
}

// The closing order mirrors wiki_skin_header: content, main, then the footer inside the container,
// then the container and body. A change to the nesting there needs the matching change here.
void wiki_skin_footer(FILE *out, const wiki_cfg *cfg, const char *last_edited, const char *user) {
    if (!out) return;
    html_write_line(out, "  </div><!-- #tsy-content-text -->\n");
    html_write_line(out, "</main>\n");
    html_write_line(out, "  <footer class=\"tsy-footer\">\n");
    if (last_edited && *last_edited) {
        html_write_line(out, "    <div>This page was last edited on %s.</div>\n", {last_edited});
    } else {
        html_write_line(out,
                        "    <div>%s — a halbrin wiki: plain wikitext pages, every change a git "
                        "commit.</div>\n",
                        {cfg ? cfg->wiki_name : "Wiki"});
    }
    if (user && *user) html_write_line(out, "    <div class=\"tsy-user\">Logged in as <strong>%s</strong></div>\n", {user});
    html_write_line(out, "    <div>Powered by <strong>halbrin-tessary-server-native</strong></div>\n");
    html_write_line(out, "  </footer>\n");
    html_write_line(out, "</div><!-- .tsy-container -->\n");
    html_write_line(out, "</body>\n</html>\n");
}

// The script goes out unescaped, since browsers do not decode entities inside a script element. It
// is written by length, so the view need not be null-terminated.
void wiki_skin_script(FILE *out, const char *nonce, std::string_view script) {
    if (!out) return;
    std::fprintf(out, "<script nonce=\"%s\">\n", nonce);
    std::fwrite(script.data(), 1, script.size(), out);
    std::fputs("</script>\n", out);
}

std::string wiki_skin_toc_html(const char *headings_json, unsigned magic_words) {
    std::string out;
    // NOTOC is tested before the forcing switches, so it wins when a page sets both.
    if (!headings_json || (magic_words & WTCORE_MAGIC_NOTOC)) return out;
    std::string_view json(headings_json);

    int anchors = 0;
    for (size_t at = json.find("\"anchor\""); at != std::string_view::npos; at = json.find("\"anchor\"", at + 1))
        ++anchors;
    // Two headings give no box by default but do with FORCETOC or TOC; with none, even a forced
    // box is left out.
    const bool forced = magic_words & (WTCORE_MAGIC_FORCETOC | WTCORE_MAGIC_TOC);
    if (anchors < (forced ? 1 : 3)) return out;

    out += "<div id=\"toc\" class=\"toc\">\n";
    out += "  <div class=\"toctitle\"><h2>Contents</h2></div>\n";
    out += "  <ul>\n";
    /* open[d] is the heading level of the entry open at depth d + 1; an
     * entry goes under the nearest earlier one of a smaller level, and
     * counts[d] numbers the entries at depth d + 1 ("2.1.3"). */
    int open[s_toc_max_depth] = {};
    int counts[s_toc_max_depth] = {};
    // The number of entries now open, 0 only before the first. Levels in open[0] to open[depth -
    // 1] strictly increase and lie in 1 to 6, so depth cannot exceed s_toc_max_depth and the
    // arrays stay in bounds.
    size_t depth = 0;
    char text[s_toc_field_size];
    char anchor[s_toc_field_size];
    for (size_t pos = 0;;) {
        std::string_view entry = json_scan_object(json, pos);
        if (entry.empty()) break;
        // The scan resumes just past this object. The pointer difference relies on entry being a
        // view into json.
        pos = static_cast<size_t>(entry.data() - json.data()) + entry.size();
        // An entry lacking either member is skipped before any nesting or counting changes, so it
        // leaves no gap in the numbers.
        if (json_scan_member(entry, 0, "text", text, sizeof text) == json_scan_npos ||
            json_scan_member(entry, 0, "anchor", anchor, sizeof anchor) == json_scan_npos)
            continue;
        int level = s_heading_level(entry);

        // Drops open entries of the same or a deeper level; what remains are the new entry's
        // ancestors. Levels 2, 3, 3, 2, 4 give "1", "1.1", "1.2", "2", "2.1": the jump from 2 to 4
        // opens just one list.
        size_t keep = depth;
        while (keep > 0 && open[keep - 1] >= level)
            --keep;
        if (keep == depth && depth > 0) {
            /* Deeper than the entry before: a list inside that entry. */
            s_toc_indent(out, depth);
            out += "  <ul>\n";
        } else if (depth > 0) {
            // Closes the previous entry, then one list and its enclosing entry for each depth
            // given up. Going from depth 3 to depth 1 closes two lists.
            s_toc_indent(out, depth - 1);
            out += "    </li>\n";
            for (size_t d = depth - 1; d > keep; --d) {
                s_toc_indent(out, d);
                out += "  </ul>\n";
                s_toc_indent(out, d - 1);
                out += "    </li>\n";
            }
        }
        depth = keep + 1;
        open[depth - 1] = level;
        ++counts[depth - 1];
        // Deeper counters restart, so the first child after "1.2" and "2" is "2.1" and not "2.3".
        for (size_t d = depth; d < s_toc_max_depth; ++d)
            counts[d] = 0;

        // Each part needs at most a dot and ten digits, so six parts take 66 characters and fit
        // with the terminator.
        char number[s_toc_max_depth * 12] = "";
        size_t used = 0;
        for (size_t d = 0; d < depth; ++d)
            used += static_cast<size_t>(hb_snprintf(number + used, sizeof number - used, d ? ".%d" : "%d", counts[d]));
        // The item is left open so that a deeper entry can nest its list inside it; the next entry
        // or the code after the loop closes it.
        s_toc_indent(out, depth - 1);
        out += "    <li class=\"toclevel-" + std::to_string(depth) + "\"><a href=\"#";
        html_escape_append(out, anchor);
        out += "\"><span class=\"tocnumber\">";
        out += number;
        out += "</span> <span class=\"toctext\">";
        html_escape_append(out, text);
        out += "</span></a>\n";
    }
    // Unwinds whatever the last entry left open, as a new outermost entry would. With no usable
    // entry depth is 0 and only the outer list remains to close.
    if (depth > 0) {
        s_toc_indent(out, depth - 1);
        out += "    </li>\n";
        for (size_t d = depth - 1; d > 0; --d) {
            s_toc_indent(out, d);
            out += "  </ul>\n";
            s_toc_indent(out, d - 1);
            out += "    </li>\n";
        }
    }
    out += "  </ul>\n";
    out += "</div>\n";
    return out;
}
