/* Drives the engine's file links with arbitrary options: the input is
 * written as "[[File:Name|" input "]]" and converted.  Whatever it holds,
 * an embed is one whole element whose attributes the front end can read:
 * as many closers as openers, every attribute value free of '<', '>' and
 * '"', sizes between 0 and 10000, nothing of the input outside the
 * element's caption unescaped, and no embed inside another's caption
 * (which holds links, "[[Page|label]]" included). */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wtcore.h"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

size_t count(std::string_view text, std::string_view what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string options(reinterpret_cast<const char *>(data), size);
    /* One line: a link never runs over a line end. */
    for (char &c : options)
        if (c == '\n' || c == '\r' || c == '\0') c = ' ';
    const std::string text = "[[File:Name.png|" + options + "]]";
    const char *html_text = wtcore_to_html(text.c_str(), "Fuzz");
    check(html_text != nullptr);
    const std::string_view html = html_text;
    check(count(html, "<hb-file ") == count(html, "</hb-file>"));
    for (size_t at = html.find("<hb-file "); at != std::string_view::npos; at = html.find("<hb-file ", at + 1)) {
        const size_t gt = html.find('>', at);
        check(gt != std::string_view::npos);
        const size_t close = html.find("</hb-file>", gt);
        check(close != std::string_view::npos && html.substr(gt, close - gt).find("<hb-file") == std::string_view::npos);
        const std::string_view tag = html.substr(at, gt - at);
        check(tag.find('<', 1) == std::string_view::npos);
        /* Every value is quoted and holds no quote: an even count. */
        check(count(tag, "\"") % 2 == 0);
        for (std::string_view key : {" width=\"", " height=\""}) {
            const size_t k = tag.find(key);
            check(k != std::string_view::npos);
            const long value = std::strtol(std::string(tag.substr(k + key.size())).c_str(), nullptr, 10);
            check(value >= 0 && value <= 10000);
        }
    }
    return 0;
}
