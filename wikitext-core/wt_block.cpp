#include "wt_block.h"

#include <algorithm>
#include <string_view>

#include "wt_anchor.h"
#include "wt_emit.h"
#include "wt_inline.h"
#include "wt_lines.h"
#include "wt_magic_words.h"
#include "wt_tags.h"

namespace {

/* Deepest list nesting.  The stack is a fixed array so a line of a million
 * markers costs no memory; markers beyond this depth are item text. */
constexpr size_t k_max_list_depth = 64;

/* Deepest nesting of block elements written as tags that is kept; deeper
 * ones are written but not tracked. */
constexpr size_t k_max_open_blocks = 32;

struct list_level {
    char marker;    /* '*', '#', ';' or ':' */
    bool item_open; /* its <li>, <dt> or <dd> is written and not closed */
};

/* State of one conversion; nothing survives between documents. */
struct block_state {
    wt_buf *out;
    bool in_paragraph = false;
    bool in_pre = false;
    list_level stack[k_max_list_depth] = {};
    size_t depth = 0;
    int ext_link_count = 0;
    /* Phrase tags open in the paragraph or preformatted block. */
    open_tags tags{};
    /* Phrase tags open in the list, closed at each item's end. */
    open_tags item_tags{};
    /* Bytes the items may spend opening those tags again: the text's
     * length, so the output stays linear in it. */
    size_t reopen_budget = 0;
    /* A line opened a block element (a table, a list) that no line has
     * closed yet: lines are written as they are, without paragraphs. */
    bool in_block_element = false;
    /* A <pre> tag is open: lines are its literal content until "</pre>". */
    bool in_pre_element = false;
    /* The block elements that tags have opened and not closed, outermost
     * first, as names of the table of tags. */
    const char *blocks[k_max_open_blocks] = {};
    size_t block_depth = 0;
    std::string_view doc{};              /* the text the lines are read from */
    closer_memo next_angle{"<"};         /* the next '<' in it */
};

bool is_list_marker(char c)
{
    return c == '*' || c == '#' || c == ';' || c == ':';
}

std::string_view item_opener(char marker)
{
    return marker == ';' ? "<dt>" : marker == ':' ? "<dd>" : "<li>";
}

std::string_view item_closer(char marker)
{
    return marker == ';' ? "</dt>\n" : marker == ':' ? "</dd>\n" : "</li>\n";
}

void open_list(block_state &st, size_t level)
{
    char marker = st.stack[level].marker;
    append_view(st.out, marker == '*' ? "<ul>\n" : marker == '#' ? "<ol>\n" : "<dl>\n");
}

/* Closes the item of `level` if open, then its list element. */
void close_level(block_state &st, size_t level)
{
    list_level &entry = st.stack[level];
    if (entry.item_open) {
        append_view(st.out, item_closer(entry.marker));
        entry.item_open = false;
    }
    append_view(st.out, entry.marker == '*'   ? "</ul>\n"
                        : entry.marker == '#' ? "</ol>\n"
                                              : "</dl>\n");
}

void close_levels_down_to(block_state &st, size_t keep)
{
    while (st.depth > keep) {
        --st.depth;
        close_level(st, st.depth);
    }
    /* A list's phrase tags end with it. */
    if (keep == 0) st.item_tags.count = 0;
}

/* Writes the text of a list item (or of a term or its definition): the
 * list's phrase tags open again at its start and close at its end. */
void write_item_text(block_state &st, std::string_view text)
{
    if (st.item_tags.count > 0) reopen_open_tags(st.item_tags, st.out, st.reopen_budget);
    parse_inline_internal(text, st.out, &st.ext_link_count, &st.item_tags);
    if (st.item_tags.count > 0) end_open_tags(st.item_tags, st.out);
}

void close_all_lists(block_state &st)
{
    close_levels_down_to(st, 0);
}

void close_paragraph(block_state &st)
{
    if (!st.in_paragraph) return;
    close_open_tags(st.tags, st.out);
    append_view(st.out, "</p>\n");
    st.in_paragraph = false;
}

void close_pre(block_state &st)
{
    if (!st.in_pre) return;
    close_open_tags(st.tags, st.out);
    append_view(st.out, "</pre>\n");
    st.in_pre = false;
}

/* Length of the run of '-' that opens `trimmed` when it is long enough to
 * be a rule, else 0. */
size_t rule_length(std::string_view trimmed)
{
    constexpr size_t k_shortest_rule = 4;
    size_t dashes = std::min(trimmed.find_first_not_of('-'), trimmed.size());
    return dashes >= k_shortest_rule ? dashes : 0;
}

void write_heading(block_state &st, const heading_line &heading)
{
    close_paragraph(st);
    close_pre(st);
    close_all_lists(st);
    heading_anchor anchor(heading.text);
    char digit = static_cast<char>('0' + heading.level);
    append_view(st.out, "<h");
    wt_buf_append_char(st.out, digit);
    append_view(st.out, " id=\"");
    append_view(st.out, anchor.text());
    append_view(st.out, "\">");
    parse_inline_internal(heading.text, st.out, &st.ext_link_count);
    append_view(st.out, "</h");
    wt_buf_append_char(st.out, digit);
    append_view(st.out, ">\n");
}

/* Definition markers are one kind of list: a ';' line followed by a ':'
 * line is one list whose term gets its definition, not two lists. */
bool same_list_kind(char a, char b)
{
    return a == b || ((a == ';' || a == ':') && (b == ';' || b == ':'));
}

/* Length of the web address scheme ("http://", "https://", "ftp://",
 * "mailto:", in any letter case) that starts `rest`, or 0 when none does. */
size_t address_scheme_length(std::string_view rest)
{
    constexpr std::string_view schemes[] = {"http://", "https://", "ftp://", "mailto:"};
    for (std::string_view scheme : schemes) {
        if (rest.size() < scheme.size()) continue;
        size_t i = 0;
        while (i < scheme.size() && (rest[i] | 0x20) == scheme[i]) ++i;
        if (i == scheme.size()) return i;
    }
    return 0;
}

/* Offset of the ':' that splits a ';' item into term and definition, or npos.
 * Only a colon in running text splits: not one inside an internal or a
 * bracketed external link, a tag or an element a phrase tag opens ("<b>a:
 * b</b>"), a nowiki section, a web address, or bold or italics (a bold time
 * "1:00" stays whole).  One pass: a nowiki opener without a closer is
 * searched for once, and so is each tag's '>'. */
size_t find_term_separator(std::string_view item)
{
    constexpr size_t npos = std::string_view::npos;
    closer_memo tag_end{">"};
    size_t open_elements = 0; /* phrase tags opened and not closed */
    bool in_link = false;
    bool in_bracket = false;
    bool in_tag = false;
    bool italic = false;
    bool bold = false;
    bool nowiki_can_close = true;
    for (size_t i = 0; i < item.size(); ++i) {
        std::string_view rest = item.substr(i);
        const char c = item[i];
        if (in_tag) {
            in_tag = c != '>';
        } else if (nowiki_can_close && rest.starts_with(k_nowiki_open)) {
            size_t close = item.find(k_nowiki_close, i);
            if (close == npos)
                nowiki_can_close = false;
            else
                i = close + k_nowiki_close.size() - 1;
        } else if (c == '<') {
            in_tag = true;
            const size_t gt = find_closer(tag_end, item, i);
            html_tag tag;
            if (gt != npos && read_html_tag(rest, gt - i, tag) && tag.role == tag_role::phrase && !tag.empty &&
                !tag.self_closing) {
                if (!tag.closing)
                    ++open_elements;
                else if (open_elements > 0)
                    --open_elements;
            }
        } else if (rest.starts_with(k_link_open)) {
            in_link = true;
            ++i;
        } else if (rest.starts_with(k_link_close)) {
            in_link = false;
            ++i;
        } else if (c == '[') {
            in_bracket = true;
        } else if (c == ']') {
            in_bracket = false;
        } else if (c == '\'') {
            size_t n = 0;
            while (i + n < item.size() && item[i + n] == '\'') ++n;
            if (n == 2 || n >= 5) italic = !italic;
            if (n == 3 || n == 4 || n >= 5) bold = !bold;
            i += n - 1;
        } else if (size_t scheme = address_scheme_length(rest)) {
            i += scheme;
            while (i < item.size() && static_cast<unsigned char>(item[i]) > 0x20 &&
                   item[i] != '<' && item[i] != '[' && item[i] != ']')
                ++i;
            --i;
        } else if (c == ':' && !in_link && !in_bracket && !italic && !bold && open_elements == 0) {
            return i;
        }
    }
    return npos;
}

void write_list_line(block_state &st, std::string_view raw)
{
    close_paragraph(st);
    close_pre(st);

    size_t prefix_len = 0;
    while (prefix_len < raw.size() && prefix_len < k_max_list_depth &&
           is_list_marker(raw[prefix_len]))
        ++prefix_len;
    size_t common = 0;
    while (common < st.depth && common < prefix_len &&
           same_list_kind(st.stack[common].marker, raw[common]))
        ++common;
    /* Where a term gives way to its definition (or back), the list stays
     * and only its item changes, which ends whatever is nested in it. */
    for (size_t level = 0; level < common; ++level) {
        if (st.stack[level].marker == raw[level]) continue;
        common = level + 1;
        close_levels_down_to(st, common);
        list_level &entry = st.stack[level];
        if (entry.item_open) {
            append_view(st.out, item_closer(entry.marker));
            entry.item_open = false;
        }
        entry.marker = raw[level];
    }
    close_levels_down_to(st, common);

    for (size_t level = common; level < prefix_len; ++level) {
        st.stack[level] = {raw[level], false};
        if (level > 0) {
            /* A nested list always stands in an item of the list around
             * it: "**" opens that item too. */
            list_level &outer = st.stack[level - 1];
            if (!outer.item_open) {
                append_view(st.out, item_opener(outer.marker));
                outer.item_open = true;
            }
            append_view(st.out, "\n");
        }
        open_list(st, level);
    }
    st.depth = prefix_len;

    list_level &current = st.stack[st.depth - 1];
    if (current.item_open) {
        append_view(st.out, item_closer(current.marker));
        current.item_open = false;
    }

    std::string_view item = trim_both(raw.substr(prefix_len));
    if (current.marker == ';') {
        size_t sep = find_term_separator(item);
        if (sep != std::string_view::npos) {
            append_view(st.out, "<dt>");
            write_item_text(st, trim_both(item.substr(0, sep)));
            append_view(st.out, "</dt>\n<dd>");
            write_item_text(st, trim_both(item.substr(sep + 1)));
            append_view(st.out, "</dd>\n");
            return;
        }
    }
    append_view(st.out, item_opener(current.marker));
    current.item_open = true;
    write_item_text(st, item);
}

void write_pre_line(block_state &st, std::string_view raw)
{
    close_all_lists(st);
    close_paragraph(st);
    if (st.in_pre) {
        append_view(st.out, "\n");
    } else {
        append_view(st.out, "<pre>");
        st.in_pre = true;
    }
    parse_inline_internal(raw.substr(1), st.out, &st.ext_link_count, &st.tags);
}

void write_paragraph_line(block_state &st, std::string_view raw)
{
    close_all_lists(st);
    close_pre(st);
    if (st.in_paragraph) {
        append_view(st.out, "\n");
    } else {
        append_view(st.out, "<p>");
        st.in_paragraph = true;
    }
    parse_inline_internal(raw, st.out, &st.ext_link_count, &st.tags);
}

/* Block tags on a line: whether it opens a block element that keeps the
 * lines after it out of paragraphs, and whether it closes one (or holds an
 * element that stands alone: div, blockquote, center, hr, a cell). */
struct block_tag_scan {
    bool opens = false;
    bool closes = false;
};

block_tag_scan scan_block_tags(block_state &st, std::string_view raw)
{
    block_tag_scan scan;
    /* Most lines hold no '<': one search over the document, remembered
     * from line to line, tells so without looking at them again. */
    const size_t start = static_cast<size_t>(raw.data() - st.doc.data());
    if (find_closer(st.next_angle, st.doc, start, true) >= start + raw.size()) return scan;
    for (size_t at = raw.find('<'); at != std::string_view::npos; at = raw.find('<', at + 1)) {
        bool closing = false;
        std::string_view name;
        if (!starts_block_tag(raw.substr(at), closing, name)) continue;
        bool stands_alone = false;
        for (std::string_view alone : {"div", "blockquote", "center", "hr", "td", "th", "caption"})
            stands_alone = stands_alone || name == alone;
        if (closing || stands_alone)
            scan.closes = true;
        else
            scan.opens = true;
    }
    return scan;
}

/* Writes a piece of a line between block tags: in a paragraph of its own
 * where running text gets paragraphs (at the top of the page or in a
 * quotation), as it is inside other block elements. */
void write_line_piece(block_state &st, std::string_view piece)
{
    if (trim_both(piece).empty()) return;
    const bool paragraph =
        st.block_depth == 0 || std::string_view(st.blocks[st.block_depth - 1]) == "blockquote";
    if (paragraph) append_view(st.out, "<p>");
    parse_inline_internal(piece, st.out, &st.ext_link_count);
    if (paragraph) append_view(st.out, "</p>");
}

/* Keeps the block elements a tag opens or closes: an opener is pushed (one
 * past the deepest nesting is not kept), a closer pops through its opener,
 * and a closer of an element not open changes nothing. */
void track_block_tag(block_state &st, const html_tag &tag)
{
    if (tag.empty || tag.self_closing) return;
    if (!tag.closing) {
        if (st.block_depth < k_max_open_blocks) st.blocks[st.block_depth++] = tag.name.data();
        return;
    }
    size_t match = st.block_depth;
    while (match > 0 && st.blocks[match - 1] != tag.name.data()) --match;
    if (match > 0) st.block_depth = match - 1;
}

/* Writes a line that stands among block elements: each block tag as it
 * is, and the text between them as write_line_piece does. */
void write_bare_line(block_state &st, std::string_view raw)
{
    closer_memo tag_end{">"};
    size_t piece = 0;
    for (size_t at = raw.find('<'); at != std::string_view::npos; at = raw.find('<', at + 1)) {
        const size_t gt = find_closer(tag_end, raw, at);
        if (gt == std::string_view::npos) break;
        html_tag tag;
        if (!read_html_tag(raw.substr(at), gt - at, tag) || tag.role != tag_role::block) continue;
        write_line_piece(st, raw.substr(piece, at - piece));
        append_html_tag(st.out, tag);
        piece = at + tag.length;
        if (tag.name == "pre" && !tag.closing) {
            /* A pre's content is literal up to its closer, on this line or
             * a later one. */
            const size_t close = find_pre_close(raw, piece);
            if (close == std::string_view::npos) {
                append_preformatted_text(st.out, raw.substr(piece));
                append_view(st.out, "\n");
                st.in_pre_element = true;
                return;
            }
            append_preformatted_text(st.out, raw.substr(piece, close - piece));
            append_view(st.out, "</pre>");
            piece = close + k_pre_close.size();
        } else {
            track_block_tag(st, tag);
        }
        at = piece - 1;
    }
    write_line_piece(st, raw.substr(piece));
    append_view(st.out, "\n");
}

/* True while a quotation is open: its lines are never preformatted. */
bool in_quotation(const block_state &st)
{
    for (size_t i = 0; i < st.block_depth; ++i)
        if (std::string_view(st.blocks[i]) == "blockquote") return true;
    return false;
}

/* Writes a line of an open <pre> element: literal through its closer, and
 * what follows the closer as a line among block elements. */
void write_pre_element_line(block_state &st, std::string_view raw)
{
    const size_t close = find_pre_close(raw, 0);
    if (close == std::string_view::npos) {
        append_preformatted_text(st.out, raw);
        append_view(st.out, "\n");
        return;
    }
    append_preformatted_text(st.out, raw.substr(0, close));
    append_view(st.out, "</pre>");
    st.in_pre_element = false;
    write_bare_line(st, raw.substr(close + k_pre_close.size()));
}

void convert_line(block_state &st, std::string_view raw)
{
    if (st.in_pre_element) {
        write_pre_element_line(st, raw);
        return;
    }
    std::string_view trimmed = trim_both(raw);
    /* A line of blanks inside preformatted text is one of its empty lines,
     * not the end of the block. */
    if (trimmed.empty() && st.in_pre && raw.starts_with(' ')) {
        write_pre_line(st, raw);
        return;
    }
    if (trimmed.empty()) {
        close_paragraph(st);
        close_pre(st);
        close_all_lists(st);
        return;
    }
    if (size_t dashes = rule_length(trimmed)) {
        close_paragraph(st);
        close_pre(st);
        close_all_lists(st);
        append_view(st.out, "<hr />\n");
        /* Text after the dashes opens a paragraph. */
        std::string_view rest = trim_both(trimmed.substr(dashes));
        if (!rest.empty()) write_paragraph_line(st, rest);
        return;
    }
    heading_line heading;
    if (match_heading(raw, heading)) {
        write_heading(st, heading);
    } else if (is_list_marker(raw[0])) {
        write_list_line(st, raw);
    } else if (block_tag_scan tags = scan_block_tags(st, raw); tags.opens || tags.closes) {
        /* A line with a block tag ends the paragraph; one that opens a
         * block element keeps the lines after it out of paragraphs until
         * a line closes one. */
        close_paragraph(st);
        close_pre(st);
        close_all_lists(st);
        st.in_block_element = !tags.closes;
        write_bare_line(st, raw);
    } else if (st.in_block_element) {
        write_bare_line(st, raw);
    } else if (raw[0] == ' ' && !in_quotation(st)) {
        write_pre_line(st, raw);
    } else {
        write_paragraph_line(st, raw);
    }
}

/* Writes the marker of the contents box before the line that held the
 * page's first "__TOC__", between blocks: the paragraph, preformatted text
 * or lists open end there (the front end puts the box in its place).  In a
 * <pre> element's literal lines there is no place for it. */
[[gnu::cold]] void write_contents_marker(block_state &st, logical_line_cursor &cursor)
{
    cursor.contents_at = std::string_view::npos;
    if (st.in_pre_element) return;
    close_paragraph(st);
    close_pre(st);
    close_all_lists(st);
    append_view(st.out, k_contents_marker);
    wt_buf_append_char(st.out, '\n');
}

} // namespace

