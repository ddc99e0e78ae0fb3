#!/usr/bin/env python3
"""Makes a wiki of a chosen size for the scale benchmark, the same for the
same seed: pages of about 6 KB of wikitext (headings, links, lists, a table)
and a history of many commits, written through one `git fast-import` stream
instead of one `git commit` per change, then packed like a wiki that has
been running for a while.

    gen_wiki.py DIR --pages 10000 --commits 20000 [--seed 1] [--no-pack]

The first commit brings every page.  Every later commit changes one page,
except a bulk edit of 500 pages ten commits before the end, so that the
latest changes hold one very large commit.  Fixed pages give the benchmark
known histories: Hot_Page has 1,000 revisions (fewer when the history is
shorter), Ten_Revisions exactly 10; the word "zebrafinch" stands in exactly
three pages (a rare word) and "garden" in nearly every page (a common one).
"""
import argparse
import os
import random
import subprocess
import sys

SYLLABLES = ["ka", "lo", "mi", "ter", "san", "dor", "vel", "qua", "ri", "no", "bel",
             "tha", "mun", "ish", "po", "gra", "fen", "lu", "ox", "ay"]


def make_words(rng, n):
    words = set()
    while len(words) < n:
        words.add("".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4))))
    return sorted(words)


def title_of(i, words):
    w = words[i % len(words)].capitalize()
    v = words[(i * 7 + 3) % len(words)]
    return f"{w}_{v}_{i}"


def page_text(rng, i, rev, titles, words, extra=""):
    out = [f"This is page {titles[i]} in revision {rev}. {extra}\n\n"]
    size = 0
    section = 0
    while size < 6000:
        section += 1
        out.append(f"== Section {section} ==\n")
        for _ in range(rng.randint(2, 4)):
            sent = []
            for _ in range(rng.randint(20, 40)):
                r = rng.random()
                if r < 0.05:
                    sent.append(f"[[{titles[rng.randrange(len(titles))]}]]")
                elif r < 0.07:
                    sent.append("'''garden'''")
                else:
                    sent.append(rng.choice(words))
            out.append(" ".join(sent) + ".\n\n")
        if section % 3 == 0:
            out.append("* " + "\n* ".join(rng.choice(words) for _ in range(4)) + "\n\n")
        if section == 2:
            out.append("{| class=\"wikitable\"\n! Name !! Value\n")
            for _ in range(3):
                out.append(f"|-\n| {rng.choice(words)} || {rng.randint(1, 999)}\n")
            out.append("|}\n\n")
        size = sum(len(s) for s in out)
    if i % 50 != 7:
        out.append("Tended in the garden.\n")
    return "".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--pages", type=int, default=1000)
    ap.add_argument("--commits", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--no-pack", action="store_true",
                    help="leave the objects as fast-import wrote them (for tests)")
    args = ap.parse_args()
    if args.pages < 10 or args.commits < 20:
        sys.exit("gen_wiki: at least 10 pages and 20 commits")

    rng = random.Random(args.seed)
    words = make_words(rng, 3000)
    titles = [title_of(i, words) for i in range(args.pages)]
    titles[0], titles[1], titles[2] = "Main_Page", "Hot_Page", "Ten_Revisions"
    rare = {3, args.pages // 2, args.pages - 1}
    revision = [0] * args.pages

    os.makedirs(args.dir, exist_ok=True)
    subprocess.run(["git", "init", "-q", "-b", "master", args.dir], check=True)
    fi = subprocess.Popen(["git", "-C", args.dir, "fast-import", "--quiet"],
                          stdin=subprocess.PIPE)
    out = fi.stdin
    t0 = 1700000000
    authors = ["Alice", "Bob", "Carol", "Dave", "Erin"]

    def text(i):
        extra = "A zebrafinch was seen." if i in rare else ""
        return page_text(random.Random(args.seed * 1000003 + i * 1009 + revision[i]),
                         i, revision[i], titles, words, extra).encode()

    def commit(n, changed, summary):
        who = authors[n % len(authors)]
        when = t0 + n * 60
        msg = summary.encode()
        out.write(b"commit refs/heads/master\n")
        out.write(f"author {who} <{who.lower()}@halbrin.local> {when} +0000\n".encode())
        out.write(f"committer Wiki User <wiki@halbrin.local> {when} +0000\n".encode())
        out.write(b"data %d\n%s\n" % (len(msg), msg))
        for i in changed:
            revision[i] += 1
            body = text(i)
            out.write(f"M 100644 inline pages/{titles[i]}.wiki\n".encode())
            out.write(b"data %d\n%s\n" % (len(body), body))

    commit(0, range(args.pages), "Import")
    hot_edits = min(999, (args.commits - 12) // 2)
    hot_every = max(1, (args.commits - 12) // max(1, hot_edits))
    ten_at = set(range(5, args.commits - 12, max(1, (args.commits - 20) // 9)))
    ten_at = set(sorted(ten_at)[:9])
    hot_done = 0
    for n in range(1, args.commits):
        if n == args.commits - 10:
            commit(n, sorted(rng.sample(range(3, args.pages), min(500, args.pages - 3))),
                   "Bulk edit")
        elif n in ten_at:
            commit(n, [2], f"Edit {n} of Ten_Revisions")
        elif n % hot_every == 0 and hot_done < hot_edits:
            hot_done += 1
            commit(n, [1], f"Edit {n} of Hot_Page")
        else:
            commit(n, [rng.randrange(3, args.pages)], f"Edit {n}")
    out.close()
    if fi.wait() != 0:
        sys.exit("gen_wiki: fast-import failed")
    git = ["git", "-C", args.dir]
    subprocess.run(git + ["checkout", "-q", "-f", "master"], check=True)
    if not args.no_pack:
        subprocess.run(git + ["gc", "-q"], check=True)


if __name__ == "__main__":
    main()
