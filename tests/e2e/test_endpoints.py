"""Every endpoint through lighttpd and mod_cgi, on a wiki that starts empty:
pages are saved with POST bodies that reach the edit program on standard
input, exactly as a browser's form would send them.  Each test works on
pages of its own, so the tests do not depend on their order.
"""

import json
import os
import subprocess
import sys
import unittest
import urllib.parse

from wikiserver import SOURCE_DIR, WikiServer

server = None


def setUpModule():
    global server
    server = WikiServer(os.environ["HB_CGI_DIR"]).__enter__()


def tearDownModule():
    server.__exit__(None, None, None)


def save(title, content, summary="", author="Tester"):
    resp = server.post_form("/edit/" + title, {"content": content, "summary": summary, "author": author})
    assert resp.status == 302, (resp.status, resp.text, server.logs())
    return resp


def history(title):
    resp = server.get("/history/%s?format=json" % title)
    assert resp.status == 200, resp.status
    return resp.json()


class PageLife(unittest.TestCase):
    def test_create_view_edit_and_compare_revisions(self):
        title = "Trip_Plan"
        missing = server.get("/wiki/" + title)
        self.assertEqual(missing.status, 404)
        self.assertIn("There is currently no text in this page.", missing.text)
        self.assertIn('href="/edit/Trip_Plan"', missing.text)

        editor = server.get("/edit/" + title)
        self.assertEqual(editor.status, 200)
        self.assertIn('<form id="editform" action="/edit/Trip_Plan" method="post">', editor.text)
        self.assertIn('class="tsy-edit-textarea"></textarea>', editor.text)

        first = "== Route ==\nStart at the harbour & walk to [[Old Lighthouse]].\n"
        resp = save(title, first, summary="first draft", author="Ann")
        self.assertEqual(resp.header("Location"), "/wiki/Trip_Plan")
        self.assertEqual(resp.body, b"")

        view = server.get("/wiki/" + title)
        self.assertEqual(view.status, 200)
        self.assertIn("text/html; charset=utf-8", view.header("Content-Type"))
        self.assertIn('<h2 id="Route">Route<span class="tsy-editsection">', view.text)
        self.assertIn("harbour &amp; walk", view.text)
        self.assertIn('<a class="new" href="/edit/Old_Lighthouse"', view.text)

        second = "== Route ==\nStart at the station & walk to [[Old Lighthouse]].\n"
        save(title, second, summary="new start", author="Bob")
        self.assertEqual(server.get("/wiki/%s?format=json" % title).json()["content"], second)
        self.assertIn("the station &amp; walk", server.get("/edit/" + title).text)

        revisions = history(title)
        self.assertEqual(len(revisions), 2)
        newest, oldest = revisions
        self.assertEqual(newest["summary"], "new start")
        self.assertIn("Bob", newest["author"])
        self.assertEqual(oldest["summary"], "first draft")
        self.assertIn("Ann", oldest["author"])

        listing = server.get("/history/" + title).text
        self.assertIn("Revision history of Trip Plan", listing)
        for rev in revisions:
            self.assertIn(rev["hash"][:8] + "</span>", listing)
        self.assertIn("(<em>first draft</em>)", listing)
        self.assertIn("(<em>new start</em>)", listing)

        query = "?oldid=%s&diff=%s" % (oldest["hash"], newest["hash"])
        diff = server.get("/history/" + title + query).text
        self.assertIn("<h2>Difference between revisions</h2>", diff)
        self.assertIn('<td class="diff-deletedline">Start at the <del class="diffchange">harbour</del> &amp; walk',
                      diff)
        self.assertIn('<td class="diff-addedline">Start at the <ins class="diffchange">station</ins> &amp; walk',
                      diff)

        diff_json = server.get("/history/" + title + query + "&format=json").json()
        self.assertEqual(diff_json["title"], title)
        self.assertIn("\n-Start at the harbour", diff_json["diff"])
        self.assertIn("\n+Start at the station", diff_json["diff"])

    def test_form_body_survives_the_trip_byte_for_byte(self):
        """Byte for byte but for line ends: a browser sends CRLF, pages keep LF."""
        text = "a+b=c & 100% </textarea> <b>x</b>\r\nÜnïcödé\ttab\rlone\n"
        stored = "a+b=c & 100% </textarea> <b>x</b>\nÜnïcödé\ttab\nlone\n"
        save("Odd_Bytes", text)
        page = server.get("/wiki/Odd_Bytes?format=json").json()
        self.assertEqual(page, {"title": "Odd_Bytes", "exists": True,
                                "length": len(stored.encode()), "content": stored})

    def test_json_escapes_as_every_client_writes_them(self):
        text = "Zürich \U0001F600 \"quoted\" back\\slash/\r\nnext"
        body = json.dumps({"content": text, "author": "Ann", "summary": "from a script"})
        self.assertIn("\\u00fc", body)
        self.assertIn("\\ud83d\\ude00", body)
        resp = server.request("POST", "/edit/Json_Escapes?format=json", body=body.encode(),
                              headers={"Content-Type": "application/json"})
        self.assertEqual(resp.status, 200, resp.text)
        self.assertEqual(server.get("/wiki/Json_Escapes?format=json").json()["content"],
                         text.replace("\r\n", "\n"))
        newest = history("Json_Escapes")[0]
        self.assertEqual(newest["summary"], "from a script")
        self.assertIn("Ann", newest["author"])

        resp = server.request("POST", "/edit/Json_Escapes", body=b'{"content": "x", "content2": }',
                              headers={"Content-Type": "application/json"})
        self.assertEqual(resp.status, 400)
        self.assertEqual(resp.json(), {"error": "Invalid JSON at byte 29: invalid value"})

    def test_json_and_raw_bodies_save_too(self):
        resp = server.request("POST", "/edit/Json_Saved?format=json",
                              body=json.dumps({"content": "Line1\nLine2"}).encode(),
                              headers={"Content-Type": "application/json"})
        self.assertEqual(resp.status, 200)
        self.assertEqual(resp.json(), {"result": "Success", "title": "Json_Saved", "status": "ok"})
        self.assertEqual(server.get("/wiki/Json_Saved?format=json").json()["content"], "Line1\nLine2")

        resp = server.request("POST", "/edit/Raw_Saved", body=b"just text",
                              headers={"Content-Type": "text/plain"})
        self.assertEqual(resp.status, 302)
        self.assertEqual(server.get("/wiki/Raw_Saved?format=json").json()["content"], "just text")

    def test_missing_page_and_bodyless_post(self):
        resp = server.get("/wiki/No_Such_Page")
        self.assertEqual(resp.status, 404)
        self.assertIn('<a class="tsy-btn-primary" href="/edit/No_Such_Page"', resp.text)
        as_json = server.get("/wiki/No_Such_Page?format=json")
        self.assertEqual(as_json.status, 200)
        self.assertEqual(as_json.json(), {"title": "No_Such_Page", "exists": False, "length": 0,
                                          "content": None})
        self.assertEqual(server.request("POST", "/edit/No_Body").status, 400)

    def test_index_redirects_to_the_main_page(self):
        for path in ("/", "/?x=1"):
            resp = server.get(path)
            self.assertEqual(resp.status, 302, path)
            self.assertEqual(resp.header("Location"), "/wiki/Main_Page")


