"""The package's tables against the headers, identification against the C library, and its failures with codes and words."""
import os
import re
import shutil

import numpy
import pytest

import ravlo32
from ravlo32 import _results
from conftest import DATA, ROOT, built_modules, c_road, samples


def header_results():
    """{code: (name, comment)} of the RESULT_* and ZOR_E_* lines of both public headers."""
    found = {}
    for header in ("ravlo32.h", "ravlo32_modules.h"):
        text = open(os.path.join(ROOT, "include", header), encoding="utf-8").read()
        for name, value, comment in re.findall(r"#define\s+((?:RESULT|ZOR_E)_\w+)\s+\(?(-?\d+)\)?\s*/\*(.*?)\*/", text, re.S):
            found[abs(int(value))] = (name, " ".join(comment.split()))
    return found


def test_result_words_are_the_headers():
    # The words are the header's comment without the call it concerns ("open: ")
    # and without what follows a semicolon.
    headers = header_results()
    assert set(headers) == set(_results.WORDS) == set(_results.NAMES)
    for code, (name, comment) in headers.items():
        assert _results.NAMES[code] == name
        wanted = re.sub(r"^open[^:]*: ", "", comment.split(";")[0])
        assert _results.WORDS[code] == wanted, name


def test_families_are_the_headers():
    text = open(os.path.join(ROOT, "include", "ravlo32_families.h"), encoding="utf-8").read()
    rows = re.findall(r'X\("(\w+)", "(ZOR\w+\.DLL)", "([^"]+)", "([^"]+)", \w+\)', text)
    wanted = [ravlo32.Family(code, module, name, tuple(extensions.split()), code != "FLT")
              for code, module, name, extensions in rows]
    assert ravlo32.families() == wanted


def test_identify_is_the_c_librarys(tmp_path):
    for path in samples():
        module, _ = c_road(path, str(tmp_path / "lines"))
        assert ravlo32.identify(path) == module, path
        with open(path, "rb") as stream:
            contents = stream.read()
        # From memory, the same answer (the fallback module decides the same way).
        assert ravlo32.identify(contents) == module, path


def truncated_bmp(folder):
    data = open(os.path.join(DATA, "bmp-4bit.bmp"), "rb").read()
    path = os.path.join(folder, "cut-short.bmp")
    open(path, "wb").write(data[:120])
    return path


def test_failures_carry_code_and_words(tmp_path):
    sample = os.path.join(DATA, "bmp-4bit.bmp")
    cases = [
        ("no such file", lambda: ravlo32.open(str(tmp_path / "absent.bmp")), 13),
        ("a folder", lambda: ravlo32.open(str(tmp_path)), 13),
        ("no such module", lambda: ravlo32.open(sample, module="ZORNONE32.DLL"), 17),
        ("not that format", lambda: ravlo32.open(sample, module="ZORRAS32.DLL"), 35),
        ("cut short", lambda: ravlo32.open(truncated_bmp(str(tmp_path))).read(), None),
        ("nothing recognises it", lambda: ravlo32.open(os.path.join(DATA, "unrecognised.pgm")), None),
    ]
    for what, call, code in cases:
        with pytest.raises(ravlo32.Error) as raised:
            call()
        error = raised.value
        if code is not None:
            assert error.code == code, what
        if error.code is not None:
            assert error.words == ravlo32.words(error.code), what
            assert "(%d)" % error.code in str(error), what
        assert error.words and error.words in str(error), what
        assert isinstance(error, OSError)
    with pytest.raises(ravlo32.Error) as raised:
        ravlo32.open(truncated_bmp(str(tmp_path))).read()
    assert raised.value.code in (34, 35)


def test_four_images_at_once_then_no_slot():
    sample = os.path.join(DATA, "bmp-4bit.bmp")
    images = [ravlo32.open(sample) for _ in range(4)]
    try:
        with pytest.raises(ravlo32.Error) as raised:
            ravlo32.open(sample)
        assert raised.value.code == 1
    finally:
        for image in images:
            image.close()
    # The slots are free again.
    with ravlo32.open(sample) as image:
        assert image.width == 16


def test_closed_image_refuses_reads():
    image = ravlo32.open(os.path.join(DATA, "bmp-4bit.bmp"))
    image.close()
    image.close()
    with pytest.raises(ValueError):
        image.read()


def test_from_bytes_as_from_the_path():
    for name in ("bmp-4bit.bmp", "gif89a.gif", "jfif.jpg", "targa-truecolour.tga", "tiff-big-endian.tif"):
        path = os.path.join(DATA, name)
        with ravlo32.open(path) as from_path:
            wanted = (from_path.module, from_path.read(), from_path.palette)
        with ravlo32.open(open(path, "rb").read()) as from_bytes:
            got = (from_bytes.module, from_bytes.read(), from_bytes.palette)
        assert got[0] == wanted[0]
        assert numpy.array_equal(got[1], wanted[1]), name
        assert (got[2] is None) == (wanted[2] is None) and (got[2] is None or numpy.array_equal(got[2], wanted[2]))


def test_write_refusals(tmp_path):
    pixels = numpy.zeros((4, 4, 3), numpy.uint8)
    with pytest.raises(ValueError):
        ravlo32.write(str(tmp_path / "x.unknown"), pixels)
    with pytest.raises(ValueError):
        ravlo32.write(None, pixels)
    with pytest.raises(TypeError):
        ravlo32.write(str(tmp_path / "x.bmp"), pixels.astype(numpy.float32))
    with pytest.raises(ValueError):
        ravlo32.write(str(tmp_path / "x.bmp"), numpy.zeros((4, 4, 2), numpy.uint8))
    with pytest.raises(ravlo32.Error) as raised:
        ravlo32.write(str(tmp_path / "x.bmp"), numpy.zeros((0, 4, 3), numpy.uint8))
    assert raised.value.code == 15
    with pytest.raises(ValueError):
        ravlo32.write(str(tmp_path / "x.bmp"), numpy.full((2, 2), 9, numpy.uint8), palette=[[0, 0, 0]] * 4)
    assert os.listdir(tmp_path) == []
