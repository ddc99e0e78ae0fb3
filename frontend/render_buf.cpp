/*
 * Keeps a growing NUL-terminated text in one malloc'ed block that doubles as needed and is finally
 * given away; running out of memory sets a flag instead of throwing.
 */
#include "render_buf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

bool render_buf_init(render_buf &b, size_t cap) {
    // Doubling a cap of 0 would never end the loop in render_buf_append.
    if (cap == 0) cap = 1;
    b.data.reset(static_cast<char *>(std::malloc(cap)));
    b.len = 0;
    b.cap = b.data ? cap : 0;
    b.failed = !b.data;
    if (b.data) b.data.get()[0] = '\0';
    return !b.failed;
}

void render_buf_append(render_buf &b, std::string_view bytes) {
    if (b.failed || !b.data || bytes.empty()) return;
    size_t cap = b.cap;
    // With len 3, cap 8 and 4 new bytes, 3 + 4 + 1 reaches 8, so cap becomes 16.
    while (b.len + bytes.size() + 1 >= cap) {
        if (cap > SIZE_MAX / 2) {
            b.failed = true;
            return;
        }
        cap *= 2;
    }
    if (cap != b.cap) {
        // A failed realloc leaves the old block owned by b, so the earlier text stays readable.
        char *grown = static_cast<char *>(std::realloc(b.data.get(), cap));
        if (!grown) {
            b.failed = true;
            return;
        }
        static_cast<void>(b.data.release()); /* realloc took the old block */
        b.data.reset(grown);
        b.cap = cap;
    }
    std::memcpy(b.data.get() + b.len, bytes.data(), bytes.size());
    b.len += bytes.size();
    b.data.get()[b.len] = '\0';
}

std::string_view render_buf_view(const render_buf &b) {
    return b.data ? std::string_view(b.data.get(), b.len) : std::string_view();
}

hb_heap_text render_buf_release(render_buf &b) {
    hb_heap_text text = std::move(b.data);
    b.len = 0;
    b.cap = 0;
    if (!text) {
        text.reset(static_cast<char *>(std::malloc(1)));
        if (text) text.get()[0] = '\0';
    }
    return text;
}