bool wt_pre_element_open_after(std::string_view raw, bool in_pre)
{
    constexpr size_t npos = std::string_view::npos;
    if (in_pre) {
        const size_t close = find_pre_close(raw, 0);
        if (close == npos) return true;
        raw = raw.substr(close + k_pre_close.size());
    } else {
        /* The lines convert_line reads otherwise than among block tags. */
        heading_line heading;
        std::string_view trimmed = trim_both(raw);
        if (trimmed.empty() || rule_length(trimmed) > 0 || match_heading(raw, heading) ||
            is_list_marker(raw[0]))
            return false;
    }
    closer_memo tag_end{">"};
    for (size_t at = raw.find('<'); at != npos; at = raw.find('<', at + 1)) {
        const size_t gt = find_closer(tag_end, raw, at);
        if (gt == npos) return false;
        html_tag tag;
        /* As write_bare_line reads the line: a block tag is taken whole (a
         * "<pre>" inside its text opens nothing), any other is looked
         * into. */
        if (!read_html_tag(raw.substr(at), gt - at, tag) || tag.role != tag_role::block) continue;
        if (tag.closing || tag.name != "pre") {
            at += tag.length - 1;
            continue;
        }
        const size_t close = find_pre_close(raw, at + tag.length);
        if (close == npos) return true;
        at = close;
    }
    return false;
}

