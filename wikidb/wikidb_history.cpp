/* History, revisions, diffs and rollback. */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <new>
#include <optional>
#include <vector>

#include "wikidb_blobs.h"
#include "wikidb_buf.h"
#include "wikidb_change.h"
#include "wikidb_commit.h"
#include "wikidb_ext.h"
#include "wikidb_git.h"
#include "wikidb_history.h"
#include "wikidb_records.h"
#include "wikidb_store.h"
#include "wikidb_util.h"

// Answers questions about the past of a page or of the whole wiki, and can bring an old version
// back as a new commit. The history lists share one source, history_revisions, which asks the
// index first and falls back to git's log; its callers differ only in how they shape the
// revisions, as JSON or as records. Old texts and diffs are first looked up as blobs and otherwise
// requested from git by revision and path. Results are stored in fields of the handle, one per
// kind of answer, so a later call of the same kind replaces the earlier text. Exported functions
// clear the error text on entry, so what it holds afterwards belongs to that call.
static const char k_empty_list[] = "[]";
// Static, so it can be returned when there is no buffer to own a result: an empty page text or
// diff is this string and not null.
static const char k_empty_text[] = "";

namespace {

/* A revision argument git could read as an option, or none at all. */
bool bad_revision(const char *rev, bool allow_empty)
{
    // Null is refused even where an empty revision is allowed. The dash matters because callers
    // place the revision among git's arguments ahead of "--", where options are still recognised.
    return !rev || (!allow_empty && !rev[0]) || rev[0] == '-';
}

/* One line of the log, as spans of git's output. */
struct log_entry {
    // These point into the buffer the log was read into, which has to outlive the entry;
    // history_revisions copies them into strings before its buffer goes.
    std::string_view hash, author, date, summary;
    long long size = 0;
};

/* Splits "hash 0x1F author 0x1F date 0x1F summary"; the summary is the rest
 * of the line.  nullopt when the line has fewer than three separators. */
std::optional<log_entry> split_log_line(std::string_view line)
{
    std::string_view f[4];
    for (int i = 0; i < 3; i++) {
        // Only the first three separators are searched for, so a 0x1F inside the subject stays
        // part of the summary.
        size_t sep = line.find('\x1f');
        if (sep == std::string_view::npos) return std::nullopt;
        f[i] = line.substr(0, sep);
        line.remove_prefix(sep + 1);
    }
    f[3] = line;
    return log_entry{f[0], f[1], f[2], f[3]};
}

/* The entries of "log --format=format:..." output: lines split at '\n', one
 * leading CR dropped, lines that are not entries skipped.  Throws
 * std::bad_alloc. */
std::vector<log_entry> read_log(std::string_view text)
{
    std::vector<log_entry> entries;
    // "format:" puts a line feed between entries and none after the last, hence one more entry
    // than line feeds: two line feeds mean up to three entries.
    entries.reserve(static_cast<size_t>(std::ranges::count(text, '\n')) + 1);
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.starts_with('\r')) line.remove_prefix(1);
        if (line.empty()) continue;
        if (auto e = split_log_line(line)) entries.push_back(*e);
    }
    return entries;
}

