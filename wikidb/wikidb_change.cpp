/* Changes of a page, all or nothing: the intent record, the backup of the
 * page file, and the mending of a change that did not reach its commit.
 *
 * A writer, under the writers' lock, first checks that the page's file and
 * folders do not collide with another page's, keeps the page file as it is
 * under a backup name, and only then writes the intent record (who it is
 * and which page it changes); after that it writes the page and runs git.
 * The order matters: a record whose page has no backup means the page had
 * no file when the change began.  Whoever finds the record later (the
 * writer itself on failure, or the next writer or open after a kill) asks
 * git for the page's committed text.  When the file holds it, the commit
 * was made and only the index may lag; otherwise the backup goes back.
 * Either way the page's index entry is reset to HEAD, so that nothing of
 * the change stays staged.  A move is the same change over two pages.
 *
 * Mending can fail (git cannot run, a file cannot be renamed).  The record
 * is then kept aside as meta/unmended-* for an administrator and the
 * wiki's other pages go on being saved: only a change of the same page
 * tries it again at once, everyone else at most once a minute.  Page files
 * are reached through their folder, opened without following links
 * (wikidb_paths.h). */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "wikidb_buf.h"
#include "wikidb_change.h"
#include "wikidb_git.h"
#include "wikidb_paths.h"
#include "wikidb_store.h"
#include "wikidb_sync.h"
#include "wikidb_util.h"

