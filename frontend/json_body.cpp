/*
 * Checks an edit request's text in one pass of recursive descent and fills a json_edit_body from
 * it. json_body_decode resets the output and gives a parser to decode_object, which walks the
 * outer object itself, stores the strings that known_member recognises and sends other values to
 * skip_value, which checks them and builds nothing. The functions share the parser's position and
 * its failure record. A false result means that a failure is already recorded, so callers return
 * at once without adding a message.
 */
#include "json_body.h"

#include "json_string.h"

#include <cstdio>
#include <new>

namespace {

/* Deepest nesting of arrays and objects inside the body.  An edit request
 * needs one level; the cap keeps the recursion of skip_value, one stack
 * frame a level, small whatever a client sends. */
constexpr int s_max_depth = 64;

// pos must never pass text.size(): skip_value calls substr at pos, which would throw
// std::out_of_range beyond the end, and json_body_decode catches only std::bad_alloc. Steps
// forward therefore follow a character or word that was seen there.
struct parser {
    std::string_view text;
    size_t pos = 0;
    char *error;
    size_t error_size;
    bool failed = false;

    /* Records the first failure only: later messages would describe its
     * consequences, not its cause. */
    bool fail(const char *what) {
        if (!failed && error && error_size > 0)
            std::snprintf(error, error_size, "Invalid JSON at byte %zu: %s", pos, what);
        failed = true;
        return false;
    }

    bool at_end() const { return pos >= text.size(); }
    // The '\0' at the end matches none of the characters the callers test for, so they need no end
    // check of their own. A real NUL byte looks the same; at_end tells the two apart.
    char peek() const { return at_end() ? '\0' : text[pos]; }

