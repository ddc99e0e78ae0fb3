/* Descriptors, folders, quoting, paths, authors, messages and the reading
 * of git's config file. */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "wikidb_buf.h"
#include "wikidb_ext.h"
#include "wikidb_store.h"
#include "wikidb_util.h"

/* ---- descriptors ---------------------------------------------------------------- */

unique_fd open_fd(const char *path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return unique_fd(fd);
}

/* ---- directories -------------------------------------------------------------- */

bool is_directory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void mkdir_p(const char *path)
{
    size_t n = strlen(path);
    if (n >= 1024 || n == 0) return;
    if (is_directory(path)) return; /* the usual case: one status query */
    char buf[1024];
    memcpy(buf, path, n + 1);
    for (size_t i = 1; i < n; i++) {
        if (buf[i] != '/') continue;
        buf[i] = '\0';
        if (!is_directory(buf)) mkdir(buf, 0777);
        buf[i] = '/';
    }
    mkdir(buf, 0777);
}

/* ---- Windows command-line quoting ---------------------------------------------- */

static void append_backslashes(strbuf *cmd, size_t n)
{
    for (size_t i = 0; i < n; i++) strbuf_append(cmd, "\\", 1);
}

/* Backslashes are literal except in a run that ends in a quote or at the end
 * of the argument (before our closing quote): those runs are doubled. */
void win_quote_arg(strbuf *cmd, std::string_view arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        strbuf_append_str(cmd, arg);
        return;
    }
    strbuf_append(cmd, "\"", 1);
    while (!arg.empty()) {
        size_t bs = std::min(arg.find_first_not_of('\\'), arg.size());
        if (bs == arg.size()) {
            append_backslashes(cmd, 2 * bs);
            break;
        }
        if (arg[bs] == '"') {
            append_backslashes(cmd, 2 * bs + 1);
            strbuf_append(cmd, "\"", 1);
        } else {
            append_backslashes(cmd, bs);
            strbuf_append(cmd, &arg[bs], 1);
        }
        arg.remove_prefix(bs + 1);
    }
    strbuf_append(cmd, "\"", 1);
}

