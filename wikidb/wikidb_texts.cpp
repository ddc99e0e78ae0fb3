/* The index's page texts (see wikidb_index.h): a trigram full-text table
 * of every page file's text as it was read, with the file's stamp and the
 * titles the text links to, so that a search and "What links here" read
 * only the files that changed since. */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "wikidb_buf.h"
#include "wikidb_ext.h"
#include "wikidb_git.h"
#include "wikidb_index_db.h"
#include "wikidb_paths.h"
#include "wikidb_stat.h"
#include "wikidb_util.h"

namespace {

/* A file changed less than this long before it was read may have changed
 * again within the same timestamp; it is read again. */
constexpr int64_t k_racy_ns = 2000000000;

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

} // namespace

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

namespace {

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
    /* An empty vector's data may be null, which memcpy may not be given. */
    if (count > 0) memcpy(out.by_path.data(), blob.data() + at, 4 * static_cast<size_t>(count));
    for (size_t i = 0; i < count; i++) {
        if (out.by_path[i] >= count) return false;
        if (i > 0 && !(out.path(out.rows[out.by_path[i - 1]]) < out.path(out.rows[out.by_path[i]])))
            return false;
    }
    return true;
}

} // namespace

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

/* One title a text names: how (0 a link, 1 its redirect, 2 a category it
 * is filed in) and, for a category, the text's sort key there. */
struct named_target {
    std::string title;
    int kind;
    std::string sort_key;
    auto operator<=>(const named_target &) const = default;
};

/* What the extractor reads in a text: its link targets, sorted and without
 * repeats (a category named twice keeps its first sort key), and its headings' texts, ASCII
 * letters lower-cased, each followed by a line feed (a term never holds
 * one, so none can match across two headings).  failed when they could not
 * all be kept in memory. */
struct extracted_names {
    std::vector<named_target> targets;
    std::string heads;
    bool failed = false;
};

extracted_names extract_names(index_link_extractor extract, const std::string &text)
{
    extracted_names found;
    extract(
        text.c_str(),
        [](void *data, const char *name, int kind) {
            auto *c = static_cast<extracted_names *>(data);
            if (c->failed || !name) return;
            try {
                if (kind == WIKIDB_NAMES_HEADING) {
                    for (const char *p = name; *p; p++)
                        c->heads.push_back(*p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a')
                                                                  : *p);
                    c->heads.push_back('\n');
                } else if (kind == WIKIDB_NAMES_CATEGORY) {
                    const std::string_view named(name);
                    const size_t lf = named.find('\n');
                    const std::string_view title = named.substr(0, lf);
                    if (!title.empty())
                        c->targets.push_back({std::string(title), 2,
                                              lf == std::string_view::npos ? std::string()
                                                                           : std::string(named.substr(lf + 1))});
                } else if (name[0]) {
                    /* An empty title names no page: nothing can link to it. */
                    c->targets.push_back({name, kind == WIKIDB_NAMES_REDIRECT ? 1 : 0, {}});
                }
            } catch (const std::bad_alloc &) {
                c->failed = true;
            }
        },
        &found);
    std::ranges::stable_sort(found.targets, [](const named_target &a, const named_target &b) {
        return std::tie(a.title, a.kind) < std::tie(b.title, b.kind);
    });
    found.targets.erase(std::unique(found.targets.begin(), found.targets.end(),
                                    [](const named_target &a, const named_target &b) {
                                        return a.title == b.title && a.kind == b.kind;
                                    }),
                        found.targets.end());
    return found;
}

/* Records the links found in the text of row id and marks the row linked
 * (its headings being in text_search); names that could not all be kept in
 * memory leave the row unlinked.  Inside the caller's transaction; false
 * when SQLite fails. */
bool store_links(index_db &db, sqlite3_int64 id, const extracted_names &found)
{
    if (found.failed) return true;
    stmt_ptr add = db.prepare("INSERT INTO links(target, text, redirect, sortkey) VALUES(?,?,?,?)");
    stmt_ptr mark = db.prepare("INSERT INTO linked(text) VALUES(?)");
    if (!add || !mark) return false;
    for (const named_target &target : found.targets) {
        sqlite3_reset(add.get());
        bind_text(add.get(), 1, target.title);
        sqlite3_bind_int64(add.get(), 2, id);
        sqlite3_bind_int64(add.get(), 3, target.kind);
        bind_text(add.get(), 4, target.sort_key);
        if (sqlite3_step(add.get()) != SQLITE_DONE) return false;
    }
    sqlite3_bind_int64(mark.get(), 1, id);
    return sqlite3_step(mark.get()) == SQLITE_DONE;
}

