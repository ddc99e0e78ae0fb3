#include "diff_view.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

/* A removed and an added line are compared word by word with a table of
 * (removed words + 1) x (added words + 1) cells.  Past this many cells the
 * differing middle of the pair is marked changed as a whole, so one long
 * rewritten line cannot make the page quadratic.  The cell values are word
 * counts, which the bound keeps inside 16 bits. */
constexpr size_t s_word_table_cells = 40000;
static_assert(s_word_table_cells <= std::numeric_limits<uint16_t>::max());

void s_write(FILE *out, std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), out); }

/* Writes text HTML-escaped, copying runs of safe bytes whole. */
void s_write_escaped(FILE *out, std::string_view text) {
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char *entity = nullptr;
        switch (text[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&#39;"; break;
        default: continue;
        }
        s_write(out, text.substr(run, i - run));
        std::fputs(entity, out);
        run = i + 1;
    }
    s_write(out, text.substr(run));
}

bool s_is_word_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool s_is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

/* The words of a line: runs of letters, digits, "_" and non-ASCII bytes,
 * runs of blanks, and every other byte on its own. */
std::vector<std::string_view> s_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        size_t j = i + 1;
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (s_is_word_byte(c))
            while (j < line.size() && s_is_word_byte(static_cast<unsigned char>(line[j])))
                ++j;
        else if (s_is_blank(line[i]))
            while (j < line.size() && s_is_blank(line[j]))
                ++j;
        words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

/* Marks in old_changed and new_changed the words of a removed and an added
 * line that are not part of their longest common word sequence: shared
 * leading and trailing words first, then a table over the middle when it is
 * small enough, else the whole middle. */
void s_mark_changed_words(const std::vector<std::string_view> &x, const std::vector<std::string_view> &y,
                          std::vector<char> &x_changed, std::vector<char> &y_changed) {
    const size_t n = x.size(), m = y.size();
    x_changed.assign(n, 0);
    y_changed.assign(m, 0);
    size_t pre = 0;
    while (pre < n && pre < m && x[pre] == y[pre])
        ++pre;
    size_t suf = 0;
    while (suf < n - pre && suf < m - pre && x[n - 1 - suf] == y[m - 1 - suf])
        ++suf;
    const size_t a = n - pre - suf, b = m - pre - suf;
    if (a == 0 || b == 0 || (a + 1) * (b + 1) > s_word_table_cells) {
        for (size_t i = pre; i < pre + a; ++i)
            x_changed[i] = 1;
        for (size_t j = pre; j < pre + b; ++j)
            y_changed[j] = 1;
        return;
    }
    /* common[i][j]: length of the longest common sequence of x's middle
     * from word i and y's middle from word j. */
    std::vector<uint16_t> common((a + 1) * (b + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint16_t & { return common[i * (b + 1) + j]; };
    for (size_t i = a; i-- > 0;)
        for (size_t j = b; j-- > 0;)
            at(i, j) = x[pre + i] == y[pre + j] ? static_cast<uint16_t>(at(i + 1, j + 1) + 1)
                                                : std::max(at(i + 1, j), at(i, j + 1));
    size_t i = 0, j = 0;
    while (i < a || j < b) {
        if (i < a && j < b && x[pre + i] == y[pre + j]) {
            ++i;
            ++j;
        } else if (j == b || (i < a && at(i + 1, j) >= at(i, j + 1))) {
            x_changed[pre + i++] = 1;
        } else {
            y_changed[pre + j++] = 1;
        }
    }
}

/* Writes the words, each run of changed ones inside <tag class="diffchange">.
 * When the two lines share no more than blanks, the line is shown plain:
 * marking nearly all of it would say less than its row already does. */
void s_write_words(FILE *out, const std::vector<std::string_view> &words, const std::vector<char> &changed,
                   std::string_view tag) {
    bool shares_words = false;
    for (size_t i = 0; i < words.size(); ++i)
        if (!changed[i] && !s_is_blank(words[i][0])) shares_words = true;
    bool open = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const bool mark = changed[i] && shares_words;
        if (mark && !open) {
            std::fprintf(out, "<%.*s class=\"diffchange\">", static_cast<int>(tag.size()), tag.data());
            open = true;
        } else if (!mark && open) {
            std::fprintf(out, "</%.*s>", static_cast<int>(tag.size()), tag.data());
            open = false;
        }
        s_write_escaped(out, words[i]);
    }
    if (open) std::fprintf(out, "</%.*s>", static_cast<int>(tag.size()), tag.data());
}

void s_write_numbers(FILE *out, long old_no, long new_no) {
    std::fputs("<tr><td class=\"diff-lineno\">", out);
    if (old_no > 0) std::fprintf(out, "%ld", old_no);
    std::fputs("</td><td class=\"diff-lineno\">", out);
    if (new_no > 0) std::fprintf(out, "%ld", new_no);
    std::fputs("</td>", out);
}

void s_write_context(FILE *out, long old_no, long new_no, std::string_view text) {
    s_write_numbers(out, old_no, new_no);
    std::fputs("<td class=\"diff-marker\"></td><td class=\"diff-context\">", out);
    s_write_escaped(out, text);
    std::fputs("</td></tr>\n", out);
}

/* One removed (removed = true) or added line; words and changed are empty
 * for a line without a partner, which is shown plain. */
void s_write_changed(FILE *out, bool removed, long number, std::string_view text,
                     const std::vector<std::string_view> &words, const std::vector<char> &changed) {
    s_write_numbers(out, removed ? number : 0, removed ? 0 : number);
    std::fputs(removed ? "<td class=\"diff-marker\">-</td><td class=\"diff-deletedline\">"
                       : "<td class=\"diff-marker\">+</td><td class=\"diff-addedline\">",
               out);
    if (words.empty())
        s_write_escaped(out, text);
    else
        s_write_words(out, words, changed, removed ? "del" : "ins");
    std::fputs("</td></tr>\n", out);
}

/* The lines removed and then added at one place of a hunk. */
struct change_block {
    std::vector<std::string_view> removed, added;
    long old_first = 0, new_first = 0;
};

/* Writes the block as pairs (removed line i, then added line i, compared
 * word by word), then the lines left without a partner; empties it. */
void s_flush(FILE *out, change_block &block) {
    const size_t pairs = std::min(block.removed.size(), block.added.size());
    std::vector<char> x_changed, y_changed;
    const std::vector<std::string_view> none;
    const std::vector<char> no_marks;
    for (size_t i = 0; i < pairs; ++i) {
        const auto x = s_words(block.removed[i]);
        const auto y = s_words(block.added[i]);
        s_mark_changed_words(x, y, x_changed, y_changed);
        s_write_changed(out, true, block.old_first + static_cast<long>(i), block.removed[i], x, x_changed);
        s_write_changed(out, false, block.new_first + static_cast<long>(i), block.added[i], y, y_changed);
    }
    for (size_t i = pairs; i < block.removed.size(); ++i)
        s_write_changed(out, true, block.old_first + static_cast<long>(i), block.removed[i], none, no_marks);
    for (size_t i = pairs; i < block.added.size(); ++i)
        s_write_changed(out, false, block.new_first + static_cast<long>(i), block.added[i], none, no_marks);
    block.removed.clear();
    block.added.clear();
}

/* Reads "start[,count]" at the front of s; the count is 1 when left out. */
bool s_read_range(std::string_view &s, long &start, long &count) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), start);
    if (r.ec != std::errc()) return false;
    s.remove_prefix(static_cast<size_t>(r.ptr - s.data()));
    count = 1;
    if (s.starts_with(',')) {
        s.remove_prefix(1);
        r = std::from_chars(s.data(), s.data() + s.size(), count);
        if (r.ec != std::errc()) return false;
        s.remove_prefix(static_cast<size_t>(r.ptr - s.data()));
    }
    return start >= 0 && count >= 0;
}

