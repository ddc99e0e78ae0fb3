/* Internal services of the page store.  Nothing here is exported from the
 * shared library; the unit tests link the store's object files to reach them.
 */
#ifndef HALBRIN_WIKIDB_INTERNAL_H
#define HALBRIN_WIKIDB_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "wikidb.h"

/* The wiki's own identity: committer of every commit, default author. */
#define WIKIDB_USER_NAME "Wiki User"
#define WIKIDB_USER_EMAIL "wiki@halbrin.local"
/* Mail domain of the addresses made up for bare author names. */
#define WIKIDB_AUTHOR_DOMAIN "halbrin.local"
/* Our advisory lock file, inside the repository directory. */
#define WIKIDB_LOCK_NAME "halbrin-wikidb.lock"

struct wikidb_handle {
    char root[1024];
    char *page_text;
    char *history_json;
    char *revision_text;
    char *diff_text;
    char *pages_json;
    char *recent_json;
};

/* ---- error text ---------------------------------------------------------- */

extern char s_last_error[2048];
void set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void clear_error(void);

/* ---- growable byte buffer -------------------------------------------------- */

struct strbuf {
    char *data; /* null until the first append, then always NUL-terminated */
    uint64_t len;
    uint64_t cap;
};

/* 0 on success, -1 when memory runs out (the buffer is then unchanged). */
int strbuf_append(strbuf *sb, const void *bytes, uint64_t n);
int strbuf_append_str(strbuf *sb, const char *text);
/* Appends text as a JSON string (quotes included); -1 at the first failed
 * append, leaving the string unfinished. */
int strbuf_append_json_str(strbuf *sb, const char *text);
int strbuf_append_json_strn(strbuf *sb, const char *text, size_t n);
void strbuf_free(strbuf *sb);
/* Closes the JSON array begun in doc and hands it to *field (freeing what was
 * there); returns it, or the constant "[]" when doc never got its opening
 * bracket or has no room for the closing one. */
const char *finish_json_array(strbuf *doc, char **field);
/* Drops everything after the first len bytes (len <= sb->len). */
void strbuf_truncate(strbuf *sb, uint64_t len);

/* ---- files and command lines ------------------------------------------------ */

/* Makes a directory and its missing parents ('/' separates); reports nothing. */
void mkdir_p(const char *path);
int is_directory(const char *path);

/* Appends one argument to a Windows command line, quoted so that the C
 * runtime's argument splitting gives it back unchanged.  The POSIX runner does
 * not need it; it is kept for a Windows runner. */
void win_quote_arg(strbuf *cmd, const char *arg);

/* ---- the git runner --------------------------------------------------------- */

/* The deadline of one git command, reading included, in milliseconds. */
extern int s_git_timeout_ms;

/* Runs "git --no-pager -C root argv...".  argv is null-terminated.  out, when
 * given, receives the captured standard output and standard error (null when
 * git printed nothing) whatever the exit code; the caller frees it.  Returns
 * git's exit code, or -1 when git could not be run or timed out (then nothing
 * is handed over).  A non-zero result sets the error text. */
int run_git(const char *root, const char *const *argv, char **out);
/* The same, writing input_len bytes of input to git's standard input. */
int run_git_input(const char *root, const char *const *argv, const char *input,
                  size_t input_len, char **out);

/* ---- the writers' lock ------------------------------------------------------ */

/* Takes the exclusive lock of the wiki at root, waiting for it.  With
 * clear_index_lock it then waits for a .git/index.lock to go and removes it
 * once it is older than the runner's deadline.  Returns the value to give to
 * wiki_unlock; never fails (without a repository directory to lock in it goes
 * on unlocked). */
int wiki_lock(const char *root, int clear_index_lock);
void wiki_unlock(int fd);

/* ---- titles, authors, messages ------------------------------------------------ */

struct page_path {
    char full[1200]; /* root "/pages/" title ".wiki", with '/' separators */
    char rel[600];   /* "pages/" title ".wiki", as git names the file */
};

/* Fills p for title; 0 when the title is acceptable, else -1. */
int page_path_make(const char *root, const char *title, page_path *p);

/* The author given to git for an author text from a request. */
void format_author(const char *author, char out[256]);

/* The commit message: summary when it holds more than white space, else
 * "<verb> <title>" cut to 255 bytes (written into buf). */
const char *commit_message(const char *summary, const char *verb, const char *title,
                           char buf[256]);

/* Turns a path that git printed in C quotes back into its bytes, in place.
 * Returns the new length (the text is unchanged when not quoted). */
size_t unquote_git_path(char *path, size_t len);

/* Runs "commit" with message and author and judges git's answer: 0 when it
 * committed or found nothing to commit ("clean" in the answer also counts when
 * accept_clean is set); -1 with the runner's message otherwise. */
int commit_step(const char *root, const char *message, const char *author, int accept_clean);

/* ---- repository settings -------------------------------------------------------- */

/* Looks up section.key (no subsection) in the text of a git config file.
 * Returns how many times it is set, the last value in value (cut to
 * value_size - 1 bytes), or -1 when the file cannot be judged (include
 * directives, syntax it does not follow). */
int config_lookup(const char *text, size_t len, const char *section, const char *key,
                  char *value, size_t value_size);

#endif
