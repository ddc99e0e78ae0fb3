#include "revisions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hb_escape.h"
#include "wikidb_ext.h"

namespace {

bool s_is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

/* The revisions of title (the whole wiki for "") from offset on, at most
 * limit of them, as the store's paged history gives them, and how many
 * there are in all (-1 when the store does not know without walking the
 * whole repository).  False when the store gave no answer. */
bool s_window(wikidb_handle *db, const char *title, size_t offset, size_t limit, std::vector<revision_info> &list,
              long &total) {
    wikidb_changes changes{};
    if (wikidb_get_history_page(db, title, static_cast<long>(offset), static_cast<long>(limit), &changes) != 0)
        return false;
    list = revisions_from(changes);
    total = changes.total;
    return true;
}

void s_fill_context(const std::vector<revision_info> &list, size_t i, revision_context &ctx) {
    ctx.rev = list[i];
    ctx.pos = i;
    ctx.has_older = i + 1 < list.size();
    if (ctx.has_older) ctx.older = list[i + 1];
    if (i > 0) {
        ctx.has_newer = true;
        ctx.newer = list[i - 1];
    }
}

}  // namespace

bool revision_name_ok(const char *name) {
    if (!name) return false;
    const size_t n = std::strlen(name);
    if (n < revision_min_name || n > revision_max_name) return false;
    for (size_t i = 0; i < n; ++i)
        if (!s_is_hex(name[i])) return false;
    return true;
}

revision_info revision_from(const wikidb_change &change) {
    revision_info rev;
    hb_strlcpy(rev.hash, change.hash, sizeof rev.hash);
    hb_strlcpy(rev.author, change.author, sizeof rev.author);
    hb_strlcpy(rev.date, change.date, sizeof rev.date);
    hb_strlcpy(rev.summary, change.summary, sizeof rev.summary);
    hb_strlcpy(rev.page, change.page, sizeof rev.page);
    rev.size = change.size;
    rev.more = change.more;
    return rev;
}

std::vector<revision_info> revisions_from(const wikidb_changes &changes) {
    std::vector<revision_info> list;
    list.reserve(changes.count);
    for (size_t i = 0; i < changes.count; ++i)
        list.push_back(revision_from(changes.items[i]));
    return list;
}

std::vector<revision_info> revisions_of_page(wikidb_handle *db, const char *title) {
    wikidb_changes changes{};
    wikidb_get_history_follow(db, title, &changes);
    return revisions_from(changes);
}

std::vector<revision_info> revisions_of_history(wikidb_handle *db, const char *title) {
    wikidb_changes changes{};
    wikidb_get_history_page(db, title, 0, -1, &changes);
    return revisions_from(changes);
}

bool revisions_of_recent_changes(wikidb_handle *db, int limit, int max_pages, std::vector<revision_info> &list) {
    wikidb_changes changes{};
    const bool answered = wikidb_get_recent_changes_page(db, limit, max_pages, &changes) == 0;
    list = revisions_from(changes);
    return answered;
}

size_t revision_find(const std::vector<revision_info> &list, const char *name) {
    if (!revision_name_ok(name)) return list.size();
    const size_t n = std::strlen(name);
    for (size_t i = 0; i < list.size(); ++i)
        if (std::strncmp(list[i].hash, name, n) == 0) return i;
    return list.size();
}

void revision_write_size(FILE *out, const revision_info &rev, const revision_info *older) {
    std::fprintf(out, "%lld bytes", rev.size);
    const long long change = rev.size - (older ? older->size : 0);
    const char *cls = change > 0 ? "tsy-size-up" : change < 0 ? "tsy-size-down" : "tsy-size-same";
    std::fprintf(out, " <span class=\"%s\">(%s%lld)</span>", cls, change > 0 ? "+" : "", change);
}

bool revisions_page(wikidb_handle *db, const char *title, size_t offset, revision_page &page) {
    /* One more than is shown: the next older revision gives the last one
     * shown its size change, and tells whether there are more. */
    const size_t want = revision_page_size + 1;
    std::vector<revision_info> list;
    long total = -1;
    if (!s_window(db, title, offset, want, list, total)) return false;
    const auto last_page = [](size_t count) { return (count - 1) / revision_page_size * revision_page_size; };
    if (title[0] && list.size() < want) {
        /* The page's own history ends here; the history it had under its
         * earlier titles follows. */
        const std::vector<revision_info> all = revisions_of_page(db, title);
        if (!all.empty() && offset >= all.size()) offset = last_page(all.size());
        list.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(offset, all.size())),
                    all.begin() + static_cast<std::ptrdiff_t>(std::min(offset + want, all.size())));
    } else if (list.empty() && total > 0 && offset > 0) {
        offset = last_page(static_cast<size_t>(total));
        if (!s_window(db, title, offset, want, list, total)) return false;
    }
    page.offset = offset;
    page.shown = std::min(list.size(), revision_page_size);
    page.more = list.size() > revision_page_size;
    page.list = std::move(list);
    return true;
}

revision_lookup revision_locate(wikidb_handle *db, const char *title, const char *name, revision_context &ctx) {
    if (!revision_name_ok(name)) return revision_lookup::missing;
    const size_t n = std::strlen(name);
    std::vector<revision_info> list;
    long total = -1;
    if (!s_window(db, title, 0, revision_page_size + 1, list, total)) return revision_lookup::busy;
    /* The last of the window is left to the whole history, which holds its
     * older neighbour. */
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        if (std::strncmp(list[i].hash, name, n) != 0) continue;
        hb_strlcpy(ctx.newest, list[0].hash, sizeof ctx.newest);
        s_fill_context(list, i, ctx);
        return revision_lookup::found;
    }
    /* An older revision: paging on would cost more queries than reading
     * the followed history once. */
    list = revisions_of_page(db, title);
    const size_t i = revision_find(list, name);
    if (i == list.size()) return revision_lookup::missing;
    hb_strlcpy(ctx.newest, list[0].hash, sizeof ctx.newest);
    s_fill_context(list, i, ctx);
    return revision_lookup::found;
}
