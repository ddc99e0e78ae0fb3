/* Page files: save, get and delete. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wikidb_buf.h"
#include "wikidb_change.h"
#include "wikidb_commit.h"
#include "wikidb_git.h"
#include "wikidb_pages.h"
#include "wikidb_paths.h"
#include "wikidb_store.h"
#include "wikidb_util.h"

/* Sets the error text of a save that failed to write the page file rel,
 * from errno; -1. */
static int write_failed(const char *rel)
{
    const int e = errno;
    set_error("Failed to write the page file %s: %s", rel, strerror(e));
    set_error_kind_errno(e);
    return -1;
}

int write_page_file(int dir, const char *leaf, const char *rel, const char *content)
{
    char tmp[64];
    snprintf(tmp, sizeof tmp, ".wikidb-%ld.tmp", static_cast<long>(getpid()));
    if (replace_file(dir, tmp, leaf, content ? content : "") != 0) return write_failed(rel);
    return 0;
}

int save_in_change(wikidb_handle *h, const char *title, const page_path &pp, page_change &change,
                   std::string_view content, const char *author, const char *summary,
                   const char *verb)
{
    test_kill_point("before-write");
    if (replace_file(change.dir(), change.temp_name(), change.leaf(), content) != 0)
        return write_failed(pp.rel);
    test_kill_point("after-write");
    change.staging();
    /* Only this path: "add" would also look through the whole folder for
     * files git does not know. */
    const char *add[] = {"update-index", "--add", "--", pp.rel};
    if (run_git(h->root, add) != 0) return -1;
    test_kill_point("after-add");
    char who[256], buf[256];
    format_author(author, who);
    change.committing();
    if (commit_step(h, pp.rel, commit_message(summary, verb, title, buf), who, true, &content) !=
        0)
        return -1;
    test_kill_point("after-commit");
    change.committed();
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
        set_error_kind(error_kind::bad_title);
        return -1;
    }
    /* Until it is marked committed, the change is put back when it goes. */
    page_change change;
    if (change.begin(h->root, pp, true) != 0) return -1;
    return save_in_change(h, title, pp, change, content ? content : "", author, summary);
}

int read_page_text(const char *root, const char *title, const page_path &pp, strbuf &out)
{
    /* A page reached through a symbolic link is no page. */
    unique_fd fd = page_file_open(root, pp.rel);
    struct stat st;
    if (fd && fstat(fd.get(), &st) != 0) fd.reset();
    if (!fd) {
        set_error("Page not found: %s", title);
        return 1;
    }
    /* A read that fails part way, or a file that grows beyond memory, gives
     * the text read so far. */
    strbuf_read_fd(&out, fd.get(), static_cast<uint64_t>(st.st_size));
    if (!out.data) {
        set_error("Out of memory reading page");
        return -1;
    }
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
    h->page_text.reset();
    strbuf sb;
    if (read_page_text(h->root, title, pp, sb) != 0) return nullptr;
    h->page_text = sb.release();
    return h->page_text.get();
}

extern "C" int wikidb_page_exists(wikidb_handle *h, const char *title)
{
    clear_error();
    page_path pp;
    if (!h || page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_page_exists");
        return -1;
    }
    std::string_view leaf;
    const unique_fd dir = page_dir_open(h->root, pp.rel, false, &leaf);
    struct stat st;
    return dir && fstatat(dir.get(), leaf.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(st.st_mode)
               ? 1
               : 0;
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
    return delete_at(h, title, pp, author, summary);
}

int delete_at(wikidb_handle *h, const char *title, const page_path &pp, const char *author,
              const char *summary, const page_path *page)
{
    page_change change;
    if ((page ? change.begin_carrying(h->root, pp, nullptr, *page, nullptr) : change.begin(h->root, pp, false)) != 0)
        return -1;
    change.staging();
    const char *rm[] = {"rm", "-f", "--ignore-unmatch", pp.rel, change.carried() ? page->rel : nullptr};
    strbuf removed;
    if (run_git(h->root, std::span(rm, change.carried() ? 5 : 4), &removed) != 0) return -1;
    test_kill_point("after-remove");
    /* A file git did not know, and only inside the wiki: the walk stops at
     * a linked folder, and unlinkat removes a linked page file itself,
     * never its target. */
    if (change.dir() >= 0) unlinkat(change.dir(), change.leaf(), 0);
    /* git names what it took out of the index: nothing means there is
     * nothing to commit either. */
    if (!removed.data) {
        change.committed();
        return 0;
    }
    char who[256], buf[256];
    format_author(author, who);
    change.committing();
    const char *paths[] = {pp.rel, change.carried() ? page->rel : nullptr};
    if (commit_step(h, std::span(paths, change.carried() ? 2 : 1), commit_message(summary, "Delete", title, buf),
                    who, false) != 0)
        return -1;
    change.committed();
    return 0;
}

