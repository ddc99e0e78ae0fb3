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

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wikidb.h"
#include "wikidb_index.h"

/* The wiki's own identity: committer of every commit, default author. */
#define WIKIDB_USER_NAME "Wiki User"
#define WIKIDB_USER_EMAIL "wiki@halbrin.local"
/* Mail domain of the addresses made up for bare author names. */
#define WIKIDB_AUTHOR_DOMAIN "halbrin.local"
/* The record of the change a writer is making, in the wiki's meta folder
 * (written through a temporary name and a rename, so it is whole or absent). */
#define WIKIDB_INTENT_NAME "meta/change-intent"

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
    heap_text merge_text;
    heap_text page_revision;
    heap_text follow_json;
    heap_text between_diff;
    /* Results of the front end's own operations (ext/wikidb_ext.h). */
    heap_text history_page_json;
    heap_text recent_page_json;
    /* The wiki's index, opened by the first operation that wants it. */
    index_ptr index;
    /* After a failed open: when (now_ms) to try again. */
    long long index_retry_at = 0;
    /* The results of wikidb_search_pages_json. */
    heap_text search_list;
    std::vector<int64_t> search_counts;
    /* How page texts' links are read (wikidb_set_link_extractor), and the
     * two lists of wikidb_find_backlinks. */
    index_link_extractor link_extractor = nullptr;
    heap_text backlinks_json;
    heap_text redirects_json;
};

/* The handle's index brought up to HEAD, or null when there is none or it
 * is still behind after the budget (the caller then asks git itself).
 * commit_step calls it under the writers' lock (have_lock) right after a
 * commit it could not record itself, so the index learns of it at once. */
index_db *current_index(wikidb_handle *h, bool have_lock = false);

/* The handle's index as it is, opened on first use; null when there is none. */
index_db *opened_index(wikidb_handle *h);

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

/* ---- files and command lines ------------------------------------------------ */

/* Makes a directory and its missing parents ('/' separates); reports nothing. */
void mkdir_p(const char *path);
bool is_directory(const char *path);
/* Writes text to the file tmp in the folder dir (AT_FDCWD for paths) and
 * renames it to name there, so that a reader sees the old file or the whole
 * new one; neither name is followed when it is a symbolic link.  0 on
 * success; -1 with errno set (ENOSPC for a full disk, EIO when a write
 * stopped short without a reason), tmp removed and name untouched. */
int replace_file(int dir, const char *tmp, const char *name, std::string_view text);

/* Appends one argument to a Windows command line, quoted so that the C
 * runtime's argument splitting gives it back unchanged.  The POSIX runner does
 * not need it; it is kept for a Windows runner. */
void win_quote_arg(strbuf *cmd, std::string_view arg);

/* What stat_files reports of one file; all zero when it cannot be seen. */
struct file_state {
    bool exists = false;
    bool regular = false; /* a regular file, not a symbolic link */
    int64_t size = 0, mtime_ns = 0, ctime_ns = 0, ino = 0;
};

/* The states of the files paths[i], each relative to the folder dirs[i]
 * (AT_FDCWD for the working folder), a final symbolic link not followed,
 * into out[i]: many at a time where the kernel allows, one by one where
 * not. */
void stat_files(std::span<const int> dirs, std::span<const char *const> paths,
                std::span<file_state> out);

/* ---- the git runner --------------------------------------------------------- */

/* Sets the deadline of one git command, reading included, in milliseconds
 * (30000 unless changed); the tests shorten it to reach the timeout path. */
void set_git_timeout_ms(int ms);

/* Called with the process group of each git command the runner starts on
 * this thread, right after it started (null: nobody is told). */
using child_observer = void (*)(pid_t group);
void set_child_observer(child_observer observer);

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

/* ---- the page list -------------------------------------------------------------- */

/* The git command whose answer lists the page files: those git tracks and
 * those it does not ignore. */
inline constexpr const char *k_page_list_command[] = {"ls-files", "--cached", "--others",
                                                      "--exclude-standard", "pages/"};

/* The listing k_page_list_command prints for the wiki at root, into out:
 * read from the repository's index file and the pages folder when every
 * page file there is tracked and the index file is of a kind this reader
 * follows, else git's own answer.  0 on success; else run_git's result. */
int list_page_files(const char *root, strbuf *out);

/* Calls on_page(name, path) for each page file of a listing by
 * k_page_list_command whose page name begins with prefix, in the listing's
 * order, until it returns false: name with git's quoting undone and '\'
 * read as '/', path the file's path below the root as git names it,
 * unquoted.  Throws std::bad_alloc. */
void for_each_listed_page(std::string_view listing, std::string_view prefix,
                          const std::function<bool(std::string_view, std::string_view)> &on_page);

/* Appends name to doc, an open JSON array of page names (after a comma
 * unless first).  0 on success; -1 when memory runs out, doc unchanged. */
int append_page_name(strbuf &doc, std::string_view name, bool first);

