"""A person's first page, in headless Chromium through the real server: open
a missing page, create it with the editor's toolbar, read the result, change
it and compare the two revisions.  Then two people editing one page at once:
one edit merged with the other, one in conflict with it and resolved; and a
long history read a page of 50 revisions at a time.
Screenshots of the editor, the page, the comparison, the merge notice and
the conflict are left in the build folder (e2e-artifacts/).  Every page
works under its content security policy: the console reports no violation.
"""

import os
import subprocess
import sys
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

import browser_case


class FirstPage(browser_case.BrowserCase):
    def toolbar(self, face):
        """Clicks a toolbar button; it selects what it inserted, so typing next replaces that."""
        self.click("//div[@class='tsy-edit-toolbar']/button[normalize-space()='%s']" % face)

    def type(self, *keys):
        ActionChains(self.browser).send_keys(*keys).perform()

    def next_line(self):
        """Moves the caret past what the toolbar inserted after the selection."""
        self.type(Keys.END, Keys.ARROW_RIGHT)

    def save_page(self, title):
        """Submits the editor and waits for the redirect to the saved page."""
        self.click("//button[normalize-space()='Save page']")
        self.wait_for("/wiki/" + title)

    def test_create_with_the_toolbar_then_compare_revisions(self):
        self.open("/wiki/Garden_Notes")
        self.assertIn("There is currently no text in this page.", self.browser.page_source)
        self.click("//a[normalize-space()='Create page']")
        self.wait_for("/edit/Garden_Notes")

        self.browser.find_element(By.ID, "wpTextbox1").click()
        self.type("Tomatoes need ")
        self.toolbar("B")
        self.type("full sun", Keys.END, ". See [[Compost Heap]].")
        for heading in ("Spring", "Summer", "Autumn"):
            self.toolbar("H2")
            self.type(heading)
            self.next_line()
            self.type("Work for the %s." % heading.lower())
        self.toolbar("Table")
        text = self.browser.find_element(By.ID, "wpTextbox1").get_attribute("value")
        self.assertIn("Tomatoes need '''full sun'''. See [[Compost Heap]].", text)
        self.assertIn("\n== Summer ==\nWork for the summer.", text)
        self.assertIn('{| class="wikitable"\n|-\n! Header 1 !! Header 2\n', text)
        self.browser.find_element(By.NAME, "summary").send_keys("first planting")
        self.screenshot("editor.png")
        self.save_page("Garden_Notes")

        self.assertEqual(self.browser.find_element(By.ID, "Summer").tag_name, "h2")
        headers = self.browser.find_elements(By.CSS_SELECTOR, "table.wikitable th")
        self.assertEqual([h.text for h in headers], ["Header 1", "Header 2"])
        toc = self.browser.find_elements(By.CSS_SELECTOR, "#toc .toctext")
        self.assertEqual([t.text for t in toc], ["Spring", "Summer", "Autumn"])
        red = self.browser.find_element(By.CSS_SELECTOR, "a.new")
        self.assertEqual(red.text, "Compost Heap")
        self.assertTrue(red.get_attribute("href").endswith("/edit/Compost_Heap"))
        self.assertEqual(self.browser.find_element(By.XPATH, "//p/b").text, "full sun")
        self.screenshot("page-view.png")

        self.click("//a[normalize-space()='Edit']")
        self.wait_for("/edit/Garden_Notes")
        self.browser.find_element(By.ID, "wpTextbox1").click()
        ActionChains(self.browser).key_down(Keys.CONTROL).send_keys(Keys.END).key_up(Keys.CONTROL) \
            .send_keys("\nPlant garlic in October.").perform()
        self.save_page("Garden_Notes")

        self.click("//a[normalize-space()='History']")
        self.wait_for("/history/Garden_Notes")
        hashes = self.browser.find_elements(By.CSS_SELECTOR, "ul.tsy-history .tsy-hash")
        self.assertEqual(len(hashes), 2)
        self.assertIn("first planting", self.browser.page_source)
        # The newest revision against the one before it is preselected.
        self.click("(//button[normalize-space()='Compare selected revisions'])[1]")
        WebDriverWait(self.browser, 30).until(expected_conditions.url_contains("diff="))
        added = [td.text for td in self.browser.find_elements(By.CSS_SELECTOR, "td.diff-addedline")]
        self.assertIn("Plant garlic in October.", added)
        self.screenshot("history-diff.png")

    def other_editor_saves(self, title, content):
        """Another person, who opened the editor just now, saves content."""
        editor = self.server.get("/edit/" + title).text
        base = editor.split('name="base" value="', 1)[1].split('"', 1)[0]
        resp = self.server.post_form("/edit/" + title, {"base": base, "content": content,
                                                         "summary": "the other edit"})
        self.assertEqual(resp.status, 302, resp.text)

    def leaving_is_questioned(self):
        """What the editor's beforeunload handler says about leaving now."""
        return self.browser.execute_script(
            "var e = new Event('beforeunload', {cancelable: true});"
            "window.dispatchEvent(e); return e.defaultPrevented;")

    def replace_text(self, text):
        box = self.browser.find_element(By.ID, "wpTextbox1")
        box.click()
        ActionChains(self.browser).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL) \
            .send_keys(Keys.DELETE).send_keys(text).perform()

    def test_two_people_edit_one_page(self):
        start = "Sow peas in March.\nWater daily.\nHarvest in June.\n"
        resp = self.server.post_form("/edit/Seeds", {"content": start})
        self.assertEqual(resp.status, 302)

        # Edits on different lines: the second save is merged and says so.
        self.open("/edit/Seeds")
        self.assertFalse(self.leaving_is_questioned())
        self.other_editor_saves("Seeds", "Sow peas in February.\nWater daily.\nHarvest in June.\n")
        self.replace_text("Sow peas in March.\nWater daily.\nHarvest in July.\n")
        self.assertTrue(self.leaving_is_questioned())
        self.click("//button[normalize-space()='Save page']")
        notice = self.browser.find_element(By.ID, "merge-notice")
        self.assertIn("Your edit was merged with another edit", notice.text)
        body = self.browser.find_element(By.ID, "tsy-content-text").text
        self.assertIn("Sow peas in February.", body)
        self.assertIn("Harvest in July.", body)
        self.screenshot("edit-merged.png")
        self.click("//a[normalize-space()='See the other edit']")
        added = [td.text for td in self.browser.find_elements(By.CSS_SELECTOR, "td.diff-addedline")]
        self.assertIn("Sow peas in February.", added)

        # Edits of the same line: nothing saved, the editor back with the
        # text typed, the conflict shown; resolved, it saves.
        self.open("/edit/Seeds")
        self.other_editor_saves("Seeds", "Sow peas in February.\nWater weekly.\nHarvest in July.\n")
        mine = "Sow peas in February.\nWater every morning.\nHarvest in July.\n"
        self.replace_text(mine)
        self.click("//button[normalize-space()='Save page']")
        conflict = self.browser.find_element(By.ID, "edit-conflict")
        self.assertIn("Edit conflict.", conflict.text)
        merged = self.browser.find_element(By.ID, "wpMerged").get_attribute("value")
        self.assertIn("<<<<<<< your edit\nWater every morning.\n=======\nWater weekly.\n>>>>>>> other edit", merged)
        self.assertEqual(self.browser.find_element(By.ID, "wpTextbox1").get_attribute("value"), mine)
        self.screenshot("edit-conflict.png")

        # Leaving now would lose the text: the page asks the browser to ask.
        self.assertTrue(self.leaving_is_questioned())

        self.replace_text("Sow peas in February.\nWater weekly, and every morning in June.\nHarvest in July.\n")
        self.save_page("Seeds")
        self.assertIn("Water weekly, and every morning in June.",
                      self.browser.find_element(By.ID, "tsy-content-text").text)
        for path in ("/recentchanges", "/search?q=garlic", "/wiki/Compost_Heap", "/"):
            self.open(path)
        self.assert_no_policy_violation()

    def edit_text(self, title, text, summary):
        self.open("/edit/" + title)
        box = self.browser.find_element(By.ID, "wpTextbox1")
        box.clear()
        box.send_keys(text)
        self.browser.find_element(By.NAME, "summary").send_keys(summary)
        self.save_page(title)

    def follow(self, text, path):
        """Clicks the first link reading text and waits to land on path."""
        self.click("(//a[normalize-space()='%s'])[1]" % text)
        self.wait_for(path)

    def press(self, face, path):
        self.click("//button[normalize-space()='%s']" % face)
        self.wait_for(path)

    def article(self):
        return self.browser.find_element(By.ID, "tsy-content-text").text

    def test_history_view_diff_restore_delete_move(self):
        self.edit_text("Recipe_Book", "Bake the bread for forty minutes.", "first recipe")
        self.edit_text("Recipe_Book", "Bake the bread for ten minutes.", "shorter")

        self.follow("History", "/history/Recipe_Book")
        items = self.browser.find_elements(By.CSS_SELECTOR, "ul.tsy-history > li")
        self.assertEqual(len(items), 2)
        self.assertIn("shorter", items[0].text)
        self.screenshot("history.png")

        self.click("(//ul[@class='tsy-history']/li)[2]//a[normalize-space()='view']")
        WebDriverWait(self.browser, 30).until(expected_conditions.url_contains("oldid="))
        banner = self.browser.find_element(By.CLASS_NAME, "tsy-revision-banner").text
        self.assertIn("Revision as of", banner)
        self.assertIn("first recipe", banner)
        self.assertIn("forty minutes", self.article())
        self.screenshot("old-revision.png")

        self.click("//a[normalize-space()='Diff with current']")
        WebDriverWait(self.browser, 30).until(expected_conditions.url_contains("diff="))
        self.assertEqual(self.browser.find_element(By.CSS_SELECTOR, "del.diffchange").text, "forty")
        self.assertEqual(self.browser.find_element(By.CSS_SELECTOR, "ins.diffchange").text, "ten")
        self.screenshot("diff.png")

        self.click("(//td[@class='diff-meta'])[1]//a")
        WebDriverWait(self.browser, 30).until(expected_conditions.url_contains("oldid="))
        self.click("//a[normalize-space()='Restore this version']")
        WebDriverWait(self.browser, 30).until(expected_conditions.url_contains("/restore/Recipe_Book"))
        self.press("Restore this version", "/wiki/Recipe_Book")
        self.assertIn("forty minutes", self.article())

        self.follow("History", "/history/Recipe_Book")
        self.follow("Delete this page", "/delete/Recipe_Book")
        self.browser.find_element(By.NAME, "summary").send_keys("moving on")
        self.press("Delete page", "/wiki/Recipe_Book")
        self.assertIn("This page was deleted by", self.article())
        self.assertIn("moving on", self.article())

        self.click("//a[normalize-space()='Restore its last text']")
        WebDriverWait(self.browser, 30).until(expected_conditions.url_contains("/restore/Recipe_Book"))
        self.press("Restore this version", "/wiki/Recipe_Book")
        self.assertIn("forty minutes", self.article())

        self.follow("History", "/history/Recipe_Book")
        self.follow("Move this page", "/move/Recipe_Book")
        new_title = self.browser.find_element(By.NAME, "to")
        new_title.clear()
        new_title.send_keys("Cook Book")
        self.assertTrue(self.browser.find_element(By.ID, "wpLeaveRedirect").is_selected())
        self.press("Move page", "/wiki/Cook_Book")
        self.assertIn("forty minutes", self.article())
        self.open("/wiki/Recipe_Book")
        self.assertIn("Redirected from", self.browser.find_element(By.CLASS_NAME, "tsy-redirected-from").text)
        self.assertIn("forty minutes", self.article())

        self.follow("Edit", "/edit/Cook_Book")
        box = self.browser.find_element(By.ID, "wpTextbox1")
        box.clear()
        box.send_keys("== Oven ==\nBake the bread for '''twenty''' minutes.")
        self.press("Preview", "/edit/Cook_Book")
        preview = self.browser.find_element(By.ID, "wikiPreview")
        self.assertEqual(preview.find_element(By.TAG_NAME, "b").text, "twenty")
        self.assertIn("not been saved", preview.text)
        self.assertIn("'''twenty'''", self.browser.find_element(By.ID, "wpTextbox1").get_attribute("value"))
        self.screenshot("preview.png")
        self.save_page("Cook_Book")
        self.assertEqual(self.browser.find_element(By.XPATH, "//p/b").text, "twenty")
        self.assert_no_policy_violation()

    def test_a_long_history_in_pages(self):
        self.edit_text("Long_Story", "Chapter 0.", "begin")
        # The other 54 chapters are committed by hand, as an import would.
        wiki = self.server.wiki_root
        for n in range(1, 55):
            with open(os.path.join(wiki, "pages", "Long_Story.wiki"), "w") as f:
                f.write("Chapter %d.\n" % n)
            subprocess.run(["git", "-C", wiki, "add", "pages/Long_Story.wiki"], check=True)
            subprocess.run(["git", "-C", wiki, "-c", "user.name=Importer", "-c", "user.email=i@example.org",
                            "commit", "-q", "-m", "chapter %d" % n], check=True)

        self.open("/wiki/Long_Story")
        self.follow("History", "/history/Long_Story")
        items = self.browser.find_elements(By.CSS_SELECTOR, "ul.tsy-history > li")
        self.assertEqual(len(items), 50)
        self.assertIn("chapter 54", items[0].text)
        self.follow("Older 50 →", "/history/Long_Story?offset=50")
        items = self.browser.find_elements(By.CSS_SELECTOR, "ul.tsy-history > li")
        self.assertEqual([i.find_element(By.CLASS_NAME, "tsy-summary").text for i in items],
                         ["(chapter 4)", "(chapter 3)", "(chapter 2)", "(chapter 1)", "(begin)"])
        self.assertEqual(self.browser.find_elements(By.LINK_TEXT, "Older 50 →"), [])
        self.screenshot("history-older.png")
        self.follow("← Newer 50", "/history/Long_Story?offset=0")
        self.assertIn("chapter 54", self.browser.find_element(By.CSS_SELECTOR, "ul.tsy-history > li").text)
        self.assert_no_policy_violation()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
