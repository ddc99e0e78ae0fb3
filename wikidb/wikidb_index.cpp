/* The wiki's index (see wikidb_index.h): the commits reachable from HEAD
 * with the page files each changed, in one SQLite database inside the
 * repository directory, which also holds the page texts of
 * wikidb_texts.cpp.  Opening, the schema and catching up with HEAD live
 * here. */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>

#include <sqlite3.h>

#include "wikidb_buf.h"
#include "wikidb_build.h"
#include "wikidb_change.h"
#include "wikidb_git.h"
#include "wikidb_index.h"
#include "wikidb_index_db.h"
#include "wikidb_store.h"
#include "wikidb_util.h"

namespace {

/* Bumped whenever the tables or what they mean change; an index of
 * another version is deleted and rebuilt, but for those upgraded in place
 * below.  Since 8, changes also holds uploaded files, under their change
 * names ("/files/N"), which no page's name can be. */
constexpr int k_schema_version = 8;

/* The version before text_stamps came, which gains it in place. */
constexpr int k_schema_without_stamps = 4;

/* The version whose heads column held the lines beginning with "=": its
 * links and headings are forgotten in place, to be read again by the
 * extractor. */
constexpr int k_schema_store_headings = 5;

/* The version whose links knew no categories (no sort key): its links are
 * dropped in place, to be read again by the extractor. */
constexpr int k_schema_without_categories = 6;

/* Commits one git process indexes.  A commit costs a tree comparison (about
 * 5 ms on a 10,000-page wiki), so a chunk stays well inside the runner's
 * deadline, and each chunk is kept even when a later one is cut short. */
constexpr size_t k_chunk_commits = 400;

const char k_schema[] =
    "CREATE TABLE IF NOT EXISTS state(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS commits(seq INTEGER PRIMARY KEY, hash TEXT NOT NULL UNIQUE,"
    " author TEXT NOT NULL, date TEXT NOT NULL, summary TEXT NOT NULL, pages INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS changes(seq INTEGER NOT NULL, ord INTEGER NOT NULL,"
    " page TEXT NOT NULL, size INTEGER NOT NULL, blob TEXT NOT NULL, mode TEXT NOT NULL,"
    " PRIMARY KEY(seq, ord)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS changes_by_page ON changes(page, seq);"
    "CREATE TABLE IF NOT EXISTS texts(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE,"
    " size INTEGER NOT NULL, mtime INTEGER NOT NULL, ctime INTEGER NOT NULL,"
    " ino INTEGER NOT NULL, checked INTEGER NOT NULL);"
    /* The texts as the search compares them, ASCII letters lower-cased (by
     * us: the tokenizer's own folding would reach beyond ASCII), whole and
     * their headings' texts alone, one to a line, as the extractor read
     * them (worth nothing for a text not in linked); every trigram with its
     * position, so that a phrase's occurrences can be counted. */
    "CREATE VIRTUAL TABLE IF NOT EXISTS text_search USING"
    " fts5(body, heads, tokenize='trigram case_sensitive 1', detail=full);"
    /* For each text whose links and headings were read (in linked), the
     * titles it links to (redirect 0), the one it redirects to (redirect 1)
     * and the categories it is filed in (redirect 2, with its sort key
     * there). */
    "CREATE TABLE IF NOT EXISTS linked(text INTEGER PRIMARY KEY);"
    /* Every row of texts, with its linked mark, in one blob (see
     * write_text_stamps): a search loads it in one read where ten thousand
     * rows cost ten milliseconds. */
    "CREATE TABLE IF NOT EXISTS text_stamps(id INTEGER PRIMARY KEY CHECK(id = 1),"
    " data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS links(target TEXT NOT NULL, text INTEGER NOT NULL,"
    " redirect INTEGER NOT NULL, sortkey TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY(target, text, redirect)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS links_by_text ON links(text);";

} // namespace

void index_db_deleter::operator()(index_db *db) const noexcept
{
    delete db;
}

