/* History, revisions, diffs and rollback. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "wikidb_internal.h"

static const char k_empty_list[] = "[]";
static const char k_empty_text[] = "";

/* A revision argument git could read as an option, or none at all. */
static int bad_revision(const char *rev, int allow_empty)
{
    return !rev || (!allow_empty && !rev[0]) || rev[0] == '-';
}

struct log_entry {
    const char *hash, *author, *date, *summary;
    long long size;
};

/* Splits "hash 0x1F author 0x1F date 0x1F summary" in place; 0 when the line
 * has fewer than three separators. */
static int split_log_line(char *line, log_entry *e)
{
    char *f[3];
    char *p = line;
    for (int i = 0; i < 3; i++) {
        f[i] = strchr(p, '\x1f');
        if (!f[i]) return 0;
        *f[i] = '\0';
        p = f[i] + 1;
    }
    e->hash = line;
    e->author = f[0] + 1;
    e->date = f[1] + 1;
    e->summary = f[2] + 1;
    e->size = 0;
    return 1;
}

static long long leading_number(const char *s)
{
    while (*s == ' ' || *s == '\t') s++;
    long long v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
    return v;
}

/* The size of rel in each entry's commit: one "cat-file --batch-check" fed
 * with one "hash:path" line per entry.  Sizes stay 0 where git has none. */
static void lookup_sizes(const char *root, const char *rel, log_entry *entries, size_t count)
{
    if (count == 0) return;
    if (strchr(rel, '\n')) {
        /* A path with a line feed cannot go on a line: one lookup each. */
        for (size_t i = 0; i < count; i++) {
            char object[700];
            snprintf(object, sizeof object, "%s:%s", entries[i].hash, rel);
            const char *argv[] = {"cat-file", "-s", object, nullptr};
            char *out = nullptr;
            if (run_git(root, argv, &out) == 0 && out) entries[i].size = leading_number(out);
            free(out);
        }
        return;
    }
    strbuf input = {nullptr, 0, 0};
    for (size_t i = 0; i < count; i++) {
        if (strbuf_append_str(&input, entries[i].hash) || strbuf_append(&input, ":", 1) ||
            strbuf_append_str(&input, rel) || strbuf_append(&input, "\n", 1)) {
            strbuf_free(&input);
            return;
        }
    }
    /* Answers come one line per question, in order: the size alone, or the
     * question followed by " missing". */
    const char *argv[] = {"cat-file", "--batch-check=%(objectsize)", nullptr};
    char *out = nullptr;
    int rc = run_git_input(root, argv, input.data, input.len, &out);
    strbuf_free(&input);
    if (rc == 0 && out) {
        char *p = out;
        for (size_t i = 0; i < count && *p; i++) {
            char *nl = strchr(p, '\n');
            size_t n = nl ? static_cast<size_t>(nl - p) : strlen(p);
            size_t digits = strspn(p, "0123456789");
            if (digits > 0 && digits == n) entries[i].size = leading_number(p);
            if (!nl) break;
            p = nl + 1;
        }
    }
    free(out);
}

extern "C" const char *wikidb_get_history_json(wikidb_handle *h, const char *title)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return k_empty_list;
    }
    int whole = !title || !title[0];
    page_path pp;
    if (!whole && page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_get_history_json");
        return k_empty_list;
    }
    const char *argv[] = {"log", "--format=format:%H%x1f%an%x1f%ad%x1f%s", "--date=iso",
                          whole ? nullptr : "--", whole ? nullptr : pp.rel, nullptr};
    char *out = nullptr;
    int rc = run_git(h->root, argv, &out);

    /* Cut the output into entries first, so the sizes take one git process. */
    log_entry *entries = nullptr;
    size_t count = 0;
    if (rc == 0 && out) {
        size_t lines = 1;
        for (const char *p = out; *p; p++) lines += *p == '\n';
        entries = static_cast<log_entry *>(malloc(lines * sizeof *entries));
        for (char *line = out; entries && line;) {
            char *nl = strchr(line, '\n');
            if (nl) *nl = '\0';
            if (*line == '\r') line++;
            if (*line && split_log_line(line, &entries[count])) count++;
            line = nl ? nl + 1 : nullptr;
        }
    }
    if (!whole) lookup_sizes(h->root, pp.rel, entries, count);

    strbuf doc = {nullptr, 0, 0};
    if (strbuf_append(&doc, "[", 1) == 0) {
        for (size_t i = 0; i < count; i++) {
            char size[40];
            snprintf(size, sizeof size, ",\"size\":%lld}", entries[i].size);
            uint64_t mark = doc.len;
            if ((i && strbuf_append(&doc, ",", 1)) || strbuf_append_str(&doc, "{\"hash\":") ||
                strbuf_append_json_str(&doc, entries[i].hash) ||
                strbuf_append_str(&doc, ",\"author\":") ||
                strbuf_append_json_str(&doc, entries[i].author) ||
                strbuf_append_str(&doc, ",\"date\":") ||
                strbuf_append_json_str(&doc, entries[i].date) ||
                strbuf_append_str(&doc, ",\"summary\":") ||
                strbuf_append_json_str(&doc, entries[i].summary) || strbuf_append_str(&doc, size)) {
                strbuf_truncate(&doc, mark);
                break;
            }
        }
    }
    free(entries);
    free(out);
    const char *result = finish_json_array(&doc, &h->history_json);
    clear_error();
    return result;
}

extern "C" const char *wikidb_get_revision(wikidb_handle *h, const char *title, const char *hash)
{
    clear_error();
    page_path pp;
    if (!h || !title || !title[0] || bad_revision(hash, 0) ||
        page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_get_revision");
        return nullptr;
    }
    char object[700];
    snprintf(object, sizeof object, "%s:%s", hash, pp.rel);
    const char *argv[] = {"show", object, nullptr};
    char *out = nullptr;
    if (run_git(h->root, argv, &out) != 0) {
        free(out);
        return nullptr;
    }
    free(h->revision_text);
    h->revision_text = out;
    clear_error();
    return out ? out : k_empty_text;
}

extern "C" const char *wikidb_get_diff(wikidb_handle *h, const char *title, const char *from,
                                       const char *to)
{
    clear_error();
    page_path pp;
    if (!h || !title || !title[0] || bad_revision(from, 1) || bad_revision(to, 1) ||
        page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_get_diff");
        return k_empty_text;
    }
    const char *argv[] = {"diff", from, to, "--", pp.rel, nullptr};
    char *out = nullptr;
    run_git(h->root, argv, &out);
    free(h->diff_text);
    h->diff_text = out;
    clear_error();
    return out ? out : k_empty_text;
}

extern "C" int wikidb_rollback(wikidb_handle *h, const char *title, const char *hash,
                               const char *author)
{
    clear_error();
    page_path pp;
    if (!h || bad_revision(hash, 0) || page_path_make(h->root, title, &pp) != 0) {
        set_error("Invalid parameters to wikidb_rollback");
        return -1;
    }
    int lock = wiki_lock(h->root, 1);
    int result = -1;
    const char *argv[] = {"checkout", hash, "--", pp.rel, nullptr};
    if (run_git(h->root, argv, nullptr) == 0) {
        char who[256], message[300];
        format_author(author, who);
        snprintf(message, sizeof message, "Rollback %s to %s", title, hash);
        result = commit_step(h->root, message, who, 0);
    }
    wiki_unlock(lock);
    return result;
}