/* The decimal number at the start of s after blanks; 0 when there is none. */
long long leading_number(std::string_view s)
{
    // With nothing but blanks the search gives npos, which min turns into the whole length;
    // from_chars then sees an empty range and v stays 0. A number too large for long long also
    // leaves 0.
    s.remove_prefix(std::min(s.find_first_not_of(" \t"), s.size()));
    long long v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

/* The size of rel in each entry's commit: one "cat-file --batch-check" fed
 * with one "hash:path" line per entry.  Sizes stay 0 where git has none. */
void lookup_sizes(const char *root, const char *rel, std::span<log_entry> entries)
{
    if (entries.empty()) return;
    if (strchr(rel, '\n')) {
        /* A path with a line feed cannot go on a line: one lookup each. */
        for (log_entry &e : entries) {
            char object[700];
            snprintf(object, sizeof object, "%.*s:%s", static_cast<int>(e.hash.size()),
                     e.hash.data(), rel);
            const char *argv[] = {"cat-file", "-s", object};
            strbuf out;
            // A failed lookup costs only this entry its size; the loop goes on with the next.
            if (run_git(root, argv, &out) == 0) e.size = leading_number(out.view());
        }
        return;
    }
    strbuf input;
    for (const log_entry &e : entries) {
        // When memory runs out, git is not asked at all and every size stays 0, rather than
        // sending a cut-off question.
        if (strbuf_append_str(&input, e.hash) || strbuf_append(&input, ":", 1) ||
            strbuf_append_str(&input, rel) || strbuf_append(&input, "\n", 1))
            return;
    }
    /* Answers come one line per question, in order: the size alone, or the
     * question followed by " missing". */
    const char *argv[] = {"cat-file", "--batch-check=%(objectsize)"};
    strbuf out;
    if (run_git_input(root, argv, input.view(), &out) != 0) return;
    std::string_view answers = out.view();
    // The n-th answer belongs to the n-th entry, so an answer without a size must still use up its
    // line or all later sizes would shift by one.
    for (log_entry &e : entries) {
        if (answers.empty()) break;
        size_t nl = answers.find('\n');
        std::string_view answer = answers.substr(0, nl);
        // "1234" gives 1234, while "<hash>:<path> missing", as for a commit that deleted the page,
        // contains other characters and leaves the size at 0.
        if (!answer.empty() && answer.find_first_not_of("0123456789") == std::string_view::npos)
            e.size = leading_number(answer);
        if (nl == std::string_view::npos) break;
        answers.remove_prefix(nl + 1);
    }
}

} // namespace

// Strings go through the JSON escaper; the size is formatted beforehand, so that the whole entry
// is one chain of appends that stops at the first failure.
int append_history_entry(strbuf &doc, const index_revision &r, const std::string_view *page)
{
    char size[40];
    snprintf(size, sizeof size, ",\"size\":%lld", r.size);
    // Length to return to if an append fails midway, so that doc never keeps half an object.
    const uint64_t mark = doc.len;
    if (strbuf_append_str(&doc, "{\"hash\":") || strbuf_append_json_str(&doc, r.hash) ||
        strbuf_append_str(&doc, ",\"author\":") || strbuf_append_json_str(&doc, r.author) ||
        strbuf_append_str(&doc, ",\"date\":") || strbuf_append_json_str(&doc, r.date) ||
        strbuf_append_str(&doc, ",\"summary\":") || strbuf_append_json_str(&doc, r.summary) ||
        strbuf_append_str(&doc, size) ||
        (page && (strbuf_append_str(&doc, ",\"page\":") || strbuf_append_json_str(&doc, *page))) ||
        strbuf_append(&doc, "}", 1)) {
        strbuf_truncate(&doc, mark);
        return -1;
    }
    return 0;
}

namespace {

/* The history document of the revisions; "[]" when memory runs out before
 * the first one. */
const char *history_document(std::span<const index_revision> revs, heap_text &field)
{
    strbuf doc;
    if (strbuf_append(&doc, "[", 1) == 0) {
        for (size_t i = 0; i < revs.size(); i++) {
            // Taken before the comma, so that a failed entry takes its separator with it. The list
            // then ends early but remains well-formed.
            const uint64_t mark = doc.len;
            if ((i && strbuf_append(&doc, ",", 1)) ||
                append_history_entry(doc, revs[i], nullptr) != 0) {
                strbuf_truncate(&doc, mark);
                break;
            }
        }
    }
    return finish_json_array(doc, field);
}

} // namespace

