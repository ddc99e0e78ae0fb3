/*
 * Finds the uploaded file behind a "File:" title and writes that file's block of HTML for its
 * page. The name file_page_name returns is what file_page_write takes; an empty one means the
 * title stands for no file. The block goes to req.out piece by piece in page order and cannot be
 * taken back, so the one early return, for missing facts, comes before the first output.
 */
#include "file_page.h"

#include <string>
#include <string_view>

#include "file_embed.h"
#include "file_type.h"
#include "hb_cgi.h"
#include "media_cache.h"
#include "picture.h"
#include "wiki_db.h"
#include "wikidb_ext.h"

namespace {

constexpr std::string_view s_file_ns = "File:";
/* The picture on its page: at most this wide. */
constexpr int s_page_picture_width = 800;

}  // namespace

// The prefix is matched exactly, and "File:" with nothing after it gives "". "File:Cat.png" gives
// "Cat.png" when the file is there.
std::string file_page_name(request &req, const char *title, bool any_state) {
    const std::string_view t = title;
    if (!t.starts_with(s_file_ns) || t.size() == s_file_ns.size()) return {};
    const std::string name(t.substr(s_file_ns.size()));
    if (wiki_title_refused(req.db.get(), name.c_str())) return {};
    // Only a return of exactly 1 counts as there; any other value falls through to the history,
    // which is read only with any_state.
    if (wikidb_file_exists(req.db.get(), name.c_str(), nullptr) == 1) return name;
    if (!any_state) return {};
    wikidb_changes history;
    return wikidb_get_file_history(req.db.get(), name.c_str(), &history) == 0 && history.count > 0 ? name
                                                                                                    : std::string();
}

void file_page_write(request &req, const std::string &name) {
    wikidb_handle *db = req.db.get();
    media_facts facts;
    if (!media_facts_of(db, name.c_str(), true, facts)) return;
    const std::string url = wiki_title_url_of(name.c_str()).text;
    const std::string media = "/media/" + url;
    std::fputs("<div class=\"tsy-file-page\">\n", req.out);
    // PDF counts as inline for serving but is not put in an img element here, so it gets a link
    // like other files.
    if (file_type_is_inline(facts.type) && facts.type != "application/pdf") {
        // A box height of 0 leaves only the width as a limit: a picture of 1600 x 1200 is shown at
        // 800 x 600.
        const file_embed_size shown = file_embed_fit(facts.width, facts.height, s_page_picture_width, 0, false);
        std::string img = "<p class=\"tsy-file-picture\"><a href=\"" + media + "\"><img src=\"" + media;
        // Scaled copies are asked for only when a raster picture is shown smaller than it is;
        // otherwise src is the plain media URL. Shown at 800, it asks for the ladder widths for
        // 800 and, at 2x, for 1600.
        if (file_type_is_raster(facts.type) && shown.width < facts.width) {
            img += "?width=" + std::to_string(picture_ladder_width(shown.width)) + "\" srcset=\"" + media +
                   "?width=" + std::to_string(picture_ladder_width(2 * shown.width)) + " 2x";
        }
        // Closes whichever attribute is still open: srcset after the branch above, else src.
        img += "\"";
        if (shown.width > 0) img += " width=\"" + std::to_string(shown.width) + "\" height=\"" +
                                    std::to_string(shown.height) + "\"";
        std::fputs(img.c_str(), req.out);
        html_write_line(req.out, " alt=\"%s\"></a></p>\n", {name.c_str()});
    } else {
        html_write_line(req.out, "<p><a class=\"tsy-media-link\" href=\"%s\"><span class=\"tsy-file-icon\" "
                        "aria-hidden=\"true\"></span>%s</a></p>\n",
                        {media.c_str(), name.c_str()});
    }
    const std::string size = std::to_string(facts.size);
    html_write_line(req.out, "<p class=\"tsy-file-facts\">Type: %s · Size: %s bytes", {facts.type.c_str(), size.c_str()});
    if (facts.width > 0) {
        const std::string w = std::to_string(facts.width), h = std::to_string(facts.height);
        html_write_line(req.out, " · Dimensions: %s × %s pixels", {w.c_str(), h.c_str()});
    }
    std::fputs("</p>\n", req.out);
    if (!req.cfg.read_only)
        html_write_line(req.out,
                        "<p><a class=\"tsy-btn-primary\" href=\"/upload?name=%s\" style=\"display:inline-block; "
                        "text-decoration:none;\">Upload a new version</a></p>\n",
                        {url.c_str()});

    wikidb_changes history;
    if (wikidb_get_file_history(db, name.c_str(), &history) == 0 && history.count > 0) {
        std::fputs("<h2 id=\"file-versions\">Versions</h2>\n<ul class=\"tsy-file-versions\">\n", req.out);
        // url is already in its URL form, so the prefix is joined in encoded form too, its colon
        // as %3A.
        const std::string page = std::string("File%3A") + url;
        for (size_t i = 0; i < history.count; ++i) {
            const wikidb_change &c = history.items[i];
            const std::string bytes = std::to_string(c.size);
            html_write_line(req.out, "  <li><a href=\"%s?oldid=%s\">%s</a> <span class=\"tsy-userlink\">%s</span> "
                                     "(%s bytes)",
                            {media.c_str(), c.hash, c.date, c.author, bytes.c_str()});
            if (c.summary[0]) html_write_line(req.out, " <em>%s</em>", {c.summary});
            // The entry at 0 is treated as the version in use, so it has nothing to restore.
            if (i > 0 && !req.cfg.read_only)
                html_write_line(req.out, " · <a class=\"tsy-restore-link\" href=\"/restore/%s?oldid=%s\">restore</a>",
                                {page.c_str(), c.hash});
            std::fputs("</li>\n", req.out);
        }
        std::fputs("</ul>\n", req.out);
    }

    wikidb_backlinks users{};
    // Links to a file are looked up under its full title, with the prefix that name lacks.
    const std::string title = std::string(s_file_ns) + name;
    std::fputs("<h2 id=\"file-users\">Pages that use this file</h2>\n", req.out);
    if (wikidb_find_backlinks(db, title.c_str(), &users) == 0 && users.links.count > 0) {
        std::fputs("<ul class=\"tsy-backlinks\">\n", req.out);
        for (size_t i = 0; i < users.links.count; ++i) {
            char display[wiki_title_size];
            wiki_title_display(users.links.items[i], display, sizeof display);
            html_write_line(req.out, "  <li><a href=\"/wiki/%s\">%s</a></li>\n",
                            {wiki_title_url_of(users.links.items[i]).text, display});
        }
        std::fputs("</ul>\n", req.out);
    } else {
        std::fputs("<p>No page uses this file.</p>\n", req.out);
    }
    std::fputs("</div>\n", req.out);
}
