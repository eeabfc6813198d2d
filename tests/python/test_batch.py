"""ravlo32.batch on a local cluster and on a scheduler and two workers of their own, one killed mid-run."""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import numpy
import pytest

import ravlo32
import ravlo32.batch as batch
from conftest import DATA, built_modules, read_rendered

TARGET = "bmp"
FILES = 300


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """A few hundred files in nested folders: every readable sample again and again, one file that
    nothing recognises and one cut short."""
    root = tmp_path_factory.mktemp("sources")
    readable = []
    for folder, _, files in os.walk(os.path.join(DATA, "formats")):
        for name in sorted(files):
            path = os.path.join(folder, name)
            try:
                with ravlo32.open(path) as image:
                    image.read()
                readable.append(path)
            except (ravlo32.Error, ValueError):
                pass
    count = 0
    while count < FILES - 2:
        for path in readable:
            if count == FILES - 2:
                break
            folder = root / ("set%d" % (count // 100)) / os.path.basename(os.path.dirname(path))
            folder.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(path, folder / ("%03d-%s" % (count, os.path.basename(path))))
            count += 1
    shutil.copyfile(os.path.join(DATA, "README.md"), root / "notes.md")
    data = open(os.path.join(DATA, "bmp-4bit.bmp"), "rb").read()
    (root / "cut-short.bmp").write_bytes(data[:120])
    return str(root)


def manifest_records(path):
    with open(path, encoding="utf-8") as stream:
        return [json.loads(line) for line in stream]


def check_run(sources, destination, manifest):
    records = manifest_records(manifest)
    listed = [path for path, _ in batch.list_sources(sources)]
    assert len(listed) == FILES
    # Every file exactly once.
    assert sorted(record["source"] for record in records) == sorted(listed)
    statuses = {record["source"]: record["status"] for record in records}
    assert statuses[os.path.join(sources, "notes.md")] == "unrecognised"
    assert statuses[os.path.join(sources, "cut-short.bmp")] == "failed"
    done = [record for record in records if record["status"] == "done"]
    assert len(done) == FILES - 2
    for record in done:
        assert hashlib.sha256(open(record["target"], "rb").read()).hexdigest() == record["sha256"]
        assert numpy.array_equal(read_rendered(record["target"]), read_rendered(record["source"])), record["source"]
    # Nothing partial: the outputs and the manifest, no more.
    present = set()
    for folder, _, files in os.walk(destination):
        present.update(os.path.join(folder, name) for name in files)
    assert present == {record["target"] for record in done} | {manifest}


def test_convert_on_a_local_cluster_then_resume(tree, tmp_path):
    destination = str(tmp_path / "out")
    counts = batch.run("convert", tree, destination, to=TARGET, workers=2, progress=False)
    manifest = os.path.join(destination, batch.MANIFEST_NAME)
    assert counts["done"] == FILES - 2 and counts["failed"] == 1 and counts["unrecognised"] == 1
    check_run(tree, destination, manifest)
    lines = open(manifest).read()
    # A second run finds everything done: no cluster, nothing written.
    again = batch.run("convert", tree, destination, to=TARGET, workers=2, progress=False)
    assert again["skipped"] == FILES and again["done"] == 0
    assert open(manifest).read() == lines
    # An output that went missing is made again, and only it.
    gone = next(record for record in manifest_records(manifest) if record["status"] == "done")
    os.unlink(gone["target"])
    third = batch.run("convert", tree, destination, to=TARGET, workers=1, progress=False)
    assert third["done"] == 1 and os.path.exists(gone["target"])


def test_identify_is_the_librarys(tree, tmp_path):
    manifest = str(tmp_path / "identify.jsonl")
    command = [sys.executable, "-m", "ravlo32.batch", "identify", tree, "--manifest", manifest, "--workers", "2"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    # Exit status 1: one file could not be read (the one cut short).
    assert done.returncode == 1 and "1 failed" in done.stderr, done.stderr
    records = manifest_records(manifest)
    assert len(records) == FILES
    for record in records:
        assert record["module"] == ravlo32.identify(record["source"])
        if record["status"] == "done":
            with ravlo32.open(record["source"]) as image:
                assert (record["width"], record["height"]) == (image.width, image.height)


def start(command, **kwargs):
    return subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)


def test_convert_on_separate_processes_with_a_worker_killed(tree, tmp_path):
    scheduler_file = str(tmp_path / "scheduler.json")
    python = sys.executable
    processes = [start([python, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                        "--no-dashboard", "--scheduler-file", scheduler_file])]
    try:
        deadline = time.monotonic() + 60
        while not os.path.exists(scheduler_file):
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.05)
        time.sleep(0.2)
        address = json.load(open(scheduler_file))["address"]
        for _ in range(2):
            processes.append(start([python, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
                                    "--no-nanny", "--no-dashboard", "--host", "127.0.0.1"]))
        from distributed import Client
        client = Client(address, timeout="30s")
        client.wait_for_workers(2, timeout=60)
        victim = processes[1]

        destination = str(tmp_path / "out")
        manifest = os.path.join(destination, batch.MANIFEST_NAME)
        outcome = {}

        def convert():
            outcome["counts"] = batch.run("convert", tree, destination, to=TARGET, chunk=1, progress=False,
                                          client=client)

        runner = threading.Thread(target=convert)
        runner.start()
        while not (os.path.exists(manifest) and len(open(manifest).readlines()) >= FILES // 10):
            assert runner.is_alive(), "the run ended before a worker could be killed"
            time.sleep(0.005)
        recorded_at_kill = len(open(manifest).readlines())
        os.kill(victim.pid, signal.SIGKILL)
        runner.join(timeout=180)
        assert not runner.is_alive()
        assert recorded_at_kill < FILES, "the worker was killed after the run"
        assert victim.wait(timeout=10) == -signal.SIGKILL
        failed = [record for record in manifest_records(manifest) if record["status"] == "failed"]
        assert outcome["counts"]["done"] == FILES - 2, [(r["source"], r["words"]) for r in failed]
        check_run(tree, destination, manifest)
        again = batch.run("convert", tree, destination, to=TARGET, progress=False, client=client)
        assert again["skipped"] == FILES and again["done"] == 0
        client.close()
    finally:
        for process in processes:
            if process.poll() is None:
                process.terminate()
        for process in processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()


def test_convert_writes_a_built_format_by_default(tmp_path):
    source = tmp_path / "in"
    source.mkdir()
    shutil.copyfile(os.path.join(DATA, "targa-truecolour.tga"), source / "picture.tga")
    counts = batch.run("convert", str(source), str(tmp_path / "out"), workers=1, progress=False)
    wanted = "png" if "ZORPNG32.DLL" in built_modules() else "bmp"
    assert batch.default_extension() == wanted
    assert counts["done"] == 1 and os.path.exists(tmp_path / "out" / ("picture." + wanted))


def test_targets_below_the_destination(tmp_path):
    listed = [("/s/a.tif", "a.tif"), ("/s/a.gif", "a.gif"), ("/s/d/b.tif", "d/b.tif")]
    planned = dict(batch.plan_targets(listed, "/o", "bmp"))
    # Two sources meeting in one name both keep their own extension.
    assert planned == {"/s/a.tif": "/o/a.tif.bmp", "/s/a.gif": "/o/a.gif.bmp", "/s/d/b.tif": "/o/d/b.bmp"}


def dying_chunk(command, items, options=""):
    """run_chunk, except that a file named poison kills its worker process, as a crash would."""
    if any("poison" in source for source, _ in items):
        os._exit(3)
    return batch.run_chunk(command, items, options)


def test_a_file_that_kills_its_worker_fails_alone(tmp_path, monkeypatch):
    import dask
    source = tmp_path / "in"
    source.mkdir()
    for name in ("a.tga", "b.tga", "poison.tga", "c.tga"):
        shutil.copyfile(os.path.join(DATA, "targa-truecolour.tga"), source / name)
    monkeypatch.setattr(batch, "run_chunk", dying_chunk)
    # Every death counts at once, so that the test need not wait for three.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        counts = batch.run("convert", str(source), str(tmp_path / "out"), to="bmp", workers=1, chunk=4,
                           progress=False)
    records = {os.path.basename(record["source"]): record
               for record in manifest_records(str(tmp_path / "out" / batch.MANIFEST_NAME))}
    assert counts["done"] == 3 and counts["failed"] == 1
    assert records["poison.tga"]["status"] == "failed" and "died" in records["poison.tga"]["words"]
    assert sorted(os.listdir(tmp_path / "out")) == ["a.bmp", "b.bmp", "c.bmp", batch.MANIFEST_NAME]
