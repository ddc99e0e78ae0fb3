#include "wt_inline.h"
#include "wt_refs.h"
#include "wt_markup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "wt_closer.h"
#include "wt_emit.h"
#include "wt_entities.h"
#include "wt_file.h"
#include "wt_tags.h"

namespace {

constexpr size_t npos = std::string_view::npos;

/* A closing "</br>" is what writers mean by a line break, as every browser
 * reads it; it is written as an ordinary break. */
constexpr std::string_view k_closing_break = "</br>";
constexpr std::string_view k_break = "<br />";

/* An empty nowiki, which writes nothing and only keeps the markup around it
 * apart ("[[A]]<nowiki/>s" has no link trail). */
constexpr std::array<std::string_view, 2> k_empty_nowiki = {"<nowiki/>", "<nowiki />"};
static_assert(k_empty_nowiki[0][1] == k_nowiki_open[1] && k_empty_nowiki[1][1] == k_nowiki_open[1],
              "apply_angle looks for an empty nowiki where a nowiki may open");

/* Schemes that open a bracketed external link, matched in any letter case;
 * "//" is an address on the reader's own scheme. */
constexpr std::array<std::string_view, 5> k_bracket_schemes = {
    "http://", "https://", "ftp://", "mailto:", "//",
};

/* First bytes of the bracket schemes, in either letter case. */
constexpr std::array<bool, 256> make_scheme_first_bytes()
{
    std::array<bool, 256> t{};
    for (std::string_view scheme : k_bracket_schemes) {
        const unsigned char c = static_cast<unsigned char>(scheme[0]);
        t[c] = true;
        if (c >= 'a' && c <= 'z') t[c - 'a' + 'A'] = true;
    }
    return t;
}
constexpr std::array<bool, 256> k_scheme_first_bytes = make_scheme_first_bytes();

constexpr std::string_view k_external_attrs = "\" class=\"external\" rel=\"nofollow\">";

/* Bytes at which some inline rule may start; every other byte is copied as
 * part of a plain run.  'h' only starts a rule when a web address follows. */
constexpr std::array<unsigned char, 256> make_inline_specials()
{
    std::array<unsigned char, 256> t{};
    for (unsigned char c : std::string_view("<>&'[hH")) t[c] = 1;
    return t;
}
/* Bytes rather than bools, so skip_plain can OR four lookups together. */
constexpr std::array<unsigned char, 256> k_inline_specials = make_inline_specials();

/* Bytes that end a bare web address. */
constexpr std::array<unsigned char, 256> make_address_stops()
{
    std::array<unsigned char, 256> t{};
    for (int c = 0; c <= 0x20; ++c) t[c] = 1;
    for (unsigned char c : std::string_view("\"<>[]")) t[c] = 1;
    /* Bytes that may start a stop: "''" and U+3000, the ideographic
     * space, which address_end settles. */
    t['\''] = 1;
    t[0xE3] = 1;
    return t;
}
/* Bytes rather than bools, so address_end can OR four lookups together. */
constexpr std::array<unsigned char, 256> k_address_stops = make_address_stops();

/* Bytes no page name holds: a target with one makes no link. */
constexpr std::array<bool, 256> make_not_in_page_names()
{
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("[]{}<>")) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> k_not_in_page_names = make_not_in_page_names();

/* Punctuation that ends a sentence rather than a bare address. */
constexpr std::array<bool, 256> make_sentence_punctuation()
{
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view(",;.:!?")) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> k_sentence_punctuation = make_sentence_punctuation();

/* Offset of the first byte at or after `pos` at which an inline rule may
 * start, or the span's size.  Most of a page is plain text, so this loop is
 * most of the engine's time: it looks at four bytes per branch. */
size_t skip_plain(std::string_view span, size_t pos)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(span.data());
    const size_t size = span.size();
    const auto &special = k_inline_specials;
    while (pos + 4 <= size && !(special[bytes[pos]] | special[bytes[pos + 1]] |
                                special[bytes[pos + 2]] | special[bytes[pos + 3]]))
        pos += 4;
    while (pos < size && !special[bytes[pos]]) ++pos;
    return pos;
}

/* Bytes a page name keeps unencoded in a URL path: unreserved ones and
 * '/'. */
constexpr std::array<bool, 256> make_path_bytes()
{
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = t[c - 'A' + 'a'] = true;
    for (unsigned char c : std::string_view("-._~/")) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> k_path_bytes = make_path_bytes();

bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/* Appends a link target or address inside a double-quoted href.  A double
 * quote becomes %22 so that no page text can end the attribute; blanks become
 * underscores for wiki targets.  Everything else is copied unchanged. */
void append_href(wt_buf *out, std::string_view text, bool blanks_to_underscores)
{
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '"' && !(blanks_to_underscores && c == ' ')) continue;
        wt_buf_append(out, text.data() + run, i - run);
        if (c == '"')
            wt_buf_append(out, "%22", 3);
        else
            wt_buf_append_char(out, '_');
        run = i + 1;
    }
    wt_buf_append(out, text.data() + run, text.size() - run);
}

/* State of one call on one span; link labels get a state of their own.
 * Bytes from `run` up to the current position are plain text not yet
 * written: they are copied in one piece when a rule writes something else,
 * so ordinary text costs one append per run, not per byte. */
struct inline_state {
    /* Member by member: an aggregate initialiser has the compiler clear the
     * whole record first, which costs more than a short span's parse. */
    inline_state(std::string_view span_, wt_buf *out_, int *ext_link_count_)
        : span(span_), out(out_), ext_link_count(ext_link_count_)
    {
    }

