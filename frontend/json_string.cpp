/*
 * Decodes one JSON string in a single scan, copying ordinary bytes in runs and handling escapes
 * one by one. json_read_string drives the scan; unicode_escape and simple_escape interpret what
 * follows a backslash, and append_utf8 writes code points. Faults go through one lambda, which
 * either ends the reading or lets the code after it write a substitute.
 */
#include "json_string.h"

namespace {

constexpr unsigned long k_replacement = 0xFFFD;

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* The code unit of the four hexadecimal digits at text[at], or -1. */
long hex4(std::string_view text, size_t at)
{
    // The first test keeps the unsigned subtraction from wrapping round when at is past the end.
    if (at > text.size() || text.size() - at < 4) return -1;
    long unit = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const int v = hex_value(text[i]);
        if (v < 0) return -1;
        unit = unit * 16 + v;
    }
    return unit;
}

// Encodes cp in one to four bytes: 0xE9 becomes C3 A9. Surrogate values never arrive here, since
// unicode_escape pairs or replaces them.
void append_utf8(std::string *out, unsigned long cp)
{
    if (!out) return;
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

/* The code point of the "\u" escape at text[at] (its backslash), with the
 * low half that a high surrogate needs; *length gets the bytes it spans.
 * On a fault, *fault names it, *fault_offset tells where it begins from the
 * backslash, and the result is U+FFFD with *length the bytes to pass over
 * when reading on. */
unsigned long unicode_escape(std::string_view text, size_t at, size_t *length, const char **fault,
                             size_t *fault_offset)
{
    *length = 2;
    *fault_offset = 0;
    const long unit = hex4(text, at + 2);
    if (unit < 0) {
        *fault = "a \\u escape needs four hexadecimal digits";
        *fault_offset = 2; /* the digits are what is wrong */
        return k_replacement;
    }
    *length = 6;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        *fault = "a low surrogate escape with no high one before it";
        return k_replacement;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // hex4 found four digits, so at + 6 is within the text and substr cannot throw.
        const long low = text.substr(at + 6, 2) == "\\u" ? hex4(text, at + 8) : -1;
        if (low < 0xDC00 || low > 0xDFFF) {
            *fault = "a high surrogate escape without the low one after it";
            return k_replacement;
        }
        *length = 12;
        return 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
               (static_cast<unsigned long>(low) - 0xDC00);
    }
    if (unit == 0) {
        *fault = "\\u0000 (a NUL character) cannot be stored";
        return k_replacement;
    }
    return static_cast<unsigned long>(unit);
}

// '\0' means an unknown escape; none of the known ones decodes to it.
char simple_escape(char e)
{
    switch (e) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return '\0';
    }
}

} // namespace

json_string_read json_read_string(std::string_view text, size_t open, std::string *out, json_faults faults)
{
    json_string_read read;
    const bool refuse = faults == json_faults::refuse;
    /* Records a fault; true when it ends the reading. */
    auto fault_at = [&](size_t at, const char *what) {
        // When reading on, the first fault is kept and later ones leave it unchanged.
        if (!read.fault) read.fault = what;
        if (!refuse) return false;
        read.fault = what;
        read.end = at;
        return true;
    };
    size_t i = open + 1;
    // Start of the ordinary bytes not yet copied to out. Each branch that reads on must move run
    // past what it handled, or those bytes would be copied again.
    size_t run = i;
    while (i < text.size()) {
        // Unsigned, because where char is signed a byte of 0x80 or above would be negative and
        // pass for a control character.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (out) out->append(text.substr(run, i - run));
        run = i;
        if (c == '"') {
            read.end = i + 1;
            read.closed = true;
            return read;
        }
        if (c < 0x20) {
            if (fault_at(i, "control character in a string (it must be escaped)")) return read;
            if (out) out->push_back(static_cast<char>(c));
            run = ++i;
            continue;
        }
        if (i + 1 >= text.size()) {
            run = text.size(); /* a lone backslash at the end escapes nothing */
            break;
        }
        const char e = text[i + 1];
        if (e == 'u') {
            size_t length = 0;
            size_t fault_offset = 0;
            const char *escape_fault = nullptr;
            const unsigned long cp = unicode_escape(text, i, &length, &escape_fault, &fault_offset);
            if (escape_fault && fault_at(i + fault_offset, escape_fault)) return read;
            append_utf8(out, cp);
            i += length;
        } else if (const char decoded = simple_escape(e)) {
            if (out) out->push_back(decoded);
            i += 2;
        } else {
            if (fault_at(i, "unknown escape sequence in a string")) return read;
            // The backslash is dropped and its byte kept: "\q" gives "q".
            if (out) out->push_back(e);
            i += 2;
        }
        run = i;
    }
    // Reached only when no closing quote was found. The last run is copied before the fault is
    // raised, so out has it in both modes.
    if (out && run < text.size()) out->append(text.substr(run));
    if (fault_at(text.size(), "string not terminated")) return read;
    read.end = text.size();
    return read;
}
