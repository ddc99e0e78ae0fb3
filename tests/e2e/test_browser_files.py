"""Pictures and files in headless Chromium through the real server: a
picture uploaded through the form, shown in a page as a thumbnail with its
caption (holding a link) at a desktop and a phone width and in the dark
scheme, a new version, its history and a restore; and hostile files (SVG
with a script or an onload, a PDF with JavaScript) opened and embedded
without any script running in the wiki's origin.  Screenshots go to e2e-artifacts/
(files-*.png).
"""

import base64
import os
import struct
import sys
import tempfile
import unittest
import zlib

from selenium.common.exceptions import NoAlertPresentException, TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import browser_case


def png(width, height, rgb):
    """A PNG of one colour."""
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


SVG_HEAD = b'<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"'
HOSTILE = {
    "Script.svg": SVG_HEAD + b"><script>localStorage.setItem('pwned','svg');alert(1)</script></svg>",
    "Onload.svg": SVG_HEAD + b" onload=\"localStorage.setItem('pwned','onload');alert(1)\"><rect width='9' height='9'/></svg>",
    "Script.pdf": (b"%PDF-1.4\n1 0 obj << /Type /Catalog /OpenAction << /S /JavaScript /JS (app.alert(1)) >> >>"
                   b" endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"),
}


class Files(browser_case.BrowserCase):
    def upload_raw(self, name, data):
        resp = self.server.request("POST", "/upload?format=json&name=" + name, body=data,
                                   headers={"Content-Type": "application/octet-stream"})
        self.assertEqual(resp.status, 200, resp.text)

    def save(self, title, content):
        resp = self.server.post_form("/edit/" + title, {"content": content, "summary": "", "author": "Tester"})
        self.assertEqual(resp.status, 302, resp.text)

    def picture_loaded(self, css):
        """Whether the picture css selects has loaded (lazily, so waited for)."""
        script = "var i = document.querySelector(arguments[0]); return !!(i && i.complete && i.naturalWidth);"
        try:
            WebDriverWait(self.browser, 10).until(lambda b: b.execute_script(script, css))
        except TimeoutException:
            return False
        return True

    def emulate(self, scheme, width, phone):
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": scheme}]})
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": 900, "deviceScaleFactor": 1, "mobile": phone})

    def test_upload_embed_view_new_version_and_restore(self):
        folder = tempfile.mkdtemp(prefix="hb-upload-")
        path = os.path.join(folder, "whiteboard.png")
        with open(path, "wb") as f:
            f.write(png(640, 400, (40, 120, 200)))

        self.open("/upload")
        self.browser.find_element(By.ID, "wpFile").send_keys(path)
        self.browser.find_element(By.ID, "wpSummary").send_keys("the whiteboard")
        self.screenshot("files-upload-form.png")
        self.click("//button[normalize-space()='Upload']")
        self.wait_for("/wiki/File%3AWhiteboard.png")
        self.assertTrue(self.picture_loaded(".tsy-file-picture img"))
        self.assertIn("Dimensions: 640 × 400 pixels", self.browser.page_source)

        self.save("Meeting", "Notes of the meeting.\n\n[[File:Whiteboard.png|thumb|The plan on the [[Meeting|board]]]]\n\n"
                  + "The rest of the notes, long enough to flow beside the picture. " * 3)
        for scheme, width, phone in (("light", 1200, False), ("light", 360, True), ("dark", 1200, False),
                                     ("dark", 360, True)):
            with self.subTest(scheme=scheme, width=width):
                self.emulate(scheme, width, phone)
                self.open("/wiki/Meeting")
                self.assertTrue(self.picture_loaded("figure.tsy-thumb img"))
                caption = self.browser.find_element(By.CSS_SELECTOR, "figure.tsy-thumb figcaption").text
                self.assertEqual(caption, "The plan on the board")
                link = self.browser.find_element(By.CSS_SELECTOR, "figure.tsy-thumb figcaption a")
                self.assertTrue(link.get_attribute("href").endswith("/wiki/Meeting"))
                self.screenshot("files-page-%s-%d.png" % (scheme, width))
                wide, inner = self.browser.execute_script(
                    "return [document.documentElement.scrollWidth, window.innerWidth];")
                self.assertLessEqual(wide, inner, "the page scrolls sideways")
        self.emulate("light", 1200, False)

        # A new version, then the first one restored from the file's page.
        self.upload_raw("Whiteboard.png", png(320, 200, (200, 60, 40)))
        self.open("/wiki/File:Whiteboard.png")
        versions = self.browser.find_elements(By.CSS_SELECTOR, ".tsy-file-versions li")
        self.assertEqual(len(versions), 2)
        self.assertIn("Dimensions: 320 × 200 pixels", self.browser.page_source)
        self.screenshot("files-file-page.png")
        self.click("//a[@class='tsy-restore-link']")
        self.click("//button[normalize-space()='Restore this version']")
        self.wait_for("/wiki/File%3AWhiteboard.png")
        self.assertIn("Dimensions: 640 × 400 pixels", self.browser.page_source)
        self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, ".tsy-file-versions li")), 3)

    def test_a_picture_dropped_into_the_editor_is_uploaded_and_embedded(self):
        self.open("/edit/Sketches")
        box = self.browser.find_element(By.ID, "wpTextbox1")
        box.send_keys("Before. ")
        data = base64.b64encode(png(64, 48, (10, 160, 90))).decode()
        self.browser.execute_script("""
            var bytes = Uint8Array.from(atob(arguments[0]), function (c) { return c.charCodeAt(0); });
            var dt = new DataTransfer();
            dt.items.add(new File([bytes], 'leaf sketch.png', {type: 'image/png'}));
            arguments[1].dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
            """, data, box)
        WebDriverWait(self.browser, 10).until(lambda b: "[[File:" in box.get_attribute("value"))
        self.assertEqual(box.get_attribute("value"), "Before. [[File:Leaf_sketch.png|thumb|Leaf sketch]]")
        self.assertIn("Uploaded Leaf_sketch.png.", self.browser.find_element(By.CLASS_NAME, "tsy-upload-status").text)
        self.screenshot("files-editor-drop.png")
        self.click("//button[normalize-space()='Save page']")
        self.wait_for("/wiki/Sketches")
        self.assertTrue(self.picture_loaded("figure.tsy-thumb img"))
        self.assert_no_policy_violation()

    def test_hostile_files_run_no_script_in_the_wikis_origin(self):
        for name, data in HOSTILE.items():
            self.upload_raw(name, data)
        refused = self.server.request("POST", "/upload?format=json&name=Page.png",
                                      body=b"<html><script>alert(1)</script></html>",
                                      headers={"Content-Type": "application/octet-stream"})
        self.assertEqual(refused.status, 415)
        self.save("Gallery", "".join("[[File:%s|thumb|%s]]\n" % (n, n) for n in HOSTILE))

        self.open("/wiki/Main_Page")
        self.browser.execute_script("localStorage.setItem('pwned', 'no');")
        for path in ["/media/" + n for n in HOSTILE] + ["/wiki/Gallery"]:
            with self.subTest(path=path):
                self.open(path)
                with self.assertRaises(NoAlertPresentException):
                    self.browser.switch_to.alert.text
        self.open("/wiki/Gallery")
        self.screenshot("files-hostile-gallery.png")
        self.assertEqual(self.browser.execute_script("return localStorage.getItem('pwned');"), "no")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