void wt_parse_blocks(std::string_view text, wt_buf *out, int *ext_link_count)
{
    if (!out) return;
    block_state st{out};
    if (ext_link_count) st.ext_link_count = *ext_link_count;
    logical_line_cursor cursor;
    start_logical_lines(cursor, text);
    st.doc = cursor.lines.doc;
    st.reopen_budget = st.doc.size();
    /* The cursor has looked for the first '<' already. */
    st.next_angle.searched_from = 0;
    st.next_angle.found = cursor.first_tag;
    std::string_view raw;
    while (next_logical_line(cursor, raw)) {
        if (cursor.contents_at != std::string_view::npos &&
            cursor.contents_at <= static_cast<size_t>(raw.data() - st.doc.data()) + raw.size()) [[unlikely]]
            write_contents_marker(st, cursor);
        convert_line(st, raw);
    }
    /* On the last line, which held nothing else, it stood after all. */
    if (cursor.contents_at != std::string_view::npos) write_contents_marker(st, cursor);
    if (st.in_pre_element) append_view(st.out, "</pre>\n");
    close_paragraph(st);
    close_pre(st);
    close_all_lists(st);
    if (ext_link_count) *ext_link_count = st.ext_link_count;
}

int wt_parse_to_html(const char *text, const char * /*title*/, wt_buf *out)
{
    if (!out) return 0;
    if (text) wt_parse_blocks(text, out, nullptr);
    return 1;
}

void wt_parse_inline_to_html(const char *text, wt_buf *out)
{
    if (!out || !text) return;
    int ext_link_count = 0;
    parse_inline_internal(text, out, &ext_link_count);
}
