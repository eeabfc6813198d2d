"""Identifies or converts many image files on a Dask distributed cluster, with a manifest that resumes a run.

    python3 -m ravlo32.batch identify SRC [--manifest FILE] [--scheduler ADDR] [--workers N]
    python3 -m ravlo32.batch convert SRC DST [--to EXT] [--manifest FILE] [--scheduler ADDR] [--workers N]

SRC is a folder (walked recursively), one image file, or @LIST (a file naming one path a line;
@- reads the names from standard input).  Each file gets one JSON line in the manifest: source,
module, width, height, target, status ("done", "unrecognised", "failed"), code, words and the
SHA-256 of the output.  A source the manifest already holds is not done again (with
--retry-failed, failed ones are); a convert output whose file is gone is made again.
"""
import hashlib
import json
import os
import sys
import threading
import time
import uuid

import ravlo32

MANIFEST_NAME = "ravlo32-batch.jsonl"
PARTIAL_FOLDER = ".ravlo32-partial"
SETTLED = ("done", "unrecognised")


class _Slots:
    """The process's four image slots: however many threads a worker runs, each
    task waits for the slots it needs (a conversion two, taken together)."""

    def __init__(self, count):
        self.free = count
        self.ready = threading.Condition()

    def take(self, count):
        with self.ready:
            self.ready.wait_for(lambda: self.free >= count)
            self.free -= count

    def give(self, count):
        with self.ready:
            self.free += count
            self.ready.notify_all()


class _Holding:
    def __init__(self, count):
        self.count = count

    def __enter__(self):
        _slots.take(self.count)

    def __exit__(self, *exc):
        _slots.give(self.count)


_slots = _Slots(4)


# ---- one file, on a worker -------------------------------------------------------


def _record(source, status, module=None, width=None, height=None, target=None, code=None, words=None, sha256=None):
    return {"source": source, "module": module, "width": width, "height": height, "target": target,
            "status": status, "code": code, "words": words if words is not None else ravlo32.words(code or 0),
            "sha256": sha256}


def _failure(source, error, module=None, target=None):
    if isinstance(error, ravlo32.Error):
        return _record(source, "unrecognised" if error.code is None else "failed", module=module, target=target,
                       code=error.code, words=error.words)
    return _record(source, "failed", module=module, target=target, words="%s: %s" % (type(error).__name__, error))


def identify_file(source, options=""):
    """One manifest record of identification: the module and, where it opens, the size."""
    module = None
    try:
        module = ravlo32.identify(source)
        if module is None:
            return _record(source, "unrecognised", words="not recognised")
        with _Holding(1), ravlo32.open(source, module=module, options=options) as image:
            return _record(source, "done", module, image.width, image.height, code=0)
    except (ravlo32.Error, OSError, ValueError) as error:
        return _failure(source, error, module)


def _sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def convert_file(source, target, options=""):
    """One manifest record of a conversion: the source read, turned as its orientation says, and
    written through the target extension's writer into a partial file renamed into place."""
    module = None
    extension = os.path.splitext(target)[1].lower()
    partial_folder = os.path.join(os.path.dirname(target), PARTIAL_FOLDER)
    partial = os.path.join(partial_folder, "%d-%s%s" % (os.getpid(), uuid.uuid4().hex[:12], extension))
    try:
        writer = ravlo32._families.WRITERS.get(extension)
        if writer is None:
            raise ValueError("no writer for the extension %r" % extension)
        if os.path.realpath(source) == os.path.realpath(target):
            raise ValueError("the target is the source itself")
        # Two slots: the source, and the writer's image.
        with _Holding(2):
            with ravlo32.open(source, options=options) as image:
                module, width, height = image.module, image.width, image.height
                pixels = image.read()
                palette = image.palette
                orientation = image.orientation
                bilevel = image.image_class == ravlo32.ImageClass.BILEVEL
            if bilevel:
                pixels = pixels.astype(bool)
            pixels = ravlo32.oriented(pixels, orientation)
            os.makedirs(partial_folder, exist_ok=True)
            ravlo32.write(partial, pixels, module=writer, palette=palette, options=options)
        digest = _sha256(partial)
        os.replace(partial, target)
        return _record(source, "done", module, width, height, target, code=0, sha256=digest)
    except (ravlo32.Error, OSError, ValueError) as error:
        return _failure(source, error, module, target)
    finally:
        if os.path.lexists(partial):
            os.unlink(partial)


