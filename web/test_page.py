#!/usr/bin/python3
"""Drives the built page in headless Chromium, served from 127.0.0.1, and
checks what it downloads against the native programs.

Usage: web/test_page.py PAGE_DIR BUILD_DIR [--measure PACKED_FILE [--runs N]]
PAGE_DIR holds index.html (web/build.sh's output); BUILD_DIR the native
veskador and vesk. With --measure it runs no test but restores the file N
times (5) on the page and with veskador, and prints the median times: the
page's from handing it the file to the download saved on disk. The screenshot and the downloads are kept in
PAGE_DIR/test-run."""
import argparse
import os
import random
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.common.exceptions import SessionNotCreatedException
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
# What of the repository the tests read besides this script, and the
# programs of BUILD_DIR they run: staged for the run as NOBODY.
REPO_FILES = ("README.md", "CONTRIBUTING.md", "docs", "man", "examples")
PROGRAMS = ("veskador", "vesk")
WAIT = 120  # seconds for any one step


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


NOBODY = 65534
sandboxed = True  # until Chromium's sandbox is found not to start here


def start_browser(downloads):
    """Headless Chromium, sandboxed as a user's is, saving downloads to the folder."""
    global sandboxed
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-dev-shm-usage", "--window-size=1100,900"):
        options.add_argument(arg)
    if not sandboxed:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {
        "download.default_directory": str(downloads),
        "download.prompt_for_download": False,
        "profile.default_content_setting_values.automatic_downloads": 1,
    })
    try:
        return webdriver.Chrome(options=options, service=Service(executable_path="/usr/bin/chromedriver"))
    except SessionNotCreatedException as error:
        if not sandboxed:
            raise
        # Without user namespaces (some containers) the sandbox cannot start;
        # the page is the same without it.
        print(f"Chromium's sandbox does not start here; running it without. ({error.msg.splitlines()[0]})",
              file=sys.stderr)
        sandboxed = False
        return start_browser(downloads)


