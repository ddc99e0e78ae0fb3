#include "wttable_parser.h"

#include "wt_comments.h"
#include "wt_markup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace {

/* Open tables a call keeps.  Every level carries a 1 KiB row attribute text
 * in storage local to the call, and real pages nest a handful of tables; a
 * deeper start fails the conversion rather than growing the stack. */
constexpr std::size_t k_max_depth = 64;

/* Cell text of one cell line, with room for its terminator: longer lines are
 * cut, so a single huge line cannot make the parser allocate or rescan. */
constexpr std::size_t k_line_capacity = 16384;

/* Cells taken from one line; those after the last slot are dropped. */
constexpr std::size_t k_max_cells = 256;

/* Row attributes are kept as one space and at most this many bytes, which
 * with the terminator fills a 1024-byte text. */
constexpr std::size_t k_row_attr_bytes = 1022;

/* Output is gathered in a block of this size and handed to the result
 * buffer whole: the parser writes many short pieces, and every buffer append
 * costs a call and a growth check. */
constexpr std::size_t k_staging_capacity = 4096;

/* The markup of one kind of cell element, spelled out whole so that a cell
 * costs few appends. */
struct cell_element {
    std::string_view start; /* "<td", before the attributes */
    std::string_view close; /* "</td>" */
};

constexpr cell_element k_data_cell = {"<td", "</td>"};
constexpr cell_element k_header_cell = {"<th", "</th>"};
constexpr cell_element k_caption = {"<caption", "</caption>"};

/* One open table. */
struct table_level {
    bool cell_open;
    const cell_element *cell; /* element of the open cell */
    bool row_open;
    std::array<char, 1 + k_row_attr_bytes + 1> row_attrs; /* " attrs" or empty */
    std::size_t row_attrs_len;
    bool had_row;       /* a row opened or a separator seen */
    std::size_t indent; /* ':' before this table's start */
    /* Lines of the open cell after its first (or of text between rows),
     * not yet written: they are read as blocks when the cell ends.  They
     * lie together in the text, so two offsets hold them; empty when
     * begin is npos. */
    std::size_t pending_begin;
    std::size_t pending_end;
    /* Where the table's markup begins in the buffer it is written to, and
     * what stood outside its cells (text between rows, a table started
     * there): no table element holds such content, so it is gathered here
     * and written before the table when the table closes. */
    std::size_t start;
    wt_buf fostered;
    /* The buffer written to before this table opened, written to again
     * once it closes: a table started outside its parent's cells is itself
     * gathered into the parent's fostered content. */
    wt_buf *resume_out;
};

enum class cell_kind { caption, data, header };

/* The whole state of one conversion; it lives on the caller's stack. */
struct table_parser {
    wt_buf *out;
    std::string_view text;  /* the text read, without its comments */
    wt_buf rendered;        /* cell markup read by the wikitext parsers */
    int ext_link_count;     /* numbers unlabelled external links */
    std::array<char, k_staging_capacity> staged;
    std::size_t staged_len;
    bool tables_only;
    std::size_t depth;
    std::array<table_level, k_max_depth> stack;
    std::array<char, k_line_capacity> line;
    std::array<std::string_view, k_max_cells> cells;
};

constexpr bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr bool is_space_or_tab(char c) noexcept
{
    return c == ' ' || c == '\t';
}

/* Returns the first position from `pos` whose byte fails `keep`, or the
 * size of `s` when all do. */
template <typename Predicate>
std::size_t skip(std::string_view s, std::size_t pos, Predicate keep) noexcept
{
    while (pos < s.size() && keep(s[pos])) ++pos;
    return pos;
}

std::string_view trim(std::string_view s) noexcept
{
    std::size_t first = skip(s, 0, is_blank);
    std::size_t last = s.size();
    while (last > first && is_blank(s[last - 1])) --last;
    return s.substr(first, last - first);
}

/* Returns the text after `n` bytes of `s`, or empty when `s` is shorter. */
std::string_view after(std::string_view s, std::size_t n) noexcept
{
    return n < s.size() ? s.substr(n) : std::string_view{};
}

/* Removes the next line and its line feed from the front of `rest` and
 * returns the line without them. */