    void skip_blanks() {
        while (!at_end() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }
};

/* Reads the string whose opening quote is at p.pos, decoded into out when
 * out is given.  True on success. */
bool read_string(parser &p, std::string *out) {
    if (p.peek() != '"') return p.fail("expected a string");
    const json_string_read read = json_read_string(p.text, p.pos, out, json_faults::refuse);
    // Moved before the fault is reported, so that the message gives the byte where the fault
    // begins and not the opening quote.
    p.pos = read.end;
    if (read.fault) return p.fail(read.fault);
    return true;
}

// depth is the number of containers already open around the value, the body's own object included.
bool skip_value(parser &p, int depth);

// Follows the JSON grammar and stops at the first byte that cannot continue the number. For "01"
// it passes the "0" and succeeds; the caller then rejects the "1", where it wants a comma or a
// closing bracket.
bool skip_number(parser &p) {
    const size_t start = p.pos;
    auto digits = [&p] {
        const size_t from = p.pos;
        while (!p.at_end() && p.text[p.pos] >= '0' && p.text[p.pos] <= '9')
            ++p.pos;
        return p.pos - from;
    };
    if (p.peek() == '-') ++p.pos;
    if (p.peek() == '0') {
        ++p.pos;
    } else if (digits() == 0) {
        // Back to the start, so that a lone "-" is reported at the minus sign.
        p.pos = start;
        return p.fail("invalid value");
    }
    if (p.peek() == '.') {
        ++p.pos;
        if (digits() == 0) return p.fail("a number needs digits after its decimal point");
    }
    if (p.peek() == 'e' || p.peek() == 'E') {
        ++p.pos;
        if (p.peek() == '+' || p.peek() == '-') ++p.pos;
        if (digits() == 0) return p.fail("a number needs digits in its exponent");
    }
    return true;
}

/* Skips the members of an object or the elements of an array whose opening
 * bracket was just passed. */
bool skip_container(parser &p, int depth, char close) {
    p.skip_blanks();
    // Emptiness is tested only here, before the loop. After a comma another member or element must
    // follow, so "[1,]" fails in skip_value at the "]".
    if (p.peek() == close) {
        ++p.pos;
        return true;
    }
    for (;;) {
        p.skip_blanks();
        if (close == '}') {
            if (p.peek() != '"') return p.fail("expected a member name in double quotes");
            if (!read_string(p, nullptr)) return false;
            p.skip_blanks();
            if (p.peek() != ':') return p.fail("expected ':' after a member name");
            ++p.pos;
        }
        if (!skip_value(p, depth + 1)) return false;
        p.skip_blanks();
        if (p.peek() == ',') {
            ++p.pos;
            continue;
        }
        if (p.peek() == close) {
            ++p.pos;
            return true;
        }
        return p.fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
    }
}

/* Checks and passes over one JSON value of any kind. */
bool skip_value(parser &p, int depth) {
    p.skip_blanks();
    const char c = p.peek();
    if (c == '"') return read_string(p, nullptr);
    if (c == '{' || c == '[') {
        // Tested before the bracket is passed, so the message points at it. Members of the body
        // start at depth 1: containers at depths 1 to 63 are accepted and one at 64 is refused,
        // which makes 64 levels with the body's object.
        if (depth >= s_max_depth) return p.fail("arrays and objects nested too deeply");
        ++p.pos;
        return skip_container(p, depth, c == '{' ? '}' : ']');
    }
    // Only the word's own bytes are compared. "truex" passes here as "true", and the caller
    // refuses the "x".
    for (std::string_view word : {"true", "false", "null"}) {
        if (p.text.substr(p.pos, word.size()) == word) {
            p.pos += word.size();
            return true;
        }
    }
    if (c == '-' || (c >= '0' && c <= '9')) return skip_number(p);
    return p.fail(p.at_end() ? "the text ends where a value should be" : "invalid value");
}

/* The member of out that the decoded key names, or null for a member that
 * is only checked. */
std::string *known_member(json_edit_body &out, std::string_view key, bool *&present) {
    struct slot {
        std::string_view name;
        std::string *value;
        bool *present;
    };
    const slot slots[] = {{"content", &out.content, &out.has_content},
                          {"author", &out.author, &out.has_author},
                          {"summary", &out.summary, &out.has_summary},
                          {"base", &out.base, &out.has_base},
                          {"section", &out.section, &out.has_section},
                          {"sectiontitle", &out.sectiontitle, &out.has_sectiontitle}};
    for (const slot &s : slots) {
        if (s.name == key) {
            present = s.present;
            return s.value;
        }
    }
    present = nullptr;
    return nullptr;
}

bool decode_object(parser &p, json_edit_body &out) {
    p.skip_blanks();
    if (p.peek() != '{') return p.fail("the body must be a JSON object");
    ++p.pos;
    p.skip_blanks();
    if (p.peek() == '}') {
        ++p.pos;
    } else {
        std::string key;
        for (;;) {
            p.skip_blanks();
            key.clear();
            if (p.peek() != '"') return p.fail("expected a member name in double quotes");
            if (!read_string(p, &key)) return false;
            p.skip_blanks();
            if (p.peek() != ':') return p.fail("expected ':' after a member name");
            ++p.pos;
            p.skip_blanks();
            bool *present = nullptr;
            if (std::string *value = known_member(out, key, present)) {
                if (p.peek() != '"') {
                    // Written here and not through fail, because this message names the member
                    // instead of a byte. It keeps fail's rule that only the first failure is
                    // recorded.
                    if (!p.failed && p.error && p.error_size > 0)
                        std::snprintf(p.error, p.error_size, "The member \"%s\" must be a string", key.c_str());
                    p.failed = true;
                    return false;
                }
                // read_string appends, so without this a repeated member would join its values:
                // "a" then "b" must give "b", not "ab". The flag is set only once the whole string
                // has been read.
                value->clear();
                if (!read_string(p, value)) return false;
                *present = true;
            } else if (!skip_value(p, 1)) {
                return false;
            }
            p.skip_blanks();
            if (p.peek() == ',') {
                ++p.pos;
                continue;
            }
            if (p.peek() == '}') {
                ++p.pos;
                break;
            }
            return p.fail("expected ',' or '}'");
        }
    }
    p.skip_blanks();
    // One object is the whole body: "{} {}" is refused at its second brace.
    if (!p.at_end()) return p.fail("text after the end of the object");
    return true;
}

}  // namespace

json_body_result json_body_decode(std::string_view body, json_edit_body &out, char *error, size_t error_size) {
    if (error && error_size > 0) error[0] = '\0';
    // Clears whatever the caller's object held, flags included. After a failure out may still hold
    // the members decoded before it, so it is meaningful only with JSON_BODY_OK.
    out = json_edit_body();
    parser p{body, 0, error, error_size};
    try {
        if (!decode_object(p, out)) return JSON_BODY_INVALID;
    } catch (const std::bad_alloc &) {
        if (error && error_size > 0) std::snprintf(error, error_size, "The body is too large to decode");
        return JSON_BODY_NO_MEMORY;
    }
    // Tests the flag and not the text, so an empty "content" is accepted as an edit to empty text.
    if (!out.has_content) {
        if (error && error_size > 0) std::snprintf(error, error_size, "The body has no \"content\" member");
        return JSON_BODY_INVALID;
    }
    return JSON_BODY_OK;
}
