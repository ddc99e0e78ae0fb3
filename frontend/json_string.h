/* json_string: the one decoder of JSON strings (RFC 8259) in the front end.
 *
 * Every escape is decoded, "\uXXXX" included, a surrogate pair into one
 * 4-byte UTF-8 sequence.  Bytes of 0x80 and above are copied as they stand:
 * text is bytes here as everywhere else.  What a fault in the string does is
 * the caller's choice: a client's request body is refused at the first one,
 * while the documents the libraries write, read back for display, are read
 * on with U+FFFD in place of what cannot be decoded.
 */
#ifndef HALBRIN_JSON_STRING_H
#define HALBRIN_JSON_STRING_H

#include <cstddef>
#include <string>
#include <string_view>

enum class json_faults {
    /* Stop at the first fault: an unknown escape, a broken or lone
     * surrogate "\u" escape, "\u0000" (every later reader of the text stops
     * at a NUL), a raw control character, a missing closing quote. */
    refuse,
    /* Write U+FFFD for a broken "\u" escape, a lone surrogate or "\u0000",
     * the byte itself after any other backslash and for a control
     * character, and read an unterminated string to the end of the text. */
    replace,
};

struct json_string_read {
    /* With no fault or under json_faults::replace: the position just past
     * the closing quote, or text.size() when the string never closes.
     * After a refused fault: where the fault begins. */
    size_t end = 0;
    bool closed = false;
    /* The first fault, as a message for a client; null when none. */
    const char *fault = nullptr;
};

/* Decodes the string whose opening quote is at text[open], appending its
 * bytes to *out when out is given.  open must hold a double quote.  After a
 * refused fault, out holds what was decoded before it.  Throws
 * std::bad_alloc when out cannot grow. */
json_string_read json_read_string(std::string_view text, size_t open, std::string *out, json_faults faults);

#endif
