/* file_type: what an uploaded file is, read from its bytes alone (never
 * from its name or the client's word), whether the wiki takes it, and how
 * it may be served.
 *
 * A file served from the wiki's own origin could carry script: HTML named
 * .png, an SVG with a script, a PDF with JavaScript.  So the type comes
 * from libmagic, the name must promise the same type, the type must be in
 * the configured list, and an SVG that holds script or reaches outside
 * itself is only ever offered for download.
 */
#ifndef HALBRIN_FILE_TYPE_H
#define HALBRIN_FILE_TYPE_H

#include <string>
#include <string_view>

#include "wiki_db.h"

/* The content type of bytes as libmagic reads them ("image/png"), or
 * "application/octet-stream" when it cannot tell or cannot be loaded. */
std::string file_type_detect(std::string_view bytes);

/* The content type the extension of name promises ("" for an extension
 * the wiki does not know, or none). */
std::string_view file_type_of_name(std::string_view name);

/* Why a file named name whose bytes are of type `detected` may not be
 * stored under cfg (a sentence for the 415 answer), or "" when it may: the
 * type must be in cfg.upload_types and be the one the name promises. */
std::string file_type_refusal(const wiki_cfg &cfg, std::string_view name, std::string_view detected);

/* Whether type is a picture the wiki scales (PNG, JPEG, GIF, WebP). */
bool file_type_is_raster(std::string_view type);

/* Whether type is shown inline by a browser: pictures and PDF. */
bool file_type_is_inline(std::string_view type);

/* Whether an SVG text holds script or refers to anything outside itself:
 * a script or foreignObject element, an event attribute (on...), a
 * javascript: URL, or a link or style reference that is not a fragment of
 * the file itself.  Read loosely, so that any doubt counts as yes. */
bool file_type_svg_is_active(std::string_view bytes);

/* The size an SVG text asks to be shown at, from its root element: its
 * width and height in pixels (a bare number or "px"), the missing one
 * taken from the viewBox's proportions, or the viewBox's own size when
 * both are missing.  false, with both 0, when it names none in pixels
 * (percentages, other units) or no svg element is found. */
bool file_type_svg_size(std::string_view bytes, int &width, int &height);

/* The Content-Disposition value for a file of type with these bytes:
 * "inline" for pictures (SVG only when it is not active) and PDF,
 * "attachment" for anything else; with the file's name as filename. */
std::string file_type_disposition(std::string_view type, std::string_view bytes, std::string_view name);

#endif
