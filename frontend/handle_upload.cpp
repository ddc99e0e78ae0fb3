/* Uploading a file (/upload): GET shows the form (a file chooser, the name,
 * a summary); POST takes the file as multipart/form-data from that form,
 * or as the raw body with ?name=, and stores it as a new version of
 * files/NAME in one commit.  Nothing is stored whose bytes are not of an
 * allowed type, whose name promises another type, or, for a picture, that
 * is larger than the pixel limit or that the decoder rejects. */
#include <cstring>
#include <string>
#include <vector>

#include "file_type.h"
#include "handlers.h"
#include "hb_cgi.h"
#include "media_cache.h"
#include "multipart.h"
#include "page_actions.h"
#include "picture.h"
#include "request.h"
#include "wikidb_ext.h"

namespace {

/* What a POST sends, from whichever form of body it came in. */
struct upload {
    std::string_view bytes;
    std::string name, summary, author, base;
    bool has_base = false;
};

void s_write_form(request &req) {
    const std::string name = request_param(req, "name");
    request_page(req, "Upload a file", nullptr, "upload");
    std::fputs("<p>Pictures (PNG, JPEG, GIF, WebP, SVG), PDF and plain text. A name that is already taken gets a "
               "new version of that file; its earlier versions stay in its history.</p>\n"
               "<form id=\"uploadform\" action=\"/upload\" method=\"post\" enctype=\"multipart/form-data\">\n"
               "<p><label for=\"wpFile\">File:</label> <input type=\"file\" id=\"wpFile\" name=\"file\" "
               "required></p>\n",
               req.out);
    html_write_line(req.out,
                    "<p><label for=\"wpName\">Name:</label> <input type=\"text\" id=\"wpName\" name=\"name\" "
                    "value=\"%s\" placeholder=\"the chosen file's name\"></p>\n",
                    {name.c_str()});
    action_form_end(req, "Summary:", "What the file is (optional)", "Upload", "");
}

/* The fields of a multipart/form-data body into up; 400 when it is not
 * well formed or holds no file. */
void s_read_multipart(request &req, std::string_view body, const std::string &boundary, upload &up) {
    std::vector<multipart_part> parts;
    if (!multipart_parse(body, boundary, parts))
        request_refuse(req, 400, "Bad request", "the form's body is not well-formed multipart/form-data");
    const multipart_part *file = multipart_find(parts, "file");
    if (!file || !file->has_filename)
        request_refuse(req, 400, "Bad request", "the form holds no file (a field \"file\" with a file name)");
    up.bytes = file->data;
    up.name = file->filename;
    for (const multipart_part &p : parts) {
        if (p.has_filename) continue;
        const std::string value(p.data.substr(0, 1023));
        if (p.name == "name" && !value.empty()) up.name = value;
        if (p.name == "summary") up.summary = value;
        if (p.name == "author") up.author = value;
        if (p.name == "base") {
            up.base = value;
            up.has_base = true;
        }
    }
}

/* The stored name of what was sent, refused (400) when no title could be
 * one: "Bad title" with the reason, as for pages. */
std::string s_stored_name(request &req, const std::string &sent) {
    if (sent.empty()) request_refuse(req, 400, "Bad title", "the file has no name (give one with name=)");
    char name[wiki_title_size];
    wiki_normalize_title(sent.c_str(), name, sizeof name);
    const char *bad = nullptr;
    if (const char *problem = wiki_title_refused(req.db.get(), name, &bad)) {
        if (bad) {
            char message[96];
            hb_snprintf(message, sizeof message, "the character '%c' is not allowed in file names", *bad);
            request_refuse(req, 400, "Bad title", message);
        }
        request_refuse(req, 400, "Bad title", problem);
    }
    /* A file is shown, moved and deleted through its page: a name too long
     * for that page's title could be uploaded but never reached. */
    const std::string page = "File:" + std::string(name);
    if (wiki_title_refused(req.db.get(), page.c_str()))
        request_refuse(req, 400, "Bad title", "the name is too long for the file's page (File:name)");
    return name;
}

/* Throws 409 with the file's current revision, as an edit conflict. */
[[noreturn]] void s_conflict(request &req, const upload &up, const char *current) {
    char message[200];
    hb_snprintf(message, sizeof message,
                "Edit conflict: the file has changed since revision %s; its current revision is %s",
                up.base.empty() ? "(none)" : up.base.c_str(), current[0] ? current : "(none)");
    http_error err;
    err.status = 409;
    err.reason = "Conflict";
    err.message = message;
    if (req.json) {
        err.form = http_error::shape::json;
        err.has_current = true;
        err.current = current;
    } else {
        err.form = http_error::shape::skinned;
    }
    throw err;
}

}  // namespace

