"""A program using the package pip installed into VENV, as any would: the
module and its library are the venv's own, and they restore, pack and
stream. Type-checked with mypy --strict too (check.sh pip).
    python use_wheel.py VENV EXAMPLES"""

import io
import os
import sys

import vesk


def main(venv: str, examples: str) -> None:
    inside = os.path.realpath(venv) + os.sep
    assert os.path.realpath(vesk.__file__).startswith(inside), vesk.__file__
    with open("/proc/self/maps", encoding="ascii") as maps:
        loaded = {line.split()[-1] for line in maps if "libvesk" in line}
    assert loaded == {os.path.realpath(vesk._LIBRARY)} and vesk._LIBRARY.startswith(inside), loaded
    assert vesk.version() == vesk.__version__

    with open(os.path.join(examples, "AB.PAK"), "rb") as packed:
        name, data = vesk.unpack(packed.read())
    assert (name, data) == ("AB.TXT", b"ABABABAB")
    text = b"one line\nand another\n" * 1000
    packed_text: bytes = vesk.pack(text, "TEXT.TXT", 9)
    with vesk.open(io.BytesIO(packed_text)) as reader:
        assert isinstance(reader, vesk.Reader)
        head: vesk.Head = reader.head
        assert head.stored_name == "TEXT.TXT" and reader.read() == text
    lines = vesk.open(io.BytesIO(packed_text), "rt", encoding="ascii")
    assert sum(1 for _ in lines) == 2000
    lines.close()
    try:
        vesk.unpack(packed_text[:-5])
    except vesk.VeskError as error:
        assert error.code == vesk.Result.READ_PAST_END
    else:
        raise AssertionError("a cut file restored")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
