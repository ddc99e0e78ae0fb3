/* revisions: the revisions of one page as the history-aware pages use them
 * (history list, old revision view, diffs, restore, feeds), and the entries
 * of recent changes, each a revision_info made from the store's records of
 * changes.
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
#include "wikidb_ext.h"

constexpr size_t revision_min_name = 4;
constexpr size_t revision_max_name = 64;

struct revision_info {
    char hash[revision_max_name + 1] = "";
    char author[128] = "";
    char date[64] = "";
    char summary[256] = "";
    /* The title the page had in this revision (it may since have moved);
     * in recent changes, the page changed. */
    char page[wiki_title_size] = "";
    long long size = 0;
    /* In recent changes: the pages of the same commit not listed. */
    long more = 0;
};

/* true when name can name a revision: revision_min_name to
 * revision_max_name hexadecimal digits. */
bool revision_name_ok(const char *name);

/* The store's record of a change as a revision_info, its texts cut to the
 * fields' sizes: the one reader of the store's changes. */
revision_info revision_from(const wikidb_change &change);

/* The records of a list of changes, in order. */
std::vector<revision_info> revisions_from(const wikidb_changes &changes);

/* The whole history of title (of the whole wiki for ""), newest first, as
 * the store's history document lists it; empty when there is none. */
std::vector<revision_info> revisions_of_history(wikidb_handle *db, const char *title);

/* The changes of recent changes, newest first, one for each page a commit
 * changed among the limit newest commits, at most max_pages of them for
 * each commit (all for max_pages <= 0; the last listed then has "more").
 * False, list empty, when the store could not answer in time. */
bool revisions_of_recent_changes(wikidb_handle *db, int limit, int max_pages, std::vector<revision_info> &list);

/* The revisions of page title, newest first, following the page through
 * its moves.  This reads the page's whole history: the history list and
 * the revision lookups below read a page of it at a time instead. */
std::vector<revision_info> revisions_of_page(wikidb_handle *db, const char *title);

/* Revisions a page of a history list shows. */
constexpr size_t revision_page_size = 50;

/* One page of a history list. */
struct revision_page {
    /* The revisions shown (at most revision_page_size), then the next older
     * one when there is one: it gives the last shown its size change. */
    std::vector<revision_info> list;
    size_t shown = 0;
    /* The place of list[0] in the whole history, 0 for the newest. */
    size_t offset = 0;
    /* Whether older revisions follow this page. */
    bool more = false;
};

/* The page of the history of title (of the whole wiki when title is "")
 * that starts offset revisions after the newest, each with its size; an
 * offset past the end gives the last page.  The page's history is read a
 * page at a time; where it ends on this page, it goes on past the moves
 * that brought the page to its title, as revisions_of_page does.  False
 * when the store could not answer in time. */
bool revisions_page(wikidb_handle *db, const char *title, size_t offset, revision_page &page);

/* A revision of a page found by name, with its neighbours in the page's
 * history (followed through moves). */
struct revision_context {
    revision_info rev;
    /* The next newer and next older revisions, when there are. */
    bool has_newer = false, has_older = false;
    revision_info newer, older;
    /* The page's newest revision. */
    char newest[revision_max_name + 1] = "";
    /* rev's place in the history, 0 for the newest. */
    size_t pos = 0;
};

enum class revision_lookup { found, missing, busy };

/* Finds the revision that name names among the revisions of title
 * (followed through moves), the newest match winning as with revision_find.
 * The newest page of the history is asked first, so that a recent revision
 * (the usual one, reached from recent changes or the history's first page)
 * costs one page of it; an older one costs the page's whole history.  busy
 * when the store could not answer in time. */
revision_lookup revision_locate(wikidb_handle *db, const char *title, const char *name, revision_context &ctx);

/* The index in list of the revision that name (checked with
 * revision_name_ok first) names, its hash or a prefix of it; the newest
 * match wins.  list.size() when there is none. */
size_t revision_find(const std::vector<revision_info> &list, const char *name);

/* Writes "N bytes" and the change from the revision before as "+N", "-N"
 * or "0"; `older` is null for the first revision of a page. */
void revision_write_size(FILE *out, const revision_info &rev, const revision_info *older);

#endif
