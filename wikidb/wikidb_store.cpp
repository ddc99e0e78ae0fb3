/* The handle, the repository settings, the page list and recent changes. */
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "wikidb_buf.h"
#include "wikidb_change.h"
#include "wikidb_ext.h"
#include "wikidb_git.h"
#include "wikidb_listing.h"
#include "wikidb_paths.h"
#include "wikidb_store.h"
#include "wikidb_sync.h"
#include "wikidb_util.h"

static const char k_empty_list[] = "[]";

/* The settings every open guarantees, in the order they are written. */
struct repo_setting {
    const char *section;
    const char *key;
    const char *value;
};
static const repo_setting k_settings[] = {
    {"user", "name", WIKIDB_USER_NAME}, {"user", "email", WIKIDB_USER_EMAIL},
    {"commit", "gpgsign", "false"},     {"core", "autocrlf", "false"},
    {"core", "quotepath", "false"},
};
static const int k_setting_count = sizeof k_settings / sizeof k_settings[0];

extern "C" const char *wikidb_version(void)
{
    return HALBRIN_VERSION;
}

extern "C" const char *wikidb_last_error(void)
{
    return last_error_text();
}

/* Reads a whole small file into text; false when it cannot. */
static bool read_small_file(const char *path, strbuf &text)
{
    unique_fd fd = open_fd(path, O_RDONLY);
    return fd && strbuf_read_fd(&text, fd.get(), 1024) == 0;
}

/* Which settings are not in force as .git/config stands: bit i for setting i
 * (all of them when the file cannot be read or judged).  *replace_all gets
 * bit i when setting i is set more than once. */
static unsigned settings_to_write(const char *root, unsigned *replace_all)
{
    const unsigned all = (1u << k_setting_count) - 1;
    *replace_all = 0;
    char path[1100];
    snprintf(path, sizeof path, "%s/.git/config", root);
    strbuf text;
    if (!read_small_file(path, text)) return all;
    unsigned todo = 0;
    for (int i = 0; i < k_setting_count; i++) {
        char value[256];
        int n = config_lookup(text.view(), k_settings[i].section, k_settings[i].key, value,
                              sizeof value);
        if (n < 0) return all;
        if (n == 0 || strcmp(value, k_settings[i].value) != 0) todo |= 1u << i;
        if (n > 1) *replace_all |= 1u << i;
    }
    return todo;
}

/* Makes the repository and writes the settings that are not in force.  Two
 * processes that find them missing at once must not both set up (git's init
 * and config lock files would collide): the work is done under the writers'
 * lock, after looking again.  0 on success; -1 with the runner's message when
 * "init" fails.  The settings' results are ignored. */
static int set_up_repository(const char *root)
{
    char git_dir[1100];
    snprintf(git_dir, sizeof git_dir, "%s/.git", root);
    unsigned replace_all;
    if (is_directory(git_dir) && settings_to_write(root, &replace_all) == 0)
        return 0; /* the usual case: no git */
    unique_fd lock = wiki_lock(root, false);
    if (!is_directory(git_dir)) {
        const char *argv[] = {"init"};
        if (run_git(root, argv) != 0) return -1;
    }
    unsigned todo = settings_to_write(root, &replace_all);
    for (int i = 0; i < k_setting_count; i++) {
        if (!(todo & (1u << i))) continue;
        char key[64];
        snprintf(key, sizeof key, "%s.%s", k_settings[i].section, k_settings[i].key);
        if (replace_all & (1u << i)) {
            const char *argv[] = {"config", "--replace-all", key, k_settings[i].value};
            run_git(root, argv);
        } else {
            const char *argv[] = {"config", key, k_settings[i].value};
            run_git(root, argv);
        }
    }
    return 0;
}

/* A change or sync round that a writer recorded and did not finish (it was killed) is
 * mended at once when no writer is at work, so that readers never see its
 * text; a writer at work mends it itself before its own change. */
static void mend_unfinished_change(const char *root)
{
    char intent[1200], sync_intent[1200];
    snprintf(intent, sizeof intent, "%s/%s", root, WIKIDB_INTENT_NAME);
    snprintf(sync_intent, sizeof sync_intent, "%s/.git/%s", root, WIKIDB_SYNC_INTENT_LEAF);
    if (access(intent, F_OK) != 0 && access(sync_intent, F_OK) != 0) return;
    unique_fd lock = wiki_try_lock(root);
    if (lock) repair_dead_writer(root);
}

/* What every open does to the wiki at root: its folders made, the
 * repository set up and a killed writer's change mended.  0 on success; -1
 * with the runner's message when the repository cannot be made. */
