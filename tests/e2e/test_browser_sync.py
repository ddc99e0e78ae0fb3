"""The sync with another copy as a person meets it, in headless Chromium
through the real server: a page edited on the same line here and on a
second wiki (halbrin-sync, as a timer runs it) shows the notice of a
version that could not be merged, with the difference; one click takes the
other version, and the notice goes; /sync shows the status.  Screenshots,
at a phone width and in the dark scheme too, go to e2e-artifacts/
(sync-*.png).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from selenium.webdriver.common.by import By

import browser_case

BUILD_DIR = os.environ.get("HB_BUILD_DIR", ".")
SYNC = os.path.join(BUILD_DIR, "bin", "halbrin-sync")


class SyncFlow(browser_case.BrowserCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="hb-sync-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.remote = os.path.join(self.tmp, "remote.git")
        subprocess.run(["git", "init", "-q", "--bare", "-b", "main", self.remote], check=True)
        self.server_conf = ('setenv.add-environment += ("WIKI_SYNC_REMOTE" => "%s", '
                            '"WIKI_SYNC_BRANCH" => "main")\n' % self.remote)
        super().setUp()

    def sync_laptop(self):
        """A round of the second copy, a wiki of its own on this machine."""
        env = dict(os.environ, WIKI_SYNC_REMOTE=self.remote, WIKI_SYNC_BRANCH="main")
        subprocess.run([SYNC, os.path.join(self.tmp, "laptop")], env=env, check=True)

    def post(self, path, fields):
        resp = self.server.post_form(path, fields)
        self.assertIn(resp.status, (302, 303), resp.text)

    def test_conflict_notice_takes_the_other_version_and_the_status_page(self):
        self.post("/edit/Plan", {"content": "Monday: garden\nTuesday: market\n", "summary": "", "author": "Ann"})
        self.post("/sync", {})
        self.sync_laptop()
        laptop_page = os.path.join(self.tmp, "laptop", "pages", "Plan.wiki")
        with open(laptop_page, "w") as f:
            f.write("Monday: garden\nTuesday: library\n")
        self.sync_laptop()
        self.post("/edit/Plan", {"content": "Monday: garden\nTuesday: cinema\n", "summary": "", "author": "Ann"})
        self.post("/sync", {})

        self.open("/wiki/Plan")
        notice = self.browser.find_element(By.ID, "sync-conflict-notice")
        self.assertIn("This page has a version from another copy that could not be merged", notice.text)
        self.assertIn("cinema", self.browser.page_source)
        self.click("//details[ancestor::*[@id='sync-conflict-notice']]/summary")
        table = notice.find_element(By.CLASS_NAME, "diff-table")
        self.assertIn("library", table.text)
        self.assertIn("cinema", table.text)
        self.screenshot("sync-notice.png")
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        self.screenshot("sync-notice-dark.png")
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        self.browser.set_window_size(360, 800)
        wide = self.browser.execute_script(
            "return [document.documentElement.scrollWidth, document.documentElement.clientWidth];")
        self.assertLessEqual(wide[0], wide[1])
        self.screenshot("sync-notice-phone.png")
        self.browser.set_window_size(*self.window_size)

        self.open("/sync")
        status = self.browser.find_element(By.CLASS_NAME, "tsy-sync-status").text
        self.assertIn(self.remote, status)
        self.assertEqual([a.text for a in self.browser.find_elements(By.CSS_SELECTOR, ".tsy-sync-conflicts a")],
                         ["Plan"])
        self.screenshot("sync-status.png")

        self.open("/wiki/Plan")
        self.click("//button[normalize-space()='Use the other version']")
        self.wait_for("/wiki/Plan")
        self.assertEqual(self.browser.find_elements(By.ID, "sync-conflict-notice"), [])
        self.assertIn("library", self.browser.page_source)
        self.assert_no_policy_violation()

    def test_a_file_in_conflict_shows_the_notice_on_its_page(self):
        def upload(data):
            resp = self.server.request("POST", "/upload?format=json&name=Notes.txt", body=data,
                                       headers={"Content-Type": "application/octet-stream"})
            self.assertEqual(resp.status, 200, resp.text)

        upload(b"first\n")
        self.post("/sync", {})
        self.sync_laptop()
        with open(os.path.join(self.tmp, "laptop", "files", "Notes.txt"), "w") as f:
            f.write("from the laptop\n")
        self.sync_laptop()
        upload(b"from the server\n")
        self.post("/sync", {})

        self.open("/wiki/File:Notes.txt")
        notice = self.browser.find_element(By.ID, "sync-conflict-notice")
        self.assertIn("This file has a version from another copy that could not be merged", notice.text)
        self.assertEqual([a.text for a in notice.find_elements(By.TAG_NAME, "a")],
                         ["this copy's", "the other copy's"])
        self.screenshot("sync-file-notice.png")
        self.browser.set_window_size(360, 800)
        wide = self.browser.execute_script(
            "return [document.documentElement.scrollWidth, document.documentElement.clientWidth];")
        self.assertLessEqual(wide[0], wide[1])
        self.screenshot("sync-file-notice-phone.png")
        self.browser.set_window_size(*self.window_size)
        self.click("//button[normalize-space()='Use the other version']")
        self.wait_for("/wiki/File%3ANotes.txt")
        self.assertEqual(self.browser.find_elements(By.ID, "sync-conflict-notice"), [])
        self.assertEqual(self.server.request("GET", "/media/Notes.txt").text, "from the laptop\n")
        self.assert_no_policy_violation()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
