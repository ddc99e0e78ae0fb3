/* The commit every change of the store ends with (a save, a delete, a move,
 * a rollback), and the index's record of it.
 *
 * The commit must hold exactly the change's paths, also when someone has
 * staged other files by hand.  "commit --only" guarantees that, but builds a
 * second index from HEAD and writes both, which on a large wiki costs about
 * as much again as the commit itself.  So git is first asked what is staged
 * (one comparison of the index with HEAD's tree); when that is the change's
 * own paths alone, the index is committed as it stands, and "--only" is kept
 * for the rest.  A file staged by hand in the milliseconds between the two
 * would join the commit, as a commit made by hand in those moments could
 * always take the change; the index below is not misled by it.
 *
 * The index then learns of the commit without asking git again when every
 * field it keeps is known here exactly as git's log prints it: the author
 * date is chosen here and handed to git; the author's name and the summary
 * are plain ASCII that git keeps as given; HEAD and its reflog (read from
 * .git, no process) show that a commit with this summary moved HEAD from
 * the commit the index reflects; git's own summary counts one changed file;
 * and the blob git stored is the text as written, so its size is the
 * text's.  Otherwise the index catches up from git at once.  A save pays
 * only for its own commit: when the index did not reflect HEAD before it
 * (commits made outside the wiki, an index deleted), catching up is left
 * to the next request that reads the index, as for any commit from
 * outside. */
#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "wikidb_buf.h"
#include "wikidb_commit.h"
#include "wikidb_git.h"
#include "wikidb_sha1.h"
#include "wikidb_store.h"
#include "wikidb_util.h"

namespace {

/* Texts in git's answer to a failed "commit" that mean there was nothing to
 * commit (the commands run with LC_ALL=C, so they are always English). */
constexpr std::string_view k_nothing_texts[] = {
    "nothing to commit",
    "nothing added to commit",
    "no changes added to commit",
};

/* A path that differs between the index and HEAD: its status letter (A, D,
 * M, T, U), its staged object and file mode (all zeros when deleted). */
struct staged_path {
    std::string_view path, blob, mode;
    char status;
};

/* Reads what "diff-index -z --no-abbrev" printed: for each path
 * ":mode mode old new S", a NUL, the path and a NUL.  False on anything
 * else. */
bool read_staged(std::string_view text, std::vector<staged_path> &out)
{
    while (!text.empty()) {
        const size_t end = text.find('\0');
        if (end == std::string_view::npos || text[0] != ':') return false;
        std::string_view words = text.substr(1, end - 1), w[5];
        text.remove_prefix(end + 1);
        const size_t path_end = text.find('\0');
        if (path_end == std::string_view::npos) return false;
        for (std::string_view &word : w) {
            const size_t sp = words.find(' ');
            word = words.substr(0, sp);
            words.remove_prefix(sp == std::string_view::npos ? words.size() : sp + 1);
        }
        if (w[4].empty()) return false;
        out.push_back({text.substr(0, path_end), w[3], w[1], w[4][0]});
        text.remove_prefix(path_end + 1);
    }
    return true;
}

/* The staged entry of rel, or null. */
const staged_path *staged_entry(std::span<const staged_path> staged, std::string_view rel)
{
    for (const staged_path &s : staged)
        if (s.path == rel) return &s;
    return nullptr;
}

/* How the change is committed. */
enum class route {
    only,    /* "--only" of the change's paths: others are staged, or git could not tell */
    plain,   /* the index as it stands: the change's paths are all it holds */
    nothing, /* none of the change's paths differ from HEAD */
};

route choose_route(std::span<const char *const> rels, std::span<const staged_path> staged)
{
    bool ours = false;
    for (const staged_path &s : staged) {
        if (std::find(rels.begin(), rels.end(), s.path) == rels.end()) return route::only;
        if (s.status != 'A' && s.status != 'M' && s.status != 'D') return route::only;
        ours = true;
    }
    return ours ? route::plain : route::nothing;
}

/* Whether a merge, cherry-pick or revert that a person started waits to be
 * committed: a plain commit would conclude it, so "--only" refuses, as it
 * always has. */
bool operation_in_progress(const char *root)
{
    for (const char *name : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD"}) {
        char path[1200];
        snprintf(path, sizeof path, "%s/.git/%s", root, name);
        struct stat st;
        if (lstat(path, &st) == 0) return true;
    }
    return false;
}

/* The author date of a commit made now: as git takes it ("@seconds zone",
 * in the local zone as git would choose it) into arg, and as "log
 * --date=iso" prints it into iso.  False when the caller's environment names
 * an author date, which git then takes as it always has. */
bool author_date(char arg[48], char iso[96])
{
    if (getenv("GIT_AUTHOR_DATE")) return false;
    const time_t now = time(nullptr);
    struct tm local, shifted;
    if (!localtime_r(&now, &local)) return false;
    const long minutes = local.tm_gmtoff / 60;
    const long zone = (minutes < 0 ? -1 : 1) * (labs(minutes) / 60 * 100 + labs(minutes) % 60);
    const time_t wall = now + minutes * 60;
    if (!gmtime_r(&wall, &shifted)) return false;
    snprintf(arg, 48, "@%lld %+05ld", static_cast<long long>(now), zone);
    snprintf(iso, 96, "%04d-%02d-%02d %02d:%02d:%02d %+05ld", shifted.tm_year + 1900,
             shifted.tm_mon + 1, shifted.tm_mday, shifted.tm_hour, shifted.tm_min, shifted.tm_sec,
             zone);
    return true;
}

/* Whether every byte of s is printable ASCII, with no blank at either end:
 * text that git records, and its log prints, as it is. */
bool plain_text(std::string_view s)
{
    if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

/* The name git records from an author "Name <address>", when it is plain
 * text that git keeps whole (no "crud" at either end, which it strips);
 * else empty. */
std::string_view recorded_name(std::string_view author)
{
    const size_t lt = author.find('<');
    if (lt == std::string_view::npos) return {};
    std::string_view name = author.substr(0, lt);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    auto crud = [](char c) { return strchr(".,:;<>\"\\'", c) != nullptr; };
    if (!plain_text(name) || crud(name.front()) || crud(name.back())) return {};
    return name;
}

/* Whether the newest entry of HEAD's reflog at root says that a commit with
 * summary as its subject moved HEAD from parent to head.  Only the end of
 * the file is read. */
bool reflog_shows(const char *root, std::string_view parent, std::string_view head,
                  std::string_view summary)
{
    char path[1200];
    snprintf(path, sizeof path, "%s/.git/logs/HEAD", root);
    unique_fd fd = open_fd(path, O_RDONLY);
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) return false;
    const size_t size = static_cast<size_t>(st.st_size);
    std::string tail(std::min(size, 4096 + summary.size()), '\0');
    const off_t from = static_cast<off_t>(size - tail.size());
    if (pread(fd.get(), tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size()) ||
        tail.empty() || tail.back() != '\n')
        return false;
    tail.pop_back();
    const size_t nl = tail.rfind('\n');
    if (nl == std::string::npos && from != 0) return false;
    const std::string_view line = std::string_view(tail).substr(nl == std::string::npos ? 0 : nl + 1);
    const std::string start = std::string(parent) + ' ' + std::string(head) + ' ';
    const std::string end = "\tcommit: " + std::string(summary);
    return line.starts_with(start) && line.ends_with(end) &&
           line.find('\t') == line.size() - end.size();
}

/* Records in index the commit just made of rels at root, as described at
 * the top of this file; false when it cannot be known here. */
bool record_commit(index_db &index, const char *root, std::span<const char *const> rels,
                   std::span<const staged_path> staged, std::string_view parent,
                   std::string_view git_answer, const char *date_iso, const char *message,
                   const char *author, const std::string_view *text)
{
    const staged_path *entry = rels.size() == 1 ? staged_entry(staged, rels[0]) : nullptr;
    const std::string_view name = recorded_name(author);
    if (!entry || !date_iso || name.empty() || !plain_text(message) ||
        git_answer.find("\n 1 file changed") == std::string_view::npos)
        return false;
    index_new_commit::change change{rels[0], {}, {}, 0};
    if (entry->status != 'D') {
        change.blob = entry->blob;
        change.mode = entry->mode;
        char blob[41];
        if (!text) return false;
        blob_object_name(*text, blob);
        if (entry->blob != blob) return false;
        change.size = static_cast<long long>(text->size());
    }
    std::string head;
    if (read_head(root, head) != 1 || head == parent || !reflog_shows(root, parent, head, message))
        return false;
    index_new_commit c;
    c.parent = parent;
    c.hash = head;
    c.author = name;
    c.date = date_iso;
    c.summary = message;
    c.changes = std::span(&change, 1);
    return index_add_commit(index, c);
}

} // namespace

