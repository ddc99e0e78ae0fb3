/*
 * Settles the wiki's configuration, opens the store it points to, and converts page titles between
 * their typed, stored, URL and displayed forms. wiki_cfg_load fills a wiki_cfg from built-in
 * defaults, then config.json, then the request's variables, each overriding the one before.
 * wiki_db_open needs the root found there; wiki_db_take and wiki_db_keep carry an open handle from
 * one use to the next. The title conversions hold no state: they write into the caller's buffer
 * and cut what does not fit.
 */
#include "wiki_db.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "commands.h"
#include "hb_cgi.h"
#include "page_links.h"
#include "wikidb_ext.h"

namespace {

constexpr size_t s_default_max_body_bytes = 10u * 1024 * 1024;
constexpr size_t s_default_max_upload_bytes = 25u * 1024 * 1024;
constexpr size_t s_default_max_upload_pixels = 50u * 1000 * 1000;
constexpr const char *s_default_upload_types =
    "image/png image/jpeg image/gif image/webp application/pdf text/plain image/svg+xml";
constexpr size_t s_default_sync_interval = 300;

// A larger file is not read in part: it is treated as if there were no configuration.
constexpr long s_config_max_bytes = 65535;
// The longest string value kept, in bytes. The buffers for a quoted key are sized from it too, so
// it also bounds the length of a key.
constexpr size_t s_config_value_max = 1023;

using file_ptr = std::unique_ptr<FILE, int (*)(FILE *)>;

/* config.json in dir, else in its parent; none without a dir. */
file_ptr s_open_config(const char *dir) {
    file_ptr file(nullptr, std::fclose);
    if (!dir || !dir[0]) return file;
    const std::string here = std::string(dir) + "/config.json";
    file.reset(std::fopen(here.c_str(), "rb"));
    // Tried whenever the first file cannot be opened, whatever the reason.
    if (!file) file.reset(std::fopen((std::string(dir) + "/../config.json").c_str(), "rb"));
    return file;
}

/* The whole configuration file, or null when it is empty, larger than the
 * limit or cannot be read into memory; *changed gets the time it was last
 * changed. */
hb_heap_text s_read_config(const char *dir, size_t *length, time_t *changed) {
    file_ptr file = s_open_config(dir);
    struct stat st;
    // Taken before the size is checked, so a file refused below still reports its time. Without a
    // file *changed keeps the caller's value.
    if (file && fstat(fileno(file.get()), &st) == 0) *changed = st.st_mtim.tv_sec;
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return nullptr;
    long size = std::ftell(file.get());
    // A failed ftell gives -1 and is refused here with the empty file.
    if (size < 1 || size > s_config_max_bytes || std::fseek(file.get(), 0, SEEK_SET) != 0) return nullptr;
    hb_heap_text text(static_cast<char *>(std::malloc(static_cast<size_t>(size) + 1)));
    if (!text) return nullptr;
    *length = std::fread(text.get(), 1, static_cast<size_t>(size), file.get());
    // Ends the text at what was really read, which may be less than the size asked for; the extra
    // byte allocated above leaves room for the NUL.
    text.get()[*length] = '\0';
    return text;
}

void s_apply_config_value(std::string_view text, std::string_view key, char *field, size_t field_size) {
    char value[s_config_value_max + 1];
    wiki_cfg_scan_value(text, key, value, sizeof value);
    // An empty or missing value leaves the field alone, so the file cannot blank a default.
    if (value[0]) hb_strlcpy(field, value, field_size);
}

void s_apply_env(const cgi_request &vars, const char *name, char *field, size_t field_size) {
    // Copies whatever value cgi_env returns, without the test for an empty one that the file's
    // values get.
    if (const char *value = cgi_env(vars, name, nullptr)) hb_strlcpy(field, value, field_size);
}

/* A count (bytes, seconds) written in decimal digits alone; `fallback` for anything else. */
size_t s_decimal_count(const char *text, size_t fallback) {
    // Checked first because strtoull itself would accept a sign, leading blanks and trailing text.
    // "10MB" and "-1" give the fallback, while "0" is a valid count of zero.
    if (!text[0] || std::strspn(text, "0123456789") != std::strlen(text)) return fallback;
    return static_cast<size_t>(std::strtoull(text, nullptr, 10));
}

}  // namespace

