/* The library's entry points, the exports of wtcore.h and the front end's
 * inline conversion of wtcore_ext.h: each runs one converter into a
 * library-wide result buffer that is reset and reused by the next call of
 * the same function. */
#include <cstdio>

#include "wt_block.h"
#include "wt_buffer.h"
#include "wt_extract.h"
#include "wt_inline.h"
#include "wt_lines.h"
#include "wtcore_ext.h"

namespace {

constexpr size_t k_last_error_size = 1024;
constexpr size_t k_html_initial_cap = 4096;
constexpr size_t k_json_initial_cap = 1024;

char s_last_error[k_last_error_size];

wt_buf s_html_buf;
int s_html_init;
wt_buf s_inline_buf;
int s_inline_init;
wt_buf s_links_buf;
int s_links_init;
wt_buf s_headings_buf;
int s_headings_init;

/* Clears the last error, initialises the buffer on first use and empties
 * it. */
void begin_call(wt_buf &buf, int &initialised, size_t initial_cap)
{
    s_last_error[0] = '\0';
    if (!initialised) {
        wt_buf_init(&buf, initial_cap);
        initialised = 1;
    }
    wt_buf_reset(&buf);
}

/* Returns the text of a JSON result buffer: the extractor's document when
 * it succeeded, otherwise "[]" with `failure` as the last error. */
const char *json_result(wt_buf &buf, int succeeded, const char *failure)
{
    if (!succeeded) {
        std::snprintf(s_last_error, sizeof s_last_error, "%s", failure);
        wt_buf_reset(&buf);
        wt_buf_append_str(&buf, "[]");
    }
    return wt_buf_cstring(&buf);
}

/* Writes the document of a null wikitext, which lists nothing; returns 1. */
int empty_array(wt_buf &buf)
{
    wt_buf_append_str(&buf, "[]");
    return 1;
}

} // namespace

extern "C" {

const char *wtcore_version(void)
{
    return HALBRIN_VERSION;
}

const char *wtcore_last_error(void)
{
    return s_last_error;
}

const char *wtcore_to_html(const char *wikitext, const char *title)
{
    begin_call(s_html_buf, s_html_init, k_html_initial_cap);
    if (!wikitext) return "";
    if (!wt_parse_to_html(wikitext, title, &s_html_buf)) {
        std::snprintf(s_last_error, sizeof s_last_error, "%s",
                      "Failed to convert wikitext to HTML");
        return "";
    }
    return wt_buf_cstring(&s_html_buf);
}

const char *wtcore_inline_to_html(const char *wikitext)
{
    begin_call(s_inline_buf, s_inline_init, k_html_initial_cap);
    if (!wikitext) return "";
    wt_parse_inline_to_html(wikitext, &s_inline_buf);
    return wt_buf_cstring(&s_inline_buf);
}

int wtcore_is_category_target(const char *target, size_t size)
{
    return target && is_category_target(std::string_view(target, size)) ? 1 : 0;
}

unsigned wtcore_magic_words(const char *wikitext)
{
    if (!wikitext) return 0;
    /* The converter's own reading, so a word counts exactly where it is
     * removed from the page. */
    logical_line_cursor cursor;
    line_source source;
    start_logical_lines(cursor, wikitext, &source);
    return source.magic_words;
}

const char *wtcore_extract_links_json(const char *wikitext)
{
    begin_call(s_links_buf, s_links_init, k_json_initial_cap);
    int succeeded = wikitext ? wt_extract_links_json(wikitext, &s_links_buf)
                             : empty_array(s_links_buf);
    return json_result(s_links_buf, succeeded, "Failed to extract links JSON");
}

const char *wtcore_extract_headings_json(const char *wikitext)
{
    begin_call(s_headings_buf, s_headings_init, k_json_initial_cap);
    int succeeded = wikitext ? wt_extract_headings_json(wikitext, &s_headings_buf)
                             : empty_array(s_headings_buf);
    return json_result(s_headings_buf, succeeded, "Failed to extract headings JSON");
}

} // extern "C"
