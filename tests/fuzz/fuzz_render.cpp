/* Drives the whole render pipeline (without a store, so no red links) with
 * arbitrary wikitext: the table-aware join, cell links and the sanitizing
 * pass.  Whatever the text, the body it yields is already sanitized. */
#include "html_sanitize.h"
#include "wiki_render.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string wikitext(reinterpret_cast<const char *>(data), size);
    const hb_heap_text html = wiki_render_to_html(nullptr, wikitext.c_str(), "Fuzz");
    check(html != nullptr);
    const std::string_view body(html.get());
    render_buf again;
    check(render_buf_init(again, body.size() + 1));
    wiki_sanitize_html(body, again);
    check(render_buf_view(again) == body);
    return 0;
}