class Page:
    """The page in one browser, with its downloads going to one folder."""

    def __init__(self, page_dir, downloads):
        self.downloads = downloads
        port = free_port()
        self.log = tempfile.TemporaryFile()
        self.server = subprocess.Popen(
            [sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1", "--directory", str(page_dir)],
            stdout=subprocess.DEVNULL, stderr=self.log)
        self.url = f"http://127.0.0.1:{port}/index.html"
        try:
            self.driver = start_browser(downloads)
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
        self.log.close()

    def requests(self):
        """The method and path of each request the server has logged so far."""
        self.log.seek(0)
        return re.findall(r'"([A-Z]+ \S+) HTTP/[0-9.]+"', self.log.read().decode())

    def reload(self, url=None):
        """Opens the page afresh (from the server, or at url) with no downloads yet."""
        self.driver.get(url or self.url)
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
        return self.wait_rows(before + len(paths))[before:]

    def drop(self, paths, target_css):
        """Drops the files on the element as a user's drag from the desktop ends:
        a drop event whose DataTransfer holds them."""
        self.driver.execute_script(
            "const i = document.createElement('input'); i.type = 'file'; i.multiple = true;"
            "i.id = 'test-drop-source'; i.hidden = true; document.body.append(i);")
        self.find("#test-drop-source").send_keys("\n".join(str(p) for p in paths))
        self.driver.execute_script(
            "const source = document.getElementById('test-drop-source');"
            "const transfer = new DataTransfer();"
            "for (const f of source.files) transfer.items.add(f);"
            "source.remove();"
            "const target = document.querySelector(arguments[0]);"
            "for (const type of ['dragenter', 'dragover', 'drop'])"
            "  target.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: transfer}));",
            target_css)

    def wait_rows(self, count):
        """Each row as {label: text} once there are count rows and none is in progress."""
        WebDriverWait(self.driver, WAIT).until(
            lambda d: len(self.rows()) == count and not d.find_elements(By.CSS_SELECTOR, "#results progress"))
        return [{td.get_attribute("data-label"): td.text for td in row.find_elements(By.TAG_NAME, "td")}
                for row in self.rows()]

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
    # A copy of one's own: veskador opens the packed file for writing too, as
    # DOS programs did.
    own = Path(tempfile.mkdtemp(dir=folder)) / packed.name
    shutil.copyfile(packed, own)
    run = subprocess.run([str(build / "veskador"), str(own), str(out)], capture_output=True)
    return {f.name: f.read_bytes() for f in out.iterdir()}, run.stdout.decode("latin-1")


def native_salvage(packed, build, folder):
    """What vesk unpack --salvage keeps of a damaged packed file: the bytes of its NAME.partial."""
    out = Path(tempfile.mkdtemp(dir=folder))
    subprocess.run([str(build / "vesk"), "unpack", "-q", "--salvage", "-d", str(out), str(packed)],
                   capture_output=True)
    [kept] = list(out.iterdir())
    return kept.read_bytes()


def native_unpack_message(packed, build, folder):
    """What vesk unpack says is wrong with packed."""
    out = Path(tempfile.mkdtemp(dir=folder))
    run = subprocess.run([str(build / "vesk"), "unpack", "-d", str(out), str(packed)], capture_output=True)
    line = run.stderr.decode().splitlines()[0]
    prefix = f"vesk unpack: {packed}: "
    assert line.startswith(prefix), line
    return line[len(prefix):]


def with_stored_name(packed, name):
    """packed (bytes) with its stored-name field holding name, zero-padded."""
    field = name.ljust(13, b"\0")
    assert len(field) == 13
    return packed[:12] + field + packed[25:]


def native_pack(source, name, level, build, folder):
    out = Path(folder) / f"native-{level}-{name}.pak"
    subprocess.run([str(build / "vesk"), "pack", f"-{level}", "-f", "-n", name, "-o", str(out), str(source)],
                   check=True)
    return out.read_bytes()


class PageTest(unittest.TestCase):
    page: Page
    build: Path
    run_dir: Path
    text: Path

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="vesk-web-"))
        # Some 90 KB of prose, the repository's documents, under the name the
        # cases show: 5000 bytes of it packed restore to between one and two
        # 8192-byte blocks.
        cls.text = cls.work / "text" / "README.md"
        cls.text.parent.mkdir()
        documents = [REPO / "README.md", REPO / "CONTRIBUTING.md", *sorted((REPO / "docs").glob("*.md")),
                     *sorted((REPO / "man").glob("*.in"))]
        cls.text.write_bytes(b"".join(d.read_bytes() for d in documents))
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

    def test_another_version_is_flagged_and_restored_as_veskador_restores_it(self):
        other = self.work / "V109.PAK"
        packed = bytearray((REPO / "examples" / "AB.PAK").read_bytes())
        packed[26] = 9  # the minor version byte
        other.write_bytes(packed)
        wanted, said = native_restore(other, self.build, self.work)
        self.assertIn("Wrong Version", said)
        row = self.page.restore(other)[0]
        self.assertEqual(row["Version"], "1.9 (not 1.10)")
        self.assertEqual(self.page.wait_downloads(wanted), wanted)

    def test_damaged_files_show_the_message_and_download_nothing(self):
        packed = self.work / "readme.pak"
        packed.write_bytes(native_pack(self.text, "README.MD", 6, self.build, self.work))
        truncated = self.work / "truncated.pak"
        truncated.write_bytes(packed.read_bytes()[:5000])
        at_a_block = self.work / "block.pak"
        at_a_block.write_bytes(packed.read_bytes()[:4096])  # its next read finds nothing
        deep_tree = self.work / "tree.pak"
        deep_tree.write_bytes(packed.read_bytes()[:31] + bytes(40))  # inner nodes only
        cases = [  # file, stored name shown, message shown (as vesk unpack says it), the decoder's code
            (truncated, "README.MD",
             "the stream ends before the unpacked size was reached (Read Past end of Read Buffer)", "read_past_end"),
            (REPO / "examples" / "restore.c", "", "not a packed file", "not_packed"),
            (self.work / "empty", "", "too short to be a packed file", "too_short"),
            (at_a_block, "README.MD",
             "the stream ends, or a read fails, before the unpacked size was reached (Error Reading Source File)",
             "read_error"),
            (deep_tree, "", "the packed file's code trees are invalid (Invalid Shannon - Fano Tree)", "bad_tree"),
        ]
        (self.work / "empty").write_bytes(b"")
        rows = self.page.restore(*(c[0] for c in cases))
        outcomes = [r.find_element(By.CSS_SELECTOR, "td[data-label='Outcome']") for r in self.page.rows()]
        for (path, name, message, code), row, outcome in zip(cases, rows, outcomes):
            with self.subTest(path.name):
                self.assertEqual(row["Stored name"], name)
                self.assertEqual(row["Outcome"].split(" download")[0], message)
                self.assertEqual(outcome.get_attribute("data-failure"), code)
                self.assertEqual(native_unpack_message(path, self.build, self.work), message)
        self.page.find("section").screenshot(str(self.run_dir / "damaged-files.png"))
        time.sleep(1)
        self.assertEqual(list(self.page.downloads.iterdir()), [])
        # The truncated file offers every byte decoded, as vesk unpack
        # --salvage keeps them: more than the whole block veskador leaves.
        partial = native_salvage(truncated, self.build, self.work)
        self.assertEqual(len(native_restore(truncated, self.build, self.work)[0]["README.MD"]), 8192)
        self.assertGreater(len(partial), 8192)
        self.assertEqual(partial, self.text.read_bytes()[:len(partial)])
        link = self.page.rows()[0].find_element(By.TAG_NAME, "a")
        self.assertIn(f"part restored ({len(partial):,} B)", link.text)
        link.click()
        self.assertEqual(self.page.wait_downloads(["README.MD"]), {"README.MD": partial})

    def mixed_file(self):
        """A file of some 9 MB, text and noise: beyond 8 MiB the input crosses
        the Worker's slices and the output its pieces."""
        mixed = self.work / "mixed.bin"
        if not mixed.exists():
            text = self.text.read_bytes()
            mixed.write_bytes(text * (7_000_000 // len(text) + 1) + random.Random(1).randbytes(2_000_000))
        self.assertGreater(mixed.stat().st_size, 8 << 20)
        return mixed

    def test_the_page_answers_while_a_big_file_is_packed(self):
        self.page.driver.execute_script(
            "window.ticks = []; setInterval(() => window.ticks.push(performance.now()), 20);")
        self.page.pack(self.mixed_file(), "MIXED.BIN", 9)
        ticks = self.page.driver.execute_script("return window.ticks;")
        took = (ticks[-1] - ticks[0]) / 1000
        longest = max(b - a for a, b in zip(ticks, ticks[1:])) / 1000
        self.assertGreater(took, 0.5)  # long enough for a stalled page to show
        self.assertLess(longest, min(0.5, took / 2), f"the page stood still for {longest:.2f} s of {took:.2f} s")

    def test_pack_then_restore_matches_the_native_packer_at_two_levels(self):
        mixed = self.mixed_file()
        sources = [self.text, REPO / "examples" / "restore.c", self.build / "veskador", mixed]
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

    def test_files_dropped_anywhere_restore_and_one_dropped_on_the_pack_form_is_packed(self):
        examples = [REPO / "examples" / "AB.PAK", REPO / "examples" / "R.PAK"]
        wanted = {}
        for packed in examples:
            wanted.update(native_restore(packed, self.build, self.work)[0])
        self.page.drop(examples, "h1")
        rows = self.page.wait_rows(2)
        self.assertEqual(self.page.wait_downloads(wanted), wanted)
        self.assertEqual(sorted(r["Stored name"] for r in rows), sorted(wanted))
        self.page.reload()
        source = REPO / "examples" / "restore.c"
        self.page.drop([source], "#pack-level")
        WebDriverWait(self.page.driver, WAIT).until(
            lambda d: self.page.find("#pack-name").get_attribute("value") == "restore.c")
        self.assertEqual(self.page.rows(), [])  # not taken for a packed file
        self.page.find("#pack-button").click()
        out = self.page.wait_downloads(["restore.c.PAK"])["restore.c.PAK"]
        self.assertEqual(out, native_pack(source, "restore.c", 6, self.build, self.work))

    def test_opened_straight_from_disk_it_restores_and_packs(self):
        self.page.reload((self.page_dir / "index.html").as_uri())
        packed = REPO / "examples" / "R.PAK"
        wanted, _ = native_restore(packed, self.build, self.work)
        self.page.restore(packed)
        self.assertEqual(self.page.wait_downloads(wanted), wanted)
        source = REPO / "examples" / "restore.c"
        self.page.pack(source, "R.C", 9)
        out = self.page.wait_downloads([*wanted, "R.C.PAK"])["R.C.PAK"]
        self.assertEqual(out, native_pack(source, "R.C", 9, self.build, self.work))

    def test_neither_the_page_nor_a_worker_of_it_may_reach_a_server(self):
        self.page.restore(REPO / "examples" / "R.PAK")
        self.page.wait_downloads(["R.BIN"])
        attempt = ("fetch(%r, {method: 'POST', body: 'x'}).then(() => 'reached', () => 'refused')" % self.page.url)
        page_side = self.page.driver.execute_async_script(
            f"const done = arguments[0]; {attempt}.then(done);")
        worker_side = self.page.driver.execute_async_script(
            "const done = arguments[0];"
            f"const w = new Worker(URL.createObjectURL(new Blob([\"{attempt}.then(postMessage);\"])));"
            "w.onmessage = (e) => done(e.data); w.onerror = () => done('no worker');")
        self.assertEqual((page_side, worker_side), ("refused", "refused"))
        # The server saw the page asked for, and nothing sent to it.
        self.assertEqual({r for r in self.page.requests() if r != "GET /favicon.ico"}, {"GET /index.html"})

    def test_pack_refuses_names_the_unpacker_would_refuse(self):
        self.page.find("#pack-file").send_keys(str(self.text))
        cases = [("..", "folder"), ("", "empty"), ("ABCDEFGHI.TXT", "13 bytes"), ("A:B", "'\\', '/', ':'"),
                 ("CON", "stored name 'CON' names a device on DOS and Windows"),
                 ("lpt1.doc", "stored name 'lpt1.doc' names a device on DOS and Windows"),
                 ("\u20ac.TXT", "DOS name cannot hold"),
                 ("\u00c9" * 9 + ".TXT", "is 13 bytes"),  # bytes stored, not the 22 typed
                 ]
        for name, problem in cases[:6]:  # the same words as vesk pack
            with self.subTest(vesk_pack=name):
                run = subprocess.run([str(self.build / "vesk"), "pack", "-n", name, "-o", str(self.work / "x.pak"),
                                      str(self.text)], capture_output=True, text=True)
                self.assertIn(problem, run.stderr)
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
        line = self.page.pack(self.text, "CAF\u00c9.TXT", 6)
        self.assertIn("packed", line)
        out = self.page.wait_downloads(["CAF\u00c9.TXT.PAK"])["CAF\u00c9.TXT.PAK"]
        self.assertEqual(out[12:12 + 8], b"CAF\x90.TXT")
        # Restored, it is shown and saved under the name read back from that code page.
        (self.downloads / "CAF\u00c9.TXT.PAK").rename(self.work / "CAFE.PAK")
        row = self.page.restore(self.work / "CAFE.PAK")[0]
        self.assertEqual(row["Stored name"], "CAF\u00c9.TXT")
        self.assertEqual(self.page.wait_downloads(["CAF\u00c9.TXT"])["CAF\u00c9.TXT"], self.text.read_bytes())

    def test_names_vesk_unpack_refuses_are_not_downloads_but_offered_under_a_safe_name(self):
        packed = native_pack(self.text, "README.MD", 6, self.build, self.work)
        cases = [  # packed file, stored name, why (as vesk unpack says it)
            ("up.pak", b"../../x.txt", "holds a separator, a drive mark or a control byte"),
            ("back.pak", b"..\\..\\x.bat", "holds a separator, a drive mark or a control byte"),
            ("drive.pak", b"C:\\x.bat", "holds a separator, a drive mark or a control byte"),
            ("esc.pak", b"A\x1b]0;X\x07B", "holds a separator, a drive mark or a control byte"),
            ("lf.pak", b"A\nB.TXT", "holds a separator, a drive mark or a control byte"),
            ("dot.pak", b".", "names a folder"),
            ("dots.pak", b"..", "names a folder"),
            ("empty.pak", b"", "the stored name is empty"),
            # A download may land on Windows: device names are refused
            # there, as vesk unpack refuses them on Windows (not here).
            ("con.pak", b"con.txt", "the stored name 'con.txt' names a device or is not a valid file name here"),
        ]
        paths = []
        for file, name, why in cases:
            path = self.work / file
            path.write_bytes(with_stored_name(packed, name))
            paths.append(path)
            if file == "con.pak":
                continue
            with self.subTest(vesk_unpack=name):
                self.assertIn(why, native_unpack_message(path, self.build, self.work))
        # Truncated, it offers the part restored under the safe name too.
        cut = self.work / "cut.pak"
        cut.write_bytes(with_stored_name(packed, b"../CUT")[:5000])
        # What vesk unpack --salvage keeps of it, under a name it takes.
        named_cut = self.work / "named-cut.pak"
        named_cut.write_bytes(packed[:5000])
        kept = native_salvage(named_cut, self.build, self.work)
        rows = self.page.restore(*paths, cut)
        self.page.find("section").screenshot(str(self.run_dir / "refused-names.png"))
        time.sleep(1)
        self.assertEqual(list(self.page.downloads.iterdir()), [])  # the box is checked: nothing went on its own
        for (file, name, why), row in zip(cases, rows):
            with self.subTest(name=name):
                self.assertEqual(row["Stored name"].encode(), name.replace(b"\n", b" ").strip())
                self.assertRegex(row["Outcome"], rf"^restored in [0-9.]+ s, not downloaded: .*{re.escape(why)}")
                self.assertTrue(row["Outcome"].endswith("download it as " + file[:-4] + ".out"), row["Outcome"])
        # The reason shows the name as vesk unpack does, its control bytes escaped.
        self.assertIn("'A\\x1B]0;X\\x07B'", rows[3]["Outcome"])
        self.assertRegex(rows[-1]["Outcome"], r"^the stream ends before the unpacked size was reached .*; "
                                              r"the stored name '../CUT' holds a separator, a drive mark or a "
                                              r"control byte download the part restored "
                                              rf"\({len(kept):,} B\) as cut.out$")
        # Asked for, the bytes come under that name.
        self.page.rows()[0].find_element(By.LINK_TEXT, "download it as up.out").click()
        self.page.rows()[-1].find_element(By.PARTIAL_LINK_TEXT, "as cut.out").click()
        got = self.page.wait_downloads(["up.out", "cut.out"])
        self.assertEqual(got["up.out"], self.text.read_bytes())
        self.assertEqual(got["cut.out"], kept)

    def test_an_output_the_browser_cannot_hold_is_reported_not_offered(self):
        # What the browser holds depends on what else it holds; the page reads
        # each output back to know. A lowered limit stands in for a full
        # browser here.
        self.page.driver.execute_script("window.testHeldLimit = 100;")
        packed = native_pack(self.text, "README.MD", 6, self.build, self.work)
        truncated = self.work / "truncated.pak"
        truncated.write_bytes(packed[:5000])
        kept = len(native_salvage(truncated, self.build, self.work))
        refused = self.work / "refused.pak"
        refused.write_bytes(with_stored_name(packed, b"../X"))
        rows = self.page.restore(REPO / "examples" / "AB.PAK", REPO / "examples" / "R.PAK", truncated, refused)
        self.assertEqual(
            [re.sub(r"[0-9.]+ s", "T s", r["Outcome"]) for r in rows],
            ["restored in T s: download AB.TXT",  # 8 B, within the limit
             "restored in T s, but 315 B is more than this browser would hold for a download "
             "just now: try again, or use veskador or vesk unpack",
             "the stream ends before the unpacked size was reached (Read Past end of Read Buffer); "
             f"the part restored: {kept:,} B is more than this browser would hold for a download just now: try "
             "again, or use veskador or vesk unpack",
             f"restored in T s, but {self.text.stat().st_size:,} B is more than this browser would hold "
             "for a download just now: try again, or use veskador or vesk unpack; the stored name '../X' holds a "
             "separator, a drive mark or a control byte"])
        self.assertEqual([a.text for a in self.page.driver.find_elements(By.CSS_SELECTOR, "#results a")],
                         ["download AB.TXT"])
        line = self.page.pack(self.text, "README.MD", 6)
        self.assertRegex(line, r"^README.md: packed, but [0-9,]+ B is more than this browser would hold for a "
                               r"download just now: try again, or use vesk pack$")
        self.page.find("main").screenshot(str(self.run_dir / "not-held.png"))
        time.sleep(1)
        self.assertEqual(list(self.page.wait_downloads(["AB.TXT"])), ["AB.TXT"])

    def test_the_policy_runs_the_pages_own_code_and_nothing_put_into_it(self):
        policy = self.page.find("meta[http-equiv='Content-Security-Policy']").get_attribute("content")
        self.assertNotIn("'unsafe-inline'", policy)
        self.assertIn("'sha256-", policy)
        # As an injection would put them in: a script, a handler, a style
        # element and a style attribute; none may take effect.
        ran = self.page.driver.execute_async_script("""
            const done = arguments[0];
            window.ran = [];
            const script = document.createElement('script');
            script.textContent = "window.ran.push('script')";
            document.body.append(script);
            const box = document.createElement('div');
            box.innerHTML = '<img src="data:," onerror="window.ran.push(\\'handler\\')">' +
              '<style>#injected-a { color: rgb(1, 2, 3) }</style><p id="injected-a">a</p>' +
              '<p id="injected-b" style="color: rgb(1, 2, 3)">b</p>';
            document.body.append(box);
            setTimeout(() => {
              for (const id of ['injected-a', 'injected-b']) {
                if (getComputedStyle(document.getElementById(id)).color === 'rgb(1, 2, 3)') window.ran.push(id);
              }
              done(window.ran);
            }, 500);""")
        self.assertEqual(ran, [])
        # The page's own style is in force.
        self.assertEqual(self.page.find(".private").value_of_css_property("border-left-style"), "solid")

    def test_with_the_box_cleared_a_restored_file_waits_for_its_link(self):
        self.page.find("#auto-download").send_keys(Keys.SPACE)  # the keyboard clears it
        self.assertFalse(self.page.find("#auto-download").is_selected())
        row = self.page.restore(REPO / "examples" / "R.PAK")[0]
        self.assertIn("restored", row["Outcome"])
        time.sleep(1)
        self.assertEqual(list(self.page.downloads.iterdir()), [])
        self.page.rows()[0].find_element(By.LINK_TEXT, "download R.BIN").send_keys(Keys.ENTER)
        wanted, _ = native_restore(REPO / "examples" / "R.PAK", self.build, self.work)
        self.assertEqual(self.page.wait_downloads(wanted), wanted)


def measure(page_dir, downloads, packed, build, runs):
    """Restores packed on the page and with veskador, turn about; prints the medians."""
    page = Page(page_dir, downloads)
    wall, worker, native = [], [], []
    own = Path(tempfile.mkdtemp(prefix="vesk-web-")) / packed.name  # veskador opens it for writing too
    shutil.copyfile(packed, own)
    try:
        for _ in range(runs):
            page.reload()
            start = time.monotonic()
            row = page.restore(packed)[0]
            page.wait_downloads([row["Stored name"]])
            wall.append(time.monotonic() - start)
            worker.append(float(re.search(r"restored in ([0-9.]+) s", row["Outcome"]).group(1)))
            with tempfile.TemporaryDirectory() as out:
                start = time.monotonic()
                subprocess.run([str(build / "veskador"), str(own), out], check=True, stdout=subprocess.DEVNULL)
                native.append(time.monotonic() - start)
    finally:
        page.close()
        shutil.rmtree(own.parent)
    print(f"{row['Unpacked']} from {row['Packed']}, median of {runs}: page {statistics.median(wall):.2f} s "
          f"(the Worker's part {statistics.median(worker):.2f} s), veskador {statistics.median(native):.2f} s")


def staged(page_dir, build_dir, measured):
    """A folder every user may read, holding what the run as NOBODY reads (this
    script, REPO_FILES, the page, the programs and the file to measure) and
    what it writes (its home and the run's folder, NOBODY's): a clone in a
    folder only its owner may enter, as under /root, is out of its reach.
    Returns the folder and the arguments for the script's copy there."""
    root = Path(tempfile.mkdtemp(prefix="vesk-web-stage-"))
    copies = [(Path(__file__).resolve(), root / "web" / Path(__file__).name)]
    copies += [(REPO / name, root / name) for name in REPO_FILES]
    copies += [(f, root / "page" / f.name) for f in page_dir.iterdir() if f.is_file()]
    copies += [(build_dir / name, root / "build" / name) for name in PROGRAMS]
    if measured:
        copies.append((measured, root / "measure" / measured.name))
    for source, to in copies:
        to.parent.mkdir(parents=True, exist_ok=True)
        if source.is_dir():
            shutil.copytree(source, to)
        else:
            shutil.copy(source, to)
    # Whatever the clone's modes and the umask: folders entered, files read,
    # programs run.
    for folder, _, files in os.walk(root):
        os.chmod(folder, 0o755)
        for name in files:
            path = Path(folder) / name
            os.chmod(path, 0o755 if path.stat().st_mode & 0o100 else 0o644)
    downloads = root / "page" / "test-run" / "downloads"
    downloads.mkdir(parents=True)
    for path in (root / "home", downloads.parent, downloads):
        path.mkdir(exist_ok=True)
        os.chown(path, NOBODY, NOBODY)
    arguments = [root / "web" / Path(__file__).name, root / "page", root / "build"]
    if measured:
        arguments += ["--measure", root / "measure" / measured.name]
    return root, [str(a) for a in arguments]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page_dir", type=Path)
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("--measure", type=Path)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--prepared", action="store_true", help=argparse.SUPPRESS)
    args, rest = parser.parse_known_args()
    page_dir, build_dir = args.page_dir.resolve(), args.build_dir.resolve()
    run_dir = page_dir / "test-run"
    if not args.prepared:
        shutil.rmtree(run_dir, ignore_errors=True)
    if os.geteuid() == 0:
        # As a user meets it: the browser, the server and the programs run
        # without root's rights, and Chromium keeps its sandbox. They run on
        # copies open to all, and the run's folder comes back to PAGE_DIR.
        root, arguments = staged(page_dir, build_dir, args.measure.resolve() if args.measure else None)
        try:
            status = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--",
                                     "env", f"HOME={root / 'home'}", sys.executable, *arguments,
                                     "--runs", str(args.runs), *rest, "--prepared"]).returncode
            shutil.copytree(root / "page" / "test-run", run_dir)
        finally:
            shutil.rmtree(root, ignore_errors=True)
    else:
        downloads = run_dir / "downloads"
        downloads.mkdir(parents=True, exist_ok=True)
        if args.measure:
            measure(page_dir, downloads, args.measure.resolve(), build_dir, args.runs)
            return 0
        PageTest.page_dir = page_dir
        PageTest.build = build_dir
        PageTest.run_dir = run_dir
        PageTest.downloads = downloads
        status = 0 if unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result.wasSuccessful() else 1
    if not args.measure and not args.prepared:
        print(f"screenshot: {run_dir / 'page-after-restore.png'}")
    return status

if __name__ == "__main__":
    sys.exit(main())
