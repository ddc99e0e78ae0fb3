/* Saving against a base revision: the check that the page has not changed
 * since the editor was opened, and the three-way merge when it has. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "wikidb_buf.h"
#include "wikidb_change.h"
#include "wikidb_ext.h"
#include "wikidb_git.h"
#include "wikidb_pages.h"
#include "wikidb_store.h"
#include "wikidb_util.h"

namespace {

/* The shortest revision accepted as a base; git resolves abbreviations, but
 * the editor always sends the full hash. */
constexpr size_t k_min_revision_len = 4;

/* "" or a run of lower-case hex digits that fits a revision: anything else
 * could be read by git as an option or a revision expression. */
bool valid_base(const char *base)
{
    const size_t n = strlen(base);
    if (n == 0) return true;
    if (n < k_min_revision_len || n >= WIKIDB_REVISION_SIZE) return false;
    for (size_t i = 0; i < n; i++)
        if (!((base[i] >= '0' && base[i] <= '9') || (base[i] >= 'a' && base[i] <= 'f')))
            return false;
    return true;
}

} // namespace

int page_revision(wikidb_handle *h, const char *rel, bool have_lock,
                  char rev[WIKIDB_REVISION_SIZE])
{
    rev[0] = '\0';
    const char *root = h->root;
    if (index_db *index = current_index(h, have_lock); index && index_is_linear(*index)) {
        try {
            std::vector<index_revision> newest;
            if (index_history(*index, rel, 0, 1, newest, nullptr) &&
                (newest.empty() || newest[0].hash.size() < WIKIDB_REVISION_SIZE)) {
                if (!newest.empty()) memcpy(rev, newest[0].hash.c_str(), newest[0].hash.size() + 1);
                return 0;
            }
        } catch (const std::bad_alloc &) {
        }
    }
    const char *log[] = {"log", "-1", "--format=%H", "--", rel};
    strbuf out;
    if (run_git(root, log, &out) != 0) {
        /* A repository without commits has no log; any other failure is one. */
        const char *head[] = {"rev-parse", "-q", "--verify", "HEAD"};
        strbuf ignored;
        if (run_git(root, head, &ignored) != 1 || ignored.len != 0) {
            set_error("Failed to read the revision of %s", rel);
            return -1;
        }
        clear_error();
        return 0;
    }
    std::string_view hash = out.view();
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.remove_suffix(1);
    if (hash.size() >= WIKIDB_REVISION_SIZE) {
        set_error("Unexpected revision from git log");
        return -1;
    }
    memcpy(rev, hash.data(), hash.size());
    rev[hash.size()] = '\0';
    return 0;
}

namespace {

/* Writes text as the whole of the file at path.  0 on success, -1. */
int write_whole(const char *path, std::string_view text)
{
    unique_fd fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!fd) return -1;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(fd.get(), text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return -1;
        done += static_cast<size_t>(w);
    }
    return fd.reset() == 0 ? 0 : -1;
}

/* The three inputs of one merge as files in the repository directory,
 * removed again whatever happens. */
class merge_files {
public:
    explicit merge_files(const char *root)
    {
        const char *roles[3] = {"mine", "base", "other"};
        for (int i = 0; i < 3; i++)
            snprintf(paths_[i], sizeof paths_[i], "%s/.git/halbrin-merge-%ld-%s", root,
                     static_cast<long>(getpid()), roles[i]);
    }
    merge_files(const merge_files &) = delete;
    merge_files &operator=(const merge_files &) = delete;
    ~merge_files()
    {
        for (char *p : paths_) unlink(p);
    }
    const char *path(int i) const { return paths_[i]; }

private:
    char paths_[3][1200];
};

/* Merges the change from base to other into mine with "git merge-file".
 * Returns 0 for a clean merge, 1 when the edits overlap (merged then holds
 * the text with conflict markers), -1 with the error text set. */
