/* file_embed: the files a page shows, completed from what the wiki knows
 * of them.
 *
 * The wikitext engine writes each [[File:...]] as an <hb-file> element
 * (wt_file.h) and each [[Media:...]] as a link to /media/; it cannot know
 * which files exist or how large a picture is.  This pass, run before the
 * sanitiser, makes of each embed the picture at the size it is shown
 * (<figure> or a bare <img> with width, height, loading="lazy" and a 2x
 * srcset from the ladder of scaled copies, the caption as <figcaption>), a
 * link with the type and size for a file that is no picture, or a red link
 * to /upload?name=... for a file that is not there; a /media/ link to a
 * missing file becomes that red link too.  The facts come from the media
 * cache (media_cache.h): no picture is read or decoded to show a page.
 */
#ifndef HALBRIN_FILE_EMBED_H
#define HALBRIN_FILE_EMBED_H

#include <string_view>

#include "render_buf.h"
#include "wikidb.h"

/* Default width of a thumbnail, and of a frameless picture, in pixels. */
constexpr int file_embed_thumb_width = 220;

/* Appends html to out with every embed and media link completed against
 * db. */
void file_embed_apply(wikidb_handle *db, std::string_view html, render_buf &out);

/* The size a picture of w x h is shown at for a box of box_w x box_h (0:
 * not given), never larger than the picture unless enlarge: the width and
 * height written into the page. */
struct file_embed_size {
    int width = 0, height = 0;
};
file_embed_size file_embed_fit(int w, int h, int box_w, int box_h, bool enlarge);

#endif