    std::string_view span;
    wt_buf *out;
    int *ext_link_count;
    open_tags *tags = nullptr;
    link_rule links = link_rule::all;
    bool refs_allowed = true;  /* false in a footnote's text */
    size_t run = 0;
    bool in_italic = false;
    bool in_bold = false;
    bool bold_outer = false; /* with both open: bold was opened first */
    /* Output offset of "<b><i>" written by a run of five whose order the
     * first close decides (npos: none pending). */
    size_t undecided_pair = npos;
    /* Output offset of a format tag written again after its partner closed
     * (npos: none); see close_format. */
    size_t reopened = npos;
    closer_memo comment_end{k_comment_close};
    closer_memo nowiki_end{k_nowiki_close};
    closer_memo link_end{k_link_close};
    closer_memo bracket_end{"]"};
    closer_memo tag_end{">"};
    closer_memo ref_end{k_ref_close};
    /* The ']' of an external link whose label an internal link cut short
     * (npos: none): it closed the link, so it is never written. */
    size_t dropped_bracket = npos;
    size_t pre_close = npos;       /* the next "</pre>" once searched */
    bool pre_close_absent = false; /* none is left in the span */
    /* Offset of the bold run that is read as an apostrophe and an italics
     * toggle (npos: none); see choose_demoted_bold.  Chosen when the first
     * bold run is met, so a span without one is never scanned for it. */
    size_t demoted_bold = npos;
    bool demoted_bold_chosen = false;
};

size_t choose_demoted_bold(std::string_view span);

/* The longest apostrophe run that is a rule: both formats. */
constexpr size_t k_longest_rule = 5;

/* Of the run of five or more apostrophes at `pos`, the number before its
 * last five, which are text: the last five switch both formats. */
size_t longer_run_text(std::string_view span, size_t pos)
{
    size_t end = pos + k_longest_rule;
    while (end < span.size() && span[end] == '\'') ++end;
    return end - pos - k_longest_rule;
}

/* Writes the pending plain run up to `pos`; a rule calls this before it
 * writes output of its own. */
void flush_run(inline_state &st, size_t pos)
{
    if (pos <= st.run) return;
    if (st.dropped_bracket >= st.run && st.dropped_bracket < pos) {
        append_view(st.out, st.span.substr(st.run, st.dropped_bracket - st.run));
        st.run = st.dropped_bracket + 1;
        st.dropped_bracket = npos;
    }
    append_view(st.out, st.span.substr(st.run, pos - st.run));
}

/* Marks the bytes before `next` as written by a rule; returns `next`. */
size_t consumed(inline_state &st, size_t next)
{
    st.run = next;
    return next;
}

/* Writes the phrase tag `tag` and keeps the block's open tags: an opener
 * is remembered (one past the deepest nesting is dropped), a closer closes
 * the tags opened after its opener first, and a closer whose tag is not
 * open is dropped. */
void write_phrase_tag(inline_state &st, const html_tag &tag)
{
    open_tags &open = *st.tags;
    if (!tag.closing) {
        if (tag.self_closing || open.count == k_max_open_tags) return;
        const uint64_t at = st.out->len;
        append_html_tag(st.out, tag);
        open.opener_at[open.count] = at;
        open.opener_length[open.count] = st.out->len - at;
        open.names[open.count++] = tag.name.data();
        return;
    }
    size_t match = open.count;
    while (match > 0 && open.names[match - 1] != tag.name.data()) --match;
    if (match == 0) return;
    while (open.count >= match) {
        const std::string_view name = open.names[--open.count];
        append_view(st.out, "</");
        append_view(st.out, name);
        append_view(st.out, ">");
    }
}

/* True when `text` starts with `prefix` (lower case) in any letter case. */
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if ((text[i] >= 'A' && text[i] <= 'Z' ? text[i] + ('a' - 'A') : text[i]) != prefix[i])
            return false;
    return true;
}

/* True when a bare web address starts at `pos`: "http://" or "https://" in
 * any letter case, not glued to a word before it ("NOPEhttp://"). */
bool starts_bare_address(std::string_view span, size_t pos)
{
    if (pos > 0 && (is_ascii_letter(span[pos - 1]) || (span[pos - 1] >= '0' && span[pos - 1] <= '9')))
        return false;
    std::string_view rest = span.substr(pos);
    return starts_with_ignoring_case(rest, "http://") || starts_with_ignoring_case(rest, "https://");
}

/* Offset in `text` where a web address starting at `from` ends: at a byte
 * that ends addresses, at "''" (italics around an address), or at U+3000. */
size_t address_end(std::string_view text, size_t from)
{
    constexpr std::string_view ideographic_space = "\xE3\x80\x80";
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const auto &stops = k_address_stops;
    for (size_t end = from; end < text.size(); ++end) {
        while (end + 4 <= text.size() && !(stops[bytes[end]] | stops[bytes[end + 1]] |
                                           stops[bytes[end + 2]] | stops[bytes[end + 3]]))
            end += 4;
        if (end == text.size()) break;
        const unsigned char c = bytes[end];
        if (!k_address_stops[c]) continue;
        if (c == '\'') {
            if (end + 1 < text.size() && text[end + 1] == '\'') return end;
        } else if (c != 0xE3 || text.substr(end).starts_with(ideographic_space)) {
            return end;
        }
    }
    return text.size();
}

/* The two apostrophe formats and their tags. */
enum class format { italic, bold };