std::string_view take_line(std::string_view &rest) noexcept
{
    std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    return line;
}

void flush(table_parser &p) noexcept
{
    wt_buf_append(p.out, p.staged.data(), p.staged_len);
    p.staged_len = 0;
}

void put(table_parser &p, std::string_view s) noexcept
{
    if (s.empty()) return;
    if (s.size() > k_staging_capacity - p.staged_len) {
        flush(p);
        if (s.size() > k_staging_capacity) {
            wt_buf_append(p.out, s.data(), s.size());
            return;
        }
    }
    std::memcpy(p.staged.data() + p.staged_len, s.data(), s.size());
    p.staged_len += s.size();
}

void put_repeated(table_parser &p, std::string_view s, std::size_t times) noexcept
{
    for (std::size_t i = 0; i < times; ++i) put(p, s);
}

/* Writes what the wikitext parsers left in p.rendered.  A "[[" left there
 * is text (the parsers made every link they could), so its first bracket
 * goes out as a character reference: nothing after the table engine may
 * read it as a link again. */
void put_rendered(table_parser &p) noexcept
{
    std::string_view html(p.rendered.data ? p.rendered.data : "", p.rendered.len);
    std::size_t from = 0;
    for (std::size_t at = html.find("[["); at != std::string_view::npos;
         at = html.find("[[", at + 1)) {
        put(p, html.substr(from, at - from));
        put(p, "&#91;");
        from = at + 1;
    }
    put(p, html.substr(from));
}

/* Writes the attributes of `raw` as the engine writes every tag's. */
void put_attributes(table_parser &p, std::string_view raw) noexcept
{
    if (raw.empty()) return;
    wt_buf_reset(&p.rendered);
    wt_append_attributes(&p.rendered, raw);
    put_rendered(p);
}

/* Writes the inline HTML of one line of cell text. */
void put_inline(table_parser &p, std::string_view text) noexcept
{
    wt_buf_reset(&p.rendered);
    wt_parse_inline_span(text, &p.rendered, &p.ext_link_count);
    put_rendered(p);
}

/* Writes the pending lines of `level` as blocks and forgets them; with
 * `own_line`, the blocks begin on a line of their own. */
void put_pending_lines(table_parser &p, table_level &level, bool own_line = true) noexcept
{
    if (level.pending_begin == std::string_view::npos) return;
    std::string_view lines =
        p.text.substr(level.pending_begin, level.pending_end - level.pending_begin);
    level.pending_begin = std::string_view::npos;
    wt_buf_reset(&p.rendered);
    wt_parse_blocks(lines, &p.rendered, &p.ext_link_count);
    if (own_line && p.rendered.len > 0) put(p, "\n");
    put_rendered(p);
}

/* Keeps the line `raw` of the text with the pending lines of `level`. */
void add_pending_line(table_parser &p, table_level &level, std::string_view raw) noexcept
{
    const std::size_t begin = static_cast<std::size_t>(raw.data() - p.text.data());
    if (level.pending_begin == std::string_view::npos) level.pending_begin = begin;
    level.pending_end = begin + raw.size();
}

/* Makes `sink` the buffer written to, handing it what was staged for the
 * one before. */
void switch_output(table_parser &p, wt_buf *sink) noexcept
{
    flush(p);
    p.out = sink;
}

/* Writes the pending lines of `level`, which stand outside its cells, to
 * its fostered content. */
void put_fostered_lines(table_parser &p, table_level &level) noexcept
{
    if (level.pending_begin == std::string_view::npos) return;
    wt_buf *table_out = p.out;
    switch_output(p, &level.fostered);
    put_pending_lines(p, level, false);
    switch_output(p, table_out);
}

/* Writes the fostered content of the table that just closed before its
 * markup, and goes back to the buffer written before it opened.  The
 * content moves once, when the table closes, so it costs the table's size
 * once however many pieces were gathered. */
