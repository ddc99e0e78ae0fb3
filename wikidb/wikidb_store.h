/* The handle and the reading of page listings (wikidb_store.cpp).  Not
 * exported from the shared library.
 *
 * Ownership: every text the handle hands out is held by a heap_text inside
 * the handle; the handle itself crosses the C boundary of wikidb.h, made by
 * wikidb_open and freed by wikidb_close.
 *
 * Exceptions: none leaves an exported function.  Buffers and the runner
 * report running out of memory as a result; the exports that parse with
 * std::string or std::vector catch std::bad_alloc and fail with an error
 * text.
 */
#ifndef HALBRIN_WIKIDB_STORE_H
#define HALBRIN_WIKIDB_STORE_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wikidb.h"
#include "wikidb_buf.h"
#include "wikidb_index.h"
#include "wikidb_records.h"
#include "wikidb_watch.h"

/* Every result text is owned here and replaced by the next call of the same
 * operation; wikidb_close frees them all. */
struct wikidb_handle {
    char root[1024];
    heap_text page_text;
    heap_text history_json;
    heap_text revision_text;
    heap_text diff_text;
    heap_text pages_json;
    heap_text recent_json;
    heap_text merge_text;
    heap_text page_revision;
    heap_text follow_json;
    heap_text between_diff;
    /* Results of the front end's own operations (ext/wikidb_ext.h). */
    heap_text history_page_json;
    heap_text recent_page_json;
    change_records history_records;
    change_records follow_records;
    change_records recent_records;
    /* The wiki's index, opened by the first operation that wants it. */
    index_ptr index;
    /* After a failed open: when (now_ms) to try again. */
    long long index_retry_at = 0;
    /* The index file opened, so that a handle kept across requests notices
     * it removed or replaced (wikidb_renew). */
    dev_t index_dev = 0;
    ino_t index_ino = 0;
    /* The results of wikidb_search_pages and of wikidb_list_pages. */
    title_records search_list;
    title_records page_list;
    std::vector<int64_t> search_counts;
    /* How page texts' links and headings are read, and the version of
     * those rules (wikidb_set_link_extractor); the two lists of
     * wikidb_find_backlinks. */
    index_link_extractor link_extractor = nullptr;
    std::string link_version;
    /* The program that builds the index in the background; empty: none
     * (wikidb_set_index_builder). */
    std::string index_builder;
    title_records backlinks;
    title_records redirects;
    /* Uploaded files: the bytes of wikidb_get_file, the list of
     * wikidb_list_files, the history of wikidb_get_file_history. */
    strbuf file_bytes;
    title_records file_list;
    change_records file_history;
    /* The two lists of wikidb_category_members. */
    title_records category_pages;
    title_records category_keys;
    /* The texts and conflicted pages of wikidb_get_sync_status. */
    std::vector<std::string> sync_texts;
    title_records sync_conflicts;
    /* Renewed at least once (wikidb_renew): kept across requests. */
    bool kept = false;
    /* What the last page scan of a kept handle found (wikidb_scan.cpp):
     * the page listing and the index's texts checked against the files,
     * which hold while the watch armed before that scan stays quiet and
     * the index is the one then used. */
    struct scan_memo {
        change_watch watch;
        bool valid = false;
        strbuf listing;
        text_rows texts;
        const index_db *index = nullptr;
        /* Search terms counted in those texts, as index_count_term counts
         * them (two numbers a row), the latest last: a term searched for
         * again costs no query while the memo holds. */
        struct term_counts {
            std::string term;
            bool counted = false;
            std::vector<int64_t> counts;
        };
        std::vector<term_counts> terms;
    } last_scan;
};

/* Calls on_page(name, path) for each page file of a listing by
 * k_page_list_command whose page name begins with prefix, in the listing's
 * order, until it returns false: name with git's quoting undone and '\'
 * read as '/', path the file's path below the root as git names it,
 * unquoted.  Throws std::bad_alloc. */
void for_each_listed_page(std::string_view listing, std::string_view prefix,
                          const std::function<bool(std::string_view, std::string_view)> &on_page);

#endif
