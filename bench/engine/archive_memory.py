"""Peak memory of the engine while it imports hostile configuration archives.

Usage:  python3 bench/engine/archive_memory.py [program folder]   (default: build/program)

For each archive a fresh engine is started, "importConfig" is sent once, and the
engine's peak resident memory (VmHWM, Linux) is printed beside that of an idle engine.
Target: no hostile archive costs more than a real shop's own archive at the bound of its
status files (an image memory of 300,000 images, as the sync job writes it): what one file
may cost is what the largest shop's memory costs, which the sync job holds, and more,
whenever it saves it.
"""
import json
import os
import shutil
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "python"))
if len(sys.argv) > 1:
    os.environ["QUORIX_PROGRAM_DIR"] = os.path.abspath(sys.argv[1])

from enginetest import EngineProcess  # noqa: E402

MB = 1024 * 1024
STATUS_MB = 32  # the bound of a status file, for the job, the program and the archive
VALUES = STATUS_MB * MB // 16  # the values a status file may hold


def nested_lists(size):
    """A JSON object of about size bytes that parses into as many objects as a text that size can make."""
    head, tail = b'{"a":[', b"[]]}"
    return head + b"[]," * ((size - len(head) - len(tail)) // 3) + tail


def archives(folder):
    """name -> archive path; each archive is at most a few MB (the image memory's some 5 MB)."""
    made = {}

    def build(name, entries, hostile=True):
        path = os.path.join(folder, name + ".zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
            for member, data in entries:
                zf.writestr(member, data)
        made[name] = (path, hostile)

    filler = json.dumps({"x": "y" * (MB - 20)}).encode()
    # Many large entries: about 1 GB once unpacked (refused from the archive's directory).
    build("1000 entries of 1 MB", [("config-shop%d.json" % n, filler) for n in range(1000)])
    # Just within the limits, every entry as costly to parse as its size allows.
    build("60 entries of 1 MB nested lists", [("config-shop%d.json" % n, nested_lists(MB - 64)) for n in range(60)])
    build("one entry of 1 MB nested lists", [("config.json", nested_lists(MB - 64))])
    # A status document at its limits: as many values as it may hold, as costly as values are; one of
    # 32 MB in a single text; and a shop's real image memory of 300,000 images (about 30 MB).
    values = VALUES // 2 - 4  # each "[]," counts twice (its bracket and its comma)
    build("status of %s values (lists)" % "{:,}".format(VALUES), [
        ("sync-stock-status.json", b'{"a":[' + b"[]," * values + b"[]]}")])
    build("status of %d MB in one text" % STATUS_MB, [
        ("sync-stock-status.json", b'{"x":"' + b"y" * (STATUS_MB * MB - 64) + b'"}')])
    memory = {"Tassen/A-%06d.jpg" % n: {"sig": "%d:%d" % (120000 + n, 1767225600123456789 + n), "media": 100000 + n,
                                         "done": True, "at": 1767225600000 + n} for n in range(300000)}
    build("image memory of 300,000 images", [("sync-articles-status.json", json.dumps(
        {"lastSync": "2026-01-01T00:00:00", "syncedImages": memory}, separators=(",", ":")).encode())],
        hostile=False)
    return made


def peak_mb(pid):
    with open("/proc/%d/status" % pid) as fh:
        for line in fh:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    raise RuntimeError("no VmHWM")


def main():
    folder = tempfile.mkdtemp(prefix="quorix-archive-bench-")
    worst, own = 0.0, 0.0
    try:
        print("%-52s %10s %12s %10s %s" % ("archive", "size KB", "peak MB", "idle MB", "answer"))
        for name, (path, hostile) in archives(folder).items():
            engine = EngineProcess().start()
            try:
                engine.call("_version")
                idle = peak_mb(engine.proc.pid)
                answer = engine.call("importConfig", {"path": path}, timeout=300)
                peak = peak_mb(engine.proc.pid)
            finally:
                engine.stop()
            if hostile:
                worst = max(worst, peak)
            else:
                own = max(own, peak)
            print("%-52s %10.0f %12.1f %10.1f %s" % (name + ("" if hostile else " (a shop's own)"),
                                                    os.path.getsize(path) / 1024.0, peak, idle, answer[:70]))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("worst peak of the hostile archives: %.1f MB, a shop's own archive at the bound: %.1f MB: %s"
          % (worst, own, "ok" if worst <= own else "OVER"))
    return 0 if worst <= own else 1


if __name__ == "__main__":
    sys.exit(main())
