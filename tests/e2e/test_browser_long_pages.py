"""Long pages and many pages, as a person meets them in headless Chromium
through the real server: editing one section from its heading's edit link
while someone else edits another, adding a section, following a page's
category to the category's page, and reading highlighted code, at a
desktop width and at a phone's in the dark scheme.  Screenshots go to the
build folder (e2e-artifacts/long-pages-*.png).
"""

import sys
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

import browser_case

PAGE = ("Intro to the allotment.\n"
        "== Beds ==\nFour raised beds.\n=== North bed ===\nLeeks.\n"
        "== Tools ==\nA spade and a fork.\n"
        "[[Category:Allotment|notes]]\n")


class LongPages(browser_case.BrowserCase):
    def save(self, title, content):
        resp = self.server.post_form("/edit/" + title, {"content": content, "summary": "", "author": "Tester"})
        self.assertEqual(resp.status, 302, resp.text)

    def dark_phone(self):
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 360, "height": 780, "deviceScaleFactor": 1, "mobile": True})

    def test_section_edit_category_and_code(self):
        self.save("Allotment", PAGE)
        self.save("Watering", "[[Category:Allotment]]\n<syntaxhighlight lang=\"sh\" line>\n"
                  "# water at dawn\nfor bed in north south; do\n  water \"$bed\" 10\ndone\n</syntaxhighlight>\n")

        # The edit link of "North bed" opens an editor holding that section.
        self.open("/wiki/Allotment")
        self.screenshot("long-pages-page.png")
        self.click("//h3[@id='North_bed']//a[normalize-space()='edit']")
        self.wait_for("/edit/Allotment?section=2")
        box = self.browser.find_element(By.ID, "wpTextbox1")
        self.assertEqual(box.get_attribute("value"), "=== North bed ===\nLeeks.\n")
        self.assertEqual(self.browser.find_element(By.ID, "wpSummary").get_attribute("value"), "/* North bed */ ")
        self.screenshot("long-pages-section-editor.png")

        # Meanwhile someone else changes another section.
        self.save("Allotment", PAGE.replace("A spade and a fork.", "A spade, a fork and a hoe."))

        box.clear()
        box.send_keys("=== North bed ===\nLeeks and onions.\n")
        self.click("//button[normalize-space()='Save page']")
        WebDriverWait(self.browser, 30).until(expected_conditions.url_contains("#North_bed"))
        self.assertRegex(self.browser.current_url, r"/wiki/Allotment\?merged=1&.*#North_bed$")
        text = self.browser.find_element(By.ID, "tsy-content-text").text
        self.assertIn("Leeks and onions.", text)
        self.assertIn("A spade, a fork and a hoe.", text)
        self.screenshot("long-pages-saved.png")

        # Add a section from the tab.
        self.click("//a[normalize-space()='Add section']")
        self.wait_for("/edit/Allotment?section=new")
        self.browser.find_element(By.ID, "wpSectionTitle").send_keys("Harvest")
        self.browser.find_element(By.ID, "wpTextbox1").send_keys("Beans in July.")
        self.click("//button[normalize-space()='Save page']")
        WebDriverWait(self.browser, 30).until(expected_conditions.url_contains("#Harvest"))
        self.assertEqual(self.browser.find_element(By.ID, "Harvest").text, "Harvest[edit]")

        # The category box leads to the category's page.
        self.click("//div[@id='catlinks']//a[normalize-space()='Allotment']")
        self.wait_for("/wiki/Category%3AAllotment")
        members = [a.text for a in self.browser.find_elements(By.CSS_SELECTOR, ".tsy-category-group a")]
        self.assertEqual(members, ["Allotment", "Watering"])
        self.screenshot("long-pages-category.png")

        self.click("//a[normalize-space()='Watering']")
        self.wait_for("/wiki/Watering")
        lines = self.browser.find_elements(By.CSS_SELECTOR, ".tsy-code-line")
        self.assertEqual(len(lines), 4)
        self.assertEqual(self.browser.find_element(By.CSS_SELECTOR, ".tsy-code pre").text.split("\n")[0],
                         "1# water at dawn")
        self.screenshot("long-pages-code.png")
        self.assert_no_policy_violation()

        self.dark_phone()
        for name, path in (("code", "/wiki/Watering"), ("category", "/wiki/Category:Allotment"),
                           ("section-editor", "/edit/Allotment?section=1"), ("page", "/wiki/Allotment")):
            self.open(path)
            self.screenshot("long-pages-dark-phone-%s.png" % name)
            wide, inner = self.browser.execute_script(
                "return [document.documentElement.scrollWidth, window.innerWidth];")
            self.assertLessEqual(wide, inner, name + " scrolls sideways")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