std::string_view format_open(format f)
{
    return f == format::bold ? "<b>" : "<i>";
}

std::string_view format_close(format f)
{
    return f == format::bold ? "</b>" : "</i>";
}

constexpr size_t k_format_tag_length = 3; /* "<b>" and "<i>" */

bool &format_flag(inline_state &st, format f)
{
    return f == format::bold ? st.in_bold : st.in_italic;
}

format other_format(format f)
{
    return f == format::bold ? format::italic : format::bold;
}

void open_format(inline_state &st, format f)
{
    append_view(st.out, format_open(f));
    format_flag(st, f) = true;
    if (format_flag(st, other_format(f))) st.bold_outer = f == format::italic;
}

/* Closes `f` and keeps the output well nested: closing the outer of two
 * open formats closes the inner one too and opens it again after.  When
 * both were opened by one run of five, their order is still open and is
 * set now by rewriting that opening, so no format is closed early.  A
 * format opened again with nothing in it is taken back instead of closed. */
void close_format(inline_state &st, format f)
{
    const format other = other_format(f);
    const bool outer = format_flag(st, other) && st.bold_outer == (f == format::bold);
    format_flag(st, f) = false;
    if (outer && st.undecided_pair != npos) {
        std::memcpy(st.out->data + st.undecided_pair, format_open(other).data(),
                    k_format_tag_length);
        std::memcpy(st.out->data + st.undecided_pair + k_format_tag_length,
                    format_open(f).data(), k_format_tag_length);
        append_view(st.out, format_close(f));
    } else if (outer) {
        append_view(st.out, format_close(other));
        append_view(st.out, format_close(f));
        append_view(st.out, format_open(other));
        st.reopened = st.out->len - k_format_tag_length;
    } else if (st.reopened != npos && st.out->len == st.reopened + k_format_tag_length &&
               std::string_view(st.out->data + st.reopened, k_format_tag_length) ==
                   format_open(f)) {
        st.out->len = st.reopened;
        st.out->data[st.out->len] = '\0';
        st.reopened = npos;
    } else {
        append_view(st.out, format_close(f));
        st.reopened = npos;
    }
    st.undecided_pair = npos;
}

void toggle_format(inline_state &st, format f)
{
    if (format_flag(st, f))
        close_format(st, f);
    else
        open_format(st, f);
    st.undecided_pair = npos;
}

/* Closes what is open at the end of a span, the inner format first. */
void close_formats(inline_state &st)
{
    if (st.in_bold && st.in_italic) close_format(st, st.bold_outer ? format::italic : format::bold);
    if (st.in_italic) close_format(st, format::italic);
    if (st.in_bold) close_format(st, format::bold);
}

/* Removes from out[from, len) each pair of bare "<i>" and "</i>" tags
 * (`italic`) and of "<b>" and "</b>" (`bold`), its opener and the closer
 * that ends it.  A link's label or a file's caption has bold and italics of
 * its own; inside the same format open around the link such a pair changes
 * nothing a reader sees and would only nest the format in itself.  A tag
 * with attributes stays, and so does its closer.  The span is well nested,
 * as every label's output is, so it stays so. */
void drop_nested_formats(wt_buf *out, uint64_t from, bool italic, bool bold)
{
    constexpr size_t k_depth = 64; /* deeper tags stay */
    uint64_t dropped[2] = {0, 0};  /* per format, a bit per open tag: it went */
    size_t depth[2] = {0, 0};
    char *data = out->data;
    uint64_t write = from;
    for (uint64_t read = from; read < out->len;) {
        const std::string_view rest(data + read, out->len - read);
        const bool closing = rest.starts_with("</");
        const size_t name_at = closing ? 2 : 1;
        const char name = rest.size() > name_at + 1 && rest[0] == '<' ? rest[name_at] : '\0';
        const int kind = name == 'i' ? 0 : name == 'b' ? 1 : -1;
        const char after = kind < 0 ? '\0' : rest[name_at + 1];
        bool drop = false;
        if (kind >= 0 && (kind == 0 ? italic : bold) && (after == '>' || (!closing && after == ' '))) {
            if (!closing) {
                drop = after == '>' && depth[kind] < k_depth;
                if (depth[kind] < k_depth) dropped[kind] = dropped[kind] << 1 | (drop ? 1 : 0);
                ++depth[kind];
            } else if (depth[kind] > 0) {
                --depth[kind];
                if (depth[kind] < k_depth) {
                    drop = dropped[kind] & 1;
                    dropped[kind] >>= 1;
                }
            }
        }
        const size_t length = drop ? name_at + 2 : 1;
        if (!drop) data[write++] = data[read];
        read += length;
    }
    out->len = write;
    data[write] = '\0';
}

/* Writes a link's label or a file's caption, which has bold and italics of
 * its own; `links` says which links it holds. */
void write_label(inline_state &st, std::string_view label, link_rule links = link_rule::none)
{
    const uint64_t start = st.out->len;
    parse_inline_internal(label, st.out, st.ext_link_count, nullptr, links);
    if (st.in_italic || st.in_bold) drop_nested_formats(st.out, start, st.in_italic, st.in_bold);
}

/* At the end of a span that ends with an apostrophe run, takes back the
 * formats that run opened: they would close with nothing in them ("a''").
 * The run wrote last, so an opening tag at the output's end is its own. */
