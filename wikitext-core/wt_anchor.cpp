/*
 * Builds a heading's anchor in one pass over its bytes, in a buffer the record allocates when made
 * and frees when destroyed.
 */
#include "wt_anchor.h"

#include "wt_inline.h"

namespace {

/* Anchors are rarely longer than their text; this much more leaves room
 * without a second allocation. */
constexpr size_t k_anchor_slack = 16;

} // namespace

void generate_anchor(std::string_view heading_text, wt_buf *out)
{
    if (!out) return;
    bool after_separator = false;
    for (char c : trim_both(heading_text)) {
        switch (c) {
        case ' ':
        case '\t':
        case '_':
            // The length test skips leading separators and the flag folds runs. Dropped bytes
            // leave the flag alone, so "a & b" gives "a_b", not "a__b".
            if (out->len > 0 && !after_separator) {
                wt_buf_append_char(out, '_');
                after_separator = true;
            }
            break;
        case '"':
        case '&':
        case '\'':
        case '<':
        case '>': break;
        default:
            wt_buf_append_char(out, c);
            after_separator = false;
            break;
        }
    }
    // A dropped byte can leave a separator last, as in "a &"; runs are folded, so one cut is
    // enough.
    if (out->len > 0 && out->data[out->len - 1] == '_') {
        --out->len;
        out->data[out->len] = '\0';
    }
}

heading_anchor::heading_anchor(std::string_view heading_text)
{
    wt_buf_init(&buf, heading_text.size() + k_anchor_slack);
    generate_anchor(heading_text, &buf);
}

heading_anchor::~heading_anchor()
{
    wt_buf_free(&buf);
}
