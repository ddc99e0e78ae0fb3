/* The handle, the repository settings, the page list and recent changes. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "wikidb_internal.h"

static const char k_empty_list[] = "[]";

/* The settings every open guarantees, in the order they are written. */
struct repo_setting {
    const char *section;
    const char *key;
    const char *value;
};
static const repo_setting k_settings[] = {
    {"user", "name", WIKIDB_USER_NAME},
    {"user", "email", WIKIDB_USER_EMAIL},
    {"commit", "gpgsign", "false"},
    {"core", "autocrlf", "false"},
    {"core", "quotepath", "false"},
};
static const int k_setting_count = sizeof k_settings / sizeof k_settings[0];

extern "C" const char *wikidb_version(void)
{
    return "1.0.0";
}

extern "C" const char *wikidb_last_error(void)
{
    return s_last_error;
}

/* Reads a whole small file; null when it cannot. */
static char *read_small_file(const char *path, size_t *len)
{
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    strbuf sb = {nullptr, 0, 0};
    char chunk[8192];
    for (;;) {
        ssize_t r = read(fd, chunk, sizeof chunk);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (r > 0 && strbuf_append(&sb, chunk, static_cast<uint64_t>(r)))) {
            strbuf_free(&sb);
            close(fd);
            return nullptr;
        }
        if (r == 0) break;
    }
    close(fd);
    if (!sb.data) strbuf_append(&sb, "", 0);
    *len = sb.len;
    return sb.data;
}

/* Which settings are not in force as .git/config stands: bit i for setting i.
 * *replace_all gets bit i when setting i is set more than once. */
static unsigned settings_to_write(const char *root, unsigned *replace_all)
{
    const unsigned all = (1u << k_setting_count) - 1;
    *replace_all = 0;
    char path[1100];
    snprintf(path, sizeof path, "%s/.git/config", root);
    size_t len = 0;
    char *text = read_small_file(path, &len);
    if (!text) return all;
    unsigned todo = 0;
    for (int i = 0; i < k_setting_count; i++) {
        char value[256];
        int n = config_lookup(text, len, k_settings[i].section, k_settings[i].key, value,
                              sizeof value);
        if (n < 0) {
            todo = all;
            break;
        }
        if (n == 0 || strcmp(value, k_settings[i].value) != 0) todo |= 1u << i;
        if (n > 1) *replace_all |= 1u << i;
    }
    free(text);
    return todo;
}

static void write_settings(const char *root)
{
    unsigned replace_all;
    if (settings_to_write(root, &replace_all) == 0) return; /* the usual case: no git */
    /* Another process may be setting up the same wiki: decide again under the
     * writers' lock so that two of them do not fight over config.lock. */
    int lock = wiki_lock(root, 0);
    unsigned todo = settings_to_write(root, &replace_all);
    for (int i = 0; i < k_setting_count; i++) {
        if (!(todo & (1u << i))) continue;
        char key[64];
        snprintf(key, sizeof key, "%s.%s", k_settings[i].section, k_settings[i].key);
        if (replace_all & (1u << i)) {
            const char *argv[] = {"config", "--replace-all", key, k_settings[i].value, nullptr};
            run_git(root, argv, nullptr);
        } else {
            const char *argv[] = {"config", key, k_settings[i].value, nullptr};
            run_git(root, argv, nullptr);
        }
    }
    wiki_unlock(lock);
}

extern "C" wikidb_handle *wikidb_open(const char *wiki_root)
{
    clear_error();
    if (!wiki_root || !wiki_root[0]) {
        set_error("Invalid wiki_root parameter");
        return nullptr;
    }
    wikidb_handle *h = static_cast<wikidb_handle *>(calloc(1, sizeof *h));
    if (!h) {
        set_error("Memory allocation failed");
        return nullptr;
    }
    snprintf(h->root, sizeof h->root, "%s", wiki_root);
    size_t n = strlen(h->root);
    while (n > 1 && (h->root[n - 1] == '/' || h->root[n - 1] == '\\')) h->root[--n] = '\0';

    char path[1100];
    mkdir_p(h->root);
    snprintf(path, sizeof path, "%s/pages", h->root);
    mkdir_p(path);
    snprintf(path, sizeof path, "%s/meta", h->root);
    mkdir_p(path);

    snprintf(path, sizeof path, "%s/.git", h->root);
    if (!is_directory(path)) {
        const char *argv[] = {"init", nullptr};
        if (run_git(h->root, argv, nullptr) != 0) {
            free(h);
            return nullptr;
        }
    }
    write_settings(h->root);
    return h;
}

extern "C" void wikidb_close(wikidb_handle *h)
{
    if (!h) return;
    free(h->page_text);
    free(h->history_json);
    free(h->revision_text);
    free(h->diff_text);
    free(h->pages_json);
    free(h->recent_json);
    free(h);
}

/* ---- reading git's output ------------------------------------------------------------ */

/* The next line of text at *pos: skips one leading CR, drops one trailing CR,
 * skips empty lines.  The line is NUL-terminated in place.  Null at the end. */
