"""The installed Python module, on the examples and on streams made here."""

import codecs
import ctypes
import errno
import fcntl
import io
import os
import pathlib
import random
import site
import shutil
import subprocess
import sys
import tempfile
import threading

import pytest

import vesk

EXAMPLES = os.environ["VESK_EXAMPLES"]


def program_environment():
    # A sanitized build runs Python with the sanitizer's run-time preloaded;
    # the programs carry their own.
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def run_python(code, *arguments, cwd=None):
    """Runs code in a Python of its own, as this one runs (the same module
    path and preloads): its standard output."""
    return subprocess.run([sys.executable, "-c", code, *arguments], check=True, capture_output=True, text=True,
                          cwd=cwd).stdout


def example(name):
    with open(os.path.join(EXAMPLES, name), "rb") as f:
        return f.read()


def sample(size, seed=1):
    # Repeats enough to compress, varies enough to need every kind of token.
    state = seed
    out = bytearray()
    for i in range(size):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(b"the quick brown fox "[i % 20] if i % 97 < 60 else state >> 16 & 0xFF)
    return bytes(out)


def test_the_library_is_the_installed_version():
    assert vesk.version() == os.environ["VESK_VERSION"]


@pytest.mark.parametrize("packed_name, stored_name", [("AB.PAK", "AB.TXT"), ("R.PAK", "R.BIN")])
def test_unpack_matches_veskador(tmp_path, packed_name, stored_name):
    name, data = vesk.unpack(example(packed_name))
    assert name == stored_name
    subprocess.run([os.environ["VESKADOR"], os.path.join(EXAMPLES, packed_name), str(tmp_path)],
                   check=True, stdout=subprocess.DEVNULL, env=program_environment())
    assert data == (tmp_path / stored_name).read_bytes()


def test_info_of_an_example():
    info = vesk.info(example("R.PAK"))
    assert info.head == vesk.Head("R.BIN", (1, 10), 315)
    assert info.packed_size == 54
    assert info.length_tree == vesk.TreeInfo(leaves=2, longest_code=1)
    assert info.literal_tree.longest_code == 0


@pytest.mark.parametrize("level", [1, 6, 9])
def test_pack_round_trip_in_memory_and_as_files(level):
    data = sample(120000, level)
    packed = vesk.pack(data, "DATA.BIN", level)
    assert vesk.unpack(packed) == ("DATA.BIN", data)
    target = io.BytesIO()
    assert vesk.pack_file(io.BytesIO(data), target, "DATA.BIN", level) == len(packed)
    assert target.getvalue() == packed
    restored = io.BytesIO()
    assert vesk.unpack_file(io.BytesIO(packed), restored) == ("DATA.BIN", len(data))
    assert restored.getvalue() == data


def test_names_are_code_page_437_and_keep_every_byte():
    packed = vesk.pack(b"x", "CAF\u00c9.TXT", 6)
    assert packed[12:20] == b"CAF\x90.TXT"
    assert vesk.unpack(packed)[0] == "CAF\u00c9.TXT"
    every_high_byte = bytes(range(0x80, 0x8C))
    assert vesk.unpack(vesk.pack(b"x", every_high_byte, 6))[0].encode("cp437") == every_high_byte


RUSSIAN = b"\x8f\xe0\xa8\xa2\xa5\xe2.TXT"  # "Privet" as a Russian PC wrote it


@pytest.mark.parametrize("stored, codepage, name", [
    (RUSSIAN, 866, "\u041f\u0440\u0438\u0432\u0435\u0442.TXT"),
    (RUSSIAN, 437, "\u00c5\u03b1\u00bf\u00f3\u00d1\u0393.TXT"),
    (RUSSIAN, None, "\u00c5\u03b1\u00bf\u00f3\u00d1\u0393.TXT"),  # 437 when not given
    (b"A\xd5", 857, "A\uf7d5"),  # a byte the page leaves undefined
])
def test_names_are_read_in_the_code_page_given(stored, codepage, name):
    packed = vesk.pack(b"x", stored, 6)
    given = {} if codepage is None else {"codepage": codepage}
    assert vesk.unpack(packed, **given)[0] == name
    assert vesk.unpack_file(io.BytesIO(packed), io.BytesIO(), **given)[0] == name
    assert vesk.info(packed, **given).head.stored_name == name
    assert vesk.test(packed, **given).head.stored_name == name


def _private_use(error):
    """What the library makes of a byte a page leaves undefined."""
    return "".join(chr(0xF700 + b) for b in error.object[error.start:error.end]), error.end


codecs.register_error("vesk-private-use", _private_use)


# Python's own codecs are a second opinion on the library's tables.
@pytest.mark.parametrize("codepage", [437, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863, 864, 865, 866, 869])
def test_every_high_byte_reads_as_pythons_codec_reads_it(codepage):
    for start in range(0x80, 0x100, 12):
        stored = bytes(range(start, min(start + 12, 0x100)))
        assert vesk.info(vesk.pack(b"x", stored, 1), codepage=codepage).head.stored_name == \
            stored.decode(f"cp{codepage}", errors="vesk-private-use")


@pytest.mark.parametrize("codepage, error, message", [
    (720, ValueError, "no table for code page 720 (one of 437, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863, "
                      "864, 865, 866, 869)"),
    (0, ValueError, "no table for code page 0"),
    ("866", TypeError, "'str' object cannot be interpreted as an integer"),
    (-1, OverflowError, "code page -1 does not fit"),
    (2 ** 32 + 437, OverflowError, "does not fit in a C unsigned int"),  # ctypes would take 437
])
def test_a_code_page_without_a_table_is_refused_before_anything_is_done(codepage, error, message):
    packed = example("AB.PAK")
    target = io.BytesIO()
    for call in (lambda: vesk.unpack(packed, codepage=codepage), lambda: vesk.info(packed, codepage=codepage),
                 lambda: vesk.test(packed, codepage=codepage),
                 lambda: vesk.unpack_file(io.BytesIO(packed), target, codepage=codepage)):
        with pytest.raises(error) as caught:
            call()
        assert message in str(caught.value)
    assert target.getvalue() == b""


@pytest.mark.parametrize("packed, code, message, unpacker_text", [
    (b"", vesk.Result.TOO_SHORT, "too short to be a packed file", ""),
    (b"plain text, longer than the magic check", vesk.Result.NOT_PACKED, "not a packed file", ""),
    (example("AB.PAK")[:-2], vesk.Result.READ_PAST_END,
     "the stream ends before the unpacked size was reached (Read Past end of Read Buffer)",
     "\r\nRead Past end of Read Buffer\r\n"),
    # Its next read finds nothing.
    (vesk.pack(sample(200000), "S.BIN", 6)[:4096], vesk.Result.READ_ERROR,
     "the stream ends, or a read fails, before the unpacked size was reached (Error Reading Source File)",
     "\r\nError Reading Source File\r\n"),
    # Inner nodes only.
    (example("AB.PAK")[:31] + bytes(40), vesk.Result.BAD_TREE,
     "the packed file's code trees are invalid (Invalid Shannon - Fano Tree)", "\r\nInvalid Shannon - Fano Tree\r\n"),
])
def test_errors_carry_one_line_and_the_decoders_text(packed, code, message, unpacker_text):
    with pytest.raises(vesk.VeskError) as caught:
        vesk.unpack(packed)
    assert (caught.value.code, caught.value.message, str(caught.value), caught.value.unpacker_text) == \
        (code, message, message, unpacker_text)
    assert caught.value.code is code
    with pytest.raises(vesk.VeskError) as streamed:
        vesk.unpack_file(io.BytesIO(packed), io.BytesIO())
    assert (streamed.value.code, streamed.value.message, streamed.value.unpacker_text) == \
        (code, message, unpacker_text)
    if code not in (vesk.Result.TOO_SHORT, vesk.Result.NOT_PACKED):  # a Reader meets those on opening
        with pytest.raises(vesk.VeskError) as pulled:
            vesk.Reader(io.BytesIO(packed)).read()
        assert (pulled.value.code, pulled.value.message, pulled.value.unpacker_text) == (code, message, unpacker_text)
    report = vesk.test(packed)
    assert (report.ok, report.message, report.code, report.unpacker_text) == (False, message, code, unpacker_text)