class Titles(unittest.TestCase):
    """Titles with the bytes a URL gives meaning to name exactly one page:
    view, edit, save and history all reach it, through the links the pages
    themselves write."""

    def test_titles_round_trip_over_http(self):
        cases = [("What?", "What?"), ("C++", "C++"), ("C", "C"), ("100%", "100%"),
                 ("Q&A", "Q&A"), ("my notes", "My_notes"), ("Zürich", "Zürich")]
        for typed, stored in cases:
            with self.subTest(typed):
                path = urllib.parse.quote(typed, safe="")
                editor = server.get("/edit/" + path)
                self.assertEqual(editor.status, 200)
                action = editor.text.split('<form id="editform" action="', 1)[1].split('"', 1)[0]
                self.assertEqual(urllib.parse.unquote(action), "/edit/" + stored)
                resp = server.post_form(action, {"content": "text of " + stored, "summary": "s"})
                self.assertEqual(resp.status, 302, resp.text)
                location = resp.header("Location")
                self.assertEqual(location, "/wiki/" + urllib.parse.quote(stored, safe=""))
                view = server.get(location)
                self.assertEqual(view.status, 200)
                self.assertIn("text of " + stored.replace("&", "&amp;"), view.text)
                tab = next(part.split('"', 1)[0] for part in view.text.split('<a class="tsy-tab" href="')[1:]
                           if part.startswith("/history/"))
                self.assertEqual(tab, "/history/" + urllib.parse.quote(stored, safe=""))
                revisions = server.get(tab + "?format=json").json()
                self.assertEqual(len(revisions), 1, stored)
        self.assertEqual(server.get("/wiki/C?format=json").json()["content"], "text of C")
        self.assertEqual(server.get("/wiki/C%2B%2B?format=json").json()["content"], "text of C++")

    def test_links_find_their_pages(self):
        save("Garden_notes", "notes")
        save("Linker", "[[garden notes]] [[C#sec]] [[Nowhere yet]]")
        view = server.get("/wiki/Linker").text
        self.assertIn('<a href="/wiki/Garden_notes">garden notes</a>', view)
        self.assertIn('<a class="new" href="/edit/Nowhere_yet"', view)

    def test_a_hash_or_bracket_is_a_bad_title(self):
        for program in ("wiki", "edit", "history"):
            resp = server.get("/%s/C%%23" % program)
            self.assertEqual(resp.status, 400, program)
            self.assertIn('<h1>Bad title</h1><p>The requested page title contains the character "#"', resp.text)
        resp = server.post_form("/edit/C%23", {"content": "lost?"})
        self.assertEqual(resp.status, 400)


