"""Every page a reader meets, checked in headless Chromium through the real
server by the accessibility engine axe-core (tests/e2e/package.json; the
README's test command installs it): the page view, the editor, the
history, a diff, search results, all pages and recent changes, each in the
light and the dark colour scheme and at a desktop and a phone width.  None
may break a rule of serious or critical impact, and at the phone width none
may scroll sideways.  A screenshot of each goes to e2e-artifacts/
(access-<scheme>-<width>-<page>.png).
"""

import base64
import os
import sys
import unittest

from selenium.webdriver.common.by import By

import browser_case

AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_modules", "axe-core", "axe.min.js")

SCHEMES = ("light", "dark")
# name, viewport width and height, and whether the browser behaves as a
# phone's (the page's viewport meta then sets its layout width).
SCREENS = (("desktop", 1280, 900, False), ("phone", 360, 780, True))
GRAVE = ("serious", "critical")

# axe.run's answer, handed back through the asynchronous script's callback;
# an error inside axe comes back as its text.
RUN_AXE = """
var done = arguments[arguments.length - 1];
axe.run(document, {resultTypes: ['violations']}).then(
  function (r) { done(r.violations); },
  function (e) { done(String(e)); });
"""


def describe(violation):
    """One line per element that breaks the rule, as axe explains it."""
    nodes = "".join("\n    %s: %s" % (" ".join(n["target"]), n["failureSummary"].replace("\n", " "))
                    for n in violation["nodes"])
    return "%s (%s) %s%s" % (violation["id"], violation["impact"], violation["help"], nodes)


