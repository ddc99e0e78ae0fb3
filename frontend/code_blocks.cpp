#include "code_blocks.h"

#include <algorithm>
#include <cstdlib>

#include "code_highlight.h"
#include "hb_escape.h"
#include "wt_comments.h"
#include "wt_markup.h"

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view s_marker_open = "\x7fHBC";
constexpr char s_marker_close = '\x7f';
constexpr std::string_view s_pre_open = "<pre>";
constexpr std::string_view s_pre_close = "</pre>";

/* A buffer of the engine's, freed with its owner. */
struct s_owned_buf {
    wt_buf buf{};
    s_owned_buf() = default;
    s_owned_buf(const s_owned_buf &) = delete;
    s_owned_buf &operator=(const s_owned_buf &) = delete;
    ~s_owned_buf() { wt_buf_free(&buf); }
};

char s_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/* Whether text at pos starts with word, ASCII letters in any case. */
bool s_starts_with_nocase(std::string_view text, size_t pos, std::string_view word) {
    if (text.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (s_lower(text[pos + i]) != word[i]) return false;
    return true;
}

/* The first place at or after from where word stands, any letter case. */
size_t s_find_nocase(std::string_view text, std::string_view word, size_t from) {
    for (size_t at = text.find('<', from); at != npos; at = text.find('<', at + 1))
        if (s_starts_with_nocase(text, at, word)) return at;
    return npos;
}

/* The answer of a forward search, kept for the next search from a later
 * start: it holds for every start up to what it found (all of them, when
 * it found nothing). */
struct remembered_search {
    size_t from = npos; /* npos: not searched yet */
    size_t found = npos;
};

/* search() from `from`, or the remembered answer when it still holds.
 * `from` must not decrease between the calls that share `memo`. */
template <typename Search>
size_t find_remembered(remembered_search &memo, size_t from, Search search) {
    if (memo.from == npos || from < memo.from || (memo.found != npos && memo.found < from)) {
        memo.found = search();
        memo.from = from;
    }
    return memo.found;
}

bool s_ends_name(std::string_view text, size_t pos) {
    return pos < text.size() && (text[pos] == '>' || text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' ||
                                 text[pos] == '/');
}

/* Reads name=value attributes (values quoted with " or ', or bare; a name
 * alone is "1") into the block. */
void s_read_options(std::string_view attrs, code_block &block) {
    size_t pos = 0;
    while (pos < attrs.size()) {
        while (pos < attrs.size() && (attrs[pos] == ' ' || attrs[pos] == '\t' || attrs[pos] == '\n' ||
                                      attrs[pos] == '\r' || attrs[pos] == '/'))
            ++pos;
        const size_t name_start = pos;
        while (pos < attrs.size() && attrs[pos] != '=' && attrs[pos] != ' ' && attrs[pos] != '\t' &&
               attrs[pos] != '\n' && attrs[pos] != '/')
            ++pos;
        std::string name(attrs.substr(name_start, pos - name_start));
        for (char &c : name) c = s_lower(c);
        std::string value = "1";
        if (pos < attrs.size() && attrs[pos] == '=') {
            ++pos;
            const char quote = pos < attrs.size() && (attrs[pos] == '"' || attrs[pos] == '\'') ? attrs[pos] : '\0';
            if (quote) ++pos;
            const size_t value_start = pos;
            while (pos < attrs.size() && (quote ? attrs[pos] != quote : attrs[pos] != ' ' && attrs[pos] != '\t'))
                ++pos;
            value.assign(attrs.substr(value_start, pos - value_start));
            if (quote && pos < attrs.size()) ++pos;
        }
        if (name == "lang" || name == "language")
            block.lang = value;
        else if (name == "line")
            block.line_numbers = value != "0" && value != "false";
        else if (name == "start")
            block.start = std::clamp(std::strtol(value.c_str(), nullptr, 10), -999999L, 999999999L);
        else if (name == "highlight")
            block.highlight = value;
        else if (name == "inline")
            block.is_inline = value != "0" && value != "false";
        if (name.empty() && pos < attrs.size()) ++pos;
    }
}

/* Whether line n (1 for the block's first) is among those of a
 * "2,4-6" list. */
bool s_marked(std::string_view list, long n) {
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find(',', pos);
        if (end == npos) end = list.size();
        const std::string item(list.substr(pos, end - pos));
        char *rest = nullptr;
        const long from = std::strtol(item.c_str(), &rest, 10);
        long to = from;
        if (rest && *rest == '-') to = std::strtol(rest + 1, nullptr, 10);
        if (rest != item.c_str() && n >= from && n <= to) return true;
        pos = end + 1;
    }
    return false;
}