/* What the index knows of the listed page files, gathered by scan_pages. */
struct page_scan {
    /* The index's page texts (empty without an index), checked against the
     * files on disk. */
    text_rows texts;
    /* Files of listed pages the index lacks or holds in an older state,
     * for refresh_stale_texts. */
    std::vector<std::string> stale;
};

/* Called by scan_pages for each page of the list, in the list's order:
 * its name, its file's path as git lists it, and the position in
 * page_scan::texts.rows of the row holding the file's text as it is now
 * on disk, or -1.  Returns false to stop. */
using scanned_page_fn = std::function<bool(std::string_view name, std::string_view path, long row)>;

/* The pages of wikidb_list_pages_json that begin with prefix, each handed
 * to on_page, with what the index knows of their files.  The list is read
 * (list_page_files) on a thread of its own; once the index's rows are
 * loaded another thread compares them with the files on disk while
 * meanwhile(index, texts) runs (index null when there is none to use;
 * only the rows' ids, paths and linked marks may be read), so that the
 * caller's own index queries cost no extra time.  The files of listed
 * pages whose row is not fresh go to scan.stale.  False when the pages
 * could not be listed (on_page never called).  Throws std::bad_alloc. */
bool scan_pages(wikidb_handle *h, std::string_view prefix, page_scan &scan,
                const std::function<void(index_db *, const text_rows &)> &meanwhile,
                const scanned_page_fn &on_page);

/* Reads the stale files of scan into the index, as many as fit in the
 * time one request may spend on it, for the next request. */
void refresh_stale_texts(wikidb_handle *h, const page_scan &scan);

/* ---- the writers' lock ------------------------------------------------------ */

/* Takes the exclusive lock of the wiki at root (an flock on the root folder
 * itself, so it exists before the repository does), waiting for it; the lock
 * is held while the returned descriptor is open.  With clear_git_locks it
 * then deals with the lock files a git process may have left in the
 * repository (index.lock, HEAD.lock, the locks of refs, ...): each is waited
 * for while it is younger than the runner's deadline and removed after.
 * Never fails: when the root cannot be opened it returns an empty
 * descriptor and the caller goes on unlocked. */
unique_fd wiki_lock(const char *root, bool clear_git_locks);
/* The same lock when no one holds it, without waiting; of git's lock files
 * it removes only those already older than the deadline.  Empty when the
 * lock is taken. */
unique_fd wiki_try_lock(const char *root);

/* ---- titles, authors, messages ------------------------------------------------ */

struct page_path {
    char full[1200]; /* root "/pages/" title ".wiki", with '/' separators */
    char rel[600];   /* "pages/" title ".wiki", as git names the file */
};

/* Why title cannot name a page file, or null when it can.  Every part
 * between '/' or '\\' separators must be non-empty, must not begin with '.'
 * (which keeps out "..", ".git" in any case and hidden files) and must fit
 * the file system's limit on a name, ".wiki" included; the whole title must
 * fit the store's path buffers (with a root of root_len bytes).  A title is
 * refused, never cut, so two titles are never stored as one file. */
const char *title_problem(const char *title, size_t root_len);

/* Fills p for title; 0 when the title is acceptable, else -1. */
int page_path_make(const char *root, const char *title, page_path *p);

/* Writes the page file leaf of the folder dir through a temporary file
 * there and a rename, so that a reader never sees half a text.  The
 * temporary name is short (a long page name stays within the system's
 * limit) and never ends in ".wiki"; neither name is followed when it is a
 * symbolic link.  rel names the file in error texts.  0 on success; -1
 * with the error text set, nothing left behind. */
int write_page_file(int dir, const char *leaf, const char *rel, const char *content);

/* The author given to git for an author text from a request. */
void format_author(const char *author, char out[256]);

/* The commit message: summary when it holds more than white space, else
 * "<verb> <title>" cut to 255 bytes (written into buf). */
const char *commit_message(const char *summary, const char *verb, const char *title, char buf[256]);

/* The bytes of a path that git printed in C quotes: path itself when it is
 * not quoted, else the decoded text, written into scratch.  Throws
 * std::bad_alloc only when scratch cannot grow. */
std::string_view unquote_git_path(std::string_view path, std::string &scratch);

/* Commits the change whose paths rels (one or two: a move names both) git
 * has staged, with message and author, so that nothing else staged or
 * changed in the tree joins the commit, judges git's answer, and brings the
 * handle's index up to the new commit.  text, when given, is the text just
 * written to rels[0] (a save), which lets the index record the commit
 * without asking git again.  0 when it committed or found nothing to commit
 * ("clean" in git's answer also counts when accept_clean is set); -1 with
 * the runner's message otherwise.  The caller holds the writers' lock. */
int commit_step(wikidb_handle *h, std::span<const char *const> rels, const char *message,
                const char *author, bool accept_clean, const std::string_view *text = nullptr);
inline int commit_step(wikidb_handle *h, const char *rel, const char *message, const char *author,
                       bool accept_clean, const std::string_view *text = nullptr)
{
    const char *rels[] = {rel};
    return commit_step(h, rels, message, author, accept_clean, text);
}

/* The object name git gives a blob of exactly these bytes in a repository
 * of SHA-1 names: 40 lower-case hex digits and a NUL into out. */