// A text search, not a JSON parser: it takes the first place where the quoted key stands, at
// whatever depth. dst is emptied first, so a missing key or a value that is not a string gives "".
void wiki_cfg_scan_value(std::string_view text, std::string_view key, char *dst, size_t dst_size) {
    if (!dst || dst_size == 0) return;
    dst[0] = '\0';
    size_t limit = dst_size - 1 < s_config_value_max ? dst_size - 1 : s_config_value_max;

    char pattern[s_config_value_max + 3];
    // Room for the key, its two quotes and the NUL; a longer key counts as not found.
    if (key.size() + 2 >= sizeof pattern) return;
    size_t pattern_len = static_cast<size_t>(
        hb_snprintf(pattern, sizeof pattern, "\"%.*s\"", static_cast<int>(key.size()), key.data()));
    size_t at = text.find(std::string_view(pattern, pattern_len));
    if (at == std::string_view::npos) return;

    size_t i = at + pattern_len;
    // Colons and blanks are skipped in any mixture, so the layout around the colon does not
    // matter.
    auto skippable = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':'; };
    while (i < text.size() && skippable(text[i]))
        ++i;
    if (i >= text.size() || text[i] != '"') return;

    size_t out = 0;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
        // The backslash is dropped and the next byte taken literally, so \" does not end the
        // value. \n gives the letter n, not a line break.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        // Past the limit the scan goes on but stores nothing, so a long value is cut.
        if (out < limit) dst[out++] = text[i];
    }
    dst[out] = '\0';
}

namespace {

/* The text after the first "key", the colon, blanks and an opening quote:
 * where a bare or quoted value begins.  nullopt when the key is missing. */
std::optional<std::string_view> s_bare_value(std::string_view text, std::string_view key) {
    // The result is a view into text and lasts only as long as it. A key with nothing after it
    // gives an empty view, which callers can tell from nullopt.
    char pattern[s_config_value_max + 3];
    if (key.size() + 2 >= sizeof pattern) return std::nullopt;
    const size_t pattern_len = static_cast<size_t>(
        hb_snprintf(pattern, sizeof pattern, "\"%.*s\"", static_cast<int>(key.size()), key.data()));
    const size_t at = text.find(std::string_view(pattern, pattern_len));
    if (at == std::string_view::npos) return std::nullopt;
    size_t i = at + pattern_len;
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' || text[i] == ':'))
        ++i;
    std::string_view value = text.substr(i);
    // Dropping the opening quote makes 1 and "1" read the same. The closing quote stays in the
    // view, so callers stop at the first byte they do not want.
    if (value.starts_with('"')) value.remove_prefix(1);
    return value;
}

/* The digits of a bare or quoted number of key into dst ("" when there are
 * none). */
void s_apply_config_number(std::string_view text, std::string_view key, char *dst, size_t dst_size) {
    const std::optional<std::string_view> value = s_bare_value(text, key);
    if (!value) return;
    // find_first_not_of gives npos when digits run to the end of the text; min turns that into the
    // length.
    const size_t digits = std::min(value->find_first_not_of("0123456789"), value->size());
    // Only the leading digits count: "10MB" in the file gives 10, whereas in a variable it fails
    // s_decimal_count and gives the default. A value such as -5 has none and leaves dst as it was.
    if (digits) hb_snprintf(dst, dst_size, "%.*s", static_cast<int>(digits), value->data());
}

}  // namespace

// Gives 1 for on, 0 for any other value and -1 for a missing key, so a caller can tell "off" from
// "not set".
int wiki_cfg_scan_flag(std::string_view text, std::string_view key) {
    const std::optional<std::string_view> found = s_bare_value(text, key);
    if (!found) return -1;
    const std::string_view value = *found;
    for (std::string_view on : {"true", "1"}) {
        if (!value.starts_with(on)) continue;
        /* "1" must not be the start of "10", nor "true" of "trueish". */
        const char after = value.size() > on.size() ? value[on.size()] : '\0';
        const bool word_char = (after >= '0' && after <= '9') || (after >= 'a' && after <= 'z') ||
                               (after >= 'A' && after <= 'Z') || after == '_';
        if (!word_char) return 1;
    }
    // Reached by false and 0, and also by True, as the comparison is case-sensitive.
    return 0;
}

