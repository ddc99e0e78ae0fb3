/* Splitting a document into lines and recognising heading lines, shared by
 * the HTML converter and the headings document so both see the same
 * headings. */
#ifndef HALBRIN_WT_LINES_H
#define HALBRIN_WT_LINES_H

#include <cstddef>
#include <string_view>

#include "wt_closer.h"
#include "wt_kept_spans.h"

/* Reading position in a document. */
struct line_cursor {
    std::string_view doc;
    size_t pos = 0;
};

/* Sets `line` to the next line without its line feed and without one
 * carriage return directly before it (or at the end of the document), and
 * returns true; returns false once the document is used up. */
bool next_line(line_cursor &cursor, std::string_view &line);

/* Reading position in a document whose lines are joined where a nowiki
 * section runs over a line end. */
struct logical_line_cursor {
    line_cursor lines;
    closer_memo nowiki_open{k_nowiki_open};
    closer_memo nowiki_close{k_nowiki_close};
    bool nowiki_can_close = true; /* cleared once no "</nowiki>" is left */
    size_t first_tag = 0;         /* the document holds no '<' before this */
    /* Where the first "__TOC__" stood in the document read, which puts the
     * contents box there; npos: nowhere. */
    size_t contents_at = std::string_view::npos;
};

/* How the text a logical_line_cursor reads maps back onto the text it was
 * started on, which lost its comments and magic words. */
struct line_source {
    kept_spans line_feeds;
    kept_spans comments;
    kept_spans magic;
    bool without_crs = false;
    bool without_comments = false;
    bool without_magic = false;
    unsigned magic_words = 0; /* the WTCORE_MAGIC_ bits of the words removed */

    /* The offset in the started text of `offset` in the text read. */
    size_t original(size_t offset) const
    {
        if (without_magic) offset = magic.source_of(offset);
        if (without_comments) offset = comments.source_of(offset);
        if (without_crs) offset = line_feeds.source_of(offset);
        return offset;
    }
};

/* Starts `cursor` on `text` as the converter and the headings document read
 * it: without its closed comments and its magic words.  A text without '<'
 * holds neither comments nor nowiki sections; the one search that finds its
 * first '<' spares both passes the bytes before it.  The cursor may read a copy kept
 * in a buffer that the next call reuses, so a long page costs no fresh
 * memory each time: the readers never nest, and the library is not
 * thread-safe.  When `source` is not null it is filled so that a line's
 * place can be told in `text`. */
void start_logical_lines(logical_line_cursor &cursor, std::string_view text, line_source *source = nullptr);

/* Like next_line, but a line holding a "<nowiki>" whose "</nowiki>" comes
 * on a later line runs on through the end of that later line, so the
 * section is read whole and its lines are neither lists nor headings.  The
 * joined line keeps its inner line feeds.  Linear in the document over all
 * calls. */
bool next_logical_line(logical_line_cursor &cursor, std::string_view &line);

/* A recognised heading line. */
struct heading_line {
    size_t level;          /* 1 to 6 */
    std::string_view text; /* trimmed, markup as written */
};

/* Deepest heading level; longer '=' runs stay in the heading text. */
constexpr size_t k_max_heading_level = 6;

/* Returns true and fills `heading` when `raw_line` is a heading: it starts
 * with '=', and after its trailing bytes of 0x20 or less are removed it ends
 * with '='; the level is the shorter of the two runs, at most 6.  A line made
 * only of '=' is not a heading (its two runs would be the same bytes), nor is
 * one with anything but blanks after its closing run. */
bool match_heading(std::string_view raw_line, heading_line &heading);

#endif
