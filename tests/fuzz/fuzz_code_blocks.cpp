/* Code blocks fed any code: the page shows exactly the code, whatever
 * markup, markers or closers it spells, and the stand-ins keep the page's
 * length. */
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "code_blocks.h"
#include "wiki_render.h"

namespace {

void require(bool ok)
{
    if (!ok) std::abort();
}

/* The text a reader sees in html: tags dropped, the escapes the writers use
 * decoded.  Empty when html holds an entity it does not know. */
std::string text_of(std::string_view html, bool &known)
{
    std::string text;
    for (size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') {
            i = html.find('>', i);
            if (i == std::string_view::npos) break;
        } else if (html[i] == '&') {
            const size_t semi = html.find(';', i);
            const std::string_view e = html.substr(i, semi == std::string_view::npos ? 1 : semi - i + 1);
            if (e == "&lt;") text += '<';
            else if (e == "&gt;") text += '>';
            else if (e == "&amp;") text += '&';
            else if (e == "&quot;") text += '"';
            else if (e == "&#39;") text += '\'';
            else known = false;
            i = semi == std::string_view::npos ? html.size() : semi;
        } else {
            text += html[i];
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    /* The first byte picks the language, the rest is the code. */
    const char *langs[] = {"cpp", "python", "html", "sh", "none"};
    const std::string lang = langs[data[0] % 5];
    std::string code(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string page = "<syntaxhighlight lang=\"" + lang + "\">" + code + "</syntaxhighlight>";
    const masked_page masked = code_blocks_mask(page);
    require(masked.text.size() == page.size());
    /* A closer or a NUL in the code ends the block early; the rest is page
     * text, which the engines read as they like. */
    std::string lower = code;
    for (char &c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower.find("</syntaxhighlight>") != std::string::npos || code.find('\0') != std::string::npos) return 0;
    require(masked.blocks.size() == 1 && masked.blocks[0].code == code);
    const hb_heap_text html = wiki_render_to_html(nullptr, page.c_str(), "Fuzz");
    require(html != nullptr);
    std::string_view shown = code;
    if (shown.starts_with("\r\n")) shown.remove_prefix(2);
    else if (shown.starts_with('\n')) shown.remove_prefix(1);
    if (shown.ends_with('\n')) shown.remove_suffix(1);
    if (shown.ends_with('\r')) shown.remove_suffix(1);
    bool known = true;
    const std::string text = text_of(html.get(), known);
    require(known);
    /* A highlighted block ends each line with its line feed; the engine
     * ends the page's line. */
    require(text == std::string(shown) + "\n" || text == std::string(shown) + "\n\n");
    return 0;
}