// Fails only for a null cfg. A configuration file that is missing or refused still leaves the
// defaults and the variables to work with.
int wiki_cfg_load(wiki_cfg *cfg, const cgi_request &vars, const char *config_dir) {
    if (!cfg) return -1;
    // Zeroing makes each text field an empty string and read_only false before the defaults go in.
    std::memset(cfg, 0, sizeof *cfg);
    hb_strlcpy(cfg->wiki_name, "Personal Wiki", sizeof cfg->wiki_name);
    hb_strlcpy(cfg->main_page, "Main_Page", sizeof cfg->main_page);
    hb_strlcpy(cfg->author_domain, wiki_default_author_domain, sizeof cfg->author_domain);
    // Numbers stay text until both sources have been applied and are then converted once. A
    // malformed variable therefore gives the built-in default, not the file's number.
    char limit[32] = "", upload_limit[32] = "", pixel_limit[32] = "";
    char interval[32] = "", tree_limit[32] = "";
    hb_strlcpy(cfg->upload_types, s_default_upload_types, sizeof cfg->upload_types);

    size_t length = 0;
    if (hb_heap_text text = s_read_config(config_dir, &length, &cfg->config_changed)) {
        std::string_view view(text.get(), length);
        s_apply_config_value(view, "wiki_root", cfg->wiki_root, sizeof cfg->wiki_root);
        s_apply_config_value(view, "wiki_name", cfg->wiki_name, sizeof cfg->wiki_name);
        s_apply_config_value(view, "main_page", cfg->main_page, sizeof cfg->main_page);
        s_apply_config_value(view, "tagline", cfg->tagline, sizeof cfg->tagline);
        s_apply_config_number(view, "max_body_bytes", limit, sizeof limit);
        s_apply_config_number(view, "max_upload_bytes", upload_limit, sizeof upload_limit);
        s_apply_config_number(view, "max_upload_pixels", pixel_limit, sizeof pixel_limit);
        s_apply_config_value(view, "upload_types", cfg->upload_types, sizeof cfg->upload_types);
        s_apply_config_value(view, "author_domain", cfg->author_domain, sizeof cfg->author_domain);
        cfg->read_only = wiki_cfg_scan_flag(view, "read_only") == 1;
        s_apply_config_value(view, "sync_remote", cfg->sync_remote, sizeof cfg->sync_remote);
        s_apply_config_value(view, "sync_branch", cfg->sync_branch, sizeof cfg->sync_branch);
        s_apply_config_number(view, "sync_interval", interval, sizeof interval);
        s_apply_config_number(view, "sync_max_tree_bytes", tree_limit, sizeof tree_limit);
    }

    // WIKI_DIR is consulted only when WIKI_ROOT is not set; the two are not merged.
    if (cgi_env(vars, "WIKI_ROOT", nullptr))
        s_apply_env(vars, "WIKI_ROOT", cfg->wiki_root, sizeof cfg->wiki_root);
    else
        s_apply_env(vars, "WIKI_DIR", cfg->wiki_root, sizeof cfg->wiki_root);
    s_apply_env(vars, "WIKI_NAME", cfg->wiki_name, sizeof cfg->wiki_name);
    s_apply_env(vars, "WIKI_MAIN_PAGE", cfg->main_page, sizeof cfg->main_page);
    s_apply_env(vars, "WIKI_TAGLINE", cfg->tagline, sizeof cfg->tagline);
    s_apply_env(vars, "WIKI_MAX_BODY_BYTES", limit, sizeof limit);
    // Must follow the variable above it, which may have replaced the file's text. Zero is kept as
    // given, unlike for the two sync settings below.
    cfg->max_body_bytes = s_decimal_count(limit, s_default_max_body_bytes);
    s_apply_env(vars, "WIKI_MAX_UPLOAD_BYTES", upload_limit, sizeof upload_limit);
    cfg->max_upload_bytes = s_decimal_count(upload_limit, s_default_max_upload_bytes);
    s_apply_env(vars, "WIKI_MAX_UPLOAD_PIXELS", pixel_limit, sizeof pixel_limit);
    cfg->max_upload_pixels = s_decimal_count(pixel_limit, s_default_max_upload_pixels);
    s_apply_env(vars, "WIKI_UPLOAD_TYPES", cfg->upload_types, sizeof cfg->upload_types);
    s_apply_env(vars, "WIKI_AUTHOR_DOMAIN", cfg->author_domain, sizeof cfg->author_domain);
    // A variable that is set decides alone: "0", or any word but "1" and "true", turns off a
    // read_only the file turned on.
    if (const char *read_only = cgi_env(vars, "WIKI_READ_ONLY", nullptr))
        cfg->read_only = std::strcmp(read_only, "1") == 0 || std::strcmp(read_only, "true") == 0;

    s_apply_env(vars, "WIKI_SYNC_REMOTE", cfg->sync_remote, sizeof cfg->sync_remote);
    s_apply_env(vars, "WIKI_SYNC_BRANCH", cfg->sync_branch, sizeof cfg->sync_branch);
    s_apply_env(vars, "WIKI_SYNC_INTERVAL", interval, sizeof interval);
    cfg->sync_interval = static_cast<long>(s_decimal_count(interval, s_default_sync_interval));
    // Catches zero, and also a count so large that the conversion to long turned it negative.
    if (cfg->sync_interval < 1) cfg->sync_interval = s_default_sync_interval;
    s_apply_env(vars, "WIKI_SYNC_MAX_TREE_BYTES", tree_limit, sizeof tree_limit);
    cfg->sync_max_tree_bytes = static_cast<long long>(s_decimal_count(tree_limit, WIKIDB_SYNC_MAX_TREE_BYTES));
    if (cfg->sync_max_tree_bytes < 1) cfg->sync_max_tree_bytes = WIKIDB_SYNC_MAX_TREE_BYTES;

    // Comes last, once neither source has named a root, so wiki_db_open is not refused for an
    // empty one.
    if (!cfg->wiki_root[0]) hb_strlcpy(cfg->wiki_root, "./wiki_data", sizeof cfg->wiki_root);
    return 0;
}

