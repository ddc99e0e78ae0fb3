/* Moving a page, and the history and diffs that follow a page through its
 * moves. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>
#include <vector>

#include "wikidb_buf.h"
#include "wikidb_change.h"
#include "wikidb_commit.h"
#include "wikidb_ext.h"
#include "wikidb_git.h"
#include "wikidb_history.h"
#include "wikidb_pages.h"
#include "wikidb_paths.h"
#include "wikidb_records.h"
#include "wikidb_store.h"
#include "wikidb_util.h"

/* Revision names in the URLs are abbreviated or full commit hashes. */
constexpr size_t k_min_hash_len = 4;
constexpr size_t k_max_hash_len = 64;

bool is_hash(const char *rev)
{
    if (!rev) return false;
    const size_t n = strlen(rev);
    if (n < k_min_hash_len || n > k_max_hash_len) return false;
    for (size_t i = 0; i < n; i++)
        if (!strchr("0123456789abcdefABCDEF", rev[i])) return false;
    return true;
}

namespace {

constexpr std::string_view k_pages_prefix = "pages/";
constexpr std::string_view k_page_suffix = ".wiki";

/* The title a page path names ("pages/T.wiki" gives "T"); empty for a path
 * outside the pages. */
std::string_view title_of_path(std::string_view path)
{
    if (!path.starts_with(k_pages_prefix) || !path.ends_with(k_page_suffix)) return {};
    path.remove_prefix(k_pages_prefix.size());
    path.remove_suffix(k_page_suffix.size());
    return path;
}

/* A page's moves are followed at most this many times back: each costs a
 * history lookup and a git process, so the bound keeps one request's work
 * bounded whatever a wiki's past. */
constexpr int k_max_moves_followed = 16;

/* One revision of a history followed past moves, with the title the page
 * had in it. */
struct followed_revision {
    index_revision rev;
    std::string page;
};

/* The path that commit `hash` moved (or copied, when a redirect stayed
 * behind) to rel; empty when the commit made rel some other way. */
std::string moved_from(const char *root, std::string_view hash, const char *rel)
{
    const std::string commit(hash);
    const char *argv[] = {"diff-tree",      "-r",          "-M", "-C", "--name-status", "-z",
                          "--no-commit-id", commit.c_str()};
    strbuf out;
    if (run_git(root, argv, &out) != 0) return {};
    /* Records of NUL-ended fields: the status, then one path, or two (from
     * and to) for a rename or copy. */
    std::string_view rest = out.view();
    auto next = [&rest]() {
        const size_t z = rest.find('\0');
        const std::string_view field = rest.substr(0, z);
        rest.remove_prefix(z == std::string_view::npos ? rest.size() : z + 1);
        return field;
    };
    while (!rest.empty()) {
        const std::string_view status = next();
        if (status.empty()) break;
        const std::string_view path = next();
        if (status[0] != 'R' && status[0] != 'C') continue;
        if (next() == rel) return std::string(path);
    }
    return {};
}

} // namespace

int wikidb_move_page(wikidb_handle *h, const char *from, const char *to, const char *author,
                     const char *summary, int leave_redirect)
{
    clear_error();
    page_path src, dst;
    if (!h || page_path_make(h->root, from, &src) != 0 || page_path_make(h->root, to, &dst) != 0 ||
        strcmp(src.rel, dst.rel) == 0) {
        set_error("Invalid parameters to wikidb_move_page");
        return -1;
    }
    return move_at(h, from, src, to, dst, author, summary, leave_redirect);
}

int move_at(wikidb_handle *h, const char *from, const page_path &src, const char *to,
            const page_path &dst, const char *author, const char *summary, int leave_redirect,
            const page_path *page, const page_path *page_to)
{
    /* Until it is marked committed, the move is taken back when it goes:
     * every file and index entry as they were. */
    page_change change;
    if ((page ? change.begin_carrying(h->root, src, &dst, *page, page_to)
                         : change.begin(h->root, src, false, &dst)) != 0)
        return -1;
    change.staging();
    const char *mv[] = {"mv", "--", src.rel, dst.rel};
    if (run_git(h->root, mv) != 0) return -1;
    const char *mv_page[] = {"mv", "--", change.carried() ? page->rel : "", change.carried() ? page_to->rel : ""};
    if (change.carried() && run_git(h->root, mv_page) != 0) return -1;
    test_kill_point("after-move");
    if (leave_redirect) {
        std::string text;
        try {
            text = std::string("#REDIRECT [[") + to + "]]\n";
        } catch (const std::bad_alloc &) {
            set_error("Memory allocation failed");
            return -1;
        }
        const char *add[] = {"add", "--", src.rel};
        if (write_page_file(change.dir(), change.leaf(), src.rel, text.c_str()) != 0 ||
            run_git(h->root, add) != 0)
            return -1;
    }
    char who[256], message[700];
    format_author(author, who);
    if (summary && summary[0])
        snprintf(message, sizeof message, "%s", summary);
    else
        snprintf(message, sizeof message, "Move %s to %s", from, to);
    const char *paths[] = {src.rel, dst.rel, change.carried() ? page->rel : nullptr,
                           change.carried() ? page_to->rel : nullptr};
    change.committing();
    if (commit_step(h, std::span(paths, change.carried() ? 4 : 2), message, who, false) != 0) return -1;
    change.committed();
    return 0;
}

