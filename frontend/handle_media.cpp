/* The bytes of an uploaded file (/media/Name, ?oldid=HASH for a past
 * version, ?width=N for a picture's scaled copy), answered so that nothing
 * in them can act in the wiki's origin: the type read from the bytes,
 * never sniffed again by the browser, a sandbox with no script as the
 * policy, and anything a browser would not merely show (an SVG with
 * script or outside references, a type other than a picture or PDF)
 * offered as a download.  The entity tag is the blob's: the same tag is
 * the same bytes. */
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_type.h"
#include "handlers.h"
#include "hb_cgi.h"
#include "media_cache.h"
#include "picture.h"
#include "request.h"
#include "wikidb_ext.h"

namespace {

constexpr const char *s_media_policy =
    "Content-Security-Policy: sandbox; default-src 'none'; style-src 'unsafe-inline'";

/* The one byte range a Range header asks for, when it asks for one the
 * answer can give. */
struct s_range {
    enum class kind { whole, part, unsatisfiable } what = kind::whole;
    size_t first = 0, last = 0;
};

/* Reads "bytes=A-B", "bytes=A-" and "bytes=-N" against a body of size
 * bytes; anything else, several ranges included, is the whole body, as
 * a server may always answer. */
s_range s_parse_range(std::string_view header, size_t size) {
    s_range r;
    if (!header.starts_with("bytes=") || header.find(',') != std::string_view::npos) return r;
    header.remove_prefix(6);
    const size_t dash = header.find('-');
    if (dash == std::string_view::npos) return r;
    const std::string a(header.substr(0, dash)), b(header.substr(dash + 1));
    const auto digits = [](const std::string &s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos && s.size() < 19; };
    if (a.empty()) {
        if (!digits(b)) return r;
        const size_t n = std::strtoull(b.c_str(), nullptr, 10);
        if (n == 0 || size == 0) return {s_range::kind::unsatisfiable, 0, 0};
        return {s_range::kind::part, n >= size ? 0 : size - n, size - 1};
    }
    if (!digits(a) || (!b.empty() && !digits(b))) return r;
    const size_t first = std::strtoull(a.c_str(), nullptr, 10);
    size_t last = b.empty() ? size - 1 : std::strtoull(b.c_str(), nullptr, 10);
    if (!b.empty() && last < first) return r;
    if (first >= size) return {s_range::kind::unsatisfiable, 0, 0};
    if (last >= size) last = size - 1;
    return {s_range::kind::part, first, last};
}

/* Whether the request's If-None-Match names tag. */
bool s_fresh(const request &req, const std::string &tag) {
    const std::string_view held = cgi_env(req.cgi, "HTTP_IF_NONE_MATCH", "");
    return held == "*" || held.find(tag) != std::string_view::npos;
}

void s_write(request &req, std::string_view type, std::string_view bytes, const std::string &tag,
             const std::string &disposition, bool fixed) {
    const std::string tag_line = "ETag: " + tag;
    const char *cache = fixed ? "Cache-Control: public, max-age=31536000, immutable" : "Cache-Control: no-cache";
    if (s_fresh(req, tag)) {
        cgi_header_status(req.cgi, 304, "Not Modified");
        cgi_header_extra(req.cgi, tag_line.c_str());
        cgi_header_extra(req.cgi, cache);
        cgi_headers_end(req.cgi);
        return;
    }
    const s_range range = s_parse_range(cgi_env(req.cgi, "HTTP_RANGE", ""), bytes.size());
    if (range.what == s_range::kind::unsatisfiable) {
        const std::string line = "Content-Range: bytes */" + std::to_string(bytes.size());
        cgi_header_status(req.cgi, 416, "Range Not Satisfiable");
        cgi_header_extra(req.cgi, line.c_str());
        cgi_header_extra(req.cgi, "X-Content-Type-Options: nosniff");
        cgi_headers_end(req.cgi);
        return;
    }
    std::string_view body = bytes;
    if (range.what == s_range::kind::part) {
        body = bytes.substr(range.first, range.last - range.first + 1);
        cgi_header_status(req.cgi, 206, "Partial Content");
        const std::string line = "Content-Range: bytes " + std::to_string(range.first) + "-" +
                                 std::to_string(range.last) + "/" + std::to_string(bytes.size());
        cgi_header_extra(req.cgi, line.c_str());
    }
    cgi_header_ct(req.cgi, std::string(type).c_str());
    const std::string length = "Content-Length: " + std::to_string(body.size());
    const std::string disposition_line = "Content-Disposition: " + disposition;
    cgi_header_extra(req.cgi, length.c_str());
    cgi_header_extra(req.cgi, "X-Content-Type-Options: nosniff");
    cgi_header_extra(req.cgi, s_media_policy);
    cgi_header_extra(req.cgi, disposition_line.c_str());
    cgi_header_extra(req.cgi, "Accept-Ranges: bytes");
    cgi_header_extra(req.cgi, tag_line.c_str());
    cgi_header_extra(req.cgi, cache);
    cgi_headers_end(req.cgi);
    if (std::strcmp(cgi_method(req.cgi), "HEAD") != 0) std::fwrite(body.data(), 1, body.size(), req.out);
}

/* Writes a scaled copy of blob. */
void s_write_copy(request &req, const std::string &blob, int width, const char *suffix, const std::string &copy,
                  bool fixed) {
    const char *copy_type = std::strcmp(suffix, ".jpg") == 0    ? "image/jpeg"
                            : std::strcmp(suffix, ".webp") == 0 ? "image/webp"
                                                                : "image/png";
    s_write(req, copy_type, copy, "\"" + blob + "-" + std::to_string(width) + "\"",
            file_type_disposition(copy_type, copy, req.title), fixed);
}

[[noreturn]] void s_not_found(request &req) {
    char message[wiki_title_size + 48];
    hb_snprintf(message, sizeof message, "There is no file %s.", req.title);
    request_refuse(req, 404, "File Not Found", message);
}

}  // namespace