// Gives the entries whole, one on each line and in the order of vars.vars; the same variables in
// another order give another text.
std::string wiki_cfg_variables(const cgi_request &vars) {
    std::string found;
    for (const std::string_view var : vars.vars)
        if (var.starts_with("WIKI_")) {
            found += var;
            found += '\n';
        }
    return found;
}

// The caller owns the handle and gives it back through wiki_db_close. The extractor and the
// builder are set before it is handed out, so no use of it comes before them.
wikidb_handle *wiki_db_open(wiki_cfg *cfg) {
    if (!cfg || !cfg->wiki_root[0]) return nullptr;
    wikidb_handle *db = wikidb_open(cfg->wiki_root);
    if (!db) return nullptr;
    /* Whatever reads page texts into the index records their links too. */
    wikidb_set_link_extractor(db, page_links_extract, PAGE_LINKS_VERSION);
    /* Without the builder at hand, requests catch up a few seconds at a
     * time themselves. */
    wikidb_set_index_builder(db, command_tool_path("wikidb-reindex").c_str());
    return db;
}

void wiki_db_close(wikidb_handle *db) {
    if (db) wikidb_close(db);
}

// Empties kept whatever the outcome; the caller puts the handle back with wiki_db_keep when done.
// The result is null when a new open fails.
wiki_db_ptr wiki_db_take(wiki_db_kept &kept, wiki_cfg *cfg) {
    wiki_db_ptr db = std::move(kept.db);
    // The kept handle serves only for the same root and only if it can be renewed. The root is
    // compared first, so a handle for another wiki is not renewed in vain.
    if (db && cfg && kept.root == cfg->wiki_root && wikidb_renew(db.get()) == 0) return db;
    // The argument is evaluated first: the new handle is opened before the old one is let go.
    db.reset(wiki_db_open(cfg));
    return db;
}

void wiki_db_keep(wiki_db_kept &kept, wiki_db_ptr db, const wiki_cfg &cfg) {
    // Stored with the handle because wiki_db_take compares it with the root then configured.
    kept.root = cfg.wiki_root;
    kept.db = std::move(db);
}