/* The code as shown: without the one line feed that usually follows the
 * opening tag and the line end before the closing one. */
std::string_view s_shown_code(std::string_view code) {
    if (code.starts_with("\r\n")) code.remove_prefix(2);
    else if (code.starts_with('\n')) code.remove_prefix(1);
    if (code.ends_with('\n')) code.remove_suffix(1);
    if (code.ends_with('\r')) code.remove_suffix(1);
    return code;
}

/* The highlighted lines of one block into lines, when its language is
 * known and the page's budget (what it may still have highlighted, taken
 * from here) allows; false, with lines empty, when it is shown plain. */
bool s_highlight_block(const code_block &block, size_t &budget, const std::string &cache_dir,
                       std::vector<std::string> &lines) {
    const std::string_view code = s_shown_code(block.code);
    const bool highlighted =
        code.size() <= budget && code_highlight_lines_cached(cache_dir, block.lang, code, lines);
    if (highlighted) budget -= code.size();
    return highlighted;
}

/* Appends the HTML of one block; budget is what the page may still have
 * highlighted. */
void s_append_block(std::string &out, const code_block &block, size_t &budget, const std::string &cache_dir) {
    const std::string_view code = s_shown_code(block.code);
    std::vector<std::string> lines;
    const bool highlighted = s_highlight_block(block, budget, cache_dir, lines);
    if (block.is_inline) {
        out += highlighted ? "<code class=\"tsy-code-inline\">" : "<code>";
        if (!highlighted) html_escape_append(out, code);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) out += '\n';
            out += lines[i];
        }
        out += "</code>";
        return;
    }
    if (!highlighted) {
        /* No known language, or past the budget: the text as it is. */
        /* Focusable, so that a keyboard scrolls what a phone cuts off. */
        out += "<pre class=\"tsy-code-plain\" tabindex=\"0\">";
        html_escape_append(out, code);
        out += "</pre>";
        return;
    }
    out += "<div class=\"tsy-code\"><pre tabindex=\"0\">";
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool marked = !block.highlight.empty() && s_marked(block.highlight, static_cast<long>(i) + 1);
        out += marked ? "<span class=\"tsy-code-line tsy-code-marked\">" : "<span class=\"tsy-code-line\">";
        if (block.line_numbers) {
            out += "<span class=\"tsy-lineno\" aria-hidden=\"true\">";
            out += std::to_string(block.start + static_cast<long>(i));
            out += "</span>";
        }
        /* The line feed inside the line's span: the block's text is the
         * code, and a block ends its line without an empty one after. */
        out += lines[i];
        out += "\n</span>";
    }
    out += "</pre></div>";
}

}  // namespace