std::string get_state(index_db &db, const char *key)
{
    stmt_ptr s = db.prepare("SELECT value FROM state WHERE key=?");
    if (!s) return {};
    sqlite3_bind_text(s.get(), 1, key, -1, SQLITE_STATIC);
    return sqlite3_step(s.get()) == SQLITE_ROW ? std::string(column(s.get(), 0)) : std::string();
}

bool set_state(index_db &db, const char *key, std::string_view value)
{
    stmt_ptr s = db.prepare("INSERT OR REPLACE INTO state(key, value) VALUES(?, ?)");
    if (!s) return false;
    sqlite3_bind_text(s.get(), 1, key, -1, SQLITE_STATIC);
    bind_text(s.get(), 2, value);
    return sqlite3_step(s.get()) == SQLITE_DONE;
}

namespace {

/* ---- reading HEAD from the repository directory ------------------------------------ */

bool read_small(const std::string &path, std::string &out)
{
    unique_fd fd = open_fd(path.c_str(), O_RDONLY);
    if (!fd) return false;
    strbuf sb;
    if (strbuf_read_fd(&sb, fd.get(), 256) != 0) return false;
    out.assign(sb.view());
    return true;
}

bool is_object_name(std::string_view s)
{
    return (s.size() == 40 || s.size() == 64) &&
           s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string_view trim_line(std::string_view s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.remove_suffix(1);
    return s;
}

} // namespace

int read_ref(const char *root, const std::string &ref, std::string &commit)
{
    const std::string git = std::string(root) + "/.git/";
    if (!ref.starts_with("refs/") || ref.find("..") != std::string::npos) return -1;
    /* Refs kept in a reftable are git's to read. */
    if (is_directory((git + "reftable").c_str())) return -1;
    std::string text;
    if (read_small(git + ref, text)) {
        std::string_view v = trim_line(text);
        if (!is_object_name(v)) return -1;
        commit.assign(v);
        return 1;
    }
    if (errno != ENOENT && errno != ENOTDIR) return -1;
    /* Not loose: look in packed-refs, "<name> <ref>" lines. */
    if (!read_small(git + "packed-refs", text)) return errno == ENOENT ? 0 : -1;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = trim_line(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        size_t sp = line.find(' ');
        if (sp == std::string_view::npos || line.substr(sp + 1) != ref) continue;
        if (!is_object_name(line.substr(0, sp))) return -1;
        commit.assign(line.substr(0, sp));
        return 1;
    }
    return 0;
}

int read_head(const char *root, std::string &head)
{
    std::string text;
    if (!read_small(std::string(root) + "/.git/HEAD", text)) return -1;
    std::string_view h = trim_line(text);
    if (is_object_name(h)) {
        head.assign(h);
        return 1;
    }
    if (!h.starts_with("ref: ")) return -1;
    return read_ref(root, std::string(h.substr(5)), head);
}

namespace {

/* ---- indexing commits -------------------------------------------------------------- */

struct page_change {
    std::string page; /* the change name of the file (change_name_of_rel) */
    std::string blob; /* the page file's object after the commit; empty when deleted */
    std::string mode; /* its file mode after the commit, as git prints it */
    long long size = 0;
};

struct commit_record {
    std::string_view hash, parents, author, date, summary;
    std::vector<page_change> changes;
};

/* The change name of a path git printed in a raw diff line; nullopt for a
 * file that is neither a page nor an upload.  Throws std::bad_alloc. */
std::optional<std::string> page_of_path(std::string_view path)
{
    std::string scratch;
    return change_name_of_rel(unquote_git_path(path, scratch));
}

/* The header line each indexed commit gets from git, the same from log and
 * from diff-tree: hash, parents, author, date and subject. */
constexpr const char *k_commit_format = "--format=commit:%H%x1f%P%x1f%an%x1f%ad%x1f%s";

/* Reads log's or diff-tree's answer: a "commit:" line per commit (the fields
 * of k_commit_format split by 0x1F), then one raw line per changed file
 * (":mode mode old new status<TAB>path").  Throws std::bad_alloc. */
std::vector<commit_record> read_diff_tree(std::string_view text)
{
    std::vector<commit_record> commits;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.starts_with("commit:")) {
            std::string_view rest = line.substr(7), f[4];
            for (std::string_view &field : f) {
                size_t sep = rest.find('\x1f');
                if (sep == std::string_view::npos) break;
                field = rest.substr(0, sep);
                rest.remove_prefix(sep + 1);
            }
            commits.push_back({f[0], f[1], f[2], f[3], rest, {}});
            continue;
        }
        if (!line.starts_with(':') || commits.empty()) continue;
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        auto page = page_of_path(line.substr(tab + 1));
        if (!page) continue;
        /* ":100644 100644 <old> <new> M": the new object is the fourth word. */
        std::string_view words = line.substr(1, tab - 1), w[5];
        for (std::string_view &word : w) {
            size_t sp = words.find(' ');
            word = words.substr(0, sp);
            words.remove_prefix(sp == std::string_view::npos ? words.size() : sp + 1);
        }
        page_change c;
        c.page = std::move(*page);
        if (!w[4].starts_with('D') && w[3].find_first_not_of('0') != std::string_view::npos) {
            c.blob.assign(w[3]);
            c.mode.assign(w[1]);
        }
        commits.back().changes.push_back(std::move(c));
    }
    return commits;
}

