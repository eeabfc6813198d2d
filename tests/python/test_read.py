"""Every sample read through the package: the C road's lines, Pillow's decode, rows() as read(), and a 64-megapixel image by rows() in little memory."""
import os
import warnings

import numpy
import pytest
from PIL import Image as PillowImage

import ravlo32
from conftest import c_road, rendered, samples


def unpack_reference(lines, width, height, image_class, depth):
    """The convention's line layout, pixel by pixel: an unpacking apart from the package's."""
    if image_class in (3, 4):
        return lines.reshape(height, width, depth // 8)
    out = numpy.zeros((height, width), numpy.uint8)
    per_line = len(lines) // height
    for y in range(height):
        line = lines[y * per_line:(y + 1) * per_line]
        for x in range(width):
            bit = x * depth
            out[y, x] = (int(line[bit // 8]) >> (8 - depth - bit % 8)) & ((1 << depth) - 1)
    return out


def readable_samples(tmp_path):
    """(path, module, descriptor, C lines) of every sample the C road reads."""
    found = []
    for index, path in enumerate(samples()):
        lines_out = str(tmp_path / ("lines-%d" % index))
        module, descriptor = c_road(path, lines_out)
        if isinstance(descriptor, tuple):
            found.append((path, module, descriptor, numpy.fromfile(lines_out, numpy.uint8)))
        else:
            found.append((path, module, descriptor, None))
    return found


def test_every_sample_as_the_c_road_reads_it(tmp_path):
    compared = 0
    for path, module, descriptor, lines in readable_samples(tmp_path):
        if module is None:
            continue
        if lines is None:
            # The C road's open failed: so does the package's, with the same code.
            with pytest.raises(ravlo32.Error) as raised:
                ravlo32.open(path, module=module).read()
            assert raised.value.code == descriptor, path
            continue
        width, height, image_class, depth = descriptor
        with ravlo32.open(path) as image:
            assert (image.module, image.width, image.height, image.image_class, image.bit_depth) == \
                (module, width, height, image_class, depth), path
            pixels = image.read()
            assert pixels.dtype == numpy.uint8 and pixels.shape == image.shape
            assert numpy.array_equal(pixels, unpack_reference(lines, width, height, image_class, depth)), path
            if image_class == ravlo32.ImageClass.PALETTE:
                assert image.palette.ndim == 2 and image.palette.shape[1] == 3 and 0 < len(image.palette) <= 256
                assert int(pixels.max()) < max(len(image.palette), 1 << depth)
            else:
                assert image.palette is None
            if image_class == ravlo32.ImageClass.BILEVEL:
                assert set(numpy.unique(pixels)) <= {0, 1}
        compared += 1
    assert compared > 50


# Where Pillow and the module part, the file format's documentation decides; each
# entry says which reading the module follows.
PILLOW_DIFFERS = {
}


def pillow_rgba(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with PillowImage.open(path) as picture:
            picture.load()
            return numpy.asarray(picture.convert("RGBA"))


def test_every_sample_as_pillow_decodes_it(tmp_path):
    compared, differing = 0, []
    for path, module, descriptor, lines in readable_samples(tmp_path):
        if lines is None:
            continue
        try:
            theirs = pillow_rgba(path)
        except Exception:
            continue  # Pillow does not read it
        with ravlo32.open(path) as image:
            ours = rendered(image.read(), image.image_class, image.palette)
        name = os.path.relpath(path, os.path.dirname(os.path.dirname(path)))
        if ours.shape != theirs.shape:
            differing.append((name, "shape %s, Pillow %s" % (ours.shape, theirs.shape)))
            continue
        # JPEG decoders may round their colour conversion and upsampling apart.
        tolerance = 8 if module == "ZORJPG32.DLL" or "jpeg" in name else 0
        largest = int(numpy.abs(ours.astype(int) - theirs.astype(int)).max())
        if largest > tolerance:
            differing.append((name, "differs by up to %d" % largest))
        compared += 1
    unexplained = [(name, why) for name, why in differing if name not in PILLOW_DIFFERS]
    assert not unexplained
    assert compared > 30


def test_rows_are_read(tmp_path):
    for path, module, descriptor, lines in readable_samples(tmp_path):
        if lines is None:
            continue
        with ravlo32.open(path) as image:
            for index in range(image.images):
                if index:
                    image.select(index)
                whole = image.read()
                rows = list(image.rows())
                assert len(rows) == image.height
                assert numpy.array_equal(numpy.stack(rows), whole), (path, index)


def test_selecting_images_of_a_multi_image_file():
    path = os.path.join(os.path.dirname(__file__), "..", "data", "formats", "tif", "multipage.tif")
    if not os.path.exists(path) or "ZORTIF32.DLL" not in ravlo32.families()[1].module:
        pytest.skip("no multi-page sample")
    with ravlo32.open(path) as image:
        assert image.images > 1
        seen = []
        for index in range(image.images):
            image.select(index)
            seen.append((image.width, image.height, image.read().tobytes()))
        assert len(set(seen)) == image.images
        with pytest.raises(ravlo32.Error):
            image.select(image.images)


def resident_peak_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    pytest.skip("no /proc/self/status")


def big_bmp(path, width, height):
    """A 24-bit BMP written header first and rows by numpy, most of it a sparse hole: a few marked rows."""
    stride = (width * 3 + 3) & ~3
    size = 54 + stride * height
    header = numpy.zeros(54, numpy.uint8)
    header[0:2] = (ord("B"), ord("M"))
    fields = [(2, size, 4), (10, 54, 4), (14, 40, 4), (18, width, 4), (22, height, 4), (26, 1, 2), (28, 24, 2),
              (34, stride * height, 4)]
    for at, value, count in fields:
        header[at:at + count] = numpy.frombuffer(int(value).to_bytes(count, "little"), numpy.uint8)
    marked = {}
    with open(path, "wb") as stream:
        stream.write(header.tobytes())
        stream.truncate(size)
        for top_row in range(0, height, height // 8):
            row = numpy.zeros((width, 3), numpy.uint8)
            row[:, 0] = (numpy.arange(width) + top_row) % 251   # B
            row[:, 2] = 200                                     # R
            stream.seek(54 + stride * (height - 1 - top_row))   # bottom-up
            stream.write(row.tobytes())
            marked[top_row] = row[:, ::-1]
    return marked


def test_rows_read_a_64_megapixel_image_in_little_memory(tmp_path):
    width = height = 8000
    path = str(tmp_path / "big.bmp")
    marked = big_bmp(path, width, height)
    before = resident_peak_kib()
    count, checked = 0, 0
    with ravlo32.open(path) as image:
        assert (image.width, image.height, image.image_class) == (width, height, ravlo32.ImageClass.RGB)
        for y, row in enumerate(image.rows()):
            if y in marked:
                assert numpy.array_equal(row, marked[y]), y
                checked += 1
            elif y % 997 == 0:
                assert not row.any()
            count += 1
    grown = resident_peak_kib() - before
    image_kib = width * height * 3 // 1024
    assert count == height and checked == len(marked)
    # 187,500 KiB of pixels; a row is 23 KiB.
    print("rows() over %d KiB of pixels: resident peak grew %d KiB" % (image_kib, grown))
    assert grown < image_kib // 20