def test_a_limit_bounds_the_output():
    packed = vesk.pack(bytes(100000), "ZERO.BIN", 9)
    with pytest.raises(vesk.VeskError, match="limit of 50000 bytes"):
        vesk.unpack(packed, limit=50000)
    assert len(vesk.unpack(packed, limit=100000)[1]) == 100000


def test_pack_refusals():
    with pytest.raises(vesk.VeskError, match="the level is 10; levels are 1 to 9"):
        vesk.pack(b"x", "A", 10)
    with pytest.raises(vesk.VeskError, match="longer than 12 bytes"):
        vesk.pack(b"x", "THIRTEEN.CHAR", 6)


def test_an_exception_in_a_callback_comes_out_whole():
    class Broken(io.RawIOBase):
        def write(self, _data):
            raise OSError("disk full")

    packed = vesk.pack(sample(50000), "S.BIN", 6)
    with pytest.raises(OSError, match="disk full"):
        vesk.unpack_file(io.BytesIO(packed), Broken())


def test_test_reports_a_sound_file():
    report = vesk.test(example("AB.PAK") + b"\0\0")
    assert report.ok and report.message == "" and report.code is vesk.Result.OK
    assert (report.output_size, report.trailing_bytes) == (8, 2)
    assert report.head.stored_name == "AB.TXT"


class Dribble(io.RawIOBase):
    """A target that takes at most `step` bytes a call, as a raw file may."""

    def __init__(self, step):
        self.step, self.data = step, bytearray()

    def writable(self):
        return True

    def write(self, data):
        taken = bytes(data[:self.step])
        self.data += taken
        return len(taken)


def test_short_writes_are_followed_up_until_all_is_written():
    data = sample(100000)
    packed = vesk.pack(data, "S.BIN", 6)
    for step in (1, 1000, 8191):
        restored = Dribble(step)
        assert vesk.unpack_file(io.BytesIO(packed), restored) == ("S.BIN", len(data))
        assert restored.data == data
        target = Dribble(step)
        assert vesk.pack_file(io.BytesIO(data), target, "S.BIN", 6) == len(packed)
        assert target.data == packed


class Target(io.RawIOBase):
    def __init__(self, answer):
        self.answer = answer

    def writable(self):
        return True

    def write(self, data):
        return self.answer(len(data))


@pytest.mark.parametrize("answer, error, message", [
    (lambda n: None, BlockingIOError, "would block"),
    (lambda n: 0, OSError, "took 0 of 8192 bytes"),
    (lambda n: -1, OSError, "took -1 of 8192 bytes"),
    (lambda n: n + 1, OSError, "took 8193 of 8192 bytes"),
])
def test_a_write_that_takes_nothing_or_lies_raises(answer, error, message):
    packed = vesk.pack(sample(50000), "S.BIN", 6)
    with pytest.raises(error, match=message):
        vesk.unpack_file(io.BytesIO(packed), Target(answer))
    with pytest.raises(error, match=message):
        vesk.pack_file(io.BytesIO(sample(50000)), Target(answer), "S.BIN", 6)


def test_a_full_non_blocking_pipe_is_no_success():
    data = bytes(2000000)
    packed = vesk.pack(data, "ZERO.BIN", 9)
    read_end, write_end = os.pipe()
    try:
        fcntl.fcntl(write_end, fcntl.F_SETFL, fcntl.fcntl(write_end, fcntl.F_GETFL) | os.O_NONBLOCK)
        with open(write_end, "wb", buffering=0, closefd=False) as pipe:
            with pytest.raises(BlockingIOError) as caught:
                vesk.unpack_file(io.BytesIO(packed), pipe)
        assert caught.value.errno == errno.EAGAIN
    finally:
        os.close(read_end)
        os.close(write_end)


class Source(io.RawIOBase):
    """A seekable source whose reads answer with `answer(data, offset, asked, calls before)`."""

    def __init__(self, data, answer):
        self.data, self.answer, self.at, self.calls = data, answer, 0, 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=os.SEEK_SET):
        self.at = offset if whence == os.SEEK_SET else len(self.data) + offset
        return self.at

    def read(self, size=-1):
        chunk = self.answer(self.data, self.at, size, self.calls)
        self.calls += 1
        if chunk is not None:
            self.at += len(chunk)
        return chunk


@pytest.mark.parametrize("what, answer, error, message", [
    # 100,000 bytes more than asked overran the library's buffer.
    ("more than asked at once", lambda d, at, n, i: d[at:at + n] + bytes(100000), ValueError, "more than the"),
    ("more than asked midway", lambda d, at, n, i: d[at:at + n] + (b"x" if i > 0 else b""), ValueError,
     "more than the"),
    ("nothing ready", lambda d, at, n, i: None, BlockingIOError, "would block"),
    ("text", lambda d, at, n, i: "text", TypeError, "bytes-like"),
])
def test_a_reader_that_misbehaves_raises(what, answer, error, message):
    data = sample(100000)
    packed = vesk.pack(data, "S.BIN", 6)
    with pytest.raises(error, match=message):
        vesk.unpack_file(Source(packed, answer), io.BytesIO())
    with pytest.raises(error, match=message):
        vesk.pack_file(Source(data, answer), io.BytesIO(), "S.BIN", 6)


def test_readers_may_return_any_bytes_like_object():
    data = sample(100000)
    packed = vesk.pack(data, "S.BIN", 6)
    for kind in (bytearray, memoryview):
        restored = io.BytesIO()
        vesk.unpack_file(Source(packed, lambda d, at, n, i: kind(d[at:at + min(n, 777)])), restored)
        assert restored.getvalue() == data


@pytest.mark.parametrize("call, error", [
    (lambda: vesk.unpack(example("R.PAK"), limit=2 ** 64 + 5), OverflowError),
    (lambda: vesk.unpack(example("R.PAK"), limit=100.0), TypeError),
    (lambda: vesk.unpack(example("R.PAK"), limit="100"), TypeError),
    (lambda: vesk.pack(b"x", "A", 2 ** 32 + 6), OverflowError),
    (lambda: vesk.pack(b"x", "A", -2 ** 32 + 6), OverflowError),
    (lambda: vesk.pack(b"x", "A", 6.0), TypeError),
    (lambda: vesk.pack_file(io.BytesIO(b"x"), io.BytesIO(), "A", 2 ** 32 + 6), OverflowError),
    # bytes(10**9) would be a gigabyte of zeros, not the bytes of a file.
    (lambda: vesk.unpack(10 ** 9), TypeError),
    (lambda: vesk.unpack("R.PAK"), TypeError),
    (lambda: vesk.info(24), TypeError),
    (lambda: vesk.test(24), TypeError),
    (lambda: vesk.pack(10 ** 9, "A"), TypeError),
    # The library would take the name up to its zero byte.
    (lambda: vesk.pack(b"x", b"A\0B"), ValueError),
    (lambda: vesk.pack_file(io.BytesIO(b"x"), io.BytesIO(), "A\0B"), ValueError),
])
def test_arguments_out_of_range_or_of_the_wrong_type_are_refused(call, error):
    with pytest.raises(error):
        call()


def test_bytes_like_inputs_are_taken():
    data = sample(30000)
    packed = vesk.pack(bytearray(data), memoryview(b"NAME.BIN"), 6)
    assert packed == vesk.pack(data, "NAME.BIN", 6)
    for given in (bytearray(packed), memoryview(packed), memoryview(b"--" + packed)[2:]):
        assert vesk.unpack(given) == ("NAME.BIN", data)
        assert vesk.info(given).head.stored_name == "NAME.BIN"
        assert vesk.test(given).ok


def test_a_refused_name_is_shown_escaped():
    with pytest.raises(vesk.VeskError) as caught:
        vesk.pack(b"x", "A\x1b]0;owned\x07B", 6)
    assert caught.value.message == "the stored name \"A\\x1B]0;owned\\x07B\" holds a '\\', '/', ':' or control byte"


def test_the_default_limit_bounds_what_the_header_allows(monkeypatch):
    packed = vesk.pack(bytes(100000), "ZERO.BIN", 9)
    monkeypatch.setattr(vesk, "UNPACK_LIMIT", 50000)
    with pytest.raises(vesk.VeskError, match="limit of 50000 bytes") as caught:
        vesk.unpack(packed)
    assert caught.value.code is vesk.Result.TOO_LARGE
    # Asked for, the header's own bound or a larger limit.
    assert vesk.unpack(packed, limit=0) == ("ZERO.BIN", bytes(100000))
    assert vesk.unpack(packed, limit=200000) == ("ZERO.BIN", bytes(100000))


