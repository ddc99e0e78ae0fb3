/* The index's database and the SQLite helpers its two halves share:
 * wikidb_index.cpp keeps the commits, wikidb_texts.cpp the page texts and
 * their links.  Not exported from the shared library. */
#ifndef HALBRIN_WIKIDB_INDEX_DB_H
#define HALBRIN_WIKIDB_INDEX_DB_H

#include <stdint.h>
#include <time.h>

#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "wikidb_index.h"

struct stmt_deleter {
    void operator()(sqlite3_stmt *s) const noexcept { sqlite3_finalize(s); }
};
using stmt_ptr = std::unique_ptr<sqlite3_stmt, stmt_deleter>;

inline int64_t wall_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct index_db {
    sqlite3 *db = nullptr;
    /* Reads a text's links and headings as it is stored; without one,
     * texts are stored with both unknown. */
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

inline void bind_text(sqlite3_stmt *s, int i, std::string_view text)
{
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

inline std::string_view column(sqlite3_stmt *s, int i)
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

/* The value of key in the state table; empty when it has none (or SQLite
 * fails). */
std::string get_state(index_db &db, const char *key);
/* Sets key in the state table; false when SQLite fails. */
bool set_state(index_db &db, const char *key, std::string_view value);

/* Registers the full-text table's hb_occurrences function with the
 * connection; false when it has no full-text module. */
bool add_count_function(index_db &db);

/* Writes text_stamps anew from the texts and linked tables, inside the
 * caller's transaction.  False when SQLite fails.  Throws std::bad_alloc. */
bool write_text_stamps(index_db &db);

/* Forgets every text's links and headings (their linked marks with them)
 * and writes text_stamps anew, inside the caller's transaction.  False
 * when SQLite fails.  Throws std::bad_alloc. */
bool forget_links(index_db &db);

#endif