static int prepare_root(const char *root)
{
    char path[1100];
    mkdir_p(root);
    snprintf(path, sizeof path, "%s/pages", root);
    mkdir_p(path);
    snprintf(path, sizeof path, "%s/meta", root);
    mkdir_p(path);
    if (set_up_repository(root) != 0) return -1;
    mend_unfinished_change(root);
    clear_error();
    return 0;
}

extern "C" wikidb_handle *wikidb_open(const char *wiki_root)
{
    clear_error();
    if (!wiki_root || !wiki_root[0]) {
        set_error("Invalid wiki_root parameter");
        return nullptr;
    }
    std::unique_ptr<wikidb_handle> h(new (std::nothrow) wikidb_handle{});
    if (!h) {
        set_error("Memory allocation failed");
        return nullptr;
    }
    snprintf(h->root, sizeof h->root, "%s", wiki_root);
    size_t n = strlen(h->root);
    while (n > 1 && (h->root[n - 1] == '/' || h->root[n - 1] == '\\')) h->root[--n] = '\0';
    if (prepare_root(h->root) != 0) return nullptr;
    return h.release();
}

extern "C" int wikidb_renew(wikidb_handle *h)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return -1;
    }
    /* The index is kept only while its file is the one opened: a removed
     * or replaced file is someone's wish for another index. */
    struct stat st;
    char index_path[1200];
    snprintf(index_path, sizeof index_path, "%s/.git/%s", h->root, WIKIDB_INDEX_NAME);
    if (h->index && (stat(index_path, &st) != 0 || st.st_dev != h->index_dev || st.st_ino != h->index_ino))
        h->index.reset();
    try {
        wikidb_handle fresh{};
        memcpy(fresh.root, h->root, sizeof fresh.root);
        fresh.index = std::move(h->index);
        fresh.index_dev = h->index_dev;
        fresh.index_ino = h->index_ino;
        fresh.link_extractor = h->link_extractor;
        fresh.link_version = std::move(h->link_version);
        fresh.index_builder = std::move(h->index_builder);
        fresh.kept = true;
        fresh.last_scan = std::move(h->last_scan);
        *h = std::move(fresh);
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
    return prepare_root(h->root);
}

extern "C" void wikidb_close(wikidb_handle *h)
{
    delete h;
}

/* ---- reading git's output ------------------------------------------------------------ */

namespace {

/* The lines of a text: one leading and one trailing CR dropped, empty lines
 * skipped. */
class line_reader {
public:
    explicit line_reader(std::string_view text) : rest_(text) {}
    /* The next line, or nullopt at the end. */
    std::optional<std::string_view> next()
    {
        while (!rest_.empty()) {
            size_t nl = rest_.find('\n');
            std::string_view line = rest_.substr(0, nl);
            rest_.remove_prefix(nl == std::string_view::npos ? rest_.size() : nl + 1);
            if (line.starts_with('\r')) line.remove_prefix(1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!line.empty()) return line;
        }
        return std::nullopt;
    }

private:
    std::string_view rest_;
};

/* The page name of a path below pages/ ending in .wiki, after git's quoting
 * is undone and '\' turned into '/' (in scratch when either changes it);
 * nullopt for any other path.  Throws std::bad_alloc. */
std::optional<std::string_view> page_name_of(std::string_view path, std::string &scratch)
{
    constexpr std::string_view pre = "pages/", suf = ".wiki";
    path = unquote_git_path(path, scratch);
    if (path.find('\\') != std::string_view::npos) {
        if (path.data() != scratch.data()) scratch.assign(path);
        std::ranges::replace(scratch, '\\', '/');
        path = scratch;
    }
    if (path.size() <= pre.size() + suf.size() || !path.starts_with(pre) || !path.ends_with(suf))
        return std::nullopt;
    return path.substr(pre.size(), path.size() - pre.size() - suf.size());
}

/* The title a path of a "log --name-status" listing stands for in recent
 * changes: the page's title, or "File:N" for the uploaded file "files/N";
 * nullopt for any other path.  Throws std::bad_alloc. */
std::optional<std::string> recent_title_of(std::string_view path)
{
    std::string scratch;
    if (auto page = page_name_of(path, scratch)) return std::string(*page);
    auto name = change_name_of_rel(unquote_git_path(path, scratch));
    if (!name) return std::nullopt;
    return change_title_of(*name);
}

} // namespace