void drop_trailing_formats(inline_state &st)
{
    if (st.run != st.span.size() || st.span.back() != '\'') return;
    for (;;) {
        const bool both = st.in_bold && st.in_italic;
        const format inner = both ? (st.bold_outer ? format::italic : format::bold)
                                  : st.in_bold ? format::bold : format::italic;
        if (!format_flag(st, inner) || st.out->len < k_format_tag_length ||
            std::string_view(st.out->data + st.out->len - k_format_tag_length, k_format_tag_length) !=
                format_open(inner))
            return;
        st.out->len -= k_format_tag_length;
        st.out->data[st.out->len] = '\0';
        format_flag(st, inner) = false;
        st.undecided_pair = npos;
        st.reopened = npos;
    }
}

/* Handles the apostrophe run at `pos` and returns the next position: one
 * apostrophe is text, two toggle italics, three bold, four are an apostrophe
 * and bold, five switch both by the current state, and in a longer run all
 * but the last five are text. */
size_t apply_apostrophes(inline_state &st, size_t pos)
{
    size_t n = 0;
    while (n < k_longest_rule && pos + n < st.span.size() && st.span[pos + n] == '\'') ++n;
    if (n == 1) return pos + 1;
    if (n == k_longest_rule) pos += longer_run_text(st.span, pos);
    if (n == 4) {
        /* The first apostrophe stays text; the other three toggle bold. */
        ++pos;
        n = 3;
    }
    if (n == 3 && !st.demoted_bold_chosen) {
        st.demoted_bold = choose_demoted_bold(st.span);
        st.demoted_bold_chosen = true;
    }
    if (n == 3 && pos == st.demoted_bold) {
        ++pos;
        n = 2;
    }
    flush_run(st, pos);
    if (n == 2 || n == 3) {
        const format f = n == 2 ? format::italic : format::bold;
        bool &flag = format_flag(st, f);
        if (!format_flag(st, other_format(f)) && st.reopened == npos) {
            /* Alone, a format needs no care for nesting. */
            append_view(st.out, flag ? format_close(f) : format_open(f));
            flag = !flag;
            st.undecided_pair = npos;
        } else {
            toggle_format(st, f);
        }
    } else if (!st.in_bold && !st.in_italic) {
        const size_t pair = st.out->len;
        open_format(st, format::bold);
        open_format(st, format::italic);
        st.undecided_pair = pair;
    } else if (st.in_bold && st.in_italic) {
        close_formats(st);
    } else {
        const format open_one = st.in_bold ? format::bold : format::italic;
        toggle_format(st, open_one);
        toggle_format(st, other_format(open_one));
    }
    return consumed(st, pos + n);
}

/* When a span holds an odd number of italics toggles and an odd number of
 * bold toggles, one of them is unbalanced, and writers mean an apostrophe
 * before an italics mark ("''[[Moon]]'''s surface" is italic Moon and a
 * possessive).  Returns the offset of the three-apostrophe run to read as
 * "'" and "''": the first one after a one-letter word, else the first after
 * any other non-blank, else the first after a blank; npos when the counts
 * are not both odd.  Runs are taken as apply_apostrophes takes them. */
size_t choose_demoted_bold(std::string_view span)
{
    size_t italics = 0;
    size_t bold = 0;
    size_t after_single_letter = npos;
    size_t after_word = npos;
    size_t after_blank = npos;
    for (size_t pos = span.find('\''); pos != npos; pos = span.find('\'', pos)) {
        size_t n = 0;
        while (n < k_longest_rule && pos + n < span.size() && span[pos + n] == '\'') ++n;
        if (n == k_longest_rule) pos += longer_run_text(span, pos);
        if (n == 4) {
            ++pos;
            n = 3;
        }
        if (n == 2) {
            ++italics;
        } else if (n == 3) {
            ++bold;
            char before = pos > 0 ? span[pos - 1] : ' ';
            char two_before = pos > 1 ? span[pos - 2] : ' ';
            if (before == ' ') {
                if (after_blank == npos) after_blank = pos;
            } else if (two_before == ' ') {
                if (after_single_letter == npos) after_single_letter = pos;
            } else if (after_word == npos) {
                after_word = pos;
            }
        } else if (n == 5) {
            ++italics;
            ++bold;
        }
        pos += n;
    }
    if (italics % 2 == 0 || bold % 2 == 0) return npos;
    if (after_single_letter != npos) return after_single_letter;
    return after_word != npos ? after_word : after_blank;
}

/* Writes the internal link whose "[[" is at `pos` and whose "]]" is at
 * `close`, with its first '|' at `bar` in the text between (npos: none);
 * returns the position after the "]]" and the letter trail. */
