#!/usr/bin/env python3
"""The CGI programs at scale: each request run directly (no web server) on a
wiki made by bench/gen_wiki.py, interleaved with the trivial CGI program
bench/cgi_floor, so that every median stands beside the price of starting a
process in the same run.

    scale.py --wiki DIR [--cgi-bin build-bench/cgi-bin]
             [--floor build-bench/bench/cgi_floor] [--runs 15] [--no-save]

Prints one line per request: its median, the floor's median and the ratio.
The save adds commits to the wiki (to one page of its own); the bare save
beside it is `git add` and `git commit` of the same file in the same wiki.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time
import urllib.parse


def run_cgi(program, wiki, path_info="", query="", method="GET", body=b""):
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "WIKI_ROOT": wiki, "REQUEST_METHOD": method,
           "PATH_INFO": path_info, "QUERY_STRING": query}
    if body:
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded"
        env["CONTENT_LENGTH"] = str(len(body))
    start = time.perf_counter()
    r = subprocess.run([program], env=env, input=body, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, check=False)
    elapsed = time.perf_counter() - start
    if b"Status: 5" in r.stdout[:200]:
        sys.exit(f"scale: {program} {path_info}?{query} answered {r.stdout[:60]!r}")
    return elapsed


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
        ("whole-wiki history", cgi("history"), "/history/", ""),
        ("recent changes", cgi("recentchanges"), "/recentchanges", ""),
        ("search, rare word", cgi("search"), "/search", "q=zebrafinch"),
        ("search, common word", cgi("search"), "/search", "q=garden"),
    ]
    times = {name: [] for name, *_ in requests}
    floor = []
    for _ in range(args.runs):
        for name, program, path_info, query in requests:
            floor.append(run_cgi(args.floor, wiki))
            times[name].append(run_cgi(program, wiki, path_info, query))

    save, bare = [], []
    if not args.no_save:
        page = os.path.join(wiki, "pages", "Bench_Save.wiki")
        for i in range(args.runs):
            text = f"Saved by the benchmark, round {i}.\n" * 20
            body = urllib.parse.urlencode({"content": text, "summary": f"bench {i}"}).encode()
            floor.append(run_cgi(args.floor, wiki))
            save.append(run_cgi(cgi("edit"), wiki, "/edit/Bench_Save", "", "POST", body))
            start = time.perf_counter()
            with open(page, "w") as f:
                f.write(text + "bare\n")
            git(wiki, "add", "pages/Bench_Save.wiki")
            git(wiki, "commit", "-q", "-m", f"bare {i}")
            bare.append(time.perf_counter() - start)

    f = statistics.median(floor) * 1000
    print(f"{'request':28} {'median ms':>10} {'floor ms':>9} {'ratio':>6}")
    for name, *_ in requests:
        m = statistics.median(times[name]) * 1000
        print(f"{name:28} {m:10.1f} {f:9.1f} {m / f:6.2f}")
    if save:
        s, b = statistics.median(save) * 1000, statistics.median(bare) * 1000
        print(f"{'save':28} {s:10.1f} {f:9.1f} {s / f:6.2f}")
        print(f"{'bare git add + commit':28} {b:10.1f}   save / bare {s / b:.2f}")


if __name__ == "__main__":
    main()
