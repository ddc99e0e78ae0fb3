#include <string_view>

#include "wt_anchor.h"
#include "wt_block.h"
#include "wt_emit.h"
#include "wt_extract.h"
#include "wt_lines.h"

namespace {

void write_heading(wt_buf *out, const heading_line &heading, size_t offset, bool first)
{
    heading_anchor anchor(heading.text);
    wt_buf_append_printf(out, "%s{\"level\":%zu,\"text\":\"", first ? "" : ",", heading.level);
    wt_buf_append_json_escaped(out, heading.text.data(), heading.text.size());
    append_view(out, "\",\"anchor\":\"");
    wt_buf_append_json_escaped(out, anchor.text().data(), anchor.text().size());
    wt_buf_append_printf(out, "\",\"offset\":%zu}", offset);
}

/* Whether `text` holds "<pre" in any letter case: without one no line
 * opens a pre element, and no line need be read for one. */
bool holds_pre_tag(std::string_view text)
{
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1))
        if (text.size() - at > 3 && (text[at + 1] | 0x20) == 'p' && (text[at + 2] | 0x20) == 'r' &&
            (text[at + 3] | 0x20) == 'e')
            return true;
    return false;
}

} // namespace

int wt_extract_headings_json(const char *text, wt_buf *out)
{
    if (!out) return 0;
    /* Read as the converter reads it, so the contents list the headings the
     * page shows, with the same anchors. */
    const std::string_view source_text = text ? std::string_view(text) : std::string_view();
    logical_line_cursor cursor;
    line_source source;
    start_logical_lines(cursor, source_text, &source);
    bool first = true;
    wt_buf_append_char(out, '[');
    std::string_view raw;
    heading_line heading;
    const bool pre_tags = holds_pre_tag(cursor.lines.doc);
    bool in_pre = false;
    while (next_logical_line(cursor, raw)) {
        if (!in_pre && match_heading(raw, heading)) {
            /* The line starts after the line feed that ends the line read
             * before it, which stands in the text as written too; comments
             * between the two go with the heading's line. */
            const size_t read_at = static_cast<size_t>(raw.data() - cursor.lines.doc.data());
            write_heading(out, heading, read_at == 0 ? 0 : source.original(read_at - 1) + 1, first);
            first = false;
        } else if (pre_tags) {
            in_pre = wt_pre_element_open_after(raw, in_pre);
        }
    }
    wt_buf_append_char(out, ']');
    return 1;
}
