#include "wt_tags.h"
#include "wt_markup.h"

#include <algorithm>
#include <array>

#include "wt_emit.h"
#include "wt_entities.h"

namespace {

struct allowed_tag {
    std::string_view name;
    tag_role role;
    bool empty = false;
};

/* The elements writers use, by the rule each follows.  nowiki and the
 * comment have readers of their own; pre is read here, and its content
 * is literal (see append_preformatted_text). */
constexpr allowed_tag k_allowed_tags[] = {
    {"abbr", tag_role::phrase},
    {"b", tag_role::phrase},
    {"big", tag_role::phrase},
    {"blockquote", tag_role::block},
    {"br", tag_role::phrase, true},
    {"caption", tag_role::block},
    {"center", tag_role::block},
    {"cite", tag_role::phrase},
    {"code", tag_role::phrase},
    {"dd", tag_role::block},
    {"del", tag_role::phrase},
    {"dfn", tag_role::phrase},
    {"div", tag_role::block},
    {"dl", tag_role::block},
    {"dt", tag_role::block},
    {"em", tag_role::phrase},
    {"font", tag_role::phrase},
    {"h1", tag_role::block},
    {"h2", tag_role::block},
    {"h3", tag_role::block},
    {"h4", tag_role::block},
    {"h5", tag_role::block},
    {"h6", tag_role::block},
    {"hr", tag_role::block, true},
    {"i", tag_role::phrase},
    {"ins", tag_role::phrase},
    {"kbd", tag_role::phrase},
    {"li", tag_role::block},
    {"mark", tag_role::phrase},
    {"ol", tag_role::block},
    {"p", tag_role::block},
    {"pre", tag_role::block},
    {"q", tag_role::phrase},
    {"rp", tag_role::phrase},
    {"rt", tag_role::phrase},
    {"ruby", tag_role::phrase},
    {"s", tag_role::phrase},
    {"samp", tag_role::phrase},
    {"small", tag_role::phrase},
    {"span", tag_role::phrase},
    {"strike", tag_role::phrase},
    {"strong", tag_role::phrase},
    {"sub", tag_role::phrase},
    {"sup", tag_role::phrase},
    {"table", tag_role::block},
    {"td", tag_role::block},
    {"th", tag_role::block},
    {"tr", tag_role::block},
    {"tt", tag_role::phrase},
    {"u", tag_role::phrase},
    {"ul", tag_role::block},
    {"var", tag_role::phrase},
};
static_assert(std::is_sorted(std::begin(k_allowed_tags), std::end(k_allowed_tags),
                             [](const allowed_tag &a, const allowed_tag &b) { return a.name < b.name; }),
              "find_allowed searches the table by halves");

/* Longer names are no allowed tag, so a name is read at most this far. */
constexpr size_t k_longest_name = 10; /* "blockquote" */

/* Attributes kept on one tag; real tags carry a handful. */
constexpr size_t k_max_attributes = 16;

constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool is_tag_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

/* Bytes of an attribute name. */
constexpr std::array<bool, 256> make_name_bytes()
{
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (unsigned char c : std::string_view("-_:.")) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> k_name_bytes = make_name_bytes();

/* What a byte of an attribute value is written as; empty: itself. */
constexpr std::array<std::string_view, 256> make_value_escapes()
{
    std::array<std::string_view, 256> t{};
    t['"'] = "&quot;";
    t['<'] = "&lt;";
    t['>'] = "&gt;";
    t['\n'] = " ";
    t['\r'] = " ";
    t['\t'] = " ";
    return t;
}
constexpr std::array<std::string_view, 256> k_value_escapes = make_value_escapes();

/* First bytes of the allowed names, in either letter case. */
constexpr std::array<bool, 256> make_name_first_bytes(bool blocks_only)
{
    std::array<bool, 256> t{};
    for (const allowed_tag &tag : k_allowed_tags) {
        if (blocks_only && tag.role != tag_role::block) continue;
        const unsigned char c = static_cast<unsigned char>(tag.name[0]);
        t[c] = true;
        t[c - 'a' + 'A'] = true;
    }
    return t;
}
constexpr std::array<bool, 256> k_name_first_bytes = make_name_first_bytes(false);
/* The same for block elements, which every line with a '<' is searched for. */
constexpr std::array<bool, 256> k_block_first_bytes = make_name_first_bytes(true);

/* Whether the tag's name sorts before `key`.  Names differ in their first
 * bytes mostly, and are a few bytes long: compared in place, which costs
 * less than the library's compare and its call. */
bool name_before(const allowed_tag &tag, std::string_view key)
{
    const std::string_view name = tag.name;
    const size_t common = std::min(name.size(), key.size());
    for (size_t i = 0; i < common; ++i)
        if (name[i] != key[i]) return static_cast<unsigned char>(name[i]) < static_cast<unsigned char>(key[i]);
    return name.size() < key.size();
}

/* The allowed element named by the start of `text` (read up to a byte that
 * is not a letter or digit), or null.  The name is read in lower case and
 * looked up by halves, so a page dense with tags costs a few comparisons
 * a tag. */
const allowed_tag *find_allowed(std::string_view text, size_t &name_length)
{
    /* Most '<' in a page start no allowed name ("<!--", "<nowiki>"): the
     * first byte tells. */
    if (text.empty() || !k_name_first_bytes[static_cast<unsigned char>(text[0])]) return nullptr;
    char lower[k_longest_name + 1];
    size_t n = 0;
    while (n < text.size() && n <= k_longest_name &&
           (is_letter(text[n]) || (n > 0 && text[n] >= '0' && text[n] <= '9'))) {
        lower[n] = ascii_lower(text[n]);
        ++n;
    }
    if (n == 0 || n > k_longest_name) return nullptr;
    const std::string_view name(lower, n);
    const allowed_tag *end = std::end(k_allowed_tags);
    const allowed_tag *found = std::lower_bound(std::begin(k_allowed_tags), end, name, name_before);
    if (found == end || found->name.size() != n) return nullptr;
    for (size_t i = 0; i < n; ++i)
        if (found->name[i] != lower[i]) return nullptr;
    name_length = n;
    return found;
}

/* Appends an attribute value for double quotes; an '&' that starts no
 * character reference is written as one. */
void append_value(wt_buf *out, std::string_view value)
{
    size_t run = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        std::string_view escape = k_value_escapes[static_cast<unsigned char>(value[i])];
        if (value[i] == '&' && html_entity_length(value.substr(i)) == 0) escape = "&amp;";
        if (escape.empty()) continue;
        append_view(out, value.substr(run, i - run));
        append_view(out, escape);
        run = i + 1;
    }
    append_view(out, value.substr(run));
}

bool same_name_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

} // namespace

