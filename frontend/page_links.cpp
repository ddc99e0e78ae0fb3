#include "page_links.h"

#include <cctype>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "json_scan.h"
#include "wiki_db.h"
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
        char normalized[wiki_title_size];
        const std::string redirect = s_redirect_target(text);
        if (!redirect.empty()) {
            s_target_title(redirect, normalized, sizeof normalized);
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

