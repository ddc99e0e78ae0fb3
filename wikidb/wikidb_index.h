/* The wiki's index: a cache of what git holds, so that history, recent
 * changes and search cost what they list rather than what the wiki holds.
 *
 * It is one SQLite database, .git/halbrin-index.sqlite (inside the
 * repository directory, so no commit made by hand can pick it up).  It
 * records every commit reachable from HEAD with the page files it changed and
 * their sizes, and a trigram full-text index of the page files' texts.  Git
 * stays the one truth: the index remembers which commit it reflects and,
 * whenever HEAD differs (a save, a commit by hand, a reset, a pull), adds
 * only what changed, or forgets what is no longer reachable; each step is one
 * SQLite transaction, so a process killed in the middle leaves the index as
 * it was before the step.  Deleting the file loses nothing: it is rebuilt.
 *
 * Not exported from the shared library.
 */
#ifndef HALBRIN_WIKIDB_INDEX_H
#define HALBRIN_WIKIDB_INDEX_H

#include <stdint.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct stat;

/* The file name of the index inside the repository directory. */
#define WIKIDB_INDEX_NAME "halbrin-index.sqlite"

/* How long one request may spend bringing the index up to date before it
 * answers from git instead (or reports the wiki busy).  A save pays a few
 * milliseconds; only a rebuild of a large history takes longer, which
 * goes to the background build (wikidb_build.h) when the handle has a
 * builder, else spreads over several requests, each keeping what it
 * indexed. */
constexpr long k_index_budget_ms = 3000;

struct index_db;
struct index_db_deleter {
    void operator()(index_db *db) const noexcept;
};
using index_ptr = std::unique_ptr<index_db, index_db_deleter>;

/* The handle of wikidb.h (wikidb_store.h), whose index these open. */
struct wikidb_handle;

/* The handle's index brought up to HEAD, or null when there is none or it
 * is still behind after the budget (the caller then asks git itself).
 * commit_step calls it under the writers' lock (have_lock) right after a
 * commit it could not record itself, so the index learns of it at once. */
index_db *current_index(wikidb_handle *h, bool have_lock = false);

/* The handle's index as it is, opened on first use; null when there is none. */
index_db *opened_index(wikidb_handle *h);

/* What index_sync found. */
enum class index_status {
    current,     /* the index reflects HEAD (or the wiki has no commit yet) */
    behind,      /* the budget ran out first; what was done is kept */
    unavailable, /* no index can be kept here (no .git directory, SQLite or git failed) */
};

/* Opens (creating when missing, rebuilding when unreadable) the index of the
 * wiki at root.  Null when there is none to be had; nothing is reported. */
index_ptr index_open(const char *root);

/* Brings the index up to HEAD, spending at most budget_ms on it (the last
 * step started may run over), under the wiki's writers' lock unless the
 * caller already holds it.  Cheap when nothing changed: two small file reads
 * and one query, no process. */
index_status index_sync(index_db &db, const char *root, long budget_ms, bool have_lock);

/* Brings the index up to HEAD however long that takes, as the background
 * build does: git's work for each chunk of commits runs without the
 * writers' lock, which is taken only to store the chunk, and each chunk
 * is kept even when a later one never comes.  Commits made meanwhile are
 * indexed too.  current, or unavailable when git or SQLite fails. */
index_status index_build_commits(index_db &db, const char *root);

/* Whether more commits than a request takes in itself (k_inline_commits)
 * lie between the index's tip (empty: none) and head; also true when git
 * cannot tell (a tip it no longer has).  One rev-list process. */
bool index_far_behind(const char *root, const std::string &tip, const std::string &head);

/* The commit HEAD names, read from the files of the repository directory
 * at root (no process): 1 with its name in head, 0 when HEAD names a branch
 * without commits, -1 when the repository cannot be read this way. */
int read_head(const char *root, std::string &head);

/* The commit ref ("refs/...") names, read the same way: 1 with its name
 * in commit, 0 when there is no such ref, -1 when it cannot be read so. */
int read_ref(const char *root, const std::string &ref, std::string &commit);

/* A commit the store has just made on top of parent, each field as git's
 * log prints it (author %an, date %ad with --date=iso, summary %s), with
 * the page files it changed ("pages/T.wiki"), each with its object, file
 * mode and the object's size after the commit (empty, empty and 0 for a
 * file it deleted). */
struct index_new_commit {
    struct change {
        std::string_view rel, blob, mode;
        long long size = 0;
    };
    std::string_view parent, hash, author, date, summary;
    std::span<const change> changes;
};

/* Whether the history the index holds has no merges. */
bool index_is_linear(index_db &db);

/* The commit the index reflects; empty when none (or SQLite fails). */
std::string index_tip(index_db &db);

/* Adds c, in one transaction, when the index reflects exactly c.parent;
 * false when it does not or SQLite fails (the caller then syncs).  The
 * caller holds the writers' lock, under which alone the index's commit
 * moves. */
bool index_add_commit(index_db &db, const index_new_commit &c);

/* One revision as the history lists it. */
struct index_revision {
    std::string hash, author, date, summary;
    long long size = 0;
};

/* The revisions that changed page file rel ("pages/T.wiki"), or every commit
 * when rel is empty, newest first, from offset on, at most limit of them (all
 * when limit < 0).  *total, when given, receives how many there are in all.
 * False when a query fails. */
bool index_history(index_db &db, std::string_view rel, long offset, long limit,
                   std::vector<index_revision> &out, long *total);