void handle_media(request &req) {
    const std::string oldid = request_param(req, "oldid");
    if (!oldid.empty() && !wiki_is_revision(oldid.c_str(), false))
        request_refuse(req, 400, "Bad Revision", "oldid must name a revision by its hash");
    const std::string width_text = request_param(req, "width");
    const int wanted = std::atoi(width_text.c_str());

    /* The current version's facts come from its record while the file is
     * unchanged: a scaled copy already made is then served without the
     * picture being read at all.  A scaled copy loads the picture library
     * anyway, so the record then learns the picture's size too. */
    media_facts facts;
    const bool recorded = oldid.empty() && media_facts_of(req.db.get(), req.title, wanted > 0, facts);
    if (oldid.empty() && !recorded) s_not_found(req);
    const bool scaled = wanted > 0 && (!recorded || file_type_is_raster(facts.type));
    const int width = picture_ladder_width(wanted);
    std::string copy;
    if (recorded && scaled &&
        media_copy_load(req.db.get(), facts.blob, width, picture_copy_suffix(facts.type), copy))
        return s_write_copy(req, facts.blob, width, picture_copy_suffix(facts.type), copy, false);
    if (recorded && !scaled && s_fresh(req, "\"" + facts.blob + "\""))
        return s_write(req, facts.type, {}, "\"" + facts.blob + "\"", {}, false);

    wikidb_file_bytes file;
    const int found = wikidb_get_file(req.db.get(), req.title, oldid.empty() ? nullptr : oldid.c_str(), &file);
    if (found == 1) s_not_found(req);
    if (found != 0) request_refuse(req, 500, "Error", "the file cannot be read");
    const std::string_view bytes(file.data, file.size);
    const std::string blob = file.blob;
    if (!recorded || facts.blob != blob) facts.type = file_type_detect(bytes);

    if (wanted > 0 && file_type_is_raster(facts.type)) {
        const char *suffix = picture_copy_suffix(facts.type);
        if (!media_copy_load(req.db.get(), blob, width, suffix, copy)) {
            const std::string why = picture_scale(bytes, width, suffix, copy);
            if (!why.empty()) request_refuse(req, 415, "Unsupported Media Type", why.c_str());
            media_copy_store(req.db.get(), blob, width, suffix, copy);
        }
        return s_write_copy(req, blob, width, suffix, copy, !oldid.empty());
    }
    s_write(req, facts.type, bytes, "\"" + blob + "\"", file_type_disposition(facts.type, bytes, req.title),
            !oldid.empty());
}