size_t write_internal_link(inline_state &st, size_t pos, size_t close, size_t bar)
{
    size_t inner_start = pos + k_link_open.size();
    std::string_view inner = st.span.substr(inner_start, close - inner_start);
    const bool labelled = bar != npos;
    std::string_view target = trim_both(inner.substr(0, bar));
    size_t end = close + k_link_close.size();
    /* "[[Category:Name|sort key]]" files the page in a category, which the
     * page lists at its end: nothing shows where it stands. */
    if (is_category_target(target)) {
        flush_run(st, pos);
        return consumed(st, end);
    }
    std::string_view file_name;
    file_link file_kind = file_link_kind(target, &file_name);
    /* A leading ':' makes any other link an ordinary one
     * ("[[:Category:Name]]"); "[[:File:A]]" links the file's page. */
    if (file_kind == file_link::none && target.starts_with(':')) target.remove_prefix(1);
    /* An embed where none may stand links the file's page by its name. */
    const bool embed_as_page = file_kind == file_link::embed && st.links == link_rule::no_embeds;
    if (embed_as_page) file_kind = file_link::page;
    /* "[[:File:A]]" shows as "File:A", as the page it links to is named. */
    const std::string_view label = embed_as_page                   ? target
                                   : labelled                      ? trim_both(inner.substr(bar + 1))
                                   : file_kind == file_link::page  ? target.substr(1)
                                   : file_kind == file_link::media ? file_name
                                                                   : target;

    if (file_kind == file_link::embed) {
        flush_run(st, pos);
        const file_options o = parse_file_options(labelled ? inner.substr(bar + 1) : std::string_view());
        /* A caption holds links, but no embed: a picture stands in no
         * other's caption. */
        if (write_file_embed(st.out, file_name, o, [&] { write_label(st, o.caption, link_rule::no_embeds); }))
            return consumed(st, end);
        return consumed(st, pos) + k_link_open.size();
    }
    size_t trail_end = end;
    while (trail_end < st.span.size() && st.span[trail_end] >= 'a' && st.span[trail_end] <= 'z')
        ++trail_end;

    flush_run(st, pos);
    /* The target is checked as it is written: one that holds a byte no page
     * name holds takes back what was written, and its brackets are text. */
    const uint64_t written = st.out->len;
    append_view(st.out, "<a href=\"");
    const size_t hash = target.find('#');
    bool valid = true;
    if (hash != npos)
        for (char c : target.substr(hash)) valid = valid && !k_not_in_page_names[static_cast<unsigned char>(c)];
    if (file_kind == file_link::media) {
        append_view(st.out, "/media/");
        valid = append_page_target(st.out, file_name);
    } else if (file_kind == file_link::page) {
        append_view(st.out, "/wiki/File%3A");
        valid = append_page_target(st.out, file_name);
    } else if (target.starts_with('#')) {
        wt_buf_append_char(st.out, '#');
        append_href(st.out, target.substr(1), true);
    } else {
        /* "[[Page#section]]" links a section of another page. */
        append_view(st.out, "/wiki/");
        valid = valid && append_page_target(st.out, target.substr(0, hash));
        if (hash != npos) {
            wt_buf_append_char(st.out, '#');
            append_href(st.out, target.substr(hash + 1), true);
        }
    }
    if (!valid) {
        st.out->len = written;
        st.out->data[written] = '\0';
        return consumed(st, pos) + k_link_open.size();
    }
    append_view(st.out, "\">");
    /* A label is read without links (no link in a link); a link without
     * one shows its target as written. */
    if (labelled && !embed_as_page)
        write_label(st, label);
    else
        wt_buf_append_html_escaped(st.out, label.data(), label.size());
    append_view(st.out, st.span.substr(end, trail_end - end));
    append_view(st.out, "</a>");
    return consumed(st, trail_end);
}

/* Writes the bracketed external link whose '[' is at `pos` and whose first
 * ']' is at `close`; returns the position after the ']', or after the
 * label when an internal link cuts it short.  Returns pos + 1, writing
 * nothing, when that internal link leaves no ']' to close the link. */
size_t write_external_link(inline_state &st, size_t pos, size_t close)
{
    std::string_view inner = st.span.substr(pos + 1, close - pos - 1);
    /* The address ends where addresses end; what follows is the label
     * (markup such as "<" or "''" starts it, a blank only parts them). */
    const size_t sep = address_end(inner, 0);
    std::string_view address = inner.substr(0, sep);
    std::string_view label_text = inner.substr(sep);
    /* No link holds another: an internal link in the label ends the label
     * where it opens and is read as the text after the link, and the ']'
     * after it, which closes the external link, is not shown. */
    size_t next = close + 1;
    if (const size_t opener = label_text.find(k_link_open); opener != npos) {
        const size_t link_open = pos + 1 + sep + opener;
        const size_t link_close = find_closer(st.link_end, st.span, link_open + k_link_open.size());
        const size_t bracket =
            link_close == npos ? npos : find_closer(st.bracket_end, st.span, link_close + k_link_close.size());
        if (bracket == npos) return pos + 1;
        st.dropped_bracket = bracket;
        label_text = label_text.substr(0, opener);
        next = link_open; /* only marks the link as cut short */
    }
    std::string_view label = trim_both(label_text);

    flush_run(st, pos);
    append_view(st.out, "<a href=\"");
    append_href(st.out, address, false);
    append_view(st.out, k_external_attrs);
    if (!label.empty()) {
        write_label(st, label);
    } else {
        int number = 1;
        if (st.ext_link_count) number = ++*st.ext_link_count;
        wt_buf_append_printf(st.out, "[%d]", number);
    }
    append_view(st.out, "</a>");
    /* Cut short, the text goes on after the label, so the blanks that part
     * it from the internal link are kept. */
    if (next != close + 1)
        next = static_cast<size_t>((label.empty() ? label_text.data() : label.data() + label.size()) -
                                   st.span.data());
    return consumed(st, next);
}

/* The address without the punctuation that ends the sentence around it:
 * trailing ',', ';', '.', ':', '!' and '?', and a trailing ')' when the
 * address opens no '(' (so "(see http://a.b/c)" keeps its parenthesis out,
 * "http://a.b/f(x)" keeps it in).  The scheme itself is never cut. */
