/* Page files and commits: save, get, delete, and the commit step that
 * rollback shares. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wikidb_internal.h"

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

/* Writes the page file through a temporary file in its directory dir and a
 * rename, so that a reader never sees half a text.  The temporary name is
 * short (a long page name stays within the system's limit) and never ends in
 * ".wiki".  0 on success; -1 with the error text set, nothing left behind. */
static int write_page_file(const char *dir, const char *full, const char *content)
{
    char tmp[1300];
    snprintf(tmp, sizeof tmp, "%s/.wikidb-%ld.tmp", dir, static_cast<long>(getpid()));
    unique_fd fd = open_fd(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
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

int save_page_locked(wikidb_handle *h, const char *title, const page_path &pp, const char *content,
                     const char *author, const char *summary)
{
    /* The page's directory: the full path up to its last '/'. */
    char dir[sizeof pp.full];
    const std::string_view full = pp.full;
    snprintf(dir, sizeof dir, "%.*s", static_cast<int>(full.rfind('/')), pp.full);

    mkdir_p(dir);
    if (write_page_file(dir, pp.full, content) != 0) return -1;
    const char *add[] = {"add", pp.rel};
    if (run_git(h->root, add) != 0) return -1;
    char who[256], buf[256];
    format_author(author, who);
    return commit_step(h->root, commit_message(summary, "Update", title, buf), who, true);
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
    return save_page_locked(h, title, pp, content, author, summary);
}

extern "C" const char *wikidb_get_page(wikidb_handle *h, const char *title)
{
    clear_error();
    page_path pp;
    if (!h || page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_get_page");
        return nullptr;
    }
    unique_fd fd = open_fd(pp.full, O_RDONLY);
    struct stat st;
    if (fd && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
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
    unlink(pp.full);
    char who[256], buf[256];
    format_author(author, who);
    return commit_step(h->root, commit_message(summary, "Delete", title, buf), who, false);
}
