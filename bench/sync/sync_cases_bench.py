#!/usr/bin/env python3
"""What the stock and article jobs do in five cases of a large shop's operator, and how much of the media
library a pass after a cut-off reads, through the engine's own job code (and, for the restore, the real
engine's export and import) against the fake shop and media library. Prints figures; the engine is the
one of QUORIX_PROGRAM_DIR (default build/program), so a program folder of another version gives its
figures beside these.

Figures on the development machine, before (the previous version) and after:
  restore        published at 6 / private at 6, with its row once
  short-numbers  51 list requests, 5,001 items read, 2 copies, a row that more than 5,000 images came after
                 the upload / 9 requests, 207 items, 1 copy, no row
  full-memory    0, 32 (not attached), 0 of the day's 20 photos up / 20, 20, 20 (some 30,000 entries of
                 missed files let go in the first pass, the oldest, for the notes of all the others)
  closing-row    "Bilder: 10 hochgeladen." / "Bilder: 5 hochgeladen, 5 in der Mediathek gefunden."
  lookups        10 uploads: 272 requests, 27,101 items, 3 copies again / 81, 2,061, 0
                 500 uploads: 1,162 requests, 88,344 items, 7 again / 926, 38,955, 0
                 2,000 uploads: 2,682 requests, 112,922 items, 7 again / 2,488, 68,426, 0

    python3 bench/sync/sync_cases_bench.py [restore] [short-numbers] [full-memory] [closing-row]
                                           [lookups --uploads 10 500 2000]

restore        the job hides #43 at stock 0, the backup is made, the job gives #43 back, the owner hides it
               by hand at stock 4; the backup is imported on a new PC; the accounting says 6
short-numbers  12.jpg is answered late and the library cannot be asked then, beside another plugin that
               adds 5,000 images a day (every December path holds "12"); the next pass, six hours later
full-memory    a memory of the previous form at its bound with files missed, none noted (some 290,000 with
               these names); 20 new photos a day, three days in a row
closing-row    5 photos of a pass answered late, then 5 new ones: the next pass finds 5 and uploads 5
lookups        a pass uploads N photos of short article numbers ("1" ... "N") and ends before it saves its
               memory (the PC shut down); a day later, with the other plugin's 5,000 of that day, the next
               pass looks each photo up
"""
import argparse
import datetime
import json
import os
import random
import shutil
import sqlite3
import sys
import tempfile
import time
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "python"))

from enginetest import BOUND, EngineProcess, user_dir_for  # noqa: E402
from fakeshop import FakeShop  # noqa: E402
from test_sync_shop import JPEG, KEY, Lines, article, product, write_articles  # noqa: E402 (the engine on sys.path)

DAY = 24 * 60 * 60
PLUGIN_A_DAY = 5000


class Case:
    """A program folder, an accounting file and an image folder of their own, and the fake shop."""

    def __init__(self, shop, root=None, timeout=BOUND):
        from quorix_engine import datasource
        self.shop = shop
        self.work = tempfile.mkdtemp(prefix="quorix-cases-")
        self.root = root or os.path.join(self.work, "program")
        os.makedirs(os.path.join(self.root, "python"), exist_ok=True)
        self.db = os.path.join(self.work, "lexware.sqlite")
        with sqlite3.connect(self.db) as conn:
            conn.executescript(datasource.SCHEMA)
        self.images = os.path.join(self.work, "Bilder")
        os.makedirs(self.images)
        self.timeout = timeout
        self.lines = Lines()

    def close(self):
        shutil.rmtree(self.work, True)

    def configure(self, images=False, **extra):
        from quorix_engine import fieldcipher
        doc = {"woo.api.url": self.shop.url, "woo.api.key": fieldcipher.encrypt("ck_test", KEY),
               "woo.api.secret": fieldcipher.encrypt("cs_test", KEY)}
        if images:
            doc.update({"sync.articles.syncImages": True, "sync.articles.pathImages": self.images,
                        "woo.api.restUsr": self.shop.wp_user,
                        "woo.api.restPwd": fieldcipher.encrypt(self.shop.wp_password, KEY)})
        doc.update(extra)
        with open(os.path.join(self.root, "config.json"), "w", encoding="utf-8") as fh:
            json.dump(doc, fh)

    def accounting(self, *rows):
        write_articles(self.db, rows)

    def image(self, name, content=None):
        with open(os.path.join(self.images, name), "wb") as fh:
            fh.write(content if content is not None else JPEG + b" " + name.encode())

    def run_pass(self, kind, root=None):
        from quorix_engine.sync.run import SyncRun
        root = root or self.root
        settings = type("S", (), {"field_key": KEY, "accounting_database": self.db, "shop_timeout": self.timeout,
                                  "user_dir": user_dir_for(root)})()
        self.lines = Lines()
        return SyncRun(kind, root, self.lines, settings).run_pass()

    def status(self, kind):
        with open(os.path.join(self.root, "sync-%s-status.json" % kind), encoding="utf-8") as fh:
            return json.load(fh)

    def rows(self, *kinds):
        return [m for k, m in self.lines.lines if not kinds or k in kinds]


