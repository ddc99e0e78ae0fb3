#include "wttable_parser.h"

#include <algorithm>
#include <array>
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

constexpr std::string_view k_blanks = " \t\r\n";

/* One open table. */
struct table_level {
    bool cell_open;
    std::string_view cell_tag;          /* "td", "th" or "caption" */
    bool row_open;
    std::array<char, 1 + k_row_attr_bytes + 1> row_attrs; /* " attrs" or empty */
    std::size_t row_attrs_len;
    bool had_row;                       /* a row opened or a separator seen */
    std::size_t indent;                 /* ':' before this table's start */
};

enum class cell_kind { caption, data, header };

/* The whole state of one conversion; it lives on the caller's stack. */
struct table_parser {
    wt_buf *out;
    bool tables_only;
    std::size_t depth;
    std::array<table_level, k_max_depth> stack;
    std::array<char, k_line_capacity> line;
    std::array<std::string_view, k_max_cells> cells;
};

std::string_view trim(std::string_view s) noexcept
{
    std::size_t first = s.find_first_not_of(k_blanks);
    if (first == std::string_view::npos) return {};
    std::size_t last = s.find_last_not_of(k_blanks);
    return s.substr(first, last - first + 1);
}

/* Returns the text after `n` bytes of `s`, or empty when `s` is shorter. */
std::string_view after(std::string_view s, std::size_t n) noexcept
{
    return n < s.size() ? s.substr(n) : std::string_view{};
}

void put(table_parser &p, std::string_view s) noexcept
{
    wt_buf_append(p.out, s.data(), s.size());
}

void put_repeated(table_parser &p, std::string_view s, std::size_t times) noexcept
{
    for (std::size_t i = 0; i < times; ++i) put(p, s);
}

void put_cell_closer(table_parser &p, const table_level &level) noexcept
{
    put(p, "</");
    put(p, level.cell_tag);
    put(p, ">");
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
    std::size_t colons = trimmed.find_first_not_of(':');
    if (colons == std::string_view::npos) return {false, 0, {}};
    std::size_t pos = trimmed.find_first_not_of(" \t", colons);
    if (pos == std::string_view::npos || !after(trimmed, pos).starts_with("{|"))
        return {false, 0, {}};
    return {true, colons, trim(after(trimmed, pos + 2))};
}

/* Pushes a level and writes the opening markup.  Returns false, writing
 * nothing, when the deepest nesting is already open. */
bool open_table(table_parser &p, const table_start &start) noexcept
{
    if (p.depth == k_max_depth) return false;
    table_level &level = p.stack[p.depth++];
    level.cell_open = false;
    level.cell_tag = {};
    level.row_open = false;
    level.row_attrs_len = 0;
    level.had_row = false;
    level.indent = start.indent;
    put_repeated(p, "<dl><dd>", start.indent);
    if (start.attrs.empty()) {
        put(p, "<table>\n");
    } else {
        put(p, "<table ");
        put(p, start.attrs);
        put(p, ">\n");
    }
    return true;
}

/* Closes what is open in the current table, up to and including the
 * table element itself. */
void close_table_body(table_parser &p, table_level &level) noexcept
{
    if (level.cell_open) put_cell_closer(p, level);
    if (level.row_open) put(p, "</tr>\n");
    if (!level.had_row) put(p, "<tr><td></td></tr>\n");
    put(p, "</table>");
}

void end_table(table_parser &p, std::string_view trimmed) noexcept
{
    table_level &level = p.stack[p.depth - 1];
    close_table_body(p, level);
    std::string_view trailing = trim(after(trimmed, 2));
    if (!trailing.empty()) {
        put(p, " ");
        put(p, trailing);
    }
    put_repeated(p, "</dd></dl>", level.indent);
    put(p, "\n");
    --p.depth;
}

void separate_row(table_parser &p, std::string_view trimmed) noexcept
{
    table_level &level = p.stack[p.depth - 1];
    std::size_t pos = trimmed.find_first_not_of("|-");
    if (pos != std::string_view::npos) pos = trimmed.find_first_not_of(" \t", pos);
    std::string_view attrs =
        pos == std::string_view::npos ? std::string_view{} : trim(trimmed.substr(pos));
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
    }
    if (level.row_open) {
        put(p, "</tr>\n");
        level.row_open = false;
    }
    level.had_row = true;
}

