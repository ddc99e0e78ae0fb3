"""Finding pages as a person would, in headless Chromium through the real
server: the list of all pages from the header, a page's "What links here",
and a search from the header box, paged, with the words marked in the
snippets.  Screenshots go to the build folder (e2e-artifacts/).
"""

import sys
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import browser_case


class Finding(browser_case.BrowserCase):
    def save(self, title, content):
        resp = self.server.post_form("/edit/" + title, {"content": content, "summary": "", "author": "Tester"})
        self.assertEqual(resp.status, 302, resp.text)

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
