#!/usr/bin/env python3
"""The page view of a page with 20 highlighted code blocks against the same
page with its code in plain <pre> blocks: each page is asked of the CGI
program `wiki` (as a web server runs it, one process a request) REPEAT
times in turn, and the medians and their ratio are printed.  The goal is a
ratio of at most 2.  Then the same for the first view after a save
through the wiki, and for a view that meets an empty cache.

    bench/code_blocks.py --cgi-bin build/cgi-bin [--repeat 200]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time

SAMPLES = {
    "cpp": ('#include <vector>\n// Sum of the even numbers, "fast" & simple.\n'
            'int sum_even(const std::vector<int> &v) {\n    int total = 0;\n'
            '    for (int x : v)\n        if (x % 2 == 0) total += x; /* keep */\n    return total;\n}\n'),
    "python": ('def sum_even(values):\n    """Sum of the even numbers."""\n'
               '    return sum(x for x in values if x % 2 == 0)  # simple\n\nprint(sum_even([1, 2, 3, 4]))\n'),
    "sh": ('#!/bin/sh\n# back up the wiki every night\nfor dir in pages meta; do\n'
           '  tar czf "/backup/$dir-$(date +%F).tgz" "$dir" || exit 1\ndone\n'),
    "javascript": ('function sumEven(values) {\n  // Sum of the even numbers.\n'
                   '  return values.filter(x => x % 2 === 0).reduce((a, b) => a + b, 0);\n}\n'
                   'console.log(sumEven([1, 2, 3, 4]));\n'),
}


def page(highlighted, languages):
    parts = ["A page of notes with code.\n"]
    for i in range(20):
        lang = languages[i % len(languages)]
        code = SAMPLES[lang]
        parts.append("== Example %d ==\nSome words about it.\n" % (i + 1))
        if highlighted:
            parts.append('<syntaxhighlight lang="%s">\n%s</syntaxhighlight>\n' % (lang, code))
        else:
            parts.append("<pre>\n%s</pre>\n" % code.replace("<", "&lt;"))
    return "".join(parts)


def save_through_wiki(editor, base, title, text):
    body = json.dumps({"content": text}).encode()
    env = dict(base, REQUEST_METHOD="POST", PATH_INFO="/edit/" + title, QUERY_STRING="format=json",
               CONTENT_TYPE="application/json", CONTENT_LENGTH=str(len(body)))
    answer = subprocess.run([editor], env=env, input=body, capture_output=True, check=True).stdout
    if b'"result":"Success"' not in answer:
        raise SystemExit("the save failed: %r" % answer[:300])


def run_ms(program, env):
    start = time.perf_counter()
    subprocess.run([program], env=env, stdout=subprocess.DEVNULL, check=True)
    return (time.perf_counter() - start) * 1000


def medians_ms(program, env_a, env_b, repeat):
    """The two pages asked in turn, so that a change of the machine's load
    falls on both alike."""
    a, b = [], []
    for _ in range(repeat):
        a.append(run_ms(program, env_a))
        b.append(run_ms(program, env_b))
    return statistics.median(a), statistics.median(b)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cgi-bin", required=True)
    parser.add_argument("--repeat", type=int, default=200)
    args = parser.parse_args()
    program = os.path.join(os.path.abspath(args.cgi_bin), "wiki")
    editor = os.path.join(os.path.abspath(args.cgi_bin), "edit")
    with tempfile.TemporaryDirectory(prefix="hb-code-bench-") as root:
        pages = os.path.join(root, "pages")
        os.makedirs(pages)
        cases = (("one language", ["cpp"]), ("four languages", ["cpp", "python", "sh", "javascript"]))
        for name, languages in cases:
            for kind, highlighted in (("code", True), ("pre", False)):
                with open(os.path.join(pages, "%s_%d.wiki" % (kind.capitalize(), len(languages))), "w") as f:
                    f.write(page(highlighted, languages))
        subprocess.run(["git", "init", "-q", root], check=True)
        subprocess.run(["git", "-C", root, "add", "pages"], check=True)
        subprocess.run(["git", "-C", root, "-c", "user.name=b", "-c", "user.email=b@x", "commit", "-qm", "pages"],
                       check=True)
        base = {"PATH": os.environ["PATH"], "WIKI_ROOT": root, "REQUEST_METHOD": "GET"}
        cache = os.path.join(root, ".git", "halbrin-code-cache")
        for name, languages in cases:
            env_code = dict(base, PATH_INFO="/wiki/Code_%d" % len(languages))
            env_pre = dict(base, PATH_INFO="/wiki/Pre_%d" % len(languages))
            shown = subprocess.run([program], env=env_code, capture_output=True, check=True).stdout
            if shown.count(b'<div class="tsy-code">') != 20:
                raise SystemExit("the page does not show 20 highlighted blocks")
            medians_ms(program, env_code, env_pre, 5)  # the index and the highlighted blocks' cache
            code, pre = medians_ms(program, env_code, env_pre, args.repeat)
            print("%-15s 20 highlighted blocks %6.2f ms   20 <pre> blocks %6.2f ms   ratio %.2f"
                  % (name, code, pre, code / pre))
            after_save_code, after_save_pre, cold = [], [], []
            for i in range(max(5, args.repeat // 10)):
                # The first view after a save through the wiki, of each
                # page: the save has left the blocks in the cache.
                shutil.rmtree(cache, ignore_errors=True)
                for kind, highlighted in (("Code", True), ("Pre", False)):
                    save_through_wiki(editor, base, "%s_%d" % (kind, len(languages)),
                                      page(highlighted, languages) + "\n<!-- %d -->\n" % i)
                after_save_code.append(run_ms(program, env_code))
                after_save_pre.append(run_ms(program, env_pre))
                # A page changed behind the wiki's back (a pull, a hand
                # edit) meets an empty cache once.
                shutil.rmtree(cache, ignore_errors=True)
                cold.append(run_ms(program, env_code))
            code_saved, pre_saved = statistics.median(after_save_code), statistics.median(after_save_pre)
            print("%-15s first view after a save %6.2f ms against %6.2f ms   ratio %.2f"
                  % (name, code_saved, pre_saved, code_saved / pre_saved))
            print("%-15s a view that meets an empty cache %6.2f ms   ratio %.2f"
                  % (name, statistics.median(cold), statistics.median(cold) / pre))


if __name__ == "__main__":
    main()
