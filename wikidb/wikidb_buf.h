/* The store's error text and its byte buffers (wikidb_buf.cpp).  Nothing
 * here is exported from the shared library; the unit tests link the store's
 * object files to reach it.
 *
 * Ownership: every byte buffer is held by a strbuf, every text the handle
 * hands out by a heap_text.  Appends never throw: they report running out of
 * memory as a result.
 */
#ifndef HALBRIN_WIKIDB_BUF_H
#define HALBRIN_WIKIDB_BUF_H

#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string_view>
#include <utility>

/* Frees with free(): the texts the handle hands out cross the C boundary as
 * plain char *, so they are malloc'd, not new'd. */
struct free_deleter {
    void operator()(void *p) const noexcept { free(p); }
};
using heap_text = std::unique_ptr<char, free_deleter>;

/* ---- error text ---------------------------------------------------------- */

/* The library's one error text (2048 bytes with its NUL); "" when the last
 * operation left no error. */
const char *last_error_text(void);
void set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void clear_error(void);

/* What the error text is about, for callers that answer each differently.
 * set_error makes it failed, clear_error none. */
enum class error_kind { none, bad_title, no_space, conflict, failed };
error_kind last_error_kind(void);
void set_error_kind(error_kind kind);
/* A failure whose errno is e: no_space for a full disk or quota. */
void set_error_kind_errno(int e);

/* ---- growable byte buffer -------------------------------------------------- */

/* Owns data (malloc'd, so it can be handed to the handle with release()).
 * Appends never throw: they report running out of memory as -1. */
struct strbuf {
    char *data = nullptr; /* null until the first append, then always NUL-terminated */
    uint64_t len = 0;
    uint64_t cap = 0;

    strbuf() noexcept = default;
    strbuf(strbuf &&other) noexcept
        : data(std::exchange(other.data, nullptr)), len(std::exchange(other.len, 0)),
          cap(std::exchange(other.cap, 0))
    {
    }
    strbuf &operator=(strbuf &&other) noexcept
    {
        std::swap(data, other.data);
        std::swap(len, other.len);
        std::swap(cap, other.cap);
        return *this;
    }
    strbuf(const strbuf &) = delete;
    strbuf &operator=(const strbuf &) = delete;
    ~strbuf() { free(data); }

    /* The bytes so far ("" before the first append). */
    std::string_view view() const noexcept { return {data ? data : "", len}; }
    /* Hands the text over (null when there never was an append) and empties
     * the buffer. */
    heap_text release() noexcept
    {
        len = cap = 0;
        return heap_text(std::exchange(data, nullptr));
    }
};

/* Makes room for n more bytes and the NUL (capacity doubles from 256).  0 on
 * success, -1 when memory runs out (the buffer is then unchanged). */
int strbuf_grow(strbuf *sb, uint64_t n);
/* 0 on success, -1 when memory runs out (the buffer is then unchanged). */
int strbuf_append(strbuf *sb, const void *bytes, uint64_t n);
/* Appends everything fd has left to read, having first made room for hint
 * bytes (say the file's size).  0 at the end of the file; -1 when a read
 * fails or memory runs out, keeping what was read before. */
int strbuf_read_fd(strbuf *sb, int fd, uint64_t hint);
int strbuf_append_str(strbuf *sb, std::string_view text);
/* Appends text as a JSON string (quotes included); -1 at the first failed
 * append, leaving the string unfinished. */
int strbuf_append_json_str(strbuf *sb, std::string_view text);
void strbuf_free(strbuf *sb);
/* Closes the JSON array begun in doc and hands it to field (dropping what was
 * there); returns it, or the constant "[]" when doc never got its opening
 * bracket or has no room for the closing one. */
const char *finish_json_array(strbuf &doc, heap_text &field);
/* Drops everything after the first len bytes (len <= sb->len). */
void strbuf_truncate(strbuf *sb, uint64_t len);

#endif
