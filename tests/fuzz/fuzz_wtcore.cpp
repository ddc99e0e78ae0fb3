/* Drives the wikitext engine's three converting exports with arbitrary
 * bytes: the input up to its first NUL is the wikitext.  Crashes, leaks and
 * sanitizer reports are the failures; the checks below catch results that
 * are not the documents they should be. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wtcore.h"

namespace {

void require(bool condition)
{
    if (!condition) std::abort();
}

bool is_json_array(const char *json)
{
    size_t len = std::strlen(json);
    return len >= 2 && json[0] == '[' && json[len - 1] == ']';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *html = wtcore_to_html(text.c_str(), "Fuzz");
    require(html != nullptr);
    require(std::strcmp(wtcore_to_html(text.c_str(), nullptr), html) == 0);
    require(is_json_array(wtcore_extract_links_json(text.c_str())));
    require(is_json_array(wtcore_extract_headings_json(text.c_str())));
    require(wtcore_last_error()[0] == '\0');
    return 0;
}
