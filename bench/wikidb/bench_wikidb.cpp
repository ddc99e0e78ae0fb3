/* The page store on a wiki of a few hundred pages: open of a set-up wiki,
 * get_page, save, recent changes (limit 50) and the history of a page with 200
 * revisions.  Each benchmark also reports, as the counter git_processes, how
 * many git processes one call starts, counted with a logging wrapper named
 * git put in front of PATH (the timings run without the wrapper).
 *
 * Run: scripts/bench.sh, or build-bench/bench/bench_wikidb; medians are in the
 * "_median" rows.  BENCH_WIKIDB_KEEP=1 keeps the wiki for a look afterwards. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "wikidb.h"

namespace {

const int kPages = 300;
const int kRevisions = 200;

std::string g_root;                      /* the wiki */
std::string g_tmp;                       /* everything the benchmark made */
std::map<std::string, int> g_git_counts; /* git processes per operation */

std::string find_git()
{
    const char *path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string cand = dir + "/git";
        if (access(cand.c_str(), X_OK) == 0) return cand;
    }
    return "/usr/bin/git";
}

std::string page_text(int i, int rev)
{
    std::string t = "== Page " + std::to_string(i) + " ==\n";
    for (int k = 0; k < 20; k++)
        t += "Line " + std::to_string(k) + " of revision " + std::to_string(rev) +
             " with a [[Link" + std::to_string(k) + "]] and '''bold''' text.\n";
    return t;
}

void fail(const char *what)
{
    fprintf(stderr, "bench_wikidb: %s: %s\n", what, wikidb_last_error());
    exit(1);
}

void build_wiki()
{
    char tmpl[] = "/tmp/bench-wikidb-XXXXXX";
    if (!mkdtemp(tmpl)) fail("mkdtemp");
    g_tmp = tmpl;
    g_root = g_tmp + "/wiki";
    wikidb_handle *h = wikidb_open(g_root.c_str());
    if (!h) fail("open");
    for (int i = 0; i < kPages; i++) {
        std::string title = (i % 10 == 0 ? "Sub/Page" : "Page") + std::to_string(i);
        if (wikidb_save_page(h, title.c_str(), page_text(i, 0).c_str(), "Builder", nullptr))
            fail("save");
    }
    for (int r = 0; r < kRevisions; r++)
        if (wikidb_save_page(h, "Busy", page_text(0, r).c_str(), "Editor", nullptr))
            fail("save Busy");
    wikidb_close(h);
}

/* Runs op once with a logging git wrapper first on PATH; returns the number of
 * git processes it started. */
int count_git(const std::function<void()> &op)
{
    std::string dir = g_tmp + "/wrapper", log = dir + "/calls.log";
    std::filesystem::create_directories(dir);
    {
        std::ofstream script(dir + "/git");
        script << "#!/bin/sh\necho x >> '" << log << "'\nexec '" << find_git() << "' \"$@\"\n";
    }
    chmod((dir + "/git").c_str(), 0755);
    std::ofstream(log, std::ios::trunc).close();
    std::string old = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + ":" + old).c_str(), 1);
    op();
    setenv("PATH", old.c_str(), 1);
    std::ifstream in(log);
    int n = 0;
    std::string line;
    while (std::getline(in, line)) n++;
    return n;
}

struct Handle {
    wikidb_handle *h;
    Handle() : h(wikidb_open(g_root.c_str()))
    {
        if (!h) fail("open");
    }
    ~Handle() { wikidb_close(h); }
};

void count_all()
{
    Handle w;
    int flip = 0;
    g_git_counts["Open"] = count_git([] { wikidb_close(wikidb_open(g_root.c_str())); });
    g_git_counts["GetPage"] = count_git([&] { wikidb_get_page(w.h, "Page7"); });
    g_git_counts["Save"] = count_git(
        [&] { wikidb_save_page(w.h, "Counted", (flip++ ? "b" : "a"), "Bench", nullptr); });
    g_git_counts["RecentChanges50"] = count_git([&] { wikidb_get_recent_changes_json(w.h, 50); });
    g_git_counts["History200"] = count_git([&] { wikidb_get_history_json(w.h, "Busy"); });
    g_git_counts["ListPages"] = count_git([&] { wikidb_list_pages_json(w.h, nullptr); });
}

void report(benchmark::State &state, const char *name)
{
    state.counters["git_processes"] = g_git_counts[name];
}

void BM_Open(benchmark::State &state)
{
    for (auto _ : state) {
        wikidb_handle *h = wikidb_open(g_root.c_str());
        benchmark::DoNotOptimize(h);
        wikidb_close(h);
    }
    report(state, "Open");
}

void BM_GetPage(benchmark::State &state)
{
    Handle w;
    int i = 0;
    for (auto _ : state) {
        std::string title = "Page" + std::to_string(1 + (i++ % 9));
        const char *text = wikidb_get_page(w.h, title.c_str());
        if (!text) fail("get");
        benchmark::DoNotOptimize(text);
    }
    report(state, "GetPage");
}

void BM_Save(benchmark::State &state)
{
    Handle w;
    int i = 0;
    for (auto _ : state) {
        std::string text = page_text(5, 1000 + i++);
        if (wikidb_save_page(w.h, "Page5", text.c_str(), "Bench", "benchmark save")) fail("save");
    }
    report(state, "Save");
}

void BM_RecentChanges50(benchmark::State &state)
{
    Handle w;
    for (auto _ : state) benchmark::DoNotOptimize(wikidb_get_recent_changes_json(w.h, 50));
    report(state, "RecentChanges50");
}

void BM_History200(benchmark::State &state)
{
    Handle w;
    for (auto _ : state) benchmark::DoNotOptimize(wikidb_get_history_json(w.h, "Busy"));
    report(state, "History200");
}

void BM_ListPages(benchmark::State &state)
{
    Handle w;
    for (auto _ : state) benchmark::DoNotOptimize(wikidb_list_pages_json(w.h, nullptr));
    report(state, "ListPages");
}

} // namespace

#define WIKIDB_BENCH(fn)                                                                           \
    BENCHMARK(fn)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)

/* Save runs last: its commits would otherwise lengthen the history that the
 * others walk. */
WIKIDB_BENCH(BM_Open);
WIKIDB_BENCH(BM_GetPage);
WIKIDB_BENCH(BM_RecentChanges50);
WIKIDB_BENCH(BM_History200);
WIKIDB_BENCH(BM_ListPages);
WIKIDB_BENCH(BM_Save);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fprintf(stderr, "bench_wikidb: building a wiki of %d pages and one of %d revisions...\n",
            kPages + 1, kRevisions);
    build_wiki();
    count_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printf("\ngit processes per call:");
    for (const auto &[op, n] : g_git_counts) printf(" %s=%d", op.c_str(), n);
    printf("\n");
    std::error_code ec;
    if (getenv("BENCH_WIKIDB_KEEP"))
        printf("wiki kept in %s\n", g_root.c_str());
    else
        std::filesystem::remove_all(g_tmp, ec);
    return 0;
}