bool read_html_tag(std::string_view text, size_t gt, html_tag &tag)
{
    if (gt >= text.size() || text.size() < 3 || text[0] != '<') return false;
    size_t at = 1;
    tag.closing = text[at] == '/';
    if (tag.closing) ++at;
    size_t name_length = 0;
    const allowed_tag *allowed = find_allowed(text.substr(at, gt - at), name_length);
    if (!allowed) return false;
    at += name_length;
    if (at != gt && !is_tag_space(text[at]) && text[at] != '/') return false;
    std::string_view attrs = text.substr(at, gt - at);
    tag.self_closing = attrs.ends_with('/');
    if (tag.self_closing) attrs.remove_suffix(1);
    tag.name = allowed->name;
    tag.role = allowed->role;
    tag.empty = allowed->empty;
    tag.attrs = tag.closing ? std::string_view() : attrs;
    tag.length = gt + 1;
    return true;
}

void append_html_attributes(wt_buf *out, std::string_view raw)
{
    std::array<std::string_view, k_max_attributes> seen;
    size_t seen_count = 0;
    size_t i = 0;
    while (i < raw.size()) {
        if (!k_name_bytes[static_cast<unsigned char>(raw[i])]) {
            ++i;
            continue;
        }
        const size_t name_start = i;
        while (i < raw.size() && k_name_bytes[static_cast<unsigned char>(raw[i])]) ++i;
        std::string_view name = raw.substr(name_start, i - name_start);
        size_t after_name = i;
        while (after_name < raw.size() && is_tag_space(raw[after_name])) ++after_name;
        std::string_view value;
        if (after_name < raw.size() && raw[after_name] == '=') {
            i = after_name + 1;
            while (i < raw.size() && is_tag_space(raw[i])) ++i;
            if (i < raw.size() && (raw[i] == '"' || raw[i] == '\'')) {
                const char quote = raw[i];
                size_t close = raw.find(quote, i + 1);
                if (close == std::string_view::npos) close = raw.size();
                value = raw.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                const size_t start = i;
                while (i < raw.size() && !is_tag_space(raw[i])) ++i;
                value = raw.substr(start, i - start);
            }
        } else if (name_start > 0 && !is_tag_space(raw[name_start - 1]) &&
                   raw[name_start - 1] != '"' && raw[name_start - 1] != '\'') {
            /* Glued to the junk before it ("<b>x"): no attribute. */
            continue;
        }
        bool duplicate = seen_count == k_max_attributes;
        for (size_t k = 0; k < seen_count && !duplicate; ++k)
            duplicate = same_name_ignoring_case(seen[k], name);
        if (duplicate) continue;
        seen[seen_count++] = name;
        wt_buf_append_char(out, ' ');
        for (char c : name) wt_buf_append_char(out, ascii_lower(c));
        append_view(out, "=\"");
        append_value(out, value);
        wt_buf_append_char(out, '"');
    }
}

void append_html_tag(wt_buf *out, const html_tag &tag)
{
    append_view(out, tag.closing ? "</" : "<");
    append_view(out, tag.name);
    append_html_attributes(out, tag.attrs);
    append_view(out, tag.empty && !tag.closing ? " />" : ">");
}

bool starts_block_tag(std::string_view text, bool &closing, std::string_view &name)
{
    if (text.size() < 3 || text[0] != '<') return false;
    size_t at = 1;
    closing = text[at] == '/';
    if (closing) ++at;
    if (!k_block_first_bytes[static_cast<unsigned char>(text[at])]) return false;
    size_t name_length = 0;
    const allowed_tag *allowed = find_allowed(text.substr(at), name_length);
    if (!allowed || allowed->role != tag_role::block) return false;
    name = allowed->name;
    at += name_length;
    return at == text.size() || is_tag_space(text[at]) || text[at] == '/' || text[at] == '>';
}

void wt_append_attributes(wt_buf *out, std::string_view raw)
{
    append_html_attributes(out, raw);
}