/* Fills in the size of every changed page file: one cat-file process for
 * the whole chunk.  False when git fails. */
bool lookup_blob_sizes(const char *root, std::vector<commit_record> &commits)
{
    std::string input;
    for (const commit_record &c : commits)
        for (const page_change &ch : c.changes)
            if (!ch.blob.empty()) input.append(ch.blob).push_back('\n');
    if (input.empty()) return true;
    const char *argv[] = {"cat-file", "--batch-check=%(objectsize)"};
    strbuf out;
    if (run_git_input(root, argv, input, &out) != 0) return false;
    std::string_view answers = out.view();
    for (commit_record &c : commits) {
        for (page_change &ch : c.changes) {
            if (ch.blob.empty()) continue;
            size_t nl = answers.find('\n');
            std::string_view a = answers.substr(0, nl);
            answers.remove_prefix(nl == std::string_view::npos ? answers.size() : nl + 1);
            /* A missing object (a submodule entry) answers "<name> missing". */
            if (!a.empty() && a.find_first_not_of("0123456789") == std::string_view::npos)
                ch.size = atoll(std::string(a).c_str());
        }
    }
    return true;
}

/* Stores commits (parents before children, sizes looked up) in one
 * transaction that also moves the tip to the last of them.  A commit already
 * indexed (a side branch listed again) is left as it is. */
bool store_commits(index_db &db, std::span<const commit_record> commits)
{
    transaction tx(db);
    stmt_ptr add_commit = db.prepare(
        "INSERT OR IGNORE INTO commits(hash, author, date, summary, pages) VALUES(?,?,?,?,?)");
    stmt_ptr add_change = db.prepare(
        "INSERT INTO changes(seq, ord, page, size, blob, mode) VALUES(?,?,?,?,?,?)");
    if (!tx.ok() || !add_commit || !add_change) return false;
    for (const commit_record &c : commits) {
        sqlite3_reset(add_commit.get());
        bind_text(add_commit.get(), 1, c.hash);
        bind_text(add_commit.get(), 2, c.author);
        bind_text(add_commit.get(), 3, c.date);
        bind_text(add_commit.get(), 4, c.summary);
        sqlite3_bind_int64(add_commit.get(), 5, static_cast<sqlite3_int64>(c.changes.size()));
        if (sqlite3_step(add_commit.get()) != SQLITE_DONE) return false;
        if (sqlite3_changes(db.db) == 0) continue;
        const sqlite3_int64 seq = sqlite3_last_insert_rowid(db.db);
        for (size_t i = 0; i < c.changes.size(); i++) {
            sqlite3_reset(add_change.get());
            sqlite3_bind_int64(add_change.get(), 1, seq);
            sqlite3_bind_int64(add_change.get(), 2, static_cast<sqlite3_int64>(i));
            bind_text(add_change.get(), 3, c.changes[i].page);
            sqlite3_bind_int64(add_change.get(), 4, c.changes[i].size);
            bind_text(add_change.get(), 5, c.changes[i].blob);
            bind_text(add_change.get(), 6, c.changes[i].mode);
            if (sqlite3_step(add_change.get()) != SQLITE_DONE) return false;
        }
    }
    return commits.empty() || (set_state(db, "tip", commits.back().hash) && tx.commit());
}