/* Copies the cell text into the line buffer, cut to its capacity, turning
 * "!!" into "||" on header lines so that one split serves both kinds.
 * Returns the copied text, empty when there is none. */
std::string_view copy_cell_text(table_parser &p, std::string_view text, cell_kind kind) noexcept
{
    std::size_t n = std::min(text.size(), k_line_capacity - 1);
    if (n == 0) return {};
    char *line = p.line.data();
    std::memcpy(line, text.data(), n);
    if (kind == cell_kind::header) {
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (line[i] == '!' && line[i + 1] == '!') {
                line[i] = line[i + 1] = '|';
                ++i;
            }
        }
    }
    line[n] = '\0';
    return {line, n};
}

/* Splits `text` at "||" into p.cells.  A trailing "||" adds no empty cell;
 * whatever follows the last slot's "||" is dropped.  Returns the count. */
std::size_t split_cells(table_parser &p, std::string_view text) noexcept
{
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == '|' && text[i + 1] == '|') {
            p.cells[count++] = text.substr(start, i - start);
            i += 2;
            start = i;
            if (count == k_max_cells) return count;
        } else {
            ++i;
        }
    }
    if (start < text.size()) p.cells[count++] = text.substr(start);
    return count;
}

/* Writes the opening tag and content of one cell.  The first '|' separates
 * attributes from content unless a link or a language-variant block starts
 * before it, in which case that '|' belongs to the content. */
void write_cell(table_parser &p, std::string_view tag, std::string_view cell) noexcept
{
    std::string_view attrs;
    std::string_view content = cell;
    std::size_t bar = cell.find('|');
    if (bar != std::string_view::npos) {
        std::string_view before = cell.substr(0, bar);
        if (before.find("[[") == std::string_view::npos &&
            before.find("-{") == std::string_view::npos) {
            attrs = trim(before);
            content = cell.substr(bar + 1);
        }
    }
    put(p, "<");
    put(p, tag);
    if (!attrs.empty()) {
        put(p, " ");
        put(p, attrs);
    }
    put(p, ">");
    put(p, trim(content));
}

void cell_line(table_parser &p, std::string_view text, cell_kind kind) noexcept
{
    std::string_view copied = copy_cell_text(p, text, kind);
    if (copied.empty()) return;
    std::size_t count = split_cells(p, copied);
    table_level &level = p.stack[p.depth - 1];
    for (std::size_t i = 0; i < count; ++i) {
        if (level.cell_open) {
            put_cell_closer(p, level);
            if (i == 0) put(p, "\n");
        }
        std::string_view tag = "caption";
        if (kind != cell_kind::caption) {
            if (!level.row_open) {
                put(p, "<tr");
                put(p, {level.row_attrs.data(), level.row_attrs_len});
                put(p, ">\n");
                level.row_attrs_len = 0;
                level.row_open = true;
                level.had_row = true;
            }
            tag = kind == cell_kind::data ? "td" : "th";
        }
        level.cell_open = true;
        level.cell_tag = tag;
        write_cell(p, tag, p.cells[i]);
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
        if (p.stack[p.depth - 1].cell_open) put(p, "\n");
        put(p, raw);
    }
}

/* Handles one line (without its line feed and final carriage return).
 * Returns false when a table start exceeds the nesting limit. */
bool handle_line(table_parser &p, std::string_view raw) noexcept
{
    std::string_view trimmed = trim(raw);
    if (trimmed.empty()) {
        if (p.depth > 0 ? p.stack[p.depth - 1].cell_open : !p.tables_only) put(p, "\n");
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
     * line and cell buffers are written before they are read. */
    table_parser p;
    p.out = out;
    p.tables_only = tables_only != 0;
    p.depth = 0;

    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t eol = rest.find('\n');
        std::string_view raw = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        if (!handle_line(p, raw)) return 0;
    }
    close_open_tables(p);
    drop_final_line_feed(out);
    return 1;
}

int wttable_detect_has_tables(const char *text) noexcept
{
    if (!text) return 0;
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
        std::size_t pos = line.find_first_not_of(k_blanks);
        if (pos != std::string_view::npos) pos = line.find_first_not_of(':', pos);
        if (pos != std::string_view::npos) pos = line.find_first_not_of(k_blanks, pos);
        if (pos != std::string_view::npos && line.substr(pos).starts_with("{|")) return 1;
    }
    return 0;
}
