/* Drives the wikitext engine's three converting exports with arbitrary
 * bytes: the input up to its first NUL is the wikitext.  Crashes, leaks and
 * sanitizer reports are the failures; the checks below catch results that
 * are not the documents they should be. */
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wtcore.h"

namespace {

void require(bool condition)
{
    if (!condition) std::abort();
}

bool is_json_array(std::string_view json)
{
    return json.size() >= 2 && json.front() == '[' && json.back() == ']';
}

size_t count(std::string_view text, std::string_view what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

/* No page text can end an href early: each value runs to a quote that ends
 * the attribute list of an internal or external link. */
bool hrefs_are_closed(std::string_view html)
{
    constexpr std::string_view open = "<a href=\"";
    for (size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at + 1)) {
        size_t quote = html.find('"', at + open.size());
        if (quote == std::string_view::npos) return false;
        std::string_view after = html.substr(quote);
        if (!after.starts_with("\">") &&
            !after.starts_with("\" class=\"external\" rel=\"nofollow\">"))
            return false;
    }
    return true;
}

/* Every rendered heading is listed in the headings document and nothing
 * else is. */
bool headings_agree(std::string_view html, std::string_view headings)
{
    size_t rendered = 0;
    for (char level = '1'; level <= '6'; ++level)
        rendered += count(html, std::string("<h") + level + " id=\"");
    return rendered == count(headings, "{\"level\":");
}

/* Each heading's offset starts a line of the text as written, and the
 * offsets grow with the headings. */
bool offsets_start_lines(std::string_view text, std::string_view headings)
{
    constexpr std::string_view key = "\"offset\":";
    size_t previous = 0;
    bool first = true;
    for (size_t at = headings.find(key); at != std::string_view::npos; at = headings.find(key, at + 1)) {
        size_t offset = 0;
        for (size_t i = at + key.size(); i < headings.size() && headings[i] >= '0' && headings[i] <= '9'; ++i)
            offset = offset * 10 + size_t(headings[i] - '0');
        if (offset >= text.size() || (offset > 0 && text[offset - 1] != '\n')) return false;
        if (!first && offset <= previous) return false;
        previous = offset;
        first = false;
    }
    return true;
}

/* Bold, italics and links the engine writes nest: each closer closes the
 * innermost of them, and none stands inside itself. */
bool formats_nest(std::string_view html)
{
    constexpr std::string_view opens[] = {"<i>", "<b>", "<a "};
    constexpr std::string_view closes[] = {"</i>", "</b>", "</a>"};
    std::string stack;
    for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        const std::string_view rest = html.substr(at);
        for (char kind = 0; kind < 3; ++kind) {
            if (rest.starts_with(opens[int(kind)])) {
                if (stack.find(kind) != std::string::npos) return false;
                stack += kind;
            } else if (rest.starts_with(closes[int(kind)])) {
                if (stack.empty() || stack.back() != kind) return false;
                stack.pop_back();
            }
        }
    }
    return stack.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *html_result = wtcore_to_html(text.c_str(), "Fuzz");
    require(html_result != nullptr);
    std::string html = html_result;
    require(html == wtcore_to_html(text.c_str(), nullptr));
    /* Attribute values are written quoted and escaped, so no page text can
     * end an href.  Heading tags ("<h2 id=x>") are page markup, not headings
     * of the page; without them every heading is the engine's own. */
    require(hrefs_are_closed(html));
    /* Without tags of the page's own, every one of them is the engine's. */
    if (text.find('<') == std::string::npos) require(formats_nest(html));
    bool heading_tags = text.find("<h") != std::string::npos ||
                        text.find("<H") != std::string::npos;
    require(is_json_array(wtcore_extract_links_json(text.c_str())));
    std::string_view headings = wtcore_extract_headings_json(text.c_str());
    require(is_json_array(headings));
    require(heading_tags || headings_agree(html, headings));
    require(offsets_start_lines(text, headings));
    require(wtcore_last_error()[0] == '\0');
    /* Line ends in CR LF convert like bare line feeds when the text has no
     * other carriage returns: browsers send a text box's lines so. */
    if (text.find('\r') == std::string::npos && text.size() < size_t{1} << 16) {
        std::string crlf;
        for (char c : text) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        require(html == wtcore_to_html(crlf.c_str(), "Fuzz"));
    }
    return 0;
}