void for_each_listed_page(std::string_view listing, std::string_view prefix,
                          const std::function<bool(std::string_view, std::string_view)> &on_page)
{
    std::string scratch, file;
    line_reader lines(listing);
    while (auto line = lines.next()) {
        auto name = page_name_of(*line, scratch);
        if (!name || !name->starts_with(prefix)) continue;
        if (!on_page(*name, unquote_git_path(*line, file))) return;
    }
}

namespace {

/* Appends name to doc, an open JSON array of page names (after a comma
 * unless first).  0 on success; -1 when memory runs out, doc unchanged. */
int append_page_name(strbuf &doc, std::string_view name, bool first)
{
    const uint64_t mark = doc.len;
    if ((!first && strbuf_append(&doc, ",", 1)) || strbuf_append_json_str(&doc, name)) {
        strbuf_truncate(&doc, mark);
        return -1;
    }
    return 0;
}

/* Calls take(name) for each page named in an ls-files listing of the wiki
 * at root that begins with prefix, leaving out those whose file is a
 * symbolic link or lies beyond one (git lists links it tracks); stops at the
 * first call that returns false. */
template <typename Take>
void for_each_page_name(const char *root, std::string_view listing, std::string_view prefix, Take take)
{
    const unique_fd root_fd = page_root_open(root);
    /* Most pages sit right in pages/: one pass over that folder answers for
     * all of them, instead of a walk to each file. */
    const std::unordered_set<std::string> top = page_dir_plain_files(root_fd.get(), "pages");
    constexpr std::string_view folder = "pages/";
    std::string leaf;
    for_each_listed_page(listing, prefix, [&](std::string_view name, std::string_view path) {
        const bool in_top = path.starts_with(folder) &&
                            path.find('/', folder.size()) == std::string_view::npos;
        if (in_top ? !top.contains(leaf.assign(path.substr(folder.size())))
                   : !page_file_is_plain(root_fd.get(), path))
            return true;
        return take(name);
    });
}

/* The commit a "commit:" line of recent changes describes.  Each field is cut
 * to the length it always had. */
struct commit_fields {
    std::string_view hash, author, date, summary;
};

/* Moves the text before the next 0x1F of rest (cut to max bytes) into field
 * and drops it and the separator from rest; false when there is none. */
bool take_field(std::string_view &rest, std::string_view &field, size_t max)
{
    size_t sep = rest.find('\x1f');
    if (sep == std::string_view::npos) return false;
    field = rest.substr(0, std::min(sep, max));
    rest.remove_prefix(sep + 1);
    return true;
}

/* Reads "hash 0x1F author 0x1F date 0x1F summary" into c field by field: a
 * line with fewer separators changes the fields before the missing one. */
void read_commit_line(std::string_view rest, commit_fields &c)
{
    if (!take_field(rest, c.hash, 127) || !take_field(rest, c.author, 255) ||
        !take_field(rest, c.date, 127))
        return;
    c.summary = rest.substr(0, 511);
}

/* Appends to doc, an open JSON array, one entry per page or uploaded file
 * named in a "log --name-status" listing (recent_title_of); stops like
 * append_page_names. */
void append_recent_changes(std::string_view log, strbuf &doc)
{
    commit_fields c;
    line_reader lines(log);
    bool first = true;
    while (auto line = lines.next()) {
        if (line->starts_with("commit:")) {
            read_commit_line(line->substr(7), c);
            continue;
        }
        size_t tab = line->find('\t');
        if (tab == std::string_view::npos) continue;
        std::string_view path = line->substr(tab + 1);
        path.remove_prefix(std::min(path.find_first_not_of(" \t"), path.size()));
        auto name = recent_title_of(path);
        if (!name) continue;
        uint64_t mark = doc.len;
        if ((!first && strbuf_append(&doc, ",", 1)) || strbuf_append_str(&doc, "{\"hash\":") ||
            strbuf_append_json_str(&doc, c.hash) || strbuf_append_str(&doc, ",\"author\":") ||
            strbuf_append_json_str(&doc, c.author) || strbuf_append_str(&doc, ",\"date\":") ||
            strbuf_append_json_str(&doc, c.date) || strbuf_append_str(&doc, ",\"summary\":") ||
            strbuf_append_json_str(&doc, c.summary) || strbuf_append_str(&doc, ",\"page\":") ||
            strbuf_append_json_str(&doc, *name) || strbuf_append(&doc, "}", 1)) {
            strbuf_truncate(&doc, mark);
            return;
        }
        first = false;
    }
}

/* The commits of a "log --name-status" listing with at most max_pages
 * titles each (all when max_pages < 0; recent_title_of), for the bounded
 * recent changes.
 * Throws std::bad_alloc. */
std::vector<index_change> read_recent_log(std::string_view log, long max_pages)
{
    std::vector<index_change> commits;
    commit_fields c;
    line_reader lines(log);
    while (auto line = lines.next()) {
        if (line->starts_with("commit:")) {
            read_commit_line(line->substr(7), c);
            commits.push_back({{std::string(c.hash), std::string(c.author), std::string(c.date),
                                std::string(c.summary), 0},
                               {},
                               0});
            continue;
        }
        size_t tab = line->find('\t');
        if (tab == std::string_view::npos || commits.empty()) continue;
        std::string_view path = line->substr(tab + 1);
        path.remove_prefix(std::min(path.find_first_not_of(" \t"), path.size()));
        auto name = recent_title_of(path);
        if (!name) continue;
        index_change &last = commits.back();
        if (max_pages < 0 || last.page_count < max_pages) last.pages.emplace_back(*name);
        last.page_count++;
    }
    return commits;
}

/* git's log of the n newest commits with the pages each changed, in the
 * form read_recent_log and append_recent_changes read; run_git's result. */
int run_recent_log(const char *root, int n, strbuf *out)
{
    char count[32];
    snprintf(count, sizeof count, "-n%d", n);
    const char *argv[] = {"log",
                          count,
                          "--name-status",
                          "--no-renames",
                          "--format=commit:%H%x1f%an%x1f%ad%x1f%s",
                          "--date=iso"};
    return run_git(root, argv, out);
}

/* Calls entry(hash, author, date, summary, name, more) for each page name of
 * the commits, in order, each field cut as append_recent_changes cuts it
 * and '\\' in a name read as '/'; more is the number of pages a commit
 * changed beyond those it lists, on its last entry, else 0.  Stops when
 * entry returns false.  Throws std::bad_alloc. */
template <typename F> void each_recent_entry(std::span<const index_change> commits, F entry)
{
    std::string name;
    for (const index_change &c : commits) {
        const index_revision &r = c.rev;
        const long more = c.page_count - static_cast<long>(c.pages.size());
        for (const std::string &page : c.pages) {
            name = page;
            std::ranges::replace(name, '\\', '/');
            if (!entry(std::string_view(r.hash).substr(0, 127),
                       std::string_view(r.author).substr(0, 255),
                       std::string_view(r.date).substr(0, 127),
                       std::string_view(r.summary).substr(0, 511), std::string_view(name),
                       more > 0 && &page == &c.pages.back() ? more : 0))
                return;
        }
    }
}

/* Appends to doc, an open JSON array, one entry per page name of the
 * commits, as append_recent_changes writes them from git's log; the last
 * entry of a commit that changed more pages than it lists gets "more", the
 * number left out.  Stops like append_recent_changes.  Throws
 * std::bad_alloc. */
void append_indexed_changes(std::span<const index_change> commits, strbuf &doc)
{
    bool first = true;
    each_recent_entry(commits, [&](std::string_view hash, std::string_view author,
                                   std::string_view date, std::string_view summary,
                                   std::string_view name, long more) {
        const uint64_t mark = doc.len;
        char tail[48] = "}";
        if (more > 0) snprintf(tail, sizeof tail, ",\"more\":%ld}", more);
        if ((!first && strbuf_append(&doc, ",", 1)) || strbuf_append_str(&doc, "{\"hash\":") ||
            strbuf_append_json_str(&doc, hash) || strbuf_append_str(&doc, ",\"author\":") ||
            strbuf_append_json_str(&doc, author) || strbuf_append_str(&doc, ",\"date\":") ||
            strbuf_append_json_str(&doc, date) || strbuf_append_str(&doc, ",\"summary\":") ||
            strbuf_append_json_str(&doc, summary) || strbuf_append_str(&doc, ",\"page\":") ||
            strbuf_append_json_str(&doc, name) || strbuf_append_str(&doc, tail)) {
            strbuf_truncate(&doc, mark);
            return false;
        }
        first = false;
        return true;
    });
}

/* The commits of recent changes, the n newest with at most most page names
 * each (all when most < 0): from the index when it can answer, else from
 * git.  0 on success; -1 with WIKIDB_BUSY_ERROR when git ran out of time.
 * Throws std::bad_alloc. */
int recent_commits(wikidb_handle *h, int n, long most, std::vector<index_change> &commits)
{
    index_db *index = current_index(h);
    if (index && index_recent(*index, n, most, commits)) return 0;
    strbuf out;
    const int rc = run_recent_log(h->root, n, &out);
    if (rc < 0) {
        set_error(WIKIDB_BUSY_ERROR);
        return -1;
    }
    commits.clear();
    if (rc == 0) commits = read_recent_log(out.view(), most);
    return 0;
}

} // namespace

