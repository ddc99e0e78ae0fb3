/* Drives the multipart/form-data reader with arbitrary bodies.  The first
 * line of the input is the Content-Type value, the rest the body.  What it
 * accepts must be consistent: every part's data lies inside the body, is
 * followed there by the delimiter, and no more parts than the limit; and a
 * body written back from the parts it read reads the same again.  Each
 * part is also an uploaded file whose SVG size the wiki reads: any size it
 * finds is a sane one. */
#include "file_type.h"
#include "multipart.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t nl = input.find('\n');
    if (nl == std::string_view::npos) return 0;
    const std::string boundary = multipart_boundary(input.substr(0, nl));
    const std::string_view body = input.substr(nl + 1);
    std::vector<multipart_part> parts;
    if (!multipart_parse(body, boundary, parts)) {
        check(parts.empty());
        return 0;
    }
    check(!boundary.empty() && parts.size() <= multipart_max_parts);
    const std::string delimiter = "\r\n--" + boundary;
    std::string again;
    for (const multipart_part &p : parts) {
        int width = -1, height = -1;
        const bool sized = file_type_svg_size(p.data, width, height);
        check(sized ? width > 0 && height > 0 && width <= 100000 && height <= 100000 : width == 0 && height == 0);
        check(p.data.data() >= body.data() && p.data.data() + p.data.size() <= body.data() + body.size());
        check(body.substr(static_cast<size_t>(p.data.data() - body.data()) + p.data.size()).starts_with(delimiter));
        check(p.data.find(delimiter) == std::string_view::npos);
        check(p.filename.find_first_of("/\\") == std::string::npos);
        /* Names and file names without quotes or line ends write back as
         * they were read. */
        if (p.name.find_first_of("\"\r\n;") != std::string::npos ||
            p.filename.find_first_of("\"\r\n;") != std::string::npos)
            return 0;
        again += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        if (p.has_filename) again += "; filename=\"" + p.filename + "\"";
        again += "\r\n\r\n" + std::string(p.data) + "\r\n";
    }
    again += "--" + boundary + "--\r\n";
    std::vector<multipart_part> reread;
    check(multipart_parse(again, boundary, reread));
    check(reread.size() == parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        check(reread[i].name == parts[i].name && reread[i].data == parts[i].data);
        check(reread[i].has_filename == parts[i].has_filename && reread[i].filename == parts[i].filename);
    }
    return 0;
}
