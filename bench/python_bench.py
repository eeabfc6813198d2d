"""The Python package's costs as ratios of the same run: read() against the C road and Pillow, batch files/s on N workers against N x one.

    python_bench.py BUILD_DIR [--smoke]     (--smoke: fewer rounds, and a failure past loose bounds)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
SMOKE = "--smoke" in sys.argv
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("RAVLO32_LIBRARY", os.path.join(BUILD, "bin", "libravlo32.so"))
sys.path.insert(0, os.path.join(ROOT, "python"))
os.environ["PYTHONPATH"] = os.path.join(ROOT, "python")

import numpy  # noqa: E402
from PIL import Image as PillowImage  # noqa: E402

import ravlo32  # noqa: E402
import ravlo32.batch  # noqa: E402

ROUNDS = 5 if SMOKE else 15
CORES = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)
# Loose in the smoke run, which shares a busy machine; the goals are 1.3 and 1.0.
BOUND_C, BOUND_PILLOW = (1.6, 1.25) if SMOKE else (1.3, 1.0)


def best(call, rounds=ROUNDS):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def python_read(path):
    with ravlo32.open(path) as image:
        image.read()


def pillow_load(path):
    with PillowImage.open(path) as picture:
        picture.load()


def c_road(path, how="--time"):
    """The C program's best time: identify, open, every line into a new buffer (--time) or into
    one buffer used again (--time-reused: no page faults of a fresh allocation), close."""
    road = os.path.join(BUILD, "bin", "ravlo_c_road")
    return float(subprocess.run([road, how, str(ROUNDS), path], capture_output=True, text=True,
                                check=True).stdout)


def picture(width, height):
    y, x = numpy.mgrid[0:height, 0:width]
    return numpy.stack([(x * 255 // width), (y * 255 // height), ((x + y) % 256)], axis=2).astype(numpy.uint8)


def main():
    rows, failed = [], []
    folder = tempfile.mkdtemp(prefix="ravlo-python-bench-")
    try:
        pixels = picture(4000, 3000)
        subjects = [("BMP 4000 x 3000, 24-bit", "big.bmp", "ZORBMP32.DLL")]
        if "ZORJPG32.DLL" in os.listdir(os.path.join(BUILD, "bin", "ravlo32")):
            subjects.append(("JPEG 4000 x 3000, baseline", "big.jpg", "ZORJPG32.DLL"))
        for title, name, module in subjects:
            path = os.path.join(folder, name)
            if name.endswith(".jpg"):
                # A photograph's texture, not a gradient that codes to almost nothing.
                grain = numpy.random.default_rng(5).integers(0, 48, pixels.shape, dtype=numpy.uint8)
                PillowImage.fromarray(pixels // 2 + grain).save(path, quality=90)   # baseline, 4:2:0
            else:
                ravlo32.write(path, pixels)
            ours, c, pillow = best(lambda: python_read(path)), c_road(path), best(lambda: pillow_load(path))
            reused = c_road(path, "--time-reused")
            with ravlo32.open(path) as image:
                buffer = numpy.empty(image.shape, numpy.uint8)

            def python_read_into():
                with ravlo32.open(path) as image:
                    image.read(out=buffer)
            into = best(python_read_into)
            rows.append((title + ": open(p).read()", ours * 1e3, "ms", "C road %.1f ms: %.2fx; Pillow %.1f ms: %.2fx; "
                         "C into a reused buffer %.1f ms: %.2fx" % (c * 1e3, ours / c, pillow * 1e3, ours / pillow,
                                                                   reused * 1e3, ours / reused)))
            rows.append((title + ": read(out=) a reused array", into * 1e3, "ms", "C into a reused buffer: %.2fx"
                         % (into / reused)))
            if ours / c > BOUND_C:
                failed.append("%s: %.2fx the C road (bound %.2f)" % (title, ours / c, BOUND_C))
            if ours / pillow > BOUND_PILLOW:
                failed.append("%s: %.2fx Pillow (bound %.2f)" % (title, ours / pillow, BOUND_PILLOW))
        workers = max(2, min(4, CORES))
        files = 200 if SMOKE else 1200
        sources = os.path.join(folder, "batch")
        os.makedirs(sources)
        small = picture(256, 192)
        for index in range(files):
            ravlo32.write(os.path.join(sources, "%04d.tga" % index), numpy.roll(small, index, axis=1))
        rates = {}
        for count in (1, workers):
            from distributed import Client, LocalCluster
            import logging
            with LocalCluster(n_workers=count, threads_per_worker=1, processes=True, dashboard_address=None,
                              silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
                client.submit(int, 0).result()
                destination = os.path.join(folder, "out-%d" % count)
                start = time.perf_counter()
                ravlo32.batch.run("convert", sources, destination, to="bmp", client=client, progress=False)
                rates[count] = files / (time.perf_counter() - start)
        rows.append(("batch convert, 256 x 192 Targa to BMP, 1 worker", rates[1], "files/s", ""))
        scaling = rates[workers] / (workers * rates[1])
        rows.append(("batch convert, %d workers" % workers, rates[workers], "files/s",
                     "%.2f of %d x one worker" % (scaling, workers)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("Python package (%d cores)" % CORES)
    for what, value, unit, ratio in rows:
        print("  %-58s %10.1f %-7s %s" % (what, value, unit, ratio))
    for failure in failed:
        print("python_bench: past its bound: " + failure)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
