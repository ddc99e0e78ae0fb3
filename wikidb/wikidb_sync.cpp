/* A sync round: fetch the remote's branch into a ref of our own, integrate it
 * under the writers' lock, push the result.
 *
 * The merge is made in memory by git (merge-tree) and mended in an index
 * file of our own, so nothing the readers see moves until the merged commit
 * exists; then one intent record covers the step that moves HEAD and the
 * page files, and whoever takes the lock next after a killed round makes
 * the tree whole again (repair_dead_sync).
 *
 * Nothing the remote holds is run: every command carries settings that turn
 * off hooks and the file system monitor, and git hands them on to the
 * upload-pack it starts for a remote on this machine, whose own
 * configuration would otherwise count. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "wikidb_buf.h"
#include "wikidb_change.h"
#include "wikidb_ext.h"
#include "wikidb_git.h"
#include "wikidb_index.h"
#include "wikidb_listing.h"
#include "wikidb_store.h"
#include "wikidb_sync.h"
#include "wikidb_thread.h"
#include "wikidb_util.h"

namespace {

constexpr const char *k_remote_ref = "refs/halbrin/sync/remote";
constexpr const char *k_status_leaf = "halbrin-sync-status";
constexpr const char *k_conflicts_leaf = "halbrin-sync-conflicts";
/* Not "*.lock": those are git's, which the writers' lock clears away. */
constexpr const char *k_lock_leaf = "halbrin-sync-lock";
constexpr const char *k_again_leaf = "halbrin-sync-again";
/* After a failed round, a round after a commit waits this long, doubled
 * with each further failure, up to the interval between rounds. */
constexpr long long k_first_retry_s = 5;
/* The deadline of a fetch or push: the first push of a large wiki, or a
 * slow link, takes far longer than any command on the machine itself. */
constexpr int k_network_timeout_ms = 30 * 60 * 1000;
/* How often a push refused as not a fast-forward is tried again in one
 * round: each time the remote moved on while we integrated. */
constexpr int k_push_attempts = 3;

std::string git_path(const char *root, const char *leaf)
{
    return std::string(root) + "/.git/" + leaf;
}

/* The whole file at path into text; -1 when it cannot be read. */
int read_whole(const std::string &path, strbuf &text)
{
    unique_fd fd = open_fd(path.c_str(), O_RDONLY);
    if (!fd) return -1;
    return strbuf_read_fd(&text, fd.get(), 0);
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.remove_suffix(1);
    return s;
}

/* Runs a git command of the round with hooks and the file system monitor
 * off (for us and for any git we start).  Throws std::bad_alloc. */
int sync_git(const char *root, std::vector<const char *> args, strbuf *out = nullptr,
             const char *index_file = nullptr, const std::string_view *input = nullptr)
{
    std::vector<const char *> argv = {"-c", "core.hooksPath=/dev/null", "-c",
                                      "core.fsmonitor=false"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (index_file || input) return run_git_index(root, index_file, argv, input, out);
    return run_git(root, argv, out);
}

/* sync_git for a command that talks to the remote, under the network's
 * deadline.  Throws std::bad_alloc. */
int network_git(const char *root, std::vector<const char *> args)
{
    const int local = git_timeout_ms();
    set_git_timeout_ms(std::max(local, k_network_timeout_ms));
    const int rc = sync_git(root, std::move(args));
    set_git_timeout_ms(local);
    return rc;
}

/* The commit rev names, or "" when there is none (also for an unborn HEAD).
 * Throws std::bad_alloc. */
std::string resolve(const char *root, const std::string &rev)
{
    /* HEAD and the round's own ref are read from their files where they
     * can be: a round with nothing to do starts no process for them. */
    std::string commit;
    const int read = rev == "HEAD"            ? read_head(root, commit)
                     : rev.starts_with("refs/") ? read_ref(root, rev, commit)
                                                : -1;
    if (read >= 0) return read == 1 ? commit : std::string();
    strbuf out;
    const std::string commit_of = rev + "^{commit}";
    if (sync_git(root, {"rev-parse", "-q", "--verify", commit_of.c_str()}, &out) != 0) return {};
    return std::string(trimmed(out.view()));
}

/* ---- the status record ------------------------------------------------------ */

struct sync_state {
    std::string remote, branch, error;
    long long last_attempt = 0, last_fetch = 0, last_push = 0;
    long failures = 0, ahead = -1, behind = -1;
};

/* The record as "key value" lines; a missing one reads as all empty.
 * Throws std::bad_alloc. */
sync_state read_state(const char *root)
{
    sync_state st;
    strbuf text;
    if (read_whole(git_path(root, k_status_leaf), text) != 0) return st;
    std::string_view rest = text.view();
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        const size_t sp = line.find(' ');
        if (sp == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, sp);
        const std::string value(line.substr(sp + 1));
        const long long n = atoll(value.c_str());
        if (key == "remote")
            st.remote = value;
        else if (key == "branch")
            st.branch = value;
        else if (key == "error")
            st.error = value;
        else if (key == "last_attempt")
            st.last_attempt = n;
        else if (key == "last_fetch")
            st.last_fetch = n;
        else if (key == "last_push")
            st.last_push = n;
        else if (key == "failures")
            st.failures = static_cast<long>(n);
        else if (key == "ahead")
            st.ahead = static_cast<long>(n);
        else if (key == "behind")
            st.behind = static_cast<long>(n);
    }
    return st;
}

