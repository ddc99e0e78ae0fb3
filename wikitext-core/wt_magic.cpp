/*
 * Looks for each "__" pair and removes the magic word starting there, unless a closed nowiki
 * section holds it. Text is copied in runs, and only when a word is removed, so an unchanged text
 * costs no copying. The nowiki scan moves forward beside the word search, so each closed section
 * is passed once.
 */
#include "wt_magic.h"

#include "wt_closer.h"
#include "wt_emit.h"
#include "wt_magic_words.h"

namespace {

constexpr size_t npos = std::string_view::npos;

struct magic_word {
    std::string_view name; /* between its "__" pairs, in upper case */
    unsigned bit;
};

constexpr magic_word k_magic_words[] = {{"TOC", WTCORE_MAGIC_TOC},
                                        {"NOTOC", WTCORE_MAGIC_NOTOC},
                                        {"FORCETOC", WTCORE_MAGIC_FORCETOC},
                                        {"NOEDITSECTION", WTCORE_MAGIC_NOEDITSECTION}};

/* Length of the magic word at the start of `text` (both "__" included),
 * with its bit in `bit`, or 0 when none starts there. */
size_t magic_word_length(std::string_view text, unsigned &bit)
{
    for (const magic_word &word : k_magic_words) {
        const size_t length = word.name.size() + 4;
        // The caller has already found the opening "__"; only the closing pair is checked here, so
        // "TOC" needs 7 bytes.
        if (text.size() < length || text[length - 2] != '_' || text[length - 1] != '_') continue;
        size_t i = 0;
        while (i < word.name.size() && (text[2 + i] & ~0x20) == word.name[i]) ++i;
        if (i == word.name.size()) {
            bit = word.bit;
            return length;
        }
    }
    return 0;
}

} // namespace

int wt_strip_magic_words(std::string_view text, wt_buf *out, kept_spans *kept, unsigned *found,
                         size_t *first_toc)
{
    if (first_toc) *first_toc = npos;
    if (!out) return 0;
    closer_memo pair{"__"};
    closer_memo nowiki_open{k_nowiki_open};
    closer_memo nowiki_close{k_nowiki_close};
    bool nowiki_can_close = true;
    // Kept across candidates, so it must only grow.
    size_t nowiki_from = 0; /* nowiki sections before this are passed */
    size_t copied = 0;
    int removed = 0;
    size_t at = find_closer(pair, text, 0);
    while (at != npos) {
        /* Pass the closed nowiki sections that start before the candidate;
         * one that holds it moves the search past its closer. */
        size_t next = at;
        while (nowiki_can_close) {
            const size_t open = find_closer(nowiki_open, text, nowiki_from, true);
            if (open == npos || open >= at) break;
            const size_t close = find_closer(nowiki_close, text, open + k_nowiki_open.size());
            // Later searches start further on, so they would find no closer either; an unclosed
            // section protects nothing.
            if (close == npos) {
                nowiki_can_close = false;
                break;
            }
            nowiki_from = close + k_nowiki_close.size();
            if (nowiki_from > at) {
                next = nowiki_from;
                break;
            }
        }
        if (next == at) {
            unsigned bit = 0;
            const size_t length = magic_word_length(text.substr(at), bit);
            if (length > 0) {
                if (found) *found |= bit;
                // Noted before the append, while out->len is still where the run will begin.
                if (kept) kept->note(out->len, copied);
                append_view(out, text.substr(copied, at - copied));
                // For "ab__TOC__cd" this gives 2, and copying resumes at 9.
                if (first_toc && *first_toc == npos && bit == WTCORE_MAGIC_TOC) *first_toc = out->len;
                copied = next = at + length;
                removed = 1;
            } else {
                // One byte, not two: in "___TOC__" the word starts at the second underscore.
                next = at + 1;
            }
        }
        at = find_closer(pair, text, next);
    }
    if (!removed) return 0;
    if (kept) kept->note(out->len, copied);
    append_view(out, text.substr(copied));
    return 1;
}
