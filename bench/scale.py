#!/usr/bin/env python3
"""The CGI programs at scale: each request run directly (no web server) on a
wiki made by bench/gen_wiki.py, interleaved with the trivial CGI program
bench/cgi_floor, so that every median stands beside the price of starting a
process in the same run.

    scale.py --wiki DIR [--cgi-bin build-bench/cgi-bin]
             [--floor build-bench/bench/cgi_floor] [--runs 15] [--no-save]

Prints one line per request: its median wall time, the floor's median and
the ratio, and the median CPU time (user and system, git's children
included).  The saves go to a copy of the wiki made beside it and removed
afterwards, so the wiki itself is never changed; the bare save beside them
is `git add` and `git commit` of the same file in the same copy.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse


def run_cgi(program, wiki, path_info="", query="", method="GET", body=b""):
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "WIKI_ROOT": wiki, "REQUEST_METHOD": method,
           "PATH_INFO": path_info, "QUERY_STRING": query}
    if body:
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded"
        env["CONTENT_LENGTH"] = str(len(body))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    r = subprocess.run([program], env=env, input=body, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, check=False)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if b"Status: 5" in r.stdout[:200]:
        sys.exit(f"scale: {program} {path_info}?{query} answered {r.stdout[:60]!r}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return elapsed, cpu


def git(wiki, *args):
    return subprocess.run(["git", "-C", wiki, *args], check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wiki", required=True)
    ap.add_argument("--cgi-bin", default="build-bench/cgi-bin")
    ap.add_argument("--floor", default="build-bench/bench/cgi_floor")
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--no-save", action="store_true")
    args = ap.parse_args()
    wiki = os.path.abspath(args.wiki)
    cgi = lambda name: os.path.join(args.cgi_bin, name)

    hot = git(wiki, "log", "-n", "2", "--format=%H", "--", "pages/Hot_Page.wiki").split()
    requests = [
        ("page view", cgi("wiki"), "/wiki/Hot_Page", ""),
        ("history, 10 revisions", cgi("history"), "/history/Ten_Revisions", ""),
        ("history, 1,000 revisions", cgi("history"), "/history/Hot_Page", ""),
        ("diff page", cgi("history"), "/history/Hot_Page", f"oldid={hot[1]}&diff={hot[0]}"),
        ("old revision", cgi("wiki"), "/wiki/Hot_Page", f"oldid={hot[1]}"),
        ("whole-wiki history", cgi("history"), "/history/", ""),
        ("recent changes", cgi("recentchanges"), "/recentchanges", ""),
        ("search, rare word", cgi("search"), "/search", "q=zebrafinch"),
        ("search, common word", cgi("search"), "/search", "q=garden"),
        ("what links here", cgi("links"), "/links/Hot_Page", ""),
    ]
    # What git alone takes for the diff and the old revision's text: the
    # floor under those two pages.
    references = [
        ("git diff alone", ["diff", hot[1], hot[0], "--", "pages/Hot_Page.wiki"]),
        ("git show alone", ["show", f"{hot[1]}:pages/Hot_Page.wiki"]),
    ]
    times = {name: [] for name, *_ in requests + references}
    floor = []
    for _ in range(args.runs):
        for name, program, path_info, query in requests:
            floor.append(run_cgi(args.floor, wiki))
            times[name].append(run_cgi(program, wiki, path_info, query))
        for name, argv in references:
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            git(wiki, *argv)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            times[name].append((time.perf_counter() - start,
                                (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)))

    save, bare = [], []
    if not args.no_save:
        scratch = tempfile.mkdtemp(prefix="scale-save-", dir=os.path.dirname(wiki))
        try:
            copy = os.path.join(scratch, "wiki")
            subprocess.run(["cp", "-a", wiki, copy], check=True)
            page = os.path.join(copy, "pages", "Bench_Save.wiki")
            for i in range(args.runs):
                text = f"Saved by the benchmark, round {i}.\n" * 20
                body = urllib.parse.urlencode({"content": text, "summary": f"bench {i}"}).encode()
                floor.append(run_cgi(args.floor, copy))
                save.append(run_cgi(cgi("edit"), copy, "/edit/Bench_Save", "", "POST", body))
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                start = time.perf_counter()
                with open(page, "w") as f:
                    f.write(text + "bare\n")
                git(copy, "add", "pages/Bench_Save.wiki")
                git(copy, "commit", "-q", "-m", f"bare {i}")
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                bare.append((time.perf_counter() - start,
                             (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)))
        finally:
            shutil.rmtree(scratch)

    def med(samples, i):
        return statistics.median(x[i] for x in samples) * 1000

    f, fc = med(floor, 0), med(floor, 1)
    print(f"{'request':28} {'median ms':>10} {'floor ms':>9} {'ratio':>6} {'cpu ms':>7} {'floor cpu':>9}")
    for name, *_ in requests + references:
        m = med(times[name], 0)
        print(f"{name:28} {m:10.1f} {f:9.1f} {m / f:6.2f} {med(times[name], 1):7.1f} {fc:9.1f}")
    if save:
        s, b = med(save, 0), med(bare, 0)
        print(f"{'save':28} {s:10.1f} {f:9.1f} {s / f:6.2f} {med(save, 1):7.1f} {fc:9.1f}")
        print(f"{'bare git add + commit':28} {b:10.1f} {'':9} {'':6} {med(bare, 1):7.1f}   save / bare {s / b:.2f}")


if __name__ == "__main__":
    main()