void finish_table(table_parser &p, table_level &level) noexcept
{
    flush(p);
    wt_buf *out = p.out;
    const std::size_t n = level.fostered.len;
    if (n > 0 && level.start <= out->len) {
        const std::size_t old_len = out->len;
        if (wt_buf_append(out, level.fostered.data, n)) {
            std::memmove(out->data + level.start + n, out->data + level.start, old_len - level.start);
            std::memcpy(out->data + level.start, level.fostered.data, n);
        }
    }
    wt_buf_free(&level.fostered);
    p.out = level.resume_out;
}

void put_cell_closer(table_parser &p, table_level &level) noexcept
{
    put_pending_lines(p, level);
    put(p, level.cell->close);
}

/* A table start, as read from a trimmed line. */
struct table_start {
    bool found;
    std::size_t indent;
    std::string_view attrs;
};

/* Recognises ':'* then spaces or tabs then "{|" at the start of `trimmed`.
 * Returns found with the colon count and the trimmed attribute text, or
 * found clear when the line is no table start. */
table_start read_table_start(std::string_view trimmed) noexcept
{
    std::size_t colons = skip(trimmed, 0, [](char c) { return c == ':'; });
    std::size_t pos = skip(trimmed, colons, is_space_or_tab);
    if (!after(trimmed, pos).starts_with("{|")) return {false, 0, {}};
    return {true, colons, trim(after(trimmed, pos + 2))};
}

/* Pushes a level and writes the opening markup.  Returns false, writing
 * nothing, when the deepest nesting is already open. */
bool open_table(table_parser &p, const table_start &start) noexcept
{
    if (p.depth == k_max_depth) return false;
    wt_buf *resume_out = p.out;
    if (p.depth > 0) {
        table_level &parent = p.stack[p.depth - 1];
        /* A table nested in a cell comes after the cell's lines so far; one
         * started outside the cells goes before the parent table, after
         * what stood there before it. */
        if (parent.cell_open) {
            put_pending_lines(p, parent);
        } else {
            put_fostered_lines(p, parent);
            switch_output(p, &parent.fostered);
        }
    }
    table_level &level = p.stack[p.depth++];
    level.start = p.out->len + p.staged_len;
    level.fostered = {};
    level.resume_out = resume_out;
    level.pending_begin = std::string_view::npos;
    level.pending_end = 0;
    level.cell_open = false;
    level.cell = &k_data_cell;
    level.row_open = false;
    level.row_attrs_len = 0;
    level.had_row = false;
    level.indent = start.indent;
    put_repeated(p, "<dl><dd>", start.indent);
    put(p, "<table");
    put_attributes(p, start.attrs);
    put(p, ">\n");
    return true;
}

/* Closes what is open in the current table, up to and including the
 * table element itself. */
void close_table_body(table_parser &p, table_level &level) noexcept
{
    if (level.cell_open)
        put_cell_closer(p, level);
    else
        put_fostered_lines(p, level);
    if (level.row_open) put(p, "</tr>\n");
    if (!level.had_row) put(p, "<tr><td></td></tr>\n");
    put(p, "</table>");
}

void end_table(table_parser &p, std::string_view trimmed) noexcept
{
    table_level &level = p.stack[p.depth - 1];
    close_table_body(p, level);
    /* Text after "|}" is text after the table: a paragraph of its own,
     * or, in an indented table, more of the definition it stands in. */
    std::string_view trailing = trim(after(trimmed, 2));
    if (!trailing.empty()) {
        put(p, level.indent > 0 ? " " : "\n<p>");
        put_inline(p, trailing);
        if (level.indent == 0) put(p, "</p>");
    }
    put_repeated(p, "</dd></dl>", level.indent);
    put(p, "\n");
    --p.depth;
    finish_table(p, level);
}

void separate_row(table_parser &p, std::string_view trimmed) noexcept
{
    table_level &level = p.stack[p.depth - 1];
    std::size_t pos = skip(trimmed, 0, [](char c) { return c == '|' || c == '-'; });
    std::string_view attrs = trim(trimmed.substr(skip(trimmed, pos, is_space_or_tab)));
    if (attrs.empty()) {
        level.row_attrs_len = 0;
    } else {
        std::size_t kept = std::min(attrs.size(), k_row_attr_bytes);
        level.row_attrs[0] = ' ';
        std::memcpy(level.row_attrs.data() + 1, attrs.data(), kept);
        level.row_attrs_len = kept + 1;
    }
    if (level.cell_open) {
        put_cell_closer(p, level);
        level.cell_open = false;
    } else {
        put_fostered_lines(p, level);
    }
    if (level.row_open) {
        put(p, "</tr>\n");
        level.row_open = false;
    }
    level.had_row = true;
}