int replace_file(int dir, const char *tmp, const char *name, std::string_view text)
{
    int raw;
    do {
        raw = openat(dir, tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (raw < 0 && errno == EINTR);
    unique_fd fd(raw);
    if (!fd) return -1;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(fd.get(), text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w == 0) errno = EIO;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    int e = done == text.size() ? 0 : errno;
    /* A failed close can be the first report of a failed write. */
    if (fd.reset() != 0 && errno != EINTR && !e) e = errno;
    if (!e && renameat(dir, tmp, dir, name) != 0) e = errno;
    if (!e) return 0;
    unlinkat(dir, tmp, 0);
    errno = e;
    return -1;
}

/* ---- titles and paths ----------------------------------------------------------- */

/* The longest name a folder or file may have: the limit of the file systems
 * a wiki lives on (ext4, xfs, btrfs, tmpfs all allow 255 bytes). */
constexpr size_t k_name_max = 255;
constexpr std::string_view k_page_suffix = ".wiki";

/* Whether text is well-formed UTF-8: the lead byte fixes the length and
 * the range of the first continuation byte, which rules out overlong
 * forms (an overlong "." among them), surrogates and code points past
 * U+10FFFF. */
static bool utf8_well_formed(std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t len = 1;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c == 0xE0)
            len = 3, lo = 0xA0;
        else if (c == 0xED)
            len = 3, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF)
            len = 3;
        else if (c == 0xF0)
            len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            len = 4;
        else if (c == 0xF4)
            len = 4, hi = 0x8F;
        else
            return false;
        if (len > 1 && (n - i < len || s[i + 1] < lo || s[i + 1] > hi)) return false;
        for (size_t k = 2; k < len; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

const char *title_problem(const char *title, size_t root_len)
{
    if (!title || !title[0]) return "the title is empty";
    const std::string_view t = title;
    /* A title is held exactly or not at all: bytes that are no text could
     * not come back in a JSON answer. */
    if (!utf8_well_formed(t)) return "the title is not valid UTF-8";
    /* "pages/" + title + ".wiki" must fit rel (600 bytes with its NUL), root
     * "/" rel must fit full (1200). */
    const size_t rel_len = 6 + t.size() + k_page_suffix.size();
    if (rel_len >= sizeof page_path::rel || root_len + 1 + rel_len >= sizeof page_path::full)
        return "the title is too long";
    size_t start = 0;
    for (;;) {
        size_t end = std::min(t.find_first_of("/\\", start), t.size());
        const std::string_view part = t.substr(start, end - start);
        const bool last = end == t.size();
        if (part.empty()) return "a part of the title between slashes is empty";
        if (part.size() == 4 && strncasecmp(part.data(), ".git", 4) == 0)
            return "a part of the title is .git, which is the repository's own";
        if (part[0] == '.') return "a part of the title starts with a dot";
        if (part.size() + (last ? k_page_suffix.size() : 0) > k_name_max)
            return "a part of the title is longer than a file name may be";
        if (last) return nullptr;
        start = end + 1;
    }
}

extern "C" const char *wikidb_title_problem(wikidb_handle *h, const char *title)
{
    return title_problem(title, h ? strlen(h->root) : 0);
}

int page_path_make(const char *root, const char *title, page_path *p)
{
    if (title_problem(title, strlen(root))) return -1;
    snprintf(p->rel, sizeof p->rel, "pages/%s.wiki", title);
    for (char *c = p->rel; *c; c++)
        if (*c == '\\') *c = '/';
    snprintf(p->full, sizeof p->full, "%s/%s", root, p->rel);
    return 0;
}

namespace {
constexpr std::string_view k_files_folder = "files/";
/* The title of an uploaded file's page is its name after this. */
constexpr std::string_view k_file_title_prefix = "File:";
}

int file_path_make(const char *root, const char *name, page_path *p)
{
    if (title_problem(name, strlen(root))) return -1;
    snprintf(p->rel, sizeof p->rel, "%.*s%s", static_cast<int>(k_files_folder.size()),
             k_files_folder.data(), name);
    for (char *c = p->rel; *c; c++)
        if (*c == '\\') *c = '/';
    snprintf(p->full, sizeof p->full, "%s/%s", root, p->rel);
    return 0;
}

int file_page_path_make(const char *root, const char *name, page_path *p)
{
    try {
        return page_path_make(root, (std::string(k_file_title_prefix) + name).c_str(), p);
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
}

std::string change_name_of(const page_path &p)
{
    const std::string_view rel = p.rel;
    if (rel.starts_with(k_files_folder)) {
        std::string name(1, '/');
        name.append(rel);
        return name;
    }
    return std::string(rel.substr(6, rel.size() - 6 - k_page_suffix.size()));
}

int change_path_make(const char *root, std::string_view name, page_path *p)
{
    const std::string text(name);
    if (name.starts_with("/") && name.substr(1).starts_with(k_files_folder))
        return file_path_make(root, text.c_str() + 1 + k_files_folder.size(), p);
    return page_path_make(root, text.c_str(), p);
}

std::optional<std::string> change_name_of_rel(std::string_view rel)
{
    constexpr std::string_view pages = "pages/";
    if (rel.size() > pages.size() + k_page_suffix.size() && rel.starts_with(pages) &&
        rel.ends_with(k_page_suffix))
        return std::string(rel.substr(pages.size(), rel.size() - pages.size() - k_page_suffix.size()));
    if (rel.size() > k_files_folder.size() && rel.starts_with(k_files_folder)) {
        std::string name(1, '/');
        name.append(rel);
        return name;
    }
    return std::nullopt;
}

std::string change_title_of(std::string_view name)
{
    constexpr std::string_view files = "/files/";
    if (!name.starts_with(files)) return std::string(name);
    std::string title(k_file_title_prefix);
    title.append(name.substr(files.size()));
    return title;
}

/* ---- authors and messages ------------------------------------------------------ */

static int is_ctl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

/* Bytes git strips from both ends of a name ("crud"). */
static int is_crud(unsigned char c)
{
    return c <= 0x20 || c == '.' || c == ',' || c == ':' || c == ';' || c == '<' || c == '>' ||
           c == '"' || c == '\\' || c == '\'';
}

static int has_name_byte(const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (!is_crud(static_cast<unsigned char>(s[i]))) return 1;
    return 0;
}

/* Largest length <= max that does not end inside a UTF-8 sequence. */
static size_t cut_utf8(const char *s, size_t len, size_t max)
{
    if (len <= max) return len;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
    return n;
}

/* "Name <address>": one '<', one '>' as the last byte, a name that git keeps,
 * an address, no control bytes.  Sets *name_len to the length of the name
 * (trailing blanks excluded). */
static int well_formed_author(const char *a, size_t len, size_t *name_len)
{
    const char *lt = static_cast<const char *>(memchr(a, '<', len));
    if (!lt || a[len - 1] != '>') return 0;
    size_t l = static_cast<size_t>(lt - a);
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(a[i]);
        if (is_ctl(c)) return 0;
        if ((c == '<' && i != l) || (c == '>' && i != len - 1)) return 0;
    }
    if (len - l - 2 == 0) return 0; /* empty address */
    size_t n = l;
    while (n > 0 && a[n - 1] == ' ') n--;
    if (!has_name_byte(a, n)) return 0;
    *name_len = n;
    return 1;
}

void format_author(const char *author, char out[256])
{
    const size_t max = 255;
    size_t len = author ? strlen(author) : 0;
    size_t name_len;
    if (len && well_formed_author(author, len, &name_len)) {
        if (len <= max) {
            memcpy(out, author, len + 1);
            return;
        }
        /* Too long: cut the name, keep the address whole. */
        size_t tail = len - name_len;
        if (tail < max) {
            size_t keep = cut_utf8(author, name_len, max - tail);
            if (has_name_byte(author, keep)) {
                memcpy(out, author, keep);
                memcpy(out + keep, author + name_len, tail);
                out[keep + tail] = '\0';
                return;
            }
        }
        /* The address alone is too long: fall through to the bare name. */
    }
    /* A bare name: drop angle brackets and control bytes, trim blanks. */
    char name[256];
    size_t n = 0;
    for (size_t i = 0; i < len && n < sizeof name - 1; i++) {
        unsigned char c = static_cast<unsigned char>(author[i]);
        if (c == '<' || c == '>' || is_ctl(c)) continue;
        if (c == ' ' && n == 0) continue;
        name[n++] = static_cast<char>(c);
    }
    while (n > 0 && name[n - 1] == ' ') n--;
    if (!has_name_byte(name, n)) {
        snprintf(out, 256, "%s <%s>", WIKIDB_USER_NAME, WIKIDB_USER_EMAIL);
        return;
    }
    /* "name <name@domain>" within 255 bytes: 2n + strlen(domain) + 4. */
    size_t fixed = strlen(WIKIDB_AUTHOR_DOMAIN) + 4;
    n = cut_utf8(name, n, (max - fixed) / 2);
    while (n > 0 && name[n - 1] == ' ') n--;
    snprintf(out, 256, "%.*s <%.*s@%s>", static_cast<int>(n), name, static_cast<int>(n), name,
             WIKIDB_AUTHOR_DOMAIN);
}

const char *commit_message(const char *summary, const char *verb, const char *title, char buf[256])
{
    if (summary &&
        std::string_view(summary).find_first_not_of(" \t\r\n\v\f") != std::string_view::npos)
        return summary;
    snprintf(buf, 256, "%s %s", verb, title);
    return buf;
}

/* ---- git's quoted paths --------------------------------------------------------- */

std::string_view unquote_git_path(std::string_view path, std::string &scratch)
{
    const size_t len = path.size();
    if (len < 2 || path.front() != '"' || path.back() != '"') return path;
    scratch.clear();
    for (size_t i = 1; i + 1 < len; i++) {
        char c = path[i];
        if (c != '\\' || i + 2 >= len) {
            scratch += c;
            continue;
        }
        c = path[++i];
        switch (c) {
        case 'a': scratch += '\a'; break;
        case 'b': scratch += '\b'; break;
        case 'f': scratch += '\f'; break;
        case 'n': scratch += '\n'; break;
        case 'r': scratch += '\r'; break;
        case 't': scratch += '\t'; break;
        case 'v': scratch += '\v'; break;
        case '0':
        case '1':
        case '2':
        case '3': {
            int v = 0, k = 0;
            while (k < 3 && i + 1 < len && path[i] >= '0' && path[i] <= '7') {
                v = v * 8 + (path[i] - '0');
                i++;
                k++;
            }
            i--;
            scratch += static_cast<char>(v);
            break;
        }
        default: scratch += c; break; /* \" and \\ */
        }
    }
    return scratch;
}

/* ---- reading .git/config -------------------------------------------------------- */

static int lower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

static int is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

static int is_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/* Section and key names compare without regard to ASCII case. */
static bool name_eq(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
    });
}

