"""Write round trips through every built writer for every class, to a path and to bytes; a refused write keeps the old file."""
import os

import numpy
import pytest

import ravlo32
from ravlo32._families import WRITERS
from conftest import built_modules, read_rendered, rendered

LOSSY = {"ZORJPG32.DLL"}


def pictures():
    """(name, pixels, palette) of each class the package writes."""
    generator = numpy.random.default_rng(19)
    height, width = 13, 21   # odd sizes: padded lines, partial bytes of packed rows
    smooth = numpy.add.outer(numpy.arange(height) * 9, numpy.arange(width) * 5).astype(numpy.uint8)
    palette16 = generator.integers(0, 256, (16, 3), dtype=numpy.uint8)
    palette256 = generator.integers(0, 256, (256, 3), dtype=numpy.uint8)
    return [
        ("bilevel", generator.integers(0, 2, (height, width)).astype(bool), None),
        ("grey", smooth, None),
        ("palette 16", generator.integers(0, 16, (height, width), dtype=numpy.uint8), palette16),
        ("palette 256", generator.integers(0, 256, (height, width), dtype=numpy.uint8), palette256),
        ("rgb", numpy.stack([smooth, smooth[::-1], 255 - smooth], axis=2), None),
        ("rgba", numpy.stack([smooth, smooth[::-1], 255 - smooth, smooth[:, ::-1]], axis=2), None),
        ("rgba opaque", numpy.stack([smooth, 255 - smooth, smooth, numpy.full_like(smooth, 255)], axis=2), None),
    ]


def writers():
    built = built_modules()
    chosen = {}
    for extension, module in sorted(WRITERS.items()):
        if module in built and module not in chosen.values():
            chosen[extension] = module
    return sorted(chosen.items())


def wanted_rgba(name, pixels, palette):
    image_class = {"bilevel": 0, "grey": 1, "rgb": 3}.get(name.split()[0], 2 if palette is not None else 4)
    return rendered(pixels, image_class, palette)


@pytest.mark.parametrize("extension,module", writers())
def test_round_trip_of_every_class(tmp_path, extension, module):
    kept = 0
    for name, pixels, palette in pictures():
        path = str(tmp_path / (name.replace(" ", "-") + extension))
        try:
            ravlo32.write(path, pixels, palette=palette)
        except ravlo32.Error as error:
            # The one refusal: a picture the writer's layouts cannot hold whole.
            assert error.code == 36, (name, error)
            assert not os.path.exists(path)
            continue
        wanted = wanted_rgba(name, pixels, palette)
        got = read_rendered(path)
        assert got.shape == wanted.shape, name
        if module in LOSSY:
            if palette is not None or name == "bilevel":
                continue  # noise: nothing a lossy coder keeps close
            assert numpy.abs(got.astype(int) - wanted.astype(int))[..., :3].mean() < 12, name
        else:
            assert numpy.array_equal(got, wanted), (name, module)
        # Into memory, the same file.
        data = ravlo32.write(None, pixels, module=module, palette=palette)
        assert data == open(path, "rb").read(), name
        assert ravlo32.identify(data) in (module, None)
        kept += 1
    assert kept > 0


def test_a_refused_write_keeps_the_old_file(tmp_path):
    if "ZORGIF32.DLL" not in built_modules():
        pytest.skip("no GIF writer")
    path = tmp_path / "old.gif"
    ravlo32.write(str(path), numpy.zeros((4, 4), numpy.uint8))
    before = path.read_bytes()
    # More than 256 colours with alpha: no GIF layout holds it.
    many = numpy.random.default_rng(1).integers(0, 256, (32, 32, 4), dtype=numpy.uint8)
    with pytest.raises(ravlo32.Error) as raised:
        ravlo32.write(str(path), many)
    assert raised.value.code == 36
    assert path.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["old.gif"]


def test_options_reach_the_writer(tmp_path):
    if "ZORJPG32.DLL" not in built_modules():
        pytest.skip("no JPEG writer")
    pixels = numpy.random.default_rng(2).integers(0, 256, (64, 64, 3), dtype=numpy.uint8)
    small = ravlo32.write(None, pixels, module="ZORJPG32.DLL", options="quality=10")
    large = ravlo32.write(None, pixels, module="ZORJPG32.DLL", options={"quality": 95})
    assert len(small) < len(large)