std::string_view trim_address_punctuation(std::string_view address)
{
    const size_t scheme_end = address.find("://") + 3;
    const bool has_open_paren = address.find('(') != npos;
    size_t end = address.size();
    while (end > scheme_end) {
        char c = address[end - 1];
        if (!k_sentence_punctuation[static_cast<unsigned char>(c)] &&
            !(c == ')' && !has_open_paren))
            break;
        --end;
    }
    return address.substr(0, end);
}

/* Writes the bare web address at `pos`; returns the position after it. */
size_t write_bare_address(inline_state &st, size_t pos)
{
    size_t end = address_end(st.span, pos);
    std::string_view address = trim_address_punctuation(st.span.substr(pos, end - pos));
    end = pos + address.size();
    flush_run(st, pos);
    append_view(st.out, "<a href=\"");
    append_view(st.out, address);
    append_view(st.out, k_external_attrs);
    append_view(st.out, address);
    append_view(st.out, "</a>");
    return consumed(st, end);
}

bool has_bracket_scheme(std::string_view after_bracket)
{
    /* Most brackets open no address: their first byte tells. */
    if (after_bracket.empty() || !k_scheme_first_bytes[static_cast<unsigned char>(after_bracket[0])])
        return false;
    for (std::string_view scheme : k_bracket_schemes)
        if (starts_with_ignoring_case(after_bracket, scheme)) return true;
    return false;
}

/* Writes `replacement` for the byte at `pos`; returns the next position. */
size_t replace_byte(inline_state &st, size_t pos, std::string_view replacement)
{
    flush_run(st, pos);
    append_view(st.out, replacement);
    return consumed(st, pos + 1);
}

/* Writes the footnote tag `ref` at `pos` as the front end's marker; returns
 * the next position.  A note without its closer, or inside another note's
 * text, is no note: its '<' is text. */
size_t apply_ref(inline_state &st, size_t pos, const ref_tag &ref)
{
    size_t next = pos + ref.length;
    if (ref.kind == ref_tag_kind::references) {
        flush_run(st, pos);
        append_view(st.out, "<hb-references></hb-references>");
        if (st.span.substr(next).starts_with(k_references_close)) next += k_references_close.size();
        return consumed(st, next);
    }
    if (ref.kind == ref_tag_kind::reuse && ref.name.empty()) {
        flush_run(st, pos);
        return consumed(st, next);
    }
    size_t close = next;
    if (ref.kind == ref_tag_kind::open) {
        close = st.refs_allowed ? find_closer(st.ref_end, st.span, next) : npos;
        if (close == npos) return replace_byte(st, pos, "&lt;");
    }
    flush_run(st, pos);
    append_view(st.out, "<hb-ref");
    if (!ref.name.empty()) {
        append_view(st.out, " name=\"");
        wt_buf_append_html_escaped(st.out, ref.name.data(), ref.name.size());
        wt_buf_append_char(st.out, '"');
    }
    wt_buf_append_char(st.out, '>');
    if (close > next)
        parse_inline_internal(st.span.substr(next, close - next), st.out, st.ext_link_count, nullptr,
                              st.links, false);
    append_view(st.out, "</hb-ref>");
    return consumed(st, ref.kind == ref_tag_kind::open ? close + k_ref_close.size() : next);
}

/* Handles the '<' at `pos`: comment, nowiki, allowed tag or escaped text.
 * Returns the next position, or npos when an unclosed comment ends the span.
 * Inlined into the loop by hand: '<' is the commonest rule of a page, and
 * the compiler's own count of the loop's size leaves it out of line. */
[[gnu::always_inline]] inline size_t apply_angle(inline_state &st, size_t pos)
{
    std::string_view rest = st.span.substr(pos);
    /* The byte after '<' rules out most constructs without comparing. */
    char second = rest.size() > 1 ? rest[1] : '\0';
    if (second == k_comment_open[1] && rest.starts_with(k_comment_open)) {
        flush_run(st, pos);
        size_t close = find_closer(st.comment_end, st.span, pos + k_comment_open.size());
        return consumed(st, close == npos ? npos : close + k_comment_close.size());
    }
    if (second == k_nowiki_open[1]) {
        if (rest.starts_with(k_nowiki_open)) {
            size_t start = pos + k_nowiki_open.size();
            size_t close = find_closer(st.nowiki_end, st.span, start);
            if (close != npos) {
                flush_run(st, pos);
                wt_buf_append_html_escaped(st.out, st.span.data() + start, close - start);
                return consumed(st, close + k_nowiki_close.size());
            }
        }
        for (std::string_view empty : k_empty_nowiki) {
            if (rest.starts_with(empty)) {
                flush_run(st, pos);
                return consumed(st, pos + empty.size());
            }
        }
    }
    if (second == k_closing_break[1] && rest.starts_with(k_closing_break)) {
        flush_run(st, pos);
        append_view(st.out, k_break);
        return consumed(st, pos + k_closing_break.size());
    }
    const size_t gt = find_closer(st.tag_end, st.span, pos);
    if ((second | 0x20) == 'r' && gt != npos) {
        const ref_tag ref = read_ref_tag(rest, gt - pos);
        if (ref.kind != ref_tag_kind::none) return apply_ref(st, pos, ref);
    }
    html_tag tag;
    if (gt != npos && read_html_tag(rest, gt - pos, tag)) {
        flush_run(st, pos);
        if (tag.name == "pre" && !tag.closing) {
            /* A pre closed in the span is literal; one that is not opens a
             * block element like any other. */
            const size_t start = pos + tag.length;
            if (!st.pre_close_absent && (st.pre_close == npos || st.pre_close < start)) {
                st.pre_close = find_pre_close(st.span, start);
                st.pre_close_absent = st.pre_close == npos;
            }
            if (!st.pre_close_absent) {
                append_html_tag(st.out, tag);
                append_preformatted_text(st.out, st.span.substr(start, st.pre_close - start));
                append_view(st.out, "</pre>");
                return consumed(st, st.pre_close + k_pre_close.size());
            }
        }
        if (tag.role == tag_role::phrase && !tag.empty)
            write_phrase_tag(st, tag);
        else
            append_html_tag(st.out, tag);
        return consumed(st, pos + tag.length);
    }
    return replace_byte(st, pos, "&lt;");
}

