/* Inline wikitext: one span (a paragraph line, a list item, a heading text, a
 * definition term or definition, a link label) to HTML inline content.
 *
 * Every construct opens and closes inside its span; a span never looks at the
 * bytes around it, so no markup reaches across lines.
 */
#ifndef HALBRIN_WT_INLINE_H
#define HALBRIN_WT_INLINE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wt_buffer.h"

/* The span without the bytes of value 0x20 or less at either end (bytes of
 * 0x80 and above are never trimmed).  An empty span stays empty. */
std::string_view trim_both(std::string_view span);

/* The two halves of an internal link's inner text. */
struct link_parts {
    std::string_view target; /* before the first '|', trimmed */
    std::string_view label;  /* after it, trimmed; the target when there is no '|' */
};

/* Whether a link target (trimmed, as written) files the page in a
 * category: "Category:" (its first letter in either case) and a name.
 * "[[:Category:Name]]" is an ordinary link. */
bool is_category_target(std::string_view target);

/* Splits the text between "[[" and "]]" into target and label. */
link_parts split_internal_link(std::string_view inner);

/* Appends the page part of an internal link target as the front end names
 * the page in its URLs: leading '/', '\\' and blanks skipped, blanks as
 * '_', the first letter upper case, trailing '_' and blanks dropped, and
 * every byte that is not unreserved or '/' percent-encoded.  So "my notes"
 * and "My_notes" link the same page, and '?', '%', '&' and '+' in a title
 * stay part of it instead of ending the URL's path or changing meaning.
 * Returns false, having written part of it, when the target holds a byte
 * no page name holds; true otherwise. */
bool append_page_target(wt_buf *out, std::string_view target);

/* Appends the content of a <pre> element: literal text, character
 * references kept, and nowiki tags in it dropped (writers wrap a pre's
 * content in them out of habit). */
void append_preformatted_text(wt_buf *out, std::string_view text);

/* The closer of a <pre> element, in lower case. */
constexpr std::string_view k_pre_close = "</pre>";

/* Offset of the "</pre>" (any letter case) at or after `from` in `text`,
 * or npos. */
size_t find_pre_close(std::string_view text, size_t from);

/* Deepest nesting of phrase tags (<b>, <span>, ...) one block keeps open;
 * openers beyond it are dropped. */
constexpr size_t k_max_open_tags = 32;

/* The phrase tags open in one block (a paragraph, a list, a cell),
 * outermost first.  Each is the NUL-terminated name in the engine's table
 * of tags, so one name is one pointer, with the place in the output where
 * its opening tag was written; the slots past `count` are left
 * uninitialised, which spares every inline call clearing them. */
struct open_tags {
    const char *names[k_max_open_tags];
    uint64_t opener_at[k_max_open_tags];
    uint64_t opener_length[k_max_open_tags];
    size_t count = 0;
};

/* Writes the closers of every tag in `tags`, innermost first, and empties
 * it: a block's phrase tags end with the block. */
void close_open_tags(open_tags &tags, wt_buf *out);

/* Writes the closers of every tag in `tags`, innermost first, and keeps
 * them: the tags of a list end with each item and open again in the next
 * (reopen_open_tags), so "#<s>a" and "#b</s>" strike both items and every
 * item nests. */
void end_open_tags(const open_tags &tags, wt_buf *out);

/* Writes the opening tags of `tags` again, outermost first, as they were
 * written (attributes included), and notes their new places.  `budget` is
 * the number of bytes the caller lets it write, less what it writes; when
 * the tags need more, they are dropped instead (and `tags` emptied), so a
 * long opener left open over many short items cannot make the output
 * grow faster than the text. */
void reopen_open_tags(open_tags &tags, wt_buf *out, size_t &budget);

/* Which links a span may hold: all of them, all but embedded files (in a
 * file's caption, which stands inside its embed), or none (in a link's
 * label, where no link may nest). */
enum class link_rule : unsigned char { all, no_embeds, none };

/* Appends the HTML of `span` to `out`.  `ext_link_count` numbers unlabelled
 * external links and may be null (they are then all numbered 1); callers
 * pass one counter for a whole document so the numbering runs through it.
 * Bold and italics opened in the span are closed at its end.  Phrase tags
 * are kept in `block_tags` when it is not null, for the block that spans
 * several calls to close with close_open_tags; otherwise they close at the
 * span's end.  A closer of a tag not open is dropped.  `links` says which
 * links are read, and with `refs_allowed` clear (in a footnote's text) no
 * footnote is.  Runs in time linear in the span's length whatever its
 * content. */
void parse_inline_internal(std::string_view span, wt_buf *out, int *ext_link_count,
                           open_tags *block_tags = nullptr, link_rule links = link_rule::all,
                           bool refs_allowed = true);

#endif
