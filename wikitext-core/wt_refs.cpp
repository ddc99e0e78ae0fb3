#include "wt_refs.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

/* Whether `text` starts with the lower-case `word` in any letter case. */
bool starts_with_word(std::string_view text, std::string_view word)
{
    if (text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if ((text[i] | 0x20) != word[i]) return false;
    return true;
}

/* The value of the name attribute in `attrs` (quoted in double or single
 * quotes, or bare up to a blank), empty when there is none. */
std::string_view name_attribute(std::string_view attrs)
{
    for (size_t at = 0; at < attrs.size(); ++at) {
        if (!starts_with_word(attrs.substr(at), "name") || (at > 0 && !is_blank(attrs[at - 1]))) continue;
        size_t i = at + 4;
        while (i < attrs.size() && is_blank(attrs[i])) ++i;
        if (i >= attrs.size() || attrs[i] != '=') continue;
        ++i;
        while (i < attrs.size() && is_blank(attrs[i])) ++i;
        if (i >= attrs.size()) return {};
        if (attrs[i] == '"' || attrs[i] == '\'') {
            const size_t close = attrs.find(attrs[i], i + 1);
            if (close == std::string_view::npos) return {};
            return attrs.substr(i + 1, close - i - 1);
        }
        size_t end = i;
        while (end < attrs.size() && !is_blank(attrs[end]) && attrs[end] != '/') ++end;
        return attrs.substr(i, end - i);
    }
    return {};
}

} // namespace

ref_tag read_ref_tag(std::string_view text, size_t gt)
{
    ref_tag tag;
    if (gt >= text.size() || text[gt] != '>' || !starts_with_word(text.substr(1), "ref")) return tag;
    const bool list = starts_with_word(text.substr(1), "references");
    const size_t after_name = list ? 11 : 4;
    if (after_name > gt) return tag;
    /* "<refx>" and "<ref-a>" are other names. */
    if (after_name < gt && !is_blank(text[after_name]) && text[after_name] != '/') return tag;
    const bool empty = text[gt - 1] == '/';
    std::string_view attrs = text.substr(after_name, gt - after_name - (empty ? 1 : 0));
    tag.length = gt + 1;
    tag.name = name_attribute(attrs);
    tag.kind = list ? ref_tag_kind::references : empty ? ref_tag_kind::reuse : ref_tag_kind::open;
    return tag;
}
