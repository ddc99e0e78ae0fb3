/* wiki_db: the configuration record, store access from it, and the two
 * forms of a page title.
 *
 * A stored title (wiki_normalize_title) names page files and URLs: words
 * joined by "_", no leading "/", "\\" or control bytes, no trailing "_",
 * first letter upper case.  The display form (wiki_title_display) is what
 * readers see.  Handlers keep titles in 256-byte arrays.
 */
#ifndef HALBRIN_WIKI_DB_H
#define HALBRIN_WIKI_DB_H

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "wikidb.h"

struct cgi_request;

constexpr size_t wiki_title_size = 256;

/* The mail domain of the addresses made for logged-in authors when the
 * configuration names none. */
constexpr const char *wiki_default_author_domain = "halbrin.local";

struct wiki_cfg {
    char wiki_root[1024];
    char wiki_name[128];
    char main_page[128];
    /* The line under each page's heading ("tagline" in the file,
     * WIKI_TAGLINE in the environment); none when empty, as by default. */
    char tagline[128];
    /* Every write refused and the edit controls hidden: a wiki published to
     * the world while it is edited elsewhere. */
    bool read_only;
    /* Domain of the address made from the web server's login name. */
    char author_domain[128];
    /* The largest request body taken, in bytes ("max_body_bytes" in the
     * file, WIKI_MAX_BODY_BYTES in the environment, 10 MB by default): a
     * page beyond it would be slow to show to every later reader. */
    size_t max_body_bytes;
    /* The largest upload taken, in bytes ("max_upload_bytes",
     * WIKI_MAX_UPLOAD_BYTES, 25 MB by default): the body of /upload, which
     * is held in memory once. */
    size_t max_upload_bytes;
    /* The content types an upload may have, as read from its bytes
     * ("upload_types", WIKI_UPLOAD_TYPES: types separated by blanks or
     * commas; PNG, JPEG, GIF, WebP, PDF, plain text and SVG by default). */
    char upload_types[512];
    /* The most pixels a picture may have ("max_upload_pixels",
     * WIKI_MAX_UPLOAD_PIXELS, 50 million by default): every scaled copy
     * of a larger one would cost its whole decoding. */
    size_t max_upload_pixels;
    /* The copy kept in step with ("sync_remote", WIKI_SYNC_REMOTE): any URL
     * or path git accepts; none when empty, as by default. */
    char sync_remote[1024];
    /* Its branch ("sync_branch", WIKI_SYNC_BRANCH); empty: the wiki's. */
    char sync_branch[256];
    /* Seconds between rounds, and the longest wait after failures
     * ("sync_interval", WIKI_SYNC_INTERVAL, 300 by default). */
    long sync_interval;
    /* The largest tree a round takes in, all its files' bytes together
     * ("sync_max_tree_bytes", WIKI_SYNC_MAX_TREE_BYTES, 1 GB by default):
     * a larger one is refused with the reason, nothing changed. */
    long long sync_max_tree_bytes;
    /* When the configuration file read was last changed (seconds), 0 when
     * none was read. */
    time_t config_changed;
};

/* Fills cfg from the defaults, then config.json in config_dir (or, only
 * when that cannot be opened, in its parent; none when config_dir is null
 * or empty), then the request's variables, which the host takes from its
 * environment (WIKI_ROOT or else
 * WIKI_DIR, WIKI_NAME, WIKI_MAIN_PAGE, WIKI_TAGLINE, WIKI_READ_ONLY, WIKI_AUTHOR_DOMAIN,
 * WIKI_MAX_BODY_BYTES, WIKI_MAX_UPLOAD_BYTES, WIKI_UPLOAD_TYPES,
 * WIKI_MAX_UPLOAD_PIXELS, WIKI_SYNC_REMOTE, WIKI_SYNC_BRANCH,
 * WIKI_SYNC_INTERVAL, WIKI_SYNC_MAX_TREE_BYTES).  "read_only" in the file is on when it is true or 1
 * (bare or quoted); WIKI_READ_ONLY, when set, is on for "1" or "true" and
 * off otherwise.  A missing, empty or oversized file is ignored.  Returns
 * 0, or -1 for a null cfg. */
int wiki_cfg_load(wiki_cfg *cfg, const cgi_request &vars, const char *config_dir);

/* The request variables wiki_cfg_load reads (every one named WIKI_...),
 * a line each, in their order: what, beside the configuration file, makes
 * one configuration differ from another. */
std::string wiki_cfg_variables(const cgi_request &vars);

/* The string value of the first "key" in a configuration text, with each
 * backslash escape taken literally ("\\n" gives "n"), cut to 1023 bytes and
 * then to dst_size - 1.  dst is "" when there is no string value. */
void wiki_cfg_scan_value(std::string_view text, std::string_view key, char *dst, size_t dst_size);

