/* Hunts for sequences of changes that wedge the store.  Each input is a short
 * program of at most twelve operations (three bytes each) run on a fresh
 * wiki: saves, saves against a base, moves, deletes and restores of pages
 * and of uploaded files, saves of new pages, writers killed at one of their
 * test points, and rounds of sync with a peer wiki that shares a bare
 * remote and changes the same pages and files meanwhile.  The titles and
 * file names come from small alphabets of names that collide as files or
 * folders, climb out of their folder, or are just too long.  After every
 * operation the wiki must be exactly its last commit: an accepted change
 * made one commit of its own files (none when nothing changed), a refused
 * one left everything as it was, a killed one is all or nothing once the
 * store is opened again, and a round of sync leaves a tree that the store
 * reads back as git holds it, having lost nothing of ours that the remote
 * did not delete.  At the end a new page must still save, rounds must
 * still go through both ways and leave the two wikis at one commit, and
 * git fsck must be clean. */
#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "wikidb_ext.h"

namespace {

/* A page's last component may be 250 bytes: with ".wiki" it fills a file
 * name; one more and it cannot be stored. */
const std::string k_long_250(250, 'L');
const std::string k_long_251(251, 'L');

// clang-format off
const std::vector<std::string> k_titles = {
    "A", "a", "A.wiki", "A.wiki/B", "A/B", "A/B.wiki/C", "A/B/C", "Sub/A",
    "..", "A/../B", k_long_250, k_long_251, ".hidden", "X", "X.wiki/Sub", "A.wiki.wiki/B",
    "B", "A/B.wiki", "a/b", "A//B", "A/", "/A", "Sub", "A\\B",
    "A/B.WIKI/C", k_long_250 + "/B", "Sub/" + k_long_250, "A.wiki/B.wiki/C", "B/A", "Sub.wiki",
    "A/B/C.wiki", ".git/A",
};

/* Uploaded files' names: files and folders of the same name, names the
 * store refuses, names that are globs to git, and the longest a name and
 * its description page's title ("File:" and the name) can be. */
const std::vector<std::string> k_names = {
    "a", "a/b.png", "a.png", "a.png/b", "A.PNG", "..", "x/../y.png", std::string(255, 'n'),
    ".hidden", "/a.png", "a.png/", "b.png", "a/b", "x/y.png", "x", std::string(245, 'n'),
    "a\\b.png", "a//b.png", ".git", "x/.git/y", "sub/a.png", "sub", "sub/a.png/b.png", "*.png",
    "a?.png", "\xc3\xbc.png", "a b.png", "a.png.wiki", "A", "x/y.png/z", std::string(250, 'n'),
    "-a.png",
};
// clang-format on

const char *const k_texts[] = {"one\n", "two\n", "one\nthree\n", ""};

/* Bytes no text function would carry whole: NULs, high bytes, no end line. */
const std::string k_bytes[] = {std::string("\x89PNG\r\n\x1a\n\0\x01", 10), "", "one\n",
                               std::string("\0\0\xff", 3)};

enum class action { save, move, erase };

/* Where a writer kills itself, and what it was doing. */
struct kill_plan {
    const char *stage;
    action does;
};
const kill_plan k_kill_plans[] = {
    {"before-write", action::save}, {"after-write", action::save}, {"after-add", action::save},
    {"after-commit", action::save}, {"after-move", action::move},  {"after-remove", action::erase},
};

const char *const k_sync_stages[] = {"sync-recorded", "sync-moved"};

[[noreturn]] void fail(const char *what, const std::string &detail)
{
    fprintf(stderr, "wedge: %s\n%s\n", what, detail.c_str());
    abort();
}

void check(bool ok, const char *what, const std::string &detail = "")
{
    if (!ok) fail(what, detail);
}

/* With FUZZ_WEDGES_TRACE set, each operation's outcome on stderr: the
 * way to read what a crash input did. */
void trace(const char *outcome, const std::string &what)
{
    static const bool on = getenv("FUZZ_WEDGES_TRACE") != nullptr;
    if (on) fprintf(stderr, "%s: %.200s\n", outcome, what.c_str());
}

/* The output of a shell command; aborts when it cannot be run.  libFuzzer's
 * timer interrupts reads, which are then taken up again. */
std::string sh(const std::string &cmd)
{
    FILE *p = popen(cmd.c_str(), "r");
    check(p != nullptr, "popen", cmd);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fileno(p), buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    pclose(p);
    return out;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

/* A fresh folder for one input's wiki, removed with everything in it. */
struct temp_dir {
    std::string path;
    temp_dir()
    {
        const char *tmp = getenv("TMPDIR");
        std::string tpl = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/fuzz_wedges.XXXXXX";
        check(mkdtemp(tpl.data()) != nullptr, "mkdtemp", tpl);
        path = tpl;
    }
    ~temp_dir() { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
};

/* The wiki as git and the file system see it. */
struct snapshot {
    std::string head;
    long commits = 0;
    /* The files the last commit changed, and the files git holds, a line
     * each. */
    std::string changed, held;
    /* Everything that shows the tree is not its last commit or something
     * escaped: changed or untracked files, git's locks, links under
     * pages/ or files/, entries beside the wiki and its peer or beside its
     * folders, change records left or kept aside, and a round's intent
     * record or index.  Empty when all is well. */
    std::string dirt;
};

/* What find_entries collects: nftw takes no closure. */
std::string *g_found;
bool (*g_wanted)(const char *path, int type);

int note_entry(const char *path, const struct stat *, int type, struct FTW *)
{
    if (g_wanted(path, type)) *g_found += std::string(path) + "\n";
    return 0;
}

/* The paths below top, links not followed, that wanted picks, a line each. */
std::string find_entries(const std::string &top, bool (*wanted)(const char *path, int type))
{
    std::string found;
    g_found = &found;
    g_wanted = wanted;
    nftw(top.c_str(), note_entry, 16, FTW_PHYS);
    return found;
}

/* The names right in folder dir that fit is_other, a line each. */
std::string names_in(const std::string &dir, bool (*is_other)(std::string_view name))
{
    std::string found;
    if (DIR *d = opendir(dir.c_str())) {
        while (const struct dirent *e = readdir(d)) {
            const std::string_view name = e->d_name;
            if (name != "." && name != ".." && is_other(name))
                found += dir + "/" + e->d_name + "\n";
        }
        closedir(d);
    }
    return found;
}

/* Git's lists, names unquoted: file names here hold no line feed. */
const std::string k_git = "git -c core.quotePath=false";

/* One shell and three git processes a step: processes are most of a
 * step's time, the more so on a busy machine. */
snapshot take(const std::string &root)
{
    const std::string out =
        sh("cd '" + root + "' && " + k_git +
           " log --no-renames --format=%x01%H --name-only 2>/dev/null; echo --; " + k_git +
           " ls-files; echo --; " + k_git +
           " --no-optional-locks status --porcelain --untracked-files=all");
    snapshot s;
    const size_t c = out.find("--\n");
    const size_t d = out.find("--\n", c + 3);
    check(c != std::string::npos && d != std::string::npos, "snapshot", out);
    const std::string_view log = std::string_view(out).substr(0, c);
    for (size_t at = log.find('\1'); at != std::string_view::npos; at = log.find('\1', at + 1)) {
        if (s.commits++ > 0) continue;
        const size_t eol = log.find('\n', at);
        const size_t next = std::min(log.find('\1', at + 1), log.size());
        s.head = log.substr(at + 1, eol - at - 1);
        /* A blank line parts the hash from the names. */
        if (eol + 2 < next) s.changed = log.substr(eol + 2, next - eol - 2);
    }
    s.held = out.substr(c + 3, d - c - 3);
    const auto linked = [](const char *, int type) { return type == FTW_SL; };
    s.dirt = out.substr(d + 3) +
             find_entries(
                 root + "/.git",
                 [](const char *path, int) { return std::string_view(path).ends_with(".lock"); }) +
             find_entries(root + "/pages", linked) + find_entries(root + "/files", linked) +
             names_in(root + "/..",
                      [](std::string_view name) {
                          return name != "wiki" && name != "peer" && name != "remote.git";
                      }) +
             names_in(root,
                      [](std::string_view name) {
                          return name != ".git" && name != "pages" && name != "meta" &&
                                 name != "files";
                      }) +
             names_in(root + "/meta",
                      [](std::string_view name) {
                          return name == "change-intent" || name.starts_with("unmended");
                      }) +
             names_in(root + "/.git", [](std::string_view name) {
                 return name == "halbrin-sync-intent" || name.starts_with("halbrin-sync-index-");
             });
    return s;
}

/* A page (by its title) or an uploaded file (by its name). */
struct item {
    bool is_file;
    std::string name;
};

/* The file git holds for an item the store accepts: the one mapping of
 * titles and names to files, as the store documents it. */
std::string path_of(const item &it)
{
    std::string rel = it.is_file ? "files/" + it.name : "pages/" + it.name + ".wiki";
    for (char &c : rel)
        if (c == '\\') c = '/';
    return rel;
}

/* The item whose file git holds at rel, a path under pages/ or files/. */
item item_at(const std::string &rel)
{
    if (rel.starts_with("files/")) return {true, rel.substr(6)};
    return {false, rel.substr(6, rel.size() - 6 - 5)};
}

/* An uploaded file's description page. */
item description_of(const item &file)
{
    return {false, "File:" + file.name};
}

std::string item_text(const item &it)
{
    return std::string(it.is_file ? "file " : "page ") + it.name;
}

/* What the wiki should hold, as the accepted operations made it. */
struct model {
    std::map<std::string, std::string> bytes; /* page or uploaded file -> its bytes */
    std::map<std::string, std::vector<std::string>> revs; /* the same -> its commits */
    std::vector<std::string> commits;                     /* every commit seen */
};

/* The blobs of HEAD's files as git holds them, and the remote's branch,
 * from one shell. */
struct held_tree {
    std::map<std::string, std::string> bytes;
    std::string remote_head;
};

held_tree read_held(const std::string &root, const std::string &remote)
{
    const std::string out =
        sh("cd '" + root + "' && git ls-tree -r -z --full-tree HEAD; printf '\\001';"
           " git ls-tree -r --full-tree HEAD | cut -f1 | cut -d' ' -f3 | git cat-file --batch;"
           " printf '\\001'; git -C '" + remote + "' rev-parse -q --verify refs/heads/main");
    held_tree t;
    const size_t list_end = out.find('\1');
    check(list_end != std::string::npos, "git's tree", out);
    std::vector<std::string> paths;
    for (std::string_view rest = std::string_view(out).substr(0, list_end); !rest.empty();) {
        const size_t end = rest.find('\0');
        const std::string_view entry = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const size_t tab = entry.find('\t');
        check(tab != std::string_view::npos && entry.starts_with("100644 blob "),
              "HEAD holds something other than plain files", std::string(entry));
        paths.emplace_back(entry.substr(tab + 1));
    }
    /* "OBJECT blob SIZE", a line feed, the bytes and a line feed each. */
    size_t at = list_end + 1;
    for (const std::string &p : paths) {
        const size_t eol = out.find('\n', at);
        check(eol != std::string::npos, "git's blobs", out.substr(at));
        const size_t sp = out.rfind(' ', eol);
        const size_t size = std::stoul(out.substr(sp + 1, eol - sp - 1));
        check(eol + 1 + size < out.size(), "git's blobs", out.substr(at));
        t.bytes[p] = out.substr(eol + 1, size);
        at = eol + 1 + size + 1;
    }
    check(at < out.size() && out[at] == '\1', "git's blobs", out.substr(at));
    t.remote_head = out.substr(at + 1);
    while (!t.remote_head.empty() && t.remote_head.back() == '\n') t.remote_head.pop_back();
    return t;
}

/* The files of a tree as path -> object, from ls-tree -z. */
std::map<std::string, std::string> objects_of(std::string_view listing)
{
    std::map<std::string, std::string> objects;
    while (!listing.empty()) {
        const size_t end = listing.find('\0');
        const std::string_view entry = listing.substr(0, end);
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        const size_t tab = entry.find('\t'), sp = entry.rfind(' ', tab);
        if (tab != std::string_view::npos && sp != std::string_view::npos)
            objects[std::string(entry.substr(tab + 1))] = entry.substr(sp + 1, tab - sp - 1);
    }
    return objects;
}

/* When HEAD is a merge (of the remote's commit into ours, as a round makes
 * it): the files of its first parent that it dropped although the second
 * did not delete them, a line each.  A file the remote deleted goes only
 * when ours had not changed it since the merge base, or when git found
 * that the remote moved it: our change then went to a file the remote
 * made, which the merge holds otherwise than the remote does.  "" for any
 * other HEAD. */
std::string lost_in_merge(const std::string &root)
{
    const std::string out =
        sh("cd '" + root + "' && git rev-parse -q --verify HEAD^2 >/dev/null &&"
           " base=$(git merge-base HEAD^1 HEAD^2) && git ls-tree -r -z HEAD^1 &&"
           " printf '\\001' && git ls-tree -r -z HEAD && printf '\\001' &&"
           " git ls-tree -r -z HEAD^2 && printf '\\001' && git ls-tree -r -z $base");
    std::vector<std::map<std::string, std::string>> trees;
    for (size_t at = 0; at <= out.size() && !out.empty();) {
        const size_t end = std::min(out.find('\1', at), out.size());
        trees.push_back(objects_of(std::string_view(out).substr(at, end - at)));
        at = end + 1;
    }
    if (trees.size() != 4) return {};
    const auto &ours = trees[0], &merged = trees[1], &theirs = trees[2], &base = trees[3];
    bool followed_a_move = false;
    for (const auto &[path, object] : merged) {
        const auto made = theirs.find(path);
        if (made != theirs.end() && !base.count(path) && made->second != object)
            followed_a_move = true;
    }
    std::string lost;
    for (const auto &[path, object] : ours) {
        const auto was = base.find(path);
        const bool deleted = !theirs.count(path) && was != base.end();
        if (!merged.count(path) && !(deleted && (was->second == object || followed_a_move)))
            lost += path + "\n";
    }
    return lost;
}

/* The wiki that keeps in step with this one through a bare remote, both
 * made when an input first syncs. */
struct peer_wiki {
    std::string root, remote;
    wikidb_handle *h = nullptr;
    peer_wiki() = default;
    peer_wiki(const peer_wiki &) = delete;
    peer_wiki &operator=(const peer_wiki &) = delete;
    ~peer_wiki() { wikidb_close(h); }
};

class machine {
public:
    machine(const std::string &dir) : dir_(dir), root_(dir + "/wiki")
    {
        h_ = wikidb_open(root_.c_str());
        check(h_ != nullptr, "open", wikidb_last_error());
        now_ = take(root_);
        check(now_.dirt.empty(), "a new wiki is not clean", now_.dirt);
    }
    ~machine() { wikidb_close(h_); }
    machine(const machine &) = delete;
    machine &operator=(const machine &) = delete;

    /* One operation: the low four bits of op say which, the high four
     * bits qualify it; t picks the title or name, arg another one, the
     * text or a revision. */
    void step(uint8_t op, uint8_t t, uint8_t arg)
    {
        const item page{false, k_titles[t % k_titles.size()]};
        const item other_page{false, k_titles[arg % k_titles.size()]};
        const item file{true, k_names[t % k_names.size()]};
        const item other_file{true, k_names[arg % k_names.size()]};
        const int mod = op >> 4;
        switch (op & 15) {
        case 0: save(page, k_texts[arg % 4]); break;
        case 1: save_base(page.name, k_texts[(arg >> 2) % 4], arg % 3, mod & 1); break;
        case 2: move(page, other_page, mod & 1); break;
        case 3: erase(page); break;
        case 4: restore(page, arg); break;
        case 5: killed(page, other_page, k_kill_plans[mod % 6]); break;
        case 6: fresh(arg & 1); break;
        case 7: save_file_base(file, k_bytes[arg % 4], mod % 4); break;
        case 8: save(description_of(file), k_texts[arg % 4]); break;
        case 9: move(file, other_file, 0); break;
        case 10: erase(file); break;
        case 11: restore(file, arg); break;
        case 12: killed(file, other_file, k_kill_plans[mod % 6]); break;
        case 13: peer_change(mod & 7, t, arg, !(mod & 8)); break;
        case 14: sync(); break;
        default: killed_sync(k_sync_stages[mod & 1]); break;
        }
    }

    /* The end of an input: a new page saves, a round goes through both
     * ways and leaves the two wikis alike, and the repositories are
     * sound. */
    void finish()
    {
        fresh(false);
        std::string also;
        if (peer_.h) {
            /* The peer's own changes first, so that the last round of the
             * peer only catches up. */
            check(peer_round() == 0, "the peer can no longer sync", wikidb_last_error());
            check(sync() == 0, "the wiki can no longer sync", wikidb_last_error());
            check(peer_round() == 0, "the peer cannot catch up", wikidb_last_error());
            also = " && { test \"$(git -C '" + peer_.root + "' rev-parse HEAD)\" = " + now_.head +
                   " || { echo the peer is not at HEAD; false; }; } && git -C '" + peer_.remote +
                   "' fsck --no-progress --no-dangling 2>&1";
        }
        const std::string fsck = sh("git -C '" + root_ +
                                    "' fsck --no-progress --no-dangling 2>&1" + also +
                                    "; echo rc=$?");
        check(fsck == "rc=0\n", "git fsck", fsck);
    }

private:
    /* What the store reads for it now, or none. */
    std::optional<std::string> read(const item &it)
    {
        if (it.is_file) {
            wikidb_file_bytes b;
            if (wikidb_get_file(h_, it.name.c_str(), nullptr, &b) != 0) return std::nullopt;
            return std::string(b.data, b.size);
        }
        const char *t = wikidb_get_page(h_, it.name.c_str());
        if (!t) return std::nullopt;
        return std::string(t);
    }

    /* What the store reads for it at revision rev, or none. */
    std::optional<std::string> read_at(const item &it, const std::string &rev)
    {
        if (it.is_file) {
            wikidb_file_bytes b;
            if (wikidb_get_file(h_, it.name.c_str(), rev.c_str(), &b) != 0) return std::nullopt;
            return std::string(b.data, b.size);
        }
        const char *t = wikidb_get_revision(h_, it.name.c_str(), rev.c_str());
        if (!t) return std::nullopt;
        return std::string(t);
    }

    bool stored(const item &it) { return wikidb_title_problem(h_, it.name.c_str()) == nullptr; }

    bool held(const item &it) { return model_.bytes.count(path_of(it)) != 0; }

    /* A refused operation changed nothing. */
    void refused(const std::string &what)
    {
        trace("refused", what + ": " + wikidb_last_error());
        const snapshot s = take(root_);
        const std::string detail = what + ": " + wikidb_last_error() + "\n" + s.dirt;
        check(s.head == now_.head, "a refused change moved HEAD", detail);
        check(s.dirt.empty(), "a refused change left the tree changed", detail);
    }

    /* An accepted operation made one commit touching exactly files, or
     * none when files is empty; the tree is that commit. */
    void accepted(const std::string &what, const std::set<std::string> &files)
    {
        trace("accepted", what);
        const snapshot s = take(root_);
        const std::string detail = what + "\n" + s.dirt;
        check(s.dirt.empty(), "an accepted change left the tree unlike HEAD", detail);
        const bool changed = !files.empty();
        check(s.commits == now_.commits + (changed ? 1 : 0), "wrong number of commits",
              detail + "\ncommits " + std::to_string(now_.commits) + " -> " +
                  std::to_string(s.commits));
        if (changed) {
            std::string want;
            for (const std::string &f : files) want += f + "\n";
            check(s.changed == want, "the commit changed other files",
                  detail + "\n" + s.changed + "--- expected\n" + want);
            model_.commits.push_back(s.head);
            for (const std::string &f : files) model_.revs[f].push_back(s.head);
        }
        now_ = s;
    }

    /* Every page and file of the model reads as its bytes, and git holds
     * no other. */
    void check_model()
    {
        std::string want;
        for (const auto &[file, bytes] : model_.bytes) {
            want += file + "\n";
            const item it = item_at(file);
            const std::optional<std::string> got = read(it);
            check(got && *got == bytes, "an item does not read as saved", item_text(it));
        }
        check(now_.held == want, "the files are not those saved",
              now_.held + "--- expected\n" + want);
    }

    /* Whether rel would take the place of a folder of files git holds, or
     * one of its folders that of a file. */
    bool collides(const std::string &rel)
    {
        for (const auto &[f, bytes] : model_.bytes)
            if (f.starts_with(rel + "/") || rel.starts_with(f + "/")) return true;
        return false;
    }

    /* Applies a change of the item's bytes to the model once the store said
     * it was made: one commit when they differ. */
    void changed_to(const std::string &what, const item &it,
                    const std::optional<std::string> &before, const std::string &after)
    {
        accepted(what + " " + item_text(it),
                 !before || *before != after ? std::set<std::string>{path_of(it)}
                                             : std::set<std::string>{});
        model_.bytes[path_of(it)] = after;
        check_model();
    }

    /* A save without a base: refused only for a name the store refuses or
     * a place another item holds. */
    void save(const item &it, const std::string &bytes)
    {
        const std::optional<std::string> before = read(it);
        const int rc = it.is_file ? wikidb_save_file(h_, it.name.c_str(), bytes.data(),
                                                     bytes.size(), "Fuzz", nullptr, nullptr,
                                                     nullptr)
                                  : wikidb_save_page(h_, it.name.c_str(), bytes.c_str(), "Fuzz",
                                                     nullptr);
        if (rc != 0) {
            refused("save " + item_text(it));
            /* An item that exists, under a name the store takes, always
             * saves: it can collide with nothing it did not already. */
            check(!before, "a save of an existing item was refused",
                  item_text(it) + ": " + wikidb_last_error());
            check(!stored(it) || collides(path_of(it)),
                  "a save that collides with nothing was refused",
                  item_text(it) + ": " + wikidb_last_error());
            return;
        }
        check(stored(it), "a refused name was saved", item_text(it));
        changed_to("save", it, before, bytes);
    }

    void save_base(const std::string &title, const std::string &text, int which, int merge)
    {
        const item it{false, title};
        const std::optional<std::string> before = read(it);
        std::string base;
        if (which == 0) {
            const char *r = wikidb_page_revision(h_, title.c_str());
            base = r ? r : "";
        } else if (which == 1) {
            const auto found = model_.revs.find(path_of(it));
            if (found != model_.revs.end() && !found->second.empty())
                base = found->second.front();
        }
        wikidb_save_outcome out{};
        const int rc = wikidb_save_page_base(h_, title.c_str(), text.c_str(), "Fuzz", nullptr,
                                             base.c_str(), merge, &out);
        if (rc != WIKIDB_SAVED && rc != WIKIDB_MERGED) {
            refused("save against a base " + item_text(it));
            return;
        }
        const std::optional<std::string> after = read(it);
        check(after.has_value(), "a saved page cannot be read", title);
        if (rc == WIKIDB_SAVED) check(*after == text, "a save against a base lost its text", title);
        changed_to("save against a base", it, before, *after);
    }

    /* An upload with no base (which 0), with "" (1), with the file's
     * revision (2) or with its first one (3): saved exactly when the base
     * is the file's revision, stale otherwise. */
    void save_file_base(const item &it, const std::string &bytes, int which)
    {
        if (which == 0) return save(it, bytes);
        const char *r = wikidb_file_revision(h_, it.name.c_str());
        const std::optional<std::string> current = r ? std::optional<std::string>(r)
                                                     : std::nullopt;
        std::string base;
        if (which == 2 && current) base = *current;
        const auto found = model_.revs.find(path_of(it));
        if (which == 3 && found != model_.revs.end() && !found->second.empty())
            base = found->second.front();
        const std::optional<std::string> before = read(it);
        wikidb_save_outcome out{};
        const int rc = wikidb_save_file(h_, it.name.c_str(), bytes.data(), bytes.size(), "Fuzz",
                                        nullptr, base.c_str(), &out);
        const std::string what = "save against " + (base.empty() ? "no revision" : base) + " " +
                                 item_text(it);
        if (rc == WIKIDB_STALE) {
            refused(what);
            check(current && base != *current, "an upload on the file's revision was stale", what);
            return;
        }
        if (rc != WIKIDB_SAVED) {
            refused(what);
            check(!stored(it) || collides(path_of(it)),
                  "an upload that collides with nothing was refused",
                  what + ": " + wikidb_last_error());
            return;
        }
        check(current && base == *current, "an upload on a stale base was saved", what);
        changed_to(what, it, before, bytes);
    }

    /* Whether a move of from to to may be refused: nothing to move, a name
     * the store refuses, the same file, a place taken or in the way; for
     * a file, its description page's new place taken or in the way. */
    bool move_may_fail(const item &from, const item &to)
    {
        const std::string src = path_of(from), dst = path_of(to);
        if (!held(from) || !stored(to) || src == dst || held(to) || collides(dst)) return true;
        if (!from.is_file || !held(description_of(from))) return false;
        const item page_to = description_of(to);
        return !stored(page_to) || held(page_to) || collides(path_of(page_to));
    }

    /* Applies an accepted move to the model: the item (and a file's
     * description page) to its new place, a redirect left when asked. */
    void moved(const std::string &what, const item &from, const item &to, bool redirect)
    {
        const std::string src = path_of(from), dst = path_of(to);
        std::set<std::string> paths{src, dst};
        const bool carried = from.is_file && held(description_of(from));
        if (carried) {
            paths.insert(path_of(description_of(from)));
            paths.insert(path_of(description_of(to)));
        }
        accepted(what + " " + item_text(from) + " -> " + to.name, paths);
        const auto take_over = [&](const std::string &a, const std::string &b) {
            model_.bytes[b] = model_.bytes[a];
            model_.bytes.erase(a);
        };
        take_over(src, dst);
        if (carried) take_over(path_of(description_of(from)), path_of(description_of(to)));
        if (redirect) model_.bytes[src] = "#REDIRECT [[" + to.name + "]]\n";
        check_model();
    }

    void move(const item &from, const item &to, int redirect)
    {
        const std::string what = "move " + item_text(from) + " -> " + to.name;
        const int rc = from.is_file ? wikidb_move_file(h_, from.name.c_str(), to.name.c_str(),
                                                       "Fuzz", nullptr)
                                    : wikidb_move_page(h_, from.name.c_str(), to.name.c_str(),
                                                       "Fuzz", nullptr, redirect);
        if (rc != 0) {
            refused(what);
            check(move_may_fail(from, to), "a move to a free place was refused",
                  what + ": " + wikidb_last_error());
            return;
        }
        check(held(from) && stored(to), "a move of nothing, or to a refused name", what);
        check(path_of(from) != path_of(to), "a move onto itself", what);
        moved("move", from, to, redirect);
    }

    /* Applies an accepted delete to the model: the item goes, and a file's
     * description page with it; a commit only when something went. */
    void erased(const std::string &what, const item &it)
    {
        std::set<std::string> paths;
        if (held(it)) paths.insert(path_of(it));
        if (it.is_file && held(description_of(it))) paths.insert(path_of(description_of(it)));
        accepted(what + " " + item_text(it), paths);
        for (const std::string &p : paths) model_.bytes.erase(p);
        check_model();
    }

    void erase(const item &it)
    {
        const int rc = it.is_file ? wikidb_delete_file(h_, it.name.c_str(), "Fuzz", nullptr)
                                  : wikidb_delete_page(h_, it.name.c_str(), "Fuzz", nullptr);
        if (rc != 0) {
            refused("delete " + item_text(it));
            /* Deleting nothing is a change of nothing: only a name the
             * store refuses, or a place in another's way, fails. */
            check(!stored(it) || collides(path_of(it)), "a delete was refused", item_text(it) + ": " + wikidb_last_error());
            return;
        }
        erased("delete", it);
    }

    /* Restores the item to one of its own revisions (arg odd) or to any
     * commit of the wiki, where it may not be or be something else. */
    void restore(const item &it, uint8_t arg)
    {
        const auto found = model_.revs.find(path_of(it));
        const std::vector<std::string> &pool = (arg & 1) && found != model_.revs.end() &&
                                                       !found->second.empty()
                                                   ? found->second
                                                   : model_.commits;
        if (pool.empty()) return;
        const std::string &rev = pool[(arg >> 1) % pool.size()];
        const std::optional<std::string> before = read(it);
        const std::optional<std::string> old = stored(it) ? read_at(it, rev) : std::nullopt;
        const int rc = it.is_file ? wikidb_restore_file(h_, it.name.c_str(), rev.c_str(), "Fuzz")
                                  : wikidb_rollback(h_, it.name.c_str(), rev.c_str(), "Fuzz");
        const std::string what = "restore " + item_text(it) + " to " + rev;
        if (rc != 0) {
            refused(what);
            check(!old || collides(path_of(it)), "a restore that collides with nothing was refused",
                  what + ": " + wikidb_last_error());
            return;
        }
        check(old.has_value(), "a restore to a revision without the item", what);
        changed_to(what, it, before, *old);
    }

    /* A save of a title no step has used: nothing can be in its way. */
    void fresh(bool below)
    {
        const item it{false, (below ? "Sub/Fresh" : "Fresh") + std::to_string(fresh_++)};
        const int rc = wikidb_save_page(h_, it.name.c_str(), "fresh\n", "Fuzz", nullptr);
        check(rc == 0, "a save of a new page failed", it.name + ": " + wikidb_last_error());
        changed_to("save of a new page", it, std::nullopt, "fresh\n");
    }

    /* Runs fn in a child that the store kills at stage (when it gets
     * there); the child's wait status.  The handle is opened anew after,
     * which mends what the child left. */
    int in_killed_child(const char *stage, const std::function<int(wikidb_handle *)> &fn)
    {
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("WIKIDB_TEST_KILL_AT", stage, 1);
            wikidb_handle *w = wikidb_open(root_.c_str());
            _exit(w && fn(w) == 0 ? 0 : 1);
        }
        check(pid > 0, "fork");
        int status = 0;
        pid_t waited;
        while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        check(waited == pid, "waitpid");
        wikidb_close(h_);
        h_ = wikidb_open(root_.c_str());
        check(h_ != nullptr, "open after a killed writer", wikidb_last_error());
        check(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL),
              "the writer died otherwise", stage);
        return status;
    }

    /* A writer that kills itself at the plan's stage of a save of the
     * item, a move of it to other (pages leave a redirect), or a delete:
     * once the store is open again, the change is there whole or not at
     * all. */
    void killed(const item &it, const item &other, const kill_plan &plan)
    {
        const std::string bytes = "killed " + std::to_string(now_.commits) + "\n";
        const std::optional<std::string> before = read(it);
        const std::optional<std::string> before_other = read(other);
        const int status = in_killed_child(plan.stage, [&](wikidb_handle *w) {
            const char *name = it.name.c_str();
            switch (plan.does) {
            case action::save:
                return it.is_file ? wikidb_save_file(w, name, bytes.data(), bytes.size(), "Killed",
                                                     nullptr, nullptr, nullptr)
                                  : wikidb_save_page(w, name, bytes.c_str(), "Killed", nullptr);
            case action::move:
                return it.is_file ? wikidb_move_file(w, name, other.name.c_str(), "Killed", nullptr)
                                  : wikidb_move_page(w, name, other.name.c_str(), "Killed",
                                                     nullptr, 1);
            case action::erase:
                return it.is_file ? wikidb_delete_file(w, name, "Killed", nullptr)
                                  : wikidb_delete_page(w, name, "Killed", nullptr);
            }
            return -1;
        });
        const std::string what = std::string("killed at ") + plan.stage + ":";
        const std::optional<std::string> after = read(it);
        const std::optional<std::string> after_other = read(other);
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            refused(what + " " + item_text(it));
            return;
        }
        const bool died = WIFSIGNALED(status);
        const snapshot s = take(root_);
        const bool landed = s.commits != now_.commits;
        switch (plan.does) {
        case action::move:
            if (!landed) {
                check(died, "a finished move made no commit", what);
                refused(what + " move " + item_text(it) + " -> " + other.name);
                check(after == before && after_other == before_other, "a killed move is half there",
                      what);
                return;
            }
            check(before.has_value(), "a killed move of nothing landed", what);
            moved(what + " move", it, other, !it.is_file);
            return;
        case action::erase:
            if (died) {
                check(!landed && after == before, "a delete killed before its commit landed",
                      what + " " + item_text(it));
                refused(what + " delete " + item_text(it));
                return;
            }
            erased(what + " delete", it);
            return;
        case action::save:
            check(after == bytes || after == before, "a killed save is half there",
                  what + " " + item_text(it));
            check(!died || landed == (strcmp(plan.stage, "after-commit") == 0 && before != bytes),
                  "a killed save landed at the wrong stage", what + " " + item_text(it));
            if (!after) {
                refused(what + " " + item_text(it));
                return;
            }
            changed_to(what, it, before, *after);
            return;
        }
    }

