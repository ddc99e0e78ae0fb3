/* The page list with what the index knows of each listed page file, and
 * the search's counts of query terms built on it.
 *
 * The page list is read, and every indexed file's state is compared with
 * the index's record of it, each on a thread of its own while the caller
 * asks the index its questions.  The list then
 * decides which pages there are, as it does for wikidb_list_pages_json; the
 * index only answers for the files it holds exactly as they are on disk. */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "wikidb_buf.h"
#include "wikidb_build.h"
#include "wikidb_ext.h"
#include "wikidb_listing.h"
#include "wikidb_paths.h"
#include "wikidb_scan.h"
#include "wikidb_store.h"
#include "wikidb_thread.h"
#include "wikidb_util.h"

/* The listing into listing and the index's texts, checked against the
 * files, into scan.texts, with meanwhile run as scan_pages says.  False
 * when the pages could not be listed.  Throws std::bad_alloc. */
static bool read_pages(wikidb_handle *h, int root_fd, int pages_fd, page_scan &scan, strbuf &listing,
                       const index_db *&used,
                       const std::function<void(index_db *, const text_rows &)> &meanwhile)
{
    /* The page list is read on a thread of its own from the start, and the
     * files are compared with the index's rows on another once the rows are
     * loaded, while the caller asks the index.  A row that could not be
     * checked stays not fresh, and is read. */
    int rc = -1;
    const auto list = [&]() noexcept {
        try {
            rc = list_page_files(h->root, &listing);
        } catch (const std::bad_alloc &) {
            rc = -1;
        }
    };
    std::thread lister = start_thread(list);
    const auto check = [&]() noexcept {
        try {
            index_check_rows(scan.texts, root_fd, pages_fd);
        } catch (const std::bad_alloc &) {
        }
    };
    std::thread checker;
    try {
        index_db *index = root_fd >= 0 ? current_index(h) : nullptr;
        if (index && !index_text_rows(*index, scan.texts)) {
            index = nullptr;
            scan.texts = text_rows();
        }
        used = index;
        checker = start_thread(check);
        meanwhile(index, scan.texts);
    } catch (...) {
        join(checker);
        join(lister);
        throw;
    }
    join(checker);
    join(lister);
    return rc == 0;
}