/* Copies the cell text into the line buffer, cut to its capacity.
 * Returns the copied text, empty when there is none. */
std::string_view copy_cell_text(table_parser &p, std::string_view text) noexcept
{
    std::size_t n = std::min(text.size(), k_line_capacity - 1);
    if (n == 0) return {};
    char *line = p.line.data();
    std::memcpy(line, text.data(), n);
    line[n] = '\0';
    return {line, n};
}

/* Reads a cell line for its separators, which count only outside internal
 * links, nowiki sections and tags ("|[[A|b||c]]" is one cell).  One pass over
 * the line for all its separators: the reader only moves forward, and a
 * nowiki without a closer is searched for once. */
struct separator_reader {
    std::string_view text;
    std::size_t pos = 0;
    std::size_t link_depth = 0;
    bool nowiki_can_close = true;
    bool tag_can_close = true;                 /* a '>' is left */
    std::size_t tag_end = std::string_view::npos; /* the next '>' once found */
};

/* Offset of the next separator at or after the reader's position: "||",
 * or "!!" too when `bangs` is set, or with `single` a lone '|' (which
 * also stops at a "-{" before it, after which no '|' separates).  Returns
 * npos when there is none, leaving the reader at the end. */
std::size_t next_separator(separator_reader &r, bool bangs, bool single) noexcept
{
    constexpr std::size_t npos = std::string_view::npos;
    std::string_view t = r.text;
    for (; r.pos < t.size(); ++r.pos) {
        const char c = t[r.pos];
        const bool pair = r.pos + 1 < t.size() && t[r.pos + 1] == c;
        if (c == '[' && pair) {
            ++r.link_depth;
            ++r.pos;
        } else if (c == ']' && pair && r.link_depth > 0) {
            --r.link_depth;
            ++r.pos;
        } else if (c == '<' && r.nowiki_can_close && t.substr(r.pos).starts_with("<nowiki>")) {
            const std::size_t close = t.find("</nowiki>", r.pos);
            if (close == npos)
                r.nowiki_can_close = false;
            else
                r.pos = close + 8;
        } else if (c == '<' && r.tag_can_close && r.pos + 1 < t.size() &&
                   (std::isalpha(static_cast<unsigned char>(t[r.pos + 1])) || t[r.pos + 1] == '/')) {
            /* A tag's attributes hold no separator ("<div title='a||b'>"). */
            if (r.tag_end == npos || r.tag_end < r.pos) r.tag_end = t.find('>', r.pos);
            if (r.tag_end == npos)
                r.tag_can_close = false;
            else
                r.pos = r.tag_end;
        } else if (r.link_depth > 0) {
            continue;
        } else if (single && c == '-' && r.pos + 1 < t.size() && t[r.pos + 1] == '{') {
            r.pos = t.size();
            return npos;
        } else if (c == '|' && (single || pair)) {
            return r.pos;
        } else if (bangs && c == '!' && pair) {
            return r.pos;
        }
    }
    return npos;
}

/* Splits `text` at its cell separators into p.cells; every separator ends
 * a cell, so a trailing one adds an empty cell and an empty text is one
 * empty cell.  Whatever follows the last slot's separator is dropped.
 * Returns the count. */
std::size_t split_cells(table_parser &p, std::string_view text, cell_kind kind) noexcept
{
    std::size_t count = 0;
    std::size_t start = 0;
    separator_reader reader{text};
    for (;;) {
        const std::size_t at = next_separator(reader, kind == cell_kind::header, false);
        if (at == std::string_view::npos) break;
        p.cells[count++] = text.substr(start, at - start);
        reader.pos = start = at + 2;
        if (count == k_max_cells) return count;
    }
    p.cells[count++] = text.substr(start);
    return count;
}

