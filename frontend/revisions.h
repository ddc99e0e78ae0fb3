/* revisions: the revisions of one page as the history-aware pages use them
 * (history list, old revision view, diffs, restore), read from the store's
 * history documents with their string escapes decoded.
 *
 * A revision is named in URLs by its commit hash, in full or abbreviated to
 * at least revision_min_name bytes; revision_find accepts such a name only
 * when it is a revision of the page, so nothing a request names reaches git
 * unchecked.
 */
#ifndef HALBRIN_REVISIONS_H
#define HALBRIN_REVISIONS_H

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

#include "wiki_db.h"

constexpr size_t revision_min_name = 4;
constexpr size_t revision_max_name = 64;

struct revision_info {
    char hash[revision_max_name + 1] = "";
    char author[128] = "";
    char date[64] = "";
    char summary[256] = "";
    /* The title the page had in this revision (it may since have moved). */
    char page[wiki_title_size] = "";
    long long size = 0;
};

/* true when name can name a revision: revision_min_name to
 * revision_max_name hexadecimal digits. */
bool revision_name_ok(const char *name);

/* The entries of a store history document (an array of flat objects with
 * "hash", "author", "date", "summary", "size" and, when followed across
 * moves, "page"), newest first.  Values are decoded and cut to the fields'
 * sizes; an entry without "page" gets default_page.  Stops at the first
 * text that is not such an entry. */
std::vector<revision_info> revisions_parse(std::string_view doc, const char *default_page);

/* The revisions of page title, newest first, following the page through
 * its moves. */
std::vector<revision_info> revisions_of_page(wikidb_handle *db, const char *title);

/* The index in list of the revision that name (checked with
 * revision_name_ok first) names, its hash or a prefix of it; the newest
 * match wins.  list.size() when there is none. */
size_t revision_find(const std::vector<revision_info> &list, const char *name);

/* Writes "N bytes" and the change from the revision before as "+N", "-N"
 * or "0"; `older` is null for the first revision of a page. */
void revision_write_size(FILE *out, const revision_info &rev, const revision_info *older);

#endif
