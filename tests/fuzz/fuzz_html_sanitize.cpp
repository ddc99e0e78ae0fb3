/* Drives the last pass of the render pipeline with arbitrary bytes.  Its
 * output must be a fixed point (sanitizing it again changes nothing), which
 * holds only when every "<" left in it opens a kept tag whose attributes
 * all passed. */
#include "html_sanitize.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view html(reinterpret_cast<const char *>(data), size);
    render_buf once;
    check(render_buf_init(once, size + 1));
    wiki_sanitize_html(html, once);
    render_buf twice;
    check(render_buf_init(twice, once.len + 1));
    wiki_sanitize_html(render_buf_view(once), twice);
    check(render_buf_view(once) == render_buf_view(twice));
    return 0;
}
