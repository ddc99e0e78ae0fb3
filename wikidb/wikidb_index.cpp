/* The wiki's index (see wikidb_index.h): the commits reachable from HEAD
 * with the page files each changed, and a trigram index of the page texts,
 * in one SQLite database inside the repository directory. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>

#include <sqlite3.h>

#include "wikidb_ext.h"
#include "wikidb_index.h"
#include "wikidb_internal.h"
#include "wikidb_paths.h"

namespace {

/* Bumped whenever the tables change; an index of another version is
 * deleted and rebuilt. */
constexpr int k_schema_version = 5;

/* The version before text_stamps came, which gains it in place. */
constexpr int k_schema_without_stamps = 4;

/* Commits one git process indexes.  A commit costs a tree comparison (about
 * 5 ms on a 10,000-page wiki), so a chunk stays well inside the runner's
 * deadline, and each chunk is kept even when a later one is cut short. */
constexpr size_t k_chunk_commits = 400;

/* A file changed less than this long before it was read may have changed
 * again within the same timestamp; it is read again. */
constexpr int64_t k_racy_ns = 2000000000;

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
     * their heading lines alone; every trigram with its position, so that a
     * phrase's occurrences can be counted. */
    "CREATE VIRTUAL TABLE IF NOT EXISTS text_search USING"
    " fts5(body, heads, tokenize='trigram case_sensitive 1', detail=full);"
    /* For each text whose links were read (in linked), the titles it links
     * to (redirect 0) or the one it redirects to (redirect 1). */
    "CREATE TABLE IF NOT EXISTS linked(text INTEGER PRIMARY KEY);"
    /* Every row of texts, with its linked mark, in one blob (see
     * write_text_stamps): a search loads it in one read where ten thousand
     * rows cost ten milliseconds. */
    "CREATE TABLE IF NOT EXISTS text_stamps(id INTEGER PRIMARY KEY CHECK(id = 1),"
    " data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS links(target TEXT NOT NULL, text INTEGER NOT NULL,"
    " redirect INTEGER NOT NULL, PRIMARY KEY(target, text, redirect)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS links_by_text ON links(text);";

struct stmt_deleter {
    void operator()(sqlite3_stmt *s) const noexcept { sqlite3_finalize(s); }
};
using stmt_ptr = std::unique_ptr<sqlite3_stmt, stmt_deleter>;

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t wall_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

struct index_db {
    sqlite3 *db = nullptr;
    /* Reads a text's links as it is stored; without one, texts are stored
     * with their links unknown. */
    index_link_extractor extract_links = nullptr;
    ~index_db() { sqlite3_close(db); }

    /* A prepared statement; empty when SQLite refuses it. */
    stmt_ptr prepare(const char *sql)
    {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
            sqlite3_finalize(s);
            return nullptr;
        }
        return stmt_ptr(s);
    }
    bool exec(const char *sql)
    {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
};

void index_db_deleter::operator()(index_db *db) const noexcept
{
    delete db;
}