/* Writes the opening tag and content of one cell.  The first '|' outside
 * links and nowiki sections separates attributes from content, unless a
 * link or a language-variant block starts before it. */
void write_cell(table_parser &p, const cell_element &element, std::string_view cell) noexcept
{
    std::string_view attrs;
    std::string_view content = cell;
    separator_reader reader{cell};
    const std::size_t bar = next_separator(reader, false, true);
    if (bar != std::string_view::npos && cell.substr(0, bar).find("[[") == std::string_view::npos) {
        attrs = cell.substr(0, bar);
        content = cell.substr(bar + 1);
    }
    put(p, element.start);
    put_attributes(p, attrs);
    put(p, ">");
    put_inline(p, trim(content));
}

/* Opens a row with the attributes the last separator stored, which are
 * used up by it. */
void open_row(table_parser &p, table_level &level) noexcept
{
    put(p, "<tr");
    put_attributes(p, {level.row_attrs.data(), level.row_attrs_len});
    put(p, ">\n");
    level.row_attrs_len = 0;
    level.row_open = true;
    level.had_row = true;
}

void cell_line(table_parser &p, std::string_view text, cell_kind kind) noexcept
{
    std::string_view copied = copy_cell_text(p, text);
    /* An empty caption line makes no caption; an empty cell line is an
     * empty cell, which keeps the later columns in place. */
    if (copied.empty() && kind == cell_kind::caption) return;
    std::size_t count = split_cells(p, copied, kind);
    table_level &level = p.stack[p.depth - 1];
    if (!level.cell_open) put_fostered_lines(p, level);
    for (std::size_t i = 0; i < count; ++i) {
        if (level.cell_open) {
            put_cell_closer(p, level);
            if (i == 0) put(p, "\n");
        }
        const cell_element *element = &k_caption;
        if (kind == cell_kind::caption && level.row_open) {
            /* A caption belongs to the table, never inside a row. */
            put(p, "</tr>\n");
            level.row_open = false;
        } else if (kind != cell_kind::caption) {
            if (!level.row_open) open_row(p, level);
            element = kind == cell_kind::data ? &k_data_cell : &k_header_cell;
        }
        level.cell_open = true;
        level.cell = element;
        write_cell(p, *element, p.cells[i]);
    }
}

/* Handles one line inside a table that is not a table start. */
void table_line(table_parser &p, std::string_view raw, std::string_view trimmed) noexcept
{
    if (trimmed.starts_with("|}")) {
        end_table(p, trimmed);
    } else if (trimmed.starts_with("|-")) {
        separate_row(p, trimmed);
    } else if (trimmed.starts_with("|+")) {
        cell_line(p, after(trimmed, 2), cell_kind::caption);
    } else if (trimmed.starts_with('|')) {
        cell_line(p, after(trimmed, 1), cell_kind::data);
    } else if (trimmed.starts_with('!')) {
        cell_line(p, after(trimmed, 1), cell_kind::header);
    } else {
        add_pending_line(p, p.stack[p.depth - 1], raw);
    }
}

/* Handles one line (without its line feed and final carriage return).
 * Returns false when a table start exceeds the nesting limit. */
bool handle_line(table_parser &p, std::string_view raw) noexcept
{
    std::string_view trimmed = trim(raw);
    if (trimmed.empty()) {
        if (p.depth > 0) {
            /* A blank line parts the paragraphs of the lines it stands
             * between; before them it makes none. */
            table_level &level = p.stack[p.depth - 1];
            if (level.pending_begin != std::string_view::npos) add_pending_line(p, level, raw);
        } else if (!p.tables_only) {
            put(p, "\n");
        }
        return true;
    }
    table_start start = read_table_start(trimmed);
    if (start.found) return open_table(p, start);
    if (p.depth == 0) {
        if (!p.tables_only) {
            put(p, raw);
            put(p, "\n");
        }
        return true;
    }
    table_line(p, raw, trimmed);
    return true;
}

/* Closes the tables the text left open, innermost first; unlike "|}" each
 * gets its line feed before its indentation closers. */
