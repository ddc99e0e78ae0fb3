/* Throughput of the table engine on an ordinary page of tables, and on
 * inputs built to make a careless line parser rescan or nest without bound;
 * those should take about as long per byte as the ordinary page. */
#include "wttable.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

namespace {

constexpr std::size_t k_document_bytes = 1 << 20;

/* Tables with captions, header rows and rows of attributed cells holding
 * links, separated by paragraphs, up to about 1 MiB. */
std::string ordinary_document()
{
    std::string text;
    for (int table = 0; text.size() < k_document_bytes; ++table) {
        std::string n = std::to_string(table);
        text += "Paragraph " + n + " before the table, with a [[Link " + n + "]].\n\n";
        text += "{| class=\"wikitable sortable\" style=\"width:100%\"\n";
        text += "|+ Figures of table " + n + "\n";
        text += "! scope=col | Name !! Count !! Page\n";
        for (int row = 0; row < 12; ++row) {
            std::string r = std::to_string(row);
            text += "|- style=\"background:#f8f9fa\"\n";
            text += "| align=left | Item " + r + " || " + std::to_string(row * 37) + " || [[Page " +
                    r + "|label " + r + "]]\n";
        }
        text += "|}\n\n";
    }
    return text;
}

std::string plain_text()
{
    std::string text;
    while (text.size() < k_document_bytes)
        text += "A line of prose that mentions {| in passing, and a [[Link]].\n  : indented\n\n";
    return text;
}

std::string double_bar_line()
{
    return "{|\n|" + std::string(k_document_bytes, '|') + "\n|}\n";
}

/* 64 tables nested in cells, closed, and again, up to about 1 MiB. */
std::string nested_tables()
{
    std::string text;
    while (text.size() < k_document_bytes) {
        for (int i = 0; i < 64; ++i) text += "{| class=x\n| cell\n";
        for (int i = 0; i < 64; ++i) text += "|}\n";
    }
    return text;
}

std::string row_separators()
{
    std::string text = "{|\n";
    for (int i = 0; i < 100000; ++i) text += "|-\n";
    return text + "|}\n";
}

/* Cells of several lines each: every cell's later lines are read as
 * blocks. */
std::string multi_line_cells()
{
    std::string text = "{|\n";
    while (text.size() < k_document_bytes) text += "|a ''b''\nmore text\n* item\n";
    return text + "|}\n";
}

/* Cell lines full of what hides separators, never closed: link openers,
 * nowiki openers and tags without their '>'. */
std::string separator_hiders()
{
    std::string text = "{|\n";
    while (text.size() < k_document_bytes) {
        text += '|';
        for (int i = 0; i < 500; ++i) text += "[[x||<nowiki>||<b ";
        text += '\n';
    }
    return text + "|}\n";
}

/* Rows whose attributes are mostly junk and repeated names. */
std::string attribute_junk()
{
    std::string text = "{|\n";
    while (text.size() < k_document_bytes)
        text += "|- <b>x</b> class=a class=b style='c' class=d \"e\" =f\n|c\n";
    return text + "|}\n";
}

template <const char *(*Convert)(const char *)>
void run(benchmark::State &state, const std::string &text)
{
    for (auto _ : state) {
        const char *html = Convert(text.c_str());
        benchmark::DoNotOptimize(html);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

void BM_to_html_document(benchmark::State &state)
{
    static const std::string text = ordinary_document();
    run<wttable_to_html>(state, text);
}

void BM_parse_document(benchmark::State &state)
{
    static const std::string text = ordinary_document();
    run<wttable_parse_document>(state, text);
}

void BM_to_html_double_bar_line(benchmark::State &state)
{
    static const std::string text = double_bar_line();
    run<wttable_to_html>(state, text);
}

void BM_to_html_nested_tables(benchmark::State &state)
{
    static const std::string text = nested_tables();
    run<wttable_to_html>(state, text);
}

void BM_to_html_row_separators(benchmark::State &state)
{
    static const std::string text = row_separators();
    run<wttable_to_html>(state, text);
}

void BM_to_html_multi_line_cells(benchmark::State &state)
{
    static const std::string text = multi_line_cells();
    run<wttable_to_html>(state, text);
}

void BM_to_html_separator_hiders(benchmark::State &state)
{
    static const std::string text = separator_hiders();
    run<wttable_to_html>(state, text);
}

void BM_to_html_attribute_junk(benchmark::State &state)
{
    static const std::string text = attribute_junk();
    run<wttable_to_html>(state, text);
}

/* Detection reads a page without tables to its end. */
void BM_has_tables_plain_text(benchmark::State &state)
{
    static const std::string text = plain_text();
    for (auto _ : state) benchmark::DoNotOptimize(wttable_has_tables(text.c_str()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

} // namespace

BENCHMARK(BM_to_html_document)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_document)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_to_html_double_bar_line)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_to_html_nested_tables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_to_html_row_separators)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_to_html_multi_line_cells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_to_html_separator_hiders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_to_html_attribute_junk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_has_tables_plain_text)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