int commit_step(wikidb_handle *h, std::span<const char *const> rels, const char *message,
                const char *author, bool accept_clean, const std::string_view *text)
{
    const char *root = h->root;
    try {
        std::string parent;
        std::vector<staged_path> staged;
        strbuf listing;
        route how = route::only;
        if (read_head(root, parent) == 1 && !operation_in_progress(root)) {
            const char *argv[] = {"diff-index", "--cached", "-z", "--no-abbrev",
                                  parent.c_str(), "--"};
            if (run_git(root, argv, &listing) == 0 && read_staged(listing.view(), staged))
                how = choose_route(rels, staged);
            else
                staged.clear();
            clear_error();
        }
        if (how == route::nothing) return 0;
        index_db *index = opened_index(h);
        const bool index_current = index && index_tip(*index) == parent;

        char date_arg[48], date_iso[96];
        const bool dated = author_date(date_arg, date_iso);
        std::vector<const char *> argv = {"commit", "-m", message, "--author", author};
        if (dated) argv.insert(argv.end(), {"--date", date_arg});
        if (how == route::only) {
            argv.insert(argv.end(), {"--only", "--"});
            argv.insert(argv.end(), rels.begin(), rels.begin() + std::min<size_t>(rels.size(), 2));
        }
        strbuf out;
        const int rc = run_git(root, argv, &out);
        if (rc != 0) {
            if (rc < 0 || !out.data) return -1;
            const std::string_view answer = out.view();
            bool accepted = accept_clean && answer.find("clean") != std::string_view::npos;
            for (std::string_view t : k_nothing_texts)
                if (answer.find(t) != std::string_view::npos) accepted = true;
            if (!accepted) return -1;
            clear_error();
            return 0;
        }
        clear_error();
        if (index_current && !record_commit(*index, h->root, rels, staged, parent, out.view(),
                                            dated ? date_iso : nullptr, message, author, text))
            current_index(h, true);
        return 0;
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
}