/* Describes one chunk of listed commits ("hash parents..." lines, parents
 * before children) into commits, whose fields point into out: one
 * diff-tree and one cat-file process.  False when git fails.  Throws
 * std::bad_alloc. */
bool describe_chunk(const char *root, std::span<const std::string_view> chunk, strbuf &out,
                    std::vector<commit_record> &commits)
{
    std::string input;
    for (std::string_view line : chunk) input.append(line).push_back('\n');
    const char *argv[] = {"diff-tree",    "--stdin", "--root",      "--always",      "-r",
                          "--no-renames", "--raw",   "--no-abbrev", k_commit_format, "--date=iso"};
    if (run_git_input(root, argv, input, &out) != 0) return false;
    commits = read_diff_tree(out.view());
    return commits.size() == chunk.size() && lookup_blob_sizes(root, commits);
}

/* Indexes one chunk of listed commits (see describe_chunk).  Throws
 * std::bad_alloc. */
bool index_chunk(index_db &db, const char *root, std::span<const std::string_view> chunk)
{
    strbuf out;
    std::vector<commit_record> commits;
    return describe_chunk(root, chunk, out, commits) && store_commits(db, commits);
}

/* The commits of range, "hash parents..." lines with parents before
 * children, into list (pointing into listing); descends is set when the
 * tip (empty: none) is among their parents, merges when one has two.
 * False when git fails.  Throws std::bad_alloc. */
bool list_range(const char *root, const std::string &range, const std::string &tip,
                strbuf &listing, std::vector<std::string_view> &list, bool &descends,
                bool &merges)
{
    const char *argv[] = {"rev-list", "--reverse", "--topo-order", "--parents", range.c_str()};
    if (run_git(root, argv, &listing) != 0) return false;
    list.clear();
    descends = tip.empty();
    merges = false;
    std::string_view text = listing.view();
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = trim_line(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty()) continue;
        if (std::ranges::count(line, ' ') > 1) merges = true;
        if (!descends && line.find(tip, 1) != std::string_view::npos) descends = true;
        list.push_back(line);
    }
    return true;
}

/* Forgets every commit (the history was replaced). */
bool forget_all(index_db &db)
{
    transaction tx(db);
    return tx.ok() && db.exec("DELETE FROM commits; DELETE FROM changes;") &&
           set_state(db, "tip", "") && set_state(db, "nonlinear", "") && tx.commit();
}

/* HEAD no longer descends from the tip (a reset, an amended or rebased
 * history): keep what both share.  On a history without merges the commits
 * indexed after the fork point are exactly those HEAD cannot reach; with
 * merges that order says less, and everything is indexed again. */
