/* html_sanitize: the last pass over a rendered page body.
 *
 * Page text is written by anyone who can reach the edit page, and the table
 * engine and the inline <span > form copy markup through as written.  This
 * pass keeps only the elements the engines write themselves and their
 * presentational attributes, so no page can carry script to its readers.
 *
 * What survives:
 *  - tags of the elements a, p, pre, h1-h6, hr, ul, ol, li, dl, dt, dd,
 *    table, caption, tr, td, th, br, code, s, del, sub, sup, u, b, i, span,
 *    small, and the figure, figcaption and img of file embeds; every other tag, comment or stray "<" is written with its
 *    "<" as "&lt;" and so shows as text;
 *  - on those tags, the attributes class, id, style, title, lang, dir,
 *    align, valign, width, height, border, cellpadding, cellspacing,
 *    colspan, rowspan, scope, bgcolor, rel, and href on a; alt, loading
 *    and decoding on img, and its src and srcset only when they name one of
 *    the wiki's own files (starting "/media/", a single candidate): an img
 *    without such a src is shown as text;
 *  - an href only when, read as a browser reads it (character references
 *    decoded, blanks and control bytes dropped), it starts with "/" or "#"
 *    or the scheme http, https, ftp or mailto;
 *  - a style only when it holds none of "url(", "expression",
 *    "javascript:", "@import", a backslash, a comment or a named character
 *    reference, no z-index and no position but relative or static (so no
 *    page text can cover the skin or the window).
 *
 * A tag runs to its first ">"; a quoted value still open there is closed, so
 * no later text is drawn into the tag.  Markup the engines write is left
 * byte for byte as it was.
 */
#ifndef HALBRIN_HTML_SANITIZE_H
#define HALBRIN_HTML_SANITIZE_H

#include <string_view>

#include "render_buf.h"

/* Appends html to out with every tag and attribute outside the lists above
 * removed or neutralised, in one pass.  Nothing to report: when out cannot
 * grow it keeps what fitted (see render_buf). */
void wiki_sanitize_html(std::string_view html, render_buf &out);

#endif