def run_chunk(command, items, options=""):
    """The records of a few files (a task of the cluster)."""
    if command == "identify":
        return [identify_file(source, options) for source, _ in items]
    for source, target in items:
        os.makedirs(os.path.dirname(target), exist_ok=True)
    return [convert_file(source, target, options) for source, target in items]


# ---- the run, on the client --------------------------------------------------------


def list_sources(sources, skip=()):
    """(source, relative name) for every file of a folder (recursively), a file, or a list of paths."""
    skip = {os.path.realpath(path) for path in skip if path}
    if isinstance(sources, (str, os.PathLike)):
        sources = [sources]
    found = []
    for given in sources:
        given = os.path.abspath(os.fspath(given))
        if os.path.isdir(given):
            for folder, folders, files in os.walk(given):
                folders[:] = sorted(name for name in folders
                                    if name != PARTIAL_FOLDER and os.path.realpath(os.path.join(folder, name)) not in skip)
                for name in sorted(files):
                    path = os.path.join(folder, name)
                    if os.path.realpath(path) not in skip:
                        found.append((path, os.path.relpath(path, given)))
        else:
            found.append((given, None))
    loose = [path for path, relative in found if relative is None]
    if loose:
        base = os.path.commonpath([os.path.dirname(path) for path in loose])
        found = [(path, relative if relative is not None else os.path.relpath(path, base)) for path, relative in found]
    seen, unique = set(), []
    for path, relative in found:
        if path not in seen:
            seen.add(path)
            unique.append((path, relative))
    return unique


def plan_targets(listed, destination, extension):
    """The target of each source below destination, its extension replaced; where two sources would
    meet in one target (a.tif and a.gif), both keep their own extension before the new one."""
    extension = extension if extension.startswith(".") else "." + extension
    wanted = {}
    for path, relative in listed:
        stem = os.path.splitext(relative)[0]
        wanted.setdefault(stem + extension, []).append((path, relative))
    planned = []
    for target, group in wanted.items():
        for path, relative in group:
            name = target if len(group) == 1 else relative + extension
            planned.append((path, os.path.join(os.path.abspath(destination), name)))
    planned.sort()
    return planned


def read_manifest(path):
    """The last record of each source in a manifest; lines cut short by a crash are passed over."""
    records = {}
    if path is None or not os.path.exists(path):
        return records
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            try:
                record = json.loads(line)
                records[record["source"]] = record
            except (ValueError, KeyError, TypeError):
                continue
    return records


class _Manifest:
    """Appends records, one JSON line each, flushed so that a crash keeps all that was done."""

    def __init__(self, path):
        self.path = path
        if path is None:
            self.stream = sys.stdout
            return
        folder = os.path.dirname(os.path.abspath(path))
        os.makedirs(folder, exist_ok=True)
        self.stream = open(path, "a+", encoding="utf-8")
        # A line cut short by a crash must not swallow the next record.
        self.stream.seek(0, os.SEEK_END)
        if self.stream.tell() > 0:
            self.stream.seek(self.stream.tell() - 1)
            if self.stream.read(1) != "\n":
                self.stream.write("\n")

    def write(self, records):
        for record in records:
            self.stream.write(json.dumps(record, sort_keys=True) + "\n")
        self.stream.flush()

    def close(self):
        if self.path is not None:
            os.fsync(self.stream.fileno())
            self.stream.close()


class _Progress:
    def __init__(self, total, show):
        self.total, self.show = total, show
        self.done = self.failed = 0
        self.start = time.monotonic()
        self.last = 0.0

    def add(self, records):
        self.done += len(records)
        self.failed += sum(record["status"] == "failed" for record in records)
        now = time.monotonic()
        if self.show and (now - self.last > 0.2 or self.done == self.total):
            self.last = now
            rate = self.done / max(now - self.start, 1e-9)
            sys.stderr.write("\rravlo32.batch: %d/%d files, %d failed, %.1f files/s " % (
                self.done, self.total, self.failed, rate))
            sys.stderr.flush()

    def finish(self):
        if self.show and self.total:
            sys.stderr.write("\n")


def default_extension():
    """What convert writes without --to: PNG where its module is installed beside the library, else BMP."""
    library = os.path.realpath(ravlo32.library_path())
    folder = os.path.join(os.path.dirname(library), "ravlo32")
    windows_folder = os.path.dirname(library)
    for place in (folder, windows_folder):
        if os.path.isfile(os.path.join(place, "ZORPNG32.DLL")):
            return "png"
    return "bmp"


