/*
 * Replaces the engine's file placeholders in rendered HTML with pictures, figures or file links,
 * and turns media links to missing files into upload links. file_embed_apply walks the HTML once,
 * copies what lies between markers, and hands each marker to s_write_embed or s_write_media_link,
 * which look the file up through the same database handle and append to the same buffer. Picture
 * sizes come from file_embed_fit.
 */
#include "file_embed.h"

#include <cstdlib>
#include <string>

#include "file_type.h"
#include "hb_escape.h"
#include "media_cache.h"
#include "picture.h"
#include "wiki_db.h"
#include "wikidb_ext.h"

namespace {

// The trailing space belongs to the marker and is also the space s_attribute needs before the
// first attribute's name.
constexpr std::string_view s_embed_open = "<hb-file ";
constexpr std::string_view s_embed_close = "</hb-file>";
// Matches only links whose href is the first attribute.
constexpr std::string_view s_media_link = "<a href=\"/media/";

/* The value of attribute name in an engine-written tag, "" when absent. */
std::string_view s_attribute(std::string_view tag, std::string_view name) {
    // The leading space makes the whole name match: looking for link searches for a space and
    // link=", so it does not stop inside haslink="1". The result is a view into tag, still
    // escaped.
    std::string key(1, ' ');
    key.append(name);
    key.append("=\"");
    const size_t at = tag.find(key);
    if (at == std::string_view::npos) return {};
    const size_t start = at + key.size();
    const size_t end = tag.find('"', start);
    return end == std::string_view::npos ? std::string_view() : tag.substr(start, end - start);
}

/* Undoes the engine's HTML escaping of a text that goes into a URL. */
std::string s_unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Decoded characters are not looked at again, so "&amp;lt;" becomes "&lt;" and not "<". An
        // ampersand that starts none of the known entities is copied as it is.
        if (text[i] == '&') {
            const std::string_view rest = text.substr(i);
            const struct {
                std::string_view entity;
                char c;
            } known[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
            bool done = false;
            for (const auto &k : known)
                if (rest.starts_with(k.entity)) {
                    out += k.c;
                    // One less than the entity's length, because the loop's own ++i takes the last
                    // step.
                    i += k.entity.size() - 1;
                    done = true;
                    break;
                }
            if (done) continue;
        }
        out += text[i];
    }
    return out;
}

std::string s_escaped(std::string_view text) {
    const hb_heap_text e = html_escape_dup(std::string(text).c_str());
    return e ? std::string(e.get()) : std::string();
}

std::string s_size_text(long long bytes) {
    char text[32];
    // For example, 1023 gives "1023 bytes", 2048 gives "2 KB" and 1572864 gives "1.5 MB".
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%lld bytes", bytes);
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024 * 1024));
    return text;
}

/* The href of an embed's link= value, "" for none. */
std::string s_link_href(std::string_view link) {
    const std::string raw = s_unescape(link);
    for (std::string_view scheme : {"http://", "https://", "//", "mailto:"})
        if (std::string_view(raw).starts_with(scheme)) return raw;
    char title[wiki_title_size];
    wiki_normalize_title(raw.c_str(), title, sizeof title);
    // A link that normalizes to nothing gives "", which s_write_embed shows as a picture without a
    // link.
    return title[0] ? std::string("/wiki/") + wiki_title_url_of(title).text : std::string();
}

/* Writes the opening tag of the red link to upload the missing file name,
 * and with show_name the name as its text. */
void s_write_missing(render_buf &out, const std::string &url_name, const char *name, bool show_name) {
    char display[wiki_title_size];
    wiki_title_display(name, display, sizeof display);
    const std::string shown = s_escaped(display);
    render_buf_append(out, "<a class=\"new\" href=\"/upload?name=");
    render_buf_append(out, url_name);
    render_buf_append(out, "\" title=\"File:");
    render_buf_append(out, shown);
    render_buf_append(out, " (file does not exist)\">");
    if (show_name) render_buf_append(out, "File:" + shown);
}

/* Writes one embed: tag is the opening tag's text, caption its caption's
 * HTML. */
