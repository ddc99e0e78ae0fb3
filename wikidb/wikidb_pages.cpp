/* Page files and commits: save, get, delete, and the commit step that
 * rollback shares. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wikidb_internal.h"
#include "wikidb_paths.h"

/* Texts in git's answer to a failed "commit" that mean there was nothing to
 * commit (the commands run with LC_ALL=C, so they are always English). */
constexpr std::string_view k_nothing_texts[] = {
    "nothing to commit",
    "nothing added to commit",
    "no changes added to commit",
};

int commit_step(const char *root, const char *message, const char *author, bool accept_clean)
{
    const char *argv[] = {"commit", "-m", message, "--author", author};
    strbuf out;
    int rc = run_git(root, argv, &out);
    if (rc != 0) {
        if (!out.data) return -1;
        const std::string_view answer = out.view();
        bool accepted = accept_clean && answer.find("clean") != std::string_view::npos;
        for (std::string_view t : k_nothing_texts)
            if (answer.find(t) != std::string_view::npos) accepted = true;
        if (!accepted) return -1;
    }
    clear_error();
    return 0;
}

int write_page_file(int dir, const char *leaf, const char *full, const char *content)
{
    char tmp[64];
    snprintf(tmp, sizeof tmp, ".wikidb-%ld.tmp", static_cast<long>(getpid()));
    int raw;
    do {
        raw = openat(dir, tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (raw < 0 && errno == EINTR);
    unique_fd fd(raw);
    if (!fd) {
        set_error("Failed to open file for writing: %s", full);
        return -1;
    }
    const std::string_view text = content ? content : "";
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(fd.get(), text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    /* A failed close can be the first report of a failed write. */
    if (fd.reset() != 0 && errno != EINTR) done = text.size() + 1;
    if (done != text.size()) {
        unlinkat(dir, tmp, 0);
        set_error("Failed to write content to: %s", full);
        return -1;
    }
    if (renameat(dir, tmp, dir, leaf) != 0) {
        unlinkat(dir, tmp, 0);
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
    unique_fd lock = wiki_lock(h->root, true);
    /* A page file or folder that is a symbolic link is refused rather than
     * replaced: it came from somewhere (a pushed commit) and says so. */
    std::string_view leaf;
    unique_fd dir = page_dir_open(h->root, pp.rel, true, &leaf);
    struct stat st;
    if ((!dir && errno == ELOOP) ||
        (dir && fstatat(dir.get(), leaf.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))) {
        set_error("Refusing to write through a symbolic link: %s", pp.rel);
        return -1;
    }
    if (!dir) {
        set_error("Failed to open file for writing: %s", pp.full);
        return -1;
    }
    if (write_page_file(dir.get(), leaf.data(), pp.full, content) != 0) return -1;
    const char *add[] = {"add", pp.rel};
    if (run_git(h->root, add) != 0) return -1;
    char who[256], buf[256];
    format_author(author, who);
    if (commit_step(h->root, commit_message(summary, "Update", title, buf), who, true) != 0)
        return -1;
    current_index(h, true);
    return 0;
}

extern "C" const char *wikidb_get_page(wikidb_handle *h, const char *title)
{
    clear_error();
    page_path pp;
    if (!h || page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_get_page");
        return nullptr;
    }
    /* A page reached through a symbolic link is no page. */
    unique_fd fd = page_file_open(h->root, pp.rel);
    struct stat st;
    if (fd && fstat(fd.get(), &st) != 0) fd.reset();
    if (!fd) {
        set_error("Page not found: %s", title);
        return nullptr;
    }
    h->page_text.reset();
    /* A read that fails part way, or a file that grows beyond memory, gives
     * the text read so far. */
    strbuf sb;
    strbuf_read_fd(&sb, fd.get(), static_cast<uint64_t>(st.st_size));
    if (!sb.data) {
        set_error("Out of memory reading page");
        return nullptr;
    }
    h->page_text = sb.release();
    return h->page_text.get();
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
    unique_fd lock = wiki_lock(h->root, true);
    const char *rm[] = {"rm", "-f", pp.rel};
    run_git(h->root, rm);
    /* Only a file inside the wiki: the walk stops at a linked folder, and
     * unlinkat removes a linked page file itself, never its target. */
    std::string_view leaf;
    if (unique_fd dir = page_dir_open(h->root, pp.rel, false, &leaf)) unlinkat(dir.get(), leaf.data(), 0);
    char who[256], buf[256];
    format_author(author, who);
    if (commit_step(h->root, commit_message(summary, "Delete", title, buf), who, false) != 0)
        return -1;
    current_index(h, true);
    return 0;
}