/* The "]]" that closes the link whose text runs from `inner` and holds
 * another opener at `nested` before its first "]]", or npos.  An embedded
 * file's caption holds links, so its closer is the "]]" after theirs; any
 * other link holds none (of two openers the first is text and the second
 * is looked at next, so "[[A|[[B]]]]" links B).  Seldom met, so kept out
 * of the loop's code. */
[[gnu::cold]] size_t close_around_nested(inline_state &st, size_t inner, size_t nested)
{
    const size_t bar = st.span.substr(inner, nested - inner).find('|');
    std::string_view file_name;
    if (bar == npos || st.links != link_rule::all ||
        file_link_kind(trim_both(st.span.substr(inner, bar)), &file_name) != file_link::embed)
        return npos;
    return find_file_embed_close(st.span, nested, st.link_end);
}

/* Handles the '[' at `pos`: internal link, bracketed external link or a
 * literal bracket.  Returns the next position. */
size_t apply_bracket(inline_state &st, size_t pos)
{
    if (st.links == link_rule::none) return pos + 1;
    std::string_view rest = st.span.substr(pos);
    if (rest.starts_with(k_link_open)) {
        size_t inner = pos + k_link_open.size();
        size_t close = find_closer(st.link_end, st.span, inner);
        if (close == npos) {
            /* With no "]]" ahead, every '[' of this run but the last is
             * text; the last may still open an external link. */
            size_t last = pos + 1;
            while (last + 1 < st.span.size() && st.span[last + 1] == '[') ++last;
            return last;
        }
        /* The link's text settles whether it makes a link: it holds no
         * "[[" but in a file's caption (close_around_nested) and a '|' has
         * a label after it; write_internal_link checks the target.  The
         * search for "[[" stops at the first one, where the next opener is
         * looked at, and a text without one is searched further only as it
         * is passed whole, so no byte is searched twice. */
        std::string_view text = st.span.substr(inner, close - inner);
        /* "[[//host x]]" is a bracketed address in brackets. */
        if (has_bracket_scheme(text)) return pos + 1;
        const size_t nested = text.find(k_link_open);
        if (nested != npos) {
            close = close_around_nested(st, inner, inner + nested);
            if (close == npos) return inner;
            text = st.span.substr(inner, close - inner);
        }
        /* An embed's '|' comes before the caption's first opener. */
        const size_t bar = text.find('|');
        /* Where a bracket the label leaves open may start. */
        const size_t label_tail = nested == npos ? bar : text.rfind(k_link_close);
        if (bar != npos && trim_both(text.substr(bar + 1)).empty()) return inner;
        /* "[[A|[b]]]": a label that opens a bracket keeps the one that
         * closes it. */
        if (bar != npos && close + 2 < st.span.size() && st.span[close + 2] == ']' &&
            text.find('[', label_tail) != npos)
            ++close;
        return write_internal_link(st, pos, close, bar);
    }
    if (has_bracket_scheme(rest.substr(1))) {
        size_t close = find_closer(st.bracket_end, st.span, pos + 1);
        if (close != npos) return write_external_link(st, pos, close);
    }
    return pos + 1;
}

/* Handles the special byte at `pos` and returns the next position, or npos
 * when the rest of the span is dropped. */
size_t apply_rule(inline_state &st, size_t pos)
{
    switch (st.span[pos]) {
    case '<': return apply_angle(st, pos);
    case '\'': return apply_apostrophes(st, pos);
    case '[': return apply_bracket(st, pos);
    case 'h':
    case 'H':
        return st.links != link_rule::none && starts_bare_address(st.span, pos) ? write_bare_address(st, pos)
                                                                     : pos + 1;
    case '&':
        if (size_t length = html_entity_length(st.span.substr(pos))) return pos + length;
        return replace_byte(st, pos, "&amp;");
    default: /* '>' */ return replace_byte(st, pos, "&gt;");
    }
}

/* Converts the span of `st` and closes the formats it leaves open. */
void convert_span(inline_state &st)
{
    size_t pos = skip_plain(st.span, 0);
    while (pos < st.span.size()) {
        pos = apply_rule(st, pos);
        if (pos != npos) pos = skip_plain(st.span, pos);
    }
    if (st.run != npos) flush_run(st, st.span.size());
    if (st.in_bold || st.in_italic) {
        drop_trailing_formats(st);
        close_formats(st);
    }
}

} // namespace

bool is_category_target(std::string_view target)
{
    constexpr std::string_view prefix = "ategory:";
    return target.size() > prefix.size() + 1 && (target[0] == 'C' || target[0] == 'c') &&
           target.substr(1, prefix.size()) == prefix;
}

