/* Records of changes and lists of titles handed out by the front end's
 * calls. */
#include "wikidb_records.h"

void change_records::clear() noexcept
{
    // Texts, offsets and items go together, since an offset kept past its text would point into
    // whatever is added next.
    texts_.clear();
    placed_.clear();
    items_.clear();
}

// Returns an offset, not a pointer, because a later append may move the buffer: "ab" then "c" give
// 0 and 3.
size_t change_records::put(std::string_view text)
{
    const size_t at = texts_.size();
    texts_.append(text).push_back('\0');
    return at;
}

void change_records::add(std::string_view hash, std::string_view author, std::string_view date,
                         std::string_view summary, std::string_view page, long long size,
                         long more)
{
    placed p{};
    p.hash = put(hash);
    p.author = put(author);
    p.date = put(date);
    p.summary = put(summary);
    p.page = put(page);
    p.size = size;
    p.more = more;
    placed_.push_back(p);
}

void change_records::hand_out(long total, wikidb_changes *out)
{
    // Rebuilt from placed_ on each call, so handing out twice repeats no record.
    items_.clear();
    items_.reserve(placed_.size());
    const char *base = texts_.data();
    for (const placed &p : placed_)
        items_.push_back({base + p.hash, base + p.author, base + p.date, base + p.summary,
                          base + p.page, p.size, p.more});
    out->items = items_.data();
    out->count = items_.size();
    // Taken from the caller as it is, so it may differ from count.
    out->total = total;
}

void empty_changes(wikidb_changes *out) noexcept
{
    if (out) *out = {nullptr, 0, 0};
}

void title_records::clear() noexcept
{
    texts_.clear();
    at_.clear();
    items_.clear();
}

void title_records::add(std::string_view title)
{
    // Noted before the append, while the size is still where this title will begin.
    at_.push_back(texts_.size());
    texts_.append(title).push_back('\0');
}

void title_records::hand_out(wikidb_titles *out)
{
    items_.clear();
    items_.reserve(at_.size());
    for (size_t at : at_) items_.push_back(texts_.data() + at);
    // With no titles this pointer may be null or not, so readers go by count.
    out->items = items_.data();
    out->count = items_.size();
}
