#include "revisions.h"

#include <charconv>
#include <cstring>

#include "hb_escape.h"
#include "wikidb_ext.h"

namespace {

bool s_is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int s_hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

/* Appends byte c to dst (of dst_size) at *n while it fits with the NUL. */
void s_put(char *dst, size_t dst_size, size_t &n, char c) {
    if (n + 1 < dst_size) dst[n++] = c;
}

/* Decodes the JSON string that opens at doc[pos] into dst (cut to
 * dst_size - 1 bytes), \uXXXX as UTF-8.  Returns the position after its
 * closing quote, or npos when it is not a finished string. */
size_t s_read_string(std::string_view doc, size_t pos, char *dst, size_t dst_size) {
    size_t n = 0;
    dst[0] = '\0';
    if (pos >= doc.size() || doc[pos] != '"') return std::string_view::npos;
    for (size_t i = pos + 1; i < doc.size(); ++i) {
        char c = doc[i];
        if (c == '"') {
            dst[n] = '\0';
            return i + 1;
        }
        if (c != '\\') {
            s_put(dst, dst_size, n, c);
            continue;
        }
        if (++i >= doc.size()) break;
        switch (doc[i]) {
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
            if (i + 4 >= doc.size()) return std::string_view::npos;
            unsigned code = 0;
            for (size_t k = 1; k <= 4; ++k) {
                if (!s_is_hex(doc[i + k])) return std::string_view::npos;
                code = code * 16 + static_cast<unsigned>(s_hex_value(doc[i + k]));
            }
            i += 4;
            if (code >= 0x800) {
                s_put(dst, dst_size, n, static_cast<char>(0xE0 | (code >> 12)));
                s_put(dst, dst_size, n, static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                s_put(dst, dst_size, n, static_cast<char>(0x80 | (code & 0x3F)));
            } else if (code >= 0x80) {
                s_put(dst, dst_size, n, static_cast<char>(0xC0 | (code >> 6)));
                s_put(dst, dst_size, n, static_cast<char>(0x80 | (code & 0x3F)));
            } else {
                s_put(dst, dst_size, n, static_cast<char>(code));
            }
            continue;
        }
        default: c = doc[i]; break;
        }
        s_put(dst, dst_size, n, c);
    }
    dst[n] = '\0';
    return std::string_view::npos;
}

size_t s_skip_blanks(std::string_view doc, size_t pos) {
    while (pos < doc.size() && (doc[pos] == ' ' || doc[pos] == '\n' || doc[pos] == '\r' || doc[pos] == '\t')) ++pos;
    return pos;
}

/* Reads one object of the history document at doc[pos] into rev; the
 * position after it, or npos when it is not a flat object. */
size_t s_read_entry(std::string_view doc, size_t pos, revision_info &rev) {
    if (pos >= doc.size() || doc[pos] != '{') return std::string_view::npos;
    pos = s_skip_blanks(doc, pos + 1);
    while (pos < doc.size() && doc[pos] != '}') {
        char key[16];
        pos = s_read_string(doc, pos, key, sizeof key);
        if (pos == std::string_view::npos) return pos;
        pos = s_skip_blanks(doc, pos);
        if (pos >= doc.size() || doc[pos] != ':') return std::string_view::npos;
        pos = s_skip_blanks(doc, pos + 1);
        struct field {
            const char *key;
            char *dst;
            size_t size;
        };
        const field fields[] = {{"hash", rev.hash, sizeof rev.hash},
                                {"author", rev.author, sizeof rev.author},
                                {"date", rev.date, sizeof rev.date},
                                {"summary", rev.summary, sizeof rev.summary},
                                {"page", rev.page, sizeof rev.page}};
        if (pos < doc.size() && doc[pos] == '"') {
            char ignored[8];
            char *dst = ignored;
            size_t size = sizeof ignored;
            for (const field &f : fields)
                if (std::strcmp(key, f.key) == 0) {
                    dst = f.dst;
                    size = f.size;
                }
            pos = s_read_string(doc, pos, dst, size);
            if (pos == std::string_view::npos) return pos;
        } else {
            long long value = 0;
            const auto r = std::from_chars(doc.data() + pos, doc.data() + doc.size(), value);
            if (r.ec != std::errc()) return std::string_view::npos;
            if (std::strcmp(key, "size") == 0) rev.size = value;
            pos = static_cast<size_t>(r.ptr - doc.data());
        }
        pos = s_skip_blanks(doc, pos);
        if (pos < doc.size() && doc[pos] == ',') pos = s_skip_blanks(doc, pos + 1);
    }
    return pos < doc.size() ? pos + 1 : std::string_view::npos;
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

std::vector<revision_info> revisions_parse(std::string_view doc, const char *default_page) {
    std::vector<revision_info> list;
    size_t pos = s_skip_blanks(doc, 0);
    if (pos >= doc.size() || doc[pos] != '[') return list;
    pos = s_skip_blanks(doc, pos + 1);
    while (pos < doc.size() && doc[pos] == '{') {
        revision_info rev;
        pos = s_read_entry(doc, pos, rev);
        if (pos == std::string_view::npos) break;
        if (!rev.page[0]) hb_strlcpy(rev.page, default_page, sizeof rev.page);
        list.push_back(rev);
        pos = s_skip_blanks(doc, pos);
        if (pos < doc.size() && doc[pos] == ',') pos = s_skip_blanks(doc, pos + 1);
    }
    return list;
}

std::vector<revision_info> revisions_of_page(wikidb_handle *db, const char *title) {
    return revisions_parse(wikidb_get_history_follow_json(db, title), title);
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
