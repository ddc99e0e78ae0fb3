#include "page_links.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "code_blocks.h"
#include "json_scan.h"
#include "page_sections.h"
#include "wiki_db.h"
#include "wiki_redirect.h"
#include "wtcore_ext.h"

namespace {

/* The stored title a link target names: its "#section" dropped, then
 * normalised as a typed title.  "" for an in-page link. */
void s_target_title(std::string_view target, char *dst, size_t dst_size) {
    const size_t hash = target.find('#');
    if (hash != std::string_view::npos) target = target.substr(0, hash);
    const std::string t(target);
    wiki_normalize_title(t.c_str(), dst, dst_size);
    /* A file's page, as the engine names every link to a file: the name
     * is a title of its own, first letter and all. */
    constexpr std::string_view file_ns = "File:";
    if (std::string_view(dst).starts_with(file_ns) && dst_size > file_ns.size()) {
        const std::string name(dst + file_ns.size());
        wiki_normalize_title(name.c_str(), dst + file_ns.size(), dst_size - file_ns.size());
    }
}

constexpr std::string_view s_category_prefix = "Category:";

/* The stored title of the category a target names: "Category:" and the
 * name, normalised as a title.  "" for an empty name. */
std::string s_category_name_title(std::string_view target) {
    const std::string title = std::string(s_category_prefix) + std::string(target.substr(s_category_prefix.size()));
    char normalized[wiki_title_size];
    wiki_normalize_title(title.c_str(), normalized, sizeof normalized);
    return std::string_view(normalized).size() > s_category_prefix.size() ? std::string(normalized) : std::string();
}

/* Calls on_link(target, text) for each link of the page text's links
 * document, the target and label decoded. */
template <typename F>
void s_each_link(const char *text, F on_link) {
    const std::string_view doc(wtcore_extract_links_json(code_blocks_masked_text(text).c_str()));
    std::string target(doc.size() + 1, '\0'), label(doc.size() + 1, '\0');
    for (size_t from = 0;;) {
        const std::string_view entry = json_scan_object(doc, from);
        if (entry.empty()) break;
        from = static_cast<size_t>(entry.data() - doc.data()) + entry.size();
        json_scan_member(entry, 0, "target", target.data(), target.size());
        json_scan_member(entry, 0, "text", label.data(), label.size());
        on_link(std::string_view(target.c_str()), std::string_view(label.c_str()));
    }
}

} // namespace

bool page_link_is_category(std::string_view target) {
    return wtcore_is_category_target(target.data(), target.size()) != 0;
}

std::string page_category_title(std::string_view target) {
    return page_link_is_category(target) ? s_category_name_title(target) : std::string();
}

std::vector<page_category> page_categories(const char *text) {
    std::vector<page_category> categories;
    s_each_link(text, [&](std::string_view target, std::string_view label) {
        if (!page_link_is_category(target)) return;
        std::string title = s_category_name_title(target);
        if (title.empty()) return;
        for (const page_category &known : categories)
            if (known.title == title) return;
        /* A category link without a label has its target as its text. */
        categories.push_back({std::move(title), label == target ? std::string() : std::string(label)});
    });
    return categories;
}

std::vector<std::string> page_headings(const char *text) {
    std::vector<std::string> headings;
    for (page_heading &heading : section_headings(text)) headings.push_back(std::move(heading.text));
    return headings;
}

void page_links_extract(const char *text, wikidb_link_sink sink, void *sink_data) {
    try {
        for (const std::string &heading : page_headings(text))
            sink(sink_data, heading.c_str(), WIKIDB_NAMES_HEADING);
        /* The page view's own rule: a redirect here is one there. */
        char normalized[wiki_title_size];
        if (wiki_redirect_target(text, normalized, sizeof normalized)) {
            sink(sink_data, normalized, WIKIDB_NAMES_REDIRECT);
            return;
        }
        s_each_link(text, [&](std::string_view target, std::string_view) {
            if (page_link_is_category(target)) return;
            /* "[[:Category:Name]]" links the category's page. */
            if (target.starts_with(':')) target.remove_prefix(1);
            s_target_title(target, normalized, sizeof normalized);
            sink(sink_data, normalized, WIKIDB_NAMES_LINK);
        });
        for (const page_category &category : page_categories(text)) {
            const std::string named = category.title + '\n' + category.sort_key;
            sink(sink_data, named.c_str(), WIKIDB_NAMES_CATEGORY);
        }
    } catch (const std::bad_alloc &) {
        /* The store is told nothing more; it cannot throw back across C. */
    }
}

