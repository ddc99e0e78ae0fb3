/* Moving a page, and the history and diffs that follow a page through its
 * moves. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>
#include <vector>

#include "wikidb_ext.h"
#include "wikidb_internal.h"
#include "wikidb_paths.h"

namespace {

constexpr std::string_view k_pages_prefix = "pages/";
constexpr std::string_view k_page_suffix = ".wiki";
/* Revision names in the URLs are abbreviated or full commit hashes. */
constexpr size_t k_min_hash_len = 4;
constexpr size_t k_max_hash_len = 64;

bool is_hash(const char *rev)
{
    if (!rev) return false;
    const size_t n = strlen(rev);
    if (n < k_min_hash_len || n > k_max_hash_len) return false;
    for (size_t i = 0; i < n; i++)
        if (!strchr("0123456789abcdefABCDEF", rev[i])) return false;
    return true;
}

/* The title a page path names ("pages/T.wiki" gives "T"); empty for a path
 * outside the pages. */
std::string_view title_of_path(std::string_view path)
{
    if (!path.starts_with(k_pages_prefix) || !path.ends_with(k_page_suffix)) return {};
    path.remove_prefix(k_pages_prefix.size());
    path.remove_suffix(k_page_suffix.size());
    return path;
}

/* Takes back a move that could not be committed: the index entries of both
 * paths as HEAD has them, the file under its old name again. */
void undo_move(const char *root, const page_path &from, const page_path &to)
{
    const char *reset[] = {"reset", "-q", "HEAD", "--", from.rel, to.rel};
    run_git(root, reset);
    rename(to.full, from.full);
}

/* One revision of a followed history. */
struct follow_entry {
    std::string_view hash, author, date, summary;
    std::string path;
    long long size = 0;
};

/* The entries of "log -z --follow --name-status" with a 0x1E before each
 * header line: hash, author, date and summary split by 0x1F, a line feed,
 * then the status and one path (two for a rename or copy, the second being
 * the page's name in that commit), each ending in a NUL.  Throws
 * std::bad_alloc. */
std::vector<follow_entry> read_follow_log(std::string_view text)
{
    std::vector<follow_entry> entries;
    std::string scratch;
    while (!text.empty()) {
        size_t start = text.find('\x1e');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start + 1);
        size_t end = text.find('\x1e');
        std::string_view record = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);

        size_t nl = record.find('\n');
        std::string_view header = record.substr(0, nl);
        std::string_view f[4];
        bool ok = true;
        for (int i = 0; i < 3 && ok; i++) {
            size_t sep = header.find('\x1f');
            ok = sep != std::string_view::npos;
            if (!ok) break;
            f[i] = header.substr(0, sep);
            header.remove_prefix(sep + 1);
        }
        if (!ok || nl == std::string_view::npos) continue;
        f[3] = header;
        /* The status, then the paths; the last path named is the page's. */
        std::string_view fields = record.substr(nl + 1), path;
        for (int i = 0; !fields.empty(); i++) {
            size_t z = fields.find('\0');
            std::string_view field = fields.substr(0, z);
            fields.remove_prefix(z == std::string_view::npos ? fields.size() : z + 1);
            if (field.empty()) break;
            if (i > 0) path = field;
        }
        if (path.empty()) continue;
        entries.push_back({f[0], f[1], f[2], f[3], std::string(unquote_git_path(path, scratch))});
    }
    return entries;
}

/* The size of each entry's page file in its commit, from one "cat-file
 * --batch-check" run; 0 where the file is not in the commit. */
void lookup_follow_sizes(const char *root, std::vector<follow_entry> &entries)
{
    strbuf input;
    for (const follow_entry &e : entries) {
        /* A path with a line feed cannot be asked on a line: no size. */
        if (e.path.find('\n') != std::string::npos) return;
        if (strbuf_append_str(&input, e.hash) || strbuf_append(&input, ":", 1) ||
            strbuf_append_str(&input, e.path) || strbuf_append(&input, "\n", 1))
            return;
    }
    if (entries.empty()) return;
    const char *argv[] = {"cat-file", "--batch-check=%(objectsize)"};
    strbuf out;
    if (run_git_input(root, argv, input.view(), &out) != 0) return;
    std::string_view answers = out.view();
    for (follow_entry &e : entries) {
        size_t nl = answers.find('\n');
        std::string_view answer = answers.substr(0, nl);
        if (!answer.empty() && answer.find_first_not_of("0123456789") == std::string_view::npos)
            e.size = strtoll(std::string(answer).c_str(), nullptr, 10);
        if (nl == std::string_view::npos) break;
        answers.remove_prefix(nl + 1);
    }
}

} // namespace