def _cluster(scheduler, workers):
    from distributed import Client, LocalCluster
    import logging
    if scheduler:
        return Client(scheduler, timeout="30s"), None
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    count = workers or cores or 1
    # Processes, one thread each: four image slots are a process's, not a thread's.
    cluster = LocalCluster(n_workers=count, threads_per_worker=1, processes=True, dashboard_address=None,
                           silence_logs=logging.ERROR)
    return Client(cluster), cluster


def _remove_partial(destination):
    """Partial files that a worker killed mid-write left behind."""
    if destination is None or not os.path.isdir(destination):
        return
    for folder, folders, files in os.walk(destination):
        if os.path.basename(folder) == PARTIAL_FOLDER:
            for name in files:
                try:
                    os.unlink(os.path.join(folder, name))
                except OSError:
                    pass
            try:
                os.rmdir(folder)
            except OSError:
                pass


def run(command, sources, destination=None, to=None, scheduler=None, manifest=None, workers=None, chunk=None,
        options="", retry_failed=False, progress=None, client=None):
    """Runs a batch; answers counts {"total", "skipped", "done", "unrecognised", "failed"}.

    command: "identify" or "convert"; sources: a folder, a file, or a list of paths; destination and
    `to` (an extension such as "bmp"; default_extension() when None) for convert; scheduler: an address ("tcp://host:8786"), else a
    local cluster of `workers` processes; manifest: the JSON-lines file (convert: DST/ravlo32-batch.jsonl
    by default; identify: standard output, which resumes nothing)."""
    if command not in ("identify", "convert"):
        raise ValueError("command is identify or convert, not %r" % (command,))
    if command == "convert":
        if destination is None:
            raise ValueError("convert needs a destination folder")
        to = to or default_extension()
        extension = "." + to.lower().lstrip(".")
        if extension not in ravlo32._families.WRITERS:
            raise ValueError("no writer for %r; written are %s" % (to, " ".join(sorted(ravlo32._families.WRITERS))))
        if manifest is None:
            manifest = os.path.join(destination, MANIFEST_NAME)
        listed = list_sources(sources, skip=[destination, manifest])
        items = plan_targets(listed, destination, extension)
    else:
        listed = list_sources(sources, skip=[manifest])
        items = [(path, None) for path, _ in listed]
    if manifest is not None:
        manifest = os.path.abspath(manifest)

    known = read_manifest(manifest)

    def settled(source, target):
        record = known.get(source)
        if record is None:
            return False
        if record.get("status") == "failed":
            return not retry_failed
        if record.get("status") == "done" and target is not None:
            return os.path.exists(target)
        return record.get("status") in SETTLED

    todo = [(source, target) for source, target in items if not settled(source, target)]
    counts = {"total": len(items), "skipped": len(items) - len(todo), "done": 0, "unrecognised": 0, "failed": 0}
    if command == "convert":
        _remove_partial(destination)
    if not todo:
        return counts

    own = client is None
    cluster = None
    if own:
        client, cluster = _cluster(scheduler, workers)
    out = _Manifest(manifest)
    shown = _Progress(len(todo), sys.stderr.isatty() if progress is None else progress)
    try:
        _dispatch(client, command, todo, options, chunk, out, shown, counts)
    finally:
        shown.finish()
        out.close()
        if own:
            client.close()
            if cluster is not None:
                cluster.close()
        if command == "convert":
            _remove_partial(destination)
    return counts