/* The text as the search compares it: ASCII letters lower-cased. */
std::string search_body(std::string_view text)
{
    std::string body(text);
    for (char &c : body)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return body;
}

/* Puts the text of the page file rel, as it is now, into the index: the
 * bytes up to the first NUL, as the page text the store hands out ends
 * there.  A text the index already holds as it is (same stamp, read well
 * after its last change) only gains its links and headings when they are
 * missing, under the same rowid: the full-text table keeps a replaced
 * text's entries until it merges, so storing every text again would only
 * grow it.  False when it cannot (the file cannot be opened or read whole,
 * SQLite fails); a file reached through a symbolic link is never read.
 * The stat is taken before the read, so a file that changes meanwhile
 * looks changed again next time. */
bool store_text(index_db &db, const char *root, std::string_view rel)
{
    const std::string rel_text(rel);
    unique_fd fd = page_file_open(root, rel_text.c_str());
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) return false;
    const file_stamp e = stamp_of(st);
    /* Read only when needed, and never stored in part: a text cut short by
     * a failed read would pass for the file's whole text. */
    strbuf sb;
    std::string_view text;
    const auto read_text = [&] {
        if (strbuf_read_fd(&sb, fd.get(), static_cast<uint64_t>(st.st_size)) != 0) return false;
        text = sb.view().substr(0, sb.view().find('\0'));
        return true;
    };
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
            if (!linked && db.extract_links) {
                if (!read_text()) return false;
                const std::string whole(text);
                const extracted_names found = extract_names(db.extract_links, whole);
                if (!found.failed) {
                    sqlite3_bind_int64(drop_text.get(), 1, id);
                    sqlite3_bind_int64(add_text.get(), 1, id);
                    bind_text(add_text.get(), 2, search_body(whole));
                    bind_text(add_text.get(), 3, found.heads);
                    if (sqlite3_step(drop_text.get()) != SQLITE_DONE ||
                        sqlite3_step(add_text.get()) != SQLITE_DONE || !store_links(db, id, found))
                        return false;
                }
            }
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
    if (!read_text()) return false;
    const std::string whole(text);
    extracted_names found;
    if (db.extract_links) found = extract_names(db.extract_links, whole);
    bind_text(add.get(), 1, rel);
    sqlite3_bind_int64(add.get(), 2, e.size);
    sqlite3_bind_int64(add.get(), 3, e.mtime_ns);
    sqlite3_bind_int64(add.get(), 4, e.ctime_ns);
    sqlite3_bind_int64(add.get(), 5, e.ino);
    sqlite3_bind_int64(add.get(), 6, wall_ns());
    if (sqlite3_step(add.get()) != SQLITE_DONE) return false;
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db.db);
    sqlite3_bind_int64(add_text.get(), 1, id);
    bind_text(add_text.get(), 2, search_body(whole));
    bind_text(add_text.get(), 3, found.failed ? std::string_view() : found.heads);
    if (sqlite3_step(add_text.get()) != SQLITE_DONE) return false;
    if (db.extract_links && !store_links(db, id, found)) return false;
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

bool forget_links(index_db &db)
{
    return db.exec("DELETE FROM links; DELETE FROM linked;") && write_text_stamps(db);
}

bool index_set_link_extractor(index_db &db, index_link_extractor extract,
                              std::string_view version)
{
    db.extract_links = extract;
    /* Looked up at every open: one small query, and a write only when the
     * rules change. */
    if (!extract || get_state(db, "links") == version) return true;
    try {
        transaction tx(db);
        return tx.ok() && forget_links(db) && set_state(db, "links", version) && tx.commit();
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool index_link_kinds(index_db &db, std::string_view title,
                      std::vector<std::pair<int64_t, link_kind>> &out)
{
    out.clear();
    stmt_ptr s = db.prepare(
        "SELECT text, max(redirect = 1) FROM links WHERE target=? GROUP BY text ORDER BY text");
    if (!s) return false;
    bind_text(s.get(), 1, title);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        out.emplace_back(sqlite3_column_int64(s.get(), 0),
                         sqlite3_column_int(s.get(), 1) ? link_redirect : link_to);
    return rc == SQLITE_DONE;
}

bool index_category_members(index_db &db, std::string_view title,
                            std::vector<std::pair<int64_t, std::string>> &out)
{
    out.clear();
    stmt_ptr s = db.prepare("SELECT text, sortkey FROM links WHERE target=? AND redirect=2 ORDER BY text");
    if (!s) return false;
    bind_text(s.get(), 1, title);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        const unsigned char *key = sqlite3_column_text(s.get(), 1);
        out.emplace_back(sqlite3_column_int64(s.get(), 0), key ? reinterpret_cast<const char *>(key) : "");
    }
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