def library_reads(shop, since):
    """(list requests, items read) of the media library since the request numbered since (the fake shop
    notes each list's items)."""
    lists = [r for r in shop.requests[since:] if r["method"] == "GET" and r["path"] == "/wp-json/wp/v2/media"]
    return len(lists), sum(r.get("items", 0) for r in lists)


def plugin_images(shop, start, count, seconds, prefix="import"):
    """Another plugin's uploads: count images from start (a UTC time), evenly over that many seconds."""
    with shop.lock:
        for n in range(count):
            when = start + datetime.timedelta(seconds=seconds * n / count)
            number = len(shop.media)
            shop.media.append({"id": shop.next_id(), "filename": "%s-%05d.jpg" % (prefix, number),
                               "file": when.strftime("%Y/%m/") + "%s-%05d.jpg" % (prefix, number),
                               "type": "image/jpeg", "data": JPEG + b" plugin", "ready": True,
                               "date_gmt": when.strftime("%Y-%m-%dT%H:%M:%S")})


def set_clock(shop, moment):
    shop.clock_offset = (moment - datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)).total_seconds()


# -- the cases --------------------------------------------------------------------------------------------

def case_restore(shop):
    shop.products = [product(43, "S-1", stock=0)]
    old_pc = EngineProcess().start()
    new_pc = EngineProcess().start()
    case, new = Case(shop, old_pc.program_dir), Case(shop, new_pc.program_dir)
    try:
        new.db = case.db
        case.configure(**{"sync.stock.lockOutOfStock": True})
        old_pc.call("createProfile", {})
        case.accounting(article("S-1", stock=0))
        case.run_pass("stock")
        hidden = shop.product_by_sku("S-1")["status"]
        target = os.path.join(case.work, "Quorix-Konfiguration.zip")
        assert old_pc.call("exportConfig", {"path": target}) == "OK"
        case.accounting(article("S-1", stock=4))
        case.run_pass("stock")
        given_back = shop.product_by_sku("S-1")["status"]
        shop.product_by_sku("S-1")["status"] = "private"  # the owner, by hand: discontinued, stock left at 4
        assert new_pc.call("importConfig", {"path": target}, timeout=BOUND) == "OK"
        new_pc.call("createProfile", {})
        case.accounting(article("S-1", stock=6))
        new.run_pass("stock")
        after = shop.product_by_sku("S-1")
        print("restore: hidden by the job: %s; given back: %s; owner hides it at stock 4; after the restore on a "
              "new PC and stock 6: %s at %s" % (hidden, given_back, after["status"], after["stock_quantity"]))
        for kind, msg in new.lines.lines:
            if msg.startswith("Artikel S-1") or kind != "info":
                print("    %s: %s" % (kind, msg))
    finally:
        old_pc.stop()
        new_pc.stop()
        case.close()
        new.close()