/* One commit of recent changes: the revision (size unused), the first page
 * names it changed in git's order, and how many it changed in all. */
struct index_change {
    index_revision rev;
    std::vector<std::string> pages;
    long page_count = 0;
};

/* The newest `commits` commits, each with at most max_pages page names (all
 * when max_pages < 0), an uploaded file named by its title ("File:N").
 * False when a query fails.  Throws std::bad_alloc. */
bool index_recent(index_db &db, long commits, long max_pages, std::vector<index_change> &out);

/* Finds the object of page file rel ("pages/T.wiki") in commit, a full
 * object name, so that the file's text at that commit can be read without
 * reading the commit's trees.  True with its name in blob; false when the
 * index cannot say for certain: the commit is not indexed, the page had no
 * file then, the history has merges, or the file is not a plain 100644 file
 * (whose diff git heads differently). */
bool index_page_blob(index_db &db, std::string_view rel, std::string_view commit,
                     std::string &blob);

/* ---- search ---------------------------------------------------------------- */

/* How long one search may spend reading changed page files into the index. */
constexpr long k_text_refresh_ms = 1000;

/* Reads the page files rels below root into the text index, all of them
 * (a rebuild), or with budget_ms >= 0 as many as that many milliseconds
 * allow; false when SQLite fails. */
bool index_refresh_texts(index_db &db, const char *root, std::span<const std::string> rels,
                         long budget_ms = -1);

/* ---- page texts ------------------------------------------------------------- */

/* One page file whose text the index holds: the text's rowid, the file's
 * path below the root ("pages/T.wiki") and its state when it was read. */
struct text_row {
    int64_t id;
    uint32_t path_at, path_len; /* the path in text_rows::paths */
    int64_t size, mtime_ns, ctime_ns, ino, checked_ns;
    bool linked; /* the text's links and headings, read by the extractor, are in the index */
    /* Set by index_check_rows: the file is still what was read (its size,
     * times and inode as recorded, and changed well before it was read, so
     * that no later change can share its timestamp), and is a regular file,
     * not a symbolic link. */
    bool fresh, plain;
};

/* Every page text the index holds. */
struct text_rows {
    std::string paths;             /* the paths, each followed by a NUL */
    std::vector<text_row> rows;    /* in rowid order */
    std::vector<uint32_t> by_path; /* positions in rows, in byte order of the paths */

    std::string_view path(const text_row &r) const
    {
        return {paths.data() + r.path_at, r.path_len};
    }
    /* The position in rows of the row for file, or -1.  *from is where
     * in by_path the search starts: the place after the last one found,
     * where the next file of a list in path order is met at once; it is
     * moved past the row found. */
    long find(std::string_view file, size_t *from) const;
};

/* Loads the index's page texts into out, none of them fresh yet, in one
 * read of their stamps when those are written.  False when SQLite fails.
 * Throws std::bad_alloc. */
bool index_text_rows(index_db &db, text_rows &out);

/* Compares every row of texts with its file below the open root (pages_fd:
 * its pages folder, for the common case of a page right in it; -1 when
 * there is none), setting fresh and plain.  Touches nothing else of texts,
 * so that it can run beside readers of the ids and paths.  Throws
 * std::bad_alloc. */
void index_check_rows(text_rows &texts, int root_fd, int pages_fd);

/* Counts, in every page text the index holds, the occurrences of term
 * (plain ASCII, lower-case, three bytes or more: the index cannot count
 * others), overlapping ones included, in the whole text and in its
 * headings' texts (as the extractor reported them; a text not marked
 * linked holds none, or another version's), ASCII letter case ignored: for
 * texts.rows[k] they go to counts[k * stride + at] and the next number;
 * rows without it keep what counts held.  False when SQLite fails or the
 * term cannot be counted. */
bool index_count_term(index_db &db, std::string_view term, const text_rows &texts,
                      std::span<int64_t> counts, size_t stride, size_t at);

/* Whether the index can count term with index_count_term. */
bool index_can_count(std::string_view term);

/* ---- links ----------------------------------------------------------------- */

/* wikidb_link_extractor of wikidb_ext.h, which only the front end's form of
 * the store offers; kind is one of its WIKIDB_NAMES_ values. */
using index_link_extractor = void (*)(const char *text,
                                      void (*sink)(void *sink_data, const char *text, int kind),
                                      void *sink_data);

/* Sets the extractor that store_text uses to record a text's links and
 * headings along with it (see wikidb_set_link_extractor); null stores texts
 * with both unknown.  When the links and headings the index holds were read
 * by another version than version, they are forgotten (every text loses
 * its linked mark), so that each text is read again.  False when SQLite
 * fails to forget them; the extractor is set all the same. */
bool index_set_link_extractor(index_db &db, index_link_extractor extract,
                              std::string_view version);

/* What a text does with a title.  A redirect to it outweighs a link. */
enum link_kind { link_none = 0, link_to = 1, link_redirect = 2 };

/* The texts (rowids, rising) whose links, as recorded, reach title, each
 * with its link_kind; a text appears only when it is marked linked
 * (text_row::linked).  False when a query fails.  Throws std::bad_alloc. */
bool index_link_kinds(index_db &db, std::string_view title,
                      std::vector<std::pair<int64_t, link_kind>> &out);

/* The texts (rowids, rising) filed, as recorded, in category title, each
 * with its sort key there; only texts marked linked appear.  False when a
 * query fails.  Throws std::bad_alloc. */
bool index_category_members(index_db &db, std::string_view title,
                            std::vector<std::pair<int64_t, std::string>> &out);

#endif
