/* Appending short pieces of markup to a wt_buf without a function call when
 * they fit, which is most of the engine's output. */
#ifndef HALBRIN_WT_EMIT_H
#define HALBRIN_WT_EMIT_H

#include <cstring>
#include <string_view>

#include "wt_buffer.h"

/* Appends `text` to `out`; copies in place when the block has room and
 * otherwise leaves growth to wt_buf_append. */
inline void append_view(wt_buf *out, std::string_view text)
{
    if (text.empty()) return; /* an empty view may hold no pointer at all */
    if (out->data && out->cap - out->len > text.size()) {
        std::memcpy(out->data + out->len, text.data(), text.size());
        out->len += text.size();
        out->data[out->len] = '\0';
        return;
    }
    wt_buf_append(out, text.data(), text.size());
}

#endif
