/* multipart: the fields of a multipart/form-data body (RFC 7578), as a
 * browser sends a form with a file chooser.
 *
 * Ownership: a part's data is a view into the body it was read from; its
 * name and file name are copies (their quoting undone).
 */
#ifndef HALBRIN_MULTIPART_H
#define HALBRIN_MULTIPART_H

#include <string>
#include <string_view>
#include <vector>

struct multipart_part {
    /* The field's name ("name" of its Content-Disposition). */
    std::string name;
    /* The chosen file's name as the browser sent it ("filename"), without
     * any folders a browser may have put before it; has_filename says
     * whether the parameter was there at all. */
    std::string filename;
    bool has_filename = false;
    /* The part's own Content-Type value, "" when it has none. */
    std::string_view content_type;
    /* The field's bytes, exactly as sent. */
    std::string_view data;
};

/* Most parts one body may hold, and the longest header block of one: a
 * form of a few fields needs far less, and a body of many tiny parts
 * would only cost time. */
constexpr size_t multipart_max_parts = 64;
constexpr size_t multipart_max_header_bytes = 8192;

/* The boundary of a Content-Type value when it is multipart/form-data (the
 * type compared without regard to case), with its quotes undone; "" when
 * the type is another or the boundary is missing, empty, longer than 70
 * bytes or holds a byte RFC 2046 does not allow in one. */
std::string multipart_boundary(std::string_view content_type);

/* The parts of body delimited by boundary, in order, into parts (emptied
 * first).  true on success; false, with parts empty, when the body is not
 * well formed: no opening delimiter, no closing one, a part without its
 * blank line after the headers, a header block or a count of parts beyond
 * the limits above, or a part with no form-data disposition or no name. */
bool multipart_parse(std::string_view body, std::string_view boundary, std::vector<multipart_part> &parts);

/* The first part named name, or null. */
const multipart_part *multipart_find(const std::vector<multipart_part> &parts, std::string_view name);

#endif