    /* ---- sync ------------------------------------------------------------- */

    wikidb_sync_settings settings(const char *author) const
    {
        wikidb_sync_settings s{};
        s.remote = peer_.remote.c_str();
        s.branch = "main";
        s.author = author;
        return s;
    }

    /* A round of the peer; its merges lose nothing either.  0 or -1 as the
     * round. */
    int peer_round()
    {
        const wikidb_sync_settings s = settings("Peer <peer@fuzz>");
        const int rc = wikidb_sync_round(peer_.h, &s);
        const std::string lost = lost_in_merge(peer_.root);
        check(lost.empty(), "a round of the peer lost what the remote did not delete", lost);
        return rc;
    }

    /* The remote and the peer, the first time an input syncs: this wiki
     * (with a commit, so that the two share their history) pushes, and the
     * peer takes it. */
    void ensure_peer()
    {
        if (peer_.h) return;
        if (now_.commits == 0) fresh(false);
        peer_.remote = dir_ + "/remote.git";
        peer_.root = dir_ + "/peer";
        const std::string init = sh("git init -q --bare -b main '" + peer_.remote + "' 2>&1");
        check(init.empty(), "git init of the remote", init);
        peer_.h = wikidb_open(peer_.root.c_str());
        check(peer_.h != nullptr, "open of the peer", wikidb_last_error());
        check(sync() == 0, "the first push failed", wikidb_last_error());
        check(peer_round() == 0, "the peer cannot take the history", wikidb_last_error());
    }

