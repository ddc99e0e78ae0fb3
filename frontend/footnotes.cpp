/*
 * Replaces the engine's footnote markers by numbered links and gathers the notes into lists, in
 * one pass from left to right. The note_book carries the state of that pass: the notes in number
 * order, the names already met, and how many notes have been listed. A list marker writes the
 * notes gathered since the last list, and the end of the text writes what is left. The ids made
 * for links and list entries must agree, since each points at the other.
 */
#include "footnotes.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Also the beginning of k_list_marker, so one search finds both kinds of marker; the list marker
// has to be tested first.
constexpr std::string_view k_use_open = "<hb-ref";
constexpr std::string_view k_use_close = "</hb-ref>";
constexpr std::string_view k_list_marker = "<hb-references></hb-references>";
constexpr std::string_view k_name_attribute = " name=\"";

struct note {
    // A view into the html being processed, as are the keys of by_name, so that text must outlive
    // the book.
    std::string_view text;
    int number = 0;
    // The links written so far, which is also the suffix of the next link's id.
    int uses = 0;
};

struct note_book {
    std::vector<note> notes;                              /* in number order */
    // Holds indexes, not pointers, because notes may move when the vector grows.
    std::unordered_map<std::string_view, size_t> by_name; /* the name as the engine escaped it */
    size_t listed = 0;                                    /* notes before this are listed */
};

/* The letters that tell a note's uses apart in its list entry: a, b, ... z,
 * then numbers. */
std::string use_label(int use)
{
    // Counts from 0: use 0 is "a", use 25 is "z", use 26 is "27".
    return use < 26 ? std::string(1, static_cast<char>('a' + use)) : std::to_string(use + 1);
}

void write_list(note_book &book, render_buf &out)
{
    // With no new notes since the last list nothing is written, not even an empty list element.
    if (book.listed == book.notes.size()) return;
    render_buf_append(out, "<ol class=\"references\">\n");
    for (; book.listed < book.notes.size(); ++book.listed) {
        const note &n = book.notes[book.listed];
        const std::string number = std::to_string(n.number);
        render_buf_append(out, "<li id=\"cite_note-" + number + "\"><span class=\"cite-backlinks\">");
        if (n.uses == 1) {
            render_buf_append(out, "<a href=\"#cite_ref-" + number + "_0\" title=\"Back to the text\">\xe2\x86\x91</a>");
        } else {
            render_buf_append(out, "\xe2\x86\x91");
            for (int use = 0; use < n.uses; ++use)
                render_buf_append(out, " <a href=\"#cite_ref-" + number + "_" + std::to_string(use) +
                                           "\" title=\"Back to the text\">" + use_label(use) + "</a>");
        }
        render_buf_append(out, "</span> <span class=\"reference-text\">");
        render_buf_append(out, n.text);
        render_buf_append(out, "</span></li>\n");
    }
    render_buf_append(out, "</ol>\n");
}

/* Drops the "<p>" that the written text ends with (blanks after it
 * included), true when there was one. */
bool drop_open_paragraph(render_buf &out)
{
    std::string_view written = render_buf_view(out);
    size_t end = written.size();
    while (end > 0 && (written[end - 1] == '\n' || written[end - 1] == ' ')) --end;
    if (!written.substr(0, end).ends_with("<p>")) return false;
    // Shortens the buffer in place; 3 is the length of the paragraph tag, and the terminator is
    // set again by hand to match the new len.
    out.len = end - 3;
    out.data.get()[out.len] = '\0';
    return true;
}

} // namespace

bool footnotes_present(std::string_view html)
{
    return html.find(k_use_open) != std::string_view::npos;
}

void footnotes_write(std::string_view html, render_buf &out)
{
    note_book book;
    size_t copied = 0;
    // copied marks how much of html has been dealt with. Each branch moves it past the marker
    // found, so the search always goes forward.
    for (size_t at = html.find(k_use_open); at != std::string_view::npos; at = html.find(k_use_open, copied)) {
        render_buf_append(out, html.substr(copied, at - copied));
        std::string_view rest = html.substr(at);
        if (rest.starts_with(k_list_marker)) {
            copied = at + k_list_marker.size();
            /* A list alone in its paragraph replaces the paragraph. */
            size_t after = copied;
            while (after < html.size() && (html[after] == '\n' || html[after] == ' ')) ++after;
            // drop_open_paragraph changes out, so it must run only once the closing tag is known
            // to follow; otherwise an opening tag would be lost and its closing one kept.
            if (html.substr(after).starts_with("</p>") && drop_open_paragraph(out)) copied = after + 4;
            write_list(book, out);
            continue;
        }
        const size_t close = rest.find(k_use_close);
        const size_t open_end = rest.find('>');
        if (close == std::string_view::npos || open_end > close) {
            /* The engine writes every marker whole; anything else is copied. */
            render_buf_append(out, k_use_open);
            copied = at + k_use_open.size();
            continue;
        }
        std::string_view name;
        if (rest.substr(k_use_open.size()).starts_with(k_name_attribute)) {
            const size_t from = k_use_open.size() + k_name_attribute.size();
            const size_t quote = rest.find('"', from);
            // The closing quote must lie inside the opening tag; a missing one gives npos and
            // leaves the note unnamed.
            if (quote < open_end) name = rest.substr(from, quote - from);
        }
        const std::string_view text = rest.substr(open_end + 1, close - open_end - 1);
        copied = at + close + k_use_close.size();

        size_t index = book.notes.size();
        if (!name.empty()) {
            // A new name is stored with the index its note is about to get; a known name gives
            // back the earlier index instead.
            const auto [found, added] = book.by_name.try_emplace(name, index);
            if (!added) index = found->second;
        }
        if (index == book.notes.size()) {
            book.notes.push_back({text, static_cast<int>(book.notes.size()) + 1, 0});
        } else if (book.notes[index].text.empty()) {
            // A named note may be used before the use that carries its text; the first text that
            // is not empty is kept.
            book.notes[index].text = text;
        }
        // Taken only after push_back, which can move the notes and would leave an earlier
        // reference dangling.
        note &n = book.notes[index];
        const std::string number = std::to_string(n.number);
        // The third use of note 2 gets the id cite_ref-2_2 and shows [2]; the count rises only
        // after the id is made.
        render_buf_append(out, "<sup class=\"reference\" id=\"cite_ref-" + number + "_" + std::to_string(n.uses++) +
                                   "\"><a href=\"#cite_note-" + number + "\">[" + number + "]</a></sup>");
    }
    render_buf_append(out, html.substr(copied));
    write_list(book, out);
}
