/* wt_buf: the growable byte buffer in which both text engines build their
 * results.
 *
 * Invariants after every operation: when data is non-null, len + 1 <= cap and
 * data[len] is NUL; data is null exactly when cap is 0.  The buffer owns its
 * block; the record belongs to the caller.  Bytes are bytes: nothing here
 * assumes a character set.
 *
 * Operations that report a result return 1 on success and 0 on failure; the
 * only failure is allocation, and a failed operation leaves the buffer as it
 * was (the escaping appenders keep what they appended before the failure).
 * A null buffer pointer is accepted everywhere.
 *
 * This module is compiled into each engine library separately; none of its
 * functions are exported.
 */
#ifndef HALBRIN_WT_BUFFER_H
#define HALBRIN_WT_BUFFER_H

#include <cstddef>
#include <cstdint>

struct wt_buf {
    char *data;
    uint64_t len;
    uint64_t cap;
};

/* The smallest block wt_buf_init allocates. */
constexpr size_t WT_BUF_MIN_INIT = 64;
/* The first block of a buffer that grows from nothing. */
constexpr uint64_t WT_BUF_FIRST_GROWTH = 128;

void wt_buf_init(wt_buf *b, size_t initial_cap);
void wt_buf_free(wt_buf *b);
void wt_buf_reset(wt_buf *b);
int wt_buf_ensure(wt_buf *b, size_t extra);
int wt_buf_append(wt_buf *b, const char *bytes, size_t n);
int wt_buf_append_str(wt_buf *b, const char *text);
int wt_buf_append_char(wt_buf *b, char c);
int wt_buf_append_printf(wt_buf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int wt_buf_append_html_escaped(wt_buf *b, const char *bytes, size_t n);
int wt_buf_append_json_escaped(wt_buf *b, const char *bytes, size_t n);
int wt_buf_append_wiki_url(wt_buf *b, const char *bytes, size_t n);
const char *wt_buf_cstring(wt_buf *b);

#endif