    /* After a round that may have changed anything: the tree is HEAD, git
     * holds only items the store takes, each of which reads as git holds
     * it, and the model becomes what git holds.  pushed: the round
     * completed, so the remote's branch is HEAD. */
    void adopt_head(const std::string &what, bool pushed)
    {
        trace("synced", what);
        const snapshot s = take(root_);
        check(s.dirt.empty(), "a round left the tree unlike HEAD", what + "\n" + s.dirt);
        const held_tree tree = read_held(root_, peer_.remote);
        if (pushed)
            check(tree.remote_head == s.head, "a completed round left the remote elsewhere",
                  what + ": " + s.head + " and " + tree.remote_head);
        for (const auto &[rel, bytes] : tree.bytes) {
            check(rel.starts_with("pages/") ? rel.ends_with(".wiki") : rel.starts_with("files/"),
                  "a round brought a file that is no page or upload", rel);
            check(stored(item_at(rel)), "a round brought a name the store refuses", rel);
        }
        if (s.head != now_.head) {
            const std::string lost = lost_in_merge(root_);
            check(lost.empty(), "a round lost what the remote did not delete", what + "\n" + lost);
            model_.commits.push_back(s.head);
        }
        now_ = s;
        model_.bytes = tree.bytes;
        check_model();
    }

