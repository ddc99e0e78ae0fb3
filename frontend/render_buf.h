/* render_buf: the growable output text of the render pipeline.
 *
 * The block is malloc'ed so that running out of memory is a state, not an
 * exception, and so that the finished text can be handed to a caller as an
 * hb_heap_text without a copy.  Invariant: when data is set, len + 1 <= cap
 * and data[len] is NUL.
 */
#ifndef HALBRIN_RENDER_BUF_H
#define HALBRIN_RENDER_BUF_H

#include <cstddef>
#include <string_view>

#include "hb_escape.h"

struct render_buf {
    hb_heap_text data;
    size_t len = 0;
    size_t cap = 0;
    /* Set when a block could not be had; every later append is dropped, so
     * the text ends cleanly at the last append that fitted. */
    bool failed = false;
};

/* Gives b a block of cap bytes (at least 1) holding the empty text.
 * Returns true on success; false, with b marked failed, when memory runs
 * out. */
bool render_buf_init(render_buf &b, size_t cap);

/* Appends bytes, doubling cap until len + n + 1 < cap.  Does nothing on a
 * failed buffer; marks it failed when the block cannot grow. */
void render_buf_append(render_buf &b, std::string_view bytes);

/* The text so far, "" for a buffer without a block. */
std::string_view render_buf_view(const render_buf &b);

/* Hands over the block (the buffer is left empty, without a block).  A
 * buffer that never got a block yields a new empty text; null only when
 * even that cannot be allocated. */
hb_heap_text render_buf_release(render_buf &b);

#endif
