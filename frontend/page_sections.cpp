/*
 * Splits page text into sections by its headings, puts edited sections back, and links headings
 * and save summaries to them. section_headings turns the engine's headings document into a list,
 * page_section_find picks a byte range from that list, and page_section_splice replaces the range.
 * Lists and ranges hold offsets, so they fit just the text they were read from and must be taken
 * again once it changes. The summary functions write and read one heading prefix, so its form has
 * to stay the same in both.
 */
#include "page_sections.h"

#include <algorithm>
#include <cstring>

#include "code_blocks.h"
#include "hb_escape.h"
#include "json_scan.h"
#include "wiki_db.h"
#include "wtcore_ext.h"

namespace {

constexpr std::string_view s_summary_open = "/*";
constexpr std::string_view s_summary_close = "*/";

/* The unsigned number of member `key` in one object, 0 when missing. */
size_t s_number_member(std::string_view entry, std::string_view key) {
    size_t at = json_scan_key(entry, 0, key);
    if (at == json_scan_npos) return 0;
    while (at < entry.size() && entry[at] == ' ') ++at;
    // Reading stops at the first character that is no digit, so a value of 2 followed by a comma
    // gives 2, and a quoted or negative value gives 0.
    size_t value = 0;
    while (at < entry.size() && entry[at] >= '0' && entry[at] <= '9') value = value * 10 + size_t(entry[at++] - '0');
    return value;
}

std::string_view s_trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

/* The heading a summary names ("/ * X * /" at its start) and the rest
 * after it; false when it names none. */
bool s_summary_section(std::string_view summary, std::string_view &heading, std::string_view &rest) {
    if (!summary.starts_with(s_summary_open)) return false;
    // The search starts behind the opening mark, so the star of that mark cannot also begin the
    // closing one.
    const size_t close = summary.find(s_summary_close, s_summary_open.size());
    if (close == std::string_view::npos) return false;
    heading = s_trim(summary.substr(s_summary_open.size(), close - s_summary_open.size()));
    rest = s_trim(summary.substr(close + s_summary_close.size()));
    // A blank heading counts as none, but heading and rest are overwritten by then, so they mean
    // something only when the result is true.
    return !heading.empty();
}

}  // namespace

// The engine reads the masked text while the offsets are meant for the page text, so masking has
// to keep every byte position.
std::vector<page_heading> section_headings(const char *text) {
    const std::string_view json = wtcore_extract_headings_json(code_blocks_masked_text(text).c_str());
    std::vector<page_heading> headings;
    /* No field is longer than the document that holds it. */
    std::string buffer(json.size() + 1, '\0');
    char *field = buffer.data();
    for (size_t from = 0;;) {
        const std::string_view entry = json_scan_object(json, from);
        if (entry.empty()) break;
        // entry is a view into json, so its address gives the position just behind this object,
        // where the next scan starts.
        from = static_cast<size_t>(entry.data() - json.data()) + entry.size();
        page_heading heading;
        // The cap comes before the cast, so a huge number cannot overflow int; a missing level
        // becomes 0.
        heading.level = static_cast<int>(std::min<size_t>(s_number_member(entry, "level"), 6));
        heading.offset = s_number_member(entry, "offset");
        json_scan_member(entry, 0, "text", field, buffer.size());
        heading.text = field;
        json_scan_member(entry, 0, "anchor", field, buffer.size());
        heading.anchor = field;
        headings.push_back(std::move(heading));
    }
    return headings;
}

// With headings at 10 (level 2), 40 (level 3) and 70 (level 2) in 100 bytes, section 0 is [0, 10),
// 1 is [10, 70) with its subsection inside, 2 is [40, 70), 3 is [70, 100), and 4 gives false.
bool page_section_find(const std::vector<page_heading> &headings, size_t text_size, size_t n,
                       page_section &section) {
    if (n > headings.size()) return false;
    if (n == 0) {
        section = {0, headings.empty() ? text_size : std::min(headings[0].offset, text_size),
                   std::string_view::npos};
        return true;
    }
    const size_t index = n - 1;
    section.heading = index;
    // An offset past the text is pulled back to its end, because page_section_splice calls substr
    // with begin and end, which throws beyond the size.
    section.begin = std::min(headings[index].offset, text_size);
    section.end = text_size;
    for (size_t next = index + 1; next < headings.size(); ++next)
        if (headings[next].level <= headings[index].level) {
            // The lower bound keeps end from falling before begin; std::clamp needs begin <=
            // text_size, which the min above ensures.
            section.end = std::clamp(headings[next].offset, section.begin, text_size);
            break;
        }
    return true;
}

std::string page_section_splice(std::string_view text, const page_section &section, std::string_view replacement) {
    std::string spliced(text.substr(0, section.begin));
    spliced.append(replacement);
    // An empty replacement gets no line feed, so deleting a section leaves no blank line behind.
    if (section.end < text.size() && !replacement.empty() && replacement.back() != '\n') spliced.push_back('\n');
    spliced.append(text.substr(section.end));
    return spliced;
}

