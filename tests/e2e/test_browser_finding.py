"""Finding pages as a person would, in headless Chromium through the real
server: the list of all pages from the header, a page's "What links here",
and a search from the header box, paged, with the words marked in the
snippets.  Screenshots go to the build folder (e2e-artifacts/).
"""

import os
import shutil
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from wikiserver import WikiServer

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
ARTIFACTS = os.path.join(os.environ.get("HB_BUILD_DIR", "."), "e2e-artifacts")


class Finding(unittest.TestCase):
    def setUp(self):
        self.server = WikiServer(os.environ["HB_CGI_DIR"]).__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        profile = tempfile.mkdtemp(prefix="hb-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1200,1000", "--user-data-dir=" + profile):
            options.add_argument(flag)
        self.browser = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.addCleanup(self.browser.quit)
        self.browser.implicitly_wait(5)
        os.makedirs(ARTIFACTS, exist_ok=True)

    def save(self, title, content):
        resp = self.server.post_form("/edit/" + title, {"content": content, "summary": "", "author": "Tester"})
        self.assertEqual(resp.status, 302, resp.text)

    def click(self, xpath):
        self.browser.find_element(By.XPATH, xpath).click()

    def wait_for(self, path):
        WebDriverWait(self.browser, 30).until(expected_conditions.url_to_be(self.server.base_url + path))

    def screenshot(self, name):
        self.browser.save_screenshot(os.path.join(ARTIFACTS, name))

    def test_all_pages_backlinks_and_a_ranked_paged_search(self):
        self.save("Compost_Heap", "== Layers ==\nGreen and brown layers feed the garden beds.")
        self.save("Garden_Notes", "Tomatoes need sun. See [[Compost Heap]].")
        self.save("Garden_Notes/Spring", "Sow the garden beds in spring.")
        for i in range(22):
            self.save("Note_%02d" % i, "A note about the garden.")

        self.browser.get(self.server.base_url + "/wiki/Garden_Notes")
        self.click("//nav[@class='tsy-nav-links']/a[normalize-space()='All Pages']")
        self.wait_for("/pages")
        spring = self.browser.find_element(By.XPATH, "//a[@href='/wiki/Garden_Notes']/following-sibling::ul//a")
        self.assertEqual(spring.text, "Spring")
        box = self.browser.find_element(By.ID, "tsy-prefix")
        box.send_keys("garden", Keys.ENTER)
        self.wait_for("/pages?prefix=garden")
        titles = [a.text for a in self.browser.find_elements(By.CSS_SELECTOR, ".tsy-letter a")]
        self.assertEqual(titles, ["Garden Notes", "Spring"])
        self.screenshot("all-pages.png")

        self.click("//a[normalize-space()='Garden Notes']")
        self.wait_for("/wiki/Garden_Notes")
        self.click("//a[normalize-space()='Compost Heap']")
        self.wait_for("/wiki/Compost_Heap")
        self.click("//a[normalize-space()='What links here']")
        self.wait_for("/links/Compost_Heap")
        linkers = [a.text for a in self.browser.find_elements(By.CSS_SELECTOR, ".tsy-backlinks a")]
        self.assertEqual(linkers, ["Garden Notes"])
        self.screenshot("what-links-here.png")

        box = self.browser.find_element(By.CSS_SELECTOR, "header input[name='q']")
        box.send_keys("garden", Keys.ENTER)
        self.wait_for("/search?q=garden")
        results = [a.text for a in self.browser.find_elements(By.CSS_SELECTOR, ".tsy-search-title a")]
        self.assertEqual(len(results), 20)
        # the titles first; the subpage also names the garden in its text
        self.assertEqual(results[:2], ["Garden Notes/Spring", "Garden Notes"])
        self.assertIn("Found 25 result(s), showing 1 to 20", self.browser.page_source.replace("<strong>", "")
                      .replace("</strong>", ""))
        marks = {m.text.lower() for m in self.browser.find_elements(By.TAG_NAME, "mark")}
        self.assertEqual(marks, {"garden"})
        self.screenshot("search.png")
        self.click("//a[@rel='next']")
        self.wait_for("/search?q=garden&offset=20")
        self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, ".tsy-search-title a")), 5)

        box = self.browser.find_element(By.CSS_SELECTOR, "header input[name='q']")
        box.send_keys('"garden beds"', Keys.ENTER)
        results = [a.text for a in self.browser.find_elements(By.CSS_SELECTOR, ".tsy-search-title a")]
        self.assertEqual(results, ["Compost Heap", "Garden Notes/Spring"])

    def test_a_phone_width_scrolls_only_downwards(self):
        self.save("Garden_Notes", "== One ==\nA [https://example.org/a/very/long/address/that/goes/on site].\n"
                  "== Two ==\ntext\n== Three ==\ntext")
        self.browser.set_window_size(360, 800)
        for path, name in (("/wiki/Garden_Notes", "phone-page.png"), ("/edit/Garden_Notes", "phone-editor.png"),
                           ("/search?q=garden", "phone-search.png"), ("/pages", "phone-all-pages.png"),
                           ("/recentchanges", "phone-recent-changes.png")):
            self.browser.get(self.server.base_url + path)
            wide = self.browser.execute_script(
                "return [document.documentElement.scrollWidth, document.documentElement.clientWidth];")
            self.assertLessEqual(wide[0], wide[1], path)
            self.assertEqual(len(self.browser.find_elements(By.TAG_NAME, "main")), 1, path)
            self.screenshot(name)
        skip = self.browser.find_element(By.CLASS_NAME, "tsy-skip")
        self.assertEqual(skip.get_attribute("href"), self.server.base_url + "/recentchanges#tsy-main")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
