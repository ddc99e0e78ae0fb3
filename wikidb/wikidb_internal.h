/* Internal services of the page store.  Nothing here is exported from the
 * shared library; the unit tests link the store's object files to reach them.
 *
 * Ownership: every descriptor is held by a unique_fd, every byte buffer by a
 * strbuf, every text the handle hands out by a heap_text inside the handle,
 * and a child process by the runner alone, which reaps it before it returns.
 * Raw char * appear only as borrowed views and at the C boundary of wikidb.h.
 *
 * Exceptions: none leaves an exported function.  Buffers and the runner
 * report running out of memory as a result; the few exports that parse with
 * std::string or std::vector catch std::bad_alloc and fail with an error text.
 */
#ifndef HALBRIN_WIKIDB_INTERNAL_H
#define HALBRIN_WIKIDB_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "wikidb.h"
#include "wikidb_index.h"

/* The wiki's own identity: committer of every commit, default author. */
#define WIKIDB_USER_NAME "Wiki User"
#define WIKIDB_USER_EMAIL "wiki@halbrin.local"
/* Mail domain of the addresses made up for bare author names. */
#define WIKIDB_AUTHOR_DOMAIN "halbrin.local"
/* Our advisory lock file, inside the repository directory. */
#define WIKIDB_LOCK_NAME "halbrin-wikidb.lock"

/* ---- owners ------------------------------------------------------------------ */

/* Frees with free(): the texts the handle hands out cross the C boundary as
 * plain char *, so they are malloc'd, not new'd. */
struct free_deleter {
    void operator()(void *p) const noexcept { free(p); }
};
using heap_text = std::unique_ptr<char, free_deleter>;

/* One file descriptor, closed when the owner goes; -1 owns nothing. */
class unique_fd {
public:
    unique_fd() noexcept = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    /* Closes what it held; the close's own result, for the writers that
     * must know their data reached the file. */
    int reset(int fd = -1) noexcept
    {
        int old = std::exchange(fd_, fd);
        return old >= 0 ? close(old) : 0;
    }

private:
    int fd_ = -1;
};

/* open(2) with O_CLOEXEC added, retried on EINTR; empty on failure (errno). */
unique_fd open_fd(const char *path, int flags, mode_t mode = 0);

/* Every result text is owned here and replaced by the next call of the same
 * operation; wikidb_close frees them all. */
struct wikidb_handle {
    char root[1024];
    heap_text page_text;
    heap_text history_json;
    heap_text revision_text;
    heap_text diff_text;
    heap_text pages_json;
    heap_text recent_json;
    heap_text follow_json;
    heap_text between_diff;
    /* Results of the front end's own operations (ext/wikidb_ext.h). */
    heap_text history_page_json;
    heap_text recent_page_json;
    /* The wiki's index, opened by the first operation that wants it. */
    index_ptr index;
    bool index_tried = false;
    /* What wikidb_search_prepare learnt for wikidb_search_may_match. */
    search_filter search;
};

/* The handle's index brought up to HEAD, or null when there is none or it
 * is still behind after the budget (the caller then asks git itself).
 * Saves call it under the writers' lock (have_lock) right after their
 * commit, so the index learns of the commit at once. */
index_db *current_index(wikidb_handle *h, bool have_lock = false);

/* ---- error text ---------------------------------------------------------- */

/* The library's one error text (2048 bytes with its NUL); "" when the last
 * operation left no error. */
const char *last_error_text(void);
void set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void clear_error(void);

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

/* ---- files and command lines ------------------------------------------------ */

/* Makes a directory and its missing parents ('/' separates); reports nothing. */
void mkdir_p(const char *path);
bool is_directory(const char *path);

/* Appends one argument to a Windows command line, quoted so that the C
 * runtime's argument splitting gives it back unchanged.  The POSIX runner does
 * not need it; it is kept for a Windows runner. */
void win_quote_arg(strbuf *cmd, std::string_view arg);

/* ---- the git runner --------------------------------------------------------- */

/* Sets the deadline of one git command, reading included, in milliseconds
 * (30000 unless changed); the tests shorten it to reach the timeout path. */
void set_git_timeout_ms(int ms);

/* Runs "git --no-pager -C root args...", never through a shell.  Every
 * descriptor the runner makes is close-on-exec; the child gets /dev/null (or
 * the input pipe) as standard input and one pipe as standard output and
 * standard error, and runs in its own process group.  When the call returns
 * the child has been reaped, whatever happened: on the deadline it and its
 * process group are killed first.
 *
 * Returns git's exit code (128 + signal when a signal ended it), or -1 when
 * git could not be run or timed out.  out, when given, receives the captured
 * output (data null when git printed nothing) whatever the exit code, and is
 * emptied on -1.  A non-zero result sets the error text.  Never throws. */
int run_git(const char *root, std::span<const char *const> args, strbuf *out = nullptr);
/* The same, writing input to git's standard input (then closing it) while
 * the output is read, so neither side can block the other. */
int run_git_input(const char *root, std::span<const char *const> args, std::string_view input,
                  strbuf *out);

/* ---- the writers' lock ------------------------------------------------------ */

/* Takes the exclusive lock of the wiki at root, waiting for it; the lock is
 * held while the returned descriptor is open.  With clear_index_lock it then
 * waits for a .git/index.lock to go and removes it once it is older than the
 * runner's deadline.  Never fails: without a repository directory to lock in
 * it returns an empty descriptor and the caller goes on unlocked. */
unique_fd wiki_lock(const char *root, bool clear_index_lock);

/* ---- titles, authors, messages ------------------------------------------------ */

struct page_path {
    char full[1200]; /* root "/pages/" title ".wiki", with '/' separators */
    char rel[600];   /* "pages/" title ".wiki", as git names the file */
};

/* Fills p for title; 0 when the title is acceptable, else -1. */
int page_path_make(const char *root, const char *title, page_path *p);

/* Writes the page file leaf of the folder dir through a temporary file
 * there and a rename, so that a reader never sees half a text.  The
 * temporary name is short (a long page name stays within the system's
 * limit) and never ends in ".wiki"; neither name is followed when it is a
 * symbolic link.  full names the file in error texts.  0 on success; -1
 * with the error text set, nothing left behind. */
int write_page_file(int dir, const char *leaf, const char *full, const char *content);

/* The author given to git for an author text from a request. */
void format_author(const char *author, char out[256]);

/* The commit message: summary when it holds more than white space, else
 * "<verb> <title>" cut to 255 bytes (written into buf). */
const char *commit_message(const char *summary, const char *verb, const char *title,
                           char buf[256]);

/* The bytes of a path that git printed in C quotes: path itself when it is
 * not quoted, else the decoded text, written into scratch.  Throws
 * std::bad_alloc only when scratch cannot grow. */
std::string_view unquote_git_path(std::string_view path, std::string &scratch);

/* Runs "commit" with message and author and judges git's answer: 0 when it
 * committed or found nothing to commit ("clean" in the answer also counts when
 * accept_clean is set); -1 with the runner's message otherwise. */
int commit_step(const char *root, const char *message, const char *author, bool accept_clean);

/* ---- repository settings -------------------------------------------------------- */

/* Looks up section.key (no subsection) in the text of a git config file.
 * Returns how many times it is set, the last value in value (cut to
 * value_size - 1 bytes), or -1 when the file cannot be judged (include
 * directives, syntax it does not follow). */
int config_lookup(std::string_view text, std::string_view section, std::string_view key,
                  char *value, size_t value_size);

#endif