namespace {

/* Parked records are tried again by other writers no more often than this. */
constexpr long k_unmended_retry_seconds = 60;
constexpr std::string_view k_unmended_prefix = "unmended-";

/* The temporary and backup names, in the page's folder, of the change that
 * process pid makes: in the folder, so that renames stay on one file
 * system; short, so that a long page name keeps within the name limit; with
 * a leading dot and no ".wiki", so that no page is ever named like them. */
void side_names(long pid, char tmp[64], char backup[64])
{
    snprintf(tmp, 64, ".wikidb-%ld.tmp", pid);
    snprintf(backup, 64, ".wikidb-%ld.old", pid);
}

std::string meta_path(const char *root, std::string_view name)
{
    std::string path = root;
    path += "/meta/";
    path += name;
    return path;
}

/* The process's start time in clock ticks since boot (field 22 of
 * /proc/PID/stat), so that a process id used again is told apart; 0 when
 * it cannot be read, and -1 when the process is gone or a zombie. */
long long process_start(long pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    unique_fd fd = open_fd(path, O_RDONLY);
    if (!fd) return errno == ENOENT ? -1 : 0;
    strbuf text;
    if (strbuf_read_fd(&text, fd.get(), 512) != 0) return 0;
    /* The command name in parentheses may hold anything; the fields after
     * the last ')' are numbers: state, then 18 more before the start. */
    const std::string_view t = text.view();
    const size_t close = t.rfind(')');
    if (close == std::string_view::npos || close + 2 >= t.size()) return 0;
    const char state = t[close + 2];
    if (state == 'Z' || state == 'X') return -1;
    const char *p = t.data() + close + 2;
    for (int field = 3; field < 22 && p; field++) {
        p = strchr(p, ' ');
        if (p) p++;
    }
    return p ? atoll(p) : 0;
}

/* Whether a process of the group pgid is alive, not counting zombies: a
 * killed git whose writer died too may stay unreaped for long where the
 * first process of the system does not reap orphans. */
bool group_alive(long pgid)
{
    if (kill(static_cast<pid_t>(-pgid), 0) != 0 && errno != EPERM) return false;
    DIR *d = opendir("/proc");
    if (!d) return true;
    bool alive = false;
    while (const struct dirent *e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        char path[300];
        snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        unique_fd fd = open_fd(path, O_RDONLY);
        char text[512];
        const ssize_t n = fd ? read(fd.get(), text, sizeof text - 1) : -1;
        if (n <= 0) continue;
        text[n] = '\0';
        /* After the command name: state, parent, group. */
        const char *close = strrchr(text, ')');
        char state = 0;
        long parent = 0, group = 0;
        if (close && sscanf(close + 1, " %c %ld %ld", &state, &parent, &group) == 3 && group == pgid &&
            state != 'Z' && state != 'X') {
            alive = true;
            break;
        }
    }
    closedir(d);
    return alive;
}

/* The record's text: "PID START CHILD\nTITLE" and, for a move, a NUL
 * and the new title (a title may hold any byte but NUL); with a carried
 * page, a NUL, its title and, for a move, a NUL and its new title.
 * Records of older writers were "PID\nTITLE".  Throws std::bad_alloc. */
std::string record_text(const change_record &r)
{
    char head[96];
    snprintf(head, sizeof head, "%ld %lld %ld\n", r.pid, r.start, r.child);
    std::string t = head + r.title;
    if (!r.to.empty() || !r.page.empty()) {
        t += '\0';
        t += r.to;
    }
    if (!r.page.empty()) {
        t += '\0';
        t += r.page;
        if (!r.page_to.empty()) {
            t += '\0';
            t += r.page_to;
        }
    }
    return t;
}

/* False for a text that is not a record (it was never acted on). */
bool parse_record(std::string_view t, change_record &r)
{
    const size_t nl = t.find('\n');
    if (nl == std::string_view::npos) return false;
    const std::string head(t.substr(0, nl));
    if (sscanf(head.c_str(), "%ld %lld %ld", &r.pid, &r.start, &r.child) < 1 || r.pid <= 0)
        return false;
    t.remove_prefix(nl + 1);
    std::string *fields[] = {&r.title, &r.to, &r.page, &r.page_to};
    for (std::string *field : fields) {
        const size_t end = t.find('\0');
        field->assign(t.substr(0, end));
        if (end == std::string_view::npos) break;
        t.remove_prefix(end + 1);
    }
    return !r.title.empty();
}

/* Whether the writer of r, or the git command it last started (with what
 * that command started in turn), may still be at work. */
bool writer_alive(const change_record &r)
{
    /* This process holds the writers' lock and is making no change: a
     * record of its own is of a change that ended. */
    if (r.pid == static_cast<long>(getpid())) return false;
    const long long now = process_start(r.pid);
    if (now >= 0 && (r.start == 0 || now == 0 || now == r.start)) return true;
    return r.child > 0 && group_alive(r.child);
}

/* Reads the record file at path; nullopt when there is none, or it is not
 * a record. Throws std::bad_alloc. */
std::optional<change_record> read_record(const std::string &path)
{
    unique_fd fd = open_fd(path.c_str(), O_RDONLY);
    if (!fd) return std::nullopt;
    strbuf text;
    if (strbuf_read_fd(&text, fd.get(), 1024) != 0) return std::nullopt;
    change_record r;
    if (!parse_record(text.view(), r)) return std::nullopt;
    return r;
}

/* Writes record as the file name in the meta folder, whole or not at all.
 * 0, or -1 with errno. */
int write_record(const char *root, std::string_view name, const change_record &record)
{
    const std::string path = meta_path(root, name), tmp = path + ".tmp";
    return replace_file(AT_FDCWD, tmp.c_str(), path.c_str(), record_text(record));
}

/* The change this process is making now, for the runner's note of each git
 * command it starts (set_child_observer). */
thread_local const char *s_active_root = nullptr;
thread_local change_record *s_active_record = nullptr;

void note_child(pid_t child)
{
    if (!s_active_root || !s_active_record) return;
    s_active_record->child = static_cast<long>(child);
    /* A record that cannot be rewritten keeps naming the writer alone: a
     * later writer then waits for git's locks as for anyone's. */
    try {
        write_record(s_active_root, WIKIDB_INTENT_LEAF, *s_active_record);
    } catch (const std::bad_alloc &) {
    }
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
    struct stat st;
    /* A folder there is no page file (and never one this change wrote). */
    if (fd && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
    if (!fd) return rc != 0;
    if (rc != 0) return false;
    strbuf now;
    if (strbuf_read_fd(&now, fd.get(), committed.len) != 0) return false;
    return now.view() == committed.view();
}

/* Puts the page file of pp back as it was before the change of process
 * pid, or lets it stand when landed.  Only the page the change began on
 * has a backup (a move's new page had no file); its side files go either
 * way.  A folder where the file would be is left alone: no change makes
 * one there.  0, or -1 with an error text naming the page and the
 * reason. */
int put_back(const char *root, const page_path &pp, long pid, bool landed, bool own_page)
{
    char tmp[64], backup[64];
    side_names(pid, tmp, backup);
    std::string_view leaf_view;
    unique_fd dir = page_dir_open(root, pp.rel, false, &leaf_view);
    if (!dir) return 0; /* no folder: nothing of the change is there */
    const char *leaf = leaf_view.data();
    struct stat st;
    const bool has_backup =
        own_page && fstatat(dir.get(), backup, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (own_page) unlinkat(dir.get(), tmp, 0);
    if (!landed) {
        if (has_backup) {
            if (renameat(dir.get(), backup, dir.get(), leaf) != 0) {
                set_error("Failed to put back the page file %s: %s", pp.rel, strerror(errno));
                return -1;
            }
        } else if (fstatat(dir.get(), leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   !S_ISDIR(st.st_mode) && unlinkat(dir.get(), leaf, 0) != 0 && errno != ENOENT) {
            /* No backup: the page had no file when the change began. */
            set_error("Failed to remove the page file %s: %s", pp.rel, strerror(errno));
            return -1;
        }
    }
    /* A backup that is a second name of the file itself stays after rename. */
    if (own_page) unlinkat(dir.get(), backup, 0);
    return 0;
}

/* Sets the error text to the runner's reason, naming the change's page. */
void mending_failed(const change_record &record)
{
    char reason[1024];
    snprintf(reason, sizeof reason, "%s", last_error_text());
    set_error("%s (mending the unfinished change of page %s)", reason, record.title.c_str());
}

/* Mends the change of record: lets it stand when its commit was made
 * (may_have_landed says whether the commit may have run at all), else puts
 * its page files back; then resets their index entries when staged.  0
 * when the pages, their index entries and folders agree with HEAD, else
 * -1 with the error text naming the page and the reason. */
int mend(const char *root, const change_record &record, bool may_have_landed, bool staged)
{
    page_path pp, to;
    if (change_path_make(root, record.title, &pp) != 0) return 0;
    const bool move = !record.to.empty();
    if (move && change_path_make(root, record.to, &to) != 0) return 0;
    /* Whether the commit was made shows in the page it wrote: a move's new
     * page, a save's own. */
    const page_path &written = move ? to : pp;
    std::optional<bool> landed = false;
    if (may_have_landed) {
        std::string_view leaf;
        unique_fd dir = page_dir_open(root, written.rel, false, &leaf);
        landed = file_matches_head(root, written, dir.get(), dir ? leaf.data() : "");
        if (!landed) {
            mending_failed(record);
            return -1;
        }
    }
    if (put_back(root, pp, record.pid, *landed, true) != 0) return -1;
    if (move && put_back(root, to, record.pid, *landed, false) != 0) return -1;
    /* The carried page goes back or stands with the change it went with. */
    page_path page, page_to;
    const bool carried = !record.page.empty() && change_path_make(root, record.page, &page) == 0;
    const bool carried_to = carried && !record.page_to.empty() &&
                            change_path_make(root, record.page_to, &page_to) == 0;
    if (carried && put_back(root, page, record.pid, *landed, true) != 0) return -1;
    if (carried_to && put_back(root, page_to, record.pid, *landed, false) != 0) return -1;
    if (!staged) return 0;
    std::vector<const char *> argv = {"reset", "-q", "--", pp.rel};
    if (move) argv.push_back(to.rel);
    if (carried) argv.push_back(page.rel);
    if (carried_to) argv.push_back(page_to.rel);
    if (run_git(root, argv) != 0) {
        mending_failed(record);
        return -1;
    }
    return 0;
}

/* The error text and its kind, kept while mending runs git. */
class saved_error {
public:
    saved_error() noexcept : kind_(last_error_kind())
    {
        snprintf(text_, sizeof text_, "%s", last_error_text());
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

/* The names of the parked records in the meta folder. Throws
 * std::bad_alloc. */
std::vector<std::string> unmended_records(const char *root)
{
    std::vector<std::string> names;
    const std::string meta = meta_path(root, "");
    DIR *d = opendir(meta.c_str());
    if (!d) return names;
    while (const struct dirent *e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.starts_with(k_unmended_prefix) && !name.ends_with(".tmp"))
            names.emplace_back(name);
    }
    closedir(d);
    return names;
}

/* Keeps record aside as meta/unmended-PID-START, stamped with this try,
 * and says so on standard error: the server's log, for the administrator.
 * The error text stays as mending left it. */
void park(const char *root, const std::string &from_name, const change_record &record)
{
    char name[96];
    snprintf(name, sizeof name, "%.*s%ld-%lld", static_cast<int>(k_unmended_prefix.size()),
             k_unmended_prefix.data(), record.pid, record.start);
    const std::string from = meta_path(root, from_name), to = meta_path(root, name);
    if (from != to) rename(from.c_str(), to.c_str());
    utimensat(AT_FDCWD, to.c_str(), nullptr, 0);
    fprintf(stderr, "wikidb: %s (its record is kept as meta/%s)\n", last_error_text(), name);
}

/* Mends the record in the meta file name; removes it when mended, else
 * parks it.  0 when mended. */
int mend_record(const char *root, const std::string &name, const change_record &record)
{
    if (mend(root, record, true, true) != 0) {
        park(root, name, record);
        return -1;
    }
    unlink(meta_path(root, name).c_str());
    return 0;
}

/* Whether the parked record changes the page title (either side of a
 * move). */
bool names_page(const change_record &record, const char *title)
{
    for (const std::string *name : {&record.title, &record.to, &record.page, &record.page_to})
        if (!name->empty() && *name == title) return true;
    return false;
}

/* Tries the parked records again: those that change one of titles (null
 * entries ignored) always, the others when their last try is older than
 * the retry interval, or always with force.  -1 with the error text set
 * when a record of one of titles stays unmended. */
int retry_unmended(const char *root, std::span<const char *const> titles, bool force)
{
    int result = 0;
    for (const std::string &name : unmended_records(root)) {
        std::optional<change_record> record = read_record(meta_path(root, name));
        if (!record) continue;
        bool mine = false;
        for (const char *t : titles)
            if (t && names_page(*record, t)) mine = true;
        struct stat st;
        if (!mine && !force &&
            (stat(meta_path(root, name).c_str(), &st) != 0 ||
             time(nullptr) - st.st_mtime < k_unmended_retry_seconds))
            continue;
        if (mend_record(root, name, *record) != 0 && mine) result = -1;
    }
    return result;
}

} // namespace

void test_kill_point(const char *stage)
{
    const char *at = getenv("WIKIDB_TEST_KILL_AT");
    if (at && strcmp(at, stage) == 0) raise(SIGKILL);
}

bool intent_writer_gone(const char *root)
{
    try {
        std::optional<change_record> r = read_record(meta_path(root, WIKIDB_INTENT_LEAF));
        return r && !writer_alive(*r);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

int repair_dead_writer(const char *root)
{
    if (repair_dead_sync(root) != 0) return -1;
    try {
        std::optional<change_record> record = read_record(meta_path(root, WIKIDB_INTENT_LEAF));
        if (!record) {
            /* Absent, or a text that never became a record. */
            unlink(meta_path(root, WIKIDB_INTENT_LEAF).c_str());
            return 0;
        }
        return mend_record(root, WIKIDB_INTENT_LEAF, *record);
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
}

extern "C" int wikidb_mend_changes(wikidb_handle *h)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return -1;
    }
    unique_fd lock = wiki_lock(h->root, true);
    try {
        repair_dead_writer(h->root);
        retry_unmended(h->root, {}, true);
        std::string left;
        for (const std::string &name : unmended_records(h->root)) {
            std::optional<change_record> record = read_record(meta_path(h->root, name));
            left += (left.empty() ? "" : ", ") + (record ? record->title : name);
        }
        if (left.empty()) return 0;
        set_error("The changes of these pages could not be mended: %s (see meta/unmended-*)",
                  left.c_str());
        return -1;
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
}

int page_change::begin(const char *root, const page_path &pp, bool write, const page_path *to)
{
    return begin_change(root, pp, write, to, nullptr, nullptr);
}

int page_change::begin_carrying(const char *root, const page_path &pp, const page_path *to,
                                const page_path &page, const page_path *page_to)
{
    return begin_change(root, pp, false, to, &page, page_to);
}

int page_change::begin_change(const char *root, const page_path &pp, bool write, const page_path *to,
                              const page_path *page, const page_path *page_to)
{
    root_ = root;
    lock_ = wiki_lock(root, true);
    try {
        record_.title = change_name_of(pp);
        record_.to = to ? change_name_of(*to) : std::string();
        /* Changes that could not be mended before: those of this page are
         * tried again and refuse this one while they stay; the others wait
         * for their interval.  Then the change a dead writer left now. */
        const char *titles[] = {record_.title.c_str(), to ? record_.to.c_str() : nullptr};
        if (retry_unmended(root, titles, false) != 0) return -1;
        std::optional<change_record> left = read_record(meta_path(root, WIKIDB_INTENT_LEAF));
        if (repair_dead_writer(root) != 0 && left &&
            (names_page(*left, titles[0]) || (titles[1] && names_page(*left, titles[1]))))
            return -1;
        clear_error();
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }

    /* The page written is the move's new one, or the page itself; its file
     * and folders must not be another page's, nor links. */
    const page_path &target = to ? *to : pp;
    if (write || to) {
        std::string collision;
        try {
            if (page_path_collision(root, target.rel, collision) == ELOOP) {
                set_error("Refusing to write through a symbolic link: %s", target.rel);
                return -1;
            }
        } catch (const std::bad_alloc &) {
            set_error("Memory allocation failed");
            return -1;
        }
        if (!collision.empty()) {
            set_error("%s", collision.c_str());
            set_error_kind(error_kind::conflict);
            return -1;
        }
        /* Empty folders where the file goes are no page's: they give way. */
        std::string_view target_leaf;
        if (unique_fd target_dir = page_dir_open(root, target.rel, false, &target_leaf))
            page_dir_holds_nothing(target_dir.get(), target_leaf.data(), true);
    }

    /* Nothing has been touched yet: folders are made only from here on. */
    std::string_view leaf;
    dir_ = page_dir_open(root, pp.rel, write, &leaf);
    const int open_errno = errno;
    if (write && !dir_) {
        set_error("Failed to open the folder of page %s: %s", record_.title.c_str(),
                  strerror(open_errno));
        set_error_kind_errno(open_errno);
        return -1;
    }
    if (dir_) snprintf(leaf_, sizeof leaf_, "%.*s", static_cast<int>(leaf.size()), leaf.data());
    struct stat st;
    if (to) {
        /* A move takes a page file that is there to a name that is free. */
        if (!dir_ || fstatat(dir_.get(), leaf_, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            set_error("Page not found: %s", record_.title.c_str());
            return -1;
        }
        std::string_view to_leaf;
        unique_fd to_dir = page_dir_open(root, to->rel, false, &to_leaf);
        if (to_dir && fstatat(to_dir.get(), to_leaf.data(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            set_error("Page already exists: %s", record_.to.c_str());
            return -1;
        }
        /* git moves a file only into a folder that is there. */
        if (!to_dir && !page_dir_open(root, to->rel, true, &to_leaf)) {
            const int e = errno;
            set_error("Failed to make the folder of page %s: %s", record_.to.c_str(), strerror(e));
            set_error_kind_errno(e);
            return -1;
        }
    }
    if (page && carry_check(root, *page, to, page_to) != 0) return -1;
    const long pid = static_cast<long>(getpid());
    side_names(pid, tmp_, backup_);

    /* The backup before the record: a record whose page has no backup says
     * that the page had no file. */
    if (dir_) {
        unlinkat(dir_.get(), backup_, 0);
        if (linkat(dir_.get(), leaf_, dir_.get(), backup_, 0) != 0 && errno != ENOENT) {
            const int e = errno;
            set_error("Failed to keep page %s as it was: %s", record_.title.c_str(), strerror(e));
            set_error_kind_errno(e);
            return -1;
        }
    }
    if (page_dir_) {
        /* Another folder than the file's: the same side names are free. */
        unlinkat(page_dir_.get(), backup_, 0);
        if (linkat(page_dir_.get(), page_leaf_.c_str(), page_dir_.get(), backup_, 0) != 0) {
            const int e = errno;
            if (dir_) unlinkat(dir_.get(), backup_, 0);
            set_error("Failed to keep page %s as it was: %s", record_.page.c_str(), strerror(e));
            set_error_kind_errno(e);
            return -1;
        }
    }
    record_.pid = pid;
    record_.start = std::max(process_start(pid), 0LL);
    record_.child = 0;
    mkdir_p(meta_path(root, "").c_str());
    int written;
    try {
        written = write_record(root, WIKIDB_INTENT_LEAF, record_);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        written = -1;
    }
    if (written != 0) {
        const int e = errno;
        if (dir_) unlinkat(dir_.get(), backup_, 0);
        if (page_dir_) unlinkat(page_dir_.get(), backup_, 0);
        set_error("Failed to record the change of page %s: %s", record_.title.c_str(),
                  strerror(e));
        set_error_kind_errno(e);
        return -1;
    }
    active_ = true;
    s_active_root = root;
    s_active_record = &record_;
    set_child_observer(note_child);
    return 0;
}

int page_change::carry_check(const char *root, const page_path &page, const page_path *to,
                             const page_path *page_to)
{
    std::string_view leaf;
    unique_fd dir = page_dir_open(root, page.rel, false, &leaf);
    struct stat st;
    if (!dir || fstatat(dir.get(), leaf.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return 0; /* no page to carry */
    try {
        page_leaf_.assign(leaf);
        const std::string title = change_name_of(page);
        if (to && !page_to) {
            set_error("The page %s cannot follow to a title the wiki cannot hold", title.c_str());
            set_error_kind(error_kind::bad_title);
            return -1;
        }
        const std::string title_to = page_to ? change_name_of(*page_to) : std::string();
        if (page_to) {
            std::string collision;
            if (page_path_collision(root, page_to->rel, collision) == ELOOP) {
                set_error("Refusing to write through a symbolic link: %s", page_to->rel);
                return -1;
            }
            if (!collision.empty()) {
                set_error("%s", collision.c_str());
                set_error_kind(error_kind::conflict);
                return -1;
            }
            std::string_view to_leaf;
            unique_fd to_dir = page_dir_open(root, page_to->rel, false, &to_leaf);
            if (to_dir && fstatat(to_dir.get(), to_leaf.data(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                set_error("Page already exists: %s", title_to.c_str());
                return -1;
            }
            if (!to_dir && !page_dir_open(root, page_to->rel, true, &to_leaf)) {
                const int e = errno;
                set_error("Failed to make the folder of page %s: %s", title_to.c_str(), strerror(e));
                set_error_kind_errno(e);
                return -1;
            }
        }
        record_.page = title;
        record_.page_to = title_to;
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
    page_dir_ = std::move(dir);
    carried_ = true;
    return 0;
}

void page_change::stop_observing() noexcept
{
    if (s_active_record != &record_) return;
    set_child_observer(nullptr);
    s_active_root = nullptr;
    s_active_record = nullptr;
}

void page_change::committed() noexcept
{
    stop_observing();
    if (dir_) {
        unlinkat(dir_.get(), tmp_, 0);
        unlinkat(dir_.get(), backup_, 0);
    }
    if (page_dir_) unlinkat(page_dir_.get(), backup_, 0);
    unlink(meta_path(root_, WIKIDB_INTENT_LEAF).c_str());
    active_ = false;
}

page_change::~page_change()
{
    stop_observing();
    if (!active_) return;
    saved_error keep;
    try {
        if (mend(root_, record_, committing_, staged_) != 0) {
            park(root_, WIKIDB_INTENT_LEAF, record_);
            return;
        }
        unlink(meta_path(root_, WIKIDB_INTENT_LEAF).c_str());
    } catch (const std::bad_alloc &) {
        /* The record stays for the next writer. */
    }
}
