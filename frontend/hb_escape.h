/* hb_escape: escaping for HTML, URLs and JSON string contents, and the
 * bounded string functions of the front end.  All work on NUL-terminated
 * byte strings, never fail loudly and treat a null text like an empty one.
 * Bytes of 0x80 and above pass the HTML escapers unchanged; the JSON
 * escapers pass well-formed UTF-8 and write "\\ufffd" for any other byte.
 *
 * The escapers use 256-entry tables and copy runs of safe bytes whole.
 */
#ifndef HALBRIN_HB_ESCAPE_H
#define HALBRIN_HB_ESCAPE_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

/* Heap texts handed to callers are malloc'ed (so running out of memory is a
 * null result, not an exception) and released by this deleter. */
struct hb_free_deleter {
    void operator()(char *p) const noexcept { std::free(p); }
};
using hb_heap_text = std::unique_ptr<char, hb_free_deleter>;

/* ---- escaping --------------------------------------------------------- */

/* HTML-escapes the five characters " & ' < > into dst.  Each source byte
 * yields a whole unit (the byte or its entity); the first unit that does not
 * fit with the NUL ends the output.  dst is always terminated (when it has
 * room for anything); a null src gives "". */
void html_escape(const char *src, char *dst, size_t dst_size);
/* Writes src HTML-escaped to out; nothing when either is null. */
void html_escape_f(FILE *out, const char *src);

/* Appends text to out HTML-escaped as html_escape does.  Throws
 * std::bad_alloc when out cannot grow. */
void html_escape_append(std::string &out, std::string_view text);
/* Writes text to out as XML character data: the five markup characters as
 * entities, and the control bytes XML 1.0 forbids left out. */
void xml_escape_f(FILE *out, std::string_view text);
/* A new HTML-escaped copy of src ("" for null); null only when memory runs
 * out. */
hb_heap_text html_escape_dup(const char *src);
/* Writes a line template to out, each "%s" in it replaced by the next of
 * values, HTML-escaped (a null value writes nothing).  The way the skin and
 * the handlers put request and store texts into their markup. */
void html_write_line(FILE *out, std::string_view line, std::initializer_list<const char *> values = {});

/* URL-encodes src into dst: unreserved characters stay, a space becomes
 * "+", every other byte "%XX".  Bounded like html_escape. */
void url_encode(const char *src, char *dst, size_t dst_size);

/* The length of the longest prefix of text that is well-formed UTF-8 (no
 * overlong forms, surrogates or code points past U+10FFFF). */
size_t utf8_valid_prefix(std::string_view text);
/* Writes text to out with each byte outside a well-formed UTF-8 sequence
 * replaced by U+FFFD: how a JSON document from the store, whose strings
 * may hold any bytes, is passed on as valid JSON. */
void utf8_write_valid(FILE *out, std::string_view text);

/* Writes the JSON string escaping of src, without enclosing quotes, to out;
 * nothing when either is null.  Bytes outside well-formed UTF-8 become
 * "\\ufffd". */
void json_escape_f(FILE *out, const char *src);
/* A new JSON-escaped copy of src without enclosing quotes ("" for null);
 * null only when memory runs out. */
hb_heap_text json_escape_dup(const char *src);

/* ---- bounded strings -------------------------------------------------- */

/* Copies at most dst_size - 1 bytes of src and terminates dst; a null src
 * gives "", a null dst or a size of 0 does nothing. */
/* Whether a and b hold the same bytes, ASCII letters compared without
 * their case (header names, schemes, option values). */
bool hb_equal_ignoring_case(std::string_view a, std::string_view b);

void hb_strlcpy(char *dst, const char *src, size_t dst_size);
inline void hb_strlcpy(char *dst, const std::string &src, size_t dst_size) { hb_strlcpy(dst, src.c_str(), dst_size); }
/* vsnprintf into dst, then a NUL in its last byte whatever happened.
 * Returns the length of the full formatted text; 0 and nothing written for a
 * null dst or a size of 0. */
int hb_snprintf(char *dst, size_t dst_size, const char *format, ...) __attribute__((format(printf, 3, 4)));
/* Removes, in place, every trailing byte of value 0x20 or less. */
void hb_rtrim(char *text);
/* dir + "/" + name into dst (no "/" added when dir already ends with "/" or
 * "\\"); only dir, or only name, when the other is empty.  Cut to
 * dst_size - 1 bytes. */
void hb_path_join(char *dst, size_t dst_size, const char *dir, const char *name);
/* Turns every CRLF and every lone CR of text[0..len) into LF, in place, and
 * terminates the result (text must have room for a NUL at text[len]).
 * Returns the new length.  Browsers send form text with CRLF line ends;
 * pages are stored with LF, so that a one-word edit diffs as one line. */
size_t hb_lf_line_ends(char *text, size_t len);

#endif