bool forget_after_fork(index_db &db, const char *root, const std::string &tip,
                       const std::string &head)
{
    if (get_state(db, "nonlinear").empty()) {
        const char *argv[] = {"merge-base", tip.c_str(), head.c_str()};
        strbuf out;
        if (run_git(root, argv, &out) == 0) {
            const std::string base(trim_line(out.view()));
            stmt_ptr s = db.prepare("SELECT seq FROM commits WHERE hash=?");
            if (s && is_object_name(base)) {
                bind_text(s.get(), 1, base);
                if (sqlite3_step(s.get()) == SQLITE_ROW) {
                    const sqlite3_int64 seq = sqlite3_column_int64(s.get(), 0);
                    s.reset();
                    transaction tx(db);
                    stmt_ptr c = db.prepare("DELETE FROM commits WHERE seq>?");
                    stmt_ptr x = db.prepare("DELETE FROM changes WHERE seq>?");
                    if (!tx.ok() || !c || !x) return false;
                    sqlite3_bind_int64(c.get(), 1, seq);
                    sqlite3_bind_int64(x.get(), 1, seq);
                    return sqlite3_step(c.get()) == SQLITE_DONE &&
                           sqlite3_step(x.get()) == SQLITE_DONE && set_state(db, "tip", base) &&
                           tx.commit();
                }
            }
        }
    }
    clear_error();
    return forget_all(db);
}

/* Removes the database and the files SQLite keeps beside it. */
void remove_index_files(const std::string &path)
{
    unlink(path.c_str());
    unlink((path + "-wal").c_str());
    unlink((path + "-shm").c_str());
    unlink((path + "-journal").c_str());
}

/* Opens the database at path with the tables of this version; null when
 * it cannot be used as it is. */
