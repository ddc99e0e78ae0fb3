/* The wikitext engine: wikitext to HTML, and a page's links and headings as
 * JSON.  Every result is a NUL-terminated text owned by the library, valid
 * until the next call of the same export; callers never free it.  Not
 * thread-safe.
 */
#ifndef HALBRIN_WTCORE_H
#define HALBRIN_WTCORE_H

#ifdef __cplusplus
extern "C" {
#endif

#define WTCORE_API __attribute__((visibility("default")))

WTCORE_API const char *wtcore_version(void);
WTCORE_API const char *wtcore_last_error(void);
WTCORE_API const char *wtcore_to_html(const char *wikitext, const char *title);
/* The inline HTML of `wikitext` as one span, without a paragraph around it:
 * the markup an internal link, its label included, would get inside a
 * paragraph.  "" for a null text. */
WTCORE_API const char *wtcore_inline_to_html(const char *wikitext);
WTCORE_API const char *wtcore_extract_links_json(const char *wikitext);
WTCORE_API const char *wtcore_extract_headings_json(const char *wikitext);

#ifdef __cplusplus
}
#endif

#endif