/* A hunk header "@@ -a[,b] +c[,d] @@..." into its two ranges. */
bool s_read_hunk_header(std::string_view line, long &old_start, long &old_count, long &new_start, long &new_count) {
    if (!line.starts_with("@@ -")) return false;
    line.remove_prefix(4);
    if (!s_read_range(line, old_start, old_count) || !line.starts_with(" +")) return false;
    line.remove_prefix(2);
    return s_read_range(line, new_start, new_count) && line.starts_with(" @@");
}

}  // namespace

size_t diff_view_write_table(FILE *out, std::string_view diff) {
    std::fputs("<table class=\"diff-table\">\n", out);
    size_t hunks = 0;
    /* Lines still due in the current hunk, by its header; both are 0
     * outside a hunk. */
    long old_left = 0, new_left = 0;
    long old_no = 0, new_no = 0;
    change_block block;
    size_t pos = 0;
    while (pos < diff.size()) {
        const size_t nl = diff.find('\n', pos);
        const std::string_view line = diff.substr(pos,
                                                  nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? diff.size() : nl + 1;

        const char kind = line.empty() ? ' ' : line[0];
        const std::string_view text = line.empty() ? line : line.substr(1);
        const bool in_hunk = old_left > 0 || new_left > 0;
        /* "\\ No newline at end of file" speaks of the line before it. */
        if (kind == '\\' && in_hunk) continue;
        if (kind == '-' && old_left > 0) {
            if (!block.added.empty()) s_flush(out, block);
            if (block.removed.empty()) block.old_first = old_no;
            block.removed.push_back(text);
            ++old_no;
            --old_left;
        } else if (kind == '+' && new_left > 0) {
            if (block.added.empty()) block.new_first = new_no;
            block.added.push_back(text);
            ++new_no;
            --new_left;
        } else if (kind == ' ' && old_left > 0 && new_left > 0) {
            s_flush(out, block);
            s_write_context(out, old_no++, new_no++, text);
            --old_left;
            --new_left;
        } else {
            /* Outside a hunk, or a line its header did not announce: only a
             * new hunk header counts, every other line is git's own text. */
            s_flush(out, block);
            old_left = new_left = 0;
            long old_count = 0, new_count = 0;
            if (!s_read_hunk_header(line, old_no, old_count, new_no, new_count)) continue;
            /* An empty side of a hunk names the line before it. */
            if (old_count == 0) ++old_no;
            if (new_count == 0) ++new_no;
            old_left = old_count;
            new_left = new_count;
            ++hunks;
            std::fprintf(out,
                         "<tr class=\"diff-hunk\"><td class=\"diff-lineno\"></td><td class=\"diff-lineno\"></td>"
                         "<td class=\"diff-marker\">@@</td><td>Line %ld</td></tr>\n",
                         new_count > 0 ? new_no : old_no);
        }
    }
    s_flush(out, block);
    if (hunks == 0) std::fputs("<tr><td class=\"diff-context\">No differences found.</td></tr>\n", out);
    std::fputs("</table>\n", out);
    return hunks;
}