def case_short_numbers(shop):
    case = Case(shop, timeout=2)
    try:
        case.configure(images=True)
        start = datetime.datetime(2026, 12, 15, 12, 0, 0)
        set_clock(shop, start)
        plugin_images(shop, start - datetime.timedelta(days=3), 3 * PLUGIN_A_DAY, 3 * DAY)
        shop.products = [product(701, "12")]
        case.accounting(article("12"))
        mine = JPEG + b" zwoelf"
        case.image("12.jpg", mine)
        shop.media_late = {"12.jpg": ["at once"]}
        shop.on_request = lambda r: setattr(shop, "media_list_errors", 1) \
            if r["method"] == "POST" and r["path"] == "/wp-json/wp/v2/media" else None
        case.run_pass("articles")
        shop.on_request = None
        set_clock(shop, start + datetime.timedelta(hours=6))
        plugin_images(shop, start, PLUGIN_A_DAY // 4, DAY // 4)
        since = len(shop.requests)
        case.run_pass("articles")
        lists, items = library_reads(shop, since)
        copies = sum(1 for m in shop.media if m["data"] == mine)
        print("short-numbers: next pass: %d list requests, %d items read, %d copies of 12.jpg in the library"
              % (lists, items, copies))
        for msg in case.rows("warn", "error"):
            print("    " + msg)
    finally:
        case.close()


def case_full_memory(shop):
    from quorix_engine.sync import images as images_module
    from quorix_engine.sync.images import MEMORY_BYTES
    from quorix_engine.sync.memory import status_bytes
    case = Case(shop)
    try:
        case.configure(images=True)
        rng = random.Random(91)
        categories = ["Geschirr", "Tassen", "Gläser", "Besteck", "Küchenhelfer", "Textilien", "Garten & Terrasse"]
        memory = {}
        doc = {"lastSync": "2026-12-01T00:00:00", "lastSyncImages": "2026-12-01T00:00:00", "syncedImages": memory}
        size = len(status_bytes(doc))
        n = 0
        while True:  # the previous version's entries, none noted: a folder that no longer holds these files
            key = "%s/ART-%05d%s.jpg" % (rng.choice(categories), n, rng.choice(["", "", "_2", "_3"]))
            entry = {"sig": "%d:%d" % (rng.randrange(40000, 4000000), 1700000000 * 10 ** 9 + rng.randrange(10 ** 17)),
                     "media": rng.randrange(10000, 999999), "done": True, "at": 1700000000000 + n * 1000}
            grows = len(status_bytes({key: entry})) - 1
            if size + grows > MEMORY_BYTES - 200:
                break
            memory[key] = entry
            size += grows
            n += 1
        with open(os.path.join(case.root, "sync-articles-status.json"), "wb") as fh:
            fh.write(status_bytes(doc))
        print("full-memory: %d entries of missed files, none noted, %d bytes (bound %d)"
              % (len(memory), size, MEMORY_BYTES))
        del memory, doc
        real = images_module.record_time
        skus = []
        for day in range(3):
            new = ["N%d-%02d" % (day + 1, n) for n in range(20)]  # the day's 20 new articles with a photo each
            skus += new
            shop.products += [product(800 + len(skus) + n, sku) for n, sku in enumerate(new)]
            case.accounting(*[article(sku) for sku in skus])
            for sku in new:
                case.image(sku + ".jpg")
            with unittest.mock.patch.object(images_module, "record_time", lambda: real() + day * DAY * 1000):
                before = len(shop.requests_to("POST", "/wp-json/wp/v2/media"))
                case.run_pass("articles")
            status = case.status("articles")["syncedImages"]
            noted = sum(1 for e in status.values() if "gone" in e)
            print("    day %d: %d new photos up (%d waiting), %d entries, %d noted as missed; %s" % (
                day + 1, len(shop.requests_to("POST", "/wp-json/wp/v2/media")) - before,
                sum(1 for sku in skus if not shop.product_by_sku(sku)["images"]), len(status), noted,
                "; ".join(m[:60] + "…" for m in case.rows("warn", "error")) or "no warning"))
            del status
    finally:
        case.close()


def case_closing_row(shop):
    case = Case(shop, timeout=2)
    try:
        case.configure(images=True)
        first, second = ["F-%d" % n for n in range(5)], ["S-%d" % n for n in range(5)]
        shop.products = [product(700 + n, sku) for n, sku in enumerate(first + second)]
        case.accounting(*[article(sku) for sku in first])
        for sku in first:
            case.image(sku + ".jpg")
        shop.media_late = {sku + ".jpg": ["at once"] for sku in first}
        shop.media_list_errors = 1000  # the library cannot be asked during that pass
        case.run_pass("articles")
        shop.media_list_errors = 0
        case.accounting(*[article(sku) for sku in first + second])
        for sku in second:
            case.image(sku + ".jpg")
        before = len(shop.requests_to("POST", "/wp-json/wp/v2/media"))
        case.run_pass("articles")
        closing = [m for m in case.rows() if m.startswith("Sync Artikel fertig")]
        print("closing-row: %d uploads in the pass, %d photos taken from the library; closing row: %s" % (
            len(shop.requests_to("POST", "/wp-json/wp/v2/media")) - before,
            sum(1 for m in case.rows() if "wird verwendet" in m), closing[0] if closing else "-"))
    finally:
        case.close()


def cut_off(case):
    """An article pass whose photos go up and whose process ends before it saves its memory (the PC shut down)."""
    from quorix_engine.shopapi import ShopSession
    from quorix_engine.sync.run import SyncRun

    class Ended(BaseException):
        pass

    request = ShopSession.request

    def unattached(session, method, path, *args, body=None, **kwargs):
        if method == "POST" and path == "/products/batch" and any("images" in u for u in body.get("update", [])):
            return {"update": []}, {}  # the attachments never arrive: the pass ends before them
        return request(session, method, path, *args, body=body, **kwargs)

    def shut_down(*_args, **_kwargs):
        raise Ended()

    with unittest.mock.patch.object(ShopSession, "request", unattached), \
            unittest.mock.patch.object(SyncRun, "_save_status", shut_down):
        try:
            case.run_pass("articles")
        except Ended:
            pass


def case_lookups(shop, uploads):
    case = Case(shop)
    try:
        case.configure(images=True)
        start = datetime.datetime(2026, 12, 15, 12, 0, 0)
        set_clock(shop, start)
        plugin_images(shop, start - datetime.timedelta(days=3), 3 * PLUGIN_A_DAY, 3 * DAY)
        skus = [str(n) for n in range(1, uploads + 1)]
        shop.products = [product(100000 + n, sku) for n, sku in enumerate(skus)]
        case.accounting(*[article(sku) for sku in skus])
        for sku in skus:
            case.image(sku + ".jpg", JPEG + b" " + sku.encode())

        cut_off(case)
        up = len(shop.requests_to("POST", "/wp-json/wp/v2/media"))
        set_clock(shop, start + datetime.timedelta(days=1))
        plugin_images(shop, start + datetime.timedelta(minutes=30), PLUGIN_A_DAY, DAY - 1800)
        since = len(shop.requests)
        began = time.monotonic()
        case.run_pass("articles")
        took = time.monotonic() - began
        lists, items = library_reads(shop, since)
        again = len(shop.requests_to("POST", "/wp-json/wp/v2/media")) - up
        print("lookups: %5d uploads cut off: next pass %6d list requests, %8d items read, %5d uploaded again, "
              "%d gave up, %.0f s" % (up, lists, items, again, sum(1 for m in case.rows("warn") if "mehr als" in m),
                                      took))
    finally:
        case.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cases", nargs="*", default=["restore", "short-numbers", "full-memory", "closing-row", "lookups"])
    parser.add_argument("--uploads", type=int, nargs="*", default=[10, 500, 2000])
    args = parser.parse_args()
    for name in args.cases:
        for uploads in (args.uploads if name == "lookups" else [None]):
            with FakeShop(max_per_page=100) as shop:
                shop.products = []
                if name == "lookups":
                    case_lookups(shop, uploads)
                else:
                    {"restore": case_restore, "short-numbers": case_short_numbers, "full-memory": case_full_memory,
                     "closing-row": case_closing_row}[name](shop)


if __name__ == "__main__":
    main()
