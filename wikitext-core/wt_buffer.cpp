/*
 * Keeps a growable byte block in which `len` bytes of output are followed by a NUL, so `cap` must
 * stay above `len` once data exists. The appends reserve room through wt_buf_ensure before
 * writing, and a failed reservation leaves earlier content in place. The escaping appends share
 * one loop and differ only in the lookup table, built at compile time, that they pass to it.
 */
#include "wt_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void wt_buf_init(wt_buf *b, size_t initial_cap)
{
    if (!b) return;
    size_t cap = initial_cap < WT_BUF_MIN_INIT ? WT_BUF_MIN_INIT : initial_cap;
    b->data = static_cast<char *>(std::malloc(cap));
    if (!b->data) {
        // With null data and zero capacity a later append can still allocate, because realloc of a
        // null pointer acts as malloc.
        b->len = b->cap = 0;
        return;
    }
    b->data[0] = '\0';
    b->len = 0;
    b->cap = cap;
}

void wt_buf_free(wt_buf *b)
{
    if (!b) return;
    std::free(b->data);
    b->data = nullptr;
    b->len = b->cap = 0;
}

// Keeps the block and its capacity, so the next fill reuses the memory.
void wt_buf_reset(wt_buf *b)
{
    if (!b) return;
    b->len = 0;
    if (b->data && b->cap) b->data[0] = '\0';
}

/* Makes room for `extra` more bytes and the terminator by doubling.
 * Returns 1 on success; 0 when the size overflows or realloc fails, with the
 * buffer untouched. */
int wt_buf_ensure(wt_buf *b, size_t extra)
{
    if (!b) return 0;
    // Tested by subtraction because len + extra + 1 could itself wrap around.
    if (extra > UINT64_MAX - b->len - 1) return 0;
    uint64_t needed = b->len + extra + 1;
    if (b->cap >= needed) return 1;
    // With cap 64, len 60 and extra 100, needed is 161, so cap goes 128, then 256.
    uint64_t cap = b->cap ? b->cap * 2 : WT_BUF_FIRST_GROWTH;
    while (cap < needed) {
        if (cap > UINT64_MAX / 2) return 0;
        cap *= 2;
    }
    if (cap > SIZE_MAX) return 0;
    // A failed realloc leaves the old block allocated; storing its null result straight in b->data
    // would lose that block.
    char *grown = static_cast<char *>(std::realloc(b->data, cap));
    if (!grown) return 0;
    b->data = grown;
    b->cap = cap;
    return 1;
}

// `bytes` must not point into the buffer's own block, since growth may move it before the copy.
int wt_buf_append(wt_buf *b, const char *bytes, size_t n)
{
    if (!b || !bytes || n == 0) return 1;
    if (!wt_buf_ensure(b, n)) return 0;
    std::memcpy(b->data + b->len, bytes, n);
    b->len += n;
    b->data[b->len] = '\0';
    return 1;
}

int wt_buf_append_str(wt_buf *b, const char *text)
{
    if (!text) return 1;
    return wt_buf_append(b, text, std::strlen(text));
}

int wt_buf_append_char(wt_buf *b, char c)
{
    if (!b || !wt_buf_ensure(b, 1)) return 0;
    b->data[b->len++] = c;
    b->data[b->len] = '\0';
    return 1;
}

int wt_buf_append_printf(wt_buf *b, const char *fmt, ...)
{
    if (!b || !fmt) return 0;
    va_list ap;
    va_start(ap, fmt);
    // This pass only measures. It uses up `ap`, hence the second va_start before the real write.
    int measured = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (measured < 0) return 0;
    if (!wt_buf_ensure(b, static_cast<size_t>(measured))) return 0;
    va_start(ap, fmt);
    std::vsnprintf(b->data + b->len, b->cap - b->len, fmt, ap);
    va_end(ap);
    b->len += static_cast<uint64_t>(measured);
    return 1;
}

namespace {

/* Replacement texts by byte; null means the byte is copied as it is. */
struct escape_table {
    const char *repl[256];

    constexpr void set(unsigned char byte, const char *text) { repl[byte] = text; }
};

constexpr escape_table make_html_table()
{
    escape_table t{};
    t.set('"', "&quot;");
    t.set('&', "&amp;");
    t.set('<', "&lt;");
    t.set('>', "&gt;");
    return t;
}

constexpr escape_table make_json_table()
{
    escape_table t{};
    constexpr const char *controls[0x20] = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
    };
    for (int i = 0; i < 0x20; ++i) t.repl[i] = controls[i];
    t.set('"', "\\\"");
    t.set('\\', "\\\\");
    return t;
}

constexpr escape_table make_wiki_url_table()
{
    escape_table t{};
    t.set(' ', "_");
    return t;
}

constexpr escape_table k_html = make_html_table();
constexpr escape_table k_json = make_json_table();
constexpr escape_table k_wiki_url = make_wiki_url_table();

/* Appends bytes[0..n) through `table`, copying each run of unchanged bytes
 * whole.  Returns 1, or 0 at the first append that fails (what came before
 * stays). */
int append_escaped(wt_buf *b, const escape_table &table, const char *bytes, size_t n)
{
    if (!b || !bytes || n == 0) return 1;
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        // Without the cast, bytes from 0x80 up would give a negative index where char is signed.
        const char *repl = table.repl[static_cast<unsigned char>(bytes[i])];
        if (!repl) continue;
        if (!wt_buf_append(b, bytes + run, i - run)) return 0;
        if (!wt_buf_append_str(b, repl)) return 0;
        // For "a<b" the loop appends "a" and "&lt;" at i = 1 and sets run to 2; the final append
        // adds "b".
        run = i + 1;
    }
    return wt_buf_append(b, bytes + run, n - run);
}

} // namespace

int wt_buf_append_html_escaped(wt_buf *b, const char *bytes, size_t n)
{
    return append_escaped(b, k_html, bytes, n);
}

int wt_buf_append_json_escaped(wt_buf *b, const char *bytes, size_t n)
{
    return append_escaped(b, k_json, bytes, n);
}

int wt_buf_append_wiki_url(wt_buf *b, const char *bytes, size_t n)
{
    return append_escaped(b, k_wiki_url, bytes, n);
}

// The pointer belongs to the buffer and holds only until the block next grows or is freed.
const char *wt_buf_cstring(wt_buf *b)
{
    if (!b || !b->data) return "";
    b->data[b->len] = '\0';
    return b->data;
}
