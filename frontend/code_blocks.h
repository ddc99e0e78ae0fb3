/* code_blocks: "<syntaxhighlight lang=...>" and "<source lang=...>" blocks
 * of a page.  Their text is kept exactly: before the engines read a page,
 * each block (outside comments, nowiki and pre) is replaced by a stand-in of
 * the same length, a pre element holding a marker (an inline block: the
 * marker alone), so no wikitext, comment or heading inside a block counts,
 * and every offset in the page (its sections') stays where it was.  After
 * rendering, each marker becomes the block, highlighted when its language
 * is known and the page's highlighting budget allows.
 *
 * Options: lang (or language), line (line numbers), start (the first line's
 * number), highlight ("2,4-6": lines marked) and inline (a code span in the
 * running text). */
#ifndef HALBRIN_CODE_BLOCKS_H
#define HALBRIN_CODE_BLOCKS_H

#include <string>
#include <string_view>
#include <vector>

struct code_block {
    std::string lang;
    std::string code; /* as written between the tags */
    bool line_numbers = false;
    long start = 1;
    std::string highlight;
    bool is_inline = false;
    /* The spaces that follow the marker in its stand-in. */
    size_t pad = 0;
};

/* A page text with its code blocks replaced by stand-ins. */
struct masked_page {
    std::string text;
    std::vector<code_block> blocks;
};

/* Replaces the code blocks of text; a text without any comes back as it
 * is, with no blocks (but for its DEL bytes, which become '?' so that no
 * page text spells a marker).  Linear in the text. */
masked_page code_blocks_mask(std::string_view text);

/* The text the engines read for text's headings and links: its code blocks
 * replaced (null reads as ""). */
std::string code_blocks_masked_text(const char *text);

/* html with each block's marker (and its stand-in) replaced by the block's
 * HTML.  Highlighting is capped per page: past code_blocks_budget bytes of
 * code, blocks are shown plain.  With cache_dir, highlighted lines are
 * kept there and read back. */
std::string code_blocks_unmask(std::string_view html, const std::vector<code_block> &blocks,
                               const std::string &cache_dir = {});

/* Highlights the blocks of text that a view of it would highlight into
 * the cache in cache_dir, so that the first view after a save reads them
 * there: loading a language's rules costs milliseconds, which a save can
 * better afford than a view.  Failures only leave the cache colder. */
void code_blocks_warm(std::string_view text, const std::string &cache_dir);

/* Where a wiki keeps its highlighted blocks (code_highlight_lines_cached):
 * beside its index, inside .git, where no commit picks them up.  Delete it
 * whenever you like. */
std::string code_blocks_cache_dir(const char *wiki_root);

/* Bytes of code one page may have highlighted. */
constexpr size_t code_blocks_budget = 256 * 1024;

#endif