    /* One round of this wiki: refused with a reason and nothing changed,
     * or completed.  0 or -1 as the round. */
    int sync()
    {
        ensure_peer();
        const wikidb_sync_settings s = settings("Sync <sync@fuzz>");
        if (wikidb_sync_round(h_, &s) != 0) {
            const std::string reason = wikidb_last_error();
            refused("sync");
            check(!reason.empty(), "a round failed without a reason");
            /* Whatever the peer pushed, the store made. */
            check(!reason.starts_with("The pulled tree"), "the peer pushed a tree the wiki refuses",
                  reason);
            return -1;
        }
        adopt_head("sync", true);
        return 0;
    }

    /* A round killed at stage: after the next open, HEAD and the tree are
     * the old commit or the integrated one, never a mixture. */
    void killed_sync(const char *stage)
    {
        ensure_peer();
        const wikidb_sync_settings s = settings("Sync <sync@fuzz>");
        const int status =
            in_killed_child(stage, [&](wikidb_handle *w) { return wikidb_sync_round(w, &s); });
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            refused(std::string("round killed at ") + stage);
            return;
        }
        adopt_head(std::string("round killed at ") + stage, WIFEXITED(status));
    }

    /* The peer changes a page or a file over the same alphabets (what: 0
     * saves, 1 deletes, 2 moves a page; 3 saves, 4 deletes, 5 moves a file;
     * 6 saves a file's description page; 7 nothing) and, with then_sync,
     * syncs.  Whether the peer's operations succeed is its own affair: the
     * checks are this wiki's. */
    void peer_change(int what, uint8_t t, uint8_t arg, bool then_sync)
    {
        ensure_peer();
        wikidb_handle *p = peer_.h;
        const std::string &title = k_titles[t % k_titles.size()];
        const std::string &other_title = k_titles[arg % k_titles.size()];
        const std::string &name = k_names[t % k_names.size()];
        const std::string &other_name = k_names[arg % k_names.size()];
        const char *text = k_texts[arg % 4];
        const std::string &bytes = k_bytes[arg % 4];
        switch (what) {
        case 0: wikidb_save_page(p, title.c_str(), text, "Peer", nullptr); break;
        case 1: wikidb_delete_page(p, title.c_str(), "Peer", nullptr); break;
        case 2:
            wikidb_move_page(p, title.c_str(), other_title.c_str(), "Peer", nullptr, arg & 1);
            break;
        case 3:
            wikidb_save_file(p, name.c_str(), bytes.data(), bytes.size(), "Peer", nullptr, nullptr,
                             nullptr);
            break;
        case 4: wikidb_delete_file(p, name.c_str(), "Peer", nullptr); break;
        case 5: wikidb_move_file(p, name.c_str(), other_name.c_str(), "Peer", nullptr); break;
        case 6: wikidb_save_page(p, ("File:" + name).c_str(), text, "Peer", nullptr); break;
        default: break;
        }
        trace("peer", "change " + std::to_string(what) + " of page " + title + " or file " + name +
                          (then_sync ? ", then a round" : ""));
        if (then_sync) peer_round();
    }

    std::string dir_, root_;
    wikidb_handle *h_ = nullptr;
    snapshot now_;
    model model_;
    peer_wiki peer_;
    int fresh_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* Git processes are slow: a short program keeps each run quick. */
    constexpr size_t k_max_steps = 12;
    temp_dir dir;
    {
        machine m(dir.path);
        for (size_t i = 0; i + 3 <= size && i / 3 < k_max_steps; i += 3)
            m.step(data[i], data[i + 1], data[i + 2]);
        m.finish();
    }
    return 0;
}