void close_open_tables(table_parser &p) noexcept
{
    while (p.depth > 0) {
        table_level &level = p.stack[--p.depth];
        close_table_body(p, level);
        put(p, "\n");
        if (level.indent > 0) {
            put_repeated(p, "</dd></dl>", level.indent);
            put(p, "\n");
        }
        finish_table(p, level);
    }
}

void drop_final_line_feed(wt_buf *out) noexcept
{
    if (out->data && out->len > 0 && out->data[out->len - 1] == '\n') {
        --out->len;
        out->data[out->len] = '\0';
    }
}

} // namespace

int wttable_parse_to_html(const char *text, wt_buf *out, int tables_only) noexcept
{
    if (!out) return 0;
    if (!text) return 1;
    /* Left uninitialised on purpose: levels are set up when pushed, and the
     * staging, line and cell buffers are written before they are read. */
    table_parser p;
    p.out = out;
    p.rendered = {};
    p.ext_link_count = 0;
    p.staged_len = 0;
    p.tables_only = tables_only != 0;
    p.depth = 0;

    /* Comments go first, as in running text, so none shows in a cell and a
     * line that holds only a comment is no line of the table. */
    wt_buf stripped{};
    std::string_view rest(text);
    if (wt_strip_comments(rest, &stripped)) rest = std::string_view(stripped.data, stripped.len);
    p.text = rest;
    bool converted = true;
    while (converted && !rest.empty()) {
        std::string_view raw = take_line(rest);
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        converted = handle_line(p, raw);
    }
    if (converted) close_open_tables(p);
    /* A failed conversion leaves its tables open. */
    for (std::size_t i = 0; i < p.depth; ++i) wt_buf_free(&p.stack[i].fostered);
    wt_buf_free(&stripped);
    wt_buf_free(&p.rendered);
    if (!converted) return 0;
    flush(p);
    drop_final_line_feed(out);
    return 1;
}

namespace {

/* Start of the first line at or after the line start `from` that starts a
 * table, or npos. */
std::size_t find_table_line(std::string_view text, std::size_t from) noexcept
{
    while (from < text.size()) {
        std::size_t eol = text.find('\n', from);
        std::string_view line = text.substr(from, eol == std::string_view::npos ? eol : eol - from);
        if (read_table_start(trim(line)).found) return from;
        if (eol == std::string_view::npos) break;
        from = eol + 1;
    }
    return std::string_view::npos;
}

/* End of the table block whose start line begins at `start`: just past the
 * line feed of the "|}" line that closes it (nested starts counted), just
 * past that "|}" when the text ends on that line, or the end of the text
 * when the table is never closed. */
std::size_t find_table_end(std::string_view text, std::size_t start) noexcept
{
    std::size_t depth = 0;
    std::size_t from = start;
    while (from < text.size()) {
        std::size_t eol = text.find('\n', from);
        std::string_view line = text.substr(from, eol == std::string_view::npos ? eol : eol - from);
        std::string_view trimmed = trim(line);
        if (read_table_start(trimmed).found) {
            ++depth;
        } else if (trimmed.starts_with("|}") && --depth == 0) {
            if (eol != std::string_view::npos) return eol + 1;
            return static_cast<std::size_t>(trimmed.data() - text.data()) + 2;
        }
        if (eol == std::string_view::npos) break;
        from = eol + 1;
    }
    return text.size();
}

} // namespace

int wttable_find_block(const char *text, std::size_t from, std::size_t *start,
                       std::size_t *end) noexcept
{
    if (!text) return 0;
    std::string_view doc(text);
    std::size_t line = find_table_line(doc, from);
    if (line == std::string_view::npos) return 0;
    if (start) *start = line;
    if (end) *end = find_table_end(doc, line);
    return 1;
}

int wttable_detect_has_tables(const char *text) noexcept
{
    if (!text) return 0;
    /* The text the converter reads: a comment may hide a table start, or
     * join "{" and "|" into one. */
    wt_buf stripped{};
    std::string_view doc(text);
    if (wt_strip_comments(doc, &stripped)) doc = std::string_view(stripped.data, stripped.len);
    const bool found = find_table_line(doc, 0) != std::string_view::npos;
    wt_buf_free(&stripped);
    return found;
}
