/* page_sections: a page's sections, as its contents box counts them.  The
 * wikitext engine's headings document says which lines are headings (not
 * those in comments, nowiki or pre) and where each stands in the text; a
 * section is its heading's line through the line before the next heading of
 * the same or a higher level, and section 0 is what comes before the first
 * heading.  The editor edits one section, the page view links each heading
 * to it, and a save's summary "/ * Heading * /" links back to it.
 */
#ifndef HALBRIN_PAGE_SECTIONS_H
#define HALBRIN_PAGE_SECTIONS_H

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct page_heading {
    int level = 0;
    std::string text;   /* as written, markup included */
    std::string anchor; /* the id of the rendered heading */
    size_t offset = 0;  /* where its line starts in the page text */
};

/* The headings of `text` (null reads as "") in page order, section n being
 * headings[n - 1]. */
std::vector<page_heading> section_headings(const char *text);

/* Bytes [begin, end) of the page text; heading is the index of its heading
 * in the list, or npos for section 0. */
struct page_section {
    size_t begin = 0;
    size_t end = 0;
    size_t heading = std::string_view::npos;
};

/* Section n of a text of text_size bytes with these headings: true and
 * `section` filled, or false when the text has no section n (section 0
 * always exists, empty when the text starts with a heading). */
bool page_section_find(const std::vector<page_heading> &headings, size_t text_size, size_t n,
                       page_section &section);

/* text with the bytes of `section` replaced by `replacement`; when more text
 * follows the section, a replacement that does not end its last line gets a
 * line feed, so the next heading stays a line of its own. */
std::string page_section_splice(std::string_view text, const page_section &section, std::string_view replacement);

/* text with a new level-2 section at its end: a blank line, "== heading =="
 * (left out when heading is empty) and body. */
std::string page_section_append(std::string_view text, std::string_view heading, std::string_view body);

/* The anchor the engine gives a heading with this text ("" for none). */
std::string page_heading_anchor(std::string_view heading_text);

/* What the "section" parameter asks for: nothing (the whole page), a
 * section number, a new section, or something that names no section. */
struct section_request {
    enum class kind { whole, number, append, invalid } what = kind::whole;
    size_t number = 0;
};

/* Reads a "section" value: absent (found false) or "" is the whole page,
 * "new" a new section, decimal digits a number (up to 9 of them); anything
 * else is invalid. */
section_request section_request_parse(std::string_view value, bool found);

/* The summary of a save of the section headed heading_text: typed when it
 * already names a section ("/ *" first) or the heading is "", else
 * "/ * heading_text * /" and what was typed after it. */
std::string section_summary(std::string_view heading_text, std::string_view typed);

/* Writes a revision's summary HTML-escaped into out; one that opens with
 * "/ * Heading * /" (a section save) shows the heading as a link to that
 * section of page `title` (when title is not empty). */
void section_summary_write(FILE *out, const char *title, const char *summary);

/* The page switches text sets (WTCORE_MAGIC_ bits, wtcore_ext.h), as the
 * engine reads them where it renders the page: not in a comment, a nowiki
 * section or a code block (null reads as ""). */
unsigned page_magic_words(const char *text);

/* html with an edit link "[edit]" to /edit/<title_url>?section=N written at
 * the end of each rendered heading that is section N's (found by its level
 * and anchor, in order); headings the HTML does not hold get none. */
std::string page_sections_link_headings(std::string_view html, const std::vector<page_heading> &headings,
                                        const char *title_url);

#endif