std::string page_section_append(std::string_view text, std::string_view heading, std::string_view body) {
    // Trailing blanks go first so that one blank line separates the parts: "Intro\n\n\n" with
    // heading "New" and body "Text" gives "Intro\n\n== New ==\nText\n". A page of blanks alone
    // counts as empty and gets no leading line feeds.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    std::string appended(text);
    if (!appended.empty()) appended.append("\n\n");
    if (!heading.empty()) {
        appended.append("== ");
        appended.append(heading);
        appended.append(" ==\n");
    }
    appended.append(body);
    if (!appended.empty() && appended.back() != '\n') appended.push_back('\n');
    return appended;
}

// The heading stands alone in its document, so the result takes no account of other headings with
// the same text on the real page.
std::string page_heading_anchor(std::string_view heading_text) {
    /* The engine's own rule, asked of a one-heading document. */
    std::string document = "== ";
    document.append(heading_text);
    document.append(" ==");
    const std::vector<page_heading> headings = section_headings(document.c_str());
    return headings.empty() ? std::string() : headings[0].anchor;
}

section_request section_request_parse(std::string_view value, bool found) {
    // Nine digits reach at most 999999999, which fits even a 32-bit size_t, so the sum below
    // cannot overflow.
    constexpr size_t max_digits = 9;
    section_request parsed;
    if (!found || value.empty()) return parsed;
    if (value == "new") {
        parsed.what = section_request::kind::append;
        return parsed;
    }
    // Set ahead of the checks so that each early return below reports invalid. number may then
    // hold leading digits, 12 for "12x", so what has to be read first.
    parsed.what = section_request::kind::invalid;
    if (value.size() > max_digits) return parsed;
    for (const char c : value) {
        if (c < '0' || c > '9') return parsed;
        parsed.number = parsed.number * 10 + size_t(c - '0');
    }
    parsed.what = section_request::kind::number;
    return parsed;
}

std::string section_summary(std::string_view heading_text, std::string_view typed) {
    typed = s_trim(typed);
    // A typed summary that opens with its own mark is kept, so no second prefix is added.
    // Otherwise "History" and " typo " give the prefix for History, one space and "typo".
    if (heading_text.empty() || typed.starts_with(s_summary_open)) return std::string(typed);
    std::string summary = "/* ";
    summary.append(heading_text);
    summary.append(" */");
    if (!typed.empty()) {
        summary.push_back(' ');
        summary.append(typed);
    }
    return summary;
}

void section_summary_write(FILE *out, const char *title, const char *summary) {
    std::string_view heading, rest;
    if (!title || !title[0] || !s_summary_section(summary, heading, rest)) {
        html_write_line(out, "%s", {summary});
        return;
    }
    const std::string heading_text(heading), rest_text(rest), anchor = page_heading_anchor(heading);
    // Percent-encoding turns one byte into at most three, plus the terminator: a 4-byte anchor
    // needs 13.
    std::string fragment(anchor.size() * 3 + 1, '\0');
    url_encode(anchor.c_str(), fragment.data(), fragment.size());
    html_write_line(out, "<a class=\"tsy-summary-section\" href=\"/wiki/%s#%s\">→%s</a>",
                    {wiki_title_url_of(title).text, fragment.c_str(), heading_text.c_str()});
    if (!rest_text.empty()) html_write_line(out, ": %s", {rest_text.c_str()});
}

unsigned page_magic_words(const char *text) {
    return wtcore_magic_words(code_blocks_masked_text(text).c_str());
}

std::string page_sections_link_headings(std::string_view html, const std::vector<page_heading> &headings,
                                        const char *title_url) {
    std::string linked;
    linked.reserve(html.size() + headings.size() * 96);
    size_t copied = 0;
    for (size_t i = 0; i < headings.size(); ++i) {
        const page_heading &heading = headings[i];
        const std::string open = "<h" + std::to_string(heading.level) + " id=\"" + heading.anchor + "\">";
        // The search goes on from the last copied position, so headings with equal level and
        // anchor match successive places. A heading not found leaves copied alone, and the later
        // ones can still match.
        const size_t at = html.find(open, copied);
        if (at == std::string_view::npos) continue;
        const std::string close = "</h" + std::to_string(heading.level) + ">";
        const size_t end = html.find(close, at + open.size());
        if (end == std::string_view::npos) continue;
        // The copy stops just before the closing tag, which puts the edit link inside the heading
        // element.
        linked.append(html.substr(copied, end - copied));
        linked.append("<span class=\"tsy-editsection\">[<a href=\"/edit/");
        linked.append(title_url);
        linked.append("?section=");
        // The number comes from the place in the list, not from the links written, so skipped
        // headings do not shift it.
        linked.append(std::to_string(i + 1));
        linked.append("\">edit</a>]</span>");
        copied = end;
    }
    linked.append(html.substr(copied));
    return linked;
}
