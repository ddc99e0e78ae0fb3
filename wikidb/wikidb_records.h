/* The records of changes the front end's calls hand out (wikidb_changes of
 * wikidb_ext.h), with the texts they point to (wikidb_records.cpp).  Not
 * exported from the shared library.
 *
 * Ownership: a change_records owns every text and item it hands out; they
 * stay valid until it is filled again or goes.
 */
#ifndef HALBRIN_WIKIDB_RECORDS_H
#define HALBRIN_WIKIDB_RECORDS_H

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

#include "wikidb_ext.h"

class change_records {
public:
    /* Drops every record. */
    void clear() noexcept;
    /* Adds one record, its texts copied.  Throws std::bad_alloc. */
    void add(std::string_view hash, std::string_view author, std::string_view date,
             std::string_view summary, std::string_view page, long long size, long more);
    /* Fills out with the records added since the last clear, in order, and
     * total.  Throws std::bad_alloc. */
    void hand_out(long total, wikidb_changes *out);

private:
    /* Where a record's texts begin in texts_, each ended by a NUL: the
     * items point into texts_ only once it has stopped growing. */
    struct placed {
        size_t hash, author, date, summary, page;
        long long size;
        long more;
    };
    size_t put(std::string_view text);

    std::string texts_;
    std::vector<placed> placed_;
    std::vector<wikidb_change> items_;
};

/* The page titles handed out through wikidb_titles, with their texts. */
class title_records {
public:
    /* Drops every title. */
    void clear() noexcept;
    /* Adds one title, copied.  Throws std::bad_alloc. */
    void add(std::string_view title);
    /* Fills out with the titles added since the last clear, in order.
     * Throws std::bad_alloc. */
    void hand_out(wikidb_titles *out);

private:
    std::string texts_;     /* each title ended by a NUL */
    std::vector<size_t> at_; /* where each begins in texts_ */
    std::vector<const char *> items_;
};

/* Empties out (no items, total 0); null is ignored. */
void empty_changes(wikidb_changes *out) noexcept;

#endif