int wikidb_move_page(wikidb_handle *h, const char *from, const char *to, const char *author,
                     const char *summary, int leave_redirect)
{
    clear_error();
    page_path src, dst;
    if (!h || page_path_make(h->root, from, &src) != 0 || page_path_make(h->root, to, &dst) != 0 ||
        strcmp(src.rel, dst.rel) == 0) {
        set_error("Invalid parameters to wikidb_move_page");
        return -1;
    }
    unique_fd lock = wiki_lock(h->root, true);
    /* Both paths are walked without following links: a linked page or
     * folder (from a pushed commit) is neither moved nor written through. */
    if (!page_file_open(h->root, src.rel)) {
        set_error("Page not found: %s", from);
        return -1;
    }
    std::string_view dst_leaf;
    unique_fd dst_dir = page_dir_open(h->root, dst.rel, true, &dst_leaf);
    struct stat st;
    if (!dst_dir) {
        set_error("Refusing to move a page to %s: %s", to, strerror(errno));
        return -1;
    }
    if (fstatat(dst_dir.get(), dst_leaf.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        set_error("Page already exists: %s", to);
        return -1;
    }

    const char *mv[] = {"mv", "--", src.rel, dst.rel};
    if (run_git(h->root, mv) != 0) return -1;
    if (leave_redirect) {
        std::string text;
        try {
            text = std::string("#REDIRECT [[") + to + "]]\n";
        } catch (const std::bad_alloc &) {
            undo_move(h->root, src, dst);
            set_error("Memory allocation failed");
            return -1;
        }
        std::string_view src_leaf;
        unique_fd src_dir = page_dir_open(h->root, src.rel, false, &src_leaf);
        const char *add[] = {"add", "--", src.rel};
        if (!src_dir || write_page_file(src_dir.get(), src_leaf.data(), src.full, text.c_str()) != 0 ||
            run_git(h->root, add) != 0) {
            undo_move(h->root, src, dst);
            return -1;
        }
    }
    char who[256], message[700];
    format_author(author, who);
    if (summary && summary[0])
        snprintf(message, sizeof message, "%s", summary);
    else
        snprintf(message, sizeof message, "Move %s to %s", from, to);
    if (commit_step(h->root, message, who, false) != 0) {
        char failure[2048];
        snprintf(failure, sizeof failure, "%s", last_error_text());
        undo_move(h->root, src, dst);
        set_error("%s", failure);
        return -1;
    }
    return 0;
}

const char *wikidb_get_history_follow_json(wikidb_handle *h, const char *title)
{
    clear_error();
    page_path pp;
    if (!h || page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_get_history_follow_json");
        return "[]";
    }
    const char *argv[] = {"log", "-z", "--follow", "--name-status",
                          "--format=format:%x1e%H%x1f%an%x1f%ad%x1f%s", "--date=iso", "--", pp.rel};
    strbuf out;
    const int rc = run_git(h->root, argv, &out);
    strbuf doc;
    try {
        std::vector<follow_entry> entries;
        if (rc == 0) entries = read_follow_log(out.view());
        lookup_follow_sizes(h->root, entries);
        if (strbuf_append(&doc, "[", 1) == 0) {
            for (size_t i = 0; i < entries.size(); i++) {
                const follow_entry &e = entries[i];
                char size[40];
                snprintf(size, sizeof size, ",\"size\":%lld,\"page\":", e.size);
                const uint64_t mark = doc.len;
                if ((i && strbuf_append(&doc, ",", 1)) || strbuf_append_str(&doc, "{\"hash\":") ||
                    strbuf_append_json_str(&doc, e.hash) || strbuf_append_str(&doc, ",\"author\":") ||
                    strbuf_append_json_str(&doc, e.author) || strbuf_append_str(&doc, ",\"date\":") ||
                    strbuf_append_json_str(&doc, e.date) || strbuf_append_str(&doc, ",\"summary\":") ||
                    strbuf_append_json_str(&doc, e.summary) || strbuf_append_str(&doc, size) ||
                    strbuf_append_json_str(&doc, title_of_path(e.path)) || strbuf_append(&doc, "}", 1)) {
                    strbuf_truncate(&doc, mark);
                    break;
                }
            }
        }
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return "[]";
    }
    const char *result = finish_json_array(doc, h->follow_json);
    clear_error();
    return result;
}

const char *wikidb_get_diff_between(wikidb_handle *h, const char *from_title, const char *from,
                                    const char *to_title, const char *to)
{
    clear_error();
    page_path a, b;
    if (!h || !is_hash(from) || !is_hash(to) || page_path_make(h->root, from_title, &a) != 0 ||
        page_path_make(h->root, to_title, &b) != 0) {
        set_error("Invalid parameters to wikidb_get_diff_between");
        return nullptr;
    }
    char old_object[700], new_object[700];
    snprintf(old_object, sizeof old_object, "%s:%s", from, a.rel);
    snprintf(new_object, sizeof new_object, "%s:%s", to, b.rel);
    const char *argv[] = {"diff", old_object, new_object};
    strbuf out;
    if (run_git(h->root, argv, &out) != 0) return nullptr;
    h->between_diff = out.release();
    clear_error();
    return h->between_diff ? h->between_diff.get() : "";
}