extern "C" const char *wikidb_list_pages_json(wikidb_handle *h, const char *prefix)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return k_empty_list;
    }
    strbuf out;
    int rc = list_page_files(h->root, &out);
    strbuf doc;
    try {
        bool first = true;
        /* A name that does not fit ends the list where it stood. */
        if (strbuf_append(&doc, "[", 1) == 0 && rc == 0)
            for_each_page_name(h->root, out.view(), prefix ? prefix : "", [&](std::string_view name) {
                if (append_page_name(doc, name, first) != 0) return false;
                first = false;
                return true;
            });
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return k_empty_list;
    }
    const char *result = finish_json_array(doc, h->pages_json);
    clear_error();
    return result;
}

extern "C" int wikidb_list_pages(wikidb_handle *h, const char *prefix, wikidb_titles *pages)
{
    clear_error();
    if (pages) *pages = {};
    if (!h || !pages) {
        set_error("Invalid parameters to wikidb_list_pages");
        return -1;
    }
    try {
        title_records &list = h->page_list;
        list.clear();
        strbuf out;
        if (list_page_files(h->root, &out) == 0)
            for_each_page_name(h->root, out.view(), prefix ? prefix : "", [&](std::string_view name) {
                list.add(name);
                return true;
            });
        list.hand_out(pages);
    } catch (const std::bad_alloc &) {
        h->page_list.clear();
        set_error("Memory allocation failed");
        return -1;
    }
    return 0;
}

