"""What every browser flow starts from: a real server with a wiki of its
own (wikiserver.py) and headless Chromium pointed at it, both gone after the
test; and the steps the flows share: open a path, click, wait for a page,
take a screenshot into the build folder (e2e-artifacts/), and check the
console for anything the content security policy refused.
"""

import os
import shutil
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from wikiserver import WikiServer

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
ARTIFACTS = os.path.join(os.environ.get("HB_BUILD_DIR", "."), "e2e-artifacts")


class BrowserCase(unittest.TestCase):
    # The window a flow starts with, and any further flags it wants.
    window_size = (1200, 1000)
    extra_flags = ()
    # lighttpd configuration lines put in front of the wiki's own.
    server_conf = ""

    def setUp(self):
        self.server = WikiServer(os.environ["HB_CGI_DIR"], self.server_conf).__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        profile = tempfile.mkdtemp(prefix="hb-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=%d,%d" % self.window_size,
                     "--user-data-dir=" + profile) + tuple(self.extra_flags):
            options.add_argument(flag)
        # The console, where the browser reports what the page's policy refused.
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.browser = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.addCleanup(self.browser.quit)
        self.browser.implicitly_wait(5)
        os.makedirs(ARTIFACTS, exist_ok=True)

    def open(self, path):
        self.browser.get(self.server.base_url + path)

    def click(self, xpath):
        self.browser.find_element(By.XPATH, xpath).click()

    def wait_for(self, path):
        WebDriverWait(self.browser, 30).until(expected_conditions.url_to_be(self.server.base_url + path))

    def screenshot(self, name):
        self.browser.save_screenshot(os.path.join(ARTIFACTS, name))

    def assert_no_policy_violation(self):
        """Fails on any console message about the content security policy
        since the last call."""
        refused = [e["message"] for e in self.browser.get_log("browser")
                   if "Content Security Policy" in e["message"] or "Refused to" in e["message"]]
        self.assertEqual(refused, [])
