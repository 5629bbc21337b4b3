#!/usr/bin/python3
"""Drives the built page in headless Chromium, served from 127.0.0.1, and
checks what it downloads against the native programs.

Usage: web/test_page.py PAGE_DIR BUILD_DIR [--measure PACKED_FILE]
PAGE_DIR holds index.html (web/build.sh's output); BUILD_DIR the native
veskador and vesk. The screenshot and the downloads are kept in
PAGE_DIR/test-run."""
import argparse
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
WAIT = 120  # seconds for any one step


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Page:
    """The page in one browser, with its downloads going to one folder."""

    def __init__(self, page_dir, downloads):
        self.downloads = downloads
        port = free_port()
        self.server = subprocess.Popen(
            [sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1", "--directory", str(page_dir)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.url = f"http://127.0.0.1:{port}/index.html"
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1100,900"):
            options.add_argument(arg)
        options.add_experimental_option("prefs", {
            "download.default_directory": str(downloads),
            "download.prompt_for_download": False,
            "profile.default_content_setting_values.automatic_downloads": 1,
        })
        service = Service(executable_path="/usr/bin/chromedriver")
        try:
            self.driver = webdriver.Chrome(options=options, service=service)
        except Exception:
            self.server.terminate()
            raise
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": str(downloads)})
        deadline = time.monotonic() + 10
        while True:
            try:
                self.driver.get(self.url)
                break
            except Exception:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)

    def close(self):
        self.driver.quit()
        self.server.terminate()
        self.server.wait()

    def reload(self):
        self.driver.get(self.url)
        for f in self.downloads.iterdir():
            f.unlink()

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#results tbody tr")

    def restore(self, *paths):
        """Gives the files to the page; returns each row as {label: text} once all are done."""
        before = len(self.rows())
        self.find("#restore-files").send_keys("\n".join(str(p) for p in paths))
        WebDriverWait(self.driver, WAIT).until(
            lambda d: len(self.rows()) == before + len(paths)
            and not d.find_elements(By.CSS_SELECTOR, "#results progress"))
        return [{td.get_attribute("data-label"): td.text for td in row.find_elements(By.TAG_NAME, "td")}
                for row in self.rows()[before:]]

    def pack(self, path, name, level):
        """Packs path on the page; returns the text of its result line once done."""
        before = len(self.driver.find_elements(By.CSS_SELECTOR, "#packed li"))
        self.find("#pack-file").send_keys(str(path))
        field = self.find("#pack-name")
        field.clear()
        field.send_keys(name)
        self.find(f"#pack-level option[value='{level}']").click()
        WebDriverWait(self.driver, WAIT).until(lambda d: self.find("#pack-name-problem").text == "")
        self.find("#pack-button").click()
        item = f"#packed li:nth-child({before + 1})"
        WebDriverWait(self.driver, WAIT).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, item) and "packing" not in self.find(item).text)
        return self.find(item).text

    def wait_downloads(self, names):
        """Waits until exactly these names are downloaded; returns their contents."""
        def done(_):
            present = {f.name for f in self.downloads.iterdir()}
            return present == set(names)
        try:
            WebDriverWait(self.driver, WAIT, poll_frequency=0.1).until(done)
        except Exception:
            raise AssertionError(f"downloads {sorted(f.name for f in self.downloads.iterdir())}, wanted {sorted(names)}")
        return {n: (self.downloads / n).read_bytes() for n in names}


def native_restore(packed, build, folder):
    """What veskador restores from packed: ({name: bytes}, its standard output)."""
    out = Path(tempfile.mkdtemp(dir=folder))
    run = subprocess.run([str(build / "veskador"), str(packed), str(out)], capture_output=True)
    return {f.name: f.read_bytes() for f in out.iterdir()}, run.stdout.decode("latin-1")


def native_pack(source, name, level, build, folder):
    out = Path(folder) / f"native-{level}-{name}.pak"
    subprocess.run([str(build / "vesk"), "pack", f"-{level}", "-f", "-n", name, "-o", str(out), str(source)],
                   check=True)
    return out.read_bytes()