void s_write_embed(wikidb_handle *db, std::string_view tag, std::string_view caption, render_buf &out) {
    const std::string url_name(s_attribute(tag, "name"));
    char name[wiki_title_size];
    // The order matters: name is filled by wiki_title_from_url before wiki_title_refused reads it.
    // A length that reaches the buffer's limit counts as too long. In each of these cases only the
    // caption is left.
    if (url_name.empty() || wiki_title_from_url(url_name, name, sizeof name) >= sizeof name - 1 ||
        wiki_title_refused(db, name)) {
        render_buf_append(out, caption);
        return;
    }
    media_facts facts;
    if (!media_facts_of(db, name, false, facts)) {
        s_write_missing(out, url_name, name, true);
        render_buf_append(out, "</a>");
        return;
    }
    const std::string media = "/media/" + url_name;
    const std::string page = std::string("/wiki/File%3A") + url_name;
    // A PDF is named apart because it gets a text link even if its type counts as inline; the code
    // below writes an img tag.
    if (!file_type_is_inline(facts.type) || facts.type == "application/pdf") {
        render_buf_append(out, "<a class=\"tsy-media-link\" href=\"" + media + "\"><span class=\"tsy-file-icon\" "
                               "aria-hidden=\"true\"></span>");
        render_buf_append(out, s_escaped(name));
        render_buf_append(out, "</a> <a class=\"tsy-file-facts\" href=\"" + page + "\">(" + s_escaped(facts.type) +
                                   ", " + s_size_text(facts.size) + ")</a>");
        return;
    }

    const std::string_view mode = s_attribute(tag, "mode"), align = s_attribute(tag, "align");
    // A missing attribute reads as "" and so as 0, which means no limit on that side.
    const int box_w = std::atoi(std::string(s_attribute(tag, "width")).c_str());
    const int box_h = std::atoi(std::string(s_attribute(tag, "height")).c_str());
    const bool boxed = mode == "thumb" || mode == "frame";
    /* A frame shows the picture as it is; a thumbnail and a frameless
     * picture are small unless told otherwise. */
    const bool small = mode == "thumb" || mode == "frameless";
    // The default width applies only when neither side is given: a thumb with just height=100 asks
    // for 0 x 100, so the height alone decides.
    const int want_w = mode == "frame" ? 0 : (box_w || box_h) ? box_w : small ? file_embed_thumb_width : 0;
    const int want_h = mode == "frame" ? 0 : box_h;
    const file_embed_size shown = file_embed_fit(facts.width, facts.height, want_w, want_h, false);

    std::string img = "<img src=\"" + media;
    /* A picture shown at its own width or more is its own best copy. */
    if (file_type_is_raster(facts.type) && shown.width > 0 && (facts.width == 0 || shown.width < facts.width)) {
        // The second copy serves screens of double density. It is offered only if its step is
        // larger than the first and the original is wider than the first; an unknown original
        // width (0) therefore gets none.
        const int one = picture_ladder_width(shown.width), two = picture_ladder_width(2 * shown.width);
        img += "?width=" + std::to_string(one) + "\"";
        if (two > one && facts.width > one) img += " srcset=\"" + media + "?width=" + std::to_string(two) + " 2x\"";
    } else {
        img += "\"";
    }
    if (shown.width > 0) img += " width=\"" + std::to_string(shown.width) + "\"";
    if (shown.height > 0) img += " height=\"" + std::to_string(shown.height) + "\"";
    const std::string_view alt = s_attribute(tag, "alt");
    // The alt attribute is still in the engine's escaped form, so only the file name standing in
    // for it is escaped here.
    img += " alt=\"" + (alt.empty() ? s_escaped(name) : std::string(alt)) + "\" loading=\"lazy\" decoding=\"async\">";

    // haslink tells an empty link= from none at all: with it, an empty link leaves the picture
    // unlinked; without it, the picture leads to the file's page.
    const bool has_link = s_attribute(tag, "haslink") == "1";
    const std::string href = has_link ? s_link_href(s_attribute(tag, "link")) : page;
    const std::string linked = href.empty() ? img : "<a class=\"tsy-file-link\" href=\"" + href + "\">" + img + "</a>";
    const std::string side = align.empty() ? (boxed ? "right" : "") : std::string(align);
    if (!boxed && side.empty()) {
        render_buf_append(out, "<span class=\"tsy-file\">" + linked + "</span>");
        return;
    }
    std::string figure = "<figure class=\"tsy-file" + std::string(boxed ? " tsy-thumb" : "") + " tsy-f" + side + "\"";
    // The fixed width makes a long caption wrap below the picture: a picture 300 wide gets a box
    // of 308px.
    if (boxed && shown.width > 0) figure += " style=\"width: " + std::to_string(shown.width + 8) + "px\"";
    render_buf_append(out, figure + ">" + linked);
    if (boxed && !caption.empty()) {
        render_buf_append(out, "<figcaption>");
        render_buf_append(out, caption);
        render_buf_append(out, "</figcaption>");
    }
    render_buf_append(out, "</figure>");
}