static char *next_line(char *text, size_t len, size_t *pos, size_t *line_len)
{
    while (*pos < len) {
        char *start = text + *pos;
        char *nl = static_cast<char *>(memchr(start, '\n', len - *pos));
        size_t n = nl ? static_cast<size_t>(nl - start) : len - *pos;
        *pos += n + (nl ? 1 : 0);
        start[n] = '\0';
        if (n && start[0] == '\r') {
            start++;
            n--;
        }
        if (n && start[n - 1] == '\r') start[--n] = '\0';
        if (n == 0) continue;
        *line_len = n;
        return start;
    }
    return nullptr;
}

/* The page name of a path below pages/ ending in .wiki; null otherwise.
 * Unquotes git's quoting and turns '\' into '/' in place. */
static char *page_name_of(char *path, size_t len, size_t *name_len)
{
    len = unquote_git_path(path, len);
    for (size_t i = 0; i < len; i++)
        if (path[i] == '\\') path[i] = '/';
    const size_t pre = 6, suf = 5; /* "pages/", ".wiki" */
    if (len <= pre + suf || memcmp(path, "pages/", pre) != 0 ||
        memcmp(path + len - suf, ".wiki", suf) != 0)
        return nullptr;
    *name_len = len - pre - suf;
    return path + pre;
}

extern "C" const char *wikidb_list_pages_json(wikidb_handle *h, const char *prefix)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return k_empty_list;
    }
    const char *argv[] = {"ls-files", "--cached", "--others", "--exclude-standard", "pages/",
                          nullptr};
    char *out = nullptr;
    int rc = run_git(h->root, argv, &out);
    strbuf doc = {nullptr, 0, 0};
    if (strbuf_append(&doc, "[", 1) == 0 && rc == 0 && out) {
        size_t plen = prefix ? strlen(prefix) : 0;
        size_t len = strlen(out), pos = 0, n, name_len;
        int first = 1;
        char *line;
        while ((line = next_line(out, len, &pos, &n))) {
            char *name = page_name_of(line, n, &name_len);
            if (!name || name_len < plen || (plen && memcmp(name, prefix, plen) != 0)) continue;
            size_t mark = doc.len;
            if ((!first && strbuf_append(&doc, ",", 1)) ||
                strbuf_append_json_strn(&doc, name, name_len)) {
                strbuf_truncate(&doc, mark);
                break;
            }
            first = 0;
        }
    }
    free(out);
    const char *result = finish_json_array(&doc, &h->pages_json);
    clear_error();
    return result;
}

/* Copies at most max bytes of [src, src+n) into dst (max + 1 bytes). */
static void copy_field(char *dst, size_t max, const char *src, size_t n)
{
    if (n > max) n = max;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

extern "C" const char *wikidb_get_recent_changes_json(wikidb_handle *h, int32_t limit)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return k_empty_list;
    }
    char count[32];
    snprintf(count, sizeof count, "-n%d", limit > 0 ? static_cast<int>(limit) : 50);
    const char *argv[] = {"log",
                          count,
                          "--name-status",
                          "--no-renames",
                          "--format=commit:%H%x1f%an%x1f%ad%x1f%s",
                          "--date=iso",
                          nullptr};
    char *out = nullptr;
    int rc = run_git(h->root, argv, &out);
    strbuf doc = {nullptr, 0, 0};
    if (strbuf_append(&doc, "[", 1) == 0 && rc == 0 && out) {
        char hash[128] = "", author[256] = "", date[128] = "", summary[512] = "";
        size_t len = strlen(out), pos = 0, n, name_len;
        int first = 1;
        char *line;
        while ((line = next_line(out, len, &pos, &n))) {
            if (strncmp(line, "commit:", 7) == 0) {
                char *p = line + 7;
                char *s1 = strchr(p, '\x1f');
                if (!s1) continue;
                copy_field(hash, sizeof hash - 1, p, static_cast<size_t>(s1 - p));
                char *s2 = strchr(s1 + 1, '\x1f');
                if (!s2) continue;
                copy_field(author, sizeof author - 1, s1 + 1, static_cast<size_t>(s2 - s1 - 1));
                char *s3 = strchr(s2 + 1, '\x1f');
                if (!s3) continue;
                copy_field(date, sizeof date - 1, s2 + 1, static_cast<size_t>(s3 - s2 - 1));
                copy_field(summary, sizeof summary - 1, s3 + 1, strlen(s3 + 1));
                continue;
            }
            char *tab = strchr(line, '\t');
            if (!tab) continue;
            char *path = tab + 1;
            while (*path == ' ' || *path == '\t') path++;
            char *name = page_name_of(path, strlen(path), &name_len);
            if (!name) continue;
            size_t mark = doc.len;
            if ((!first && strbuf_append(&doc, ",", 1)) ||
                strbuf_append_str(&doc, "{\"hash\":") || strbuf_append_json_str(&doc, hash) ||
                strbuf_append_str(&doc, ",\"author\":") ||
                strbuf_append_json_str(&doc, author) ||
                strbuf_append_str(&doc, ",\"date\":") || strbuf_append_json_str(&doc, date) ||
                strbuf_append_str(&doc, ",\"summary\":") ||
                strbuf_append_json_str(&doc, summary) ||
                strbuf_append_str(&doc, ",\"page\":") ||
                strbuf_append_json_strn(&doc, name, name_len) || strbuf_append(&doc, "}", 1)) {
                strbuf_truncate(&doc, mark);
                break;
            }
            first = 0;
        }
    }
    free(out);
    const char *result = finish_json_array(&doc, &h->recent_json);
    clear_error();
    return result;
}
