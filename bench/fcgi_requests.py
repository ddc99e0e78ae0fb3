#!/usr/bin/env python3
"""The FastCGI responder answering requests directly on its socket (no web
server in front), one worker, so that what is measured is the worker:

    fcgi_requests.py scale  --wiki DIR [--fcgi build-bench/bin/halbrin-fcgi] [--runs 15]
    fcgi_requests.py memory --wiki DIR [--fcgi ...] [--requests 100000]

scale: the median wall time of search (a rare and a common word), recent
changes and the history of a page and of the whole wiki, on a wiki made by
bench/gen_wiki.py (10,000 pages, 20,000 commits), each after one warming
request, as a kept worker answers them.

memory: mixed requests (views, 304s, history, recent changes, search, the
API, errors) and a save every thousandth, with the worker's resident memory
at every tenth of the way; the last line compares request 10,000 with the
last.  The saves go to a copy of the wiki, removed afterwards.
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def record(kind, content=b""):
    return bytes([1, kind, 0, 1, len(content) >> 8, len(content) & 0xFF, 0, 0]) + content


def stream(kind, content):
    out = b"".join(record(kind, content[i:i + 65535]) for i in range(0, len(content), 65535))
    return out + record(kind)


def length(n):
    return bytes([n]) if n < 128 else (n | 0x80000000).to_bytes(4, "big")


def call(sock_path, params, body=b""):
    """One request; returns what the responder wrote to its standard output."""
    pairs = b"".join(length(len(k)) + length(len(v)) + k + v
                     for k, v in ((k.encode(), v.encode()) for k, v in params.items()))
    data = record(1, b"\0\1\0\0\0\0\0\0") + stream(4, pairs) + stream(5, body)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(sock_path)
        s.sendall(data)
        f = s.makefile("rb")
        out = []
        while True:
            head = f.read(8)
            if len(head) < 8:
                raise RuntimeError("the responder ended the connection early")
            n = (head[4] << 8) | head[5]
            content = f.read(n + head[6])
            if head[1] == 6:
                out.append(content[:n])
            if head[1] == 3:
                return b"".join(out)


class Responder:
    """halbrin-fcgi with one worker on a socket of its own."""

    def __init__(self, program, wiki):
        self.dir = tempfile.mkdtemp(prefix="hb-fcgi-bench-")
        self.socket = os.path.join(self.dir, "socket")
        env = dict(os.environ, WIKI_ROOT=wiki)
        self.proc = subprocess.Popen([program, "--listen", self.socket, "--workers", "1"], env=env,
                                     stderr=subprocess.DEVNULL)
        for _ in range(500):
            if os.path.exists(self.socket):
                break
            time.sleep(0.01)
        self.wiki = wiki

    def worker_pid(self):
        children = f"/proc/{self.proc.pid}/task/{self.proc.pid}/children"
        return int(open(children).read().split()[0])

    def rss_kb(self):
        for line in open(f"/proc/{self.worker_pid()}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return 0

    def get(self, path, query="", **headers):
        params = {"REQUEST_METHOD": "GET", "SCRIPT_NAME": path, "QUERY_STRING": query, "WIKI_ROOT": self.wiki}
        params.update(headers)
        return call(self.socket, params)

    def post(self, path, body):
        return call(self.socket, {"REQUEST_METHOD": "POST", "SCRIPT_NAME": path, "WIKI_ROOT": self.wiki,
                                  "CONTENT_TYPE": "application/x-www-form-urlencoded",
                                  "CONTENT_LENGTH": str(len(body))}, body)

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def scale(r, runs):
    cases = [("search rare word", "/search", "q=zebrafinch"),
             ("search common word", "/search", "q=garden"),
             ("recent changes", "/recentchanges", ""),
             ("history Hot_Page", "/history/Hot_Page", ""),
             ("history whole wiki", "/history/", ""),
             ("view Hot_Page", "/wiki/Hot_Page", "")]
    for name, path, query in cases:
        answer = r.get(path, query)
        if b"Status: 5" in answer[:200]:
            print(f"{name}: answered {answer[:60]!r}")
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            r.get(path, query)
            times.append(time.perf_counter() - start)
        print(f"{name:<22} median {statistics.median(times) * 1000:8.2f} ms  "
              f"min {min(times) * 1000:8.2f} ms  ({runs} runs)")


def memory(r, total):
    mix = [("/wiki/Hot_Page", "", {}), ("/wiki/Hot_Page", "", {"HTTP_IF_NONE_MATCH": "*"}),
           ("/wiki/Ten_Revisions", "oldid=0000", {}), ("/history/Ten_Revisions", "", {}),
           ("/recentchanges", "", {}), ("/search", "q=zebrafinch", {}), ("/api", "action=opensearch&search=Ho", {}),
           ("/pages", "", {}), ("/wiki/No_Such_Page", "", {}), ("/wiki/Hot_Page", "", {"REMOTE_USER": "ann"})]
    marks = {total // 10 * k for k in range(1, 11)}
    at_ten_thousand = None
    start = time.perf_counter()
    for i in range(1, total + 1):
        if i % 1000 == 0:
            r.post("/edit/Bench_Saved", f"content=save+{i}".encode())
        else:
            path, query, headers = mix[i % len(mix)]
            r.get(path, query, **headers)
        if i == 10000:
            at_ten_thousand = r.rss_kb()
        if i in marks:
            print(f"request {i:>7}: worker RSS {r.rss_kb():>7} kB  ({time.perf_counter() - start:.0f} s)", flush=True)
    last = r.rss_kb()
    if at_ten_thousand:
        print(f"RSS from request 10,000 to {total:,}: {at_ten_thousand} -> {last} kB "
              f"({(last - at_ten_thousand) * 100 / at_ten_thousand:+.1f} %)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["scale", "memory"])
    ap.add_argument("--wiki", required=True)
    ap.add_argument("--fcgi", default="build-bench/bin/halbrin-fcgi")
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--requests", type=int, default=100000)
    args = ap.parse_args()
    wiki = os.path.realpath(args.wiki)
    copy = None
    if args.what == "memory":
        copy = tempfile.mkdtemp(prefix="hb-fcgi-wiki-")
        shutil.copytree(wiki, os.path.join(copy, "wiki"), symlinks=True)
        wiki = os.path.join(copy, "wiki")
    print(f"load before: {open('/proc/loadavg').read().split()[:3]}")
    r = Responder(os.path.realpath(args.fcgi), wiki)
    try:
        if args.what == "scale":
            scale(r, args.runs)
        else:
            memory(r, args.requests)
    finally:
        r.close()
        if copy:
            shutil.rmtree(copy, ignore_errors=True)
    print(f"load after: {open('/proc/loadavg').read().split()[:3]}")


if __name__ == "__main__":
    sys.exit(main())
