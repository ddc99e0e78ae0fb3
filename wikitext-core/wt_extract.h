/* A document's internal links and headings as JSON arrays, read from the
 * source without rendering it. */
#ifndef HALBRIN_WT_EXTRACT_H
#define HALBRIN_WT_EXTRACT_H

#include "wt_buffer.h"

/* Appends [{"target":...,"text":...},...] for every internal link of the
 * NUL-terminated `text`, in order, duplicates included.  Links inside a
 * comment or a nowiki section are left out; the scan runs over the whole
 * document, so a link or comment may span lines.  Returns 0 when `out` is
 * null, otherwise 1 (a null text gives []). */
int wt_extract_links_json(const char *text, wt_buf *out);

/* Appends [{"level":n,"text":...,"anchor":...,"offset":n},...] for every
 * heading line of the NUL-terminated `text`, recognised and anchored exactly
 * as the HTML converter does; offset is where the heading's line starts in
 * `text` as written (with any comment lines just above it), so that a
 * section of the page can be cut out of that text.  Returns 0 when `out` is null, otherwise 1 (a null text
 * gives []). */
int wt_extract_headings_json(const char *text, wt_buf *out);

#endif
