#include "revisions.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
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
    while (pos < doc.size() && (doc[pos] == ' ' || doc[pos] == '\n' || doc[pos] == '\r' || doc[pos] == '\t'))
        ++pos;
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

/* The revisions of title (the whole wiki for "") from offset on, at most
 * limit of them, as the store's paged history gives them, and how many
 * there are in all (-1 when the store does not know without walking the
 * whole repository).  False when the store gave no answer. */
bool s_window(wikidb_handle *db, const char *title, size_t offset, size_t limit, std::vector<revision_info> &list,
              long &total) {
    const char *doc = wikidb_get_history_page_json(db, title, static_cast<long>(offset), static_cast<long>(limit));
    if (!doc) return false;
    /* The document opens with {"total":N,"offset":O,"revisions":[, so the
     * first of each key is the member, never text inside a value. */
    const std::string_view text(doc);
    const size_t t = text.find("\"total\":");
    total = t == std::string_view::npos ? -1 : std::strtol(doc + t + 8, nullptr, 10);
    const size_t r = text.find("\"revisions\":");
    list = r == std::string_view::npos ? std::vector<revision_info>() : revisions_parse(text.substr(r + 12), title);
    return true;
}

void s_fill_context(const std::vector<revision_info> &list, size_t i, revision_context &ctx) {
    ctx.rev = list[i];
    ctx.pos = i;
    ctx.has_older = i + 1 < list.size();
    if (ctx.has_older) ctx.older = list[i + 1];
    if (i > 0) {
        ctx.has_newer = true;
        ctx.newer = list[i - 1];
    }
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

bool revisions_page(wikidb_handle *db, const char *title, size_t offset, revision_page &page) {
    /* One more than is shown: the next older revision gives the last one
     * shown its size change, and tells whether there are more. */
    const size_t want = revision_page_size + 1;
    std::vector<revision_info> list;
    long total = -1;
    if (!s_window(db, title, offset, want, list, total)) return false;
    const auto last_page = [](size_t count) { return (count - 1) / revision_page_size * revision_page_size; };
    if (title[0] && list.size() < want) {
        /* The page's own history ends here; the history it had under its
         * earlier titles follows. */
        const std::vector<revision_info> all = revisions_of_page(db, title);
        if (!all.empty() && offset >= all.size()) offset = last_page(all.size());
        list.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(offset, all.size())),
                    all.begin() + static_cast<std::ptrdiff_t>(std::min(offset + want, all.size())));
    } else if (list.empty() && total > 0 && offset > 0) {
        offset = last_page(static_cast<size_t>(total));
        if (!s_window(db, title, offset, want, list, total)) return false;
    }
    page.offset = offset;
    page.shown = std::min(list.size(), revision_page_size);
    page.more = list.size() > revision_page_size;
    page.list = std::move(list);
    return true;
}

revision_lookup revision_locate(wikidb_handle *db, const char *title, const char *name, revision_context &ctx) {
    if (!revision_name_ok(name)) return revision_lookup::missing;
    const size_t n = std::strlen(name);
    std::vector<revision_info> list;
    long total = -1;
    if (!s_window(db, title, 0, revision_page_size + 1, list, total)) return revision_lookup::busy;
    /* The last of the window is left to the whole history, which holds its
     * older neighbour. */
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        if (std::strncmp(list[i].hash, name, n) != 0) continue;
        hb_strlcpy(ctx.newest, list[0].hash, sizeof ctx.newest);
        s_fill_context(list, i, ctx);
        return revision_lookup::found;
    }
    /* An older revision: paging on would cost more queries than reading
     * the followed history once. */
    list = revisions_of_page(db, title);
    const size_t i = revision_find(list, name);
    if (i == list.size()) return revision_lookup::missing;
    hb_strlcpy(ctx.newest, list[0].hash, sizeof ctx.newest);
    s_fill_context(list, i, ctx);
    return revision_lookup::found;
}
