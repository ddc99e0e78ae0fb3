/* All pages (/pages?prefix=...): every title, grouped by its first
 * character, subpages under their parent page, each with its size and the
 * time its file last changed; in JSON, the same list flat. */
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "file_type.h"
#include "handlers.h"
#include "hb_cgi.h"
#include "media_cache.h"
#include "request.h"
#include "wikidb_ext.h"

namespace {

constexpr size_t s_param_size = 256;
/* Subpages deeper than this are listed at this depth: each level is one
 * nested list, and browsers and readers cope badly with deep ones. */
constexpr size_t s_max_nesting = 8;

struct page_entry {
    std::string title; /* as listed by the store (JSON-escaped form) */
    long long size = -1;
    char modified[32] = "";
};

bool s_starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

/* Size and modification time from the page file itself: one stat per page,
 * where asking git for each page's last commit would cost a log walk. */
void s_stat_page(const wiki_cfg &cfg, page_entry &e) {
    std::string path = std::string(cfg.wiki_root) + "/pages/" + e.title + ".wiki";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    e.size = static_cast<long long>(st.st_size);
    std::tm tm_utc;
    if (gmtime_r(&st.st_mtime, &tm_utc)) std::strftime(e.modified, sizeof e.modified, "%Y-%m-%d %H:%M UTC", &tm_utc);
}

/* The group heading of a title: its first character, upper case when it is
 * an ASCII letter; every other ASCII byte shares the group "#". */
std::string s_group(std::string_view title) {
    const unsigned char first = static_cast<unsigned char>(title[0]);
    if (first < 0x80) return std::isalpha(first) ? std::string(1, static_cast<char>(std::toupper(first))) : "#";
    size_t n = 1;
    while (n < title.size() && n < 4 && (static_cast<unsigned char>(title[n]) & 0xC0) == 0x80)
        ++n;
    return std::string(title.substr(0, n));
}

void s_write_entry(FILE *out, const page_entry &e, const std::string &label) {
    char size_text[32] = "";
    if (e.size >= 0) hb_snprintf(size_text, sizeof size_text, "%lld bytes", e.size);
    char display[wiki_title_size];
    wiki_title_display(label.c_str(), display, sizeof display);
    html_write_line(out, "<a href=\"/wiki/%s\">%s</a> <span class=\"tsy-meta\">%s",
                    {wiki_title_url_of(e.title.c_str()).text, display, size_text});
    if (e.modified[0]) html_write_line(out, " · %s", {e.modified});
    std::fputs("</span>", out);
}

/* The page tree: for each entry, the entries listed under it (sorted).
 * An entry hangs under its nearest listed ancestor ("A/B/C" under "A/B",
 * else under "A"); one without is at the top. */
struct page_tree {
    std::vector<std::vector<size_t>> children;
    std::vector<size_t> tops;
};

page_tree s_build_tree(const std::vector<page_entry> &pages) {
    std::map<std::string, size_t, std::less<>> index;
    for (size_t i = 0; i < pages.size(); ++i)
        index.emplace(pages[i].title, i);
    page_tree tree;
    tree.children.resize(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        std::string_view up(pages[i].title);
        bool placed = false;
        for (size_t slash = up.rfind('/'); slash != std::string_view::npos && slash > 0; slash = up.rfind('/')) {
            up = up.substr(0, slash);
            const auto found = index.find(up);
            if (found != index.end()) {
                tree.children[found->second].push_back(i);
                placed = true;
                break;
            }
        }
        if (!placed) tree.tops.push_back(i);
    }
    return tree;
}

/* One entry and, in a nested list, what hangs under it; below
 * s_max_nesting levels the rest of the subtree follows flat. */
void s_write_item(FILE *out, const std::vector<page_entry> &pages, const page_tree &tree, size_t i, size_t parent_len,
                  size_t depth) {
    const page_entry &e = pages[i];
    std::fputs("<li>", out);
    s_write_entry(out, e, e.title.substr(parent_len));
    const bool nest = depth < s_max_nesting && !tree.children[i].empty();
    if (nest) std::fputs("\n<ul>\n", out);
    if (!nest) std::fputs("</li>\n", out);
    for (size_t child : tree.children[i])
        s_write_item(out, pages, tree, child, nest ? e.title.size() + 1 : parent_len, nest ? depth + 1 : depth);
    if (nest) std::fputs("</ul>\n</li>\n", out);
}

void s_write_html(request &req, const char *prefix, const std::vector<page_entry> &pages) {
    request_page(req, "All pages", nullptr, "pages");
    std::fputs("<form class=\"tsy-filter\" action=\"/pages\" method=\"get\">\n"
               "  <label for=\"tsy-prefix\">Titles starting with</label>\n",
               req.out);
    html_write_line(req.out, "  <input id=\"tsy-prefix\" type=\"search\" name=\"prefix\" value=\"%s\">\n", {prefix});
    std::fputs("  <button type=\"submit\" class=\"tsy-btn-primary\">Show</button>\n</form>\n", req.out);
    std::fprintf(req.out, "<p>%zu page(s).</p>\n", pages.size());

    const page_tree tree = s_build_tree(pages);
    std::string group;
    for (size_t top : tree.tops) {
        const std::string g = s_group(pages[top].title);
        if (g != group) {
            if (!group.empty()) std::fputs("</ul>\n</section>\n", req.out);
            group = g;
            html_write_line(req.out, "<section class=\"tsy-letter\">\n<h2>%s</h2>\n<ul>\n", {g.c_str()});
        }
        s_write_item(req.out, pages, tree, top, 0, 1);
    }
    if (!group.empty()) std::fputs("</ul>\n</section>\n", req.out);
}

/* The uploaded files whose pages' titles ("File:" and the name) start
 * with prefix, when it names the files' pages at all. */
std::vector<std::string> s_files(request &req, const char *prefix) {
    std::vector<std::string> names;
    if (!s_starts_with_ignoring_case(prefix, "File:")) return names;
    wikidb_titles files{};
    if (wikidb_list_files(req.db.get(), &files) != 0) return names;
    for (size_t i = 0; i < files.count; ++i)
        if (s_starts_with_ignoring_case(std::string("File:") + files.items[i], prefix)) names.emplace_back(files.items[i]);
    std::sort(names.begin(), names.end());
    return names;
}

/* The files, each with a small picture or the icon of a file. */
void s_write_files(request &req, const std::vector<std::string> &files) {
    html_write_line(req.out, "<section class=\"tsy-letter\">\n<h2>Files</h2>\n<ul class=\"tsy-files\">\n", {});
    for (const std::string &name : files) {
        const std::string url = wiki_title_url_of(name.c_str()).text;
        media_facts facts;
        const bool picture = media_facts_of(req.db.get(), name.c_str(), false, facts) && file_type_is_inline(facts.type) &&
                             facts.type != "application/pdf";
        html_write_line(req.out, "  <li><a href=\"/wiki/File%3A%s\">", {url.c_str()});
        if (picture)
            html_write_line(req.out, "<img src=\"/media/%s%s\" width=\"60\" alt=\"\" loading=\"lazy\"> ",
                            {url.c_str(), file_type_is_raster(facts.type) ? "?width=120" : ""});
        else
            std::fputs("<span class=\"tsy-file-icon\" aria-hidden=\"true\"></span>", req.out);
        html_write_line(req.out, "%s</a></li>\n", {name.c_str()});
    }
    std::fputs("</ul>\n</section>\n", req.out);
}

void s_write_json(FILE *out, const char *prefix, const std::vector<page_entry> &pages) {
    std::fputs("{\n  \"prefix\": ", out);
    json_write_string(out, prefix);
    std::fprintf(out, ",\n  \"total\": %zu,\n  \"pages\": [\n", pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        std::fputs("    {\"title\": \"", out);
        json_escape_f(out, pages[i].title.c_str());
        std::fprintf(out, "\", \"size\": %lld, \"modified\": ", pages[i].size);
        json_write_string(out, pages[i].modified);
        std::fprintf(out, "}%s\n", i + 1 < pages.size() ? "," : "");
    }
    std::fputs("  ]\n}\n", out);
}

}  // namespace

void handle_pages(request &req) {
    char prefix[s_param_size];
    hb_strlcpy(prefix, request_param(req, "prefix"), sizeof prefix);

    std::vector<page_entry> pages;
    wikidb_titles titles{};
    wikidb_list_pages(req.db.get(), "", &titles);
    for (size_t i = 0; i < titles.count; ++i) {
        const char *title = titles.items[i];
        if (!title[0] || !s_starts_with_ignoring_case(title, prefix)) continue;
        page_entry e;
        e.title = title;
        s_stat_page(req.cfg, e);
        pages.push_back(std::move(e));
    }
    std::sort(pages.begin(), pages.end(), [](const page_entry &a, const page_entry &b) { return a.title < b.title; });

    const std::vector<std::string> files = s_files(req, prefix);
    if (req.json) {
        request_json(req);
        s_write_json(req.out, prefix, pages);
    } else {
        s_write_html(req, prefix, pages);
        if (!files.empty()) s_write_files(req, files);
    }
}