/* Copies the media link at html[at...]; a link to a missing file becomes
 * the red link to upload it.  Returns where copying goes on. */
size_t s_write_media_link(wikidb_handle *db, std::string_view html, size_t at, render_buf &out) {
    const size_t start = at + s_media_link.size();
    const size_t quote = html.find('"', start);
    if (quote == std::string_view::npos) {
        render_buf_append(out, html.substr(at));
        return html.size();
    }
    const std::string url_name(html.substr(start, quote - start));
    char name[wiki_title_size];
    const bool named = !url_name.empty() && url_name.find_first_of("?#") == std::string::npos &&
                       wiki_title_from_url(url_name, name, sizeof name) < sizeof name - 1 &&
                       !wiki_title_refused(db, name);
    // Returning the quote's position puts the scan past the marker, so the same link is not found
    // again, and the rest of the tag is copied as ordinary text.
    if (!named || wikidb_file_exists(db, name, nullptr) == 1) {
        render_buf_append(out, html.substr(at, quote - at));
        return quote;
    }
    s_write_missing(out, url_name, name, false);
    /* The label and the closing tag the engine wrote stay. */
    const size_t gt = html.find('>', quote);
    // Skips the rest of the engine's opening tag, which s_write_missing has already replaced.
    return gt == std::string_view::npos ? html.size() : gt + 1;
}

}  // namespace

// Fits w x h into the box with its proportions kept; a side of 0 sets no limit. 1000 x 500 in 300
// x 100 has ratios 0.3 and 0.2, and the smaller gives 200 x 100. When the picture's own size is
// unknown, the box itself is returned, zeros included.
file_embed_size file_embed_fit(int w, int h, int box_w, int box_h, bool enlarge) {
    if (w <= 0 || h <= 0) return {box_w, box_h};
    if (box_w <= 0 && box_h <= 0) return {w, h};
    double scale = 1e9;
    if (box_w > 0) scale = static_cast<double>(box_w) / w;
    if (box_h > 0) scale = std::min(scale, static_cast<double>(box_h) / h);
    if (!enlarge && scale > 1) scale = 1;
    // Rounds to the nearest pixel but never below 1: 1000 x 1 at width 100 would otherwise have
    // height 0.
    const int fw = std::max(1, static_cast<int>(w * scale + 0.5)), fh = std::max(1, static_cast<int>(h * scale + 0.5));
    return {fw, fh};
}

void file_embed_apply(wikidb_handle *db, std::string_view html, render_buf &out) {
    size_t pos = 0;
    for (;;) {
        const size_t embed = html.find(s_embed_open, pos);
        const size_t media = html.find(s_media_link, pos);
        // npos is the largest size_t, so the minimum is the nearer marker that was found, and npos
        // only when both are missing.
        const size_t at = std::min(embed, media);
        if (at == std::string_view::npos) break;
        render_buf_append(out, html.substr(pos, at - pos));
        if (at == media) {
            pos = s_write_media_link(db, html, at, out);
            continue;
        }
        // The tag ends at the first ">", so attribute values must not contain a bare one.
        const size_t gt = html.find('>', at);
        const size_t close = gt == std::string_view::npos ? gt : html.find(s_embed_close, gt);
        if (close == std::string_view::npos) {
            /* Not the engine's: the sanitiser shows it as text. */
            render_buf_append(out, html.substr(at, s_embed_open.size()));
            // Going on right after the marker, not at the end, lets later embeds and media links
            // still be handled.
            pos = at + s_embed_open.size();
            continue;
        }
        // The caption is passed on whole and the scan resumes behind the closing tag, so markers
        // inside a caption are not expanded.
        s_write_embed(db, html.substr(at, gt - at), html.substr(gt + 1, close - gt - 1), out);
        pos = close + s_embed_close.size();
    }
    render_buf_append(out, html.substr(pos));
}
