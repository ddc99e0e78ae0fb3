#include "wttable_ext.h"
#include "wttable_parser.h"

#include <cstddef>
#include <cstdio>

namespace {

constexpr std::size_t k_error_capacity = 1024;
constexpr std::size_t k_html_initial_capacity = 4096;
constexpr std::size_t k_doc_initial_capacity = 8192;

char s_last_error[k_error_capacity];

/* Each conversion keeps its own result block across calls so that a page
 * with many tables reuses one allocation. */
wt_buf s_html_buf;
int s_html_init;
wt_buf s_doc_buf;
int s_doc_init;

void set_last_error(const char *message)
{
    std::snprintf(s_last_error, sizeof s_last_error, "%s", message);
}

/* Runs the parser into `buf` (set up on first use, reset on every call).
 * Returns the buffer's text on success; the constant "" for a null text, and
 * "" with `failure_message` stored as the last error when the parser fails,
 * since its partial output would be misleading. */
const char *convert(const char *wikitext, wt_buf &buf, int &initialised,
                    std::size_t initial_capacity, int tables_only, const char *failure_message)
{
    s_last_error[0] = '\0';
    if (!initialised) {
        wt_buf_init(&buf, initial_capacity);
        initialised = 1;
    }
    wt_buf_reset(&buf);
    if (!wikitext) return "";
    if (!wttable_parse_to_html(wikitext, &buf, tables_only)) {
        set_last_error(failure_message);
        return "";
    }
    return wt_buf_cstring(&buf);
}

} // namespace

extern "C" {

const char *wttable_version(void)
{
    return HALBRIN_VERSION;
}

const char *wttable_last_error(void)
{
    return s_last_error;
}

int wttable_has_tables(const char *wikitext)
{
    s_last_error[0] = '\0';
    return wttable_detect_has_tables(wikitext);
}

int wttable_next_block(const char *wikitext, size_t from, size_t *start, size_t *end)
{
    s_last_error[0] = '\0';
    return wttable_find_block(wikitext, from, start, end);
}

const char *wttable_to_html(const char *wikitext)
{
    return convert(wikitext, s_html_buf, s_html_init, k_html_initial_capacity, 1,
                   "Failed to parse table markup");
}

const char *wttable_parse_document(const char *wikitext)
{
    return convert(wikitext, s_doc_buf, s_doc_init, k_doc_initial_capacity, 0,
                   "Failed to parse document tables");
}
}