bool append_page_target(wt_buf *out, std::string_view target)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    while (!target.empty() && (target.front() == '/' || target.front() == '\\' ||
                               static_cast<unsigned char>(target.front()) <= 0x20))
        target.remove_prefix(1);
    while (!target.empty() &&
           (target.back() == '_' || static_cast<unsigned char>(target.back()) <= 0x20))
        target.remove_suffix(1);
    /* Bytes kept as they are go out in runs, one append each. */
    size_t run = 0;
    for (size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        const bool capitalised = i == 0 && c >= 'a' && c <= 'z';
        if (k_path_bytes[static_cast<unsigned char>(c)] && !capitalised) continue;
        if (k_not_in_page_names[static_cast<unsigned char>(c)]) return false;
        wt_buf_append(out, target.data() + run, i - run);
        run = i + 1;
        if (c == ' ' || capitalised) {
            wt_buf_append_char(out, c == ' ' ? '_' : static_cast<char>(c - 'a' + 'A'));
        } else {
            const unsigned char u = static_cast<unsigned char>(c);
            const char escape[3] = {'%', hex[u >> 4], hex[u & 0x0F]};
            wt_buf_append(out, escape, 3);
        }
    }
    wt_buf_append(out, target.data() + run, target.size() - run);
    return true;
}

link_parts split_internal_link(std::string_view inner)
{
    size_t bar = inner.find('|');
    std::string_view target = trim_both(inner.substr(0, bar));
    return {target, bar == npos ? target : trim_both(inner.substr(bar + 1))};
}

std::string_view trim_both(std::string_view span)
{
    size_t start = 0;
    size_t end = span.size();
    while (start < end && static_cast<unsigned char>(span[start]) <= 0x20) ++start;
    while (end > start && static_cast<unsigned char>(span[end - 1]) <= 0x20) --end;
    return span.substr(start, end - start);
}

void append_preformatted_text(wt_buf *out, std::string_view text)
{
    size_t from = 0;
    for (size_t at = text.find("nowiki>"); at != npos; at = text.find("nowiki>", at + 1)) {
        const size_t start = at >= 2 && text[at - 1] == '/' && text[at - 2] == '<' ? at - 2
                             : at >= 1 && text[at - 1] == '<'                    ? at - 1
                                                                                 : npos;
        if (start == npos || start < from) continue;
        append_text_keeping_entities(out, text.substr(from, start - from));
        from = at + 7;
    }
    append_text_keeping_entities(out, text.substr(from));
}

size_t wt_pre_section_end(std::string_view text, size_t at, pre_section_memo &memo)
{
    /* Most '<' start no "<pre": spare them the search for '>'. */
    if (text.size() - std::min(at, text.size()) < 5 || (text[at + 1] | 0x20) != 'p') return npos;
    /* A search's answer holds for every later start up to what it found
     * (all of them, when it found nothing). */
    if (memo.tag_end_from == npos || at < memo.tag_end_from || (memo.tag_end != npos && memo.tag_end < at)) {
        memo.tag_end = text.find('>', at);
        memo.tag_end_from = at;
    }
    const size_t gt = memo.tag_end;
    html_tag tag;
    if (gt == npos || !read_html_tag(text.substr(at), gt - at, tag) || tag.name != "pre" || tag.closing)
        return npos;
    const size_t from = at + tag.length;
    if (memo.close_from == npos || from < memo.close_from || (memo.close != npos && memo.close < from)) {
        memo.close = find_pre_close(text, from);
        memo.close_from = from;
    }
    return memo.close == npos ? npos : memo.close + k_pre_close.size();
}

size_t find_pre_close(std::string_view text, size_t from)
{
    for (size_t at = text.find("</", from); at != npos; at = text.find("</", at + 2)) {
        if (text.size() - at < k_pre_close.size()) return npos;
        size_t i = 2;
        while (i < k_pre_close.size() && (text[at + i] | 0x20) == k_pre_close[i]) ++i;
        if (i == k_pre_close.size()) return at;
    }
    return npos;
}

void end_open_tags(const open_tags &tags, wt_buf *out)
{
    for (size_t i = tags.count; i > 0; --i) {
        append_view(out, "</");
        append_view(out, tags.names[i - 1]);
        append_view(out, ">");
    }
}

void reopen_open_tags(open_tags &tags, wt_buf *out, size_t &budget)
{
    size_t length = 0;
    for (size_t i = 0; i < tags.count; ++i) length += tags.opener_length[i];
    if (length > budget) {
        tags.count = 0;
        return;
    }
    budget -= length;
    for (size_t i = 0; i < tags.count; ++i) {
        /* Copied out first: appending may move the output. */
        const std::string opener(out->data + tags.opener_at[i], tags.opener_length[i]);
        tags.opener_at[i] = out->len;
        append_view(out, opener);
    }
}

void close_open_tags(open_tags &tags, wt_buf *out)
{
    while (tags.count > 0) {
        const std::string_view name = tags.names[--tags.count];
        append_view(out, "</");
        append_view(out, name);
        append_view(out, ">");
    }
}

void parse_inline_internal(std::string_view span, wt_buf *out, int *ext_link_count,
                           open_tags *block_tags, link_rule links, bool refs_allowed)
{
    if (span.empty() || !out) return;
    inline_state st(span, out, ext_link_count);
    open_tags span_tags;
    st.tags = block_tags ? block_tags : &span_tags;
    st.links = links;
    st.refs_allowed = refs_allowed;
    convert_span(st);
    if (!block_tags && span_tags.count > 0) close_open_tags(span_tags, out);
}

void wt_parse_inline_span(std::string_view span, wt_buf *out, int *ext_link_count)
{
    parse_inline_internal(span, out, ext_link_count);
}
