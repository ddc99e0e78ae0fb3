#include "wiki_render.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "category_view.h"
#include "code_blocks.h"
#include "file_embed.h"
#include "footnotes.h"
#include "hb_cgi.h"
#include "html_sanitize.h"
#include "wiki_db.h"
#include "wikidb_ext.h"
#include "wtcore_ext.h"
#include "wttable_ext.h"

namespace {

constexpr size_t s_npos = std::string_view::npos;

/* Longest inner text of a cell link; a "]]" further away leaves the "[["
 * as text. */
constexpr size_t s_max_cell_link_inner = 511;
/* Longest title a red-link lookup is made for; titles are held in 256-byte
 * arrays everywhere in the front end. */
constexpr size_t s_max_link_title = 255;
/* The longest such title percent-encoded, every byte as "%XX". */
constexpr size_t s_max_link_target = 3 * s_max_link_title;
/* Spare room of the red-link output for the rewritten links. */
constexpr size_t s_red_link_slack = 512;
/* Smallest block of the table-aware join. */
constexpr size_t s_min_join_cap = 128;

constexpr std::string_view s_wiki_link_marker = "<a href=\"/wiki/";

/* A NUL-terminated heap copy of text, or null when memory runs out. */
hb_heap_text heap_copy(std::string_view text) {
    hb_heap_text copy(static_cast<char *>(std::malloc(text.size() + 1)));
    if (copy) {
        std::memcpy(copy.get(), text.data(), text.size());
        copy.get()[text.size()] = '\0';
    }
    return copy;
}

/* Renders one stretch of text outside tables and appends the result; a
 * stretch whose copy cannot be made is left out. */
void append_text_segment(std::string_view segment, const char *title, render_buf &out) {
    const hb_heap_text copy = heap_copy(segment);
    if (!copy) return;
    const char *html = wtcore_to_html(copy.get(), title);
    if (html && *html) render_buf_append(out, html);
}

/* Renders one table block and appends it with its cell links expanded. */
void append_table_block(std::string_view block, render_buf &out) {
    const hb_heap_text copy = heap_copy(block);
    if (!copy) return;
    const char *html = wttable_to_html(copy.get());
    if (html && *html) expand_table_cell_links(html, out);
}

/* Joins the engines' output for a text that holds tables: each stretch of
 * text between tables and each table block gets its own engine call, so no
 * list or paragraph runs on across a table.  The table engine draws the
 * blocks, by the same test that told the caller there are tables. */
void join_with_tables(const char *wikitext, const char *title, render_buf &out) {
    const std::string_view text(wikitext);
    size_t pending = 0;
    while (pending < text.size()) {
        size_t table = 0;
        size_t end = 0;
        if (!wttable_next_block(wikitext, pending, &table, &end)) {
            /* The tail is the end of the caller's text, already terminated. */
            const char *html = wtcore_to_html(wikitext + pending, title);
            if (html && *html) render_buf_append(out, html);
            return;
        }
        if (table > pending) append_text_segment(text.substr(pending, table - pending), title, out);
        append_table_block(text.substr(table, end - table), out);
        pending = end;
    }
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/* Writes the cell link `link` ("[[", its inner text, "]]" and the letters
 * that trail it) as the wikitext engine writes the same link in a
 * paragraph, so target, label, escaping and trail follow one rule. */
void append_cell_link(std::string_view link, render_buf &out) {
    const hb_heap_text copy = heap_copy(link);
    if (!copy) return;
    const char *html = wtcore_inline_to_html(copy.get());
    if (html) render_buf_append(out, html);
}

}  // namespace

void expand_table_cell_links(std::string_view html, render_buf &out) {
    size_t copied = 0;
    size_t pos = 0;
    /* No "]]" starts between the current "[[" and this index: ground a
     * failed window search covered is not searched again. */
    size_t free_of_close = 0;
    for (;;) {
        const size_t open = html.find("[[", pos);
        if (open == s_npos) break;
        const size_t inner = open + 2;
        /* A "]]" that ends the inner text within the limit starts at most
         * s_max_cell_link_inner bytes after the "[[", and a link, as in a
         * paragraph, never runs over a line end. */
        size_t window_end = std::min(html.size(), inner + s_max_cell_link_inner + 2);
        const size_t nl = html.substr(inner, window_end - inner).find('\n');
        if (nl != s_npos) window_end = inner + nl;
        const size_t from = std::max(inner, free_of_close);
        const size_t hit = from < window_end ? html.substr(from, window_end - from).find("]]") : s_npos;
        if (hit == s_npos) {
            free_of_close = std::max(free_of_close, window_end > 0 ? window_end - 1 : 0);
            pos = open + 1;
            continue;
        }
        size_t end = from + hit + 2;
        while (end < html.size() && is_ascii_letter(html[end]))
            ++end;
        render_buf_append(out, html.substr(copied, open - copied));
        append_cell_link(html.substr(open, end - open), out);
        copied = pos = end;
    }
    render_buf_append(out, html.substr(copied));
}

hb_heap_text apply_red_links(wikidb_handle *db, const char *html) {
    if (!html) return heap_copy("");
    const std::string_view text(html);
    if (!db) return heap_copy(text);
    render_buf out;
    if (!render_buf_init(out, text.size() + s_red_link_slack)) return nullptr;
    size_t copied = 0;
    size_t pos = 0;
    std::unordered_map<std::string, int> seen;
    for (;;) {
        const size_t marker = text.find(s_wiki_link_marker, pos);
        if (marker == s_npos) break;
        const size_t start = marker + s_wiki_link_marker.size();
        /* The engines write the target percent-encoded, up to three bytes
         * for each byte of the title: only as far as the longest title and
         * one byte more can take is looked at. */
        const std::string_view window = text.substr(start, s_max_link_target + 1);
        const size_t stop = window.find_first_of("#\"");
        const size_t target_len = stop == s_npos ? window.size() : stop;
        pos = start;
        if (target_len == 0 || target_len > s_max_link_target) continue;
        const std::string_view target = window.substr(0, target_len);
        char title[s_max_link_title + 2];
        if (wiki_title_from_url(target, title, sizeof title) > s_max_link_title) continue;
        /* A page names the same few pages again and again: each is looked
         * up once. */
        const auto known = seen.find(title);
        const int exists = known != seen.end()              ? known->second
                           : wiki_title_refused(db, title) ? -1
                                                            : wikidb_page_exists(db, title);
        if (known == seen.end()) seen.emplace(title, exists);
        if (exists == 1) continue;
        /* A file's page is there while the file is, described or not. */
        constexpr std::string_view file_ns = "File:";
        if (std::string_view(title).starts_with(file_ns) && wikidb_file_exists(db, title + file_ns.size(), nullptr) == 1)
            continue;
        /* So is a category's page while the category holds pages. */
        if (exists == 0 && category_has_members(db, title)) continue;
        const hb_heap_text shown = html_escape_dup(title);
        if (!shown) return nullptr;
        render_buf_append(out, text.substr(copied, marker - copied));
        if (exists < 0) {
            /* A title no page can have: nothing to open or create, so the
             * anchor keeps its text and loses its target. */
            render_buf_append(out, "<a class=\"tsy-bad-title\" title=\"");
            render_buf_append(out, shown.get());
            render_buf_append(out, " (not a valid page title)\"");
        } else {
            render_buf_append(out, "<a class=\"new\" href=\"/edit/");
            render_buf_append(out, target);
            render_buf_append(out, "\" title=\"");
            render_buf_append(out, shown.get());
            render_buf_append(out, " (page does not exist)\"");
        }
        /* The old target's fragment or query and its closing quote go. */
        const size_t quote = text.find('"', start + target_len);
        if (quote == s_npos) return render_buf_release(out);
        copied = pos = quote + 1;
    }
    render_buf_append(out, text.substr(copied));
    return render_buf_release(out);
}

std::string contents_place(std::string_view html, std::string_view contents) {
    std::string placed;
    placed.reserve(html.size() + contents.size());
    size_t at = html.find(k_contents_marker);
    if (at == s_npos && !contents.empty()) {
        /* The engine writes each heading with its id. */
        for (at = html.find("<h"); at != s_npos; at = html.find("<h", at + 1))
            if (at + 3 < html.size() && html[at + 2] >= '1' && html[at + 2] <= '6' && html[at + 3] == ' ')
                break;
        if (at == s_npos) at = 0;
    }
    if (at == s_npos) return std::string(html);
    placed.append(html.substr(0, at));
    placed.append(contents);
    /* Later markers (one per stretch between tables) go. */
    for (size_t from = at; from < html.size();) {
        const size_t marker = html.find(k_contents_marker, from);
        if (marker != from) placed.append(html.substr(from, marker == s_npos ? s_npos : marker - from));
        if (marker == s_npos) break;
        from = marker + k_contents_marker.size();
        if (from < html.size() && html[from] == '\n') ++from;
    }
    return placed;
}

hb_heap_text wiki_render_to_html(wikidb_handle *db, const char *wikitext, const char *title,
                                 std::string_view contents) {
    if (!wikitext) return heap_copy("");
    /* Code blocks are kept from the engines and put back, highlighted,
     * into the sanitised page: their markup is this program's own. */
    const masked_page masked = code_blocks_mask(wikitext);
    wikitext = masked.text.c_str();
    hb_heap_text linked;
    if (!wttable_has_tables(wikitext)) {
        const char *html = wtcore_to_html(wikitext, title);
        linked = apply_red_links(db, html ? html : "");
    } else {
        render_buf joined;
        if (!render_buf_init(joined, std::max(2 * std::strlen(wikitext), s_min_join_cap))) return nullptr;
        join_with_tables(wikitext, title, joined);
        linked = apply_red_links(db, joined.data.get());
    }
    if (!linked) return nullptr;
    std::string_view body(linked.get());
    render_buf embedded;
    if (db) {
        if (!render_buf_init(embedded, body.size() + s_red_link_slack)) return nullptr;
        file_embed_apply(db, body, embedded);
        body = std::string_view(embedded.data.get(), embedded.len);
    }
    /* Notes are numbered once the pictures in them are drawn, so that
     * moving a note's text to its list moves the finished text. */
    render_buf numbered;
    if (footnotes_present(body)) {
        if (!render_buf_init(numbered, body.size() + body.size() / 2 + 1)) return nullptr;
        footnotes_write(body, numbered);
        if (numbered.failed) return nullptr;
        body = render_buf_view(numbered);
    }
    /* The box is the skin's markup, which the sanitiser keeps as it is. */
    const std::string placed = contents_place(body, contents);
    body = placed;
    render_buf safe;
    if (!render_buf_init(safe, body.size() + 1)) return nullptr;
    wiki_sanitize_html(body, safe);
    if (masked.blocks.empty()) return render_buf_release(safe);
    return heap_copy(code_blocks_unmask(std::string_view(safe.data.get(), safe.len), masked.blocks,
                                        db ? code_blocks_cache_dir(wikidb_root(db)) : std::string()));
}
