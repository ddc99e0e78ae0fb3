#include <string_view>

#include "wt_anchor.h"
#include "wt_comments.h"
#include "wt_emit.h"
#include "wt_extract.h"
#include "wt_lines.h"

namespace {

void write_heading(wt_buf *out, const heading_line &heading, bool first)
{
    heading_anchor anchor(heading.text);
    wt_buf_append_printf(out, "%s{\"level\":%zu,\"text\":\"", first ? "" : ",", heading.level);
    wt_buf_append_json_escaped(out, heading.text.data(), heading.text.size());
    append_view(out, "\",\"anchor\":\"");
    wt_buf_append_json_escaped(out, anchor.text().data(), anchor.text().size());
    append_view(out, "\"}");
}

} // namespace

int wt_extract_headings_json(const char *text, wt_buf *out)
{
    if (!out) return 0;
    /* Read as the converter reads it, so the contents list the headings the
     * page shows, with the same anchors. */
    wt_buf stripped{};
    std::string_view doc = text ? std::string_view(text) : std::string_view();
    if (wt_strip_comments(doc, &stripped)) doc = std::string_view(stripped.data, stripped.len);
    logical_line_cursor cursor{{doc}};
    bool first = true;
    wt_buf_append_char(out, '[');
    std::string_view raw;
    heading_line heading;
    while (next_logical_line(cursor, raw)) {
        if (!match_heading(raw, heading)) continue;
        write_heading(out, heading, first);
        first = false;
    }
    wt_buf_append_char(out, ']');
    wt_buf_free(&stripped);
    return 1;
}
