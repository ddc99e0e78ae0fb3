/*
 * Finds what a category holds and writes it as HTML or JSON, and also writes the box of a page's
 * own categories. category_members_read asks the store, splits the titles by prefix into three
 * lists, gives each member a key and sorts; the writers then only walk those lists. The HTML
 * writer relies on that order, since it starts a new group whenever the first character of the key
 * changes: unsorted keys would repeat headings.
 */
#include "category_view.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "hb_escape.h"
#include "request.h"
#include "wiki_db.h"
#include "wikidb_ext.h"

namespace {

/* The group a key falls in: its first character (a whole UTF-8 sequence),
 * ASCII letters upper-cased. */
std::string s_group_of(std::string_view key) {
    if (key.empty()) return " ";
    const unsigned char lead = static_cast<unsigned char>(key[0]);
    // The lead byte tells the length of the sequence: 0xC3, which begins "é", gives 2. A stray
    // continuation byte (0x80 to 0xBF) counts as one character, and the min below keeps a sequence
    // cut short within the key.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    length = std::min(length, key.size());
    std::string group(key.substr(0, length));
    if (length == 1 && group[0] >= 'a' && group[0] <= 'z') group[0] = static_cast<char>(group[0] - 'a' + 'A');
    return group;
}

char s_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void s_write_list(FILE *out, const char *heading, const char *one, const char *many,
                  const std::vector<category_member> &list) {
    if (list.empty()) return;
    html_write_line(out, "<div class=\"tsy-category-list\">\n<h2>%s</h2>\n", {heading});
    std::fprintf(out, "<p>This category holds %zu %s.</p>\n", list.size(), list.size() == 1 ? one : many);
    std::fputs("<div class=\"tsy-category-columns\">\n", out);
    std::string group;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string next = s_group_of(list[i].key);
        // The keys "awl", "Axe" and "Bolt" give one group A with two items, then B. The first item
        // has no open group to close.
        if (i == 0 || next != group) {
            if (i > 0) std::fputs("</ul></div>\n", out);
            group = next;
            html_write_line(out, "<div class=\"tsy-category-group\"><h3>%s</h3><ul>\n", {group.c_str()});
        }
        char display[wiki_title_size];
        wiki_title_display(list[i].title.c_str(), display, sizeof display);
        html_write_line(out, "<li><a href=\"/wiki/%s\">%s</a></li>\n",
                        {wiki_title_url_of(list[i].title.c_str()).text, display});
    }
    // Closes the last group, the columns and the list's own div. The early return for an empty
    // list guarantees that a group is open here.
    std::fputs("</ul></div>\n</div>\n</div>\n", out);
}

// The name is written unescaped, so it must be plain text that needs no JSON escaping. last leaves
// out the comma, which JSON does not allow after the final member.
void s_write_json_list(FILE *out, const char *name, const std::vector<category_member> &list, bool last) {
    std::fprintf(out, "    \"%s\": [", name);
    for (size_t i = 0; i < list.size(); ++i) {
        std::fputs(i ? ", {\"title\": " : "{\"title\": ", out);
        json_write_string(out, list[i].title.c_str());
        std::fputs(", \"sortkey\": ", out);
        json_write_string(out, list[i].key.c_str());
        std::fputs("}", out);
    }
    std::fputs(last ? "]\n" : "],\n", out);
}

}  // namespace

void category_box_write(FILE *out, const std::vector<page_category> &categories) {
    if (categories.empty()) return;
    std::fputs("<div class=\"tsy-catlinks\" id=\"catlinks\"><span class=\"tsy-catlinks-label\">Categories:</span>"
               "<ul>",
               out);
    for (const page_category &category : categories) {
        char display[wiki_title_size];
        // The prefix is skipped without a test, so each title must begin with "Category:"; a
        // shorter one would be read past its end. The link below keeps the full title.
        wiki_title_display(category.title.c_str() + std::strlen("Category:"), display, sizeof display);
        html_write_line(out, "<li><a href=\"/wiki/%s\">%s</a></li>",
                        {wiki_title_url_of(category.title.c_str()).text, display});
    }
    std::fputs("</ul></div>\n", out);
}

bool category_has_members(wikidb_handle *db, const char *title) {
    if (page_category_title(title) != title) return false;
    wikidb_category found{};
    return wikidb_category_members(db, title, &found) == 0 && found.pages.count > 0;
}

category_members category_members_read(wikidb_handle *db, const char *title) {
    category_members members;
    wikidb_category found{};
    // A failed read gives three empty lists, which the writers show just like a category without
    // members.
    if (wikidb_category_members(db, title, &found) != 0) return members;
    for (size_t i = 0; i < found.pages.count; ++i) {
        const std::string_view page = found.pages.items[i];
        // The two arrays run in parallel: sort key i belongs to page i.
        category_member member{std::string(page), found.sort_keys.items[i]};
        std::vector<category_member> *list = &members.pages;
        std::string_view shown = page;
        if (page.starts_with("Category:")) {
            list = &members.subcategories;
            shown.remove_prefix(std::strlen("Category:"));
        } else if (page.starts_with("File:")) {
            list = &members.files;
            shown.remove_prefix(std::strlen("File:"));
        }
        // Without a sort key the title less its prefix is used, so "File:Bolt.png" is grouped
        // under B, not F. The prefix stays in member.title, which the links need.
        if (member.key.empty()) {
            char display[wiki_title_size];
            wiki_title_display(std::string(shown).c_str(), display, sizeof display);
            member.key = display;
        }
        list->push_back(std::move(member));
    }
    /* Keys sort as readers read them: "awl" before "Bolt". */
    const auto before = [](const category_member &a, const category_member &b) {
        // Letters are folded only for the comparison; the stored keys keep their case, which the
        // JSON shows.
        return std::ranges::lexicographical_compare(a.key, b.key, {}, s_ascii_lower, s_ascii_lower);
    };
    // The sort is stable, so keys that differ only in case keep the store's order. The loop goes
    // over pointers so that the lists themselves are sorted, not copies.
    for (auto *list : {&members.subcategories, &members.pages, &members.files}) std::ranges::stable_sort(*list, before);
    return members;
}

void category_members_write_html(FILE *out, const category_members &members) {
    std::fputs("<div class=\"tsy-category\" id=\"category-members\">\n", out);
    if (members.count() == 0) std::fputs("<p>This category holds no pages.</p>\n", out);
    s_write_list(out, "Subcategories", "subcategory", "subcategories", members.subcategories);
    s_write_list(out, "Pages in this category", "page", "pages", members.pages);
    s_write_list(out, "Files in this category", "file", "files", members.files);
    std::fputs("</div>\n", out);
}

void category_members_write_json(FILE *out, const category_members &members) {
    // Writes one member of an object the caller has opened; no comma or line feed follows the
    // closing brace, so the caller decides what comes next.
    std::fputs("  \"members\": {\n", out);
    s_write_json_list(out, "subcategories", members.subcategories, false);
    s_write_json_list(out, "pages", members.pages, false);
    s_write_json_list(out, "files", members.files, true);
    std::fputs("  }", out);
}