class Accessible(browser_case.BrowserCase):
    window_size = (1280, 900)
    extra_flags = ("--hide-scrollbars",)

    def setUp(self):
        try:
            with open(AXE, encoding="utf-8") as f:
                self.axe = f.read()
        except FileNotFoundError:
            self.fail("axe-core is not installed (%s): scripts/deps.sh test installs it "
                      "(npm ci --prefix tests/e2e)" % AXE)
        super().setUp()
        self.browser.set_script_timeout(60)

    def save(self, title, content, summary):
        resp = self.server.post_form("/edit/" + title, {"content": content, "summary": summary,
                                                         "author": "Tester"})
        self.assertEqual(resp.status, 302, resp.text)

    def emulate(self, scheme, screen):
        _, width, height, phone = screen
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": scheme}]})
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": phone})

    def grave_violations(self):
        """The rules of serious or critical impact that the open page breaks."""
        self.browser.execute_script(self.axe)
        found = self.browser.execute_async_script(RUN_AXE)
        if isinstance(found, str):
            self.fail("axe-core failed: " + found)
        return [describe(v) for v in found if v["impact"] in GRAVE]

    def screenshot(self, name):
        """The whole page, below the fold too."""
        shot = self.browser.execute_cdp_cmd("Page.captureScreenshot",
                                            {"format": "png", "captureBeyondViewport": True})
        with open(os.path.join(browser_case.ARTIFACTS, name), "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def test_every_page_in_both_schemes_at_desktop_and_phone_widths(self):
        self.save("Compost_Heap", "Layers of green and brown feed the garden.", "start")
        self.save("Garden_Notes",
                  "Tomatoes need '''full sun'''. See [[Compost Heap]] and [[Seed Swap]], or "
                  "[https://example.org/a/very/long/address/that/goes/on/and/on/for/a/while the club].\n"
                  "== Spring ==\nSow in the garden beds.\n=== Seeds ===\nPeas and beans.\n"
                  "==== Peas ====\nEarly.\n== Summer ==\n"
                  '{| class="wikitable"\n|-\n! Crop !! Month\n|-\n| Garlic || October\n|}\n'
                  "<pre>a preformatted line that is much longer than a phone is wide, kept as it is</pre>\n"
                  "[[Category:Gardening]]\n",
                  "first planting")
        self.save("Watering_Script",
                  "A timer for the beds, <source lang=\"python\" inline>water(beds, minutes=10)</source>:\n"
                  '<syntaxhighlight lang="python" line start="3" highlight="2">\n'
                  "# every morning, unless it rained (a long comment that a phone cannot show whole)\n"
                  "def water(beds, minutes=10):\n"
                  "    for bed in beds:\n"
                  "        bed.open_valve(\"main\", seconds=60 * minutes)  # 'TODO' check flow\n"
                  "    return len(beds)\n"
                  "</syntaxhighlight>\n"
                  "<source lang=\"cpp\">\n#include <cstdio>\nint main() { std::printf(\"%d\\n\", 42); return 0; }\n</source>\n"
                  "[[Category:Gardening|timer]] [[Category:Scripts]]\n",
                  "script")
        self.save("Garden_Notes",
                  "Tomatoes need '''full sun''' and water. See [[Compost Heap]] and [[Seed Swap]].\n"
                  "== Spring ==\nSow in the garden beds.\n=== Seeds ===\nPeas and beans.\n"
                  "==== Peas ====\nEarly.\n== Summer ==\nPlant garlic in October.\n",
                  "watering")

        self.browser.get(self.server.base_url + "/history/Garden_Notes")
        revisions = [r.get_attribute("value")
                     for r in self.browser.find_elements(By.CSS_SELECTOR, "input[name='diff']")]
        self.assertEqual(len(revisions), 2)
        pages = (("page", "/wiki/Garden_Notes"), ("editor", "/edit/Garden_Notes"),
                 ("history", "/history/Garden_Notes"),
                 ("diff", "/history/Garden_Notes?oldid=%s&diff=%s" % (revisions[1], revisions[0])),
                 ("search", "/search?q=garden"), ("all-pages", "/pages"),
                 ("recent-changes", "/recentchanges"), ("what-links-here", "/links/Compost_Heap"),
                 ("code", "/wiki/Watering_Script"), ("category", "/wiki/Category:Gardening"),
                 ("section-editor", "/edit/Garden_Notes?section=1"),
                 ("new-section", "/edit/Garden_Notes?section=new"))

        for scheme in SCHEMES:
            for screen in SCREENS:
                self.emulate(scheme, screen)
                for name, path in pages:
                    with self.subTest(scheme=scheme, screen=screen[0], page=name):
                        self.browser.get(self.server.base_url + path)
                        self.screenshot("access-%s-%s-%s.png" % (scheme, screen[0], name))
                        grave = self.grave_violations()
                        self.assertEqual(grave, [], "\n" + "\n".join(grave))
                        if screen[0] == "phone":
                            wide, inner = self.browser.execute_script(
                                "return [document.documentElement.scrollWidth, window.innerWidth];")
                            self.assertLessEqual(wide, inner, "the page scrolls sideways")

    def test_controls_have_names_a_screen_reader_speaks(self):
        self.save("Garden_Notes", "== Spring ==\n=== Seeds ===\n==== Peas ====\n== Summer ==\n", "start")
        self.save("Garden_Notes", "== Spring ==\n=== Seeds ===\n== Summer ==\n", "less")

        self.browser.get(self.server.base_url + "/edit/Garden_Notes")
        buttons = self.browser.find_elements(By.CSS_SELECTOR, ".tsy-edit-toolbar button")
        self.assertEqual([b.accessible_name for b in buttons],
                         ["Bold", "Italic", "Internal link", "Heading", "Table"])
        named = {"wpTextbox1": "Page text", "wpSummary": "Summary:", "wpAuthor": "Author:"}
        for field, label in named.items():
            self.assertEqual(self.browser.find_element(By.ID, field).accessible_name, label, field)

        self.browser.get(self.server.base_url + "/history/Garden_Notes")
        radios = self.browser.find_elements(By.CSS_SELECTOR, "ul.tsy-history input[type='radio']")
        self.assertEqual(len(radios), 4)
        for radio in radios:
            self.assertRegex(radio.accessible_name, "^Compare (from|to) ")

        # The contents follow the headings' ranks: Seeds under Spring.
        self.browser.get(self.server.base_url + "/wiki/Garden_Notes")
        nested = self.browser.find_elements(By.CSS_SELECTOR, "#toc > ul > li > ul > li .toctext")
        self.assertEqual([n.text for n in nested], ["Seeds"])
        self.assertEqual(self.browser.find_element(By.LINK_TEXT, "1.1 Seeds").get_attribute("href"),
                         self.server.base_url + "/wiki/Garden_Notes#Seeds")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
