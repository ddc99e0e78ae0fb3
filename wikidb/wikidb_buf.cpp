/* The error text, the byte buffer and JSON strings. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "wikidb_buf.h"
#include "wikidb_ext.h"

/* Each thread has its own: a search reads the page list on a thread of its
 * own, whose failures must not mix with the caller's. */
static thread_local char s_last_error[2048];
// Belongs to the text above and is kept per thread like it, so a thread reads a kind that matches
// its own message.
static thread_local error_kind s_last_error_kind = error_kind::none;

const char *last_error_text(void)
{
    return s_last_error;
}

// A message longer than 2047 bytes is cut. An argument must not point into the error text itself,
// which is being overwritten; a caller that extends the old message copies it first. The kind
// falls back to failed here, so a more exact kind has to be set after this call.
void set_error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(s_last_error, sizeof s_last_error, format, ap);
    va_end(ap);
    s_last_error_kind = error_kind::failed;
}

void clear_error(void)
{
    s_last_error[0] = '\0';
    s_last_error_kind = error_kind::none;
}

error_kind last_error_kind(void)
{
    return s_last_error_kind;
}

extern "C" enum wikidb_error_kind wikidb_last_error_kind(void)
{
    switch (s_last_error_kind) {
    case error_kind::none: return WIKIDB_ERROR_NONE;
    case error_kind::bad_title: return WIKIDB_ERROR_BAD_TITLE;
    case error_kind::no_space: return WIKIDB_ERROR_NO_SPACE;
    case error_kind::conflict: return WIKIDB_ERROR_CONFLICT;
    case error_kind::failed: break;
    }
    return WIKIDB_ERROR_FAILED;
}

void set_error_kind(error_kind kind)
{
    s_last_error_kind = kind;
}

// Takes the errno as a value because calls made since the failure, such as formatting the message,
// may have changed errno itself.
void set_error_kind_errno(int e)
{
    s_last_error_kind = e == ENOSPC || e == EDQUOT ? error_kind::no_space : error_kind::failed;
}

/* ---- strbuf ----------------------------------------------------------------- */

int strbuf_grow(strbuf *sb, uint64_t n)
{
    // The extra byte is for the NUL. With len 250, cap 256 and n 10 the need is 261, so the
    // capacity becomes 512.
    uint64_t need = sb->len + n + 1;
    if (need < sb->len) return -1; /* overflow */
    if (sb->cap >= need) return 0;
    uint64_t cap = sb->cap ? sb->cap * 2 : 256;
    while (cap < need) {
        if (cap > UINT64_MAX / 2) return -1;
        cap *= 2;
    }
    // The result goes to p first: when realloc fails the old block is still allocated and sb must
    // keep owning it.
    char *p = static_cast<char *>(realloc(sb->data, cap));
    if (!p) return -1;
    sb->data = p;
    sb->cap = cap;
    sb->data[sb->len] = '\0';
    return 0;
}

// The bytes must not lie in sb's own block, which growing may move. Appending zero bytes to a new
// buffer still allocates, leaving data as "" rather than null.
int strbuf_append(strbuf *sb, const void *bytes, uint64_t n)
{
    if (strbuf_grow(sb, n)) return -1;
    if (n) memcpy(sb->data + sb->len, bytes, n);
    sb->len += n;
    sb->data[sb->len] = '\0';
    return 0;
}

int strbuf_append_str(strbuf *sb, std::string_view text)
{
    return strbuf_append(sb, text.data(), text.size());
}

int strbuf_read_fd(strbuf *sb, int fd, uint64_t hint)
{
    /* Room for the hint, the NUL and one byte more, so that when the hint is
     * the file's size the read that finds the end needs no new block. */
    if (strbuf_grow(sb, hint + 1)) return -1;
    for (;;) {
        // A read of zero bytes would return 0 and pass for the end of the file, so there must be
        // space besides the NUL. Asking for cap more bytes doubles the block at least.
        if (sb->len + 1 >= sb->cap && strbuf_grow(sb, sb->cap)) return -1;
        ssize_t r = read(fd, sb->data + sb->len, sb->cap - sb->len - 1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        sb->len += static_cast<uint64_t>(r);
        sb->data[sb->len] = '\0';
    }
}

void strbuf_free(strbuf *sb)
{
    free(sb->data);
    sb->data = nullptr;
    sb->len = sb->cap = 0;
}

void strbuf_truncate(strbuf *sb, uint64_t len)
{
    if (!sb->data || len > sb->len) return;
    sb->len = len;
    sb->data[len] = '\0';
}

int strbuf_append_json_str(strbuf *sb, std::string_view text)
{
    if (strbuf_append(sb, "\"", 1)) return -1;
    const size_t n = text.size();
    size_t run = 0; /* bytes copied unchanged, appended in one go */
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char esc[8];
        const char *rep = nullptr;
        switch (c) {
        case '"': rep = "\\\""; break;
        case '\\': rep = "\\\\"; break;
        case 0x08: rep = "\\b"; break;
        case 0x09: rep = "\\t"; break;
        case 0x0A: rep = "\\n"; break;
        case 0x0C: rep = "\\f"; break;
        case 0x0D: rep = "\\r"; break;
        default:
            if (c >= 0x01 && c <= 0x1F) {
                snprintf(esc, sizeof esc, "\\u%04x", c);
                rep = esc;
            }
        }
        if (!rep) {
            run++;
            continue;
        }
        // The run ends just before byte i. For a"b the quote is met at i 1 with run 1, so one byte
        // from offset 0 is copied before the escape.
        if (run && strbuf_append(sb, text.data() + i - run, run)) return -1;
        run = 0;
        if (strbuf_append_str(sb, rep)) return -1;
    }
    if (run && strbuf_append(sb, text.data() + n - run, run)) return -1;
    return strbuf_append(sb, "\"", 1);
}

const char *finish_json_array(strbuf &doc, heap_text &field)
{
    if (!doc.data || strbuf_append(&doc, "]", 1)) {
        strbuf_free(&doc);
        return "[]";
    }
    // The assignment frees the text field held before, so a pointer returned from it earlier dies
    // here; on the failure path above field keeps its old text.
    field = doc.release();
    return field.get();
}