// A negative limit selects the unpaged mode, which tolerates failures by returning fewer or no
// revisions; a paged call reports them instead. The offset counts from the newest revision.
int history_revisions(wikidb_handle *h, const page_path *page, long offset, long limit,
                      std::vector<index_revision> &out, long *total)
{
    const bool paged = limit >= 0;
    const char *rel = page ? page->rel : "";
    out.clear();
    if (total) *total = -1;
    if (index_db *index = current_index(h)) {
        // The index is given an empty rel for the whole wiki. SQLite reads the negative limit of
        // an unpaged call as no limit.
        if (index_history(*index, rel, offset, limit, out, paged ? total : nullptr)) return 0;
        if (paged) {
            set_error(WIKIDB_BUSY_ERROR);
            return -1;
        }
        // The index may have failed after delivering some rows; they are dropped before git lists
        // the same history from the start.
        out.clear();
    }
    /* Without the index git walks the history itself. */
    char skip[40], count[40];
    // Both buffers must live until run_git returns, since argv holds only pointers to them.
    snprintf(skip, sizeof skip, "--skip=%ld", offset);
    snprintf(count, sizeof count, "--max-count=%ld", limit);
    std::vector<const char *> argv = {"log", "--format=format:%H%x1f%an%x1f%ad%x1f%s",
                                      "--date=iso"};
    if (paged) argv.insert(argv.end(), {skip, count});
    // The "--" makes git take rel as a path, even if it looks like a revision.
    if (page) argv.insert(argv.end(), {"--", rel});
    strbuf log;
    const int rc = run_git(h->root, argv, &log);
    // Only -1, git not run or timed out, fails a page. A positive exit code, as from a repository
    // without commits, gives an empty list and success, with *total still -1.
    if (rc < 0 && paged) {
        set_error(WIKIDB_BUSY_ERROR);
        return -1;
    }
    /* Cut the output into entries first, so the sizes take one git process. */
    std::vector<log_entry> entries;
    if (rc == 0) entries = read_log(log.view());
    // A commit of the whole wiki has no single file to measure, so sizes stay 0 there.
    if (page) lookup_sizes(h->root, rel, entries);
    out.reserve(entries.size());
    for (const log_entry &e : entries)
        out.push_back({std::string(e.hash), std::string(e.author), std::string(e.date),
                       std::string(e.summary), e.size});
    return 0;
}

// The return value of history_revisions can be ignored here: it returns -1 only for paged calls.
const char *history_json(wikidb_handle *h, const page_path *page)
{
    std::vector<index_revision> revs;
    try {
        history_revisions(h, page, 0, -1, revs, nullptr);
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return k_empty_list;
    }
    const char *result = history_document(revs, h->history_json);
    // Also drops messages left by git runs that failed on the way, since the list counts as a
    // valid answer even when empty.
    clear_error();
    return result;
}

extern "C" const char *wikidb_get_history_json(wikidb_handle *h, const char *title)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return k_empty_list;
    }
    if (!title || !title[0]) return history_json(h, nullptr);
    page_path pp;
    if (page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_get_history_json");
        return k_empty_list;
    }
    return history_json(h, &pp);
}

extern "C" const char *wikidb_get_revision(wikidb_handle *h, const char *title, const char *hash)
{
    clear_error();
    page_path pp;
    if (!h || !title || !title[0] || bad_revision(hash, false) ||
        page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_get_revision");
        return nullptr;
    }
    char object[700];
    std::string blob;
    // Running out of memory here only leaves blob empty, which leads to the slower way by revision
    // and path; the exception must not reach the C caller.
    try {
        blob = page_blob_at(h, pp, hash);
    } catch (const std::bad_alloc &) {
    }
    if (blob.empty() && !page_file_at(h->root, title, pp.rel, hash)) return nullptr;
    // With a blob the object is its bare name; without one it is "hash:path", such as
    // "ab12:pages/Home.wiki".
    snprintf(object, sizeof object, "%s%s%s", blob.empty() ? hash : blob.c_str(),
             blob.empty() ? ":" : "", blob.empty() ? pp.rel : "");
    const char *argv[] = {"show", object};
    strbuf out;
    if (run_git(h->root, argv, &out) != 0) return nullptr;
    h->revision_text = out.release();
    clear_error();
    // A page that was empty at that revision leaves no buffer, so it is returned as "" and null is
    // kept for failures.
    return h->revision_text ? h->revision_text.get() : k_empty_text;
}

extern "C" const char *wikidb_get_diff(wikidb_handle *h, const char *title, const char *from,
                                       const char *to)
{
    clear_error();
    page_path pp;
    if (!h || !title || !title[0] || bad_revision(from, true) || bad_revision(to, true) ||
        page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_get_diff");
        return k_empty_text;
    }
    strbuf out;
    bool done = false;
    try {
        const std::string from_blob = page_blob_at(h, pp, from);
        // The second lookup is skipped once the first found nothing, because the direct diff needs
        // both blobs.
        const std::string to_blob = from_blob.empty() ? std::string() : page_blob_at(h, pp, to);
        done = !to_blob.empty() && diff_blobs_as_path(h->root, from_blob, to_blob, pp.rel, out);
    } catch (const std::bad_alloc &) {
    }
    const char *argv[] = {"diff", from, to, "--", pp.rel};
    /* A failure (a revision git does not know) keeps the runner's message, so
     * that the caller can tell it from two revisions without a difference. */
    if (done)
        clear_error();
    else if (run_git(h->root, argv, &out) != 0)
        out = strbuf();
    else
        clear_error();
    h->diff_text = out.release();
    return h->diff_text ? h->diff_text.get() : k_empty_text;
}