masked_page code_blocks_mask(std::string_view text) {
    masked_page page;
    page.text.assign(text);
    const size_t first_tag = text.find('<');
    if (first_tag == npos) return page;
    /* The page's own DEL bytes (control characters nobody reads) become
     * '?', so that no text outside a block can spell a marker. */
    if (text.find(s_marker_close) != npos) std::ranges::replace(page.text, s_marker_close, '?');
    /* The engines drop comments before they read any tag, and read no
     * tag in a nowiki section or a pre element, so a block is
     * looked for in what their reader leaves; where it stands in the page
     * is told by the runs that reader kept. */
    s_owned_buf stripped;
    kept_spans kept;
    std::string_view read = text;
    if (wt_strip_comments(text, &stripped.buf, first_tag, nullptr, &kept))
        read = std::string_view(stripped.buf.data, stripped.buf.len);
    const auto source = [&](size_t at) { return read.data() == text.data() ? at : kept.source_of(at); };
    bool nowiki_can_close = true; /* cleared once no "</nowiki>" is left */
    /* Each search below remembers how far it reached, so a page of
     * openers without their closers is read once, not once an opener. */
    pre_section_memo pre_memo;
    remembered_search tag_end, source_closes, highlight_closes;
    size_t pos = read.find('<');
    while (pos != npos) {
        size_t next = pos + 1;
        const size_t nowiki_end = nowiki_can_close ? wt_nowiki_section_end(read, pos, &nowiki_can_close) : npos;
        if (nowiki_end != npos) {
            next = nowiki_end;
        } else if (const size_t pre_end = wt_pre_section_end(read, pos, pre_memo); pre_end != npos) {
            next = pre_end;
        } else {
            std::string_view name;
            for (std::string_view tag : {std::string_view("syntaxhighlight"), std::string_view("source")})
                if (s_starts_with_nocase(read, pos + 1, tag) && s_ends_name(read, pos + 1 + tag.size())) name = tag;
            const size_t gt = name.empty() ? npos : find_remembered(tag_end, pos, [&] { return read.find('>', pos); });
            const std::string closer = "</" + std::string(name) + ">";
            remembered_search &closes = name == "source" ? source_closes : highlight_closes;
            const size_t end =
                gt == npos ? npos : find_remembered(closes, gt + 1, [&] { return s_find_nocase(read, closer, gt + 1); });
            if (end != npos) {
                /* The block's text is the page's own, a comment in it
                 * included: code is kept exactly. */
                const size_t begin = source(pos), code_begin = source(gt) + 1, code_end = source(end);
                const size_t length = source(end + closer.size() - 1) + 1 - begin;
                code_block block;
                s_read_options(read.substr(pos + 1 + name.size(), gt - pos - 1 - name.size()), block);
                block.code.assign(text.substr(code_begin, code_end - code_begin));
                const std::string marker =
                    std::string(s_marker_open) + std::to_string(page.blocks.size()) + s_marker_close;
                std::string stand_in = block.is_inline ? marker : std::string(s_pre_open) + marker;
                const size_t tail = block.is_inline ? 0 : s_pre_close.size();
                if (stand_in.size() + tail <= length) {
                    block.pad = length - stand_in.size() - tail;
                    stand_in.append(block.pad, ' ');
                    if (!block.is_inline) stand_in.append(s_pre_close);
                    page.text.replace(begin, length, stand_in);
                    page.blocks.push_back(std::move(block));
                } else {
                    /* Too short for a stand-in ("<source></source>"): it
                     * shows nothing. */
                    page.text.replace(begin, length, length, ' ');
                }
                next = end + closer.size();
            }
        }
        pos = read.find('<', next);
    }
    return page;
}

std::string code_blocks_cache_dir(const char *wiki_root) {
    return wiki_root && wiki_root[0] ? std::string(wiki_root) + "/.git/halbrin-code-cache" : std::string();
}

std::string code_blocks_unmask(std::string_view html, const std::vector<code_block> &blocks,
                               const std::string &cache_dir) {
    std::string out;
    out.reserve(html.size() * 2);
    size_t budget = code_blocks_budget;
    size_t copied = 0;
    for (size_t at = html.find(s_marker_open); at != npos; at = html.find(s_marker_open, at + 1)) {
        const size_t digits = at + s_marker_open.size();
        const size_t close = html.find(s_marker_close, digits);
        if (close == npos || close == digits || close - digits > 9) continue;
        size_t index = 0;
        bool number = true;
        for (size_t i = digits; i < close; ++i) {
            number = number && html[i] >= '0' && html[i] <= '9';
            index = index * 10 + static_cast<size_t>(html[i] - '0');
        }
        if (!number || index >= blocks.size()) continue;
        const code_block &block = blocks[index];
        size_t begin = at, end = close + 1;
        const size_t pad_end = std::min(html.size(), end + block.pad);
        const size_t pre_end = html.find(s_pre_close, end);
        if (!block.is_inline && html.substr(0, at).ends_with(s_pre_open) && at - s_pre_open.size() >= copied &&
            pre_end == pad_end) {
            begin = at - s_pre_open.size();
            end = pre_end + s_pre_close.size();
        } else {
            /* The stand-in's filler, as far as it went into the HTML. */
            while (end < pad_end && html[end] == ' ') ++end;
        }
        out.append(html.substr(copied, begin - copied));
        s_append_block(out, block, budget, cache_dir);
        copied = end;
        at = end - 1;
    }
    out.append(html.substr(copied));
    return out;
}

void code_blocks_warm(std::string_view text, const std::string &cache_dir) {
    if (cache_dir.empty()) return;
    size_t budget = code_blocks_budget;
    std::vector<std::string> lines;
    try {
        for (const code_block &block : code_blocks_mask(text).blocks)
            s_highlight_block(block, budget, cache_dir, lines);
    } catch (...) {
        /* Out of memory: the view highlights (or fails) on its own. */
    }
}

std::string code_blocks_masked_text(const char *text) { return code_blocks_mask(text ? text : "").text; }
