/* Changes of one page, all or nothing: the intent record, the backup of the
 * page file, and the mending of a change that did not reach its commit.
 *
 * A writer, under the writers' lock, first writes the intent record (its
 * process id and the page's path) and links the page file as it is to a
 * backup name; only then does it write the page and run git.  Whoever finds
 * the record later (the writer itself on failure, or the next writer or open
 * after a kill) asks git for the page's committed text.  When the file holds
 * it, the commit was made and only the index may lag; otherwise the backup
 * goes back.  Either way the page's index entry is reset to HEAD, so that
 * nothing of the change stays staged.  Page files are reached through their
 * folder, opened without following links (wikidb_paths.h). */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "wikidb_internal.h"
#include "wikidb_paths.h"

namespace {

/* The temporary and backup names, in the page's folder, of the change that
 * process pid makes: in the folder, so that renames stay on one file
 * system; short, so that a long page name keeps within the name limit; with
 * a leading dot and no ".wiki", so that no page is ever named like them. */
void side_names(long pid, char tmp[64], char backup[64])
{
    snprintf(tmp, 64, ".wikidb-%ld.tmp", pid);
    snprintf(backup, 64, ".wikidb-%ld.old", pid);
}

void intent_path(const char *root, char out[1200])
{
    snprintf(out, 1200, "%s/%s", root, WIKIDB_INTENT_NAME);
}

/* Whether the page file leaf in dir (-1: its folder is missing) holds the
 * page's text in HEAD, both absent counting as the same: true, false, or
 * nullopt when git cannot tell (it timed out, say). */
std::optional<bool> file_matches_head(const char *root, const page_path &pp, int dir,
                                      const char *leaf)
{
    char object[700];
    snprintf(object, sizeof object, "HEAD:%s", pp.rel);
    const char *argv[] = {"cat-file", "blob", object};
    strbuf committed;
    int rc = run_git(root, argv, &committed);
    if (rc < 0) return std::nullopt;

    int raw = -1;
    if (dir >= 0) {
        do {
            raw = openat(dir, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        } while (raw < 0 && errno == EINTR);
    }
    unique_fd fd(raw);
    if (!fd) return rc != 0;
    if (rc != 0) return false;
    strbuf now;
    if (strbuf_read_fd(&now, fd.get(), committed.len) != 0) return false;
    return now.view() == committed.view();
}

/* Puts the change of process pid to page pp back, or lets it stand when its
 * commit was made (may_have_landed says whether the commit may have run at
 * all); then resets the page's index entry when staged.  0 when the page,
 * its index entry and its folder agree with HEAD, else -1 with the error
 * text set. */
int mend(const char *root, const page_path &pp, long pid, bool may_have_landed, bool staged)
{
    char tmp[64], backup[64];
    side_names(pid, tmp, backup);
    std::string_view leaf_view;
    unique_fd dir = page_dir_open(root, pp.rel, false, &leaf_view);
    const char *leaf = dir ? leaf_view.data() : "";
    if (dir) unlinkat(dir.get(), tmp, 0);
    std::optional<bool> landed = may_have_landed ? file_matches_head(root, pp, dir.get(), leaf)
                                                 : false;
    if (!landed) return -1;
    if (!*landed && dir) {
        struct stat st;
        if (fstatat(dir.get(), backup, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (renameat(dir.get(), backup, dir.get(), leaf) != 0) {
                set_error("Failed to put back: %s", pp.full);
                return -1;
            }
        } else if (unlinkat(dir.get(), leaf, 0) != 0 && errno != ENOENT) {
            set_error("Failed to remove: %s", pp.full);
            return -1;
        }
    }
    /* A backup that is a second name of the file itself stays after rename. */
    if (dir) unlinkat(dir.get(), backup, 0);
    if (!staged) return 0;
    const char *argv[] = {"reset", "-q", "--", pp.rel};
    return run_git(root, argv) == 0 ? 0 : -1;
}

/* The error text and its kind, kept while mending runs git. */
class saved_error {
public:
    saved_error() noexcept : kind_(last_error_kind())
    {
        snprintf(text_, sizeof text_, "%s", wikidb_last_error());
    }
    ~saved_error()
    {
        set_error("%s", text_);
        set_error_kind(kind_);
    }
    saved_error(const saved_error &) = delete;
    saved_error &operator=(const saved_error &) = delete;

private:
    char text_[2048];
    error_kind kind_;
};

} // namespace

void test_kill_point(const char *stage)
{
    const char *at = getenv("WIKIDB_TEST_KILL_AT");
    if (at && strcmp(at, stage) == 0) raise(SIGKILL);
}

int repair_dead_writer(const char *root)
{
    char intent[1200];
    intent_path(root, intent);
    unique_fd fd = open_fd(intent, O_RDONLY);
    if (!fd) return 0;
    strbuf record;
    if (strbuf_read_fd(&record, fd.get(), 1024) != 0) return -1;
    fd.reset();
    /* "pid\ntitle": a record that does not read so was never acted on. */
    const std::string_view r = record.view();
    const size_t nl = r.find('\n');
    page_path pp;
    std::string title;
    try {
        if (nl != std::string_view::npos) title.assign(r.substr(nl + 1));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    if (nl != std::string_view::npos && page_path_make(root, title.c_str(), &pp) == 0 &&
        mend(root, pp, atol(record.data), true, true) != 0)
        return -1;
    unlink(intent);
    return 0;
}

int page_change::begin(const char *root, const page_path &pp, bool write)
{
    root_ = root;
    pp_ = &pp;
    lock_ = wiki_lock(root, true);
    /* On failure the error text is the reason the earlier change could not
     * be mended (git's, usually). */
    if (repair_dead_writer(root) != 0) return -1;

    /* A page file or folder that is a symbolic link is refused rather than
     * replaced: it came from somewhere (a pushed commit) and says so. */
    std::string_view leaf;
    dir_ = page_dir_open(root, pp.rel, write, &leaf);
    const int open_errno = errno;
    struct stat st;
    if (write && ((!dir_ && open_errno == ELOOP) ||
                  (dir_ && fstatat(dir_.get(), leaf.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(st.st_mode)))) {
        set_error("Refusing to write through a symbolic link: %s", pp.rel);
        return -1;
    }
    if (write && !dir_) {
        set_error("Failed to open file for writing: %s (%s)", pp.full, strerror(open_errno));
        set_error_kind_errno(open_errno);
        return -1;
    }
    if (dir_) snprintf(leaf_, sizeof leaf_, "%.*s", static_cast<int>(leaf.size()), leaf.data());
    const long pid = static_cast<long>(getpid());
    side_names(pid, tmp_, backup_);

    /* The title, not the path: it is what page_path_make checks again. */
    const std::string_view rel = pp.rel;
    const std::string_view title = rel.substr(6, rel.size() - 6 - 5);
    char head[32];
    snprintf(head, sizeof head, "%ld\n", pid);
    strbuf record;
    char intent[1200], intent_tmp[1300], meta[1200];
    intent_path(root, intent);
    snprintf(intent_tmp, sizeof intent_tmp, "%s.tmp", intent);
    snprintf(meta, sizeof meta, "%s/meta", root);
    mkdir_p(meta);
    if (strbuf_append_str(&record, head) || strbuf_append_str(&record, title) ||
        replace_file(AT_FDCWD, intent_tmp, intent, record.view()) != 0) {
        int e = errno;
        set_error("Failed to record the change: %s", strerror(e));
        set_error_kind_errno(e);
        return -1;
    }
    active_ = true;
    /* The backup: a second name of the page file as it is (of a link
     * itself, not its target). */
    if (dir_) {
        unlinkat(dir_.get(), backup_, 0);
        if (linkat(dir_.get(), leaf_, dir_.get(), backup_, 0) != 0 && errno != ENOENT) {
            int e = errno;
            set_error("Failed to keep the page as it was: %s", strerror(e));
            set_error_kind_errno(e);
            return -1;
        }
    }
    return 0;
}

void page_change::committed() noexcept
{
    if (dir_) {
        unlinkat(dir_.get(), tmp_, 0);
        unlinkat(dir_.get(), backup_, 0);
    }
    char intent[1200];
    intent_path(root_, intent);
    unlink(intent);
    active_ = false;
}

page_change::~page_change()
{
    if (!active_) return;
    saved_error keep;
    /* When mending fails the record stays for the next writer. */
    if (mend(root_, *pp_, static_cast<long>(getpid()), committing_, staged_) != 0) return;
    char intent[1200];
    intent_path(root_, intent);
    unlink(intent);
}