extern "C" int wikidb_rollback(wikidb_handle *h, const char *title, const char *hash,
                               const char *author)
{
    clear_error();
    page_path pp;
    if (!h || bad_revision(hash, false) || page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_rollback");
        return -1;
    }
    return rollback_at(h, title, pp, hash, author);
}

int rollback_at(wikidb_handle *h, const char *title, const page_path &pp, const char *hash,
                const char *author)
{
    /* The old text is written where the page file goes: the same checks
     * as a save's. */
    if (!page_file_at(h->root, title, pp.rel, hash)) return -1;
    page_change change;
    if (change.begin(h->root, pp, true) != 0) return -1;
    // Announced before the checkout, because git's checkout of a path from a revision writes both
    // the index and the working file.
    change.staging();
    const char *argv[] = {"checkout", hash, "--", pp.rel};
    if (run_git(h->root, argv) != 0) return -1;
    char who[256], message[300];
    format_author(author, who);
    snprintf(message, sizeof message, "Rollback %s to %s", title, hash);
    change.committing();
    if (commit_step(h, pp.rel, message, who, false) != 0) return -1;
    // Reached only when the commit succeeded; each earlier return leaves the change without this
    // mark.
    change.committed();
    return 0;
}

extern "C" const char *wikidb_get_history_page_json(wikidb_handle *h, const char *title,
                                                    long offset, long limit)
{
    clear_error();
    // Decides whether pp is filled at all: for the whole wiki it is not, and a null page is passed
    // on in its place.
    const bool whole = !title || !title[0];
    page_path pp;
    if (!h || offset < 0 || limit < 0 || (!whole && page_path_make(h->root, title, &pp) != 0)) {
        set_error("Invalid parameters to wikidb_get_history_page_json");
        return nullptr;
    }
    try {
        std::vector<index_revision> revs;
        long total = -1;
        if (history_revisions(h, whole ? nullptr : &pp, offset, limit, revs, &total) != 0)
            return nullptr;
        // A local owner, so that a list handed out earlier through h->history_json is not
        // overwritten. It must stay in scope until doc has copied the text.
        heap_text list;
        const char *revisions = history_document(revs, list);
        char head[96];
        // The fixed text is 32 characters and two longs take at most 20 each, so 96 is enough. A
        // total of 120 at offset 40 starts {"total":120,"offset":40,"revisions":.
        snprintf(head, sizeof head, "{\"total\":%ld,\"offset\":%ld,\"revisions\":", total, offset);
        strbuf doc;
        if (strbuf_append_str(&doc, head) || strbuf_append_str(&doc, revisions) ||
            strbuf_append(&doc, "}", 1)) {
            set_error("Memory allocation failed");
            return nullptr;
        }
        h->history_page_json = doc.release();
        clear_error();
        return h->history_page_json.get();
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return nullptr;
    }
}

extern "C" int wikidb_get_history_page(wikidb_handle *h, const char *title, long offset,
                                       long limit, wikidb_changes *out)
{
    clear_error();
    empty_changes(out);
    const bool whole = !title || !title[0];
    page_path pp;
    if (!h || !out || offset < 0 || (!whole && page_path_make(h->root, title, &pp) != 0)) {
        set_error("Invalid parameters to wikidb_get_history_page");
        return -1;
    }
    try {
        std::vector<index_revision> revs;
        long total = -1;
        // A negative limit asks for everything, so the offset is replaced by 0 to match the total
        // set below.
        if (history_revisions(h, whole ? nullptr : &pp, limit < 0 ? 0 : offset, limit, revs,
                              &total) != 0)
            return -1;
        // An unpaged call gets no total from history_revisions, but it holds the full list, whose
        // length is the total.
        if (limit < 0) total = static_cast<long>(revs.size());
        h->history_records.clear();
        for (const index_revision &r : revs)
            h->history_records.add(r.hash, r.author, r.date, r.summary, whole ? "" : title,
                                   r.size, 0);
        h->history_records.hand_out(total, out);
        clear_error();
        return 0;
    } catch (const std::bad_alloc &) {
        empty_changes(out);
        set_error("Memory allocation failed");
        return -1;
    }
}
