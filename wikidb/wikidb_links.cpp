/* What links here: the pages whose text links or redirects to a title,
 * and the pages a category holds.
 *
 * The index records, with each page text it holds, the titles the text
 * links to as the caller's extractor reads them.  A question is then one
 * query, asked while the page list is read and every file compared with
 * the index (scan_pages); a page the index does not know as it is on disk
 * (edited outside the wiki, new, indexed before its links were) is read
 * and its links extracted here, and read into the index for the next
 * question while time lasts.  Either way the extractor decides, so both
 * give one answer. */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "wikidb_buf.h"
#include "wikidb_ext.h"
#include "wikidb_paths.h"
#include "wikidb_scan.h"
#include "wikidb_store.h"
#include "wikidb_util.h"

namespace {

/* What text does with title, as extract reads it, and, when it files
 * the page in title as a category, its sort key there. */
struct title_use {
    link_kind kind = link_none;
    bool in_category = false;
    std::string sort_key;
};

title_use use_in_text(index_link_extractor extract, const char *text, const char *title)
{
    struct question {
        const char *title;
        title_use use;
    } q{title, {}};
    extract(
        text,
        [](void *data, const char *target, int names) {
            auto *q = static_cast<question *>(data);
            if (names == WIKIDB_NAMES_HEADING || !target) return;
            if (names == WIKIDB_NAMES_CATEGORY) {
                const size_t n = strlen(q->title);
                if (strncmp(target, q->title, n) != 0 || (target[n] != '\n' && target[n] != '\0')) return;
                if (!q->use.in_category && target[n] == '\n') q->use.sort_key = target + n + 1;
                q->use.in_category = true;
            } else if (strcmp(target, q->title) != 0) {
                return;
            }
            const link_kind kind = names == WIKIDB_NAMES_REDIRECT ? link_redirect : link_to;
            if (kind > q->use.kind) q->use.kind = kind;
        },
        &q);
    return q.use;
}

/* What the page file rel below root does with title, read from disk as
 * wikidb_get_page reads it: nothing when it cannot be read. */
title_use use_on_disk(index_link_extractor extract, const char *root, const char *rel, const char *title)
{
    unique_fd fd = page_file_open(root, rel);
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) return {};
    strbuf sb;
    strbuf_read_fd(&sb, fd.get(), static_cast<uint64_t>(st.st_size));
    if (!sb.data) return {};
    return use_in_text(extract, sb.data, title);
}

} // namespace

extern "C" int wikidb_set_link_extractor(wikidb_handle *h, wikidb_link_extractor extract,
                                         const char *version)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return -1;
    }
    try {
        h->link_version = version ? version : "";
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
    h->link_extractor = extract;
    /* As in opened_index: an index still holding another version's links
     * is not used. */
    if (h->index && !index_set_link_extractor(*h->index, extract, h->link_version))
        h->index.reset();
    return 0;
}

extern "C" int wikidb_find_backlinks(wikidb_handle *h, const char *title, wikidb_backlinks *out)
{
    clear_error();
    if (out) *out = {};
    if (!h || !title || !out || !h->link_extractor) {
        set_error("Invalid parameters to wikidb_find_backlinks");
        return -1;
    }
    try {
        title_records &links = h->backlinks, &redirects = h->redirects;
        links.clear();
        redirects.clear();
        std::vector<std::pair<int64_t, link_kind>> kinds;
        bool asked = false;
        page_path pp;
        page_scan scan;
        scan_pages(
            h, "", scan,
            [&](index_db *index, const text_rows &) {
                asked = index && index_link_kinds(*index, title, kinds);
            },
            [&](std::string_view name, std::string_view path, long row) {
                if (name == title) return true;
                link_kind kind = link_none;
                const text_row *r = row >= 0 && asked ? &scan.texts.rows[static_cast<size_t>(row)]
                                                      : nullptr;
                if (r && r->linked) {
                    const auto it = std::ranges::lower_bound(
                        kinds, r->id, {}, &std::pair<int64_t, link_kind>::first);
                    if (it != kinds.end() && it->first == r->id) kind = it->second;
                } else {
                    /* The page's text is that of the file its title names,
                     * which is the listed one unless git's path holds a
                     * '\\'. */
                    const std::string name_text(name);
                    if (page_path_make(h->root, name_text.c_str(), &pp) != 0) return true;
                    kind = use_on_disk(h->link_extractor, h->root, pp.rel, title).kind;
                    /* Known as it is, but not its links: they are read
                     * into the index for the next question. */
                    if (r) scan.stale.emplace_back(path);
                }
                if (kind == link_to)
                    links.add(name);
                else if (kind == link_redirect)
                    redirects.add(name);
                return true;
            });
        refresh_stale_texts(h, scan);
        links.hand_out(&out->links);
        redirects.hand_out(&out->redirects);
        clear_error();
        return 0;
    } catch (const std::bad_alloc &) {
        *out = {};
        set_error("Memory allocation failed");
        return -1;
    }
}

extern "C" int wikidb_category_members(wikidb_handle *h, const char *category, wikidb_category *out)
{
    clear_error();
    if (out) *out = {};
    if (!h || !category || !out || !h->link_extractor) {
        set_error("Invalid parameters to wikidb_category_members");
        return -1;
    }
    try {
        title_records &pages = h->category_pages, &keys = h->category_keys;
        pages.clear();
        keys.clear();
        std::vector<std::pair<int64_t, std::string>> members;
        bool asked = false;
        page_path pp;
        page_scan scan;
        scan_pages(
            h, "", scan,
            [&](index_db *index, const text_rows &) {
                asked = index && index_category_members(*index, category, members);
            },
            [&](std::string_view name, std::string_view path, long row) {
                const text_row *r = row >= 0 && asked ? &scan.texts.rows[static_cast<size_t>(row)]
                                                      : nullptr;
                if (r && r->linked) {
                    const auto it = std::ranges::lower_bound(
                        members, r->id, {}, &std::pair<int64_t, std::string>::first);
                    if (it != members.end() && it->first == r->id) {
                        pages.add(name);
                        keys.add(it->second);
                    }
                    return true;
                }
                /* As wikidb_find_backlinks reads a page the index does not
                 * know as it is. */
                const std::string name_text(name);
                if (page_path_make(h->root, name_text.c_str(), &pp) != 0) return true;
                const title_use use = use_on_disk(h->link_extractor, h->root, pp.rel, category);
                if (r) scan.stale.emplace_back(path);
                if (use.in_category) {
                    pages.add(name);
                    keys.add(use.sort_key);
                }
                return true;
            });
        refresh_stale_texts(h, scan);
        pages.hand_out(&out->pages);
        keys.hand_out(&out->sort_keys);
        clear_error();
        return 0;
    } catch (const std::bad_alloc &) {
        *out = {};
        set_error("Memory allocation failed");
        return -1;
    }
}