// Drops leading slashes, backslashes and blanks, turns spaces into underscores and raises a first
// ASCII letter: " /main page_ " becomes "Main_page".
void wiki_normalize_title(const char *src, char *dst, size_t dst_size) {
    if (!dst || dst_size == 0) return;
    dst[0] = '\0';
    if (!src) return;
    // The cast matters where char is signed: bytes of multi-byte characters would be negative and
    // pass for blanks.
    while (*src && (*src == '/' || *src == '\\' || static_cast<unsigned char>(*src) <= 0x20))
        ++src;

    size_t out = 0;
    for (; *src && out + 1 < dst_size; ++src) {
        char c = *src;
        if (c == ' ') {
            c = '_';
        } else if (out == 0 && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        dst[out++] = c;
    }
    // Runs after the copy, so a title cut by the buffer does not end in an underscore either.
    while (out > 0 && (dst[out - 1] == '_' || static_cast<unsigned char>(dst[out - 1]) <= 0x20))
        --out;
    dst[out] = '\0';
}

// Reads each plus as an underscore, then strips the underscores at the end: "a+b" gives "a_b" and
// "C++" gives just "C".
void wiki_legacy_title(const char *title, char *dst, size_t dst_size) {
    if (!dst || dst_size == 0) return;
    hb_strlcpy(dst, title, dst_size);
    size_t n = 0;
    for (; dst[n]; ++n)
        if (dst[n] == '+') dst[n] = '_';
    while (n > 0 && dst[n - 1] == '_')
        --n;
    dst[n] = '\0';
}

// Takes 4 to 64 hexadecimal digits in lower case; "ABCD" is refused. A null text counts as empty,
// for which allow_empty decides.
bool wiki_is_revision(const char *text, bool allow_empty) {
    const std::string_view t(text ? text : "");
    if (t.empty()) return allow_empty;
    if (t.size() < 4 || t.size() > 64) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

const char *wiki_title_bad_char(const char *title) {
    for (const char *p = title ? title : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // strchr would also find the terminating NUL, but the loop ends before that byte is
        // tested. Bytes from 0x80 up pass, so UTF-8 titles are allowed.
        if (c < 0x20 || c == 0x7F || std::strchr("#<>[]|{}", c)) return p;
    }
    return nullptr;
}

const char *wiki_title_refused(wikidb_handle *db, const char *title, const char **bad) {
    const char *byte = wiki_title_bad_char(title);
    // Set to null when no byte is at fault, so a caller can tell a reason given by the store from
    // a forbidden character.
    if (bad) *bad = byte;
    if (byte) return "a character that is not allowed in page titles";
    return wikidb_title_problem(db, title);
}

// Expects a byte found by wiki_title_bad_char. Of those, control characters have no visible form
// and are given as hex, and < and > are written as entities; the rest can stand in HTML as they
// are.
void wiki_bad_title_body(char c, char *dst, size_t dst_size) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
        hb_snprintf(dst, dst_size,
                    "<p>The requested page title contains the control character 0x%02X, which is not allowed "
                    "in page titles.</p>",
                    byte);
    else if (byte == '<')
        hb_snprintf(dst, dst_size,
                    "<p>The requested page title contains the character \"&lt;\", which is not "
                    "allowed in page titles.</p>");
    else if (byte == '>')
        hb_snprintf(dst, dst_size,
                    "<p>The requested page title contains the character \"&gt;\", which is not "
                    "allowed in page titles.</p>");
    else
        hb_snprintf(dst, dst_size,
                    "<p>The requested page title contains the character \"%c\", which is not allowed in page "
                    "titles.</p>",
                    c);
}

// The slash stays plain, so a title with slashes keeps them as path separators. Other bytes
// outside the unreserved set are escaped: "C++" becomes "C%2B%2B".
void wiki_title_url(const char *title, char *dst, size_t dst_size) {
    static constexpr char hex[] = "0123456789ABCDEF";
    if (!dst || dst_size == 0) return;
    size_t out = 0;
    for (const char *p = title ? title : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        const size_t unit = plain ? 1 : 3;
        // Tests the whole unit, so a short buffer ends the URL before an escape rather than inside
        // it, with room left for the NUL.
        if (out + unit >= dst_size) break;
        if (plain) {
            dst[out++] = static_cast<char>(c);
        } else {
            dst[out++] = '%';
            dst[out++] = hex[c >> 4];
            dst[out++] = hex[c & 0x0F];
        }
    }
    dst[out] = '\0';
}

// Returns the buffer by value, so the URL can be used within an expression without the caller
// declaring or sizing one.
wiki_title_url_text wiki_title_url_of(const char *title) {
    wiki_title_url_text url;
    wiki_title_url(title, url.text, sizeof url.text);
    return url;
}

// Returns the length because %00 decodes to a NUL byte, at which strlen would stop short. A plus
// stays a plus.
size_t wiki_title_from_url(std::string_view encoded, char *dst, size_t dst_size) {
    if (!dst || dst_size == 0) return 0;
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    size_t out = 0;
    for (size_t i = 0; i < encoded.size() && out + 1 < dst_size; ++i) {
        char c = encoded[i];
        // Both digits must be present and valid; otherwise the percent sign is copied as an
        // ordinary byte.
        if (c == '%' && i + 2 < encoded.size() && hex(encoded[i + 1]) >= 0 && hex(encoded[i + 2]) >= 0) {
            // %2B gives 2 * 16 + 11 = 43, the plus sign. The result is not looked at again, so
            // %252B decodes to %2B.
            c = static_cast<char>(hex(encoded[i + 1]) * 16 + hex(encoded[i + 2]));
            i += 2;
        }
        dst[out++] = c;
    }
    dst[out] = '\0';
    return out;
}

// search_title_has repeats this conversion byte by byte without the copy; a change here has to be
// made there too, or titles found one way are missed the other.
void wiki_title_display(const char *src, char *dst, size_t dst_size) {
    if (!dst || dst_size == 0) return;
    hb_strlcpy(dst, src, dst_size);
    for (char *p = dst; *p; ++p)
        if (*p == '_') *p = ' ';
}