/* Follows git's own reading of config files closely enough for plain
 * settings; anything it does not follow makes the file unjudgeable (-1). */
int config_lookup(std::string_view text, std::string_view section, std::string_view key,
                  char *value, size_t value_size)
{
    const char *p = text.data(), *end = p + text.size();
    bool in_section = false;
    int count = 0;
    if (value_size) value[0] = '\0';
    while (p < end) {
        char c = *p;
        if (c == '\n' || is_space(c)) {
            p++;
            continue;
        }
        if (c == '#' || c == ';') {
            while (p < end && *p != '\n') p++;
            continue;
        }
        if (c == '[') {
            const char *start = ++p;
            while (p < end && (is_alnum(*p) || *p == '-' || *p == '.')) p++;
            const std::string_view name(start, static_cast<size_t>(p - start));
            if (p < end && *p == ']') {
                if (name_eq(name, "include")) return -1;
                in_section = name.find('.') == std::string_view::npos && name_eq(name, section);
                p++;
                continue;
            }
            if (p >= end || !is_space(*p)) return -1;
            /* [section "subsection"] */
            if (name_eq(name, "includeIf")) return -1;
            while (p < end && is_space(*p)) p++;
            if (p >= end || *p != '"') return -1;
            for (p++; p < end && *p != '"'; p++) {
                if (*p == '\n') return -1;
                if (*p == '\\') p++;
            }
            if (p + 1 >= end || p[1] != ']') return -1;
            p += 2;
            in_section = false;
            continue;
        }
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return -1;
        const char *kstart = p;
        while (p < end && (is_alnum(*p) || *p == '-')) p++;
        const std::string_view kname(kstart, static_cast<size_t>(p - kstart));
        while (p < end && is_space(*p)) p++;
        const bool match = in_section && name_eq(kname, key);
        size_t o = 0;
        if (p >= end || *p == '\n' || *p == '#' || *p == ';') {
            /* a key without "=" is boolean true */
            if (match) {
                count++;
                snprintf(value, value_size, "true");
            }
            while (p < end && *p != '\n') p++;
            continue;
        }
        if (*p != '=') return -1;
        p++;
        /* The value, as git reads it: blanks outside quotes collapse to what is
         * between words, comments end it, escapes and quotes are decoded. */
        bool quoted = false;
        size_t pending_space = 0;
        bool started = false;
        for (;;) {
            if (p >= end) {
                if (quoted) return -1;
                break;
            }
            c = *p++;
            if (c == '\n') {
                if (quoted) return -1;
                break;
            }
            if (!quoted && (c == ';' || c == '#')) {
                while (p < end && *p != '\n') p++;
                continue;
            }
            if (!quoted && is_space(c)) {
                if (started) pending_space++;
                continue;
            }
            char outc;
            if (c == '"') {
                quoted = !quoted;
                started = true;
                continue;
            }
            if (c == '\\') {
                if (p >= end) return -1;
                char e = *p++;
                if (e == '\n') continue; /* line continuation */
                switch (e) {
                case 't': outc = '\t'; break;
                case 'n': outc = '\n'; break;
                case 'b': outc = '\b'; break;
                case '\\': outc = '\\'; break;
                case '"': outc = '"'; break;
                default: return -1;
                }
            } else {
                outc = c;
            }
            if (match) {
                while (pending_space && o + 1 < value_size) {
                    value[o++] = ' ';
                    pending_space--;
                }
                if (o + 1 < value_size) value[o++] = outc;
            }
            pending_space = 0;
            started = true;
        }
        if (match) {
            count++;
            if (value_size) value[o < value_size ? o : value_size - 1] = '\0';
        }
    }
    return count;
}
