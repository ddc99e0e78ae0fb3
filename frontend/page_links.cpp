#include "page_links.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "json_scan.h"
#include "wiki_db.h"
#include "wiki_redirect.h"
#include "wtcore.h"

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

} // namespace

std::vector<std::string> page_headings(const char *text) {
    std::vector<std::string> headings;
    const std::string_view doc(wtcore_extract_headings_json(text));
    /* No heading's text is longer than the document that holds it. */
    std::string heading(doc.size() + 1, '\0');
    for (size_t pos = json_scan_member(doc, 0, "text", heading.data(), heading.size()); pos != json_scan_npos;
         pos = json_scan_member(doc, pos, "text", heading.data(), heading.size()))
        headings.emplace_back(heading.c_str());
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
        const char *links = wtcore_extract_links_json(text);
        if (!links) return;
        const std::string_view doc(links);
        char target[wiki_title_size];
        for (size_t pos = json_scan_member(doc, 0, "target", target, sizeof target); pos != json_scan_npos;
             pos = json_scan_member(doc, pos, "target", target, sizeof target)) {
            s_target_title(target, normalized, sizeof normalized);
            sink(sink_data, normalized, WIKIDB_NAMES_LINK);
        }
    } catch (const std::bad_alloc &) {
        /* The store is told nothing more; it cannot throw back across C. */
    }
}

