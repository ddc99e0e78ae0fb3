"""The lighttpd URL space: every public path reaches its program with the
whole path in PATH_INFO, the query string unchanged and a POST body on
standard input.  A stand-in program that echoes its request takes the place
of the wiki programs, so a fault here is the configuration's alone.
"""

import os
import shutil
import sys
import tempfile
import unittest

from wikiserver import WikiServer, cgi_programs

PROGRAMS = cgi_programs()
ECHO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "echo-cgi.sh")


def parse_echo(text):
    head, _, body = text.partition("BODY=")
    fields = dict(line.split("=", 1) for line in head.splitlines())
    fields["BODY"] = body
    return fields


class Routing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cgi_dir = tempfile.mkdtemp(prefix="hb-echo-cgi-")
        for name in PROGRAMS:
            shutil.copy(ECHO, os.path.join(cls.cgi_dir, name))
        cls.server = WikiServer(cls.cgi_dir).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        shutil.rmtree(cls.cgi_dir)

    def echo(self, path, **kwargs):
        resp = self.server.get(path, **kwargs)
        self.assertEqual(resp.status, 200, path)
        return parse_echo(resp.text)

    def test_each_path_reaches_its_program_with_the_whole_path(self):
        cases = [
            ("/", "index", "/", ""),
            ("/?x=1", "index", "/", "x=1"),
            ("/wiki/Main_Page", "wiki", "/wiki/Main_Page", ""),
            ("/wiki/", "wiki", "/wiki/", ""),
            ("/wiki", "wiki", "/wiki", ""),
            ("/wiki/Caf%C3%A9%20au%20lait?format=json", "wiki", "/wiki/Café au lait", "format=json"),
            ("/wiki/A+B", "wiki", "/wiki/A+B", ""),
            ("/edit/New_Page", "edit", "/edit/New_Page", ""),
            ("/history/Main_Page?oldid=abc&diff=def", "history", "/history/Main_Page", "oldid=abc&diff=def"),
            ("/restore/Main_Page?oldid=abc", "restore", "/restore/Main_Page", "oldid=abc"),
            ("/delete/Main_Page", "delete", "/delete/Main_Page", ""),
            ("/move/Main_Page?format=json", "move", "/move/Main_Page", "format=json"),
            ("/recentchanges?limit=10&format=json", "recentchanges", "/recentchanges", "limit=10&format=json"),
            ("/search?q=a%26b+c%3Dd", "search", "/search", "q=a%26b+c%3Dd"),
            ("/api?action=query&titles=A%7CB", "api", "/api", "action=query&titles=A%7CB"),
            ("/api?action=parse&text=a?b", "api", "/api", "action=parse&text=a?b"),
            ("/upload?name=Board.png", "upload", "/upload", "name=Board.png"),
            ("/media/Board.png?width=240", "media", "/media/Board.png", "width=240"),
        ]
        for path, program, path_info, query in cases:
            with self.subTest(path=path):
                got = self.echo(path)
                self.assertEqual(got["PROGRAM"], program)
                self.assertEqual(got["PATH_INFO"], path_info)
                self.assertEqual(got["QUERY_STRING"], query)
                self.assertEqual(got["REQUEST_METHOD"], "GET")
                self.assertEqual(got["WIKI_ROOT"], os.path.realpath(self.server.wiki_root))

    def test_post_body_arrives_on_standard_input(self):
        body = "content=Hello+%26+bye%0A&summary=first&author=Ann"
        resp = self.server.request("POST", "/edit/Some_Page?format=json", body=body.encode(),
                                   headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(resp.status, 200)
        got = parse_echo(resp.text)
        self.assertEqual(got["PROGRAM"], "edit")
        self.assertEqual(got["REQUEST_METHOD"], "POST")
        self.assertEqual(got["PATH_INFO"], "/edit/Some_Page")
        self.assertEqual(got["QUERY_STRING"], "format=json")
        self.assertEqual(got["CONTENT_TYPE"], "application/x-www-form-urlencoded")
        self.assertEqual(got["CONTENT_LENGTH"], str(len(body)))
        self.assertEqual(got["BODY"], body)

    def test_paths_outside_the_url_space_are_not_found(self):
        for path in ("/hb-cgi/wiki/X", "/hb-cgi/index", "/wikipedia", "/searching", "/other/page",
                     "/recentchanges.json"):
            with self.subTest(path=path):
                self.assertEqual(self.server.get(path).status, 404)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
