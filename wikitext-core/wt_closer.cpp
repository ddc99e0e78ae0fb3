/*
 * Searches the span only when the memo cannot answer; a remembered hit not yet passed, or a
 * remembered absence, is reused.
 */
#include "wt_closer.h"

size_t find_closer(closer_memo &memo, std::string_view span, size_t from)
{
    constexpr size_t npos = std::string_view::npos;
    bool known = memo.searched_from != npos && from >= memo.searched_from &&
                 (memo.found == npos || memo.found >= from);
    if (!known) {
        memo.found = span.find(memo.closer, from);
        memo.searched_from = from;
    }
    return memo.found;
}