namespace {

void bind_text(sqlite3_stmt *s, int i, std::string_view text)
{
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string_view column(sqlite3_stmt *s, int i)
{
    const char *p = reinterpret_cast<const char *>(sqlite3_column_text(s, i));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : "";
}

/* A transaction that rolls back unless committed.  Inside another one it
 * is a savepoint of it, so that many small steps can share one commit. */
class transaction {
public:
    explicit transaction(index_db &db)
        : db_(db), nested_(sqlite3_get_autocommit(db.db) == 0),
          open_(db.exec(nested_ ? "SAVEPOINT step" : "BEGIN IMMEDIATE"))
    {
    }
    transaction(const transaction &) = delete;
    transaction &operator=(const transaction &) = delete;
    ~transaction()
    {
        if (open_) rollback();
    }
    bool ok() const { return open_; }
    bool commit()
    {
        if (!open_) return false;
        open_ = false;
        if (db_.exec(nested_ ? "RELEASE step" : "COMMIT")) return true;
        rollback();
        return false;
    }

private:
    void rollback()
    {
        if (nested_)
            db_.exec("ROLLBACK TO step; RELEASE step");
        else
            db_.exec("ROLLBACK");
    }

    index_db &db_;
    const bool nested_;
    bool open_;
};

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

int read_head(const char *root, std::string &head)
{
    const std::string git = std::string(root) + "/.git/";
    std::string text;
    if (!read_small(git + "HEAD", text)) return -1;
    std::string_view h = trim_line(text);
    if (is_object_name(h)) {
        head.assign(h);
        return 1;
    }
    if (!h.starts_with("ref: ")) return -1;
    const std::string ref(h.substr(5));
    if (!ref.starts_with("refs/") || ref.find("..") != std::string::npos) return -1;
    if (read_small(git + ref, text)) {
        std::string_view v = trim_line(text);
        if (!is_object_name(v)) return -1;
        head.assign(v);
        return 1;
    }
    if (errno != ENOENT) return -1;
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
        head.assign(line.substr(0, sp));
        return 1;
    }
    return 0;
}

namespace {

/* ---- indexing commits -------------------------------------------------------------- */

struct page_change {
    std::string page; /* the file's path below pages/, without .wiki */
    std::string blob; /* the page file's object after the commit; empty when deleted */
    std::string mode; /* its file mode after the commit, as git prints it */
    long long size = 0;
};

struct commit_record {
    std::string_view hash, parents, author, date, summary;
    std::vector<page_change> changes;
};

/* The page name of a path git printed in a raw diff line; nullopt for a file
 * that is not a page.  Throws std::bad_alloc. */
std::optional<std::string> page_of_path(std::string_view path)
{
    constexpr std::string_view pre = "pages/", suf = ".wiki";
    std::string scratch;
    path = unquote_git_path(path, scratch);
    if (path.size() <= pre.size() + suf.size() || !path.starts_with(pre) || !path.ends_with(suf))
        return std::nullopt;
    return std::string(path.substr(pre.size(), path.size() - pre.size() - suf.size()));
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

/* Indexes one chunk of listed commits ("hash parents..." lines, parents
 * before children): one diff-tree and one cat-file process.  Throws
 * std::bad_alloc. */
bool index_chunk(index_db &db, const char *root, std::span<const std::string_view> chunk)
{
    std::string input;
    for (std::string_view line : chunk) input.append(line).push_back('\n');
    const char *argv[] = {"diff-tree",    "--stdin", "--root",      "--always",      "-r",
                          "--no-renames", "--raw",   "--no-abbrev", k_commit_format, "--date=iso"};
    strbuf out;
    if (run_git_input(root, argv, input, &out) != 0) return false;
    std::vector<commit_record> commits = read_diff_tree(out.view());
    return commits.size() == chunk.size() && lookup_blob_sizes(root, commits) &&
           store_commits(db, commits);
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

/* hb_occurrences(text_search, column): how many occurrences of the query's
 * phrases the current row holds in the column. */
void count_occurrences(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *ctx,
                       int argc, sqlite3_value **argv)
{
    const int column = argc > 0 ? sqlite3_value_int(argv[0]) : 0;
    int n = 0;
    int rc = api->xInstCount(fts, &n);
    sqlite3_int64 count = 0;
    for (int i = 0; rc == SQLITE_OK && i < n; i++) {
        int phrase = 0, col = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &col, &offset);
        if (rc == SQLITE_OK && col == column) count++;
    }
    if (rc == SQLITE_OK)
        sqlite3_result_int64(ctx, count);
    else
        sqlite3_result_error_code(ctx, rc);
}

/* Registers count_occurrences with the connection's full-text module;
 * false when it has none. */
bool add_count_function(index_db &db)
{
    fts5_api *api = nullptr;
    stmt_ptr s = db.prepare("SELECT fts5(?1)");
    if (!s) return false;
    sqlite3_bind_pointer(s.get(), 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(s.get());
    return api && api->xCreateFunction(api, "hb_occurrences", nullptr, count_occurrences,
                                       nullptr) == SQLITE_OK;
}

/* ---- text stamps ------------------------------------------------------------------ */

/* text_stamps' blob: a header (the magic, 0x01020304 as this machine
 * writes it, the row count), then each row of texts in rowid order: id,
 * size, mtime, ctime, ino and checked as eight-byte integers, the linked
 * mark as one byte, the path's length as four and the path; then each
 * row's position in the byte order of the paths, four bytes each.  Another
 * machine's byte order reads as no blob at all. */
constexpr char k_stamps_magic[4] = {'H', 'B', 'S', '1'};
constexpr uint32_t k_stamps_order = 0x01020304;
constexpr size_t k_stamps_header = 12;
constexpr size_t k_stamps_row = 6 * 8 + 1 + 4;

/* Loads every row of texts from the table itself into out, none fresh yet.
 * False when SQLite fails.  Throws std::bad_alloc. */
bool load_text_rows(index_db &db, text_rows &out)
{
    out = text_rows();
    stmt_ptr s = db.prepare(
        "SELECT t.id, t.path, t.size, t.mtime, t.ctime, t.ino, t.checked, l.text IS NOT NULL"
        " FROM texts t LEFT JOIN linked l ON l.text=t.id ORDER BY t.id");
    if (!s) return false;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        const std::string_view path = column(s.get(), 1);
        /* A path with a NUL could not be looked up by its C string. */
        if (path.find('\0') != std::string_view::npos) continue;
        text_row r{};
        r.id = sqlite3_column_int64(s.get(), 0);
        r.path_at = static_cast<uint32_t>(out.paths.size());
        r.path_len = static_cast<uint32_t>(path.size());
        r.size = sqlite3_column_int64(s.get(), 2);
        r.mtime_ns = sqlite3_column_int64(s.get(), 3);
        r.ctime_ns = sqlite3_column_int64(s.get(), 4);
        r.ino = sqlite3_column_int64(s.get(), 5);
        r.checked_ns = sqlite3_column_int64(s.get(), 6);
        r.linked = sqlite3_column_int(s.get(), 7) != 0;
        out.rows.push_back(r);
        out.paths.append(path).push_back('\0');
    }
    if (rc != SQLITE_DONE) return false;
    out.by_path.resize(out.rows.size());
    for (uint32_t k = 0; k < out.by_path.size(); k++) out.by_path[k] = k;
    std::sort(out.by_path.begin(), out.by_path.end(), [&out](uint32_t a, uint32_t b) {
        return out.path(out.rows[a]) < out.path(out.rows[b]);
    });
    return true;
}

/* Reads a blob of text_stamps into out: true when it is whole and
 * consistent (ids rising, positions in path order), false (out then
 * undefined) otherwise.  Throws std::bad_alloc. */
bool decode_text_stamps(std::string_view blob, text_rows &out)
{
    out = text_rows();
    uint32_t order, count;
    if (blob.size() < k_stamps_header || memcmp(blob.data(), k_stamps_magic, 4) != 0) return false;
    memcpy(&order, blob.data() + 4, 4);
    memcpy(&count, blob.data() + 8, 4);
    if (order != k_stamps_order || count > (blob.size() - k_stamps_header) / (k_stamps_row + 4))
        return false;
    out.rows.resize(count);
    out.paths.reserve(blob.size() - k_stamps_header - count * (k_stamps_row + 4) + count);
    size_t at = k_stamps_header;
    for (uint32_t k = 0; k < count; k++) {
        if (blob.size() - at < k_stamps_row) return false;
        text_row &r = out.rows[k];
        int64_t fields[6];
        memcpy(fields, blob.data() + at, sizeof fields);
        r.id = fields[0];
        r.size = fields[1];
        r.mtime_ns = fields[2];
        r.ctime_ns = fields[3];
        r.ino = fields[4];
        r.checked_ns = fields[5];
        r.linked = blob[at + 48] != 0;
        uint32_t len;
        memcpy(&len, blob.data() + at + 49, 4);
        at += k_stamps_row;
        if (len > blob.size() - at || (k > 0 && r.id <= out.rows[k - 1].id)) return false;
        const std::string_view path = blob.substr(at, len);
        if (path.find('\0') != std::string_view::npos) return false;
        r.path_at = static_cast<uint32_t>(out.paths.size());
        r.path_len = len;
        out.paths.append(path).push_back('\0');
        at += len;
    }
    if ((blob.size() - at) / 4 != count || (blob.size() - at) % 4 != 0) return false;
    out.by_path.resize(count);
    memcpy(out.by_path.data(), blob.data() + at, 4 * static_cast<size_t>(count));
    for (size_t i = 0; i < count; i++) {
        if (out.by_path[i] >= count) return false;
        if (i > 0 && !(out.path(out.rows[out.by_path[i - 1]]) < out.path(out.rows[out.by_path[i]])))
            return false;
    }
    return true;
}

/* Writes text_stamps anew from texts and linked, inside the caller's
 * transaction.  False when SQLite fails.  Throws std::bad_alloc. */
bool write_text_stamps(index_db &db)
{
    text_rows rows;
    if (!load_text_rows(db, rows)) return false;
    const uint32_t count = static_cast<uint32_t>(rows.rows.size());
    std::string blob(k_stamps_magic, 4);
    blob.append(reinterpret_cast<const char *>(&k_stamps_order), 4);
    blob.append(reinterpret_cast<const char *>(&count), 4);
    for (const text_row &r : rows.rows) {
        const int64_t fields[6] = {r.id, r.size, r.mtime_ns, r.ctime_ns, r.ino, r.checked_ns};
        blob.append(reinterpret_cast<const char *>(fields), sizeof fields);
        blob.push_back(r.linked ? 1 : 0);
        blob.append(reinterpret_cast<const char *>(&r.path_len), 4);
        blob.append(rows.path(r));
    }
    blob.append(reinterpret_cast<const char *>(rows.by_path.data()), 4 * rows.by_path.size());
    stmt_ptr put = db.prepare("INSERT OR REPLACE INTO text_stamps(id, data) VALUES(1, ?)");
    if (!put) return false;
    sqlite3_bind_blob64(put.get(), 1, blob.data(), blob.size(), SQLITE_STATIC);
    return sqlite3_step(put.get()) == SQLITE_DONE;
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
    if (version == k_schema_without_stamps) {
        transaction tx(*db);
        if (!tx.ok() || !db->exec(k_schema) || !write_text_stamps(*db) ||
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
            const char *argv[] = {"rev-list", "--reverse", "--topo-order", "--parents",
                                  range.c_str()};
            strbuf listing;
            if (run_git(root, argv, &listing) != 0) return index_status::unavailable;
            std::vector<std::string_view> list;
            bool descends = tip.empty(), merges = false;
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
    constexpr std::string_view pre = "pages/", suf = ".wiki";
    try {
        if (get_state(db, "tip") != c.parent) return false;
        commit_record r{c.hash, c.parent, c.author, c.date, c.summary, {}};
        for (const index_new_commit::change &ch : c.changes) {
            if (ch.rel.size() <= pre.size() + suf.size() || !ch.rel.starts_with(pre) ||
                !ch.rel.ends_with(suf))
                continue;
            auto &p = r.changes.emplace_back();
            p.page = ch.rel.substr(pre.size(), ch.rel.size() - pre.size() - suf.size());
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
            ch.pages.emplace_back(column(p.get(), 0));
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

/* ---- search ----------------------------------------------------------------------- */

namespace {

/* What tells a page file's state apart without reading it. */
struct file_stamp {
    int64_t size, mtime_ns, ctime_ns, ino;
};

file_stamp stamp_of(const struct stat &st)
{
    file_stamp e{};
    e.size = st.st_size;
    e.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    e.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    e.ino = static_cast<int64_t>(st.st_ino);
    return e;
}

/* Records the links of text, the text of row id, as the extractor reads
 * them, and marks the row linked; a row whose links could not all be kept
 * in memory stays unlinked.  Inside the caller's transaction; false when
 * SQLite fails. */
bool store_links(index_db &db, sqlite3_int64 id, const std::string &text)
{
    struct collected {
        std::vector<std::pair<std::string, int>> targets;
        bool failed = false;
    } found;
    db.extract_links(
        text.c_str(),
        [](void *data, const char *title, int redirect) {
            auto *c = static_cast<collected *>(data);
            /* An empty title names no page: nothing can link to it. */
            if (c->failed || !title || !title[0]) return;
            try {
                c->targets.emplace_back(title, redirect ? 1 : 0);
            } catch (const std::bad_alloc &) {
                c->failed = true;
            }
        },
        &found);
    if (found.failed) return true;
    std::ranges::sort(found.targets);
    found.targets.erase(std::unique(found.targets.begin(), found.targets.end()),
                        found.targets.end());
    stmt_ptr add = db.prepare("INSERT INTO links(target, text, redirect) VALUES(?,?,?)");
    stmt_ptr mark = db.prepare("INSERT INTO linked(text) VALUES(?)");
    if (!add || !mark) return false;
    for (const auto &[title, redirect] : found.targets) {
        sqlite3_reset(add.get());
        bind_text(add.get(), 1, title);
        sqlite3_bind_int64(add.get(), 2, id);
        sqlite3_bind_int64(add.get(), 3, redirect);
        if (sqlite3_step(add.get()) != SQLITE_DONE) return false;
    }
    sqlite3_bind_int64(mark.get(), 1, id);
    return sqlite3_step(mark.get()) == SQLITE_DONE;
}

/* Puts the text of the page file rel, as it is now, into the index: the
 * bytes up to the first NUL, as the page text the store hands out ends
 * there.  A text the index already holds as it is (same stamp, read well
 * after its last change) only gains its links when they are missing: the
 * full-text table keeps a replaced text's entries until it merges, so
 * storing the same text again would only grow it.  False when it cannot; a
 * file reached through a symbolic link is never read.  The stat is taken
 * before the read, so a file that changes meanwhile looks changed again
 * next time. */
bool store_text(index_db &db, const char *root, std::string_view rel)
{
    const std::string rel_text(rel);
    unique_fd fd = page_file_open(root, rel_text.c_str());
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) return false;
    strbuf sb;
    strbuf_read_fd(&sb, fd.get(), static_cast<uint64_t>(st.st_size));
    const std::string_view text = sb.view().substr(0, sb.view().find('\0'));
    const file_stamp e = stamp_of(st);
    transaction tx(db);
    stmt_ptr find = db.prepare(
        "SELECT t.id, t.size, t.mtime, t.ctime, t.ino, t.checked, l.text IS NOT NULL"
        " FROM texts t LEFT JOIN linked l ON l.text=t.id WHERE t.path=?");
    stmt_ptr drop_text = db.prepare("DELETE FROM text_search WHERE rowid=?");
    stmt_ptr drop = db.prepare("DELETE FROM texts WHERE id=?");
    stmt_ptr add = db.prepare(
        "INSERT INTO texts(path, size, mtime, ctime, ino, checked) VALUES(?,?,?,?,?,?)");
    stmt_ptr add_text = db.prepare("INSERT INTO text_search(rowid, body, heads) VALUES(?, ?, ?)");
    stmt_ptr drop_links = db.prepare("DELETE FROM links WHERE text=?");
    stmt_ptr drop_linked = db.prepare("DELETE FROM linked WHERE text=?");
    if (!tx.ok() || !find || !drop_text || !drop || !add || !add_text || !drop_links ||
        !drop_linked)
        return false;
    bind_text(find.get(), 1, rel);
    if (sqlite3_step(find.get()) == SQLITE_ROW) {
        const sqlite3_int64 id = sqlite3_column_int64(find.get(), 0);
        const file_stamp was{sqlite3_column_int64(find.get(), 1),
                             sqlite3_column_int64(find.get(), 2),
                             sqlite3_column_int64(find.get(), 3),
                             sqlite3_column_int64(find.get(), 4)};
        const int64_t checked = sqlite3_column_int64(find.get(), 5);
        const bool linked = sqlite3_column_int(find.get(), 6) != 0;
        if (was.size == e.size && was.mtime_ns == e.mtime_ns && was.ctime_ns == e.ctime_ns &&
            was.ino == e.ino && checked - was.mtime_ns > k_racy_ns) {
            if (!linked && db.extract_links && !store_links(db, id, std::string(text)))
                return false;
            return tx.commit();
        }
        sqlite3_bind_int64(drop_text.get(), 1, id);
        sqlite3_bind_int64(drop.get(), 1, id);
        sqlite3_bind_int64(drop_links.get(), 1, id);
        sqlite3_bind_int64(drop_linked.get(), 1, id);
        if (sqlite3_step(drop_text.get()) != SQLITE_DONE ||
            sqlite3_step(drop.get()) != SQLITE_DONE ||
            sqlite3_step(drop_links.get()) != SQLITE_DONE ||
            sqlite3_step(drop_linked.get()) != SQLITE_DONE)
            return false;
    }
    std::string body(text);
    for (char &c : body)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    /* The heading lines one to a line: a term never holds a line feed, so
     * none can match across two of them. */
    std::string heads;
    for (size_t start = 0; start < body.size();) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        if (body[start] == '=') heads.append(body, start, end - start).push_back('\n');
        start = end + 1;
    }
    bind_text(add.get(), 1, rel);
    sqlite3_bind_int64(add.get(), 2, e.size);
    sqlite3_bind_int64(add.get(), 3, e.mtime_ns);
    sqlite3_bind_int64(add.get(), 4, e.ctime_ns);
    sqlite3_bind_int64(add.get(), 5, e.ino);
    sqlite3_bind_int64(add.get(), 6, wall_ns());
    if (sqlite3_step(add.get()) != SQLITE_DONE) return false;
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db.db);
    sqlite3_bind_int64(add_text.get(), 1, id);
    bind_text(add_text.get(), 2, body);
    bind_text(add_text.get(), 3, heads);
    if (sqlite3_step(add_text.get()) != SQLITE_DONE) return false;
    if (db.extract_links && !store_links(db, id, std::string(text))) return false;
    return tx.commit();
}

} // namespace

bool index_refresh_texts(index_db &db, const char *root, std::span<const std::string> rels,
                         long budget_ms)
{
    const long long until = now_ms() + budget_ms;
    /* One commit for them all: a commit per file costs more than the file. */
    transaction tx(db);
    if (!tx.ok()) return false;
    size_t stored = 0;
    for (const std::string &rel : rels) {
        if (budget_ms >= 0 && now_ms() >= until) break;
        if (!store_text(db, root, rel)) return false;
        stored++;
    }
    return (stored == 0 || write_text_stamps(db)) && tx.commit();
}

/* ---- links ------------------------------------------------------------------------ */

void index_set_link_extractor(index_db &db, index_link_extractor extract)
{
    db.extract_links = extract;
}

bool index_link_kinds(index_db &db, std::string_view title,
                      std::vector<std::pair<int64_t, link_kind>> &out)
{
    out.clear();
    stmt_ptr s = db.prepare(
        "SELECT text, max(redirect) FROM links WHERE target=? GROUP BY text ORDER BY text");
    if (!s) return false;
    bind_text(s.get(), 1, title);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        out.emplace_back(sqlite3_column_int64(s.get(), 0),
                         sqlite3_column_int(s.get(), 1) ? link_redirect : link_to);
    return rc == SQLITE_DONE;
}

long text_rows::find(std::string_view file, size_t *from) const
{
    size_t at = *from;
    if (at >= by_path.size() || path(rows[by_path[at]]) != file) {
        auto it = std::lower_bound(
            by_path.begin(), by_path.end(), file,
            [this](uint32_t k, std::string_view p) { return path(rows[k]) < p; });
        if (it == by_path.end() || path(rows[*it]) != file) return -1;
        at = static_cast<size_t>(it - by_path.begin());
    }
    *from = at + 1;
    return static_cast<long>(by_path[at]);
}

bool index_text_rows(index_db &db, text_rows &out)
{
    stmt_ptr s = db.prepare("SELECT data FROM text_stamps WHERE id=1");
    if (!s) return false;
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(s.get(), 0));
        const int size = sqlite3_column_bytes(s.get(), 0);
        if (data && decode_text_stamps({data, static_cast<size_t>(size)}, out)) return true;
    } else if (rc != SQLITE_DONE) {
        return false;
    }
    /* Not written yet (a new index, whose first texts write it). */
    return load_text_rows(db, out);
}

void index_check_rows(text_rows &texts, int root_fd, int pages_fd)
{
    constexpr std::string_view folder = "pages/";
    std::vector<int> dirs(texts.rows.size());
    std::vector<const char *> paths(texts.rows.size());
    for (size_t k = 0; k < texts.rows.size(); k++) {
        const std::string_view path = texts.path(texts.rows[k]);
        const bool in_top = pages_fd >= 0 && path.starts_with(folder) &&
                            path.find('/', folder.size()) == std::string_view::npos;
        dirs[k] = in_top ? pages_fd : root_fd;
        paths[k] = path.data() + (in_top ? folder.size() : 0);
    }
    std::vector<file_state> now(texts.rows.size());
    stat_files(dirs, paths, now);
    for (size_t k = 0; k < texts.rows.size(); k++) {
        const file_state &f = now[k];
        text_row &r = texts.rows[k];
        r.plain = f.regular;
        r.fresh = f.regular && f.size == r.size && f.mtime_ns == r.mtime_ns &&
                  f.ctime_ns == r.ctime_ns && f.ino == r.ino &&
                  r.checked_ns - r.mtime_ns > k_racy_ns;
    }
}

bool index_can_count(std::string_view term)
{
    return term.size() >= 3 && std::ranges::all_of(term, [](char c) {
               return static_cast<unsigned char>(c) < 0x80 && c != '\n' && c != '\0';
           });
}

bool index_count_term(index_db &db, std::string_view term, const text_rows &texts,
                      std::span<int64_t> counts, size_t stride, size_t at)
{
    if (!index_can_count(term)) return false;
    /* The term as one quoted phrase: its trigrams at consecutive places. */
    std::string match = "\"";
    for (char c : term) {
        if (c == '"') match += '"';
        match += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    match += '"';
    stmt_ptr s = db.prepare(
        "SELECT rowid, hb_occurrences(text_search, 0), hb_occurrences(text_search, 1)"
        " FROM text_search WHERE text_search MATCH ? ORDER BY rowid");
    if (!s) return false;
    bind_text(s.get(), 1, match);
    size_t k = 0;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(s.get(), 0);
        while (k < texts.rows.size() && texts.rows[k].id < id) k++;
        if (k == texts.rows.size()) break;
        if (texts.rows[k].id != id) continue;
        counts[k * stride + at] = sqlite3_column_int64(s.get(), 1);
        counts[k * stride + at + 1] = sqlite3_column_int64(s.get(), 2);
    }
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

index_db *opened_index(wikidb_handle *h)
{
    if (!h->index_tried) {
        h->index_tried = true;
        h->index = index_open(h->root);
        if (h->index) index_set_link_extractor(*h->index, h->link_extractor);
    }
    return h->index.get();
}

index_db *current_index(wikidb_handle *h, bool have_lock)
{
    if (!opened_index(h)) return nullptr;
    const index_status st = index_sync(*h->index, h->root, k_index_budget_ms, have_lock);
    clear_error();
    return st == index_status::current ? h->index.get() : nullptr;
}