void handle_upload(request &req) {
    if (!cgi_is_post(req.cgi)) {
        if (req.json) request_refuse(req, 405, "Method Not Allowed", "uploading a file takes a POST");
        s_write_form(req);
        return;
    }
    size_t length = 0;
    const hb_heap_text body = cgi_read_post(req.cgi, &length);
    if (!body) request_refuse(req, 400, "Bad request", "the upload has no body, or it was cut short");
    const std::string_view view(body.get(), length);

    upload up;
    const std::string boundary = multipart_boundary(cgi_content_type(req.cgi));
    if (!boundary.empty()) {
        s_read_multipart(req, view, boundary, up);
    } else {
        /* A script's upload: the bytes as the body, the rest in the query. */
        up.bytes = view;
        up.name = request_param(req, "name");
        up.summary = request_param(req, "summary");
        up.author = request_param(req, "author");
        bool found = false;
        up.base = form_value(cgi_env(req.cgi, "QUERY_STRING", ""), "base", false, 1023, &found);
        up.has_base = found;
    }
    const std::string name = s_stored_name(req, up.name);
    hb_snprintf(req.title, sizeof req.title, "File:%s", name.c_str());
    if (up.bytes.empty()) request_refuse(req, 400, "Bad request", "the file is empty");
    if (up.has_base && !wiki_is_revision(up.base.c_str(), true))
        request_refuse(req, 400, "Bad request", "the base is not a revision of this wiki");

    media_facts facts;
    facts.type = file_type_detect(up.bytes);
    const std::string refusal = file_type_refusal(req.cfg, name, facts.type);
    if (!refusal.empty()) request_refuse(req, 415, "Unsupported Media Type", refusal.c_str());
    std::string smallest;
    const char *suffix = picture_copy_suffix(facts.type);
    if (file_type_is_raster(facts.type)) {
        picture_size size;
        const std::string why = picture_check(up.bytes, req.cfg.max_upload_pixels, suffix, size, smallest);
        if (!why.empty()) request_refuse(req, 415, "Unsupported Media Type", why.c_str());
        facts.width = size.width;
        facts.height = size.height;
    } else if (facts.type == "image/svg+xml") {
        file_type_svg_size(up.bytes, facts.width, facts.height);
    }

    char who[action_author_size];
    request_author(req, up.author.empty() ? "WikiUser" : up.author.c_str(), who, sizeof who);
    wikidb_save_outcome outcome{};
    const int rc = wikidb_save_file(req.db.get(), name.c_str(), up.bytes.data(), up.bytes.size(), who,
                                    up.summary.c_str(), up.has_base ? up.base.c_str() : nullptr, &outcome);
    if (rc == WIKIDB_STALE) s_conflict(req, up, outcome.revision);
    if (rc != WIKIDB_SAVED) action_store_failed(req, "upload", "Upload Failed", "Failed to commit the file to the wiki.");

    wikidb_file_bytes stored;
    if (wikidb_get_file(req.db.get(), name.c_str(), nullptr, &stored) == 0) {
        facts.blob = stored.blob;
        facts.size = static_cast<long long>(stored.size);
        media_facts_record(req.db.get(), name.c_str(), facts);
        if (!smallest.empty()) media_copy_store(req.db.get(), facts.blob, picture_widths[0], suffix, smallest);
    }
    const std::string size_text = std::to_string(up.bytes.size());
    action_done(req, req.title,
                {{"name", name.c_str()}, {"type", facts.type.c_str()}, {"size", size_text.c_str()}});
}
