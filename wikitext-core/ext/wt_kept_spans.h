/* Where the bytes a stripper kept stood in its input, so that a position in
 * a stripped text can be told as a position in the text the user wrote (a
 * heading's line, for editing one section of a page). */
#ifndef HALBRIN_WT_KEPT_SPANS_H
#define HALBRIN_WT_KEPT_SPANS_H

#include <algorithm>
#include <cstddef>
#include <vector>

struct kept_span {
    size_t out; /* where the run starts in the output */
    size_t in;  /* where the same bytes start in the input */
};

/* The runs of an output copied from its input, in output order; each runs
 * up to the next. */
struct kept_spans {
    std::vector<kept_span> runs;

    /* A run copied from input offset `in` begins at output offset `out`. */
    void note(size_t out, size_t in) { runs.push_back({out, in}); }

    /* The output was cut back to `out_len` bytes: runs that began at or
     * after the cut are gone. */
    void cut(size_t out_len)
    {
        while (!runs.empty() && runs.back().out >= out_len) runs.pop_back();
    }

    /* The input offset of output offset `out`; `out` itself when no run
     * was noted (nothing was removed). */
    size_t source_of(size_t out) const
    {
        auto after = std::upper_bound(runs.begin(), runs.end(), out,
                                      [](size_t at, const kept_span &run) { return at < run.out; });
        if (after == runs.begin()) return out;
        const kept_span &run = *(after - 1);
        return run.in + (out - run.out);
    }
};

#endif
