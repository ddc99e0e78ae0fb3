/* The HTML tags writers may put in wikitext: which names are allowed, how a
 * tag is read from the text, and how its attributes are written back.  The
 * inline parser, the block parser and the table engine all read tags and
 * attributes here, so a tag means the same in a paragraph and in a cell.
 */
#ifndef HALBRIN_WT_TAGS_H
#define HALBRIN_WT_TAGS_H

#include <cstddef>
#include <string_view>

#include "wt_buffer.h"

/* How an allowed element takes part in the page's structure. */
enum class tag_role {
    phrase, /* inline formatting, balanced within its block */
    block,  /* a block of its own: the paragraph around it ends */
};

/* A tag read from the text. */
struct html_tag {
    std::string_view name;  /* lower case, a NUL-terminated name of the table */
    std::string_view attrs; /* the attribute text as written, maybe empty */
    tag_role role;
    bool empty;        /* no content and no closer: br, hr */
    bool closing;      /* "</name>" */
    bool self_closing; /* "<name ... />" */
    size_t length;     /* bytes from '<' through '>' */
};

/* Reads the tag that starts at `text`'s first byte, '<', and ends at its
 * first '>', which is at `gt` (the caller has searched for it, so a line of
 * unclosed tags costs one search).  An allowed name in any letter case,
 * then white space, '/' or '>', makes a tag; a closing tag takes no
 * attributes.  Returns true and fills `tag` on success; false for anything
 * else, such as an unknown name or "< b>". */
bool read_html_tag(std::string_view text, size_t gt, html_tag &tag);

/* Appends the attributes of `raw` (the text between a tag's name and its
 * end) as ` name="value"` pairs: names in lower case, values quoted with
 * '"' and escaped so that no value ends its attribute or its tag.  Text
 * that is no attribute ("<b>" in "{| <b>x</b> class=a") is dropped, as is
 * every attribute after the first of the same name and every one past a
 * fixed number.  Linear in the length of `raw`. */
void append_html_attributes(wt_buf *out, std::string_view raw);

/* Writes `tag` as the engine writes every tag: "<name attrs>", "</name>",
 * or "<name attrs />" for an empty element. */
void append_html_tag(wt_buf *out, const html_tag &tag);

/* True when `text` starts with "<name" or "</name" for a block element
 * (any letter case, then white space, '/' or '>'); sets `closing` and
 * `name` (lower case) accordingly. */
bool starts_block_tag(std::string_view text, bool &closing, std::string_view &name);

#endif