/* The switch named key in a configuration text: 1 when its value is true
 * or 1 (bare or in quotes), 0 when it is anything else, -1 when the key is
 * missing. */
int wiki_cfg_scan_flag(std::string_view text, std::string_view key);

/* Opens the store on cfg->wiki_root, the link extractor set.  Null when
 * cfg is null, names no root, or the store cannot be opened. */
wikidb_handle *wiki_db_open(wiki_cfg *cfg);
/* Closes a store handle; a null handle is ignored. */
void wiki_db_close(wikidb_handle *db);

struct wiki_db_closer {
    void operator()(wikidb_handle *db) const noexcept { wiki_db_close(db); }
};
/* Closes the store when the handler's frame ends. */
using wiki_db_ptr = std::unique_ptr<wikidb_handle, wiki_db_closer>;

/* The store a host that answers request after request keeps from one to
 * the next, so that its index stays open: the root it was opened on, and
 * the handle (null between requests that did without). */
struct wiki_db_kept {
    std::string root;
    wiki_db_ptr db;
};

/* The store of cfg->wiki_root for one request: the kept one, renewed to be
 * as a new open would give it (wikidb_renew), when it is of that root;
 * else a new one (wiki_db_open).  kept is left empty.  Null as for
 * wiki_db_open. */
wiki_db_ptr wiki_db_take(wiki_db_kept &kept, wiki_cfg *cfg);

/* Keeps a request's store, opened on cfg's root, for the next request. */
void wiki_db_keep(wiki_db_kept &kept, wiki_db_ptr db, const wiki_cfg &cfg);

/* The stored form of a typed title into dst: leading "/", "\\" and bytes up
 * to 0x20 skipped, spaces turned into "_", the first letter upper case,
 * trailing "_" and bytes up to 0x20 dropped; cut to dst_size - 1 bytes
 * before the trailing ones go.  A "+" stays a "+": only the query-string
 * decoder reads it as a space.  A null or empty src gives "". */
void wiki_normalize_title(const char *src, char *dst, size_t dst_size);

/* The name a stored title had when "+" was turned into "_" as well: every
 * "+" becomes "_" and trailing "_" go.  Pages saved under that rule are
 * found through it. */
void wiki_legacy_title(const char *title, char *dst, size_t dst_size);

/* True when text can name a revision: 4 to 64 lower-case hex digits (or
 * nothing, when allow_empty).  Revisions from a request go into links and
 * git arguments only after this test. */
bool wiki_is_revision(const char *text, bool allow_empty);

/* The first byte of title that no page title may hold ("#", "<", ">", "[",
 * "]", "|", "{", "}" and control bytes), or null when there is none.  A "#"
 * would end the path of every URL made from the title, and the brackets,
 * braces and bar are link markup, so such a title could not be linked. */
const char *wiki_title_bad_char(const char *title);

/* The one rule of page titles, which every endpoint, the move's new title,
 * the red links and the search's offer to create a page follow: null when
 * title (a stored form) can name a page of the wiki db holds (null db: a
 * root of no length); else why not, with *bad set to the byte no title may
 * hold (wiki_title_bad_char) when that is the reason, else to null and the
 * reason the store's (wikidb_title_problem: too long, a part starting with
 * a dot, not UTF-8, ...). */
const char *wiki_title_refused(wikidb_handle *db, const char *title, const char **bad = nullptr);

/* The body of the 400 "Bad title" page for the byte c, naming it; cut to
 * dst_size - 1 bytes. */
void wiki_bad_title_body(char c, char *dst, size_t dst_size);

/* A stored title as it goes into a URL path: every byte that is not
 * unreserved (A-Z a-z 0-9 - . _ ~) or "/" percent-encoded, so that "?",
 * "#", "%", "&" and "+" come back from the browser as they were.  Each byte
 * is written whole or not at all; cut to dst_size - 1 bytes.  A title of
 * wiki_title_size bytes needs wiki_title_url_size. */
void wiki_title_url(const char *title, char *dst, size_t dst_size);
constexpr size_t wiki_title_url_size = wiki_title_size * 3;

/* wiki_title_url into a value that lives to the end of the full expression
 * that made it, for writing a link in one call:
 * html_write_line(out, "<a href=\"/wiki/%s\">", {wiki_title_url_of(title).text}). */
struct wiki_title_url_text {
    char text[wiki_title_url_size];
};
wiki_title_url_text wiki_title_url_of(const char *title);

/* The title of a URL path written by wiki_title_url: every "%XX" decoded, a
 * "+" kept; cut to dst_size - 1 bytes.  Returns the length written. */
size_t wiki_title_from_url(std::string_view encoded, char *dst, size_t dst_size);

/* The display form of a stored title: every "_" becomes a space; cut to
 * dst_size - 1 bytes. */
void wiki_title_display(const char *src, char *dst, size_t dst_size);

#endif