int merge_texts(const char *root, std::string_view mine, std::string_view base,
                std::string_view other, strbuf &merged)
{
    merge_files files(root);
    const std::string_view texts[3] = {mine, base, other};
    for (int i = 0; i < 3; i++) {
        if (write_whole(files.path(i), texts[i]) != 0) {
            set_error("Failed to write a merge input: %s", files.path(i));
            return -1;
        }
    }
    const char *argv[] = {"merge-file", "-p",          "-q",          "-L",
                          "your edit",  "-L",          "base",        "-L",
                          "other edit", files.path(0), files.path(1), files.path(2)};
    const int code = run_git(root, argv, &merged);
    /* The exit code counts the conflicts (at most 127); a failure is
     * negative, which the shell-less runner sees as 255. */
    if (code < 0 || code > 127) {
        if (code > 127) set_error("git merge-file failed (exit code %d)", code);
        return -1;
    }
    clear_error();
    return code == 0 ? 0 : 1;
}

} // namespace

const char *hand_out_revision(wikidb_handle *h, const char *rel)
{
    char rev[WIKIDB_REVISION_SIZE];
    if (page_revision(h, rel, false, rev) != 0) return nullptr;
    strbuf copy;
    if (strbuf_append_str(&copy, rev) != 0 || strbuf_grow(&copy, 0) != 0) {
        set_error("Out of memory");
        return nullptr;
    }
    h->page_revision = copy.release();
    return h->page_revision.get();
}

extern "C" const char *wikidb_page_revision(wikidb_handle *h, const char *title)
{
    clear_error();
    page_path pp;
    if (!h || page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_page_revision");
        return nullptr;
    }
    return hand_out_revision(h, pp.rel);
}

extern "C" int wikidb_save_page_base(wikidb_handle *h, const char *title, const char *content,
                                     const char *author, const char *summary, const char *base,
                                     int merge, wikidb_save_outcome *out)
{
    clear_error();
    page_path pp;
    if (!h || !out || !base || page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_save_page_base");
        return -1;
    }
    return save_at_base(h, title, pp, content ? content : "", author, summary, base, merge, out,
                        "Update");
}

int save_at_base(wikidb_handle *h, const char *title, const page_path &pp,
                 std::string_view content, const char *author, const char *summary,
                 const char *base, int merge, wikidb_save_outcome *out, const char *verb)
{
    if (!valid_base(base)) {
        set_error("Invalid base revision");
        return -1;
    }
    out->revision[0] = out->previous[0] = '\0';
    out->merged = nullptr;
    h->merge_text.reset();

    /* The change holds the writers' lock from the check to the commit. */
    page_change change;
    if (change.begin(h->root, pp, true) != 0) return -1;
    if (page_revision(h, pp.rel, true, out->previous) != 0) return -1;
    memcpy(out->revision, out->previous, sizeof out->revision);
    const std::string_view mine = content;

    int outcome = WIKIDB_SAVED;
    strbuf merged;
    if (strcmp(base, out->previous) != 0) {
        if (!merge) return WIKIDB_STALE;
        /* The page as readers see it now: none when it is missing (or not a
         * plain file, which no reader takes for a page either). */
        strbuf current;
        if (read_page_text(h->root, title, pp, current) < 0) return -1;
        clear_error();
        /* base's text: none for a page that did not exist then, and none when
         * the file was not there at base (git show fails). */
        strbuf base_text;
        if (base[0]) {
            char object[700];
            snprintf(object, sizeof object, "%s:%s", base, pp.rel);
            const char *show[] = {"show", object};
            if (run_git(h->root, show, &base_text) != 0) base_text = strbuf();
            clear_error();
        }
        int rc;
        if (!base[0] && current.view() != mine) {
            /* Created by someone else while this text was being written:
             * two first versions, each meant whole, so no merge can be
             * right.  The markers still show both. */
            rc = merge_texts(h->root, mine, "", current.view(), merged);
            if (rc == 0) rc = 1;
        } else {
            rc = merge_texts(h->root, mine, base_text.view(), current.view(), merged);
        }
        if (rc < 0) return -1;
        if (rc == 1) {
            if (strbuf_grow(&merged, 0) != 0) {
                set_error("Out of memory");
                return -1;
            }
            h->merge_text = merged.release();
            out->merged = h->merge_text.get();
            return WIKIDB_CONFLICT;
        }
        if (strbuf_grow(&merged, 0) != 0) {
            set_error("Out of memory");
            return -1;
        }
        content = merged.view();
        outcome = WIKIDB_MERGED;
    }
    if (save_in_change(h, title, pp, change, content, author, summary, verb) != 0) return -1;
    if (page_revision(h, pp.rel, true, out->revision) != 0) return -1;
    clear_error();
    return outcome;
}