extern "C" const char *wikidb_get_recent_changes_json(wikidb_handle *h, int32_t limit)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return k_empty_list;
    }
    const int n = limit > 0 ? static_cast<int>(limit) : 50;
    if (index_db *index = current_index(h)) {
        std::vector<index_change> commits;
        strbuf doc;
        try {
            if (index_recent(*index, n, -1, commits)) {
                if (strbuf_append(&doc, "[", 1) == 0) append_indexed_changes(commits, doc);
                const char *result = finish_json_array(doc, h->recent_json);
                clear_error();
                return result;
            }
        } catch (const std::bad_alloc &) {
            set_error("Memory allocation failed");
            return k_empty_list;
        }
    }
    strbuf out;
    const int rc = run_recent_log(h->root, n, &out);
    strbuf doc;
    try {
        if (strbuf_append(&doc, "[", 1) == 0 && rc == 0) append_recent_changes(out.view(), doc);
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return k_empty_list;
    }
    const char *result = finish_json_array(doc, h->recent_json);
    clear_error();
    return result;
}

extern "C" const char *wikidb_get_recent_changes_page_json(wikidb_handle *h, int32_t limit,
                                                           int32_t max_pages)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return nullptr;
    }
    const int n = limit > 0 ? static_cast<int>(limit) : 50;
    const long most = max_pages > 0 ? max_pages : -1;
    try {
        std::vector<index_change> commits;
        if (recent_commits(h, n, most, commits) != 0) return nullptr;
        strbuf doc;
        if (strbuf_append(&doc, "[", 1) == 0) append_indexed_changes(commits, doc);
        const char *result = finish_json_array(doc, h->recent_page_json);
        clear_error();
        return result;
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return nullptr;
    }
}

extern "C" int wikidb_get_recent_changes_page(wikidb_handle *h, int32_t limit, int32_t max_pages,
                                              wikidb_changes *out)
{
    clear_error();
    empty_changes(out);
    if (!h || !out) {
        set_error("Invalid parameters to wikidb_get_recent_changes_page");
        return -1;
    }
    const int n = limit > 0 ? static_cast<int>(limit) : 50;
    const long most = max_pages > 0 ? max_pages : -1;
    try {
        std::vector<index_change> commits;
        if (recent_commits(h, n, most, commits) != 0) return -1;
        change_records &records = h->recent_records;
        records.clear();
        each_recent_entry(commits, [&](std::string_view hash, std::string_view author,
                                       std::string_view date, std::string_view summary,
                                       std::string_view name, long more) {
            records.add(hash, author, date, summary, name, 0, more);
            return true;
        });
        records.hand_out(0, out);
        out->total = static_cast<long>(out->count);
        clear_error();
        return 0;
    } catch (const std::bad_alloc &) {
        empty_changes(out);
        set_error("Memory allocation failed");
        return -1;
    }
}
