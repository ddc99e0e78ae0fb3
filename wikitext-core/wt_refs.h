/* Footnote tags: "<ref>text</ref>", "<ref name="a">text</ref>", the reuse
 * "<ref name="a" />", and "<references />" where the notes are listed.
 *
 * The engine writes each as a marker element no page text can write, since
 * the tag reader takes no such name: "<hb-ref name="a">text</hb-ref>" and
 * "<hb-references></hb-references>".  The front end numbers the notes over
 * the whole page, which the engines see only in parts (the text between
 * tables, each table), and lists them.
 */
#ifndef HALBRIN_WT_REFS_H
#define HALBRIN_WT_REFS_H

#include <cstddef>
#include <string_view>

enum class ref_tag_kind { none, open, reuse, references };

struct ref_tag {
    ref_tag_kind kind = ref_tag_kind::none;
    size_t length = 0;      /* bytes of the tag, "<" through ">" */
    std::string_view name;  /* the name attribute's value, empty when none */
};

/* The closer of a note, in lower case. */
constexpr std::string_view k_ref_close = "</ref>";
constexpr std::string_view k_references_close = "</references>";

/* Reads the footnote tag at the start of `text`, whose first '>' is at
 * `gt`: "<ref", "<references" (any letter case) then blanks and attributes,
 * and ">" (kind open or, for the list, references) or "/>" (reuse, or
 * references).  Returns kind none when the text starts no such tag. */
ref_tag read_ref_tag(std::string_view text, size_t gt);

#endif
