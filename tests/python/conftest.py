"""Fixtures of the Python tests: the package from the source tree over the build's library, the samples, the C road."""
import glob
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(os.environ.get("RAVLO_BUILD_DIR", os.path.join(ROOT, "build", "native")))
os.environ.setdefault("RAVLO32_LIBRARY", os.path.join(BUILD, "bin", "libravlo32.so"))
sys.path.insert(0, os.path.join(ROOT, "python"))
# Worker processes of the clusters import the same package.
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [os.path.join(ROOT, "python"), os.environ.get("PYTHONPATH")]))

import ravlo32  # noqa: E402

DATA = os.path.join(ROOT, "tests", "data")
C_ROAD = os.path.join(BUILD, "bin", "ravlo_c_road")
IMAGE_EXTENSIONS = {".bmp", ".dib", ".tif", ".tiff", ".gif", ".jpg", ".jpeg", ".pcx", ".dcx", ".tga", ".ras", ".png",
                    ".cut", ".pict", ".pct", ".pcd", ".eps", ".pgm"}


def built_modules():
    """The format modules this build made."""
    return {os.path.basename(path) for path in glob.glob(os.path.join(BUILD, "bin", "ravlo32", "ZOR*.DLL"))}


def samples():
    """Every sample image of the tree (the identification samples and the format tests' files)."""
    found = []
    for folder, _, files in os.walk(DATA):
        for name in files:
            if os.path.splitext(name)[1].lower() in IMAGE_EXTENSIONS:
                found.append(os.path.join(folder, name))
    return sorted(found)


def c_road(path, lines_out):
    """(module or None, (width, height, class, depth) or a failed result, or None) as the C program reads it."""
    if not os.path.exists(C_ROAD):
        pytest.skip("the C road program is not built (%s)" % C_ROAD)
    printed = subprocess.run([C_ROAD, path, lines_out], capture_output=True, text=True, check=True).stdout.split("\n")
    module = None if printed[0] == "none" else printed[0]
    if module is None:
        return None, None
    if printed[1].startswith("failed"):
        return module, int(printed[1].split()[1])
    return module, tuple(int(word) for word in printed[1].split())


def rendered(pixels, image_class, palette):
    """Any read() array as H x W x 4 RGBA, to compare images of different layouts."""
    pixels = numpy_asarray(pixels)
    import numpy
    if image_class == ravlo32.ImageClass.BILEVEL:
        grey = pixels.astype(numpy.uint8) * 255
        rgb = numpy.repeat(grey[..., None], 3, axis=2)
    elif image_class == ravlo32.ImageClass.GREY:
        rgb = numpy.repeat(pixels[..., None], 3, axis=2)
    elif image_class == ravlo32.ImageClass.PALETTE:
        padded = numpy.zeros((256, 3), numpy.uint8)
        padded[:len(palette)] = palette
        rgb = padded[pixels]
    else:
        rgb = pixels[..., :3]
    alpha = pixels[..., 3:4] if image_class == ravlo32.ImageClass.RGBA else numpy.full(rgb.shape[:2] + (1,), 255, numpy.uint8)
    return numpy.concatenate([rgb, alpha], axis=2)


def numpy_asarray(pixels):
    import numpy
    return numpy.asarray(pixels)


def read_rendered(subject):
    with ravlo32.open(subject) as image:
        return rendered(ravlo32.oriented(image.read(), image.orientation), image.image_class, image.palette)