class PageTest(unittest.TestCase):
    page: Page
    build: Path
    run_dir: Path

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="vesk-web-"))
        cls.page = Page(cls.page_dir, cls.downloads)

    @classmethod
    def tearDownClass(cls):
        cls.page.close()
        shutil.rmtree(cls.work)

    def setUp(self):
        self.page.reload()

    def test_both_examples_at_once_restore_to_their_names_and_bytes(self):
        examples = [REPO / "examples" / "AB.PAK", REPO / "examples" / "R.PAK"]
        wanted = {}
        for packed in examples:
            wanted.update(native_restore(packed, self.build, self.work)[0])
        rows = self.page.restore(*examples)
        self.assertEqual(self.page.wait_downloads(wanted), wanted)
        self.assertEqual([r["Stored name"] for r in rows], list(wanted))
        for row in rows:
            self.assertIn("restored", row["Outcome"])
            self.assertEqual(row["Version"], "1.10")
        self.page.driver.save_screenshot(str(self.run_dir / "page-after-restore.png"))
        self.page.driver.set_window_size(800, 900)
        self.page.find("section").screenshot(str(self.run_dir / "restore-section.png"))
        self.page.driver.set_window_size(400, 800)
        self.page.driver.save_screenshot(str(self.run_dir / "page-narrow.png"))
        self.page.driver.set_window_size(1100, 900)

    def test_damaged_files_show_the_message_and_download_nothing(self):
        packed = self.work / "readme.pak"
        packed.write_bytes(native_pack(REPO / "README.md", "README.MD", 6, self.build, self.work))
        truncated = self.work / "truncated.pak"
        truncated.write_bytes(packed.read_bytes()[:5000])
        cases = [  # file, stored name shown, message shown
            (truncated, "README.MD", "Read Past end of Read Buffer"),
            (REPO / "examples" / "restore.c", "", "not a packed file"),
            (self.work / "empty", "", "too short to be a packed file"),
        ]
        (self.work / "empty").write_bytes(b"")
        rows = self.page.restore(*(c[0] for c in cases))
        for (path, name, message), row in zip(cases, rows):
            with self.subTest(path.name):
                self.assertEqual(row["Stored name"], name)
                self.assertEqual(row["Outcome"].split(" download")[0], message)
                self.assertTrue(message in native_restore(path, self.build, self.work)[1]
                                or name == "")
        time.sleep(1)
        self.assertEqual(list(self.page.downloads.iterdir()), [])
        # The truncated file offers what veskador leaves on disk.
        partial, _ = native_restore(truncated, self.build, self.work)
        self.assertEqual(len(partial["README.MD"]), 8192)
        link = self.page.rows()[0].find_element(By.TAG_NAME, "a")
        self.assertIn("part restored (8,192 B)", link.text)
        link.click()
        self.assertEqual(self.page.wait_downloads(["README.MD"]), partial)

    def test_pack_then_restore_matches_the_native_packer_at_two_levels(self):
        # Beyond 1 MiB the output crosses the Worker's pieces.
        mixed = self.work / "mixed.bin"
        mixed.write_bytes((REPO / "README.md").read_bytes() * 60 + random.Random(1).randbytes(700_000))
        sources = [REPO / "README.md", REPO / "examples" / "restore.c", self.build / "veskador", mixed]
        for level in (1, 9):
            for source in sources:
                name = source.name.upper()[:12]
                with self.subTest(source=source.name, level=level):
                    self.page.reload()
                    line = self.page.pack(source, name, level)
                    self.assertIn(f"packed at level {level}", line)
                    out = self.page.wait_downloads([name + ".PAK"])[name + ".PAK"]
                    self.assertEqual(out, native_pack(source, name, level, self.build, self.work))
                    (self.downloads / (name + ".PAK")).rename(self.work / (name + ".PAK"))
                    self.page.restore(self.work / (name + ".PAK"))
                    self.assertEqual(self.page.wait_downloads([name])[name], source.read_bytes())

    def test_every_control_has_a_label_and_packing_works_from_the_keyboard(self):
        labelled = self.page.driver.execute_script(
            "return [...document.querySelectorAll('input, select, button')]"
            ".filter(e => e.labels && e.labels.length === 0 && e.tagName !== 'BUTTON').map(e => e.id)")
        self.assertEqual(labelled, [])
        self.page.find("#pack-file").send_keys(str(REPO / "examples" / "restore.c"))
        WebDriverWait(self.page.driver, WAIT).until(lambda d: self.page.find("#pack-name").get_attribute("value"))
        self.page.find("#pack-name").send_keys(Keys.ENTER)  # Enter in the form packs, no pointer needed
        self.assertEqual(list(self.page.wait_downloads(["restore.c.PAK"])), ["restore.c.PAK"])

    def test_pack_refuses_names_the_unpacker_would_refuse(self):
        self.page.find("#pack-file").send_keys(str(REPO / "README.md"))
        cases = [("..", "folder"), ("", "empty"), ("ABCDEFGHI.TXT", "13 bytes"), ("A:B", "'\\', '/', ':'"),
                 ("\u20ac.TXT", "DOS name cannot hold")]
        field = self.page.find("#pack-name")
        for name, problem in cases:
            with self.subTest(name=name):
                field.clear()
                field.send_keys(name or "x\b")
                WebDriverWait(self.page.driver, WAIT).until(
                    lambda d: problem in self.page.find("#pack-name-problem").text)
        self.page.find("#pack-button").click()
        time.sleep(0.5)
        self.assertEqual(self.page.driver.find_elements(By.CSS_SELECTOR, "#packed li"), [])
        # A code page 437 name is stored as its DOS bytes and shown as typed.
        line = self.page.pack(REPO / "README.md", "CAF\u00c9.TXT", 6)
        self.assertIn("packed", line)
        out = self.page.wait_downloads(["CAF\u00c9.TXT.PAK"])["CAF\u00c9.TXT.PAK"]
        self.assertEqual(out[12:12 + 8], b"CAF\x90.TXT")


def measure(page_dir, downloads, packed):
    page = Page(page_dir, downloads)
    try:
        start = time.monotonic()
        row = page.restore(packed)[0]
        page.wait_downloads([row["Stored name"]])
        print(f"page: {row['Outcome']} (wall {time.monotonic() - start:.2f} s, "
              f"{row['Unpacked']} from {row['Packed']})")
    finally:
        page.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page_dir", type=Path)
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("--measure", type=Path)
    args, rest = parser.parse_known_args()
    run_dir = args.page_dir.resolve() / "test-run"
    downloads = run_dir / "downloads"
    shutil.rmtree(run_dir, ignore_errors=True)
    downloads.mkdir(parents=True)
    if args.measure:
        measure(args.page_dir.resolve(), downloads, args.measure.resolve())
        return 0
    PageTest.page_dir = args.page_dir.resolve()
    PageTest.build = args.build_dir.resolve()
    PageTest.run_dir = run_dir
    PageTest.downloads = downloads
    result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    print(f"screenshot: {run_dir / 'page-after-restore.png'}")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