/* One line of the record: line breaks in an error become spaces. */
std::string one_line(std::string_view text)
{
    std::string s(trimmed(text));
    for (char &c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

/* Writes the record whole (a reader sees the old one or the new one).
 * Throws std::bad_alloc. */
void write_state(const char *root, const sync_state &st)
{
    std::string text = "remote " + one_line(st.remote) + "\nbranch " + one_line(st.branch) +
                       "\nerror " + one_line(st.error) + "\n";
    char numbers[256];
    snprintf(numbers, sizeof numbers,
             "last_attempt %lld\nlast_fetch %lld\nlast_push %lld\nfailures %ld\nahead %ld\n"
             "behind %ld\n",
             st.last_attempt, st.last_fetch, st.last_push, st.failures, st.ahead, st.behind);
    text += numbers;
    const std::string path = git_path(root, k_status_leaf), tmp = path + ".tmp";
    replace_file(AT_FDCWD, tmp.c_str(), path.c_str(), text);
}

/* ---- pages in conflict ------------------------------------------------------ */

struct conflict_entry {
    std::string mine, other, title;
};

/* The conflicts record: one "MINE OTHER TITLE" line a page.  Throws
 * std::bad_alloc. */
std::vector<conflict_entry> read_conflicts(const char *root)
{
    std::vector<conflict_entry> list;
    strbuf text;
    if (read_whole(git_path(root, k_conflicts_leaf), text) != 0) return list;
    std::string_view rest = text.view();
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        const size_t a = line.find(' ');
        const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
        if (b == std::string_view::npos) continue;
        list.push_back({std::string(line.substr(0, a)), std::string(line.substr(a + 1, b - a - 1)),
                        std::string(line.substr(b + 1))});
    }
    return list;
}

void write_conflicts(const char *root, const std::vector<conflict_entry> &list)
{
    std::string text;
    for (const conflict_entry &c : list) text += c.mine + " " + c.other + " " + c.title + "\n";
    const std::string path = git_path(root, k_conflicts_leaf), tmp = path + ".tmp";
    replace_file(AT_FDCWD, tmp.c_str(), path.c_str(), text);
}

/* The conflicts record names a page by its title and an uploaded file by
 * "/files/NAME", the name its changes go by, which no title can take. */
constexpr std::string_view k_pages_folder = "pages/", k_page_suffix = ".wiki",
                           k_files_folder = "files/";

std::string conflict_key(const std::string &rel)
{
    if (rel.starts_with(k_files_folder)) return "/" + rel;
    return rel.substr(k_pages_folder.size(),
                      rel.size() - k_pages_folder.size() - k_page_suffix.size());
}

/* The path in the tree of a conflicts record's key (a C string); false
 * when the key names nothing this wiki could hold. */
bool conflict_path(const char *root, const char *key, page_path *pp)
{
    const std::string_view k = key;
    if (k.starts_with("/") && k.substr(1).starts_with(k_files_folder))
        return file_path_make(root, key + 1 + k_files_folder.size(), pp) == 0;
    return page_path_make(root, key, pp) == 0;
}

/* The newest commit that changed rel as of HEAD, as a page's revision is
 * read in a history with merges; "" when none.  Throws std::bad_alloc. */
std::string revision_of(const char *root, const std::string &rel)
{
    strbuf out;
    if (sync_git(root, {"log", "-1", "--format=%H", "--", rel.c_str()}, &out) != 0) return {};
    return std::string(trimmed(out.view()));
}

/* ---- the pulled tree ---------------------------------------------------------- */

/* Why the tree of commit cannot come into this wiki, or "" when it can:
 * every file must be a plain page file under pages/ or an uploaded file
 * under files/ whose name the store takes, and all of them together within
 * max_bytes.  Throws std::bad_alloc. */
std::string tree_refusal(const char *root, const std::string &commit, long long max_bytes)
{
    strbuf out;
    if (sync_git(root, {"ls-tree", "-r", "-z", "-l", "--full-tree", commit.c_str()}, &out) != 0)
        return std::string("Cannot read the pulled tree: ") + last_error_text();
    long long total = 0;
    std::string_view rest = out.view();
    const size_t root_len = strlen(root);
    while (!rest.empty()) {
        const size_t end = rest.find('\0');
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const size_t tab = entry.find('\t');
        if (tab == std::string_view::npos) continue;
        const std::string_view meta = entry.substr(0, tab);
        const std::string path(entry.substr(tab + 1));
        const std::string named = "The pulled tree holds " + path + ", ";
        if (meta.starts_with("120000")) return named + "a symbolic link";
        if (meta.starts_with("160000")) return named + "a submodule";
        std::string lower = path;
        for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (lower == ".git" || lower.starts_with(".git/") ||
            lower.find("/.git/") != std::string::npos || lower.ends_with("/.git"))
            return named + "a path through .git";
        std::string name;
        if (path.starts_with(k_pages_folder) && path.ends_with(k_page_suffix))
            name = conflict_key(path);
        else if (path.starts_with(k_files_folder))
            name = path.substr(k_files_folder.size());
        else
            return named + "which is no page file or uploaded file";
        if (const char *problem = title_problem(name.c_str(), root_len))
            return named + "a page name this wiki cannot hold: " + problem;
        const size_t sp = meta.find_last_of(' ');
        total += atoll(std::string(meta.substr(sp + 1)).c_str());
        if (total > max_bytes) {
            char limit[160];
            snprintf(limit, sizeof limit, "The pulled tree is larger than the limit of %lld bytes",
                     max_bytes);
            return limit;
        }
    }
    return {};
}

/* ---- integration ------------------------------------------------------------- */

/* Commits what was changed by hand under pages/ and files/ and not
 * committed yet, so that no integration can overwrite it; known_clean:
 * the tree was found as git's index records it since the last commit
 * that could have changed it (see round).  0, or -1 with the error text
 * set.  Throws std::bad_alloc. */
int commit_hand_edits(const char *root, const char *author, bool known_clean)
{
    /* The usual case, told from git's index file and the files' stamps
     * alone: git's add would look at every file of the tree. */
    if (known_clean || tree_as_indexed(root)) return 0;
    std::vector<const char *> folders;
    for (const char *folder : {"pages/", "files/"}) {
        /* git refuses a folder it finds neither in the tree nor in the
         * index: a wiki without uploads has no files/. */
        const std::string full = std::string(root) + "/" + folder;
        strbuf tracked;
        if (access(full.c_str(), F_OK) != 0 &&
            (sync_git(root, {"ls-files", "-z", "--", folder}, &tracked) != 0 ||
             tracked.view().empty()))
            continue;
        if (sync_git(root, {"add", "-A", "--", folder}) != 0) return -1;
        /* Only a folder with something staged goes into the commit's
         * paths: git's commit refuses one that holds no tracked file (a
         * wiki with uploads and no page). */
        if (sync_git(root, {"diff", "--cached", "--quiet", "--", folder}) != 0)
            folders.push_back(folder);
    }
    clear_error();
    if (folders.empty()) return 0;
    char who[256];
    format_author(author, who);
    std::vector<const char *> commit = {"commit", "-q", "--no-verify", "-m",
                                        "Edits made by hand in the tree", "--author", who, "--"};
    commit.insert(commit.end(), folders.begin(), folders.end());
    return sync_git(root, commit) == 0 ? 0 : -1;
}

/* "Name" and "address" of an author "Name <address>" as git's settings. */
void author_settings(const char *author, std::string &name, std::string &mail)
{
    char who[256];
    format_author(author, who);
    const std::string_view w = who;
    const size_t lt = w.find('<'), gt = w.rfind('>');
    name = std::string(trimmed(w.substr(0, lt)));
    mail = lt == std::string_view::npos || gt < lt ? std::string(WIKIDB_USER_EMAIL)
                                                   : std::string(w.substr(lt + 1, gt - lt - 1));
    if (name.empty()) name = WIKIDB_USER_NAME;
    name = "user.name=" + name;
    mail = "user.email=" + mail;
}

/* The mode and object of path in commit ("" when it has none). */
std::string entry_of(const char *root, const std::string &commit, const std::string &path)
{
    strbuf out;
    if (sync_git(root, {"ls-tree", "-z", "--full-tree", commit.c_str(), "--", path.c_str()},
                 &out) != 0)
        return {};
    std::string_view e = out.view();
    const size_t tab = e.find('\t');
    if (tab == std::string_view::npos) return {};
    /* "MODE blob OBJECT": keep mode and object. */
    const std::string_view meta = e.substr(0, tab);
    const size_t a = meta.find(' '), b = meta.rfind(' ');
    return std::string(meta.substr(0, a)) + " " + std::string(meta.substr(b + 1));
}

/* A temporary index file, removed whatever happens. */
class temp_index {
public:
    explicit temp_index(const char *root)
        : path_(git_path(root, "halbrin-sync-index-") + std::to_string(getpid()))
    {
    }
    temp_index(const temp_index &) = delete;
    temp_index &operator=(const temp_index &) = delete;
    ~temp_index() { unlink(path_.c_str()); }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

/* The uploaded files commit to changed since from ("" when the histories
 * share nothing: then every file it holds), sorted, into paths.  0, or -1
 * with the error text set.  Throws std::bad_alloc. */
int files_changed(const char *root, const std::string &from, const std::string &to,
                  std::vector<std::string> &paths)
{
    strbuf out;
    const std::string folder(k_files_folder);
    const int rc =
        from.empty()
            ? sync_git(root, {"ls-tree", "-r", "-z", "--name-only", "--full-tree", to.c_str(),
                              "--", folder.c_str()},
                       &out)
            : sync_git(root, {"diff-tree", "-r", "-z", "--name-only", "--no-renames",
                              from.c_str(), to.c_str(), "--", folder.c_str()},
                       &out);
    if (rc != 0) return -1;
    std::string_view rest = out.view();
    while (!rest.empty()) {
        const size_t end = rest.find('\0');
        if (end > 0) paths.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::sort(paths.begin(), paths.end());
    return 0;
}

/* The merge of remote into head as a commit: git's merge of the two trees,
 * with each path git could not merge taken from our side where we have it,
 * else from the remote's (a delete against an edit keeps the edit).  An
 * uploaded file changed on both sides since base ("" for unrelated
 * histories) is never merged line by line, even where git could: its bytes
 * are ours.  Where one side has a file and the other a folder of the same
 * name (a page against a folder of subpages, an upload against a folder of
 * uploads), git keeps the folder and moves the file aside as NAME~SIDE:
 * ours stays whichever it is, and the remote's file or folder goes (no
 * conflict: the remote has no version of our file to offer).  Paths that
 * both sides have, differently, are added to conflicts.  The commit, or "" with the error text set.  Throws
 * std::bad_alloc. */
std::string merge_commit(const char *root, const std::string &base, const std::string &head,
                         const std::string &remote, const wikidb_sync_settings &s,
                         std::vector<std::string> &conflicts)
{
    strbuf out;
    std::vector<const char *> args = {"merge-tree", "--write-tree", "-z", "--name-only",
                                      "--no-messages"};
    if (s.allow_unrelated) args.push_back("--allow-unrelated-histories");
    args.push_back(head.c_str());
    args.push_back(remote.c_str());
    const int rc = sync_git(root, args, &out);
    if (rc != 0 && rc != 1) return {};
    std::string_view rest = out.view();
    size_t end = rest.find('\0');
    std::string tree(trimmed(rest.substr(0, end)));
    std::vector<std::string> paths;
    if (rc == 1) {
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!rest.empty() && rest[0] != '\0') {
            end = rest.find('\0');
            std::string p(rest.substr(0, end));
            paths.push_back(p);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    std::vector<std::string> ours, theirs;
    if (files_changed(root, base, head, ours) != 0 ||
        files_changed(root, base, remote, theirs) != 0)
        return {};
    std::set_intersection(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                          std::back_inserter(paths));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    if (!paths.empty()) {
        /* What each mended path becomes: an entry "MODE OBJECT", or "" to
         * take it out.  Outs go in before ins, so that a file can take the
         * place of the folder whose files went. */
        std::map<std::string, std::string> mended;
        const std::string our_side = "~" + head;
        for (const std::string &p : paths) {
            if (p.ends_with(our_side)) {
                /* Our file, moved aside for the remote's folder: it goes
                 * back, and the remote's files in that folder go. */
                const std::string file = p.substr(0, p.size() - our_side.size());
                const std::string folder = file + "/";
                strbuf below;
                if (sync_git(root, {"--literal-pathspecs", "ls-tree", "-r", "-z", "--name-only",
                                    "--full-tree", tree.c_str(), "--", folder.c_str()},
                             &below) != 0)
                    return {};
                for (std::string_view r = below.view(); !r.empty();) {
                    const size_t z = r.find('\0');
                    mended[std::string(r.substr(0, z))] = std::string();
                    r.remove_prefix(z == std::string_view::npos ? r.size() : z + 1);
                }
                mended[p] = std::string();
                mended[file] = entry_of(root, head, file);
                continue;
            }
            if (mended.count(p)) continue;
            const std::string mine = entry_of(root, head, p), theirs = entry_of(root, remote, p);
            if (!mine.empty() && !theirs.empty() && mine != theirs) conflicts.push_back(p);
            /* The remote's file moved aside for our folder has neither
             * side's name: it goes. */
            mended[p] = mine.empty() ? theirs : mine;
        }
        std::string outs, ins;
        for (const auto &[p, entry] : mended) {
            /* Mode 0 takes the path out of the index. */
            if (entry.empty())
                outs += "0 0000000000000000000000000000000000000000\t" + p + '\0';
            else
                ins += entry + "\t" + p + '\0';
        }
        temp_index index(root);
        if (sync_git(root, {"read-tree", tree.c_str()}, nullptr, index.path()) != 0) return {};
        /* --index-info replaces every stage of a path with the one given. */
        const std::string info = outs + ins;
        const std::string_view input = info;
        if (sync_git(root, {"update-index", "-z", "--index-info"}, nullptr, index.path(), &input) !=
            0)
            return {};
        strbuf written;
        if (sync_git(root, {"write-tree"}, &written, index.path()) != 0) return {};
        tree = std::string(trimmed(written.view()));
    }
    std::string name, mail;
    author_settings(s.author, name, mail);
    const std::string message = std::string("Merge the copy at ") + s.remote;
    strbuf made;
    if (sync_git(root,
                 {"-c", name.c_str(), "-c", mail.c_str(), "commit-tree", tree.c_str(), "-p",
                  head.c_str(), "-p", remote.c_str(), "-m", message.c_str()},
                 &made) != 0)
        return {};
    return std::string(trimmed(made.view()));
}

/* The paths whose entries differ between the trees of from ("" for none)
 * and to, each followed by a NUL, into paths.  0, or -1 with the error text
 * set.  Throws std::bad_alloc. */
int paths_between(const char *root, const std::string &from, const std::string &to,
                  strbuf &paths)
{
    if (from.empty())
        return sync_git(root, {"ls-tree", "-r", "-z", "--name-only", "--full-tree", to.c_str()},
                        &paths);
    return sync_git(root, {"diff-tree", "-r", "-z", "--name-only", "--no-renames", from.c_str(),
                           to.c_str()},
                    &paths);
}

/* Moves HEAD and the files from old ("" for none) to next, all or nothing
 * through the intent record, which lists the paths the move changes so
 * that its repair touches no other.  0, or -1 with the error text set.
 * Throws std::bad_alloc. */
int move_to(const char *root, const std::string &old, const std::string &next)
{
    strbuf paths;
    if (paths_between(root, old, next, paths) != 0) return -1;
    const std::string intent = git_path(root, WIKIDB_SYNC_INTENT_LEAF), tmp = intent + ".tmp";
    if (replace_file(AT_FDCWD, tmp.c_str(), intent.c_str(),
                     old + " " + next + "\n" + std::string(paths.view())) != 0) {
        set_error("Cannot write %s", intent.c_str());
        return -1;
    }
    test_kill_point("sync-recorded");
    int rc;
    if (old.empty()) {
        rc = sync_git(root, {"update-ref", "HEAD", next.c_str(), ""});
        if (rc == 0) rc = sync_git(root, {"reset", "-q", "--hard", next.c_str()});
    } else {
        /* --keep moves only the files that differ, and refuses (changing
         * nothing) if one of them was changed by hand meanwhile. */
        rc = sync_git(root, {"reset", "-q", "--keep", next.c_str()});
    }
    test_kill_point("sync-moved");
    if (rc != 0) return -1;
    unlink(intent.c_str());
    return 0;
}

/* Brings refs/halbrin/sync/remote into HEAD under the writers' lock
 * (known_clean as for commit_hand_edits).  0, or -1 with the error text
 * set.  Throws std::bad_alloc. */
int integrate(wikidb_handle *h, const wikidb_sync_settings &s, bool known_clean)
{
    const char *root = h->root;
    unique_fd lock = wiki_lock(root, true);
    if (repair_dead_writer(root) != 0) return -1;
    if (commit_hand_edits(root, s.author, known_clean) != 0) return -1;
    const std::string head = resolve(root, "HEAD"), remote = resolve(root, k_remote_ref);
    if (remote.empty() || remote == head) return 0;
    if (!head.empty() &&
        sync_git(root, {"merge-base", "--is-ancestor", remote.c_str(), head.c_str()}) == 0)
        return 0;
    const long long max_bytes = s.max_tree_bytes > 0 ? s.max_tree_bytes
                                                     : WIKIDB_SYNC_MAX_TREE_BYTES;
    const std::string refused = tree_refusal(root, remote, max_bytes);
    if (!refused.empty()) {
        set_error("%s", refused.c_str());
        return -1;
    }
    if (head.empty()) return move_to(root, head, remote);
    strbuf base;
    if (sync_git(root, {"merge-base", head.c_str(), remote.c_str()}, &base) != 0 &&
        !s.allow_unrelated) {
        set_error("The history at %s shares no commit with this wiki's (unrelated histories); "
                  "nothing was changed",
                  s.remote);
        return -1;
    }
    if (trimmed(base.view()) == head) return move_to(root, head, remote);
    std::vector<std::string> conflicts;
    const std::string merged =
        merge_commit(root, std::string(trimmed(base.view())), head, remote, s, conflicts);
    if (merged.empty()) return -1;
    if (move_to(root, head, merged) != 0) return -1;
    if (!conflicts.empty()) {
        std::vector<conflict_entry> list = read_conflicts(root);
        /* Pages saved since their notice no longer carry one. */
        std::erase_if(list, [&](const conflict_entry &c) {
            page_path pp;
            return !conflict_path(root, c.title.c_str(), &pp) || revision_of(root, pp.rel) != c.mine;
        });
        for (const std::string &rel : conflicts) {
            const std::string title = conflict_key(rel);
            std::erase_if(list, [&](const conflict_entry &c) { return c.title == title; });
            list.push_back({revision_of(root, rel), remote, title});
        }
        write_conflicts(root, list);
    }
    return 0;
}

/* Fetches the remote's branch into refs/halbrin/sync/remote.  1 when the
 * remote has no such branch yet (the ref then goes), 0 when fetched, -1
 * with the error text set.  Throws std::bad_alloc. */
int fetch(const char *root, const wikidb_sync_settings &s, const std::string &branch)
{
    const std::string refs = "+refs/heads/" + branch + ":" + k_remote_ref;
    if (network_git(root, {"fetch", "-q", "--no-tags", "--no-recurse-submodules",
                           "--no-write-fetch-head", "--", s.remote, refs.c_str()}) == 0)
        return 0;
    if (strstr(last_error_text(), "couldn't find remote ref")) {
        sync_git(root, {"update-ref", "-d", k_remote_ref});
        clear_error();
        return 1;
    }
    return -1;
}

/* The branch the round keeps in step: the settings', else HEAD's.  Throws
 * std::bad_alloc. */
std::string branch_of(const char *root, const wikidb_sync_settings &s)
{
    if (s.branch && s.branch[0]) return s.branch;
    strbuf head;
    constexpr std::string_view named = "ref: refs/heads/";
    if (read_whole(git_path(root, "HEAD"), head) == 0 && head.view().starts_with(named))
        return std::string(trimmed(head.view().substr(named.size())));
    strbuf out;
    if (sync_git(root, {"symbolic-ref", "-q", "--short", "HEAD"}, &out) != 0) return "main";
    return std::string(trimmed(out.view()));
}

/* A round's work between its bookkeeping.  0, or -1 with the error text set. */
int round(wikidb_handle *h, const wikidb_sync_settings &s, const std::string &branch,
          sync_state &st)
{
    const char *root = h->root;
    /* The tree is looked at while the fetch waits for the remote.  A clean
     * answer stays true under the writers' lock: whatever a save changed
     * meanwhile it committed itself, and a save caught half way makes
     * the answer unclean, for git to look again.  A hand edit made after
     * the look waits for the next round, as one made after the lock
     * would. */
    bool clean = false;
    const auto look = [&]() noexcept { clean = tree_as_indexed(root); };
    std::thread looker = start_thread(look);
    int fetched;
    try {
        fetched = fetch(root, s, branch);
    } catch (...) {
        join(looker);
        throw;
    }
    join(looker);
    if (fetched < 0) return -1;
    st.last_fetch = time(nullptr);
    for (int attempt = 0;; attempt++) {
        if (integrate(h, s, clean && attempt == 0) != 0) return -1;
        const std::string head = resolve(root, "HEAD");
        if (head.empty() || head == resolve(root, k_remote_ref)) break;
        const std::string refs = head + ":refs/heads/" + branch;
        if (network_git(root, {"push", "-q", "--no-verify", "--", s.remote, refs.c_str()}) == 0) {
            sync_git(root, {"update-ref", k_remote_ref, head.c_str()});
            st.last_push = time(nullptr);
            break;
        }
        const bool behind = strstr(last_error_text(), "non-fast-forward") ||
                            strstr(last_error_text(), "fetch first");
        if (!behind || attempt + 1 >= k_push_attempts) return -1;
        if (fetch(root, s, branch) < 0) return -1;
        st.last_fetch = time(nullptr);
    }
    return 0;
}

/* Commits ours lacks and theirs, as of the last fetch; -1 each when they
 * cannot be told. */
void count_apart(const char *root, sync_state &st)
{
    st.ahead = st.behind = -1;
    const std::string head = resolve(root, "HEAD"), remote = resolve(root, k_remote_ref);
    if (head.empty()) return;
    if (head == remote) {
        st.ahead = st.behind = 0;
        return;
    }
    strbuf out;
    const std::string range = remote.empty() ? head : head + "..." + remote;
    if (sync_git(root, {"rev-list", "--left-right", "--count", range.c_str()}, &out) != 0) return;
    long a = 0, b = 0;
    if (sscanf(out.view().data(), "%ld %ld", &a, &b) >= 1) {
        st.ahead = a;
        st.behind = b;
    }
}

/* Puts the paths (each followed by a NUL) in the index and the working tree
 * back as HEAD has them, taking out those it lacks; nothing else is
 * touched, so a hand edit elsewhere stays.  0, or -1 with the error text
 * set.  Throws std::bad_alloc. */
int restore_paths(const char *root, std::string_view paths)
{
    strbuf held;
    if (!resolve(root, "HEAD").empty() &&
        sync_git(root, {"ls-tree", "-r", "-z", "--name-only", "--full-tree", "HEAD"}, &held) != 0)
        return -1;
    std::vector<std::string_view> in_head;
    for (std::string_view rest = held.view(); !rest.empty();) {
        const size_t end = rest.find('\0');
        in_head.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::sort(in_head.begin(), in_head.end());
    std::string restored, removed;
    for (std::string_view rest = paths; !rest.empty();) {
        const size_t end = rest.find('\0');
        const std::string_view path = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (path.empty()) continue;
        std::string &list = std::binary_search(in_head.begin(), in_head.end(), path) ? restored
                                                                                    : removed;
        list.append(path);
        list += '\0';
    }
    /* The paths HEAD lacks go first: one of them may be a file in the way
     * of a folder that HEAD has.  Each goes from the index by its exact
     * name, never as a folder, and from the tree unless it is a folder
     * now (HEAD's files are in it) or lies beyond a file. */
    if (!removed.empty()) {
        const std::string_view input = removed;
        if (sync_git(root, {"update-index", "--force-remove", "-z", "--stdin"}, nullptr, nullptr,
                     &input) != 0)
            return -1;
        for (std::string_view rest = removed; !rest.empty();) {
            const size_t end = rest.find('\0');
            const std::string full = std::string(root) + "/" + std::string(rest.substr(0, end));
            if (unlink(full.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR &&
                errno != EISDIR) {
                set_error("Cannot remove %s", full.c_str());
                return -1;
            }
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    /* Literal pathspecs: a page name may hold * or ?. */
    if (!restored.empty()) {
        const std::string_view input = restored;
        if (sync_git(root,
                     {"--literal-pathspecs", "checkout", "-q", "HEAD",
                      "--pathspec-from-file=-", "--pathspec-file-nul"},
                     nullptr, nullptr, &input) != 0)
            return -1;
    }
    return 0;
}

} // namespace

int repair_dead_sync(const char *root)
{
    try {
        const std::string intent = git_path(root, WIKIDB_SYNC_INTENT_LEAF);
        strbuf record;
        if (read_whole(intent, record) != 0) return 0;
        /* HEAD moves last: until it has, the old commit is the wiki's; after,
         * the integrated one.  The paths follow whichever it names. */
        const std::string_view text = record.view();
        const size_t nl = text.find('\n');
        if (nl != std::string_view::npos && restore_paths(root, text.substr(nl + 1)) != 0)
            return -1;
        unlink(intent.c_str());
        return 0;
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
}

namespace {

/* One round and its bookkeeping in the status record; the caller holds the
 * sync lock.  0, or -1 with the error text set. */
int recorded_round(wikidb_handle *h, const wikidb_sync_settings &s)
{
    const std::string branch = branch_of(h->root, s);
    if (branch.empty() || branch[0] == '-' || branch.find("..") != std::string::npos) {
        set_error("Invalid branch name: %s", branch.c_str());
        return -1;
    }
    sync_state st = read_state(h->root);
    st.remote = s.remote;
    st.branch = branch;
    st.last_attempt = time(nullptr);
    const int rc = round(h, s, branch, st);
    const std::string error = rc == 0 ? std::string() : std::string(last_error_text());
    st.error = error;
    st.failures = rc == 0 ? 0 : st.failures + 1;
    count_apart(h->root, st);
    write_state(h->root, st);
    if (rc != 0) set_error("%s", error.c_str());
    return rc;
}

/* Rounds while someone asked for another (the "again" mark, left by a
 * round that found the sync lock taken), so that no commit waits for the
 * next timer.  The caller holds the sync lock.  0, or -1 with the error
 * text set. */
int rounds_until_quiet(wikidb_handle *h, const wikidb_sync_settings &s)
{
    const std::string again = git_path(h->root, k_again_leaf);
    for (;;) {
        unlink(again.c_str());
        if (recorded_round(h, s) != 0) return -1;
        if (access(again.c_str(), F_OK) != 0) return 0;
    }
}

/* The sync lock, which keeps rounds one at a time (the writers' lock is
 * held only while integrating, never while the network is waited for);
 * with wait unset, empty when it is taken. */
unique_fd sync_lock(const char *root, bool wait)
{
    unique_fd fd = open_fd(git_path(root, k_lock_leaf).c_str(), O_RDWR | O_CREAT, 0600);
    if (!fd) return fd;
    while (flock(fd.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return unique_fd();
    return fd;
}

bool settings_ok(wikidb_handle *h, const wikidb_sync_settings *s)
{
    if (h && s && s->remote && s->remote[0]) return true;
    set_error("Invalid parameters to the sync");
    return false;
}

} // namespace

extern "C" int wikidb_sync_round(wikidb_handle *h, const wikidb_sync_settings *s)
{
    clear_error();
    if (!settings_ok(h, s)) return -1;
    try {
        unique_fd lock = sync_lock(h->root, true);
        return rounds_until_quiet(h, *s);
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
}

extern "C" int wikidb_sync_after_commit(wikidb_handle *h, const wikidb_sync_settings *s,
                                        long interval)
{
    clear_error();
    if (!settings_ok(h, s)) return -1;
    try {
        const sync_state st = read_state(h->root);
        if (st.failures > 0) {
            const long long wait = std::min<long long>(
                interval, k_first_retry_s << std::min(st.failures - 1, 20L));
            if (time(nullptr) - st.last_attempt < wait) return 0;
        }
        unique_fd lock = sync_lock(h->root, false);
        if (!lock) {
            const std::string again = git_path(h->root, k_again_leaf);
            replace_file(AT_FDCWD, (again + ".tmp").c_str(), again.c_str(), "");
            return 0;
        }
        return rounds_until_quiet(h, *s);
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
}

extern "C" int wikidb_start_sync(const char *root, const char *program, const char *const *env,
                                 size_t n_env)
{
    clear_error();
    if (!root || !root[0] || !program || !program[0] || (n_env && !env)) {
        set_error("Invalid parameters to wikidb_start_sync");
        return -1;
    }
    const char *args[] = {program, "--after-commit", root};
    return start_detached(args, std::span(env, n_env));
}

extern "C" int wikidb_get_sync_status(wikidb_handle *h, wikidb_sync_status *out)
{
    clear_error();
    if (!h || !out) {
        set_error("Invalid parameters to wikidb_get_sync_status");
        return -1;
    }
    try {
        sync_state st = read_state(h->root);
        h->sync_texts = {st.remote, st.branch, st.error};
        out->remote = h->sync_texts[0].c_str();
        out->branch = h->sync_texts[1].c_str();
        out->error = h->sync_texts[2].c_str();
        out->last_attempt = st.last_attempt;
        out->last_fetch = st.last_fetch;
        out->last_push = st.last_push;
        out->failures = st.failures;
        out->ahead = st.ahead;
        out->behind = st.behind;
        h->sync_conflicts.clear();
        for (const conflict_entry &c : read_conflicts(h->root)) {
            char mine[WIKIDB_REVISION_SIZE], other[WIKIDB_REVISION_SIZE];
            if (wikidb_sync_conflict(h, c.title.c_str(), mine, other) == 1)
                h->sync_conflicts.add(c.title);
        }
        h->sync_conflicts.hand_out(&out->conflicts);
        clear_error();
        return 0;
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
}

extern "C" int wikidb_sync_conflict(wikidb_handle *h, const char *title,
                                    char mine[WIKIDB_REVISION_SIZE],
                                    char other[WIKIDB_REVISION_SIZE])
{
    clear_error();
    page_path pp;
    if (!h || !mine || !other || !title || !conflict_path(h->root, title, &pp)) {
        set_error("Invalid parameters to wikidb_sync_conflict");
        return -1;
    }
    try {
        for (const conflict_entry &c : read_conflicts(h->root)) {
            if (c.title != title || c.mine.size() >= WIKIDB_REVISION_SIZE ||
                c.other.size() >= WIKIDB_REVISION_SIZE)
                continue;
            /* Saved since: the notice has done its work. */
            if (revision_of(h->root, pp.rel) != c.mine) return 0;
            memcpy(mine, c.mine.c_str(), c.mine.size() + 1);
            memcpy(other, c.other.c_str(), c.other.size() + 1);
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
}
