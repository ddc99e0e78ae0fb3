/* json_scan: small scanners for the JSON texts the libraries hand the front
 * end (headings and links).  They find members by
 * their keys without building a tree, and decode string values exactly
 * through json_read_string, reading on past a fault (json_faults::replace),
 * so an author or summary holding a double quote or a backslash reads back
 * as it was typed.  Values land in bounded arrays and are cut, never
 * rejected.
 */
#ifndef HALBRIN_JSON_SCAN_H
#define HALBRIN_JSON_SCAN_H

#include <cstddef>
#include <string_view>

constexpr size_t json_scan_npos = std::string_view::npos;

/* Finds the next double quote at or after `from` and decodes the string
 * value it opens, up to its closing (unescaped) double quote or the end of
 * the text, into dst (cut to dst_size - 1 bytes, and a NUL).  Returns the position of the
 * closing quote (text.size() when the value runs to the end), or
 * json_scan_npos, with dst emptied, when no double quote is left. */
size_t json_scan_quoted(std::string_view text, size_t from, char *dst, size_t dst_size);

/* Finds the next member named `key` at or after `from`: the key in double
 * quotes followed, after optional blanks, by a colon.  Returns the position
 * just after the colon, or json_scan_npos. */
size_t json_scan_key(std::string_view text, size_t from, std::string_view key);

/* json_scan_key, then json_scan_quoted from the colon: the string value of
 * the next member `key` into dst.  Returns the position of the value's
 * closing quote (or text.size()), or json_scan_npos, with dst emptied, when
 * the member or its value is missing. */
size_t json_scan_member(std::string_view text, size_t from, std::string_view key, char *dst, size_t dst_size);

/* The next object at or after `from`: its text from "{" through the
 * matching "}" (through the end of the text when unterminated).  Braces
 * inside string values do not count.  Empty when no "{" is left. */
std::string_view json_scan_object(std::string_view text, size_t from);

#endif
