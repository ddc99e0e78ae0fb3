/* Throughput of the wikitext engine on an ordinary 1 MB page, against cmark
 * rendering a Markdown page of the same size and structure in the same
 * process, and the time of pathological 1 MB inputs relative to the ordinary
 * page (each should stay within 3 times).  A summary of the ratios follows
 * the usual table. */
#include <benchmark/benchmark.h>
#include <cmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "wtcore.h"

namespace {

// The generators below test this size only before they append another unit, so a document ends at
// or a little above 1,048,576 bytes and its last unit stays whole.
constexpr size_t k_document_size = 1 << 20;

enum class flavour { wikitext, markdown };

/* A page of sections, each with a heading, paragraphs with bold, italics and
 * links, a bulleted and a numbered list; written as wikitext or as the same
 * structure in Markdown, repeated up to 1 MB. */
std::string ordinary_page(flavour f)
{
    bool wiki = f == flavour::wikitext;
    std::string doc;
    // The section number goes into the heading and the link targets, so no two sections hold the
    // same text.
    for (int n = 0; doc.size() < k_document_size; ++n) {
        std::string num = std::to_string(n);
        std::string bold = wiki ? "'''" : "**";
        std::string italic = wiki ? "''" : "*";
        // Built once for each section and used four times: in the paragraph and in each of the
        // three bulleted items.
        std::string link = wiki ? "[[Page " + num + "|the page " + num + "]]"
                                : "[the page " + num + "](/wiki/Page_" + num + ")";
        std::string ext = wiki ? "[http://example.com/" + num + " an example]"
                               : "[an example](http://example.com/" + num + ")";
        doc += wiki ? "== Section " + num + " ==\n" : "## Section " + num + "\n";
        doc += "\nThis is an ordinary paragraph with " + bold + "bold text" + bold + " and " +
               italic + "some italics" + italic + ", a link to " + link + " and another to " + ext +
               ".\nIt goes on for a second line of plain words, "
               "as prose usually does, without much markup at all in it.\n\n";
        for (int i = 0; i < 3; ++i)
            doc += std::string(wiki ? "* " : "- ") + "item " + std::to_string(i) + " with " + link +
                   "\n";
        doc += "\n";
        // Markdown counts a list up from its first number, so "1. " on each item still renders as
        // 1, 2, 3, as "# " does in wikitext.
        for (int i = 0; i < 3; ++i)
            doc += std::string(wiki ? "# " : "1. ") + "step " + std::to_string(i) +
                   " of the plan\n";
        // The two markers join into five apostrophes in wikitext and three asterisks in Markdown,
        // so both engines have to split a combined run.
        doc += "\nA closing paragraph with " + bold + italic + "both" + italic + bold +
               " and a plain sentence.\n\n";
    }
    return doc;
}

/* `unit` repeated on lines of `line_length` bytes (0: one single line) up to
 * 1 MB. */
std::string repeated(const std::string &unit, size_t line_length = 0)
{
    std::string doc;
    size_t on_line = 0;
    while (doc.size() < k_document_size) {
        doc += unit;
        on_line += unit.size();
        // A unit is never cut: the line ends after the first unit that reaches the length. With
        // "[[" and 10000 that is after 5000 units; with the 13 bytes of "<b><i><span>x" it is
        // after 770 units, at 10010 bytes.
        if (line_length && on_line >= line_length) {
            doc += '\n';
            on_line = 0;
        }
    }
    return doc;
}

/* Apostrophe runs of every length from 1 to 7 between letters. */
std::string apostrophe_runs()
{
    std::string doc;
    for (size_t n = 0; doc.size() < k_document_size; ++n) doc += std::string(n % 7 + 1, '\'') + "x";
    return doc;
}

/* Lines of 100 000 list markers each. */
std::string nested_list_markers()
{
    // A unit is 100,002 bytes, so ten of them fall short of the size and the document takes
    // eleven: 1,100,022 bytes.
    return repeated(std::string(100000, '*') + "x\n");
}

/* Lists nesting one level deeper on each line down to 64 and back up,
 * bulleted and numbered in turn. */
std::string list_staircase()
{
    std::string doc;
    for (size_t n = 0; doc.size() < k_document_size; ++n) {
        size_t step = n % 128;
        // Depth climbs from 1 at step 0 to 64 at step 63, holds 64 at step 64 and falls to 1 at
        // step 127. It never reaches 0, which would leave a line without a marker.
        size_t depth = step < 64 ? step + 1 : 128 - step;
        doc += std::string(depth, n / 128 % 2 ? '#' : '*') + " item\n";
    }
    return doc;
}

// Gives the input document of that name. An unknown name makes at() throw, and only once the
// benchmark runs, so each name in the lists further down must match a key here exactly.
const std::string &page(const std::string &name)
{
    // The first call builds every document at once, and they live until the process ends, so the
    // references handed out stay valid. Entries that add a closer after repeated() put it behind
    // the whole text: a scan from the first opener must cross about 1 MB to find it.
    static const std::map<std::string, std::string> pages = {
        {"ordinary", ordinary_page(flavour::wikitext)},
        {"markdown", ordinary_page(flavour::markdown)},
        {"link_openers", repeated("[[")},
        {"external_openers", repeated("[http://x")},
        {"comment_openers", repeated("<!--")},
        {"comment_openers_closed_late", repeated("a<!--") + "-->"},
        {"nowiki_openers", repeated("<nowiki>")},
        {"span_openers", repeated("<span ")},
        {"link_openers_lines", repeated("[[", 10000)},
        {"nested_list_markers", nested_list_markers()},
        {"list_staircase", list_staircase()},
        {"apostrophe_runs", apostrophe_runs()},
        {"apostrophe_one_run", repeated("'")},
        {"entity_openers", repeated("&#x1")},
        {"equals_lines", repeated(std::string(5000, '=') + std::string(5000, ' ') +
                                  "\n=" + std::string(5000, ' ') + "x=\n")},
        {"comment_lines", repeated("<!-- c -->\n")},
        {"multiline_comments", repeated("a <!--\nx\n--> b\n")},
        {"comment_openers_lines", repeated("<!--\n")},
        {"nowiki_openers_lines", repeated("<nowiki>\n")},
        {"nowiki_opener_closed_late", repeated("<nowiki>\n") + "</nowiki>"},
        {"nowiki_multiline", repeated("<nowiki>a\n</nowiki>\n")},
        {"nowiki_in_link_targets", repeated("[[a<nowiki>") + "]]"},
        {"bare_address_punctuation", repeated("http://a.b/" + std::string(100, '.') + " ")},
        {"odd_apostrophes", repeated("''x'''y ")},
        {"tag_openers_with_attributes", repeated("<b class=\"a\" ")},
        {"unclosed_phrase_tags", repeated("<b><i><span>x", 10000)},
        {"stray_closing_tags", repeated("</b></span>x")},
        {"block_tag_lines", repeated("a <div class=x>b</div> c\n")},
        {"pre_openers", repeated("<pre>x")},
        {"pre_openers_lines", repeated("<pre>\n")},
        {"named_entity_openers", repeated("&CounterClockwiseContourIntegra")},
        {"magic_word_openers", repeated("__NOEDITSECTIO_")},
        {"nested_link_openers", repeated("[[a|[[b|")},
        {"link_targets_with_brackets", repeated("[[a[b]] ")},
        {"term_lines_with_colons", repeated(";" + std::string(200, '\'') + "a:b<nowiki>:\n")},
        {"external_labels_cut_by_links", repeated("[http://a [[b]")},
        {"ref_openers", repeated("<ref>")},
        {"refs_holding_links", repeated("a<ref name=n>[[b]] ''c''</ref> ")},
        {"file_caption_openers", repeated("[[File:a|[[b")},
        {"file_captions_unclosed", repeated("[[File:a|[[b]]")},
        {"long_tag_over_list_items", "*<span title=\"" + std::string(100000, 'x') + "\">a\n" + repeated("*\n")},
    };
    return pages.at(name);
}

// Times the HTML conversion of one named page. The engine gets a bare C string without a length,
// so a document must not contain a zero byte, or the byte count reported below would be too high.
void run_html(benchmark::State &state, const std::string &name)
{
    // Looked up before the loop, because timing starts with the loop; otherwise the building of
    // all the documents would count towards the first benchmark to run.
    const std::string &text = page(name);
    for (auto _ : state) benchmark::DoNotOptimize(wtcore_to_html(text.c_str(), "Bench"));
    // This total is what gives the run its bytes_per_second counter. Without it the summary would
    // take the benchmark's bytes as 0 and show 0 MB/s.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void run_links(benchmark::State &state, const std::string &name)
{
    const std::string &text = page(name);
    for (auto _ : state) benchmark::DoNotOptimize(wtcore_extract_links_json(text.c_str()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void run_headings(benchmark::State &state, const std::string &name)
{
    const std::string &text = page(name);
    for (auto _ : state) benchmark::DoNotOptimize(wtcore_extract_headings_json(text.c_str()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void run_cmark(benchmark::State &state)
{
    // The same sections as "ordinary" in Markdown. Its byte count differs somewhat, which is why
    // the summary compares the two engines by MB/s and not by time.
    const std::string &text = page("markdown");
    for (auto _ : state) {
        char *html = cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(html);
        // cmark hands over a malloc'd buffer that the caller must free. Doing so inside the loop
        // makes the release part of the measured time, and keeps the output of each iteration from
        // piling up.
        std::free(html);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Inputs for the HTML conversion. A new one needs both an entry in page() and its name here; an
// entry in page() alone is built but not measured.
const std::vector<std::string> k_pathological = {
    "link_openers",
    "external_openers",
    "comment_openers",
    "comment_openers_closed_late",
    "nowiki_openers",
    "span_openers",
    "link_openers_lines",
    "nested_list_markers",
    "list_staircase",
    "apostrophe_runs",
    "apostrophe_one_run",
    "entity_openers",
    "equals_lines",
    "comment_lines",
    "multiline_comments",
    "comment_openers_lines",
    "nowiki_openers_lines",
    "nowiki_opener_closed_late",
    "nowiki_multiline",
    "nowiki_in_link_targets",
    "bare_address_punctuation",
    "odd_apostrophes",
    "tag_openers_with_attributes",
    "unclosed_phrase_tags",
    "stray_closing_tags",
    "block_tag_lines",
    "pre_openers",
    "pre_openers_lines",
    "named_entity_openers",
    "magic_word_openers",
    "nested_link_openers",
    "link_targets_with_brackets",
    "term_lines_with_colons",
    "external_labels_cut_by_links",
    "ref_openers",
    "refs_holding_links",
    "file_caption_openers",
    "file_captions_unclosed",
    "long_tag_over_list_items",
};

// The inputs that are also run through link extraction, where each is measured against
// links/ordinary and not against the HTML time.
const std::vector<std::string> k_link_pathological = {
    "link_openers",
    "comment_openers",
    "comment_openers_closed_late",
    "nowiki_openers",
    "file_caption_openers",
    "file_captions_unclosed",
};

/* The headings document reads the page as the converter does (comments
 * gone, nowiki sections whole). */
const std::vector<std::string> k_heading_pathological = {
    "comment_openers_closed_late",
    "multiline_comments",
    "nowiki_openers_lines",
    "nowiki_opener_closed_late",
};

/* Each benchmark runs several times and the summary takes its fastest run:
 * the machine is shared, and the fastest run is the least disturbed one. */
constexpr int k_repetitions = 5;

// The part of a name before the slash matters: print_summary() uses it to find the "/ordinary" run
// that a pathological one is compared with.
void register_benchmarks()
{
    // The string after the function is kept with the benchmark and passed to it behind the state,
    // so one run function serves many pages.
    std::vector<benchmark::internal::Benchmark *> all = {
        benchmark::RegisterBenchmark("html/ordinary", run_html, std::string("ordinary")),
        benchmark::RegisterBenchmark("links/ordinary", run_links, std::string("ordinary")),
        benchmark::RegisterBenchmark("headings/ordinary", run_headings, std::string("ordinary")),
        benchmark::RegisterBenchmark("cmark/markdown", run_cmark),
        benchmark::RegisterBenchmark("headings/equals_lines", run_headings,
                                     std::string("equals_lines")),
    };
    for (const std::string &name : k_pathological)
        all.push_back(benchmark::RegisterBenchmark(("html/" + name).c_str(), run_html, name));
    for (const std::string &name : k_link_pathological)
        all.push_back(benchmark::RegisterBenchmark(("links/" + name).c_str(), run_links, name));
    for (const std::string &name : k_heading_pathological)
        all.push_back(
            benchmark::RegisterBenchmark(("headings/" + name).c_str(), run_headings, name));
    // Each repetition reaches the reporter as a run of its own, and the reporter keeps the best of
    // them.
    for (benchmark::internal::Benchmark *b : all) b->Repetitions(k_repetitions);
}

/* Console output as usual, keeping each benchmark's fastest CPU seconds per
 * iteration and the bytes it converted per iteration for the summary (CPU
 * time, since other processes share the machine). */
class summary_reporter : public benchmark::ConsoleReporter {
public:
    struct figures {
        double seconds;
        // Bytes of input for one iteration, or 0 when the run carried no byte counter.
        double bytes;
    };
    // Keyed by the registered name, such as "html/ordinary". The map's order also groups the
    // summary lines by their prefix.
    std::map<std::string, figures> results;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        // The base class prints the usual table; without this call only the summary would appear.
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // With repetitions the library also reports aggregates such as mean and standard
            // deviation. They must be left out: a small deviation would pass for the fastest run.
            // The test for 0 iterations guards the division below.
            if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration)
                continue;
            double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            auto bps = run.counters.find("bytes_per_second");
            // The counter is a rate, so multiplying by the time of one iteration gives back its
            // bytes: 209,715,200 bytes per second at 0.005 s is 1,048,576 bytes.
            double bytes = bps == run.counters.end() ? 0.0 : bps->second.value * seconds;
            // The full run name would also carry a suffix for the repetitions, and the lookups in
            // print_summary() would then miss.
            std::string name = run.run_name.function_name;
            auto [it, fresh] = results.try_emplace(name, figures{seconds, bytes});
            // Both figures are replaced together, so a throughput always comes from a single run.
            if (!fresh && seconds < it->second.seconds) it->second = {seconds, bytes};
        }
    }
};

void print_summary(const summary_reporter &reporter)
{
    const auto &r = reporter.results;
    // Counts a megabyte as 1,000,000 bytes: 1,048,576 bytes in 0.005 s gives 209.7. It throws for
    // a name without a result, so callers check with count() first.
    auto mbps = [&](const std::string &name) {
        return r.at(name).bytes / r.at(name).seconds / 1e6;
    };
    // A filter on the command line can leave benchmarks out. Without these two there is no
    // comparison to print, so the whole summary is dropped.
    if (!r.count("html/ordinary") || !r.count("cmark/markdown")) return;
    std::printf("\nThroughput on a 1 MB ordinary page, fastest of %d runs (MB/s):\n",
                k_repetitions);
    std::printf("  wtcore_to_html               %8.1f\n", mbps("html/ordinary"));
    if (r.count("links/ordinary"))
        std::printf("  wtcore_extract_links_json    %8.1f\n", mbps("links/ordinary"));
    if (r.count("headings/ordinary"))
        std::printf("  wtcore_extract_headings_json %8.1f\n", mbps("headings/ordinary"));
    std::printf("  cmark_markdown_to_html       %8.1f\n", mbps("cmark/markdown"));
    std::printf("  wtcore_to_html / cmark       %8.2fx (goal: at least 2x)\n",
                mbps("html/ordinary") / mbps("cmark/markdown"));
    std::printf(
        "\nPathological 1 MB inputs, time relative to the ordinary page (goal: at most 3x):\n");
    for (const auto &[name, fig] : r) {
        if (name.ends_with("/ordinary") || name.starts_with("cmark")) continue;
        // "links/nowiki_openers" gives "links/ordinary", so each input is set against the same
        // function on the ordinary page.
        std::string base = name.substr(0, name.find('/')) + "/ordinary";
        if (!r.count(base)) continue;
        // This compares time per iteration and does not adjust for size, so the 1,100,022 bytes of
        // nested_list_markers carry about 5% of extra work in their ratio. A ratio above 3 is only
        // marked in the output; the exit status stays 0.
        double ratio = fig.seconds / r.at(base).seconds;
        std::printf("  %-40s %7.3f ms %6.2fx%s\n", name.c_str(), fig.seconds * 1e3, ratio,
                    ratio > 3.0 ? "  OVER" : "");
    }
}

} // namespace

int main(int argc, char **argv)
{
    register_benchmarks();
    // Takes the library's own flags out of argv, so whatever is left over is unknown and ends the
    // program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    summary_reporter reporter;
    // The reporter passed here takes the place of the default console one and collects the
    // results, so the summary can only be printed after this call returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter);
    benchmark::Shutdown();
    return 0;
}
