#include "page_links.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "json_scan.h"
#include "page_sections.h"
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
}

} // namespace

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