void blob_object_name(std::string_view bytes, char out[41]);

/* ---- changes of one page, all or nothing ----------------------------------------- */

/* The record of a change in meta/change-intent: who makes it (the writer's
 * process id and start time, and the process group of the git command it
 * started last, so that a later writer can tell whether any of them is
 * still at work), and the page it changes (a move: both titles). */
struct change_record {
    long pid = 0;
    long long start = 0; /* clock ticks since boot; 0 when not known */
    long child = 0;      /* 0 before the first git command */
    std::string title, to;
};

/* One writer's change of one page file (or a move of one), from the
 * writers' lock to its commit.  begin() takes the lock, mends what a
 * writer that died left behind, refuses a page whose file or folders
 * collide with another page's, and records the change (the intent record
 * names the writer and the page) before the page file is touched; it
 * keeps the file as it was under a backup name.  If the change is not
 * marked committed when the owner goes, the page files, the index and the
 * folder are put back as they were (the error text is kept).  Whatever
 * kills the writer, the next begin() or open does the same from the
 * intent record. */
class page_change {
public:
    page_change() noexcept = default;
    page_change(const page_change &) = delete;
    page_change &operator=(const page_change &) = delete;
    ~page_change();

    /* 0 when the change may go ahead; -1 with the error text set (nothing
     * was changed then): error_kind::conflict, with the reason, for a page
     * file that would be a folder of subpages or lie in a page file.  A
     * writer of new text (write) gets the page's folders made, and is
     * refused a page file or folder that is a symbolic link; others find
     * dir() at -1 when the folder is missing.  With to, the change moves
     * the page file pp, which must be there, to `to`, which must be free
     * ("Page not found: T", "Page already exists: T"). */
    int begin(const char *root, const page_path &pp, bool write, const page_path *to = nullptr);
    /* The page's folder, opened without following links, or -1. */
    int dir() const noexcept { return dir_.get(); }
    /* The page file's name in dir(). */
    const char *leaf() const noexcept { return leaf_; }
    /* The name in dir() a new text is written to before its rename. */
    const char *temp_name() const noexcept { return tmp_; }
    /* From here on the index may hold the change. */
    void staging() noexcept { staged_ = true; }
    /* From here on the commit may be made, even if git's answer says
     * otherwise (a commit killed on the deadline may have finished). */
    void committing() noexcept { committing_ = true; }
    /* The commit is made: nothing is put back, the records go. */
    void committed() noexcept;

private:
    void stop_observing() noexcept;

    const char *root_ = nullptr;
    unique_fd lock_;
    unique_fd dir_;
    change_record record_;
    char leaf_[256] = "";
    char tmp_[64] = "";
    char backup_[64] = "";
    bool active_ = false, staged_ = false, committing_ = false;
};

/* Mends the change a dead writer recorded at root, if there is one; the
 * caller holds the writers' lock.  0 when nothing is left to mend; -1 with
 * the error text naming the page and the reason, the record then kept
 * aside for the administrator (wikidb_mend_changes). */
int repair_dead_writer(const char *root);

/* True when root holds an intent record whose writer, and every git
 * command it started, are gone: the git lock files left in the repository
 * are then theirs, and need not be waited for. */
bool intent_writer_gone(const char *root);

/* Test points of a save (WIKIDB_TEST_KILL_AT names one): the process kills
 * itself there, as a signal from outside might, so tests can look at what a
 * writer that died at that moment leaves.  Does nothing unless set. */
void test_kill_point(const char *stage);

/* ---- saving ------------------------------------------------------------------ */

/* Writes content as the page file of pp and commits it as the change that
 * has begun on pp (which holds the writers' lock).  0 on success (also when
 * nothing changed); -1 with the error text set, the change then being put
 * back when it goes. */
int save_in_change(wikidb_handle *h, const char *title, const page_path &pp, page_change &change,
                   const char *content, const char *author, const char *summary);

/* ---- repository settings -------------------------------------------------------- */

/* The object name of page file pp at commit, from the index, when asking
 * git for that object gives what asking for "commit:path" would (no git
 * attributes can apply to the path); empty when the index cannot say or
 * attributes may apply.  Throws std::bad_alloc. */
std::string page_blob_at(wikidb_handle *h, const page_path &pp, const char *commit);

/* Puts into out git's diff from the object from_blob to to_blob, headed as
 * a diff of the file rel between two commits (the lines that name the two
 * sides name rel), and nothing when the two are the same.  False, out
 * undefined, when git fails or its answer or rel is not of the form that
 * can be headed so.  Throws std::bad_alloc. */
bool diff_blobs_as_path(const char *root, const std::string &from_blob, const std::string &to_blob,
                        std::string_view rel, strbuf &out);

/* Looks up section.key (no subsection) in the text of a git config file.
 * Returns how many times it is set, the last value in value (cut to
 * value_size - 1 bytes), or -1 when the file cannot be judged (include
 * directives, syntax it does not follow). */
int config_lookup(std::string_view text, std::string_view section, std::string_view key,
                  char *value, size_t value_size);

#endif