index_ptr open_database(const std::string &path)
{
    index_ptr db(new (std::nothrow) index_db);
    if (!db) return nullptr;
    if (sqlite3_open_v2(path.c_str(), &db->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        return nullptr;
    /* Writers are brief (a chunk of commits, a page text); a reader waits
     * for one rather than failing. */
    sqlite3_busy_timeout(db->db, 10000);
    stmt_ptr v = db->prepare("PRAGMA user_version");
    if (!v || sqlite3_step(v.get()) != SQLITE_ROW) return nullptr;
    const int version = sqlite3_column_int(v.get(), 0);
    v.reset();
    if (!add_count_function(*db)) return nullptr;
    if (version == k_schema_version) return db;
    char set_version[64];
    snprintf(set_version, sizeof set_version, "PRAGMA user_version=%d", k_schema_version);
    if (version == k_schema_without_stamps || version == k_schema_store_headings ||
        version == k_schema_without_categories) {
        transaction tx(*db);
        if (!tx.ok() || !db->exec("DROP TABLE IF EXISTS links;") || !db->exec(k_schema) || !forget_links(*db) ||
            !db->exec(set_version) || !tx.commit())
            return nullptr;
        return db;
    }
    if (version != 0) return nullptr;
    if (!db->exec("PRAGMA journal_mode=WAL")) return nullptr;
    transaction tx(*db);
    if (!tx.ok() || !db->exec(k_schema) || !db->exec(set_version) || !tx.commit()) return nullptr;
    return db;
}

} // namespace

index_ptr index_open(const char *root)
{
    const std::string git = std::string(root) + "/.git";
    if (!is_directory(git.c_str())) return nullptr;
    const std::string path = git + "/" WIKIDB_INDEX_NAME;
    try {
        index_ptr db = open_database(path);
        if (!db) {
            /* Unreadable, damaged or of another version: it is only a cache. */
            remove_index_files(path);
            db = open_database(path);
        }
        if (db) db->exec("PRAGMA synchronous=NORMAL");
        return db;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

index_status index_sync(index_db &db, const char *root, long budget_ms, bool have_lock)
{
    const long long start = now_ms();
    std::string head;
    if (read_head(root, head) < 0) return index_status::unavailable;
    std::string tip = get_state(db, "tip");
    if (tip == head) return index_status::current;

    unique_fd lock;
    if (!have_lock) lock = wiki_lock(root, false);
    try {
        /* Three rounds at most: forgetting a replaced history, then indexing. */
        for (int round = 0; round < 3; round++) {
            if (read_head(root, head) < 0) return index_status::unavailable;
            tip = get_state(db, "tip");
            if (tip == head) return index_status::current;
            if (head.empty()) {
                return forget_all(db) ? index_status::current : index_status::unavailable;
            }
            const std::string range = tip.empty() ? head : tip + ".." + head;
            /* The usual step is a commit or a few: one log names and
             * describes them all.  A longer one is listed first and then
             * described a chunk at a time, each chunk kept as it is done. */
            char count[32];
            snprintf(count, sizeof count, "-n%zu", k_chunk_commits + 1);
            const char *log[] = {"log",           "--reverse",  "--topo-order",
                                 count,           "--root",     "-r",
                                 "--no-renames",  "--raw",      "--no-abbrev",
                                 k_commit_format, "--date=iso", range.c_str()};
            strbuf out;
            if (run_git(root, log, &out) != 0) {
                /* The tip may be gone (a pruned history): start over. */
                clear_error();
                if (tip.empty() || !forget_all(db)) return index_status::unavailable;
                continue;
            }
            std::vector<commit_record> few = read_diff_tree(out.view());
            if (few.size() <= k_chunk_commits) {
                bool descends = tip.empty(), merges = false;
                for (const commit_record &c : few) {
                    if (c.parents.find(tip) != std::string_view::npos) descends = true;
                    if (c.parents.find(' ') != std::string_view::npos) merges = true;
                }
                if (!descends) {
                    if (!forget_after_fork(db, root, tip, head)) return index_status::unavailable;
                    continue;
                }
                if (merges && !set_state(db, "nonlinear", "1")) return index_status::unavailable;
                if (!lookup_blob_sizes(root, few) || !store_commits(db, few))
                    return index_status::unavailable;
                return index_status::current;
            }
            strbuf listing;
            std::vector<std::string_view> list;
            bool descends, merges;
            if (!list_range(root, range, tip, listing, list, descends, merges))
                return index_status::unavailable;
            if (!descends) {
                if (!forget_after_fork(db, root, tip, head)) return index_status::unavailable;
                continue;
            }
            if (merges && !set_state(db, "nonlinear", "1")) return index_status::unavailable;
            for (size_t i = 0; i < list.size(); i += k_chunk_commits) {
                if (i > 0 && now_ms() - start > budget_ms) return index_status::behind;
                const size_t n = std::min(k_chunk_commits, list.size() - i);
                if (!index_chunk(db, root, std::span(list).subspan(i, n)))
                    return index_status::unavailable;
            }
            return index_status::current;
        }
    } catch (const std::bad_alloc &) {
    }
    return index_status::unavailable;
}

index_status index_build_commits(index_db &db, const char *root)
{
    try {
        for (;;) {
            std::string head;
            if (read_head(root, head) < 0) return index_status::unavailable;
            const std::string tip = get_state(db, "tip");
            if (tip == head) return index_status::current;
            const std::string range = tip.empty() ? head : tip + ".." + head;
            strbuf listing;
            std::vector<std::string_view> list;
            bool descends = false, merges = false;
            if (head.empty() || !list_range(root, range, tip, listing, list, descends, merges) ||
                !descends || list.empty()) {
                /* A history replaced or emptied: what is forgotten is
                 * forgotten the way a request forgets it. */
                clear_error();
                if (index_sync(db, root, k_index_budget_ms, false) == index_status::unavailable)
                    return index_status::unavailable;
                continue;
            }
            /* git's work runs without the writers' lock, which each chunk
             * takes only to store what it found: a save waits for a
             * transaction, never for a chunk. */
            std::string from = tip;
            for (size_t i = 0; i < list.size(); i += k_build_chunk_commits) {
                const size_t n = std::min(k_build_chunk_commits, list.size() - i);
                strbuf out;
                std::vector<commit_record> commits;
                if (!describe_chunk(root, std::span(list).subspan(i, n), out, commits))
                    return index_status::unavailable;
                unique_fd lock = wiki_lock(root, false);
                /* Moved meanwhile (a request caught up): listed again. */
                if (get_state(db, "tip") != from) break;
                if ((merges && !set_state(db, "nonlinear", "1")) || !store_commits(db, commits))
                    return index_status::unavailable;
                from = std::string(commits.back().hash);
                lock.reset();
                test_kill_point("index-build-commits");
            }
        }
    } catch (const std::bad_alloc &) {
        return index_status::unavailable;
    }
}

bool index_far_behind(const char *root, const std::string &tip, const std::string &head)
{
    char count[40];
    snprintf(count, sizeof count, "--max-count=%ld", k_inline_commits + 1);
    const std::string range = tip.empty() ? head : tip + ".." + head;
    const char *argv[] = {"rev-list", "--count", count, range.c_str()};
    strbuf out;
    if (run_git(root, argv, &out) != 0) {
        /* A tip git no longer has: the build forgets it. */
        clear_error();
        return true;
    }
    return atol(std::string(trim_line(out.view())).c_str()) > k_inline_commits;
}

bool index_is_linear(index_db &db)
{
    try {
        return get_state(db, "nonlinear").empty();
    } catch (const std::bad_alloc &) {
        return false;
    }
}

std::string index_tip(index_db &db)
{
    try {
        return get_state(db, "tip");
    } catch (const std::bad_alloc &) {
        return {};
    }
}

bool index_add_commit(index_db &db, const index_new_commit &c)
{
    try {
        if (get_state(db, "tip") != c.parent) return false;
        commit_record r{c.hash, c.parent, c.author, c.date, c.summary, {}};
        for (const index_new_commit::change &ch : c.changes) {
            auto name = change_name_of_rel(ch.rel);
            if (!name) continue;
            auto &p = r.changes.emplace_back();
            p.page = std::move(*name);
            p.blob = ch.blob;
            p.mode = ch.mode;
            p.size = ch.size;
        }
        return store_commits(db, std::span(&r, 1));
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool index_history(index_db &db, std::string_view rel, long offset, long limit,
                   std::vector<index_revision> &out, long *total)
{
    constexpr std::string_view pre = "pages/", suf = ".wiki";
    const bool whole = rel.empty();
    std::string_view page;
    if (!whole) {
        if (!rel.starts_with(pre) || !rel.ends_with(suf) || rel.size() < pre.size() + suf.size())
            return false;
        page = rel.substr(pre.size(), rel.size() - pre.size() - suf.size());
    }
    stmt_ptr s = db.prepare(
        whole
            ? "SELECT hash, author, date, summary, 0 FROM commits ORDER BY seq DESC "
              "LIMIT ? OFFSET ?"
            : "SELECT c.hash, c.author, c.date, c.summary, x.size FROM changes x "
              "JOIN commits c ON c.seq=x.seq WHERE x.page=? ORDER BY x.seq DESC LIMIT ? OFFSET ?");
    if (!s) return false;
    int i = 1;
    if (!whole) bind_text(s.get(), i++, page);
    sqlite3_bind_int64(s.get(), i++, limit);
    sqlite3_bind_int64(s.get(), i++, offset);
    out.clear();
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        out.push_back({std::string(column(s.get(), 0)), std::string(column(s.get(), 1)),
                       std::string(column(s.get(), 2)), std::string(column(s.get(), 3)),
                       sqlite3_column_int64(s.get(), 4)});
    }
    if (rc != SQLITE_DONE) return false;
    if (total) {
        stmt_ptr n = db.prepare(whole ? "SELECT count(*) FROM commits"
                                      : "SELECT count(*) FROM changes WHERE page=?");
        if (!n) return false;
        if (!whole) bind_text(n.get(), 1, page);
        if (sqlite3_step(n.get()) != SQLITE_ROW) return false;
        *total = static_cast<long>(sqlite3_column_int64(n.get(), 0));
    }
    return true;
}

bool index_recent(index_db &db, long commits, long max_pages, std::vector<index_change> &out)
{
    stmt_ptr c = db.prepare(
        "SELECT seq, hash, author, date, summary, pages FROM commits ORDER BY seq DESC LIMIT ?");
    stmt_ptr p = db.prepare("SELECT page FROM changes WHERE seq=? ORDER BY ord LIMIT ?");
    if (!c || !p) return false;
    sqlite3_bind_int64(c.get(), 1, commits);
    out.clear();
    int rc;
    while ((rc = sqlite3_step(c.get())) == SQLITE_ROW) {
        index_change ch;
        ch.rev = {std::string(column(c.get(), 1)), std::string(column(c.get(), 2)),
                  std::string(column(c.get(), 3)), std::string(column(c.get(), 4)), 0};
        ch.page_count = static_cast<long>(sqlite3_column_int64(c.get(), 5));
        sqlite3_reset(p.get());
        sqlite3_bind_int64(p.get(), 1, sqlite3_column_int64(c.get(), 0));
        sqlite3_bind_int64(p.get(), 2, max_pages);
        int prc;
        while ((prc = sqlite3_step(p.get())) == SQLITE_ROW)
            ch.pages.push_back(change_title_of(column(p.get(), 0)));
        if (prc != SQLITE_DONE) return false;
        out.push_back(std::move(ch));
    }
    return rc == SQLITE_DONE;
}

bool index_page_blob(index_db &db, std::string_view rel, std::string_view commit, std::string &blob)
{
    constexpr std::string_view pre = "pages/", suf = ".wiki";
    if (!rel.starts_with(pre) || !rel.ends_with(suf) || rel.size() <= pre.size() + suf.size() ||
        !is_object_name(commit))
        return false;
    /* Past a merge, the newest change before a commit in the index's order
     * may come from a branch the commit does not contain. */
    if (!get_state(db, "nonlinear").empty()) return false;
    stmt_ptr s = db.prepare("SELECT x.blob, x.mode FROM changes x, commits c WHERE c.hash=?"
                            " AND x.page=? AND x.seq<=c.seq ORDER BY x.seq DESC LIMIT 1");
    if (!s) return false;
    bind_text(s.get(), 1, commit);
    bind_text(s.get(), 2, rel.substr(pre.size(), rel.size() - pre.size() - suf.size()));
    if (sqlite3_step(s.get()) != SQLITE_ROW || column(s.get(), 1) != "100644") return false;
    blob.assign(column(s.get(), 0));
    return is_object_name(blob);
}

index_db *opened_index(wikidb_handle *h)
{
    /* A handle kept across requests tries a failed open again, but not
     * on every call: each try costs a file open and SQLite's checks. */
    constexpr long long k_retry_ms = 1000;
    if (!h->index && now_ms() >= h->index_retry_at) {
        h->index = index_open(h->root);
        /* An index whose links could not be forgotten would answer by
         * another version's rules: the handle does without it. */
        if (h->index && !index_set_link_extractor(*h->index, h->link_extractor, h->link_version))
            h->index.reset();
        if (!h->index) h->index_retry_at = now_ms() + k_retry_ms;
        struct stat st;
        char path[1200];
        snprintf(path, sizeof path, "%s/.git/%s", h->root, WIKIDB_INDEX_NAME);
        if (h->index && stat(path, &st) == 0) {
            h->index_dev = st.st_dev;
            h->index_ino = st.st_ino;
        }
    }
    return h->index.get();
}

index_db *current_index(wikidb_handle *h, bool have_lock)
{
    if (!opened_index(h)) return nullptr;
    /* With a builder to start, no request waits for a long catching up:
     * while one builds, or when much is missing, it answers from git. */
    if (!have_lock && !h->index_builder.empty()) {
        try {
            std::string head;
            const std::string tip = index_tip(*h->index);
            if (read_head(h->root, head) >= 0 && tip != head &&
                (index_build_running(h->root) || index_far_behind(h->root, tip, head))) {
                start_index_build(h);
                clear_error();
                return nullptr;
            }
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
    const index_status st = index_sync(*h->index, h->root, k_index_budget_ms, have_lock);
    clear_error();
    return st == index_status::current ? h->index.get() : nullptr;
}
