/* Descriptors, files, titles, authors, messages, git's quoting and its
 * config file (wikidb_util.cpp).  Not exported from the shared library.
 *
 * Ownership: every descriptor is held by a unique_fd.  Raw char * appear
 * only as borrowed views.
 */
#ifndef HALBRIN_WIKIDB_UTIL_H
#define HALBRIN_WIKIDB_UTIL_H

#include <stddef.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "wikidb_buf.h"

/* The wiki's own identity: committer of every commit, default author. */
#define WIKIDB_USER_NAME "Wiki User"
#define WIKIDB_USER_EMAIL "wiki@halbrin.local"
/* Mail domain of the addresses made up for bare author names. */
#define WIKIDB_AUTHOR_DOMAIN "halbrin.local"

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

/* Fills p for the uploaded file name: "files/" name, kept as the bytes
 * were sent.  Names follow the titles' rule, so a file can never be a
 * hidden or repository file.  0 when the name is acceptable, else -1. */
int file_path_make(const char *root, const char *name, page_path *p);

/* Fills p for the page that describes the uploaded file name, the page
 * "File:" name.  0 when that title is acceptable, else -1. */
int file_page_path_make(const char *root, const char *name, page_path *p);

/* The name a change record gives the file of p: the page's title, or for
 * an uploaded file "/" and its path ("/files/N"), which no title can be
 * (a title never starts with an empty part). */
std::string change_name_of(const page_path &p);

/* Fills p from a name change_name_of gave; 0, or -1 for a name no page or
 * file may have. */
int change_path_make(const char *root, std::string_view name, page_path *p);

/* The change name (as change_name_of gives it) of a path of the working
 * tree as git lists it, unquoted: "pages/T.wiki" gives "T", "files/N"
 * gives "/files/N"; nullopt for a path that is neither a page nor an
 * uploaded file.  Throws std::bad_alloc. */
std::optional<std::string> change_name_of_rel(std::string_view rel);

/* The title a change name stands for where changes are listed: "File:N"
 * for the file "/files/N", the page's title itself otherwise.  Throws
 * std::bad_alloc. */
std::string change_title_of(std::string_view name);

/* The author given to git for an author text from a request. */
void format_author(const char *author, char out[256]);

/* The commit message: summary when it holds more than white space, else
 * "<verb> <title>" cut to 255 bytes (written into buf). */
const char *commit_message(const char *summary, const char *verb, const char *title, char buf[256]);

/* The bytes of a path that git printed in C quotes: path itself when it is
 * not quoted, else the decoded text, written into scratch.  Throws
 * std::bad_alloc only when scratch cannot grow. */
std::string_view unquote_git_path(std::string_view path, std::string &scratch);

/* Looks up section.key (no subsection) in the text of a git config file.
 * Returns how many times it is set, the last value in value (cut to
 * value_size - 1 bytes), or -1 when the file cannot be judged (include
 * directives, syntax it does not follow). */
int config_lookup(std::string_view text, std::string_view section, std::string_view key,
                  char *value, size_t value_size);

#endif