bool scan_pages(wikidb_handle *h, std::string_view prefix, page_scan &scan,
                const std::function<void(index_db *, const text_rows &)> &meanwhile,
                const scanned_page_fn &on_page)
{
    scan = page_scan();
    const unique_fd root_fd = page_root_open(h->root);
    std::string_view ignored;
    const unique_fd pages_fd = root_fd ? page_dir_walk(root_fd.get(), "pages/-", false, &ignored)
                                       : unique_fd();
    /* A kept handle need not list and look at every page file again while
     * nothing in the pages tree or the repository has changed since it
     * last did: what it found then is what it would find now.  The watch
     * is asked once more after the index is brought up to date, which may
     * itself write.  Without a watch every scan reads everything. */
    wikidb_handle::scan_memo &memo = h->last_scan;
    strbuf read_listing;
    const strbuf *listing = &read_listing;
    index_db *index = nullptr;
    if (root_fd && memo.valid && memo.watch.quiet() && (index = current_index(h)) == memo.index &&
        memo.watch.quiet()) {
        scan.texts = memo.texts;
        meanwhile(index, scan.texts);
        listing = &memo.listing;
    } else {
        memo.valid = false;
        memo.terms.clear();
        const bool watched = h->kept && memo.watch.arm(h->root);
        const index_db *used = nullptr;
        if (!read_pages(h, root_fd.get(), pages_fd.get(), scan, read_listing, used, meanwhile)) return false;
        if (watched) {
            memo.listing = strbuf();
            if (strbuf_append(&memo.listing, read_listing.view().data(), read_listing.len) != 0)
                throw std::bad_alloc();
            memo.texts = scan.texts;
            memo.index = used;
            memo.valid = true;
        }
    }

    constexpr std::string_view folder = "pages/";
    std::string leaf;
    size_t next_row = 0; /* git lists in path order: the next row is met at once */
    for_each_listed_page(listing->view(), prefix, [&](std::string_view name, std::string_view path) {
        /* Listed only when the file is a regular one reached without
         * following a link, as in wikidb_list_pages_json. */
        const bool in_top = path.starts_with(folder) &&
                            path.find('/', folder.size()) == std::string_view::npos;
        const long k = scan.texts.find(path, &next_row);
        bool plain;
        if (!in_top) {
            plain = page_file_is_plain(root_fd.get(), path);
        } else if (!pages_fd) {
            plain = false;
        } else if (k >= 0 && scan.texts.rows[static_cast<size_t>(k)].plain) {
            plain = true;
        } else {
            /* Not known to the index, or not seen as a plain file a moment
             * ago: looked at again now. */
            struct stat st;
            leaf.assign(path.substr(folder.size()));
            plain = fstatat(pages_fd.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(st.st_mode);
        }
        if (!plain) return true;
        /* A '\' in git's path names another file than the title does (it
         * reads as '/'): such a page is read by its title, never counted. */
        const bool by_title = path.find('\\') == std::string_view::npos;
        const bool fresh = k >= 0 && by_title && scan.texts.rows[static_cast<size_t>(k)].fresh;
        if (!fresh && by_title) scan.stale.emplace_back(path);
        return on_page(name, path, fresh ? k : -1);
    });
    return true;
}

void refresh_stale_texts(wikidb_handle *h, const page_scan &scan)
{
    if (h->index && !scan.stale.empty() && !texts_left_to_build(h, scan.stale.size()))
        index_refresh_texts(*h->index, h->root, scan.stale, k_text_refresh_ms);
    clear_error();
}

/* Search terms whose counts a kept handle remembers: a term's are two
 * numbers for each indexed page, some hundreds of kilobytes in a large
 * wiki. */
constexpr size_t k_memo_terms = 8;

extern "C" int wikidb_search_pages(wikidb_handle *h, const char *const *terms, size_t n_terms,
                                   wikidb_titles *pages, const int64_t **counts)
{
    clear_error();
    if (counts) *counts = nullptr;
    if (pages) *pages = {};
    if (!h || !pages || (n_terms > 0 && !terms)) {
        set_error("Invalid parameters to wikidb_search_pages");
        return -1;
    }
    try {
        const size_t stride = 2 * n_terms;
        std::vector<int64_t> by_row;
        std::vector<char> counted(n_terms, 0);
        page_scan scan;
        title_records &list = h->search_list;
        list.clear();
        std::vector<long> row_of_page;
        /* The terms counted afresh, for the memo. */
        std::vector<size_t> fresh;
        wikidb_handle::scan_memo &memo = h->last_scan;
        scan_pages(
            h, "", scan,
            [&](index_db *index, const text_rows &texts) {
                if (!index) return;
                /* A row the index finds no occurrence in holds none. */
                by_row.assign(texts.rows.size() * stride, 0);
                for (size_t t = 0; t < n_terms; t++) {
                    const auto known = std::find_if(memo.terms.begin(), memo.terms.end(),
                                                    [&](const auto &k) { return k.term == terms[t]; });
                    if (!memo.valid || known == memo.terms.end()) {
                        counted[t] = index_count_term(*index, terms[t], texts, by_row, stride, 2 * t);
                        fresh.push_back(t);
                        continue;
                    }
                    counted[t] = known->counted;
                    for (size_t k = 0; k < texts.rows.size(); k++) {
                        by_row[k * stride + 2 * t] = known->counts[2 * k];
                        by_row[k * stride + 2 * t + 1] = known->counts[2 * k + 1];
                    }
                }
            },
            [&](std::string_view name, std::string_view path, long row) {
                /* Without the headings as the extractor reads them the
                 * index cannot tell the heading counts: the page is read,
                 * and read into the index for the next search. */
                if (row >= 0 && !scan.texts.rows[static_cast<size_t>(row)].linked) {
                    if (h->link_extractor) scan.stale.emplace_back(path);
                    row = -1;
                }
                list.add(name);
                row_of_page.push_back(row);
                return true;
            });
        if (memo.valid) {
            const size_t rows = memo.texts.rows.size();
            for (const size_t t : fresh) {
                if (memo.terms.size() >= k_memo_terms) memo.terms.erase(memo.terms.begin());
                auto &kept = memo.terms.emplace_back();
                kept.term = terms[t];
                kept.counted = counted[t];
                kept.counts.resize(2 * rows);
                for (size_t k = 0; k < rows && !by_row.empty(); k++) {
                    kept.counts[2 * k] = by_row[k * stride + 2 * t];
                    kept.counts[2 * k + 1] = by_row[k * stride + 2 * t + 1];
                }
            }
        }
        h->search_counts.assign(row_of_page.size() * stride, -1);
        for (size_t i = 0; i < row_of_page.size(); i++) {
            if (row_of_page[i] < 0) continue;
            const int64_t *from = by_row.data() + static_cast<size_t>(row_of_page[i]) * stride;
            int64_t *to = h->search_counts.data() + i * stride;
            for (size_t t = 0; t < n_terms; t++) {
                if (!counted[t]) continue;
                to[2 * t] = from[2 * t];
                to[2 * t + 1] = from[2 * t + 1];
            }
        }
        refresh_stale_texts(h, scan);
        list.hand_out(pages);
        if (counts) *counts = h->search_counts.data();
        clear_error();
        return 0;
    } catch (const std::bad_alloc &) {
        *pages = {};
        if (counts) *counts = nullptr;
        set_error("Memory allocation failed");
        return -1;
    }
}