def _dispatch(client, command, todo, options, chunk, out, shown, counts):
    from distributed import as_completed
    from distributed.scheduler import KilledWorker
    workers = max(1, len(client.scheduler_info().get("workers", {})))
    if chunk is None:
        # Enough tasks that every worker stays busy and a lost one costs little.
        chunk = max(1, min(64, len(todo) // (workers * 8)))
    chunks = [todo[at:at + chunk] for at in range(0, len(todo), chunk)]
    # A bounded number in flight, so that a million files never sit in the scheduler at once.
    window = max(16, workers * 8)
    run_id = uuid.uuid4().hex[:8]
    serial = iter(range(1 << 62))

    def submit(items):
        future = client.submit(run_chunk, command, items, options, key="ravlo32-%s-%s-%d" % (command, run_id, next(serial)),
                               pure=False)
        pending[future.key] = items
        return future

    pending = {}
    # Files of a task whose workers kept dying: each runs alone, one at a time, so
    # that the one that kills its worker is found and the others are not blamed.
    suspects, alone, deaths = [], set(), {}

    def next_suspect():
        if suspects and not alone:
            future = submit([suspects.pop(0)])
            alone.add(future.key)
            flow.add(future)

    queue = list(reversed(chunks))
    started = [submit(queue.pop()) for _ in range(min(window, len(queue)))]
    flow = as_completed(started)
    recorded = set()
    for future in flow:
        items = pending.pop(future.key)
        status, records, error = future.status, None, None
        if status == "finished":
            try:
                records = future.result()
            except Exception as failure:   # the result was on a worker that died since
                status, error = "lost", failure
        elif status == "error":
            error = future.exception()
        was_alone = future.key in alone
        alone.discard(future.key)
        if records is None and status != "error":
            # Lost with its worker before it reached this client: the same files as a new task.
            future.release()
            if was_alone:
                suspects.insert(0, items[0])
                next_suspect()
            else:
                flow.add(submit(items))
            continue
        if records is None and isinstance(error, KilledWorker):
            source = items[0][0]
            deaths[source] = deaths.get(source, 0) + 1
            if len(items) > 1 or not was_alone or deaths[source] < 2:
                future.release()
                suspects.extend(items)
                next_suspect()
                if queue:
                    flow.add(submit(queue.pop()))
                continue
        if records is None:
            words = "the worker died while working on it" if isinstance(error, KilledWorker) else \
                "%s: %s" % (type(error).__name__, error)
            records = [_record(source, "failed", target=target, words=words) for source, target in items]
        future.release()
        records = [record for record in records if record["source"] not in recorded]
        recorded.update(record["source"] for record in records)
        out.write(records)
        for record in records:
            counts[record["status"]] = counts.get(record["status"], 0) + 1
        shown.add(records)
        if queue:
            flow.add(submit(queue.pop()))
        next_suspect()
    # Every path above keeps something in flight while work is left; this is the proof.
    assert not queue and not suspects and not pending, "ravlo32.batch: work left undone"


def main(argv=None):
    import argparse
    parser = argparse.ArgumentParser(prog="python3 -m ravlo32.batch",
                                     description="Identify or convert many image files on a Dask cluster.")
    parser.add_argument("command", choices=["identify", "convert"])
    parser.add_argument("source", help="a folder (recursively), a file, or @LIST of paths (@- standard input)")
    parser.add_argument("destination", nargs="?", help="convert: the folder the outputs go to")
    parser.add_argument("--to", help="convert: the extension written (bmp, tif, png, ...); png where its "
                                     "module is installed, else bmp")
    parser.add_argument("--scheduler", help="a Dask scheduler's address; by default a local cluster")
    parser.add_argument("--workers", type=int, help="worker processes of the local cluster")
    parser.add_argument("--manifest", help="the JSON-lines manifest (convert: DST/%s)" % MANIFEST_NAME)
    parser.add_argument("--chunk", type=int, help="files a task")
    parser.add_argument("--options", default="", help="the modules' option text, e.g. 'quality=90'")
    parser.add_argument("--retry-failed", action="store_true", help="do again what the manifest shows failed")
    arguments = parser.parse_args(argv)
    if arguments.command == "convert" and arguments.destination is None:
        parser.error("convert needs SRC DST [--to EXT]")
    if arguments.command == "identify" and arguments.destination is not None:
        parser.error("identify takes no DST")
    sources = arguments.source
    if sources.startswith("@"):
        listing = sys.stdin if sources == "@-" else open(sources[1:], encoding="utf-8")
        sources = [line.rstrip("\n") for line in listing if line.strip()]
    try:
        counts = run(arguments.command, sources, arguments.destination, arguments.to, arguments.scheduler,
                     arguments.manifest, arguments.workers, arguments.chunk, arguments.options,
                     arguments.retry_failed)
    except (ValueError, OSError) as error:
        parser.exit(2, "ravlo32.batch: %s\n" % error)
    sys.stderr.write("ravlo32.batch: %(total)d files: %(done)d done, %(unrecognised)d unrecognised, "
                     "%(failed)d failed, %(skipped)d already in the manifest\n" % counts)
    return 1 if counts["failed"] else 0
