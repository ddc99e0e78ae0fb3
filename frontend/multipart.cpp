#include "multipart.h"

#include <cstring>

#include "hb_escape.h"

namespace {

constexpr size_t s_max_boundary = 70;

std::string_view s_trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

/* Reads one parameter value at the start of s (after "="): a quoted
 * string, or a token up to ';'.  Leaves s after it.  Browsers write a
 * quote in a file name as %22 and a backslash as it is (a Windows path),
 * so a backslash escapes nothing here. */
std::string s_param_value(std::string_view &s) {
    std::string value;
    if (!s.empty() && s.front() == '"') {
        const size_t close = std::min(s.find('"', 1), s.size());
        value = std::string(s.substr(1, close - 1));
        s.remove_prefix(close < s.size() ? close + 1 : s.size());
        return value;
    }
    const size_t end = std::min(s.find(';'), s.size());
    value = std::string(s_trim(s.substr(0, end)));
    s.remove_prefix(end);
    return value;
}

/* Calls on(name, value) for each "; name=value" parameter of a header
 * value after its first word, which it returns. */
template <class F> std::string_view s_parameters(std::string_view value, F on) {
    const size_t semi = std::min(value.find(';'), value.size());
    const std::string_view first = s_trim(value.substr(0, semi));
    value.remove_prefix(semi);
    while (!value.empty()) {
        value.remove_prefix(1); /* the ';' */
        const size_t eq = value.find('=');
        const size_t next = value.find(';');
        if (eq == std::string_view::npos || (next != std::string_view::npos && next < eq)) {
            value.remove_prefix(std::min(next, value.size()));
            continue;
        }
        const std::string_view name = s_trim(value.substr(0, eq));
        value.remove_prefix(eq + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        on(name, s_param_value(value));
        value.remove_prefix(std::min(value.find(';'), value.size()));
    }
    return first;
}

/* A boundary byte as RFC 2046 lists them ("bcharsnospace" and space). */
bool s_boundary_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("'()+_,-./:=? ", c) != nullptr;
}

/* Reads the header block of one part into part; false when a part has no
 * form-data disposition or no name. */
bool s_read_headers(std::string_view block, multipart_part &part) {
    bool disposition = false;
    while (!block.empty()) {
        const size_t eol = block.find("\r\n");
        const std::string_view line = block.substr(0, eol);
        block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = s_trim(line.substr(0, colon));
        const std::string_view value = s_trim(line.substr(colon + 1));
        if (hb_equal_ignoring_case(name, "Content-Type")) {
            part.content_type = value;
        } else if (hb_equal_ignoring_case(name, "Content-Disposition")) {
            bool named = false;
            const std::string_view kind = s_parameters(value, [&](std::string_view key, std::string v) {
                if (hb_equal_ignoring_case(key, "name")) {
                    part.name = std::move(v);
                    named = true;
                } else if (hb_equal_ignoring_case(key, "filename")) {
                    /* Old browsers send the whole path the user chose. */
                    const size_t slash = v.find_last_of("/\\");
                    part.filename = slash == std::string::npos ? v : v.substr(slash + 1);
                    part.has_filename = true;
                }
            });
            disposition = hb_equal_ignoring_case(kind, "form-data") && named;
        }
    }
    return disposition;
}

}  // namespace

std::string multipart_boundary(std::string_view content_type) {
    std::string boundary;
    const std::string_view type = s_parameters(content_type, [&](std::string_view key, std::string v) {
        if (hb_equal_ignoring_case(key, "boundary")) boundary = std::move(v);
    });
    if (!hb_equal_ignoring_case(type, "multipart/form-data")) return {};
    if (boundary.empty() || boundary.size() > s_max_boundary || boundary.back() == ' ') return {};
    for (char c : boundary)
        if (!s_boundary_byte(c)) return {};
    return boundary;
}

bool multipart_parse(std::string_view body, std::string_view boundary, std::vector<multipart_part> &parts) {
    parts.clear();
    if (boundary.empty()) return false;
    const std::string delimiter = "--" + std::string(boundary);
    /* The first delimiter may open the body or follow a preamble's line. */
    size_t at;
    if (body.starts_with(delimiter)) {
        at = 0;
    } else {
        at = body.find("\r\n" + delimiter);
        if (at == std::string_view::npos) return false;
        at += 2;
    }
    const std::string next_delimiter = "\r\n" + delimiter;
    for (;;) {
        std::string_view rest = body.substr(at + delimiter.size());
        if (rest.starts_with("--")) return true;
        /* Transport padding, then the line end. */
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        if (!rest.starts_with("\r\n") || parts.size() == multipart_max_parts) break;
        rest.remove_prefix(2);
        const size_t header_end = rest.starts_with("\r\n") ? 0 : rest.find("\r\n\r\n");
        if (header_end == std::string_view::npos || header_end > multipart_max_header_bytes) break;
        multipart_part part;
        if (!s_read_headers(rest.substr(0, header_end), part)) break;
        rest.remove_prefix(header_end == 0 ? 2 : header_end + 4);
        const size_t end = rest.find(next_delimiter);
        if (end == std::string_view::npos) break;
        part.data = rest.substr(0, end);
        parts.push_back(std::move(part));
        at = static_cast<size_t>(rest.data() - body.data()) + end + 2;
    }
    parts.clear();
    return false;
}

const multipart_part *multipart_find(const std::vector<multipart_part> &parts, std::string_view name) {
    for (const multipart_part &p : parts)
        if (p.name == name) return &p;
    return nullptr;
}
