"""The installed Python module, on the examples and on streams made here."""

import io
import os
import subprocess

import pytest

import vesk

EXAMPLES = os.environ["VESK_EXAMPLES"]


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
                   check=True, stdout=subprocess.DEVNULL)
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


@pytest.mark.parametrize("packed, code, message", [
    (b"", 2, "too short to be a packed file"),
    (b"plain text, longer than the magic check", 1, "not a packed file"),
    (example("AB.PAK")[:-2], 3, "\r\nRead Past end of Read Buffer\r\n"),
])
def test_errors_carry_the_decoders_message(packed, code, message):
    with pytest.raises(vesk.VeskError) as caught:
        vesk.unpack(packed)
    assert (caught.value.code, caught.value.message, str(caught.value)) == (code, message, message)
    with pytest.raises(vesk.VeskError) as streamed:
        vesk.unpack_file(io.BytesIO(packed), io.BytesIO())
    assert streamed.value.message == message
    report = vesk.test(packed)
    assert (report.ok, report.message) == (False, message)


def test_a_limit_bounds_the_output():
    packed = vesk.pack(bytes(100000), "ZERO.BIN", 9)
    with pytest.raises(vesk.VeskError, match="limit of 50000 bytes"):
        vesk.unpack(packed, limit=50000)
    assert len(vesk.unpack(packed, limit=100000)[1]) == 100000


def test_pack_refusals():
    with pytest.raises(vesk.VeskError, match="the level must be 1 to 9"):
        vesk.pack(b"x", "A", 0)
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
    assert report.ok and report.message == ""
    assert (report.output_size, report.trailing_bytes) == (8, 2)
    assert report.head.stored_name == "AB.TXT"
