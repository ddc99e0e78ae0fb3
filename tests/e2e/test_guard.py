"""The wiki on a network, through lighttpd and mod_cgi: no page of another
site can change it, every HTML reply carries its content security policy,
the server's login is the author, the read-only switch refuses every write,
and page files that are symbolic links are never followed.
"""

import os
import subprocess
import tempfile
import unittest
import urllib.parse

from wikiserver import SOURCE_DIR, WikiServer

CGI_DIR = os.environ["HB_CGI_DIR"]
FORM = {"Content-Type": "application/x-www-form-urlencoded"}


def git(root, *args):
    return subprocess.run(["git", "-C", root] + list(args), capture_output=True, text=True,
                          check=True).stdout


def commits(server):
    """How many commits the wiki has; 0 before the first."""
    done = subprocess.run(["git", "-C", server.wiki_root, "rev-list", "--count", "--all"],
                          capture_output=True, text=True)
    return int(done.stdout) if done.returncode == 0 else 0


def form(**fields):
    return urllib.parse.urlencode(fields).encode()


class CrossSiteWrites(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = WikiServer(CGI_DIR).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def post(self, headers, body=None, path="/edit/Target"):
        return self.server.request("POST", path, body=body or form(content="changed"),
                                   headers=dict(FORM, **headers))

    def test_another_site_cannot_write(self):
        self.assertEqual(self.post({}).status, 302)
        before = commits(self.server)
        own = "http://127.0.0.1:%d" % self.server.port
        refused = [
            {"Sec-Fetch-Site": "cross-site"},
            {"Sec-Fetch-Site": "same-site"},
            # Sec-Fetch-Site wins over an Origin that looks like our own.
            {"Sec-Fetch-Site": "cross-site", "Origin": own},
            {"Origin": "http://evil.example"},
            {"Origin": "https://127.0.0.1:%d" % self.server.port},
            {"Origin": "http://127.0.0.1:%d" % (self.server.port + 1)},
            {"Origin": "http://127.0.0.1"},
            {"Origin": "null"},
        ]
        for headers in refused:
            for body in (form(content="evil"), b'{"content":"evil"}', b"evil"):
                resp = self.post(headers, body)
                self.assertEqual(resp.status, 403, (headers, body))
                self.assertIn("Cross-site request refused", resp.text)
            json_resp = self.post(headers, path="/edit/Target?format=json")
            self.assertEqual(json_resp.status, 403)
            self.assertIn("Cross-site request refused", json_resp.json()["error"])
        self.assertEqual(commits(self.server), before)
        self.assertEqual(self.server.get("/wiki/Target?format=json").json()["content"], "changed")

    def test_same_site_and_scripts_can_write(self):
        own = "http://127.0.0.1:%d" % self.server.port
        allowed = [
            {},
            {"Sec-Fetch-Site": "same-origin"},
            {"Sec-Fetch-Site": "none"},
            {"Origin": own},
            {"Sec-Fetch-Site": "same-origin", "Origin": own},
        ]
        for n, headers in enumerate(allowed):
            resp = self.post(headers, form(content="text %d" % n), path="/edit/Own_Site")
            self.assertEqual(resp.status, 302, (headers, resp.text))
            self.assertEqual(self.server.get("/wiki/Own_Site?format=json").json()["content"], "text %d" % n)

    def test_a_get_never_writes(self):
        before = commits(self.server)
        resp = self.server.get("/edit/Get_Write?content=x", headers={"Sec-Fetch-Site": "cross-site"})
        self.assertEqual(resp.status, 200)
        self.assertEqual(commits(self.server), before)


class SecurityHeaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = WikiServer(CGI_DIR).__enter__()
        cls.server.post_form("/edit/Main_Page", {"content": "Hello [[Other]]"})

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_every_html_reply_has_the_policy(self):
        for path in ["/wiki/Main_Page", "/wiki/Missing", "/edit/Main_Page", "/history/Main_Page",
                     "/recentchanges", "/search?q=hello", "/search?q=nothing"]:
            resp = self.server.get(path)
            self.assertIn("text/html", resp.header("Content-Type"), path)
            policy = resp.header("Content-Security-Policy")
            directives = dict((d.strip().split(" ", 1) + [""])[:2] for d in policy.split(";"))
            self.assertTrue(directives["script-src"].startswith("'nonce-"), (path, policy))
            self.assertEqual(directives["object-src"], "'none'")
            self.assertEqual(directives["frame-ancestors"], "'none'")
            self.assertEqual(directives["form-action"], "'self'")
            self.assertEqual(directives["base-uri"], "'none'")
            self.assertIn("*", directives["img-src"])
            self.assertEqual(resp.header("X-Content-Type-Options"), "nosniff")
            self.assertEqual(resp.header("Referrer-Policy"), "same-origin")
            # Every script of the page carries this reply's nonce.
            nonce = directives["script-src"][len("'nonce-"):-1]
            self.assertEqual(resp.text.count("<script"), resp.text.count('<script nonce="%s">' % nonce), path)
            self.assertNotIn(" onclick=", resp.text)

    def test_json_replies_are_not_sniffed(self):
        for path in ["/wiki/Main_Page?format=json", "/api?action=query&titles=Main_Page",
                     "/search?q=hello&format=json", "/recentchanges?format=json"]:
            resp = self.server.get(path)
            self.assertIn("application/json", resp.header("Content-Type"), path)
            self.assertEqual(resp.header("X-Content-Type-Options"), "nosniff", path)

    def test_each_reply_has_its_own_nonce(self):
        first = self.server.get("/edit/Main_Page").header("Content-Security-Policy")
        second = self.server.get("/edit/Main_Page").header("Content-Security-Policy")
        self.assertNotEqual(first, second)


class LoginIsTheAuthor(unittest.TestCase):
    """The login block the installed lighttpd configuration carries, with a
    password file of the test's own."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="hb-login-")
        users = os.path.join(cls.tmp.name, "htpasswd")
        subprocess.run(["htpasswd", "-b", "-c", users, "alice", "wonder"], check=True, capture_output=True)
        with open(os.path.join(SOURCE_DIR, "deploy", "lighttpd-login.conf.in")) as f:
            login = (f.read().replace("@HTPASSWD_FILE@", users)
                     .replace("@MAX_BODY_KBYTES@", "10240").replace("@MAX_BODY_BYTES@", "10485760")
                     .replace("@UPLOAD_BODY_KBYTES@", "25664").replace("@MAX_UPLOAD_BYTES@", "26214400"))
        cls.server = WikiServer(CGI_DIR, extra_conf=login).__enter__()
        cls.alice = {"Authorization": "Basic YWxpY2U6d29uZGVy"}  # alice:wonder

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        cls.tmp.cleanup()

    def test_writes_ask_for_a_login_reading_does_not(self):
        resp = self.server.request("POST", "/edit/Locked", body=form(content="x"), headers=FORM)
        self.assertEqual(resp.status, 401)
        self.assertEqual(self.server.get("/edit/Locked").status, 401)
        self.assertEqual(self.server.get("/wiki/Locked").status, 404)
        self.assertEqual(self.server.get("/recentchanges").status, 200)
        bad = self.server.request("POST", "/edit/Locked", body=form(content="x"),
                                  headers=dict(FORM, Authorization="Basic YWxpY2U6d3Jvbmc="))
        self.assertEqual(bad.status, 401)
        self.assertEqual(self.server.get("/wiki/Locked").status, 404)

    def test_the_login_overrides_the_submitted_author(self):
        resp = self.server.request("POST", "/edit/Signed", body=form(content="mine", author="Mallory <m@evil>"),
                                   headers=dict(FORM, **self.alice))
        self.assertEqual(resp.status, 302, resp.text)
        self.assertEqual(git(self.server.wiki_root, "log", "-1", "--format=%an <%ae>"),
                         "alice <alice@halbrin.local>\n")
        editor = self.server.get("/edit/Signed", headers=self.alice)
        self.assertIn("Saving as <strong>alice</strong>", editor.text)
        self.assertNotIn('name="author"', editor.text)
        self.assertIn("Logged in as <strong>alice</strong>", editor.text)


class ReadOnly(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A wiki with a page, made before it is served read-only.
        cls.server = WikiServer(CGI_DIR, extra_conf='setenv.add-environment += ("WIKI_READ_ONLY" => "1")\n')
        root = cls.server.wiki_root
        os.makedirs(os.path.join(root, "pages"))
        with open(os.path.join(root, "pages", "Published.wiki"), "w") as f:
            f.write("Read me. [[Unwritten]]")
        git(root, "init", "-q")
        git(root, "add", "pages")
        git(root, "-c", "user.name=x", "-c", "user.email=x@x", "commit", "-qm", "published")
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_every_write_is_refused(self):
        before = commits(self.server)
        for path, body, headers in [
                ("/edit/Published", form(content="changed"), FORM),
                ("/edit/Published", b'{"content":"changed"}', {"Content-Type": "application/json"}),
                ("/edit/Published", b"changed", {"Content-Type": "text/plain"}),
                ("/edit/New_Page", form(content="new"), FORM),
                ("/edit/Published?format=json", form(content="changed"), FORM)]:
            resp = self.server.request("POST", path, body=body, headers=headers)
            self.assertEqual(resp.status, 403, (path, body))
            self.assertIn("read-only", resp.text)
        self.assertEqual(commits(self.server), before)
        self.assertEqual(self.server.get("/wiki/Published?format=json").json()["content"],
                         "Read me. [[Unwritten]]")

    def test_edit_controls_are_hidden(self):
        view = self.server.get("/wiki/Published")
        self.assertEqual(view.status, 200)
        self.assertNotIn('href="/edit/Published"', view.text)
        missing = self.server.get("/wiki/Unwritten")
        self.assertNotIn("create this page", missing.text)
        self.assertNotIn("Create page", missing.text)
        search = self.server.get("/search?q=nothing+here")
        self.assertNotIn("create the page", search.text)
        source = self.server.get("/edit/Published")
        self.assertIn("read-only", source.text)
        self.assertNotIn("<form", source.text.split('id="tsy-content-text"')[1])
        self.assertIn("readonly>Read me.", source.text)


class SymbolicLinks(unittest.TestCase):
    """A page file and a page folder that are links out of the wiki, as a
    pushed commit could hold them."""

    @classmethod
    def setUpClass(cls):
        cls.server = WikiServer(CGI_DIR).__enter__()
        cls.server.post_form("/edit/Main_Page", {"content": "home"})
        cls.outside = tempfile.TemporaryDirectory(prefix="hb-outside-")
        with open(os.path.join(cls.outside.name, "secret.wiki"), "w") as f:
            f.write("TOPSECRET")
        pages = os.path.join(cls.server.wiki_root, "pages")
        os.symlink(os.path.join(cls.outside.name, "secret.wiki"), os.path.join(pages, "Secret.wiki"))
        os.symlink("../.git/config", os.path.join(pages, "Config.wiki"))
        os.symlink(cls.outside.name, os.path.join(pages, "Folder"))
        git(cls.server.wiki_root, "add", "pages")
        git(cls.server.wiki_root, "-c", "user.name=x", "-c", "user.email=x@x", "commit", "-qm", "links")

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        cls.outside.cleanup()

    def test_nothing_outside_the_wiki_is_shown(self):
        # The searches name part of each secret only, since a search page
        # shows its query.
        for path in ["/wiki/Secret", "/wiki/Config", "/wiki/Folder/secret", "/edit/Secret", "/edit/Folder/secret",
                     "/wiki/Secret?format=json", "/search?q=OPSECRE", "/search?q=epositoryformatversio",
                     "/search?q=OPSECRE&format=json", "/search?q=ecre&format=json", "/api?action=query&titles=Secret|Config|Folder/secret",
                     "/api?action=parse&page=Secret", "/api?action=opensearch&search=S"]:
            resp = self.server.get(path)
            self.assertNotIn("TOPSECRET", resp.text, path)
            self.assertNotIn("repositoryformatversion", resp.text, path)
        self.assertEqual(self.server.get("/wiki/Secret").status, 404)

    def test_nothing_outside_the_wiki_is_written(self):
        before = commits(self.server)
        for title in ["Secret", "Config", "Folder/secret", "Folder/New"]:
            resp = self.server.post_form("/edit/" + title, {"content": "overwritten"})
            self.assertEqual(resp.status, 500, title)
        self.assertEqual(os.listdir(self.outside.name), ["secret.wiki"])
        with open(os.path.join(self.outside.name, "secret.wiki")) as f:
            self.assertEqual(f.read(), "TOPSECRET")
        with open(os.path.join(self.server.wiki_root, ".git", "config")) as f:
            self.assertIn("repositoryformatversion", f.read())
        self.assertEqual(commits(self.server), before)


if __name__ == "__main__":
    unittest.main()
