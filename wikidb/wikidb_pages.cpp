/* Page files and commits: save, get, delete, and the commit step that
 * rollback shares. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wikidb_internal.h"

/* Texts in git's answer to a failed "commit" that mean there was nothing to
 * commit (the commands run with LC_ALL=C, so they are always English). */
static const char *const k_nothing_texts[] = {
    "nothing to commit",
    "nothing added to commit",
    "no changes added to commit",
};

int commit_step(const char *root, const char *message, const char *author, int accept_clean)
{
    const char *argv[] = {"commit", "-m", message, "--author", author, nullptr};
    char *out = nullptr;
    int rc = run_git(root, argv, &out);
    if (rc == 0) {
        free(out);
        clear_error();
        return 0;
    }
    if (!out) return -1;
    int accepted = accept_clean && strstr(out, "clean") != nullptr;
    for (const char *t : k_nothing_texts)
        if (strstr(out, t)) accepted = 1;
    free(out);
    if (!accepted) return -1;
    clear_error();
    return 0;
}

/* Writes the page file through a temporary file in its directory dir and a
 * rename, so that a reader never sees half a text.  The temporary name is
 * short (a long page name stays within the system's limit) and never ends in
 * ".wiki". */
static int write_page_file(const char *dir, const char *full, const char *content)
{
    char tmp[1300];
    snprintf(tmp, sizeof tmp, "%s/.wikidb-%ld.tmp", dir, static_cast<long>(getpid()));
    int fd;
    do {
        fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        set_error("Failed to open file for writing: %s", full);
        return -1;
    }
    size_t len = content ? strlen(content) : 0, done = 0;
    while (done < len) {
        ssize_t w = write(fd, content + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    if (close(fd) != 0 && errno != EINTR) done = len + 1;
    if (done != len) {
        unlink(tmp);
        set_error("Failed to write content to: %s", full);
        return -1;
    }
    if (rename(tmp, full) != 0) {
        unlink(tmp);
        set_error("Failed to open file for writing: %s", full);
        return -1;
    }
    return 0;
}

extern "C" int wikidb_save_page(wikidb_handle *h, const char *title, const char *content,
                                const char *author, const char *summary)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return -1;
    }
    page_path pp;
    if (page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid title");
        return -1;
    }
    char dir[sizeof pp.full];
    memcpy(dir, pp.full, sizeof dir);
    *strrchr(dir, '/') = '\0';

    int lock = wiki_lock(h->root, 1);
    int result = -1;
    mkdir_p(dir);
    if (write_page_file(dir, pp.full, content) == 0) {
        const char *add[] = {"add", pp.rel, nullptr};
        if (run_git(h->root, add, nullptr) == 0) {
            char who[256], buf[256];
            format_author(author, who);
            result = commit_step(h->root, commit_message(summary, "Update", title, buf), who, 1);
        }
    }
    wiki_unlock(lock);
    return result;
}

extern "C" const char *wikidb_get_page(wikidb_handle *h, const char *title)
{
    clear_error();
    page_path pp;
    if (!h || page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_get_page");
        return nullptr;
    }
    int fd;
    do {
        fd = open(pp.full, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        set_error("Page not found: %s", title);
        return nullptr;
    }
    free(h->page_text);
    h->page_text = nullptr;
    strbuf sb = {nullptr, 0, 0};
    /* Room for the whole file, its NUL and one byte more, so that the read
     * that finds the end needs no new block; the loop still reads to the end. */
    size_t want = static_cast<size_t>(st.st_size) + 2;
    sb.data = static_cast<char *>(malloc(want));
    if (!sb.data) {
        close(fd);
        set_error("Out of memory reading page");
        return nullptr;
    }
    sb.cap = want;
    sb.data[0] = '\0';
    for (;;) {
        if (sb.len + 1 >= sb.cap) { /* the file grew while we read it */
            char *p = static_cast<char *>(realloc(sb.data, sb.cap * 2));
            if (!p) break;
            sb.data = p;
            sb.cap *= 2;
        }
        ssize_t r = read(fd, sb.data + sb.len, sb.cap - sb.len - 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        sb.len += static_cast<uint64_t>(r);
        sb.data[sb.len] = '\0';
    }
    close(fd);
    h->page_text = sb.data;
    return h->page_text;
}

extern "C" int wikidb_delete_page(wikidb_handle *h, const char *title, const char *author,
                                  const char *summary)
{
    clear_error();
    page_path pp;
    if (!h || page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_delete_page");
        return -1;
    }
    int lock = wiki_lock(h->root, 1);
    const char *rm[] = {"rm", "-f", pp.rel, nullptr};
    run_git(h->root, rm, nullptr);
    unlink(pp.full);
    char who[256], buf[256];
    format_author(author, who);
    int result = commit_step(h->root, commit_message(summary, "Delete", title, buf), who, 0);
    wiki_unlock(lock);
    return result;
}
