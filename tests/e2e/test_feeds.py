"""The Atom feeds through lighttpd, read by a real XML parser: the whole
wiki's recent changes and one page's history, each checked for the
elements Atom 1.0 requires, and each entry's link followed to its diff.
"""

import os
import re
import sys
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

from wikiserver import WikiServer

ATOM = "{http://www.w3.org/2005/Atom}"
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$")


class Feeds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = WikiServer(os.environ["HB_CGI_DIR"]).__enter__()
        for title, text, summary, author in (
                ("Feed_Page", "first text", "created <here> & now", "Ann"),
                ("Other_Page", "other", "", "Bob"),
                ("Feed_Page", "second text", "second", "Cy")):
            resp = cls.server.post_form("/edit/" + title, {"content": text, "summary": summary, "author": author})
            assert resp.status == 302, resp.text

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def feed(self, path):
        resp = self.server.get(path)
        self.assertEqual(resp.status, 200)
        self.assertEqual(resp.header("Content-Type"), "application/atom+xml; charset=utf-8")
        root = ET.fromstring(resp.body)
        self.assertEqual(root.tag, ATOM + "feed")
        for name in ("id", "title", "updated"):
            self.assertEqual(len(root.findall(ATOM + name)), 1, name)
        self.assertRegex(root.find(ATOM + "updated").text, RFC3339)
        self.assertTrue(root.find(ATOM + "id").text.startswith("http://"))
        self.assertIn("self", [l.get("rel") for l in root.findall(ATOM + "link")])
        entries = root.findall(ATOM + "entry")
        for e in entries:
            for name in ("id", "title", "updated", "summary"):
                self.assertEqual(len(e.findall(ATOM + name)), 1, name)
            self.assertRegex(e.find(ATOM + "updated").text, RFC3339)
            self.assertTrue(e.find(ATOM + "author/" + ATOM + "name").text)
            self.assertTrue(e.find(ATOM + "link").get("href").startswith("http://"))
        return entries

    def follow(self, entry):
        url = urllib.parse.urlsplit(entry.find(ATOM + "link").get("href"))
        return self.server.get(url.path + "?" + url.query)

    def test_recent_changes_feed(self):
        entries = self.feed("/recentchanges?format=atom")
        self.assertEqual([e.find(ATOM + "title").text for e in entries], ["Feed Page", "Other Page", "Feed Page"])
        self.assertEqual([e.find(ATOM + "author/" + ATOM + "name").text for e in entries], ["Cy", "Bob", "Ann"])
        self.assertEqual(entries[2].find(ATOM + "summary").text, "created <here> & now")
        self.assertIn("/history/Feed_Page?oldid=", entries[0].find(ATOM + "link").get("href"))
        diff = self.follow(entries[0])
        self.assertEqual(diff.status, 200)
        self.assertIn("diff-addedline", diff.text)
        self.assertIn("second", diff.text)
        self.assertEqual(self.follow(entries[2]).status, 200)
        page = self.server.get("/wiki/Feed_Page").text
        self.assertIn('<link rel="alternate" type="application/atom+xml" title="Recent changes" '
                      'href="/recentchanges?format=atom">', page)
        self.assertIn('href="/history/Feed_Page?format=atom">', page)

    def test_page_history_feed(self):
        entries = self.feed("/history/Feed_Page?format=atom")
        self.assertEqual([e.find(ATOM + "summary").text for e in entries], ["second", "created <here> & now"])
        self.assertEqual(self.follow(entries[0]).status, 200)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
