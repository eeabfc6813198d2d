"""Every sample read through the package: the C road's lines, Pillow's decode, rows() as read(), and a 64-megapixel image by rows() in little memory."""
import io
import os
import subprocess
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


def pam_rgba(data):
    """A PAM image (which this Pillow does not read) as RGBA."""
    header, pixels = data.split(b"ENDHDR\n", 1)
    fields = dict(line.split(None, 1) for line in header.decode("ascii").splitlines()[1:] if " " in line)
    width, height, depth = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"])
    samples = numpy.frombuffer(pixels, numpy.uint8, width * height * depth).reshape(height, width, depth)
    if depth == 4:
        return samples
    rgb = samples if depth == 3 else numpy.repeat(samples[..., :1], 3, axis=2)
    return numpy.concatenate([rgb, numpy.full((height, width, 1), 255, numpy.uint8)], axis=2)


def second_peer(path, shape):
    """The sample as the format tests' own peer for it decodes it (its row in the formats'
    manifest.txt: a program printing PNM, or "magick"), else as ImageMagick does; RGBA, or None."""
    folder, name = os.path.split(path)
    family = os.path.basename(folder)
    listing = os.path.join(os.path.dirname(folder), "manifest.txt")
    command = None
    if os.path.exists(listing):
        for line in open(listing, encoding="utf-8"):
            words = line.split()
            if words and not line.startswith("#") and words[0] == family + "/" + name:
                if len(words) > 9 and words[9:] != ["magick"]:
                    command = words[9:] + [name]
    if command is None:
        command = ["convert", name + "[0]", "-depth", "8", "RGBA:-"]
    done = subprocess.run(command, cwd=folder, capture_output=True)
    if done.returncode != 0 or not done.stdout:
        return None
    if command[0] == "convert":
        pixels = numpy.frombuffer(done.stdout, numpy.uint8)
        return pixels.reshape(shape) if pixels.size == numpy.prod(shape) else None
    if done.stdout.startswith(b"P7\n"):
        return pam_rgba(done.stdout)
    try:
        with PillowImage.open(io.BytesIO(done.stdout)) as picture:
            return numpy.asarray(picture.convert("RGBA"))
    except Exception:
        return None


def pillow_rgba(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with PillowImage.open(path) as picture:
            picture.load()
            return numpy.asarray(picture.convert("RGBA"))


def largest_difference(ours, theirs):
    if theirs is None or ours.shape != theirs.shape:
        return None
    return int(numpy.abs(ours.astype(int) - theirs.astype(int)).max())


# Samples where the module follows neither Pillow nor its second peer, and why.
DOCUMENTED = {
    # CIE L*a*b*: libtiff's own conversion to RGB (the module's), against
    # ImageMagick's and Pillow's; the format tests bound the mean difference.
    "lab.tif": 30,
    # A strip whose embedded JPEG is shorter than the strip: the rows it does not
    # cover are zeros in the module; Pillow and ImageMagick each show what their
    # decoder last held, and differ from each other there. tif_test.cpp checks it.
    "jpeg-short-strip.tif": None,
}


def test_every_sample_as_pillow_decodes_it(tmp_path):
    compared, unexplained = 0, []
    for path, module, descriptor, lines in readable_samples(tmp_path):
        if lines is None:
            continue
        try:
            theirs = pillow_rgba(path)
        except Exception:
            continue  # Pillow does not read it
        with ravlo32.open(path) as image:
            ours = rendered(image.read(), image.image_class, image.palette)
        name = os.path.basename(path)
        if name in DOCUMENTED and DOCUMENTED[name] is None:
            continue
        # JPEG decoders may round their colour conversion and upsampling apart;
        # elsewhere 1 is the rounding of a channel scaled to 8 bits (5-bit and
        # 16-bit samples, 16-bit colour maps, premultiplied alpha).
        tolerance = 8 if module == "ZORJPG32.DLL" or name.endswith(".jpg") else 1
        compared += 1
        pillow = largest_difference(ours, theirs)
        if pillow is not None and pillow <= tolerance:
            continue
        # Where Pillow parts from the module, a second decoder decides: RLE
        # deltas, 1-bit alpha, 2-colour PCX, 16-bit Targa colour maps, plain
        # (not inverted) CMYK JPEG and 16-bit grey TIFF are read by the formats'
        # documentation as the second peer reads them, not as Pillow does.
        second = largest_difference(ours, second_peer(path, ours.shape))
        if second is not None and second <= max(tolerance, DOCUMENTED.get(name) or 0):
            continue
        unexplained.append("%s: Pillow differs by %s, the second peer by %s" % (name, pillow, second))
    assert not unexplained, "\n".join(unexplained)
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


def resident_peak_kib(reset=False):
    if reset:
        # The peak starts again from what is resident now.
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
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
    before = resident_peak_kib(reset=True)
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


def test_read_into_a_given_array(tmp_path):
    for path, module, descriptor, lines in readable_samples(tmp_path)[:60]:
        if lines is None:
            continue
        with ravlo32.open(path) as image:
            wanted = image.read()
            out = numpy.full(image.shape, 7, numpy.uint8)
            assert image.read(out=out) is out and numpy.array_equal(out, wanted), path
            with pytest.raises(ValueError):
                image.read(out=numpy.empty(image.shape + (1,), numpy.uint8))