def peak_growth(tmp_path, size, setup, body):
    """How much body grows the peak memory of a Python of its own, run after
    setup, with sys.argv[1] a packed file of size zeros and sys.argv[2] size."""
    packed = tmp_path / "ZERO.PAK"
    packed.write_bytes(vesk.pack(bytes(size), "ZERO.BIN", 1))
    # The peak of that process alone (ru_maxrss keeps the forking parent's).
    # Under AddressSanitizer, what is freed is held back a while unless told.
    environment = {**os.environ, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"}
    return int(subprocess.run([sys.executable, "-c", f"""
import sys, vesk
def peak():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
{setup}
before = peak()
{body}
print(peak() - before)
""", str(packed), str(size)], check=True, capture_output=True, text=True, env=environment).stdout)


def test_unpack_keeps_one_copy_of_the_output(tmp_path):
    size = 64 << 20
    grown = peak_growth(tmp_path, size, 'data = open(sys.argv[1], "rb").read()', """
name, restored = vesk.unpack(data)
assert len(restored) == int(sys.argv[2])""")
    # Two copies, the library's and Python's, would take twice the size.
    assert grown < size * 5 // 4


installed_only = pytest.mark.skipif(vesk._LIBRARY_DIR == "", reason="the module under test carries its library")
carried_only = pytest.mark.skipif(vesk._LIBRARY_DIR != "", reason="the module under test is an installed one")
PACKAGE = os.path.dirname(vesk.__file__)


def loaded_libraries(package_parent, cwd, environment=None):
    """The libvesk files a Python of its own maps on importing vesk from package_parent."""
    return set(subprocess.run([sys.executable, "-c", """
import sys
sys.path.insert(0, sys.argv[1])
import vesk
assert vesk.__file__.startswith(sys.argv[1])
print("\\n".join(line.split()[-1] for line in open("/proc/self/maps") if "libvesk" in line))
""", str(package_parent)], check=True, capture_output=True, text=True, cwd=cwd,
        env=environment).stdout.split())


@installed_only
def test_a_copied_module_loads_the_installed_library_only(tmp_path):
    # Where the module once looked first: two folders above its own.
    module_folder = tmp_path / "vendor" / "site"
    (module_folder / "vesk").mkdir(parents=True)
    shutil.copy(vesk.__file__, module_folder / "vesk" / "__init__.py")
    for planted in (tmp_path, module_folder / "vesk"):
        shutil.copy(vesk._LIBRARY, planted / os.path.basename(vesk._LIBRARY))
    assert loaded_libraries(module_folder, tmp_path) == {os.path.realpath(vesk._LIBRARY)}


@carried_only
def test_a_module_with_its_library_beside_it_loads_that_one(tmp_path):
    # Another libvesk.so.1 where the system would search first.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    shutil.copy(vesk._LIBRARY, elsewhere)
    shutil.copytree(PACKAGE, tmp_path / "site" / "vesk")
    environment = {**os.environ, "LD_LIBRARY_PATH": str(elsewhere)}
    assert loaded_libraries(tmp_path / "site", tmp_path, environment) == \
        {str(tmp_path / "site" / "vesk" / os.path.basename(vesk._LIBRARY))}


def copied_package(tmp_path, *changes):
    """The package under test copied into tmp_path/site (with its library, if it
    carries one), each (old, new) change made to its __init__.py."""
    copy = tmp_path / "site" / "vesk"
    shutil.copytree(PACKAGE, copy)
    module = copy / "__init__.py"
    text = module.read_text()
    for old, new in changes:
        assert old in text
        text = text.replace(old, new)
    module.write_text(text)
    return tmp_path / "site"


def import_error(site_folder):
    found = subprocess.run([sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import vesk",
                            str(site_folder)], capture_output=True, text=True)
    assert found.returncode != 0
    return found.stderr.strip().splitlines()[-1]


def test_a_library_of_another_version_is_refused_on_import(tmp_path):
    site_folder = copied_package(tmp_path, (f'__version__ = "{vesk.__version__}"', '__version__ = "0.9.9"'))
    assert import_error(site_folder) == (
        f"ImportError: vesk 0.9.9 found version {vesk.version()} in its library {vesk._LIBRARY}"
        if vesk._LIBRARY_DIR else
        f"ImportError: vesk 0.9.9 found version {vesk.version()} in its library "
        f"{site_folder / 'vesk' / os.path.basename(vesk._LIBRARY)}") + \
        ": the module and the library must come from one build"


def test_a_missing_library_is_a_clear_import_error(tmp_path):
    site_folder = copied_package(tmp_path, (f'_LIBRARY_DIR = "{vesk._LIBRARY_DIR}"', f'_LIBRARY_DIR = "{tmp_path}"'))
    assert import_error(site_folder).startswith(
        f"ImportError: vesk {vesk.__version__} cannot load its library "
        f"{tmp_path / os.path.basename(vesk._LIBRARY)}: ")


def test_the_package_is_typed():
    assert os.path.isfile(os.path.join(PACKAGE, "py.typed"))


def read_in_pieces(size):
    def read(reader, pieces):
        while piece := reader.read(size):
            pieces.append(piece)
    return read


def read1_all(reader, pieces):
    while piece := reader.read1(5000):
        pieces.append(piece)


def readinto_all(reader, pieces):
    buffer = bytearray(7777)
    while n := reader.readinto(buffer):
        pieces.append(bytes(buffer[:n]))


def copy_to(reader, pieces):
    class Target:
        def write(self, data):
            pieces.append(bytes(data))
            return len(data)
    shutil.copyfileobj(reader, Target())


# Each reads the Reader to its end as file objects are read, keeping each
# piece it gets in pieces.
READINGS = [
    ("read()", lambda r, pieces: pieces.append(r.read())),
    ("read(None)", lambda r, pieces: pieces.append(r.read(None))),
    ("peek then read", lambda r, pieces: pieces.extend([r.peek()[:0], r.read()])),
    ("byte by byte", read_in_pieces(1)),
    ("8192 a read", read_in_pieces(8192)),
    ("a megabyte a read", read_in_pieces(1 << 20)),
    ("read1", read1_all),
    ("read1(None)", lambda r, pieces: pieces.extend(iter(lambda: r.read1(None), b""))),
    ("readinto", readinto_all),
    ("lines", lambda r, pieces: pieces.extend(r)),
    ("readline(10)", lambda r, pieces: pieces.extend(iter(lambda: r.readline(10), b""))),
    ("copyfileobj", copy_to),
]
# Those that read all the rest in one call.
WHOLE_READINGS = {"read()", "read(None)", "peek then read"}


def read_all(read, reader):
    pieces = []
    read(reader, pieces)
    return b"".join(pieces)


LINES = b"".join(b"line %d of some text\n" % i for i in range(20000)) + b"no line end"


@pytest.mark.parametrize("how, read", READINGS, ids=[how for how, _ in READINGS])
def test_a_reader_restores_as_it_is_read(how, read):
    packed = vesk.pack(LINES, "LINES.TXT", 6)
    with vesk.Reader(io.BytesIO(packed)) as reader:
        assert reader.head == vesk.Head("LINES.TXT", (1, 10), len(LINES))
        assert (reader.readable(), reader.seekable(), reader.writable(), reader.mode) == (True, False, False, "rb")
        assert read_all(read, reader) == LINES
        assert reader.read() == b"" and reader.read(5) == b"" and reader.readline() == b""
    assert reader.closed
    with pytest.raises(ValueError):
        reader.read(1)


def test_open_takes_paths_and_file_objects(tmp_path):
    packed = tmp_path / "LINES.PAK"
    packed.write_bytes(vesk.pack(LINES, "LINES.TXT", 6))
    descriptors = len(os.listdir("/proc/self/fd"))
    for given in (str(packed), packed, os.fsencode(packed)):
        with vesk.open(given) as reader:
            assert reader.read() == LINES
            assert reader.name == os.fspath(given)
        assert len(os.listdir("/proc/self/fd")) == descriptors  # opened from a path: closed with the Reader
    with open(packed, "rb") as source:
        with vesk.open(source, "r") as reader:
            assert reader.head.stored_name == "LINES.TXT"
            assert reader.readline() == b"line 0 of some text\n"
        assert not source.closed  # given: left open
    with vesk.open(packed, "rt", encoding="ascii", newline="") as text:
        lines = text.readlines()
        assert text.buffer.head.stored_name == "LINES.TXT"
    assert (len(lines), lines[1], lines[-1]) == (20001, "line 1 of some text\n", "no line end")
    assert vesk.Reader(io.BytesIO(example("R.PAK")), codepage=866).head.stored_name == "R.BIN"


def a_source_that_fails_at(packed, offset, failure):
    class Failing(io.RawIOBase):
        def __init__(self):
            self.at = 0

        def readable(self):
            return True

        def readinto(self, buffer):
            if self.at >= offset:
                return failure()
            n = min(len(buffer), len(packed) - self.at)
            buffer[:n] = packed[self.at:self.at + n]
            self.at += n
            return n
    return Failing()


def raise_(exception):
    raise exception


def test_a_failure_comes_after_the_bytes_before_it():
    data = sample(300000)
    packed = vesk.pack(data, "S.BIN", 6)
    cases = [
        ("cut midway", lambda: io.BytesIO(packed[:len(packed) // 2]), vesk.VeskError, "Read Past end"),
        ("a source that raises", lambda: a_source_that_fails_at(packed, 100000, lambda: raise_(OSError("gone"))),
         OSError, "gone"),
        ("a source with nothing ready", lambda: a_source_that_fails_at(packed, 100000, lambda: None),
         BlockingIOError, "would block"),
    ]
    for what, source, error, message in cases:
        # What unpack_file leaves in its target, veskador's output before the failure.
        left = io.BytesIO()
        with pytest.raises(error, match=message):
            vesk.unpack_file(source(), left)
        before = left.getvalue()
        assert 0 < len(before) < len(data) and len(before) % 8192 == 0, what
        assert before == data[:len(before)]

        for how, read in READINGS:
            if how in WHOLE_READINGS:
                continue
            reader, pieces = vesk.Reader(source()), []
            with pytest.raises(error, match=message):
                read(reader, pieces)
            assert b"".join(pieces) == before, (what, how)  # every byte before the failure
            with pytest.raises(error, match=message):  # and the failure again
                reader.read(1)
            reader.close()

        # A read of all the rest raises at once, the bytes kept for reads after it.
        reader = vesk.Reader(source())
        with pytest.raises(error, match=message):
            reader.read()
        pieces = []
        with pytest.raises(error, match=message):
            read1_all(reader, pieces)
        assert b"".join(pieces) == before
        reader.close()


@pytest.mark.parametrize("packed, code", [
    (b"", vesk.Result.TOO_SHORT),
    (b"plain text, longer than the magic check", vesk.Result.NOT_PACKED),
    (example("AB.PAK")[:28], vesk.Result.READ_PAST_END),
])
def test_a_failure_in_the_head_fails_the_opening(tmp_path, packed, code):
    with pytest.raises(vesk.VeskError) as caught:
        vesk.Reader(io.BytesIO(packed))
    assert caught.value.code is code
    path = tmp_path / "BAD.PAK"
    path.write_bytes(packed)
    descriptors = len(os.listdir("/proc/self/fd"))
    with pytest.raises(vesk.VeskError):
        vesk.open(path)
    assert len(os.listdir("/proc/self/fd")) == descriptors  # the file it opened is closed


def test_a_reader_reads_in_bounded_memory(tmp_path):
    grown = peak_growth(tmp_path, 128 << 20, "total = 0", """
with vesk.open(sys.argv[1]) as reader:
    while piece := reader.read(1 << 20):
        total += len(piece)
assert total == int(sys.argv[2])""")
    assert grown < 16 << 20


def test_closing_early_stops_the_reading():
    packed = vesk.pack(sample(2 << 20), "S.BIN", 1)

    class Counted(io.BytesIO):
        calls = 0

        def read(self, size=-1):
            Counted.calls += 1
            return super().read(size)

    source = Counted(packed)
    reader = vesk.Reader(source)
    assert reader.read(10) == sample(10)
    assert reader.peek()  # more restored, and not yet read
    reader.close()
    calls = Counted.calls
    assert source.tell() < len(packed) // 2  # read a little ahead, no further
    for read in (reader.read, lambda: reader.read(1), reader.read1, reader.peek, reader.readline,
                 lambda: reader.readinto(bytearray(5))):
        with pytest.raises(ValueError, match="closed file"):
            read()
    assert Counted.calls == calls


def test_a_reader_left_open_at_exit_lets_python_end(tmp_path):
    packed = tmp_path / "S.PAK"
    packed.write_bytes(vesk.pack(sample(4 << 20), "S.BIN", 1))
    # Its worker is mid-stream, reading through Python, as Python ends.
    ended = subprocess.run([sys.executable, "-c", """
import sys, vesk
reader = vesk.Reader(open(sys.argv[1], "rb"))
reader.read(100)
print("read")
""", str(packed)], capture_output=True, text=True, timeout=60)
    assert (ended.returncode, ended.stdout, ended.stderr) == (0, "read\n", "")


class ReadOnly:
    """A source with read() alone, as a user's own object may be."""

    def __init__(self, data=b""):
        self.rest = memoryview(data)

    def read(self, size=-1):
        size = len(self.rest) if size < 0 else size
        taken, self.rest = self.rest[:size], self.rest[size:]
        return bytes(taken)


class SeekableWithoutSeek(ReadOnly):
    def seekable(self):
        return True


def test_wrong_types_and_values_are_refused_as_python_refuses_them(tmp_path):
    packed = example("AB.PAK")
    path = tmp_path / "AB.PAK"
    path.write_bytes(packed)
    cases = [
        (lambda: vesk.unpack(12), TypeError, "data must be a bytes-like object, not 'int'"),
        (lambda: vesk.info("AB.PAK"), TypeError, "data must be a bytes-like object, not 'str'"),
        (lambda: vesk.pack("text", "A"), TypeError, "data must be a bytes-like object, not 'str'"),
        (lambda: vesk.pack(b"x", 5), TypeError, "the stored name must be str or bytes, not 'int'"),
        (lambda: vesk.pack(b"x", None), TypeError, "the stored name must be str or bytes, not 'NoneType'"),
        (lambda: vesk.pack(b"x", "A", "6"), TypeError, "'str' object cannot be interpreted as an integer"),
        (lambda: vesk.unpack_file(object(), io.BytesIO()), TypeError,
         "source must be a binary file object with read\\(\\), not 'object'"),
        (lambda: vesk.unpack_file(io.BytesIO(packed), "out.txt"), TypeError,
         "target must be a binary file object with write\\(\\), not 'str'"),
        (lambda: vesk.unpack_file(io.StringIO("text"), io.BytesIO()), TypeError,
         "the source's read\\(\\) must return a bytes-like object, not 'str'"),
        (lambda: vesk.pack_file(object(), io.BytesIO(), "A"), TypeError,
         "source must be a binary file object with read\\(\\), not 'object'"),
        (lambda: vesk.pack_file(SeekableWithoutSeek(), io.BytesIO(), "A"), TypeError,
         "a seekable source must be a binary file object with read\\(\\) and seek\\(\\) and tell\\(\\)"),
        (lambda: vesk.unpack_to(12, tmp_path), TypeError, "not int"),
        (lambda: vesk.unpack_to(path, None), TypeError, "not NoneType"),
        (lambda: vesk.Reader(b"packed bytes"), TypeError, "source must be a binary file object with read\\(\\)"),
        (lambda: vesk.Reader(io.BytesIO(packed), codepage="437"), TypeError, "cannot be interpreted as an integer"),
        (lambda: vesk.Reader(io.BytesIO(packed), codepage=720), ValueError, "no table for code page 720"),
        (lambda: vesk.open(12), TypeError, "file must be a path or a binary file object with read\\(\\), not 'int'"),
        (lambda: vesk.open(path, 1), TypeError, "mode must be str, not 'int'"),
        (lambda: vesk.open(path, "wb"), ValueError, "invalid mode 'wb'"),
        (lambda: vesk.open(path, "rb", encoding="ascii"), ValueError, "for text mode \\(rt\\) only"),
        (lambda: vesk.open(tmp_path / "MISSING.PAK"), FileNotFoundError, "MISSING.PAK"),
        (lambda: vesk.open(io.BytesIO(packed)).read("5"), TypeError, "cannot be interpreted as an integer"),
        (lambda: vesk.open(io.BytesIO(packed)).peek("x"), TypeError, "cannot be interpreted as an integer"),
        (lambda: vesk.unpack(packed, limit=-1), ValueError, "limit must not be negative, not -1"),
        (lambda: vesk.pack(b"x", "A\0B"), ValueError, "the stored name holds a zero byte"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message):
            call()


@pytest.mark.parametrize("name", ["..", "."])
def test_a_name_the_library_refuses_is_a_value_error(name):
    for refuse in (lambda: vesk.pack(b"x", name), lambda: vesk.check_name(name)):
        with pytest.raises(ValueError) as caught:
            refuse()
        assert isinstance(caught.value, vesk.VeskError) and caught.value.code is vesk.Result.BAD_NAME


def test_the_install_folder_is_one_python_searches():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # python/, beside this file
    try:
        import install_dir
    finally:
        sys.path.pop(0)
    prefixes = {sys.prefix} | {folder.split("/lib/")[0] for folder in site.getsitepackages()}
    for prefix in prefixes:
        assert os.path.join(prefix, install_dir.install_dir(prefix)) in sys.path, prefix


def test_type_checkers_take_the_annotations(tmp_path):
    pytest.importorskip("mypy", reason="python3-mypy is not installed")
    client = tmp_path / "client.py"
    client.write_text("""
import io
import vesk
name, data = vesk.unpack(b"")
reveal_type(data)
with vesk.open(io.BytesIO(b"")) as reader:
    reveal_type(reader)
reveal_type(vesk.unpack_to("A.PAK", "out"))
vesk.unpack(12)
vesk.pack(b"x", 5)
vesk.pack(b"x", "A", threads="2")
vesk.check_name(5)
""")
    # An installed package mypy finds as the interpreter would (it refuses a
    # site folder in MYPYPATH); one in a build folder is named to it.
    installed = os.path.dirname(PACKAGE) in site.getsitepackages()
    targets = ["client.py"] if installed else ["client.py", PACKAGE]
    environment = dict(os.environ) if installed else {**os.environ, "MYPYPATH": os.path.dirname(PACKAGE)}
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", *targets],
                             capture_output=True, text=True, env=environment, cwd=tmp_path)
    said = [line.split(": ", 1)[1] for line in checked.stdout.splitlines() if line.startswith("client.py")]
    assert [line.split(";")[0] for line in said] == [
        'note: Revealed type is "builtins.bytes"',
        'note: Revealed type is "Union[vesk.Reader, io.TextIOWrapper]"',
        'note: Revealed type is "builtins.str"',
        'error: Argument 1 to "unpack" has incompatible type "int"',
        'error: Argument 2 to "pack" has incompatible type "int"',
        'error: Argument "threads" to "pack" has incompatible type "str"',
        'error: Argument 1 to "check_name" has incompatible type "int"',
    ], checked.stdout
    # Nothing said of the package itself.
    assert not [line for line in checked.stdout.splitlines() if line.startswith(PACKAGE)], checked.stdout


@pytest.mark.parametrize("packed, suspect, warning", [
    (example("AB.PAK"), False, ""),
    (example("AB.PAK") + b"\0\0", True, "decoded, but may be damaged: 2 bytes after the last token"),
])
def test_test_tells_the_signs_of_damage(packed, suspect, warning):
    report = vesk.test(packed)
    assert (report.ok, report.suspect, report.warning) == (True, suspect, warning)


@pytest.mark.skipif("VESK_INCLUDE" not in os.environ, reason="VESK_INCLUDE does not say where vesk.h is")
def test_the_records_are_the_headers(tmp_path):
    # Each record's size as the C compiler lays it out: a member missing or
    # misplaced in the module would give the library a record it writes past,
    # or one it leaves half empty.
    probe = tmp_path / "sizes.c"
    probe.write_text('#include <stdio.h>\n#include <vesk/vesk.h>\nint main(void) {\n'
                     '  printf("%zu %zu %zu %zu %zu %zu %zu %zu\\n", sizeof(vesk_error), sizeof(vesk_info),'
                     ' sizeof(vesk_test_report), sizeof(vesk_head), sizeof(vesk_pack_options),'
                     ' sizeof(vesk_unpack_options), sizeof(vesk_find), sizeof(vesk_scan_options));\n'
                     '  return 0;\n}\n')
    includes = [f"-I{folder}" for folder in os.environ["VESK_INCLUDE"].split(os.pathsep)]
    subprocess.run(["cc", *includes, str(probe), "-o", str(tmp_path / "sizes")], check=True, env=program_environment())
    sizes = subprocess.run([str(tmp_path / "sizes")], check=True, capture_output=True, text=True,
                           env=program_environment()).stdout.split()
    assert [int(size) for size in sizes] == [ctypes.sizeof(record) for record in (
        vesk._Error, vesk._Info, vesk._TestReport, vesk._Head, vesk._PackOptions, vesk._UnpackOptions, vesk._Find,
        vesk._ScanOptions)]


def test_result_names_the_codes_alone():
    # Read from the header's vesk_result: another enum's members there
    # (vesk_unpacked's) would come in as aliases of the codes.
    assert list(vesk.Result.__members__) == [code.name for code in vesk.Result]
    assert [code.value for code in vesk.Result] == list(range(len(vesk.Result)))



# The stored names of the C++ tests' table (tests/name_rule_test.cpp), and
# whether a packer refuses them.
STORED_NAMES = [
    (b"", True), (b"ABCDEFGH.ABCD", True), (b"A/B", True), (b"A\\B", True), (b"C:X", True), (b"A\x01B", True),
    (b"A\x7fB", True), (b"A\x1b]0;X\x07", True), (b".", True), (b"..", True), (b"CON", True), (b"con.txt", True),
    (b"LPT1.DOC", True), (b"COM0", True), (b"nul .x", True), (b"README.TXT", False), (b"CAF\x90.TXT", False),
    (b"12345678.ABC", False), (b"..A", False), (b"CONSOLE", False), (b"COM10", False), (b"XNUL", False),
]


@pytest.mark.parametrize("name, refused", STORED_NAMES)
def test_check_name_and_pack_refuse_the_same_names(name, refused):
    for given in (name, name.decode("cp437")):
        if not refused:
            vesk.check_name(given)
            assert vesk.info(vesk.pack(b"x", given)).head.stored_name == name.decode("cp437")
            continue
        with pytest.raises(vesk.VeskError) as checked:
            vesk.check_name(given)
        with pytest.raises(vesk.VeskError) as packed:
            vesk.pack(b"x", given)
        assert checked.value.code == packed.value.code == vesk.Result.BAD_NAME
        assert checked.value.message == packed.value.message
        # The reason shows the name, and no control byte raw.
        assert not any(c < " " or c == "\x7f" for c in checked.value.message), checked.value.message
        shown = "".join("\\\\" if b == 0x5C else chr(b) if 0x20 <= b < 0x7F else f"\\x{b:02X}" for b in name)
        if name:
            assert f'"{shown}"' in checked.value.message


def test_check_name_takes_what_pack_takes():
    with pytest.raises(TypeError):
        vesk.check_name(12)
    with pytest.raises(ValueError, match="zero byte"):
        vesk.check_name("A\0B")


def packed_at(folder, data, name, file_name="P.PAK"):
    path = folder / file_name
    path.write_bytes(vesk.pack(data, name, 6))
    return path


def test_unpack_to_restores_under_the_stored_name_with_the_stamp(tmp_path):
    packed = packed_at(tmp_path, b"hello", "HELLO.TXT")
    os.utime(packed, ns=(1_000_000_000_123_456_789, 1_000_000_000_123_456_789))
    out = tmp_path / "out"
    out.mkdir()
    written = vesk.unpack_to(packed, out)
    assert written == os.path.join(str(out), "HELLO.TXT")
    assert (out / "HELLO.TXT").read_bytes() == b"hello"
    assert os.stat(written).st_mtime_ns == 1_000_000_000_123_456_789
    assert os.listdir(out) == ["HELLO.TXT"]
    # bytes paths in, str out.
    os.remove(written)
    assert vesk.unpack_to(bytes(packed), os.fsencode(out)) == written


@pytest.mark.parametrize("there, options, kept, result", [
    ("file", {}, True, vesk.Result.EXISTS),
    ("file", {"skip_existing": True}, True, "A.TXT"),
    ("file", {"force": True}, False, "A.TXT"),
    ("file", {"rename": True}, True, "A~2.TXT"),
    ("link", {}, True, vesk.Result.EXISTS),
    ("link", {"force": True}, False, "A.TXT"),  # the link itself replaced
    ("dangling", {}, True, vesk.Result.EXISTS),
    ("dangling", {"force": True}, False, "A.TXT"),
    ("folder", {"force": True}, True, vesk.Result.FILE_ERROR),
])
def test_unpack_to_an_existing_target(tmp_path, there, options, kept, result):
    packed = packed_at(tmp_path, b"new", "A.TXT")
    out = tmp_path / "out"
    out.mkdir()
    (tmp_path / "OLD").write_bytes(b"old")
    target = out / "A.TXT"
    if there == "file":
        target.write_bytes(b"old")
    elif there == "link":
        target.symlink_to(tmp_path / "OLD")
    elif there == "dangling":
        target.symlink_to(tmp_path / "NOWHERE")
    else:
        target.mkdir()
    before = sorted(os.listdir(out))
    if isinstance(result, vesk.Result):
        with pytest.raises(vesk.VeskError) as caught:
            vesk.unpack_to(packed, out, **options)
        assert caught.value.code == result
        assert str(target) in str(caught.value)
    else:
        assert vesk.unpack_to(packed, out, **options) == str(out / result)
        assert (out / result).read_bytes() == (b"old" if result == "A.TXT" and kept else b"new")
    assert (tmp_path / "OLD").read_bytes() == b"old"  # never written through a link
    assert not (tmp_path / "NOWHERE").exists()
    if there in ("link", "dangling"):
        assert target.is_symlink() == kept
    if not kept:
        assert target.read_bytes() == b"new" and not target.is_symlink()
    extra = {"A~2.TXT"} if result == "A~2.TXT" else set()
    assert set(os.listdir(out)) == set(before) | extra  # no temporary left beside


def test_unpack_to_a_damaged_file_leaves_nothing_or_with_salvage_the_partial(tmp_path):
    data = sample(100000)
    whole = vesk.pack(data, "DATA.BIN", 6)
    packed = tmp_path / "CUT.PAK"
    packed.write_bytes(whole[:len(whole) // 2])
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(vesk.VeskError) as caught:
        vesk.unpack_to(packed, out)
    assert caught.value.code == vesk.Result.READ_PAST_END
    assert caught.value.written is None
    assert os.listdir(out) == []
    with pytest.raises(vesk.VeskError) as caught:
        vesk.unpack_to(packed, out, salvage=True)
    assert caught.value.code == vesk.Result.READ_PAST_END
    assert caught.value.written == str(out / "DATA.BIN.partial")
    kept = (out / "DATA.BIN.partial").read_bytes()
    assert 0 < len(kept) < len(data) and data.startswith(kept)
    assert os.listdir(out) == ["DATA.BIN.partial"]


@pytest.mark.parametrize("name", [b"../X.T", b"A:B", b"A\\B", b"/X.T", b"A\x01.T", b"..", b"."])
def test_unpack_to_refuses_names_that_leave_the_folder(tmp_path, name):
    # The packer refuses them: a file made otherwise, its 13 bytes of name set.
    made = bytearray(vesk.pack(b"x", "X", 6))
    made[12:25] = name.ljust(13, b"\0")
    packed = tmp_path / "P.PAK"
    packed.write_bytes(made)
    out = tmp_path / "in" / "out"
    out.mkdir(parents=True)
    with pytest.raises(vesk.VeskError) as caught:
        vesk.unpack_to(packed, out)
    assert caught.value.code == vesk.Result.BAD_NAME
    assert not isinstance(caught.value, ValueError)  # the file's fault, not the caller's
    assert "\x01" not in str(caught.value)
    assert sorted(os.listdir(tmp_path)) == ["P.PAK", "in"]
    assert os.listdir(tmp_path / "in") == ["out"]
    assert os.listdir(out) == []


def test_unpack_to_reads_the_name_as_asked(tmp_path):
    packed = packed_at(tmp_path, b"x", b"CAF\x90.TXT")
    for options, name in [({}, "CAF\u00c9.TXT"), ({"codepage": 850}, "CAF\u00c9.TXT"),
                          ({"lower": True}, "caf\u00c9.txt"), ({"raw_name": True}, os.fsdecode(b"CAF\x90.TXT")),
                          ({"codepage": 866}, "CAF\u0420.TXT")]:
        out = tmp_path / str(len(os.listdir(tmp_path)))
        out.mkdir()
        assert vesk.unpack_to(packed, out, **options) == os.path.join(str(out), name)
        assert os.listdir(out) == [name]


@pytest.mark.parametrize("path_end, folder_end, options, error, message", [
    ("", "", {"force": True, "skip_existing": True}, ValueError, "exclude each other"),
    ("", "", {"force": True, "rename": True}, ValueError, "exclude each other"),
    ("", "", {"skip_existing": True, "rename": True}, ValueError, "exclude each other"),
    ("", "", {"raw_name": True, "codepage": 850}, ValueError, "no code page reads them"),
    ("", "", {"codepage": 438}, ValueError, "no table for code page 438"),
    # A code page of the wrong type is a TypeError whatever else is asked.
    ("", "", {"raw_name": True, "codepage": 437.0}, TypeError, "cannot be interpreted as an integer"),
    ("", "", {"raw_name": True, "codepage": "x"}, TypeError, "cannot be interpreted as an integer"),
    # The library would take the paths up to the zero byte: P.PAK into the folder.
    ("\0.other", "", {}, ValueError, "embedded null byte"),
    (b"\0.other", "", {}, ValueError, "embedded null byte"),
    ("", "\0/../elsewhere", {}, ValueError, "embedded null byte"),
])
def test_unpack_to_refuses_arguments_before_doing_anything(tmp_path, path_end, folder_end, options, error, message):
    packed = packed_at(tmp_path, b"x", "A.TXT")
    path = os.fsencode(packed) + path_end if isinstance(path_end, bytes) else str(packed) + path_end
    with pytest.raises(error, match=message):
        vesk.unpack_to(path, str(tmp_path) + folder_end, **options)
    assert sorted(os.listdir(tmp_path)) == ["P.PAK"]


@pytest.mark.skipif(os.geteuid() != 0, reason="runs as uid 65534, which needs root")
def test_unpack_to_a_read_only_folder_as_an_ordinary_user():
    # pytest's own folders are the owner's alone: one the user can reach.
    with tempfile.TemporaryDirectory() as top:
        os.chmod(top, 0o755)
        check_a_read_only_folder(pathlib.Path(top))


def check_a_read_only_folder(top):
    packed = packed_at(top, b"x", "A.TXT")
    out = top / "closed"
    out.mkdir()
    os.chmod(packed, 0o644)
    os.chmod(out, 0o555)
    code = """
import os, sys, vesk
os.setgid(65534)
os.setuid(65534)
try:
    vesk.unpack_to(sys.argv[1], sys.argv[2])
except vesk.VeskError as e:
    print(e.code.name, e)
"""
    assert run_python(code, str(packed), str(out)) == f"FILE_ERROR {out / 'A.TXT'}: Permission denied\n"
    assert os.listdir(out) == []


def test_pack_options_change_no_byte_but_the_level():
    data = sample(3 << 20)
    packed = vesk.pack(data, "P.DAT")
    assert vesk.pack(data, "P.DAT", 6, threads=4) == packed
    assert vesk.pack(data, "P.DAT", threads=2, memory_limit=1 << 30) == packed
    assert vesk.pack(data, "P.DAT", 1) != packed
    assert vesk.unpack(vesk.pack(data, "P.DAT", 1)) == ("P.DAT", data)
    target = io.BytesIO()
    assert vesk.pack_file(io.BytesIO(data), target, "P.DAT", threads=3) == len(packed)
    assert target.getvalue() == packed


@pytest.mark.parametrize("options, error, message", [
    (dict(memory_limit=1), vesk.VeskError, "a memory limit of 1 bytes is below the"),
    (dict(threads=4, memory_limit=40 << 20), vesk.VeskError, "that packing on 4 threads needs"),
    (dict(threads=-1), vesk.VeskError, "the thread count is -1"),
    (dict(threads=1025), vesk.VeskError, "the thread count is 1025; it is 1 to 1024"),
    (dict(threads=100_000_000), vesk.VeskError, "the thread count is 100000000; it is 1 to 1024"),
    (dict(memory_limit=0), ValueError, "memory_limit must be a positive number"),
    (dict(threads=2 ** 31), OverflowError, "does not fit in a C int"),
    (dict(threads="2"), TypeError, ""),
])
def test_pack_options_out_of_range_are_refused(options, error, message):
    with pytest.raises(error, match=message) as raised:
        vesk.pack(b"data", "A", **options)
    if error is vesk.VeskError:
        assert raised.value.code == vesk.Result.INVALID_ARGUMENT
    with pytest.raises(error, match=message):
        vesk.pack_file(io.BytesIO(b"data"), io.BytesIO(), "A", **options)


def test_pack_file_from_a_pipe():
    data = sample(3 << 20)
    read_end, write_end = os.pipe()

    def feed():
        with os.fdopen(write_end, "wb") as pipe:
            pipe.write(data)

    feeder = threading.Thread(target=feed)
    feeder.start()
    target = io.BytesIO()
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        assert not pipe.seekable()
        size = vesk.pack_file(pipe, target, "PIPE.BIN", threads=2)
    feeder.join()
    assert target.getvalue() == vesk.pack(data, "PIPE.BIN")
    assert size == len(target.getvalue())


class NotSeekable(io.BytesIO):
    def seekable(self):
        return False

    def seek(self, *arguments):
        raise AssertionError("seek on a source that says it cannot")


@pytest.mark.parametrize("source", [ReadOnly, NotSeekable])
def test_pack_file_reads_once_what_cannot_seek(source):
    # More than the spool keeps in memory.
    data = sample((1 << 20) + 5000)
    target = io.BytesIO()
    assert vesk.pack_file(source(data), target, "ONCE.BIN", 9) == len(target.getvalue())
    assert target.getvalue() == vesk.pack(data, "ONCE.BIN", 9)


# Each touches the Reader from inside its own source's read (on the library's
# worker thread), where the worker would wait for itself.
REENTRANT_CALLS = [
    ("read(1)", lambda r: r.read(1)),
    ("read()", lambda r: r.read()),
    ("read1", lambda r: r.read1(1)),
    ("readinto", lambda r: r.readinto(bytearray(1))),
    ("peek", lambda r: r.peek()),
    ("readline", lambda r: r.readline()),
    ("close", lambda r: r.close()),
]


@pytest.mark.parametrize("how, call", REENTRANT_CALLS, ids=[how for how, _ in REENTRANT_CALLS])
def test_a_source_that_uses_its_own_reader_is_refused(how, call):
    data = sample(1 << 20)
    packed = vesk.pack(data, "S.BIN", 6)
    refused = []

    class Reentrant(io.BytesIO):
        reader = None

        def read(self, size=-1):
            if self.reader is not None and not refused:
                try:
                    call(self.reader)
                except RuntimeError as error:
                    refused.append(str(error))
                else:
                    refused.append("not refused")
            return super().read(size)

    source = Reentrant(packed)
    with vesk.Reader(source) as reader:
        source.reader = reader  # the worker waits on the full buffer until the reads below
        assert reader.read() == data
    assert refused and "reentrant call" in refused[0]


def test_a_reader_collected_on_its_own_worker_is_closed_from_another_thread():
    # Its last reference dropped inside source.read, the collector finalizes
    # the Reader on the library's worker, where closing would wait for the
    # worker itself: the handle is closed on another thread instead.
    packed = vesk.pack(sample(1 << 20), "S.BIN", 6)
    outcome = []

    class Collected(io.BytesIO):
        reader = None

        def read(self, size=-1):
            if self.reader is not None and not outcome:
                try:
                    self.reader.__del__()  # as the collector calls it
                    outcome.append("finalized")
                except BaseException as error:  # what the collector would swallow
                    outcome.append(repr(error))
            return super().read(min(size, 4096))

    source = Collected(packed)
    reader = vesk.Reader(source)
    source.reader = reader
    with pytest.raises(ValueError, match="closed file"):
        while reader.read(65536):
            pass
    assert outcome == ["finalized"]


def test_closing_waits_for_a_read_in_progress_on_another_thread():
    # As the exit hook closes a Reader that a daemon thread is reading.
    packed = vesk.pack(LINES, "LINES.TXT", 6)
    released = threading.Event()

    class Held(io.BytesIO):
        def read(self, size=-1):
            if threading.current_thread() is not threading.main_thread():
                assert released.wait(30)
            return super().read(size)

    reader = vesk.Reader(Held(packed))
    got = []

    def read():
        try:
            got.append(reader.read(1))
        except Exception as error:  # noqa: B902 - compared below
            got.append(error)

    reading = threading.Thread(target=read)
    reading.start()
    threading.Event().wait(0.2)  # the read waits for the worker, held in the source
    closing = threading.Thread(target=reader.close)
    closing.start()
    closing.join(0.2)
    assert closing.is_alive()
    released.set()
    reading.join(30)
    closing.join(30)
    # The read got what the worker went on to restore, then the handle was closed.
    assert got == [LINES[:1]]
    assert reader.closed


def test_a_long_line_is_read_whole():
    # 64 MiB in one line, ending in the reader's 1,025th piece, then a short
    # one: readline gathers the pieces and stops at each line's end. (Its
    # speed beside read()'s is measured, not tested: a timed test fails on a
    # loaded machine.)
    line = bytes(range(256)).replace(b"\n", b"") * ((64 << 20) // 255) + b"\n"
    packed = vesk.pack(line + b"next\n", "LINE.TXT", 1)
    with vesk.Reader(io.BytesIO(packed)) as reader:
        assert [reader.readline(), reader.readline(), reader.readline()] == [line, b"next\n", b""]


def test_reading_all_at_once_copies_the_output_once(tmp_path):
    size = 64 << 20
    grown = peak_growth(tmp_path, size, "", """
with vesk.open(sys.argv[1]) as reader:
    restored = reader.read()
assert len(restored) == int(sys.argv[2])""")
    # What is pending and the answer; a copy between them would add a third.
    assert grown < size * 5 // 2
def test_pack_file_refuses_a_name_before_reading_a_stream():
    class Counted(NotSeekable):
        reads = 0

        def read(self, *arguments):
            Counted.reads += 1
            return super().read(*arguments)

    source, target = Counted(sample(1 << 20)), io.BytesIO()
    with pytest.raises(vesk.VeskError, match="stored name") as refused:
        vesk.pack_file(source, target, "..")
    assert refused.value.code == vesk.Result.BAD_NAME
    assert Counted.reads == 0
    assert target.getvalue() == b""


# Recovery: the bytes after a bad sector, at their true place.

def _zeroed(packed, *fractions):
    damaged = bytearray(packed)
    for fraction in fractions:
        at = int(len(packed) * fraction) // 512 * 512
        damaged[at:at + 512] = bytes(512)
    return bytes(damaged)


def _holds(original, data, ranges, start=0):
    """Every byte the map marks recovered is original's at start + its offset."""
    assert [r.begin for r in ranges] == [0] + [r.end for r in ranges[:-1]]
    assert ranges[-1].end == len(data)
    return all(data[r.begin:r.end] == original[start + r.begin:start + r.end]
               for r in ranges if r.state == "recovered")


def test_recover_gives_the_bytes_the_map_and_the_fragments():
    original = sample(300000, 7)
    packed = vesk.pack(original, "A.TXT")
    whole = vesk.recover(packed)
    assert (whole.whole, whole.data, whole.message, whole.name) == (True, original, "", "A.TXT")
    assert whole.map == (vesk.StateRange(0, len(original), "recovered"),)
    # Bytes after the end: the plain restore still, as vesk unpack --recover gives it.
    trailing = vesk.recover(packed + b"\1\2\3\4")
    assert (trailing.whole, trailing.data, trailing.message) == (True, original, "")

    one = vesk.recover(_zeroed(packed, 0.5), fill=0x41)
    assert not one.whole and len(one.data) == len(original)
    assert _holds(original, one.data, one.map)
    assert [d.found for d in one.damage] == ["zero-run"]
    assert one.recovered + one.unknown + one.unverified == len(original)
    assert one.message.startswith(f"recovered {one.recovered:,} of {len(original):,} bytes (")
    assert all(one.data[r.begin:r.end] == b"A" * (r.end - r.begin) for r in one.map if r.state == "unknown")

    two = vesk.recover(_zeroed(packed, 0.2, 0.8))
    assert _holds(original, two.data, two.map)
    [fragment] = two.fragments
    assert any(_holds(original, fragment.data, fragment.map, start)
               for start in range(fragment.earliest_start, fragment.latest_start + 1))

    # The bad bytes given: found by the map, not by the zeros.
    at = int(len(packed) * 0.5) // 512 * 512
    mapped = vesk.recover(_zeroed(packed, 0.5), bad=[(at, at + 512)])
    assert [(d.begin, d.end, d.found) for d in mapped.damage] == [(at, at + 512, "map")]
    assert _holds(original, mapped.data, mapped.map)


@pytest.mark.parametrize("arguments, error, message", [
    ({"fill": 256}, vesk.VeskValueError, "the fill byte is 256; it is 0 to 255"),
    ({"fill": -1}, ValueError, "the fill byte is -1; it is 0 to 255"),
    ({"bad": [(10, 5)]}, vesk.VeskValueError, r"bad range 0 is \[10, 5\)"),
    ({"bad": [(0, 1 << 64)]}, OverflowError, "a bad range does not fit in 64 bits"),
    ({"bad": [(0,)]}, ValueError, "not enough values"),
    ({"memory_limit": -1}, vesk.VeskValueError, "the memory limit is negative"),
    ({"fill": "1"}, TypeError, "'str' object cannot be interpreted as an integer"),
])
def test_recover_refuses_options_out_of_range(arguments, error, message):
    with pytest.raises(error, match=message):
        vesk.recover(vesk.pack(b"abc", "A.TXT"), **arguments)


def test_recover_raises_what_its_callback_raised(monkeypatch):
    def broken(*_arguments):
        raise RuntimeError("the map could not be read")
    monkeypatch.setattr(vesk, "_state_ranges", broken)
    with pytest.raises(RuntimeError, match="the map could not be read"):
        vesk.recover(vesk.pack(sample(10000), "A.TXT"))


def test_recover_fails_only_without_the_trees():
    packed = vesk.pack(sample(10000), "A.TXT")
    with pytest.raises(vesk.VeskError) as failed:
        vesk.recover(packed[:40])
    assert failed.value.code == vesk.Result.READ_PAST_END


def test_unpack_to_recovers_beside_the_file(tmp_path):
    original = sample(300000, 8)
    packed = vesk.pack(original, "A.TXT")
    (tmp_path / "A.PAK").write_bytes(_zeroed(packed, 0.2, 0.8))
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(vesk.VeskError) as recovered:
        vesk.unpack_to(tmp_path / "A.PAK", out, recover=True, fill=0x20)
    assert recovered.value.code == vesk.Result.NOT_WHOLE
    assert recovered.value.written == str(out / "A.TXT")
    assert str(recovered.value).startswith("recovered ")
    assert sorted(p.name for p in out.iterdir()) == ["A.TXT", "A.TXT.fragment-1", "A.TXT.fragment-1.map",
                                                      "A.TXT.map"]
    assert len((out / "A.TXT").read_bytes()) == len(original)
    assert (out / "A.TXT.map").read_text().startswith("# Mapfile of a file recovered by vesk\n")
    # What the library gives in memory is what it wrote.
    assert (out / "A.TXT").read_bytes() == vesk.recover(_zeroed(packed, 0.2, 0.8), fill=0x20).data
    with pytest.raises(ValueError, match="bad and fill go with recover"):
        vesk.unpack_to(tmp_path / "A.PAK", out, force=True, fill=1)
    (tmp_path / "A.PAK").write_bytes(packed)
    assert vesk.unpack_to(tmp_path / "A.PAK", out, recover=True, force=True) == str(out / "A.TXT")
    assert (out / "A.TXT").read_bytes() == original
@pytest.mark.parametrize("cut", [1000, 3000, 20000])
def test_unpack_to_with_salvage_keeps_every_byte_decoded_beyond_veskadors_blocks(tmp_path, cut):
    data = sample(100000)
    packed = tmp_path / "CUT.PAK"
    packed.write_bytes(vesk.pack(data, "DATA.BIN", 6)[:cut])
    out, theirs = tmp_path / "out", tmp_path / "veskador"
    out.mkdir()
    theirs.mkdir()
    with pytest.raises(vesk.VeskError) as caught:
        vesk.unpack_to(packed, out, salvage=True)
    assert caught.value.code == vesk.Result.READ_PAST_END
    kept = (out / "DATA.BIN.partial").read_bytes()
    # veskador leaves only the whole blocks it wrote (none at first).
    subprocess.run([os.environ["VESKADOR"], str(packed), str(theirs)], stdout=subprocess.DEVNULL,
                   env=program_environment())
    blocks = (theirs / "DATA.BIN").read_bytes()
    assert len(blocks) % 8192 == 0 and len(kept) > len(blocks)
    assert data.startswith(kept)


def noise_with(size, pieces):
    """Random bytes without the magic's first byte, with (offset, bytes) pieces over them."""
    image = bytearray(random.Random(5).randbytes(size).replace(b"P", b"\0"))
    for offset, piece in pieces:
        image[offset:offset + len(piece)] = piece
    return bytes(image)


def test_scan_finds_packed_files_in_bytes_and_in_a_file_and_their_spans_unpack(tmp_path):
    a, b = sample(30000, 1), sample(50000, 2)
    cut = vesk.pack(sample(90000, 3), "C.TXT")[:5000]
    image = noise_with(300000, [(0, vesk.pack(a, "A.TXT")), (123457, vesk.pack(b, "B.BIN")), (300000 - 5000, cut)])
    finds = vesk.scan(image)
    assert [(f.offset, f.head.stored_name, f.status, f.code) for f in finds] == [
        (0, "A.TXT", vesk.FindStatus.WHOLE, vesk.Result.OK),
        (123457, "B.BIN", vesk.FindStatus.WHOLE, vesk.Result.OK),
        (295000, "C.TXT", vesk.FindStatus.DAMAGED, vesk.Result.READ_PAST_END)]
    assert vesk.unpack(image[finds[0].span]) == ("A.TXT", a)
    assert vesk.unpack(image[finds[1].span]) == ("B.BIN", b)
    assert finds[1].packed_length == finds[1].span_length == len(vesk.pack(b, "B.BIN"))
    damaged = finds[2]
    assert not damaged.end_known and damaged.span == slice(295000, 300000)
    assert vesk.test(image[damaged.span]).code == vesk.Result.READ_PAST_END
    assert damaged.message == "the stream ends before the unpacked size was reached (Read Past end of Read Buffer)"
    assert all(f.container is None and not f.in_restored and f.depth == 0 for f in finds)
    path = tmp_path / "image.bin"
    path.write_bytes(image)
    assert vesk.scan(path) == finds
    assert vesk.scan(str(path)) == finds
    assert vesk.scan(bytearray(image)) == finds


def test_scan_deep_finds_files_inside_restored_bytes():
    inner_data = sample(20000, 4)
    inner = vesk.pack(inner_data, "INNER.TXT")
    outer_data = sample(3000, 5) + inner + b"x" * 777 + inner  # the second copy a match of the first
    image = noise_with(100000, [(5000, vesk.pack(outer_data, "OUTER.BIN"))])
    assert not any(f.in_restored for f in vesk.scan(image))
    finds = vesk.scan(image, deep=1)
    outer = finds[0]
    assert outer.head.stored_name == "OUTER.BIN" and outer.offset == 5000
    restored = vesk.unpack(image[outer.span])[1]
    inside = [f for f in finds if f.in_restored]
    assert [f.offset for f in inside] == [3000, 3000 + len(inner) + 777]
    for f in inside:
        assert (f.container, f.depth) == (0, 1)
        assert vesk.unpack(restored[f.span]) == ("INNER.TXT", inner_data)


def test_scan_refuses_a_depth_out_of_range_and_what_is_neither_bytes_nor_a_path():
    with pytest.raises(ValueError, match="deep must be 0 to 99"):
        vesk.scan(b"", deep=100)
    with pytest.raises(ValueError):
        vesk.scan(b"", deep=-1)
    with pytest.raises(TypeError):
        vesk.scan(12)
    assert vesk.scan(b"") == []
