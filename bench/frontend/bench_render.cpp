/* The render pipeline's own passes over texts of growing size: each must
 * stay linear, ordinary and pathological input alike. */
#include <benchmark/benchmark.h>

#include <string>

#include "html_sanitize.h"
#include "render_buf.h"
#include "wiki_render.h"

namespace {

/* Markup as the engines write it: paragraphs, links, a table. */
std::string engine_like_html(size_t bytes)
{
    const std::string unit =
        "<p>Text <b>bold</b> <a href=\"/wiki/Some_Page\">link</a> "
        "<a href=\"https://example.org/x\" class=\"external\" rel=\"nofollow\">[1]</a></p>\n"
        "<table border=1>\n<tr style=\"x\">\n<td align=left>c</td></tr>\n</table>";
    std::string html;
    while (html.size() < bytes) html += unit;
    return html;
}

void sanitize(benchmark::State &state, const std::string &html)
{
    for (auto _ : state) {
        render_buf out;
        render_buf_init(out, html.size() + 1);
        wiki_sanitize_html(html, out);
        benchmark::DoNotOptimize(out.data.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(html.size()));
    state.SetComplexityN(static_cast<int64_t>(html.size()));
}

void BM_SanitizeEngineMarkup(benchmark::State &state)
{
    sanitize(state, engine_like_html(static_cast<size_t>(state.range(0))));
}

/* Every "<" a tag that is never closed: each must not rescan the rest. */
void BM_SanitizeUnclosedTags(benchmark::State &state)
{
    std::string html;
    while (html.size() < static_cast<size_t>(state.range(0))) html += "<b";
    sanitize(state, html);
}

void BM_SanitizeLongUnknownNames(benchmark::State &state)
{
    std::string html(static_cast<size_t>(state.range(0)), 'x');
    for (size_t i = 0; i < html.size(); i += 2) html[i] = '<';
    html += ">";
    sanitize(state, html);
}

/* A table cell full of "[[" whose "]]" is out of reach. */
void BM_CellLinksWithoutClose(benchmark::State &state)
{
    const std::string html = std::string(static_cast<size_t>(state.range(0)), '[') +
                             std::string(600, 'x') + "]]";
    for (auto _ : state) {
        render_buf out;
        render_buf_init(out, html.size() + 1);
        expand_table_cell_links(html, out);
        benchmark::DoNotOptimize(out.data.get());
    }
    state.SetComplexityN(static_cast<int64_t>(html.size()));
}

} // namespace

BENCHMARK(BM_SanitizeEngineMarkup)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 22)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_SanitizeUnclosedTags)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 22)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_SanitizeLongUnknownNames)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 22)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_CellLinksWithoutClose)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 22)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
