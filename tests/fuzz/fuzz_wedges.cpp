/* Hunts for sequences of changes that wedge the store.  Each input is a short
 * program of at most twelve operations (three bytes each) run on a fresh
 * wiki: saves, saves against a base, moves, deletes, restores, saves of new
 * pages, and writers killed at one of their test points.  The titles come
 * from a small alphabet of names that collide as files or folders, climb
 * out of pages/, or are just too long.  After every operation the wiki must
 * be exactly its last commit: an accepted change made one commit of its own
 * pages (none when nothing changed), a refused one left everything as it
 * was, a killed one is all or nothing once the store is opened again.  At
 * the end a new page must still save, and git fsck must be clean. */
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
// clang-format on

const char *const k_texts[] = {"one\n", "two\n", "one\nthree\n", ""};

const char *const k_stages[] = {"before-write", "after-write", "after-add", "after-commit",
                                "after-move"};

[[noreturn]] void fail(const char *what, const std::string &detail)
{
    fprintf(stderr, "wedge: %s\n%s\n", what, detail.c_str());
    abort();
}

void check(bool ok, const char *what, const std::string &detail = "")
{
    if (!ok) fail(what, detail);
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
    /* The files the last commit changed, and the page files git holds,
     * a line each. */
    std::string changed, pages;
    /* Everything that shows the tree is not its last commit or something
     * escaped: changed or untracked files, git's locks, links under
     * pages/, entries beside the wiki or beside its three folders, and
     * change records left or kept aside.  Empty when all is well. */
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

/* One shell and three git processes a step: processes are most of a
 * step's time, the more so on a busy machine. */
snapshot take(const std::string &root)
{
    const std::string out = sh("cd '" + root +
                               "' && git log --no-renames --format=%x01%H --name-only 2>/dev/null;"
                               " echo --; git ls-files pages; echo --;"
                               " git --no-optional-locks status --porcelain"
                               " --untracked-files=all");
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
    s.pages = out.substr(c + 3, d - c - 3);
    s.dirt = out.substr(d + 3) +
             find_entries(
                 root + "/.git",
                 [](const char *path, int) { return std::string_view(path).ends_with(".lock"); }) +
             find_entries(root + "/pages", [](const char *, int type) { return type == FTW_SL; }) +
             names_in(root + "/..", [](std::string_view name) { return name != "wiki"; }) +
             names_in(root,
                      [](std::string_view name) {
                          return name != ".git" && name != "pages" && name != "meta";
                      }) +
             names_in(root + "/meta", [](std::string_view name) {
                 return name == "change-intent" || name.starts_with("unmended");
             });
    return s;
}

/* The page file git holds for a title the store accepts: the one mapping
 * of titles to files, as the store documents it. */
std::string page_file(const std::string &title)
{
    std::string rel = "pages/" + title + ".wiki";
    for (char &c : rel)
        if (c == '\\') c = '/';
    return rel;
}

/* What the wiki should hold, as the accepted operations made it. */
struct model {
    std::map<std::string, std::string> text;              /* page file -> text */
    std::map<std::string, std::string> title;             /* page file -> a title */
    std::map<std::string, std::vector<std::string>> revs; /* page file -> commits */
    std::vector<std::string> commits;                     /* every commit seen */
};

class machine {
public:
    explicit machine(const std::string &root) : root_(root)
    {
        h_ = wikidb_open(root_.c_str());
        check(h_ != nullptr, "open", wikidb_last_error());
        now_ = take(root_);
        check(now_.dirt.empty(), "a new wiki is not clean", now_.dirt);
    }
    ~machine() { wikidb_close(h_); }
    machine(const machine &) = delete;
    machine &operator=(const machine &) = delete;

    void step(uint8_t op, uint8_t t, uint8_t arg)
    {
        const std::string &title = k_titles[t % k_titles.size()];
        const std::string &other = k_titles[arg % k_titles.size()];
        const char *text = k_texts[arg % 4];
        switch (op % 8) {
        case 0:
        case 1: save(title, text); break;
        case 2: save_base(title, k_texts[(arg >> 2) % 4], arg % 3, (op >> 3) & 1); break;
        case 3: move(title, other, (op >> 3) & 1); break;
        case 4: erase(title); break;
        case 5: restore(title, arg); break;
        case 6: killed(title, other, k_stages[(op >> 3) % 5], (op >> 6) & 1); break;
        default: fresh(arg & 1); break;
        }
    }

    /* The end of an input: a new page saves, and the repository is sound. */
    void finish()
    {
        fresh(false);
        const std::string fsck = sh("git -C '" + root_ +
                                    "' fsck --no-progress --no-dangling 2>&1; echo rc=$?");
        check(fsck == "rc=0\n", "git fsck", fsck);
    }

private:
    /* The page's text as the store reads it, or none. */
    std::optional<std::string> page(const std::string &title)
    {
        const char *t = wikidb_get_page(h_, title.c_str());
        if (!t) return std::nullopt;
        return std::string(t);
    }

    bool stored(const std::string &title)
    {
        return wikidb_title_problem(h_, title.c_str()) == nullptr;
    }

    /* A refused operation changed nothing. */
    void refused(const char *what, const std::string &title)
    {
        const snapshot s = take(root_);
        const std::string detail = std::string(what) + " " + title + ": " + wikidb_last_error() +
                                   "\n" + s.dirt;
        check(s.head == now_.head, "a refused change moved HEAD", detail);
        check(s.dirt.empty(), "a refused change left the tree changed", detail);
    }

    /* An accepted operation made one commit touching exactly files, or
     * none when changed is false; the tree is that commit. */
    void accepted(const char *what, const std::string &title, bool changed,
                  const std::set<std::string> &files)
    {
        const snapshot s = take(root_);
        const std::string detail = std::string(what) + " " + title + "\n" + s.dirt;
        check(s.dirt.empty(), "an accepted change left the tree unlike HEAD", detail);
        check(s.commits == now_.commits + (changed ? 1 : 0), "wrong number of commits",
              detail + "\ncommits " + std::to_string(now_.commits) + " -> " +
                  std::to_string(s.commits));
        if (changed) {
            std::string want;
            for (const std::string &f : files) want += f + "\n";
            check(s.changed == want, "the commit changed other files", detail + "\n" + s.changed);
            model_.commits.push_back(s.head);
            for (const std::string &f : files) model_.revs[f].push_back(s.head);
        }
        now_ = s;
    }

    /* Every page of the model reads as its text, and git holds no other. */
    void check_model()
    {
        std::string want;
        for (const auto &[file, text] : model_.text) {
            want += file + "\n";
            const std::optional<std::string> got = page(model_.title[file]);
            check(got && *got == text, "a page does not read as saved", model_.title[file]);
        }
        check(now_.pages == want, "the pages are not those saved",
              now_.pages + "--- expected\n" + want);
    }

    /* Whether title's page file would take the place of a folder of
     * pages git holds, or one of its folders that of a page file. */
    bool collides(const std::string &title)
    {
        const std::string file = page_file(title);
        for (const auto &[f, text] : model_.text)
            if (f.starts_with(file + "/") || file.starts_with(f + "/")) return true;
        return false;
    }

    void set_page(const std::string &title, const std::string &text)
    {
        model_.text[page_file(title)] = text;
        model_.title[page_file(title)] = title;
    }

    /* Applies a change of title's text to the model once the store said it
     * was made: one commit when the text differs. */
    void changed_to(const std::string &what, const std::string &title,
                    const std::optional<std::string> &before, const std::string &after)
    {
        accepted(what.c_str(), title, !before || *before != after, {page_file(title)});
        set_page(title, after);
        check_model();
    }

    void save(const std::string &title, const std::string &text)
    {
        const std::optional<std::string> before = page(title);
        if (wikidb_save_page(h_, title.c_str(), text.c_str(), "Fuzz", nullptr) != 0) {
            refused("save", title);
            /* A page that exists, under a title the store takes, always
             * saves: it can collide with nothing it did not already. */
            check(!before, "a save of an existing page was refused",
                  title + ": " + wikidb_last_error());
            check(!stored(title) || collides(title),
                  "a save that collides with no page was refused",
                  title + ": " + wikidb_last_error());
            return;
        }
        check(stored(title), "a refused title was saved", title);
        changed_to("save", title, before, text);
    }

    void save_base(const std::string &title, const std::string &text, int which, int merge)
    {
        const std::optional<std::string> before = page(title);
        std::string base;
        if (which == 0) {
            const char *r = wikidb_page_revision(h_, title.c_str());
            base = r ? r : "";
        } else if (which == 1) {
            const auto it = model_.revs.find(page_file(title));
            if (it != model_.revs.end() && !it->second.empty()) base = it->second.front();
        }
        wikidb_save_outcome out{};
        const int rc = wikidb_save_page_base(h_, title.c_str(), text.c_str(), "Fuzz", nullptr,
                                             base.c_str(), merge, &out);
        if (rc != WIKIDB_SAVED && rc != WIKIDB_MERGED) {
            refused("save against a base", title);
            return;
        }
        const std::optional<std::string> after = page(title);
        check(after.has_value(), "a saved page cannot be read", title);
        if (rc == WIKIDB_SAVED) check(*after == text, "a save against a base lost its text", title);
        changed_to("save against a base", title, before, *after);
    }

    void move(const std::string &from, const std::string &to, int redirect)
    {
        const std::optional<std::string> text = page(from);
        if (wikidb_move_page(h_, from.c_str(), to.c_str(), "Fuzz", nullptr, redirect) != 0) {
            refused("move", from + " -> " + to);
            /* A page moves to any free title that collides with no page,
             * itself included. */
            check(!text || !stored(to) || page_file(from) == page_file(to) || page(to) ||
                      collides(to),
                  "a move to a free place was refused",
                  from + " -> " + to + ": " + wikidb_last_error());
            return;
        }
        check(text.has_value() && stored(to), "a move of nothing, or to a refused title",
              from + " -> " + to);
        const std::string src = page_file(from), dst = page_file(to);
        check(src != dst, "a move onto itself", from + " -> " + to);
        accepted("move", from + " -> " + to, true, {src, dst});
        model_.text.erase(src);
        model_.title.erase(src);
        if (redirect) set_page(from, "#REDIRECT [[" + to + "]]\n");
        set_page(to, *text);
        check_model();
    }

    void erase(const std::string &title)
    {
        const bool there = page(title).has_value();
        if (wikidb_delete_page(h_, title.c_str(), "Fuzz", nullptr) != 0) {
            refused("delete", title);
            return;
        }
        /* Deleting no page is accepted as a change of nothing. */
        accepted("delete", title, there, {page_file(title)});
        model_.text.erase(page_file(title));
        model_.title.erase(page_file(title));
        check_model();
    }

    /* Restores title to one of its own revisions (arg odd) or to any
     * commit of the wiki, where the page may not be or be something else. */
    void restore(const std::string &title, uint8_t arg)
    {
        const auto it = model_.revs.find(page_file(title));
        const std::vector<std::string> &pool = (arg & 1) && it != model_.revs.end() &&
                                                       !it->second.empty()
                                                   ? it->second
                                                   : model_.commits;
        if (pool.empty()) return;
        const std::string &rev = pool[(arg >> 1) % pool.size()];
        const std::optional<std::string> before = page(title);
        const char *old = stored(title) ? wikidb_get_revision(h_, title.c_str(), rev.c_str())
                                        : nullptr;
        const std::optional<std::string> text = old ? std::optional<std::string>(old)
                                                    : std::nullopt;
        if (wikidb_rollback(h_, title.c_str(), rev.c_str(), "Fuzz") != 0) {
            refused("restore", title + " to " + rev);
            check(!text || collides(title), "a restore that collides with no page was refused",
                  title + " to " + rev + ": " + wikidb_last_error());
            return;
        }
        check(text.has_value(), "a restore to a revision without the page", title + " to " + rev);
        changed_to("restore to " + rev, title, before, *text);
    }

    /* A save of a title no step has used: nothing can be in its way. */
    void fresh(bool below)
    {
        const std::string title = (below ? "Sub/Fresh" : "Fresh") + std::to_string(fresh_++);
        const int rc = wikidb_save_page(h_, title.c_str(), "fresh\n", "Fuzz", nullptr);
        check(rc == 0, "a save of a new page failed", title + ": " + wikidb_last_error());
        changed_to("save of a new page", title, std::nullopt, "fresh\n");
    }

    /* A writer that kills itself at stage of a save of title (or a move of
     * title to other, with a redirect): once the store is open again, the
     * change is there whole or not at all. */
    void killed(const std::string &title, const std::string &other, const char *stage, int moving)
    {
        const std::string text = "killed " + std::to_string(now_.commits) + "\n";
        const std::optional<std::string> before = page(title);
        const std::optional<std::string> before_other = page(other);
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("WIKIDB_TEST_KILL_AT", stage, 1);
            wikidb_handle *w = wikidb_open(root_.c_str());
            const int rc = !w       ? -1
                           : moving ? wikidb_move_page(w, title.c_str(), other.c_str(), "Killed",
                                                       nullptr, 1)
                                    : wikidb_save_page(w, title.c_str(), text.c_str(), "Killed",
                                                       nullptr);
            _exit(rc == 0 ? 0 : 1);
        }
        check(pid > 0, "fork");
        int status = 0;
        pid_t waited;
        while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        check(waited == pid, "waitpid");
        /* A new handle finds what the dead writer left. */
        wikidb_close(h_);
        h_ = wikidb_open(root_.c_str());
        check(h_ != nullptr, "open after a killed writer", wikidb_last_error());
        const std::string what = std::string(moving ? "killed move " : "killed save ") + stage;
        const std::optional<std::string> after = page(title);
        const std::optional<std::string> after_other = page(other);
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            refused(what.c_str(), title);
            return;
        }
        check(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL),
              "the writer died otherwise", what);
        const bool died = WIFSIGNALED(status);
        const snapshot s = take(root_);
        const bool landed = s.commits != now_.commits;
        if (moving) {
            if (!landed) {
                check(!WIFEXITED(status), "a finished move made no commit", what);
                refused(what.c_str(), title + " -> " + other);
                check(after == before && after_other == before_other, "a killed move is half there",
                      what);
                return;
            }
            check(before.has_value(), "a killed move of nothing landed", what);
            accepted(what.c_str(), title + " -> " + other, true,
                     {page_file(title), page_file(other)});
            model_.text.erase(page_file(title));
            model_.title.erase(page_file(title));
            set_page(title, "#REDIRECT [[" + other + "]]\n");
            set_page(other, *before);
        } else {
            check(after == text || after == before, "a killed save is half there",
                  what + " " + title);
            check(!died || landed == (strcmp(stage, "after-commit") == 0 && before != text),
                  "a killed save landed at the wrong stage", what + " " + title);
            if (!after) {
                refused(what.c_str(), title);
                return;
            }
            changed_to(what, title, before, *after);
        }
        check_model();
    }

    std::string root_;
    wikidb_handle *h_ = nullptr;
    snapshot now_;
    model model_;
    int fresh_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* Git processes are slow: a short program keeps each run quick. */
    constexpr size_t k_max_steps = 12;
    temp_dir dir;
    {
        machine m(dir.path + "/wiki");
        for (size_t i = 0; i + 3 <= size && i / 3 < k_max_steps; i += 3)
            m.step(data[i], data[i + 1], data[i + 2]);
        m.finish();
    }
    return 0;
}
