#!/usr/bin/env python3
"""How many images the article job's memory holds before its bound stops uploads, with the names and
values a shop's photo folder gives: article numbers as shops use them ("10234", "ART-10234",
"TS-4711-BL"), further photos "_2" to "_5", half of them in a category subfolder (umlauts included),
files of 40 KB to 4 MB with their time of change in nanoseconds, media ids of five and six digits.
Printed for files in the folder and for files missed from it (their entries note the day); an entry of a
file in the folder keeps the room of that note within the bound, so both hold as many.

    python3 tests/python/image_memory_bound.py [--seed 79]
"""
import argparse
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "python"))

from quorix_engine.sync.images import GONE, MEMORY_BYTES  # noqa: E402
from quorix_engine.sync.memory import entry_bytes, status_bytes  # noqa: E402

CATEGORIES = ["Geschirr", "Tassen", "Gläser", "Besteck", "Küchenhelfer", "Textilien", "Deko", "Kerzen",
              "Aufbewahrung", "Garten & Terrasse"]


def realistic(rng):
    """(key, entry) of one remembered image."""
    style = rng.randrange(3)
    if style == 0:
        number = "%05d" % rng.randrange(10000, 99999)
    elif style == 1:
        number = "ART-%05d" % rng.randrange(100000)
    else:
        number = "%s-%04d-%s" % (rng.choice(["TS", "KG", "BX"]), rng.randrange(10000), rng.choice(["BL", "RT", "WS"]))
    order = rng.choice([1, 1, 1, 2, 3, 4, 5])
    name = number + ("" if order == 1 else "_%d" % order) + rng.choice([".jpg", ".jpg", ".jpg", ".png", ".webp"])
    key = (rng.choice(CATEGORIES) + "/" + name) if rng.random() < 0.5 else name
    entry = {"sig": "%d:%d" % (rng.randrange(40000, 4000000), rng.randrange(1700000000, 1800000000) * 10 ** 9
                               + rng.randrange(10 ** 9)),
             "media": rng.randrange(10000, 999999), "done": True, "at": rng.randrange(1700000000000, 1800000000000)}
    return key, entry


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, default=79)
    parser.add_argument("--sample", type=int, default=200000)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    base = len(status_bytes({"lastSync": "2026-12-16T00:00:00", "lastSyncImages": "2026-12-16T00:00:00",
                             "retryArticles": [], "syncedImages": {}}))
    sample = [realistic(rng) for _ in range(args.sample)]
    note = len(',"%s":%d' % (GONE, 20438))
    for label, extra, room in (("in the folder", {}, note), ("missed from the folder", {GONE: 20438}, 0)):
        average = sum(entry_bytes(key, dict(entry, **extra)) for key, entry in sample) / len(sample)
        print("%-24s %6.1f bytes an image (%d kept for its note), %d images within %d bytes"
              % (label, average, room, int((MEMORY_BYTES - base) / (average + room)), MEMORY_BYTES))


if __name__ == "__main__":
    main()
