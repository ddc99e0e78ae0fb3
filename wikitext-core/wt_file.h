/* Links to uploaded files: [[File:Name|options]] (and [[Image:...]]) embeds
 * the file, [[Media:Name|label]] links straight to its bytes, and
 * [[:File:Name|label]] links to its page.
 *
 * The engine does not know which files exist, nor their sizes: for an
 * embed it writes one element of its own, which the front end replaces
 * with the picture (or the link to a file that is no picture, or the red
 * link to upload a missing one) before anything reaches a browser:
 *
 *   <hb-file name="NAME" mode="MODE" align="ALIGN" width="W" height="H"
 *            alt="ALT" link="LINK" haslink="0|1">CAPTION</hb-file>
 *
 * NAME is the file's name as a URL path names it (wiki_title_url's form);
 * MODE is thumb, frame, frameless or "" (as the picture is); ALIGN left,
 * right, center, none or ""; W and H the box asked for in pixels (0: not
 * asked); ALT and LINK escaped text; CAPTION the caption's inline HTML.
 */
#ifndef HALBRIN_WT_FILE_H
#define HALBRIN_WT_FILE_H

#include <string_view>

#include "wt_buffer.h"
#include "wt_closer.h"

/* The options of an embed, in the order written; the last of a kind wins,
 * and the caption is the last option that is no other. */
struct file_options {
    std::string_view mode, align, alt, link, caption;
    bool has_link = false;
    int width = 0, height = 0;
};

/* Reads the options after the target, "thumb|220px|left|alt=x|A caption"
 * (the text after the first '|'; "" for none).  Sizes beyond 10000 pixels
 * are read as 10000. */
file_options parse_file_options(std::string_view options);

/* Offset of the "]]" that closes the embed whose text holds the link
 * opened at `nested_open` (the first "[[" after the embed's own), or npos
 * when none does: the caption's links are closed in turn, each before the
 * next "[[", and the embed's closer is the next "]]" after the last of
 * them.  `link_end` remembers the search for "]]" in `span` between calls,
 * which keeps a span of unclosed embeds linear. */
size_t find_file_embed_close(std::string_view span, size_t nested_open, closer_memo &link_end);

/* What a link target is, and the file's name in it (target after its
 * namespace and ':'). */
enum class file_link { none, embed, media, page };
file_link file_link_kind(std::string_view target, std::string_view *name);

/* Writes the embed of the file name with options (the hb-file element
 * above); caption_html writes its caption.  False, having written nothing,
 * when the name holds a byte no title holds. */
template <class CaptionWriter>
bool write_file_embed(wt_buf *out, std::string_view name, const file_options &o, CaptionWriter caption_html);

/* The opening tag of write_file_embed's element; false as there. */
bool write_file_embed_open(wt_buf *out, std::string_view name, const file_options &o);
constexpr std::string_view k_file_embed_close = "</hb-file>";

template <class CaptionWriter>
bool write_file_embed(wt_buf *out, std::string_view name, const file_options &o, CaptionWriter caption_html)
{
    if (!write_file_embed_open(out, name, o)) return false;
    caption_html();
    wt_buf_append(out, k_file_embed_close.data(), k_file_embed_close.size());
    return true;
}

#endif