namespace {

/* The revisions of page title (an acceptable title) going on past the moves
 * that brought it there, newest first, as wikidb_get_history_follow_json
 * describes them.  Throws std::bad_alloc. */
std::vector<followed_revision> followed_history(wikidb_handle *h, const char *title)
{
    std::vector<followed_revision> out;
    std::string page = title;
    /* On an earlier title, the revisions up to and including the move
     * belong to that title's own later life. */
    std::string move;
    std::vector<index_revision> revs;
    page_path pp;
    for (int hop = 0; hop <= k_max_moves_followed; hop++) {
        if (page_path_make(h->root, page.c_str(), &pp) != 0) break;
        history_revisions(h, &pp, 0, -1, revs, nullptr);
        size_t i = 0;
        if (!move.empty()) {
            while (i < revs.size() && revs[i].hash != move) i++;
            if (i++ == revs.size()) break;
        }
        if (i >= revs.size()) break;
        for (; i < revs.size(); i++) out.push_back({std::move(revs[i]), page});
        move = out.back().rev.hash;
        page = title_of_path(moved_from(h->root, move, pp.rel));
        if (page.empty()) break;
    }
    return out;
}

} // namespace

const char *wikidb_get_history_follow_json(wikidb_handle *h, const char *title)
{
    clear_error();
    page_path pp;
    if (!h || page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_get_history_follow_json");
        return "[]";
    }
    strbuf doc;
    try {
        const std::vector<followed_revision> revs = followed_history(h, title);
        if (strbuf_append(&doc, "[", 1) != 0) throw std::bad_alloc();
        for (size_t i = 0; i < revs.size(); i++) {
            const std::string_view page = revs[i].page;
            if ((i && strbuf_append(&doc, ",", 1)) ||
                append_history_entry(doc, revs[i].rev, &page) != 0)
                throw std::bad_alloc();
        }
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return "[]";
    }
    const char *result = finish_json_array(doc, h->follow_json);
    clear_error();
    return result;
}

int wikidb_get_history_follow(wikidb_handle *h, const char *title, wikidb_changes *out)
{
    clear_error();
    empty_changes(out);
    page_path pp;
    if (!h || !out || page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_get_history_follow");
        return -1;
    }
    try {
        const std::vector<followed_revision> revs = followed_history(h, title);
        h->follow_records.clear();
        for (const followed_revision &f : revs)
            h->follow_records.add(f.rev.hash, f.rev.author, f.rev.date, f.rev.summary, f.page,
                                  f.rev.size, 0);
        h->follow_records.hand_out(static_cast<long>(revs.size()), out);
    } catch (const std::bad_alloc &) {
        empty_changes(out);
        set_error("Memory allocation failed");
        return -1;
    }
    clear_error();
    return 0;
}

const char *wikidb_get_diff_between(wikidb_handle *h, const char *from_title, const char *from,
                                    const char *to_title, const char *to)
{
    clear_error();
    page_path a, b;
    if (!h || !is_hash(from) || !is_hash(to) || page_path_make(h->root, from_title, &a) != 0 ||
        page_path_make(h->root, to_title, &b) != 0) {
        set_error("Invalid parameters to wikidb_get_diff_between");
        return nullptr;
    }
    char old_object[700], new_object[700];
    snprintf(old_object, sizeof old_object, "%s:%s", from, a.rel);
    snprintf(new_object, sizeof new_object, "%s:%s", to, b.rel);
    const char *argv[] = {"diff", old_object, new_object};
    strbuf out;
    if (run_git(h->root, argv, &out) != 0) return nullptr;
    h->between_diff = out.release();
    clear_error();
    return h->between_diff ? h->between_diff.get() : "";
}
