/* The wikitext engine: wikitext to HTML, and a page's links and headings as
 * JSON.  Every result is a NUL-terminated text owned by the library, valid
 * until the next call of the same function (calls of the others leave it
 * alone); callers never free it.  Each conversion empties the last-error
 * text first and on failure writes its message there.  Not thread-safe.
 */
#ifndef HALBRIN_WTCORE_H
#define HALBRIN_WTCORE_H

#ifdef __cplusplus
extern "C" {
#endif

#define WTCORE_API __attribute__((visibility("default")))

/* The library's version, a constant text; never fails. */
WTCORE_API const char *wtcore_version(void);
/* The message of the last failed conversion, "" after one that succeeded;
 * never null.  Valid until the next conversion. */
WTCORE_API const char *wtcore_last_error(void);
/* The HTML of wikitext.  title names the page being converted; the output
 * does not depend on it.  Never null: "" for a null text, or on failure.
 * Valid until the next call of this function. */
WTCORE_API const char *wtcore_to_html(const char *wikitext, const char *title);
/* The internal links of wikitext as a JSON array.  Never null: "[]" for a
 * null text, or on failure.  Valid until the next call of this function. */
WTCORE_API const char *wtcore_extract_links_json(const char *wikitext);
/* The headings of wikitext, with their levels, anchors and the byte offsets
 * where their lines start in wikitext, as a JSON array.
 * Never null: "[]" for a null text, or on failure.  Valid until the next
 * call of this function. */
WTCORE_API const char *wtcore_extract_headings_json(const char *wikitext);

#ifdef __cplusplus
}
#endif

#endif