class Listings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        save("Zebra_Facts", "Stripes of the quagga were brown.\n", summary="zebra notes", author="Zoe")
        save("Quagga", "An extinct plains zebra.\n", summary="quagga notes", author="Quinn")

    def test_recent_changes_in_html_and_json(self):
        html = server.get("/recentchanges").text
        self.assertIn('<a href="/wiki/Zebra_Facts"><strong>Zebra Facts</strong></a>', html)
        self.assertIn('(<a href="/history/Quagga">hist</a>)', html)
        self.assertIn("(<em>zebra notes</em>)", html)

        changes = server.get("/recentchanges?format=json").json()
        by_page = {c["page"]: c for c in changes}
        self.assertEqual(by_page["Quagga"]["summary"], "quagga notes")
        self.assertIn("Zoe", by_page["Zebra_Facts"]["author"])
        self.assertEqual(len(server.get("/recentchanges?limit=1&format=json").json()), 1)
        accept = server.get("/recentchanges", headers={"Accept": "application/json"})
        self.assertIsInstance(accept.json(), list)

    def test_search_titles_and_texts(self):
        results = server.get("/search?q=quagga&format=json").json()
        self.assertEqual([r["title"] for r in results["results"]], ["Quagga", "Zebra_Facts"])
        self.assertEqual((results["total"], results["offset"]), (2, 0))
        snippet = next(r["snippet"] for r in results["results"] if r["title"] == "Zebra_Facts")
        self.assertIn("quagga", snippet)

        html = server.get("/search?q=QUAGGA").text
        self.assertIn("Found <strong>2</strong> result(s)", html)
        self.assertIn('<a href="/wiki/Zebra_Facts"><strong>Zebra Facts</strong></a>', html)

        none = server.get("/search?search=" + urllib.parse.quote("no such thing")).text
        self.assertIn("There were no results matching the query", none)
        self.assertIn('<a class="new" href="/edit/No_such_thing">create the page "no such thing"</a>', none)
        # No page can be titled with "<": nothing is offered to create.
        bad = server.get("/search?search=" + urllib.parse.quote("no such <thing>")).text
        self.assertIn("There were no results matching the query", bad)
        self.assertNotIn("create the page", bad)

    def test_api_actions(self):
        parsed = server.get("/api?action=parse&text=" + urllib.parse.quote("'''Hi''' [[Quagga]]")).json()
        self.assertEqual(parsed["parse"]["title"], "API")
        html = parsed["parse"]["text"]["*"]
        self.assertIn("Hi", html)
        self.assertIn('href="/wiki/Quagga"', html)

        page = server.get("/api?action=parse&page=Zebra_Facts").json()
        self.assertEqual(page["parse"]["title"], "Zebra_Facts")
        self.assertIn("Stripes of the quagga", page["parse"]["text"]["*"])

        suggest = server.get("/api?action=opensearch&search=Zeb").json()
        self.assertEqual(suggest, ["Zeb", ["Zebra_Facts"], [""], ["/wiki/Zebra_Facts"]])

        pages = server.get("/api?action=query&titles=quagga%7CNo_Such").json()["query"]["pages"]
        self.assertEqual(set(pages), {"1", "-2"})
        self.assertEqual(pages["1"]["title"], "Quagga")
        self.assertEqual(pages["1"]["revisions"][0]["slots"]["main"]["*"], "An extinct plains zebra.\n")
        self.assertEqual(pages["-2"], {"ns": 0, "title": "No_Such", "missing": ""})


class Welcome(unittest.TestCase):
    """The run command's first start: a wiki of its own, empty until then."""

    def test_an_empty_wiki_gets_the_welcome_page_once(self):
        with WikiServer(os.environ["HB_CGI_DIR"]) as fresh:
            welcome = [os.path.join(SOURCE_DIR, "scripts", "welcome.sh"), fresh.base_url]
            first = subprocess.run(welcome, check=True, capture_output=True, text=True)
            self.assertIn("Saved a welcome Main_Page and the Markup_Help page.", first.stdout)
            again = subprocess.run(welcome, check=True, capture_output=True, text=True)
            self.assertEqual(again.stdout, "")

            page = fresh.get("/wiki/Main_Page")
            self.assertEqual(page.status, 200)
            self.assertIn('<table class="wikitable">', page.text)
            self.assertIn('<div id="toc" class="toc">', page.text)
            self.assertIn('<a class="new" href="/edit/Ideas"', page.text)
            self.assertIn('<a href="/wiki/Main_Page">the start</a>', page.text)
            revisions = fresh.get("/history/Main_Page?format=json").json()
            self.assertEqual([r["summary"] for r in revisions], ["Welcome page"])

            help_page = fresh.get("/wiki/Markup_Help")
            self.assertEqual(help_page.status, 200)
            self.assertIn("<code>''italic''</code> gives <i>italic</i>", help_page.text.replace("&#39;", "'"))
            self.assertIn('href="/wiki/Markup_Help"', fresh.get("/edit/Sandbox").text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
