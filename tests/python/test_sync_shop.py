"""The sync jobs' passes against the fake shop, judged by what the shop receives.

Each test runs the stock or article job's pass in this process on a small accounting file
of its own; the shop records every request.
"""
import datetime
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import unittest.mock

from enginetest import BOUND, PROGRAM_DIR, user_dir_for
from fakeshop import WOOCOMMERCE_TAX_CLASSES, FakeShop

sys.path.insert(0, os.path.join(PROGRAM_DIR, "python"))
from quorix_engine.sync.log import ConsoleLines  # noqa: E402 - the engine's own module, in process

KEY = "5e20a7d13c84f6b9"
OLD = "2026-01-01T00:00:00"  # a change before the last pass of a test
# the names of another plugin's uploads that a search for any article number "1" to "9" finds
SHORT_NUMBERS = "import-123456789"
JPEG, PNG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00", b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"


def article(sku, stock=5, **values):
    row = {"artikelnr": sku, "bezeichnung": "Artikel " + sku, "beschreibung": "", "kurzbeschreibung": "",
           "vk_netto": 10.0, "steuersatz": 19, "bestand": stock, "gewicht": None, "ean": "", "internet": 1,
           "geaendert": "2099-01-01T00:00:00"}  # changed since any pass, unless a test says otherwise
    row.update(values)
    return row


def product(pid, sku, stock=5, **values):
    item = {"id": pid, "sku": sku, "name": "Artikel " + sku, "regular_price": "11.90", "sale_price": "",
            "stock_quantity": stock, "manage_stock": True, "status": "publish", "description": "", "weight": "",
            "tax_class": "", "tax_status": "taxable", "type": "simple", "parent_id": 0, "images": []}
    item.update(values)
    return item


def month_moment(before=datetime.timedelta(0), after=datetime.timedelta(hours=1)):
    """A moment for the shop's clock (UTC, naive), now or shortly before: from before back to after on it lies
    in one month, so that every file a test makes in that span goes into one folder "<year>/<month>/"."""
    moment = datetime.datetime.utcnow().replace(microsecond=0)
    while (moment - before).strftime("%Y%m") != (moment + after).strftime("%Y%m"):
        moment -= datetime.timedelta(hours=1)
    return moment


def summer_time_end(moment):
    """The latest end of summer time in Central Europe (01:00 UTC on the last Sunday of October) at least an hour
    before moment."""
    year = moment.year
    while True:
        end = datetime.datetime(year, 10, 31, 1, 0)
        end -= datetime.timedelta(days=(end.weekday() + 1) % 7)
        if end + datetime.timedelta(hours=1) <= moment:
            return end
        year -= 1



def write_articles(db, rows, replace=True):
    """The accounting's articles (its SQLite stand-in): these rows, in place of all before unless not replace."""
    with sqlite3.connect(db) as conn:
        if replace:
            conn.execute("DELETE FROM artikel")
        for row in rows:
            conn.execute("INSERT OR REPLACE INTO artikel (%s) VALUES (%s)" % (
                ", ".join(row), ", ".join("?" * len(row))), list(row.values()))


def server_error(handler):
    """A route that answers as a shop whose request failed: 500, the connection kept for the next
    request (a route's answer otherwise ends its connection)."""
    handler.close_connection = False
    handler._send(500, {"code": "internal_server_error", "message": "Serverfehler"})

def cut_off_before_attaching(test, run_pass):
    """Runs a pass whose process ends (the PC shut down, the job ended by force) once a batch's photos are
    up, at the request that would attach them: nothing of the pass's own end runs."""
    from quorix_engine.shopapi import ShopSession

    class Ended(BaseException):
        pass

    request = ShopSession.request

    def ending(session, method, path, *args, body=None, **kwargs):
        if method == "POST" and path == "/products/batch" and any("images" in u for u in body.get("update", [])):
            raise Ended()
        return request(session, method, path, *args, body=body, **kwargs)

    with unittest.mock.patch.object(ShopSession, "request", ending), test.assertRaises(Ended):
        run_pass()


class Lines(ConsoleLines):
    """A sync console that keeps its lines."""

    def __init__(self):
        self.lines = []

    def send(self, msg, kind="info"):
        self.lines.append((kind, msg))

    def text(self):
        return "\n".join(msg for _k, msg in self.lines)


class ShopPassCase(unittest.TestCase):
    # seconds the job waits for an answer of the shop: the fake shop's answers take a small part of it on
    # any machine
    shop_timeout = BOUND
    # the shorter wait of a test whose upload is answered only once the job gave up (shop.media_late): the
    # shop's late answer waits for the job however long it waits, and the job's other answers come far sooner
    LATE_TIMEOUT = 10

    def setUp(self):
        from quorix_engine import datasource
        self.shop = FakeShop(max_per_page=100).__enter__()
        self.addCleanup(self.shop.close)
        self.shop.products = []
        self.root = tempfile.mkdtemp(prefix="quorix-syncpass-")
        self.addCleanup(shutil.rmtree, user_dir_for(self.root), True)
        self.db = os.path.join(self.root, "lexware.sqlite")
        with sqlite3.connect(self.db) as conn:
            conn.executescript(datasource.SCHEMA)
        self.configure()

    def accounting(self, *rows, replace=True):
        write_articles(self.db, rows, replace)

    def update_accounting(self, sku, **values):
        with sqlite3.connect(self.db) as conn:
            conn.execute("UPDATE artikel SET %s WHERE artikelnr = ?" % ", ".join("%s = ?" % k for k in values),
                         list(values.values()) + [sku])

    def configure(self, **extra):
        from quorix_engine import fieldcipher
        doc = {"woo.api.url": self.shop.url, "woo.api.key": fieldcipher.encrypt("ck_test", KEY),
               "woo.api.secret": fieldcipher.encrypt("cs_test", KEY)}
        doc.update(extra)
        with open(os.path.join(self.root, "config.json"), "w", encoding="utf-8") as fh:
            json.dump(doc, fh)

    def configure_one_photo(self):
        """Both jobs with locking and images, the image folder holding P-1.jpg."""
        from quorix_engine import fieldcipher
        images_folder = os.path.join(self.root, "Bilder")
        os.makedirs(images_folder)
        with open(os.path.join(images_folder, "P-1.jpg"), "wb") as fh:
            fh.write(JPEG)
        self.configure(**{"sync.stock.lockOutOfStock": True, "sync.articles.syncImages": True,
                          "sync.articles.pathImages": images_folder, "woo.api.restUsr": self.shop.wp_user,
                          "woo.api.restPwd": fieldcipher.encrypt(self.shop.wp_password, KEY)})

    def job(self, kind):
        from quorix_engine.sync.run import SyncRun
        settings = type("S", (), {"field_key": KEY, "accounting_database": self.db,
                                  "shop_timeout": self.shop_timeout, "user_dir": user_dir_for(self.root)})()
        self.lines = Lines()
        return SyncRun(kind, self.root, self.lines, settings)

    def run_pass(self, kind):
        return self.job(kind).run_pass()

    def status(self, kind):
        path = os.path.join(self.root, "sync-%s-status.json" % kind)
        if not os.path.exists(path):
            return {}
        with open(path, encoding="utf-8") as fh:
            return json.load(fh)

    def set_status(self, kind, doc):
        with open(os.path.join(self.root, "sync-%s-status.json" % kind), "w", encoding="utf-8") as fh:
            json.dump(doc, fh)

    def window_saves(self, kind="stock", folder=None):
        """The window's "Start Sync" (or a date typed on its page): its own save of the date it shows into the
        status document, under the document's lock, before it starts the job (tests/forms/status_save.cpp)."""
        path = os.path.join(folder or self.root, "sync-%s-status.json" % kind)
        try:
            with open(path, encoding="utf-8") as fh:
                shown = json.load(fh).get("lastSync") or ""
        except FileNotFoundError:
            shown = ""
        done = subprocess.run([os.environ["QUORIX_WINDOW_SAVE"], path, "lastSync", shown], capture_output=True,
                              timeout=BOUND)
        self.assertEqual(done.returncode, 0, done.stderr)

    def started(self, kind, folder=None):
        """A pass as the window starts it: its save of the date first (window_saves)."""
        self.window_saves(kind, folder)
        run = self.job(kind)
        if folder:
            run.program_dir = folder  # the same user's, the same PC's
        return run.run_pass()

    def sent(self, sku=None):
        """(path, item) of every product change the shop received, of one article number when given."""
        out = []
        for r in self.shop.requests:
            if r["method"] in ("POST", "PUT") and r["path"].startswith("/wp-json/wc/v3/products") \
                    and "categories" not in r["path"]:
                body = r["body"] or {}
                if r["path"].endswith("/batch"):
                    items = body.get("create", []) + body.get("update", [])
                else:  # one product, its id in the address
                    tail = r["path"].rsplit("/", 1)[-1]
                    items = [dict(body, id=int(tail)) if tail.isdigit() else body]
                out += [(r["path"], item) for item in items]
        if sku is None:
            return out
        ids = {p["id"] for p in self.shop.products + self.shop.variations if p.get("sku") == sku}
        return [(path, item) for path, item in out if item.get("id") in ids or item.get("sku") == sku]

    def by_sku(self, sku):
        return self.shop.product_by_sku(sku)


class StockValueTest(ShopPassCase):
    def test_the_article_job_never_sends_a_stock_older_than_the_stock_job_sent(self):
        # The article job reads its articles, then the stock job sends a newer stock before it writes.
        self.accounting(article("K-9", stock=10), article("K-10", stock=4))
        self.shop.products = [product(701, "K-9", stock=10, regular_price="1.00"), product(702, "K-10", stock=4)]
        self.set_status("stock", {"lastSync": "2026-01-02T00:00:00"})
        articles = self.job("articles")
        send_all = articles._send_all

        def stock_job_runs_first(*args):
            self.update_accounting("K-9", bestand=3, geaendert="2026-02-01T00:00:00")
            self.assertTrue(self.job("stock").run_pass())
            return send_all(*args)

        articles._send_all = stock_job_runs_first
        self.assertTrue(articles.run_pass())
        self.assertEqual(self.by_sku("K-9")["stock_quantity"], 3)
        self.assertNotIn(10, [item.get("stock_quantity") for _p, item in self.sent("K-9")])


class StockRaceTest(ShopPassCase):
    def test_stock_values_reach_the_shop_in_the_order_the_accounting_had_them(self):
        # The accounting stock only falls while both jobs run passes side by side: a value the shop
        # receives after a lower one was written from an older reading.
        import threading
        fillers = [article("F-%03d" % n, stock=1) for n in range(40)]
        self.shop.products = [product(700, "K-9", stock=5000)] + [
            product(800 + n, a["artikelnr"], stock=1) for n, a in enumerate(fillers)]
        self.accounting(article("K-9", stock=3000), *fillers)
        sold = {"stock": 3000}
        sell_lock = threading.Lock()

        def sell(_request):  # one sold with every request the shop answers
            with sell_lock:
                if sold["stock"] > 0:
                    sold["stock"] -= 1
                    self.update_accounting("K-9", bestand=sold["stock"])

        def passes(kind):
            for _ in range(15):
                self.job(kind).run_pass()

        self.shop.on_request = sell
        jobs = [threading.Thread(target=passes, args=(kind,)) for kind in ("stock", "articles")]
        for job in jobs:
            job.start()
        for job in jobs:
            job.join()
        received = [item["stock_quantity"] for _p, item in self.sent("K-9") if "stock_quantity" in item]
        self.assertGreater(len(received), 2)
        self.assertEqual(received, sorted(received, reverse=True))


class LockTest(ShopPassCase):
    def test_only_what_the_job_locked_is_unlocked_and_no_draft_or_hidden_product_published(self):
        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(701, "P-1"), product(702, "P-2", status="private"),
                              product(703, "P-3", status="draft"), product(704, "P-4", status="pending")]
        stocks = [0, 5, 0, 0]
        self.accounting(*[article(p["sku"], stock=s) for p, s in zip(self.shop.products, stocks)])
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual([self.by_sku(s)["status"] for s in ("P-1", "P-2", "P-3", "P-4")],
                         ["private", "private", "draft", "pending"])
        for n in range(2):  # stock again: only the job's own lock is undone, once
            self.set_status("stock", dict(self.status("stock"), lastSync=""))
            self.accounting(*[article(p["sku"], stock=7) for p in self.shop.products])
            self.assertTrue(self.run_pass("stock"))
            self.assertEqual([self.by_sku(s)["status"] for s in ("P-1", "P-2", "P-3", "P-4")],
                             ["publish", "private", "draft", "pending"])
        published = [item for _p, item in self.sent() if item.get("status") == "publish"]
        self.assertEqual([item["id"] for item in published], [701])

    def test_with_locking_switched_off_the_job_gives_back_exactly_what_it_locked(self):
        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(701, "P-1"), product(702, "P-2", status="private"),
                              product(703, "P-3", status="draft"), product(704, "P-4")]
        self.accounting(*[article(p["sku"], stock=s, geaendert=OLD) for p, s in zip(self.shop.products, [0, 0, 0, 3])])
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual([p["status"] for p in self.shop.products], ["private", "private", "draft", "publish"])
        # switched off with nothing changed in the accounting since, the product still without stock;
        # a product the job locked whose article is gone is named and forgotten
        self.configure(**{"sync.stock.lockOutOfStock": False})
        self.set_status("stock", dict(self.status("stock"), lockedProducts=[701, 999]))
        self.shop.requests = []
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual([p["status"] for p in self.shop.products], ["publish", "private", "draft", "publish"])
        self.assertEqual([item["id"] for _p, item in self.sent() if "status" in item], [701])
        self.assertEqual(self.status("stock")["lockedProducts"], [])
        self.assertTrue(any(k == "warn" and "999" in m for k, m in self.lines.lines), self.lines.lines)
        self.shop.requests = []
        self.assertTrue(self.run_pass("stock"))  # nothing left to give back: only changed articles again
        self.assertEqual(self.shop.requests, [])

    def test_a_lock_made_by_a_pass_that_did_not_finish_is_remembered(self):
        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(701, "P-1"), product(702, "P-2")]
        self.shop.refuse = {702}
        self.set_status("stock", {"lastSync": "2025-12-31T00:00:00"})
        self.accounting(article("P-1", stock=0), article("P-2", stock=0))
        self.assertFalse(self.run_pass("stock"))
        self.assertEqual(self.by_sku("P-1")["status"], "private")
        self.assertEqual(self.status("stock")["lastSync"], "2025-12-31T00:00:00")
        self.shop.refuse = set()
        self.accounting(article("P-1", stock=2), article("P-2", stock=2))
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual(self.by_sku("P-1")["status"], "publish")


    def test_a_lock_sent_just_as_the_job_is_stopped_is_remembered(self):
        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(701, "P-1")]
        self.accounting(article("P-1", stock=0))
        run = self.job("stock")
        self.shop.on_request = lambda r: run.stop() if r["path"].endswith("/batch") else None
        self.assertFalse(run.run_pass())
        self.assertEqual(self.by_sku("P-1")["status"], "private")
        self.assertIn(("warn", "Sync Lager gestoppt; der Zeitpunkt des letzten Syncs bleibt unverändert."),
                      self.lines.lines)
        self.assertNotIn("lastSync", self.status("stock"))
        self.shop.on_request = None
        self.accounting(article("P-1", stock=3))
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual(self.by_sku("P-1")["status"], "publish")


    def test_a_lock_is_remembered_by_a_job_that_ends_without_its_passs_end(self):
        # the job's process ends just after the request that hides P-1 (the PC shut down, the job ended
        # by force): nothing of the pass's own end runs
        from quorix_engine.sync.batches import BatchSending

        class Ended(BaseException):
            pass

        send_chunk = BatchSending._send_chunk

        def ending(run, *args):
            send_chunk(run, *args)
            raise Ended()

        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(701, "P-1"), product(702, "P-2")]
        self.accounting(article("P-1", stock=0), article("P-2", stock=4))
        with unittest.mock.patch.object(BatchSending, "_send_chunk", ending), self.assertRaises(Ended):
            self.run_pass("stock")
        self.assertEqual(self.by_sku("P-1")["status"], "private")
        self.accounting(article("P-1", stock=3), article("P-2", stock=4))
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual((self.by_sku("P-1")["status"], self.by_sku("P-1")["stock_quantity"]), ("publish", 3))

    def shop_request(self, method, path, body):
        """A request of the shop's own administration (the owner's, or a payment plugin's) to its REST API."""
        import urllib.request
        request = urllib.request.Request("%s/wp-json/wc/v3%s?consumer_key=ck_test&consumer_secret=cs_test"
                                         % (self.shop.url, path), data=json.dumps(body).encode("utf-8"),
                                         method=method, headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=BOUND) as answer:
            return json.load(answer)

    def test_a_product_the_job_hid_is_published_whatever_stock_the_shop_gave_it_meanwhile(self):
        # P-1 and P-2 sell out and the stock job hides them; P-3 the owner has hidden by hand; P-4 is hidden by
        # a lock of a backup of a version that kept no record of its locks; P-5, hidden by the job, the owner
        # takes out of the shop's stock management. Then P-1's order is cancelled and P-2's five pieces are
        # refunded with restock: WooCommerce raises their stock itself.
        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(701, "P-1", stock=1), product(702, "P-2", stock=5),
                              product(703, "P-3", stock=4, status="private"), product(704, "P-4", stock=6),
                              product(705, "P-5", stock=0)]
        cancelled, refunded = self.shop.sell("P-1"), self.shop.sell("P-2", 5)
        self.accounting(article("P-1", stock=0), article("P-2", stock=0), article("P-3", stock=4),
                        article("P-4", stock=0), article("P-5", stock=0))
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual([self.by_sku(s)["status"] for s in ("P-1", "P-2", "P-3", "P-4", "P-5")],
                         ["private"] * 5)
        self.set_status("stock", dict(self.status("stock"), lockedProducts=[701, 702, 704, 705],
                                      lockedSince={"701": "2026-12-01T00:00:00.000000Z",
                                                   "702": "2026-12-01T00:00:00.000000Z",
                                                   "705": "2026-12-01T00:00:00.000000Z"}))
        self.by_sku("P-5").update(manage_stock=False, stock_quantity=None)
        self.by_sku("P-4")["stock_quantity"] = 6  # the owner's, by hand
        self.shop_request("PUT", "/orders/%d" % cancelled["id"], {"status": "cancelled"})
        self.shop_request("POST", "/orders/%d/refunds" % refunded["id"], {
            "amount": refunded["total"], "api_refund": False,
            "line_items": [{"id": refunded["line_items"][0]["id"], "quantity": 5, "refund_total": refunded["total"]}]})
        self.assertEqual([self.by_sku(s)["stock_quantity"] for s in ("P-1", "P-2")], [1, 5])
        # the goods are back in the accounting; the article job runs first and leaves the stock of what the
        # stock job hid to the stock job, which gives it back with its publishing
        self.accounting(article("P-1", stock=1), article("P-2", stock=5), article("P-3", stock=4),
                        article("P-4", stock=6), article("P-5", stock=2))
        self.shop.requests = []
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual([s for _p, item in self.sent() for s in ("stock_quantity", "status") if s in item], [])
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual([(self.by_sku(s)["status"], self.by_sku(s)["stock_quantity"])
                          for s in ("P-1", "P-2", "P-3", "P-4", "P-5")],
                         [("publish", 1), ("publish", 5), ("private", 4), ("private", 6), ("private", None)])
        # the lock the job kept no record of, found as it never leaves one, and the product no longer managing
        # its stock are named
        self.assertEqual([m.split(":")[0] for k, m in self.lines.lines if k == "warn"], ["Artikel P-4", "Artikel P-5"])
        self.assertEqual(self.status("stock")["lockedProducts"], [])

    def another_pc(self, take_along):
        """The job's status from here, put on a new PC (a program folder of its own, another user folder):
        with the whole program folder, or the status file alone copied in by hand."""
        old, self.root = self.root, tempfile.mkdtemp(prefix="quorix-syncpass-")
        self.addCleanup(shutil.rmtree, user_dir_for(self.root), True)
        if take_along == "folder":
            shutil.copytree(old, self.root, dirs_exist_ok=True)
        else:
            shutil.copy2(os.path.join(old, "config.json"), self.root)
            shutil.copy2(os.path.join(old, "sync-stock-status.json"), self.root)

    def test_a_status_file_another_installation_wrote_publishes_nothing_its_owner_hid_since(self):
        # The stock job hides S-1 (#43) at stock 0. Then, by case, the accounting gets 4, the job gives S-1 back
        # and the owner hides it by hand, stock left at 4; or nothing happens to it. The status file as it was
        # after the hiding comes to a new PC: the program folder copied over whole, or the file alone copied in
        # by hand from the old PC's backup; or it is back on this PC as the previous version wrote it after it
        # had imported it from an archive (its mark of a lock from elsewhere). The accounting says 6.
        hidden_by_hand = ("Artikel S-1: Das Produkt ist im Shop privat, aber nicht so, wie der Sync es bei Bestand 0 "
                          "verborgen hat (Bestand im Shop: 4); es wurde seitdem im Shop geändert und bleibt privat.")
        for name, take_along, by_hand, after in (
                ("the status file copied in by hand, hidden by hand since", "file", True, ("private", 6)),
                ("the program folder copied whole, hidden by hand since", "folder", True, ("private", 6)),
                ("the program folder copied whole, as the job left it", "folder", False, ("publish", 6)),
                ("the previous version's file of an archive, hidden by hand since", None, True, ("private", 6))):
            with self.subTest(name):
                self.root = tempfile.mkdtemp(prefix="quorix-syncpass-")
                self.addCleanup(shutil.rmtree, user_dir_for(self.root), True)
                self.configure(**{"sync.stock.lockOutOfStock": True})
                self.shop.products = [product(43, "S-1", stock=0)]
                self.accounting(article("S-1", stock=0))
                self.assertTrue(self.run_pass("stock"))
                backup = tempfile.mkdtemp(prefix="quorix-syncpass-")
                shutil.copytree(self.root, backup, dirs_exist_ok=True)
                if by_hand:
                    self.accounting(article("S-1", stock=4))
                    self.assertTrue(self.run_pass("stock"))
                    self.assertEqual(self.by_sku("S-1")["status"], "publish")
                    self.by_sku("S-1")["status"] = "private"
                if take_along:
                    self.root = backup
                    self.another_pc(take_along)
                else:
                    with open(os.path.join(backup, "sync-stock-status.json"), encoding="utf-8") as fh:
                        status = json.load(fh)
                    del status["lockedBy"]
                    self.set_status("stock", dict(status, lockedElsewhere=[43]))
                self.accounting(article("S-1", stock=6))
                self.assertTrue(self.run_pass("stock"))
                self.assertEqual((self.by_sku("S-1")["status"], self.by_sku("S-1")["stock_quantity"]), after)
                self.assertEqual([m for k, m in self.lines.lines if k != "info"],
                                 [hidden_by_hand] if by_hand else [])
                self.assertEqual(self.status("stock")["lockedProducts"], [])
                self.assertTrue(self.run_pass("stock"))  # said once
                self.assertEqual([m for k, m in self.lines.lines if k != "info"], [])

    def test_after_an_update_on_the_same_pc_a_restock_by_the_shop_still_publishes(self):
        # The previous version's stock job hid P-1 (its lock with its time, no installation named); the update
        # keeps the program folder on this PC. The customer's order is cancelled and the shop raises the stock.
        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(701, "P-1", stock=1, status="publish")]
        order = self.shop.sell("P-1")
        self.by_sku("P-1")["status"] = "private"
        self.set_status("stock", {"lastSync": OLD, "lockedProducts": [701],
                                  "lockedSince": {"701": "2026-01-01T00:00:00.000000Z"}})
        self.accounting(article("P-1", stock=0))
        self.assertTrue(self.run_pass("stock"))  # the first pass of the new version
        self.assertEqual(self.by_sku("P-1")["status"], "private")
        self.shop_request("PUT", "/orders/%d" % order["id"], {"status": "cancelled"})
        self.assertEqual(self.by_sku("P-1")["stock_quantity"], 1)
        self.accounting(article("P-1", stock=1))
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual((self.by_sku("P-1")["status"], [m for k, m in self.lines.lines if k != "info"]),
                         ("publish", []))

    def test_without_its_id_the_job_takes_no_lock_for_its_own_before_it_finds_it_as_it_left_it(self):
        # The job hides P-1 at stock 0; then the user folder where the installation keeps its id cannot be
        # read or written, or the id's file is damaged. The customer's order is cancelled and the shop raises
        # P-1's stock itself (the job cannot tell that from the owner's hand), and P-2 sells out.
        def folder_in_its_place(folder):
            os.remove(os.path.join(folder, "installation-id"))
            os.makedirs(os.path.join(folder, "installation-id"))

        def file_in_the_folders_place(folder):
            shutil.rmtree(folder)
            with open(folder, "w", encoding="utf-8") as fh:
                fh.write("kein Ordner")

        def damaged(folder):
            with open(os.path.join(folder, "installation-id"), "wb") as fh:
                fh.write(b"\x00" * 16)

        cases = (("unreadable", folder_in_its_place, "weder gelesen noch angelegt werden (an dieser Stelle liegt ein "
                                                     "Ordner). Ohne sie nimmt der Sync kein gesperrtes Produkt"),
                 ("unwritable", file_in_the_folders_place, "weder gelesen noch angelegt werden (ein Teil des Pfads ist "
                                                           "kein Ordner)."),
                 ("damaged", damaged, "war unlesbar und wurde unverändert als installation-id."))
        for name, breaks, told in cases:
            with self.subTest(name):
                self.root = tempfile.mkdtemp(prefix="quorix-syncpass-")
                folder = user_dir_for(self.root)
                self.addCleanup(lambda f=folder: os.remove(f) if os.path.isfile(f) else shutil.rmtree(f, True))
                self.configure(**{"sync.stock.lockOutOfStock": True})
                self.shop.products = [product(701, "P-1", stock=1), product(702, "P-2", stock=1)]
                order = self.shop.sell("P-1")
                self.accounting(article("P-1", stock=0), article("P-2", stock=1))
                self.assertTrue(self.run_pass("stock"))
                self.assertEqual(self.by_sku("P-1")["status"], "private")
                breaks(folder)
                self.shop_request("PUT", "/orders/%d" % order["id"], {"status": "cancelled"})
                self.shop.sell("P-2")
                self.accounting(article("P-1", stock=1), article("P-2", stock=0))
                self.assertTrue(self.run_pass("stock"))
                warned = [m for k, m in self.lines.lines if k != "info"]
                self.assertEqual(len(warned), 2, warned)
                self.assertIn(told, warned[0])
                self.assertTrue(warned[1].startswith("Artikel P-1: Das Produkt ist im Shop privat, aber nicht so"),
                                warned)
                self.assertEqual([self.by_sku(s)["status"] for s in ("P-1", "P-2")], ["private", "private"])
                # P-2, hidden without the id, is the job's own once found as it left it
                self.accounting(article("P-1", stock=1), article("P-2", stock=3))
                self.assertTrue(self.run_pass("stock"))
                self.assertEqual([self.by_sku(s)["status"] for s in ("P-1", "P-2")], ["private", "publish"])
                self.assertEqual(self.status("stock")["lockedProducts"], [])


class StatusCase(ShopPassCase):
    """A program folder of its own for each case, its stock job's status and rows."""

    HIDDEN_AT_4 = ("Artikel S-1: Das Produkt ist im Shop privat, aber nicht so, wie der Sync es bei Bestand 0 "
                   "verborgen hat (Bestand im Shop: 4); es wurde seitdem im Shop geändert und bleibt privat.")
    RESTOCKED = HIDDEN_AT_4.replace("(Bestand im Shop: 4)", "(Bestand im Shop: 1)")

    def status_path(self):
        return os.path.join(self.root, "sync-stock-status.json")

    def warned(self):
        return [m for k, m in self.lines.lines if k != "info"]

    def sold_out(self):
        """A program folder of its own with locking on, S-1 (#43) sold out in the shop: the customer's order."""
        self.root = tempfile.mkdtemp(prefix="quorix-syncpass-")
        self.addCleanup(shutil.rmtree, user_dir_for(self.root), True)
        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(43, "S-1", stock=1)]
        return self.shop.sell("S-1")


class StatusCopyTest(StatusCase):
    """Status files of this PC that are not the job's latest word: an older copy of its own put back, or one of
    the previous version (which named no installation) copied in or kept in place by an update."""

    def test_an_older_copy_of_this_pcs_own_status_publishes_nothing_its_owner_hid_since(self):
        # The stock job hides S-1 (#43) at stock 0; the status file is copied aside. By case the accounting gets 4,
        # the job gives S-1 back and the owner hides it by hand; then the older file is put back on this PC (same
        # user, same installation). The accounting says 6. A copy that is still the job's latest word keeps its
        # lock: the shop's restock then publishes.
        def copied_with_its_time(aside, path):
            shutil.copy2(aside, path)

        def written_back(aside, path):
            with open(aside, "rb") as src, open(path, "wb") as dst:
                dst.write(src.read())

        for name, put_back, by_hand, after, rows in (
                ("copied back with its time, hidden by hand since", copied_with_its_time, True, ("private", 6),
                 [self.HIDDEN_AT_4]),
                ("its content written back, hidden by hand since", written_back, True, ("private", 6),
                 [self.HIDDEN_AT_4]),
                ("copied back, still the job's latest word, restocked", copied_with_its_time, False, ("publish", 1),
                 [])):
            with self.subTest(name):
                order = self.sold_out()
                self.accounting(article("S-1", stock=0))
                self.assertTrue(self.run_pass("stock"))
                self.assertEqual(self.by_sku("S-1")["status"], "private")
                aside = os.path.join(tempfile.mkdtemp(prefix="quorix-syncpass-"), "sync-stock-status.json")
                shutil.copy2(self.status_path(), aside)
                if by_hand:
                    self.accounting(article("S-1", stock=4))
                    self.by_sku("S-1")["stock_quantity"] = 4
                    self.assertTrue(self.run_pass("stock"))
                    self.assertEqual(self.by_sku("S-1")["status"], "publish")
                    self.by_sku("S-1")["status"] = "private"  # the owner's, by hand
                    self.accounting(article("S-1", stock=6))
                else:
                    LockTest.shop_request(self, "PUT", "/orders/%d" % order["id"], {"status": "cancelled"})
                    self.accounting(article("S-1", stock=1))
                put_back(aside, self.status_path())
                self.assertTrue(self.run_pass("stock"))
                self.assertEqual((self.by_sku("S-1")["status"], self.by_sku("S-1")["stock_quantity"]), after)
                self.assertEqual(self.warned(), rows)
                self.assertEqual(self.status("stock")["lockedProducts"], [])
                self.assertTrue(self.run_pass("stock"))  # said once
                self.assertEqual(self.warned(), [])

    def test_a_previous_versions_status_is_the_jobs_own_only_where_it_was_written(self):
        # The previous version's stock job hid S-1 (its lock with its time, no installation named). Its status
        # file stays where it wrote it (an update on this PC), or comes to a new PC with its time of change kept
        # (the program folder copied, a backup put back), written there an hour before. Then the customer's
        # order is cancelled and the shop raises the stock itself, or the owner (on the old PC, after the
        # backup) published S-1 and hid it again by hand at stock 4; the accounting gets the new stock. The
        # job runs by itself (a scheduled start) or as the window starts it, which first saves its date into
        # the file.
        def in_place(path):
            pass

        def new_pc(path):
            # an hour before it was written, by the clock that stamps files (the system's): the job compares
            # the time of change with when the file was made here
            earlier = os.stat(path).st_mtime - 3600
            os.utime(path, (earlier, earlier))
            old, self.root = self.root, tempfile.mkdtemp(prefix="quorix-syncpass-")
            self.addCleanup(shutil.rmtree, user_dir_for(self.root), True)
            shutil.copy2(os.path.join(old, "config.json"), self.root)
            shutil.copy2(path, self.root)

        cases = (("an update on this PC, restocked by the shop", in_place, False, ("publish", 1), []),
                 ("a new PC, hidden by hand since", new_pc, True, ("private", 6), [self.HIDDEN_AT_4]),
                 ("a new PC, restocked by the shop", new_pc, False, ("private", 1), [self.RESTOCKED]))
        for (name, moved, by_hand, after, rows), window in ((case, window) for case in cases for window in (False, True)):
            with self.subTest(name, window=window):
                order = self.sold_out()
                self.by_sku("S-1")["status"] = "private"
                self.set_status("stock", {"lastSync": OLD, "lockedProducts": [43],
                                          "lockedSince": {"43": "2026-01-01T00:00:00.000000Z"}})
                moved(self.status_path())
                if by_hand:
                    self.by_sku("S-1").update(status="private", stock_quantity=4)
                    self.accounting(article("S-1", stock=6))
                else:
                    LockTest.shop_request(self, "PUT", "/orders/%d" % order["id"], {"status": "cancelled"})
                    self.accounting(article("S-1", stock=1))
                self.assertTrue(self.started("stock") if window else self.run_pass("stock"))
                self.assertEqual((self.by_sku("S-1")["status"], self.by_sku("S-1")["stock_quantity"]), after)
                self.assertEqual(self.warned(), rows)
                self.assertTrue(self.started("stock") if window else self.run_pass("stock"))
                self.assertEqual(self.warned(), [])


class StatusMarkTest(StatusCase):
    """The marks of who wrote the stock job's status, and this installation's counts of its writes, as the job
    meets them in the program's road (the window saving its date before each pass)."""

    def writes_file(self):
        return os.path.join(user_dir_for(self.root), "status-writes.json")

    def hidden(self):
        """S-1 sold out and hidden by the job, as the window starts it; the customer's order."""
        order = self.sold_out()
        self.accounting(article("S-1", stock=0))
        self.assertTrue(self.started("stock"))
        self.assertEqual(self.by_sku("S-1")["status"], "private")
        return order

    def restocked(self, order):
        """The customer's order cancelled: the shop raises S-1's stock to 1 itself, and so does the accounting."""
        LockTest.shop_request(self, "PUT", "/orders/%d" % order["id"], {"status": "cancelled"})
        self.accounting(article("S-1", stock=1))

    def test_a_copy_of_the_program_folder_leaves_the_originals_locks_its_own(self):
        # The job hides S-1 in this program folder; the folder is copied beside it (a test copy, a fallback copy)
        # and the copy runs two stock passes for the same user; back here, the shop restocks S-1.
        order = self.hidden()
        older = os.path.join(tempfile.mkdtemp(prefix="quorix-syncpass-"), "sync-stock-status.json")
        shutil.copy2(self.status_path(), older)
        copy = tempfile.mkdtemp(prefix="quorix-syncpass-")
        self.addCleanup(shutil.rmtree, copy, True)
        shutil.copytree(self.root, copy, dirs_exist_ok=True)
        for _ in range(2):
            self.assertTrue(self.started("stock", copy))
        self.restocked(order)
        self.assertTrue(self.started("stock"))
        self.assertEqual((self.by_sku("S-1")["status"], self.by_sku("S-1")["stock_quantity"], self.warned()),
                         ("publish", 1, []))
        # this folder's older status put back: the owner's hiding since holds
        self.by_sku("S-1")["status"] = "private"  # the owner's, by hand
        shutil.copy2(older, self.status_path())
        self.assertTrue(self.started("stock"))
        self.assertEqual((self.by_sku("S-1")["status"], self.warned()), ("private", [self.RESTOCKED]))

    def test_marks_past_sound_bounds_are_no_marks(self):
        # The status's mark of the job's last write is damaged, or past any count a job makes; the shop restocks
        # S-1 meanwhile. The pass ends as it should and writes the status anew: a lock of a mark it cannot read
        # is not taken for the job's own. (The window refuses to write into a file with a number of 4,300
        # digits, which it cannot read: the job meets that one as a start without the window's save does.)
        huge = int("9" * 4300)  # the most digits Python reads a number of
        for name, mark, window in (("a count of 4,300 digits", {"write": huge}, False),
                                   ("a count of none", {"write": 0}, True), ("a count as text", {"write": "3"}, True),
                                   ("a count past any job's", {"write": 10 ** 15}, True),
                                   ("a maker's name of 5,000 letters", {"by": "x" * 5000}, True),
                                   ("a document's id of 5,000 letters", {"document": "d" * 5000}, True)):
            with self.subTest(name):
                order = self.hidden()
                status = self.status("stock")
                status["writtenBy"].update(mark)
                self.set_status("stock", status)
                self.restocked(order)
                self.assertTrue(self.started("stock") if window else self.run_pass("stock"))
                self.assertEqual((self.by_sku("S-1")["status"], self.warned()), ("private", [self.RESTOCKED]))
                written = self.status("stock")["writtenBy"]
                self.assertLess(written["write"], 10)
                self.assertLess(len(written["document"]), 40)
                self.assertTrue(self.started("stock"))
                self.assertEqual(self.warned(), [])

    def test_a_damaged_count_of_writes_is_set_aside_with_its_row_and_no_other_count_lost(self):
        # This installation's counts of its status writes are damaged (by another program, a disk's fault); one
        # of them counts another program folder's document. The next pass sets the file aside unchanged, says so
        # once, keeps every count it can read, and tells an older copy of the status apart again.
        other = "0b7c5a8e-4d1f-4c2a-9a51-2f1d9c0e7b11 /anderswo"
        cases = (("no JSON", lambda counts: b"\x00garbage{", False),
                 ("a list", lambda counts: json.dumps(list(counts.values())).encode(), False),
                 ("larger than 1 MB", lambda counts: json.dumps(dict(counts, x="y" * 1024 * 1024)).encode(), False),
                 ("a count of 4,300 digits", lambda counts: json.dumps(dict(counts, bad=int("9" * 4300))).encode(),
                  True),
                 ("a count as text", lambda counts: json.dumps(dict(counts, bad="7")).encode(), True))
        for name, damage, kept in cases:
            with self.subTest(name):
                order = self.hidden()
                aside = os.path.join(tempfile.mkdtemp(prefix="quorix-syncpass-"), "sync-stock-status.json")
                shutil.copy2(self.status_path(), aside)  # an older copy, put back later
                self.assertTrue(self.started("stock"))
                with open(self.writes_file(), encoding="utf-8") as fh:
                    counts = dict(json.load(fh), **{other: 5})
                damaged = damage(counts)
                with open(self.writes_file(), "wb") as fh:
                    fh.write(damaged)
                self.assertTrue(self.started("stock"))
                rows = self.warned()
                self.assertEqual(len(rows), 1, rows)
                self.assertIn("status-writes.json), war beschädigt und wurde unverändert als status-writes.json.",
                              rows[0])
                set_aside = [n for n in os.listdir(user_dir_for(self.root)) if n.endswith(".defekt")]
                self.assertEqual(len(set_aside), 1)
                with open(os.path.join(user_dir_for(self.root), set_aside[0]), "rb") as fh:
                    self.assertEqual(fh.read(), damaged)
                with open(self.writes_file(), encoding="utf-8") as fh:
                    self.assertEqual(json.load(fh).get(other), 5 if kept else None)
                # the older copy put back: the shop's restock of S-1 is not taken for the job's own
                shutil.copy2(aside, self.status_path())
                self.restocked(order)
                self.by_sku("S-1")["status"] = "private"
                self.assertTrue(self.started("stock"))
                self.assertEqual((self.by_sku("S-1")["status"], self.warned()), ("private", [self.RESTOCKED]))

    def test_a_count_is_kept_only_once_its_document_is_written(self):
        # The job hides S-1; a later pass cannot write the status (a full disk); then the shop restocks S-1.
        from quorix_engine.sync import run
        order = self.hidden()

        def full_disk(path, doc, *args):
            raise OSError(28, "Auf dem Gerät ist kein Speicherplatz mehr verfügbar", path)

        with unittest.mock.patch.object(run, "write_status", full_disk):
            self.assertFalse(self.started("stock"))
        self.assertTrue(self.warned()[-1].startswith("Der Status konnte nicht gespeichert werden"), self.warned())
        self.restocked(order)
        self.assertTrue(self.started("stock"))
        self.assertEqual((self.by_sku("S-1")["status"], self.warned()), ("publish", []))

    @unittest.skipUnless(hasattr(os, "fork"), "flock, as the tests' system has it")
    def test_a_stop_ends_the_wait_for_the_count_of_writes(self):
        # Another program folder's job holds the lock of the counts of writes while this job, about to hide S-1,
        # has written its status and waits to count that write, the status's lock held. The operator stops the
        # job: it ends while the other still holds the counts, and leaves the status's lock free.
        from quorix_engine.sync.locks import FileLock, status_lock_path
        self.sold_out()
        self.accounting(article("S-1", stock=0))
        self.window_saves()
        held = os.path.join(user_dir_for(self.root), "status-writes.lock")
        waiting = threading.Event()
        trying = FileLock._try

        def tried(lock):
            took = trying(lock)
            if not took and lock.path == held:
                waiting.set()
            return took

        run, passed = self.job("stock"), []
        with unittest.mock.patch.object(FileLock, "_try", tried), FileLock(held):
            job = threading.Thread(target=lambda: passed.append(run.run_pass()))
            job.start()
            self.assertTrue(waiting.wait(BOUND))
            run.stop()
            job.join(BOUND)
            self.assertFalse(job.is_alive())
            with FileLock(status_lock_path(self.status_path()), threading.Event()) as free:
                self.assertIsNotNone(free)
        self.assertEqual(passed, [False])
        self.assertEqual(self.status("stock")["lockedProducts"], [43])


class StatusWaitTest(ShopPassCase):
    def test_a_stop_ends_the_jobs_wait_for_the_status_with_its_row(self):
        # Another process (the window saving a date) holds a status document's lock while the job waits for it:
        # to write the product it is about to hide, the pass's end, the beginning of its uploads. The operator
        # stops the job: its wait ends with the lock still held, and nothing the wait came before is sent.
        from quorix_engine.sync.locks import FileLock, status_lock_path

        self.configure_one_photo()
        title = {"stock": "Lager", "articles": "Artikel"}
        for name, kind, stock, last_row in (
                ("the product about to be hidden", "stock", 0, "der Status wurde nicht gespeichert."),
                ("the pass's end", "stock", 7, "der Zeitpunkt des letzten Syncs bleibt unverändert."),
                ("the beginning of the uploads", "articles", 7, "der Status wurde nicht gespeichert.")):
            with self.subTest(name):
                self.shop.products = [product(701, "P-1", stock=5)]
                self.shop.requests, self.shop.media = [], []
                self.accounting(article("P-1", stock=stock))
                status_file = os.path.join(self.root, "sync-%s-status.json" % kind)
                if os.path.exists(status_file):
                    os.remove(status_file)
                held = status_lock_path(status_file)
                waiting = threading.Event()
                trying = FileLock._try

                def tried(lock, held=held, waiting=waiting, trying=trying):
                    took = trying(lock)
                    if not took and lock.path == held:
                        waiting.set()
                    return took

                run = self.job(kind)
                passed = []
                with unittest.mock.patch.object(FileLock, "_try", tried), FileLock(held):
                    job = threading.Thread(target=lambda: passed.append(run.run_pass()))
                    job.start()
                    self.assertTrue(waiting.wait(BOUND))
                    run.stop()
                    job.join(BOUND)
                    self.assertFalse(job.is_alive())  # ended while the lock is still held
                self.assertEqual(passed, [False])
                warned = [m for k, m in self.lines.lines if k != "info"]
                self.assertEqual(len(warned), 2, warned)
                self.assertTrue(warned[0].startswith(
                    "Der Status (sync-%s-status.json) war beim Stopp von einem anderen Vorgang gesperrt" % kind), warned)
                self.assertIn(held, warned[0])
                self.assertEqual(warned[1], "Sync %s gestoppt; %s" % (title[kind], last_row))
                self.assertFalse(os.path.exists(status_file))
                self.assertEqual([item.get("status") for _p, item in self.sent() if "status" in item], [])
                self.assertEqual(self.shop.media, [])
                self.assertEqual(self.by_sku("P-1")["status"], "publish")


class RefusedLockTest(ShopPassCase):
    @unittest.skipUnless(hasattr(os, "fork"), "flock, as the tests' system has it")
    def test_a_drive_that_refuses_locks_runs_the_passes_without_them_and_says_so_once(self):
        # A network drive without lock support: every lock call fails with ENOLCK, and no process holds a lock.
        # The passes run as they did before there were locks (the shop gets the stock, the status is written)
        # instead of waiting for a holder until the job is stopped; the log names each lock file once.
        import errno
        import fcntl
        from quorix_engine.sync.locks import status_lock_path
        real = fcntl.flock

        def refused(fd, op):
            if op & fcntl.LOCK_UN:
                return real(fd, op)
            raise OSError(errno.ENOLCK, os.strerror(errno.ENOLCK))

        self.shop.products = [product(701, "P-1", stock=5)]
        self.accounting(article("P-1", stock=7))
        status_file = os.path.join(self.root, "sync-stock-status.json")
        with unittest.mock.patch.object(fcntl, "flock", refused), \
                self.assertLogs("quorix.sync", "WARNING") as logged:
            for _ in range(2):
                passed = []
                job = threading.Thread(target=lambda: passed.append(self.run_pass("stock")))
                job.start()
                job.join(BOUND)
                self.assertFalse(job.is_alive())
                self.assertEqual(passed, [True])
        self.assertEqual(self.by_sku("P-1")["stock_quantity"], 7)
        with open(status_file, encoding="utf-8") as fh:
            self.assertTrue(json.load(fh).get("lastSync"))
        told = [line for line in logged.output if "nicht sperren" in line]
        self.assertTrue(any(status_lock_path(status_file) in line for line in told), logged.output)
        self.assertEqual(len(told), len(set(told)), told)


class StatusLockTest(ShopPassCase):
    @unittest.skipUnless(hasattr(os, "fork"), "flock, as the tests' system has it")
    def test_every_status_write_of_a_pass_is_made_under_the_documents_lock(self):
        # The program's window writes its dates into a status document under the document's lock: the job's
        # writes (the products it hides, the beginning of its uploads, the pass's end) are made under it too.
        import fcntl
        from quorix_engine.sync import images, memory, run
        from quorix_engine.sync.locks import status_lock_path

        def held(path):
            with open(status_lock_path(path), "rb") as fh:
                try:
                    fcntl.flock(fh, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except OSError:
                    return True
                fcntl.flock(fh, fcntl.LOCK_UN)
                return False

        written = []

        def write_status(path, doc, *args):
            written.append((os.path.basename(path), held(path)))
            memory.write_status(path, doc, *args)

        self.configure_one_photo()
        self.shop.products = [product(701, "P-1")]
        self.accounting(article("P-1", stock=0))
        with unittest.mock.patch.object(run, "write_status", write_status), \
                unittest.mock.patch.object(images, "write_status", write_status):
            self.assertTrue(self.run_pass("stock"))
            self.assertTrue(self.run_pass("articles"))
        self.assertEqual(written, [("sync-stock-status.json", True)] * 2 + [("sync-articles-status.json", True)] * 2)
        self.assertEqual(self.by_sku("P-1")["status"], "private")
        self.assertEqual(len(self.shop.media), 1)


class StockManagementTest(ShopPassCase):
    def test_stock_goes_only_where_the_shop_manages_it_and_variations_as_variations(self):
        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(701, "GS-50", manage_stock=False, stock_quantity=None, type="simple"),
                              product(702, "SHIRT", manage_stock=False, stock_quantity=None, type="variable")]
        self.shop.variations = [product(801, "SHIRT-M", stock=1, type="variation", parent_id=702)]
        self.accounting(article("GS-50", stock=0), article("SHIRT", stock=9), article("SHIRT-M", stock=6))
        for kind in ("stock", "articles"):
            with self.subTest(kind=kind):
                self.shop.requests = []
                self.shop.variations[0]["stock_quantity"] = 1
                self.assertTrue(self.run_pass(kind))
                self.assertEqual([item for _p, item in self.sent("GS-50") + self.sent("SHIRT")
                                  if "stock_quantity" in item or "manage_stock" in item or "status" in item], [])
                self.assertEqual(self.by_sku("GS-50")["status"], "publish")
                self.assertEqual(self.by_sku("SHIRT-M")["stock_quantity"], 6)
                paths = {path for path, item in self.sent("SHIRT-M")}
                self.assertEqual(paths, {"/wp-json/wc/v3/products/702/variations/batch"})


class ArticleFieldsTest(ShopPassCase):
    def test_an_empty_accounting_text_leaves_the_shops_own(self):
        for short in (False, True):
            with self.subTest(short=short):
                self.configure(**{"sync.articles.syncDescription": True, "sync.articles.shortDescription": short})
                self.shop.products = [product(701, "D-1", description="Handgeschrieben", short_description="Kurz"),
                                      product(702, "D-2")]
                self.accounting(article("D-1", beschreibung="", kurzbeschreibung=""),
                                article("D-2", beschreibung="Lang aus Lexware", kurzbeschreibung="Kurz aus Lexware"))
                self.assertTrue(self.run_pass("articles"))
                self.assertEqual((self.by_sku("D-1")["description"], self.by_sku("D-1")["short_description"]),
                                 ("Handgeschrieben", "Kurz"))
                field = "short_description" if short else "description"
                self.assertEqual(self.by_sku("D-2")[field], "Kurz aus Lexware" if short else "Lang aus Lexware")
                self.assertFalse(any("description" in item or "short_description" in item
                                     for _p, item in self.sent("D-1")))

    def test_a_blank_accounting_name_never_blanks_the_title(self):
        self.configure(**{"sync.articles.protectTitle": False})
        self.shop.products = [product(701, "T-1", name="Schale (Shop)"), product(702, "T-2", name="Becher (Shop)"),
                              product(703, "T-3", name="Alt")]
        self.accounting(article("T-1", bezeichnung="", stock=9), article("T-2", bezeichnung=" \t "),
                        article("T-3", bezeichnung="Neu"), article("T-4", bezeichnung="  "),
                        article("T-5", bezeichnung="Teller"))
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual([self.by_sku(s)["name"] for s in ("T-1", "T-2", "T-3")], ["Schale (Shop)", "Becher (Shop)", "Neu"])
        self.assertEqual(self.by_sku("T-1")["stock_quantity"], 9)  # the rest of the article goes
        self.assertIsNone(self.by_sku("T-4"))  # no product without a title
        self.assertEqual(self.by_sku("T-5")["name"], "Teller")
        self.assertFalse(any("name" in item for _p, item in self.sent("T-1") + self.sent("T-2")))
        errors = [m for k, m in self.lines.lines if k == "error"]
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith("Artikel T-4: ") and "Bezeichnung" in errors[0], errors)

    def test_tax_free_articles_are_sent_tax_free_not_with_the_reduced_class(self):
        cases = [(0, {"tax_status": "none"}), (7, {"tax_class": "reduzierter-preis"}), (19, {"tax_class": ""})]
        for rate, expected in cases:
            with self.subTest(rate=rate):
                self.shop.requests = []
                self.shop.products = [product(701, "T-1", tax_class="x")]
                self.accounting(article("T-1", steuersatz=rate))
                self.assertTrue(self.run_pass("articles"))
                shop_product = self.by_sku("T-1")
                for field, value in expected.items():
                    self.assertEqual(shop_product[field], value)
                if rate == 0:
                    self.assertEqual(shop_product["tax_class"], "x")
                    self.assertNotIn("tax_class", self.sent("T-1")[0][1])
        # back to a taxed rate: taxable again
        self.shop.products[0]["tax_status"] = "none"
        self.accounting(article("T-1", steuersatz=19))
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.by_sku("T-1")["tax_status"], "taxable")

    def test_a_variable_product_gets_no_price_its_variations_carry_it(self):
        # WooCommerce keeps no price on a variable product; one at 0 in the accounting is no error either
        self.configure(**{"sync.articles.protectTitle": False})
        self.shop.products = [product(702, "SHIRT", type="variable", regular_price="", manage_stock=False,
                                      stock_quantity=None),
                              product(703, "HOSE", type="variable", regular_price="", name="Hose alt")]
        self.shop.variations = [product(801, "SHIRT-M", type="variation", parent_id=702, regular_price="1.00")]
        self.accounting(article("SHIRT"), article("SHIRT-M"), article("HOSE", vk_netto=0, bezeichnung="Hose"))
        for n in range(3):
            self.shop.requests = []
            self.assertTrue(self.run_pass("articles"))
            self.assertEqual([m for k, m in self.lines.lines if k == "error"], [])
            self.assertEqual(self.status("articles")["retryArticles"], [])
            self.assertEqual([(self.by_sku(s)["name"], self.by_sku(s)["regular_price"])
                              for s in ("SHIRT", "HOSE", "SHIRT-M")],
                             [("Artikel SHIRT", ""), ("Hose", ""), ("Artikel SHIRT-M", "11.90")])
            self.assertFalse(any("regular_price" in item for _p, item in self.sent("SHIRT") + self.sent("HOSE")))
            if n:
                self.assertEqual(self.sent(), [])

    def test_tiered_prices_switch_changes_nothing_the_shop_receives(self):
        received = []
        for tiered in (False, True):
            self.configure(**{"sync.articles.tieredPrices": tiered})
            self.shop.reset()
            self.shop.products = [product(701, "S-1", regular_price="1.00")]
            self.accounting(article("S-1"), article("S-2"))
            self.assertTrue(self.run_pass("articles"))
            received.append([(r["method"], r["path"], r["body"]) for r in self.shop.requests])
            self.assertEqual("Staffelpreise" in self.lines.text(), tiered)
        self.assertEqual(received[0], received[1])


class ShopTaxTest(ShopPassCase):
    def test_prices_go_with_or_without_tax_as_the_shop_takes_them(self):
        # 8,32 net at 19 % is 9,90; 8,3193 net is 9,90 too, and a shop taking net prices keeps all four places.
        # A shop that calculates no taxes charges what it holds, whatever "Preise inklusive Steuer" says
        # (WooCommerce's default there is "no").
        fillers = [article("F-%03d" % n) for n in range(100)]  # a second batch: the settings are read once
        cases = [("yes", True, ("9.90", "9.90")), ("no", True, ("8.32", "8.3193")), ("no", False, ("9.90", "9.90")),
                 ("yes", False, ("9.90", "9.90"))]
        for include, enabled, prices in cases:
            with self.subTest(include=include, taxes=enabled):
                self.shop.reset()
                self.shop.prices_include_tax, self.shop.taxes_enabled = include, enabled
                self.shop.products = [product(701, "N-1", regular_price="1.00")]
                self.accounting(article("N-1", vk_netto=8.32), article("N-2", vk_netto=8.3193), *fillers)
                self.set_status("articles", {})
                self.assertTrue(self.run_pass("articles"))
                self.assertEqual((self.by_sku("N-1")["regular_price"], self.by_sku("N-2")["regular_price"]), prices)
                self.assertEqual(self.by_sku("F-099")["regular_price"], "11.90" if prices[0] == "9.90" else "10.00")
                reads = {"general": 1, "tax": 1 if enabled else 0, "classes": 1}  # the tax group only when it counts
                self.assertEqual({name: len([r for r in self.shop.requests if r["method"] == "GET"
                                             and r["path"].endswith("/" + name)]) for name in reads}, reads)
                self.shop.requests = []
                self.set_status("articles", {})
                self.assertTrue(self.run_pass("articles"))
                self.assertEqual(self.sent(), [])  # the shop's prices are taken as the same next time

    def test_without_the_shops_tax_setting_no_price_is_sent(self):
        for answer in ((403, {"code": "woocommerce_rest_cannot_view", "message": "Keine Berechtigung."}),
                       (200, [{"id": "woocommerce_tax_based_on", "value": "billing"}])):
            with self.subTest(status=answer[0]):
                self.shop.routes["/wp-json/wc/v3/settings/tax"] = lambda handler: handler._send(*answer)
                self.shop.products = [product(701, "N-1", regular_price="1.00")]
                self.accounting(article("N-1"))
                self.set_status("articles", {"lastSync": "2025-12-31T00:00:00"})
                self.assertFalse(self.run_pass("articles"))
                self.assertEqual(self.sent(), [])
                self.assertIn("Steuereinstellungen des Shops konnten nicht gelesen werden", self.lines.text())
                self.assertEqual(self.status("articles")["lastSync"], "2025-12-31T00:00:00")

    def test_a_key_that_may_not_read_the_settings_sends_all_but_prices_and_classes_and_says_why(self):
        self.configure(**{"sync.articles.protectTitle": False})
        self.shop.settings_allowed = False  # the key's user may write products, not manage WooCommerce
        self.shop.products = [product(701, "E-1", stock=1, regular_price="1.00", tax_class="x"),
                              product(702, "E-0", stock=1, regular_price="1.00")]
        self.accounting(article("E-1", stock=4, steuersatz=7, bezeichnung="Neu"), article("E-0", stock=3, steuersatz=0),
                        article("NEW-1"))
        self.set_status("articles", {"lastSync": "2025-12-31T00:00:00"})
        for _ in range(2):
            self.assertFalse(self.run_pass("articles"))
            self.assertEqual([(p["stock_quantity"], p["name"], p["regular_price"], p["tax_class"], p["tax_status"])
                              for p in self.shop.products],
                             [(4, "Neu", "1.00", "x", "taxable"), (3, "Artikel E-0", "1.00", "", "taxable")])
            self.assertIsNone(self.by_sku("NEW-1"))
            errors = [m for k, m in self.lines.lines if k == "error"]
            self.assertEqual(len(errors), 2, errors)
            self.assertIn("„WooCommerce verwalten“", errors[0])
            self.assertTrue(errors[1].startswith("Artikel NEW-1: "), errors)
            self.assertIn("Preise und Steuerklassen wurden nicht übertragen", self.lines.text())
            self.assertEqual(self.status("articles")["lastSync"], "2025-12-31T00:00:00")
        self.job("articles").test_sku("E-1")
        self.assertIn("„WooCommerce verwalten“", self.lines.text())
        self.assertEqual(self.lines.lines[-1], ("info", "Artikel E-1: Shop und Lexware stimmen überein."))
        # the right granted: the prices and classes follow, and the new article
        self.shop.settings_allowed = True
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual([(p["regular_price"], p["tax_class"], p["tax_status"]) for p in self.shop.products[:2]],
                         [("10.70", "reduzierter-preis", "taxable"), ("10.00", "", "none")])
        self.assertEqual(self.by_sku("NEW-1")["regular_price"], "11.90")

    def test_a_price_of_zero_or_below_is_its_articles_row_and_not_sent(self):
        self.shop.products = [product(701, "P-0", regular_price="9.90", stock=1),
                              product(702, "P-NEG", regular_price="5.95", stock=1)]
        self.accounting(article("P-0", vk_netto=0), article("P-NEG", vk_netto=-5), article("P-NEW", vk_netto=0),
                        article("P-OK", vk_netto=10))
        for include in ("yes", "no"):
            with self.subTest(include=include):
                self.shop.prices_include_tax = include
                self.assertTrue(self.run_pass("articles"))
                self.assertEqual([self.by_sku(s)["regular_price"] for s in ("P-0", "P-NEG")], ["9.90", "5.95"])
                self.assertEqual([self.by_sku(s)["stock_quantity"] for s in ("P-0", "P-NEG")], [1, 1])
                self.assertIsNone(self.by_sku("P-NEW"))
                self.assertEqual(self.by_sku("P-OK")["regular_price"], "11.90" if include == "yes" else "10.00")
                errors = [m for k, m in self.lines.lines if k == "error"]
                self.assertEqual([m.split(":")[0] for m in errors], ["Artikel P-0", "Artikel P-NEG", "Artikel P-NEW"])
                self.assertIn("Der Preis 0,00 ", errors[0])
                self.assertIn("Der Preis %s " % ("-5,95" if include == "yes" else "-5,00"), errors[1])
                self.assertIn("Sync Artikel fertig: 1 übertragen, 0 unverändert, 3 Fehler.", self.lines.text())

    def test_a_tax_class_the_shop_lacks_is_its_articles_row_and_never_reported_as_set(self):
        # a shop with WooCommerce's own classes, and the program's default "reduzierter-preis"
        self.shop.tax_classes = [dict(c) for c in WOOCOMMERCE_TAX_CLASSES]
        self.shop.products = [product(701, "R-7", regular_price="1.00"), product(702, "S-19", regular_price="1.00")]
        self.accounting(article("R-7", steuersatz=7), article("S-19", steuersatz=19), article("R-NEW", steuersatz=7))
        for _ in range(2):
            self.assertTrue(self.run_pass("articles"))
            self.assertEqual((self.by_sku("R-7")["regular_price"], self.by_sku("R-7")["tax_class"]), ("1.00", ""))
            self.assertIsNone(self.by_sku("R-NEW"))
            self.assertEqual(self.by_sku("S-19")["regular_price"], "11.90")
            errors = [m for k, m in self.lines.lines if k == "error"]
            self.assertEqual([m.split(":")[0] for m in errors], ["Artikel R-7", "Artikel R-NEW"])
            for message in errors:
                self.assertIn("„reduzierter-preis“", message)
                self.assertIn("„Steuerklassen Shop: Reduziert“", message)
            self.assertNotIn("Steuerklasse auf", self.lines.text())
        # the setting names the class as the shop shows it: its slug goes, and the shop keeps it
        self.configure(**{"woo.api.taxReduced": "Reduced rate"})
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual((self.by_sku("R-7")["regular_price"], self.by_sku("R-7")["tax_class"]), ("10.70", "reduced-rate"))
        self.assertEqual(self.by_sku("R-NEW")["tax_class"], "reduced-rate")
        self.assertIn("Artikel R-7: aktualisiert (Preis auf 10,70, Steuerklasse auf reduced-rate).", self.lines.text())
        self.shop.requests = []
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.sent(), [])
        # the standard class by the name the shop shows: the shop keeps it as "", and nothing is sent again
        self.configure(**{"woo.api.taxReduced": "Reduced rate", "woo.api.taxStandard": "Standard rate"})
        self.accounting(article("R-7", steuersatz=7), article("S-19", steuersatz=19), article("R-NEW", steuersatz=7),
                        article("S-NEW", steuersatz=19))
        for _ in range(2):
            self.shop.requests = []
            self.assertTrue(self.run_pass("articles"))
            self.assertEqual([self.by_sku(s)["tax_class"] for s in ("S-19", "S-NEW")], ["", ""])
            self.assertEqual([m for k, m in self.lines.lines if k == "error"], [])
        self.assertEqual(self.sent(), [])


    def test_a_class_the_shop_drops_during_the_pass_is_not_reported_as_set(self):
        self.shop.products = [product(701, "R-7", regular_price="1.00"), product(702, "S-19", regular_price="1.00")]
        self.accounting(article("R-7", steuersatz=7), article("S-19", steuersatz=19))

        def class_deleted(request):  # by the shop's administrator, after the job has read the classes
            if request["path"].endswith("/batch"):
                self.shop.tax_classes = [c for c in self.shop.tax_classes if c["slug"] != "reduzierter-preis"]

        self.shop.on_request = class_deleted
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.by_sku("R-7")["tax_class"], "")
        self.assertEqual([m for k, m in self.lines.lines if k == "error"], [
            "Artikel R-7: Der Shop hat die Änderung Steuerklasse auf reduzierter-preis nicht übernommen; im Shop "
            "steht Steuerklasse Standard."])
        self.assertIn("Sync Artikel fertig: 1 übertragen, 0 unverändert, 1 Fehler.", self.lines.text())
        self.assertNotIn("Artikel R-7: aktualisiert", self.lines.text())
        self.assertEqual(self.status("articles")["retryArticles"], ["R-7"])


class RetryTest(ShopPassCase):
    def test_articles_passed_over_for_a_reason_that_goes_away_are_sent_later(self):
        cases = {
            "created in the shop later": (
                "stock", {}, article("N-1", stock=66, geaendert=OLD), lambda: self.shop.products.append(product(790, "N-1", stock=0))),
            "becomes a web article": (
                "stock", {}, article("N-1", stock=66, internet=0, geaendert=OLD),
                lambda: self.update_accounting("N-1", internet=1)),
            "sold out while that switch is off": (
                "articles", {"sync.articles.outOfStock": False}, article("N-1", stock=0, geaendert=OLD),
                lambda: self.configure(**{"sync.articles.outOfStock": True})),
            "a price above 0 entered": (
                "articles", {}, article("N-1", stock=66, vk_netto=0, geaendert=OLD),
                lambda: self.update_accounting("N-1", vk_netto=5)),
            "a tax class the shop has set": (
                "articles", {"woo.api.taxReduced": "ermaessigt"}, article("N-1", stock=66, steuersatz=7, geaendert=OLD),
                lambda: self.configure(**{"woo.api.taxReduced": "reduzierter-preis"})),
        }
        for name, (kind, config, row, later) in cases.items():
            with self.subTest(name):
                self.configure(**config)
                self.shop.products = [product(701, "OK-1", stock=1)] + (
                    [] if name == "created in the shop later" else [product(790, "N-1", stock=6)])
                self.set_status(kind, {"lastSync": "2025-12-31T00:00:00", "lastSyncImages": "keep"})
                self.accounting(row, article("OK-1", stock=2, geaendert=OLD))
                self.assertTrue(self.run_pass(kind))
                self.assertEqual(self.by_sku("OK-1")["stock_quantity"], 2)
                self.assertNotEqual(self.status(kind)["lastSync"], "2025-12-31T00:00:00")  # not held back
                self.assertEqual(self.status(kind)["lastSyncImages"], "keep")
                later()
                self.assertTrue(self.run_pass(kind))
                self.assertEqual(self.by_sku("N-1")["stock_quantity"], row["bestand"])
                self.shop.requests = []
                self.assertTrue(self.run_pass(kind))  # sent: not tried again
                self.assertEqual(self.sent(), [])


class LetterCaseTest(ShopPassCase):
    def test_article_numbers_are_compared_as_the_shop_compares_them(self):
        # the shop's database compares without letter case and accents ("TÜR-1" is "TUR-1")
        for shop_sku, sku in (("r-3", "R-3"), ("TUR-1", "TÜR-1"), ("STRASSE-2", "Straße-2"), ("cafe", "CAFÉ")):
            self.accounting(article(sku, stock=8))
            for kind in ("stock", "articles"):
                with self.subTest(sku=sku, kind=kind):
                    self.shop.products = [product(701, shop_sku, stock=1)]
                    self.set_status(kind, {})
                    for _ in range(2):
                        self.assertTrue(self.run_pass(kind))
                    self.assertEqual(len(self.shop.products), 1)
                    self.assertEqual(self.by_sku(shop_sku)["stock_quantity"], 8)
                    self.assertNotIn("nicht im Shop gefunden", self.lines.text())
                    self.assertNotIn("bereits verwendet", self.lines.text())
                    self.assertIn("lastSync", self.status(kind))


    def test_a_number_the_shop_holds_but_does_not_find_is_tried_again_without_holding_the_date(self):
        self.shop.products = [product(701, "H-1", unsearchable=True), product(702, "OK-1", stock=1)]
        self.accounting(article("H-1", stock=9, geaendert=OLD), article("OK-1", stock=2, geaendert=OLD))
        self.set_status("articles", {"lastSync": "2025-12-31T00:00:00"})
        self.assertTrue(self.run_pass("articles"))
        self.assertIn("bereits verwendet", self.lines.text())
        self.assertEqual(self.by_sku("OK-1")["stock_quantity"], 2)
        self.assertNotEqual(self.status("articles")["lastSync"], "2025-12-31T00:00:00")
        self.shop.products[0].pop("unsearchable")
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.by_sku("H-1")["stock_quantity"], 9)
        self.assertEqual(len(self.shop.products), 2)


class SameProductTest(ShopPassCase):
    def test_numbers_that_are_one_shop_product_are_named_and_neither_is_written(self):
        self.shop.products = [product(41, "ABC", stock=1, name="Becher", regular_price="9.90")]
        kept = json.dumps(self.shop.products)
        self.accounting(article("ABC", stock=7, geaendert=OLD), article("abc", stock=3, bezeichnung="Anderer"),
                        article("NEU-X", stock=2, geaendert=OLD), article("neu-x", stock=4), article("OK-1", stock=6),
                        article("ok-2", internet=0))  # not transferred: no twin of anything
        self.configure(**{"sync.articles.protectTitle": False})
        for kind in ("stock", "articles"):
            # only one of each pair changed since the last pass, then both
            for status in ({"lastSync": "2025-12-31T00:00:00"}, {}, {}):
                with self.subTest(kind=kind, status=status):
                    self.set_status(kind, status)
                    self.assertTrue(self.run_pass(kind))
                    self.assertEqual(json.dumps(self.shop.products[:1]), kept)
                    self.assertEqual([p["sku"] for p in self.shop.products], ["ABC"] + ["OK-1"] * (kind == "articles"))
                    errors = [m for k, m in self.lines.lines if k == "error"]
                    self.assertEqual([m.split(":")[0] for m in errors],
                                     ["Artikel ABC und abc", "Artikel NEU-X und neu-x"])
                    self.assertIn("Keiner der beiden wird übertragen", errors[0])
        self.job("stock").test_sku("abc")
        self.assertEqual(self.lines.lines[-1][0], "error")
        self.assertIn("Artikel ABC und abc:", self.lines.lines[-1][1])
        # one number changed in the accounting: the other goes
        with sqlite3.connect(self.db) as conn:
            conn.execute("UPDATE artikel SET artikelnr = 'ABC-2' WHERE artikelnr = 'abc'")
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual(self.by_sku("ABC")["stock_quantity"], 7)


class MalformedProductTest(ShopPassCase):
    def test_a_product_without_an_id_is_one_articles_error(self):
        for bad in ({"id": None}, {"id": "abc"}, {"type": "variation", "parent_id": None}):
            for kind in ("stock", "articles"):
                with self.subTest(kind=kind, bad=bad):
                    self.shop.products = [product(701, "M-1", stock=1), product(702, "M-2", stock=1, **bad),
                                          product(703, "M-3", stock=1)]
                    if bad.get("id", 1) is None:
                        del self.shop.products[1]["id"]
                    self.accounting(article("M-1"), article("M-2"), article("M-3"))
                    self.set_status(kind, {})
                    self.assertTrue(self.run_pass(kind))
                    self.assertEqual([self.by_sku(s)["stock_quantity"] for s in ("M-1", "M-2", "M-3")], [5, 1, 5])
                    errors = [msg for k, msg in self.lines.lines if k == "error"]
                    self.assertEqual(len(errors), 1, self.lines.lines)
                    self.assertIn("M-2", errors[0])
                    self.assertEqual(len(self.shop.products), 3)  # not created again either


class OperatorDateTest(ShopPassCase):
    def test_a_date_set_during_a_pass_is_kept_and_said(self):
        for changed_to in ("", "2025-06-01T08:00:00", "01.06.2025 08:00"):
            with self.subTest(changed_to=changed_to):
                self.accounting(article("A-1"))
                self.set_status("stock", {"lastSync": "2025-12-31T00:00:00", "lastSyncImages": "keep"})
                run = self.job("stock")
                send_all = run._send_all

                def operator_changes_the_date(*args):
                    self.set_status("stock", {"lastSync": changed_to, "lastSyncImages": "keep"})
                    return send_all(*args)

                run._send_all = operator_changes_the_date
                run.run_pass()
                self.assertEqual(self.status("stock")["lastSync"], changed_to)
                self.assertTrue(any(k == "warn" and "während des Abgleichs geändert" in m
                                    for k, m in self.lines.lines), self.lines.lines)
        # the same date in the widget's own form is no change by the operator
        self.set_status("stock", {"lastSync": "2025-12-31T00:00:00"})
        run = self.job("stock")
        send_all = run._send_all
        run._send_all = lambda *a: (self.set_status("stock", {"lastSync": "31.12.2025 00:00:00"}), send_all(*a))[1]
        self.assertTrue(run.run_pass())
        self.assertNotEqual(self.status("stock")["lastSync"], "31.12.2025 00:00:00")


class ServerErrorTest(ShopPassCase):
    def test_a_shop_answering_server_errors_ends_the_pass_after_a_few(self):
        for status in (500, 503, 429):
            with self.subTest(status=status):
                self.shop.reset()
                self.shop.fail_status = status
                self.accounting(*[article("S-%04d" % n) for n in range(600)])
                self.set_status("stock", {"lastSync": "2025-12-31T00:00:00"})
                self.assertFalse(self.run_pass("stock"))
                self.assertEqual(len(self.shop.requests), 3)
                errors = [m for k, m in self.lines.lines if k == "error"]
                self.assertLessEqual(len(errors), 5, errors)
                self.assertIn("Sync Lager abgebrochen.", errors)
                self.assertEqual(self.status("stock")["lastSync"], "2025-12-31T00:00:00")


    def test_a_failed_variation_batch_counts_only_its_own_articles(self):
        # the products' batch goes through, the variations' batch of the same articles fails
        self.shop.products = [product(701, "P-1", stock=1), product(702, "SHIRT", stock=1, type="variable")]
        self.shop.variations = [product(801, "SHIRT-M", stock=1, type="variation", parent_id=702)]
        self.shop.routes["/wp-json/wc/v3/products/702/variations/batch"] = server_error
        self.accounting(article("P-1", stock=4), article("SHIRT", stock=1), article("SHIRT-M", stock=6))
        self.set_status("stock", {"lastSync": "2025-12-31T00:00:00"})
        self.assertFalse(self.run_pass("stock"))
        self.assertEqual(self.by_sku("P-1")["stock_quantity"], 4)
        self.assertIn("Sync Lager fertig: 1 übertragen, 1 unverändert, 1 Fehler.", self.lines.text())
        errors = [m for k, m in self.lines.lines if k == "error"]
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith("Artikel SHIRT-M: "), errors)
        self.assertIn("1 Artikel wurde nicht übertragen", self.lines.text())
        self.assertEqual(self.status("stock")["lastSync"], "2025-12-31T00:00:00")


    def test_every_variation_batch_of_a_chunk_goes_when_one_fails(self):
        self.shop.products = [product(701, "P-1", stock=1), product(702, "SHIRT", type="variable"),
                              product(703, "HOSE", type="variable")]
        self.shop.variations = [product(801, "SHIRT-M", stock=1, type="variation", parent_id=702),
                                product(802, "HOSE-M", stock=1, type="variation", parent_id=703),
                                product(803, "HOSE-L", stock=1, type="variation", parent_id=703)]
        self.shop.routes["/wp-json/wc/v3/products/702/variations/batch"] = server_error
        self.accounting(article("P-1", stock=4), article("SHIRT"), article("SHIRT-M", stock=6),
                        article("HOSE"), article("HOSE-M", stock=7), article("HOSE-L", stock=8))
        self.set_status("stock", {"lastSync": "2025-12-31T00:00:00"})
        self.assertFalse(self.run_pass("stock"))
        self.assertEqual([self.by_sku(s)["stock_quantity"] for s in ("P-1", "HOSE-M", "HOSE-L", "SHIRT-M")], [4, 7, 8, 1])
        errors = [m for k, m in self.lines.lines if k == "error"]
        self.assertEqual([m.split(":")[0] for m in errors], ["Artikel SHIRT-M"], errors)
        self.assertIn("Sync Lager fertig: 3 übertragen, 2 unverändert, 1 Fehler.", self.lines.text())
        self.assertIn("1 Artikel wurde nicht übertragen", self.lines.text())


class SingleArticleTest(ShopPassCase):
    def test_the_test_applies_the_passes_rules_and_says_why_an_article_is_skipped(self):
        self.shop.products = [product(701, "W-0", stock=9), product(702, "Z-0", stock=9),
                              product(703, "GS", manage_stock=False, stock_quantity=None),
                              product(704, "OK", stock=1)]
        self.accounting(article("W-0", internet=0, stock=2), article("Z-0", stock=0), article("GS", stock=0),
                        article("OK", stock=4))
        self.configure(**{"sync.articles.outOfStock": False})
        cases = [("stock", "W-0", "kein Internetartikel", None),
                 ("articles", "Z-0", "keinen Bestand", None),
                 ("stock", "Z-0", None, "Bestand auf 0"),
                 ("stock", "GS", "keinen Bestand", "stimmen überein"),
                 ("stock", "OK", None, "Bestand auf 4")]
        for kind, sku, reason, outcome in cases:
            with self.subTest(kind=kind, sku=sku):
                self.job(kind).test_sku(sku)
                text = self.lines.text()
                if reason:
                    self.assertIn(reason, text)
                if outcome:
                    self.assertIn(outcome, text)
                else:
                    self.assertNotIn("würde ändern", text)
        self.assertEqual(self.sent(), [])

    def test_the_test_judges_a_lock_of_the_job_as_a_pass_does(self):
        # 701 hidden by the job with its record, 704 by a version that kept none and stocked by hand since,
        # 703 hidden by the owner
        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(701, "P-1", stock=1, status="private"),
                              product(703, "P-3", stock=4, status="private"),
                              product(704, "P-4", stock=6, status="private")]
        self.accounting(article("P-1", stock=1), article("P-3", stock=4), article("P-4", stock=6))
        self.set_status("stock", {"lockedProducts": [701, 704],
                                  "lockedSince": {"701": "2026-12-01T00:00:00.000000Z"}})
        cases = [("P-1", "würde ändern: Status auf veröffentlicht"), ("P-3", "stimmen überein"),
                 ("P-4", "bleibt privat")]
        for sku, outcome in cases:
            with self.subTest(sku=sku):
                self.job("stock").test_sku(sku)
                self.assertIn(outcome, self.lines.text())
                if sku != "P-1":
                    self.assertNotIn("würde ändern", self.lines.text())
        self.assertEqual(self.sent(), [])
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual([p["status"] for p in self.shop.products], ["publish", "private", "private"])


class ScaleTest(ShopPassCase):
    def test_a_pass_sends_only_changes_in_batches_over_one_connection(self):
        count = 250
        self.shop.products = [product(1000 + n, "B-%04d" % n, stock=n % 7, regular_price="11.90")
                              for n in range(count)]
        self.accounting(*[article("B-%04d" % n, stock=(n % 7) + (n % 2)) for n in range(count)])
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual(sorted(int(p["stock_quantity"]) for p in self.shop.products),
                         sorted((n % 7) + (n % 2) for n in range(count)))
        writes = [r for r in self.shop.requests if r["method"] != "GET"]
        self.assertEqual([r["path"] for r in writes], ["/wp-json/wc/v3/products/batch"] * 3)
        self.assertEqual(len(self.sent()), count // 2)  # only the changed ones
        self.assertEqual(len({r["peer"] for r in self.shop.requests}), 1)
        self.assertEqual(len(self.shop.requests), 6)
        # nothing changed: nothing sent
        self.shop.requests = []
        self.set_status("stock", {})
        for kind in ("stock", "articles"):
            self.assertTrue(self.run_pass(kind))
        self.assertEqual([r for r in self.shop.requests if r["method"] != "GET"], [])

    def test_the_stock_job_does_not_read_the_texts(self):
        from quorix_engine import datasource
        read = []
        original = datasource.DataSource._rows
        datasource.DataSource._rows = lambda source, sql, args: read.append(sql) or original(source, sql, args)
        self.addCleanup(setattr, datasource.DataSource, "_rows", original)
        self.accounting(article("L-1", beschreibung="x" * 10000))
        self.run_pass("stock")
        self.assertTrue(read)
        self.assertFalse(any("beschreibung" in sql or "*" in sql for sql in read), read)


class ImageTest(ShopPassCase):
    def setUp(self):
        super().setUp()
        from quorix_engine import fieldcipher
        self.images = os.path.join(self.root, "Bilder")
        os.makedirs(os.path.join(self.images, "Tassen"))
        for name in ("A-100.jpg", "A-100_2.png", "a-200.jpg", os.path.join("Tassen", "A-400.jpg"), "notes.txt"):
            self.image(name)
        self.image_config = {"sync.articles.syncImages": True, "sync.articles.pathImages": self.images,
                             "woo.api.restUsr": self.shop.wp_user,
                             "woo.api.restPwd": fieldcipher.encrypt(self.shop.wp_password, KEY)}
        self.shop.products = [product(701, "A-100"), product(702, "A-200", images=[{"id": 5, "src": "alt.jpg"}])]
        self.accounting(article("A-100"), article("A-200"), article("A-400"))

    def fresh_start(self):
        """The shop as new, the images switched on, no file in the image folder and no status of the article job."""
        self.shop.reset()
        self.configure(**self.image_config)
        for entry in os.listdir(self.images):
            if os.path.isfile(os.path.join(self.images, entry)):
                os.remove(os.path.join(self.images, entry))
        if os.path.exists(os.path.join(self.root, "sync-articles-status.json")):
            os.remove(os.path.join(self.root, "sync-articles-status.json"))

    def image(self, name, content=None):
        """An image file of the folder, its content an image of the type its name says."""
        if content is None:
            content = (PNG if name.endswith(".png") else JPEG) + b" image " + name.encode()
        with open(os.path.join(self.images, name), "wb") as fh:
            fh.write(content)

    def test_images_are_uploaded_and_attached_and_replaced_only_when_asked(self):
        self.configure(**self.image_config, **{"sync.articles.imageCategory": True})
        self.assertTrue(self.run_pass("articles"))
        uploads = {m["filename"]: m["id"] for m in self.shop.media}
        self.assertEqual(set(uploads), {"A-100.jpg", "A-100_2.png", "A-400.jpg"})
        self.assertEqual(self.shop.media[0]["type"], "image/jpeg")
        self.assertEqual([i["id"] for i in self.by_sku("A-100")["images"]], [uploads["A-100.jpg"], uploads["A-100_2.png"]])
        self.assertEqual(self.by_sku("A-200")["images"], [{"id": 5, "src": "alt.jpg"}])  # kept: switch off
        created = self.by_sku("A-400")
        self.assertEqual([i["id"] for i in created["images"]], [uploads["A-400.jpg"]])
        self.assertEqual([c["name"] for c in self.shop.categories], ["Tassen"])
        self.assertEqual(created["categories"], [{"id": self.shop.categories[0]["id"]}])
        self.assertRegex(self.status("articles")["lastSyncImages"], r"^\d{4}-\d\d-\d\dT")
        # nothing new: nothing uploaded again
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(len(self.shop.media), 3)
        # with the replace switch, a changed image replaces the shop's
        self.configure(**self.image_config, **{"sync.articles.replaceImagesOnUpdate": True})
        os.utime(os.path.join(self.images, "a-200.jpg"))
        self.set_status("articles", dict(self.status("articles"), lastSyncImages="2000-01-01T00:00:00"))
        self.assertTrue(self.run_pass("articles"))
        replaced = [m["id"] for m in self.shop.media if m["filename"] == "a-200.jpg"]
        self.assertEqual([i["id"] for i in self.by_sku("A-200")["images"]], replaced)

    def test_images_that_did_not_reach_the_shop_are_sent_next_time(self):
        from quorix_engine import fieldcipher
        self.configure(**dict(self.image_config, **{"woo.api.restPwd": fieldcipher.encrypt("falsch", KEY)}))
        self.set_status("articles", {"lastSync": "2025-12-31T00:00:00", "lastSyncImages": "2025-12-31T00:00:00"})
        self.assertTrue(self.run_pass("articles"))  # the articles themselves go through
        self.assertNotEqual(self.status("articles")["lastSync"], "2025-12-31T00:00:00")
        self.assertEqual(self.shop.media, [])
        self.assertTrue(any(k == "error" and "401" in m for k, m in self.lines.lines), self.lines.lines)
        self.assertEqual(self.status("articles")["lastSyncImages"], "2025-12-31T00:00:00")
        self.assertIsNotNone(self.by_sku("A-400"))
        self.configure(**self.image_config)
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual({m["filename"] for m in self.shop.media}, {"A-100.jpg", "A-100_2.png", "A-400.jpg"})

    def test_uploads_that_find_no_answer_are_their_articles_rows_and_go_next_time(self):
        # WordPress closes every upload without an answer: after a few the pass leaves its other images
        # for the next one; the articles themselves go through and the date moves on
        self.configure(**self.image_config)
        self.image("A-300.jpg")
        self.accounting(article("A-300"), replace=False)
        def closed_without_an_answer(handler):
            if not listed and handler.command == "GET":  # the pass's first look at the library is answered
                listed.append(handler.query)
                with self.shop.lock:
                    handler._media_page(self.shop)

        listed = []
        self.shop.routes["/wp-json/wp/v2/media"] = closed_without_an_answer
        self.set_status("articles", {"lastSync": "2025-12-31T00:00:00"})
        self.assertTrue(self.run_pass("articles"))
        self.assertIsNotNone(self.by_sku("A-400"))
        self.assertNotEqual(self.status("articles")["lastSync"], "2025-12-31T00:00:00")
        self.assertEqual(len(self.shop.requests_to("POST", "/wp-json/wp/v2/media")), 3)
        errors = [m for k, m in self.lines.lines if k == "error"]
        self.assertEqual([m.split(":")[0] for m in errors], ["Artikel A-100", "Artikel A-100", "Artikel A-300",
                                                            "Bilder"], errors)
        del self.shop.routes["/wp-json/wp/v2/media"]
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(sorted(m["filename"] for m in self.shop.media),
                         ["A-100.jpg", "A-100_2.png", "A-300.jpg", "A-400.jpg"])

    def test_an_image_that_failed_goes_up_later_though_the_product_shows_others(self):
        # "Bilder bei Artikel-Update ersetzen." off: the first photo's upload fails once, the second goes
        self.configure(**self.image_config)
        self.image("A-100_3.jpg", b"kein Bild")  # fails on every pass until it is mended
        self.shop.media_errors = {"A-100.jpg": 1}
        self.assertTrue(self.run_pass("articles"))
        second = {m["filename"]: m["id"] for m in self.shop.media}["A-100_2.png"]
        self.assertEqual([i["id"] for i in self.by_sku("A-100")["images"]], [second])
        self.by_sku("A-100")["images"].append({"id": 5, "src": "eigenes.jpg"})  # added in the shop meanwhile
        for n in range(2):
            self.assertTrue(self.run_pass("articles"))
            uploads = {m["filename"]: m["id"] for m in self.shop.media}
            self.assertEqual(len(self.shop.media), 3)  # with A-400.jpg, each once
            self.assertEqual([i["id"] for i in self.by_sku("A-100")["images"]], [uploads["A-100.jpg"], second, 5])
            errors = [m for k, m in self.lines.lines if k == "error"]
            self.assertEqual(len(errors), 1, errors)
            self.assertIn("„A-100_3.jpg“", errors[0])
        self.image("A-100_3.jpg")  # mended
        self.assertTrue(self.run_pass("articles"))
        uploads = {m["filename"]: m["id"] for m in self.shop.media}
        self.assertEqual([i["id"] for i in self.by_sku("A-100")["images"]],
                         [uploads["A-100.jpg"], second, uploads["A-100_3.jpg"], 5])
        self.assertEqual([m for k, m in self.lines.lines if k == "error"], [])

    def test_files_the_server_drops_hold_back_no_other_image(self):
        # three large files first, which the web server drops unanswered, then ten small ones
        self.configure(**self.image_config)
        self.shop.media_max_bytes, self.shop.media_too_large = 200000, "reset"
        large, small = ["L-%d" % n for n in range(3)], ["S-%02d" % n for n in range(10)]
        for sku in large:
            self.image(sku + ".jpg", JPEG + b"x" * 300000)
        for sku in small:
            self.image(sku + ".jpg")
        self.shop.products = [product(700 + n, sku) for n, sku in enumerate(large + small)]
        self.accounting(*[article(sku) for sku in large + small])
        for _ in range(2):
            self.assertTrue(self.run_pass("articles"))
            self.assertEqual(sorted(m["filename"] for m in self.shop.media), [sku + ".jpg" for sku in small])
            self.assertTrue(all(self.by_sku(sku)["images"] for sku in small))
            errors = [m for k, m in self.lines.lines if k == "error"]
            self.assertEqual([m.split(":")[0] for m in errors], ["Artikel %s" % sku for sku in large], errors)
            self.assertIn("zu groß", errors[0])

    def test_an_upload_answered_after_the_time_out_is_taken_from_the_library_not_uploaded_again(self):
        # WordPress keeps A-100.jpg at once but answers only after the job gave up waiting; A-400.jpg it takes
        # only after the job has looked for it. The operator uploaded a large A-400.jpg of his own ten minutes
        # before (WordPress keeps it scaled down, of another size), and the shop's clock runs two hours behind
        # this computer's.
        self.shop_timeout = self.LATE_TIMEOUT
        self.configure(**self.image_config)
        self.shop.clock_offset = -7200
        before = self.shop.now() - datetime.timedelta(minutes=10)
        self.shop.media = [{"id": 90, "filename": "A-400.jpg", "file": self.shop.now().strftime("%Y/%m/A-400-scaled.jpg"),
                            "original": "A-400.jpg", "type": "image/jpeg", "data": JPEG + b" alt", "ready": True,
                            "date_gmt": before.strftime("%Y-%m-%dT%H:%M:%S")}]
        self.shop.media_late = {"A-100.jpg": ["at once"], "A-400.jpg": ["later"]}
        rows = []
        for _ in range(3):
            self.assertTrue(self.run_pass("articles"))
            rows.append(self.lines.lines)
            if len(rows) == 1:  # A-400.jpg reaches the library once the job has looked for it
                deadline = time.monotonic() + BOUND
                while not any(m["file"].endswith("A-400-1.jpg") for m in self.shop.media):
                    self.assertLess(time.monotonic(), deadline, "A-400.jpg not kept")
                    self.shop.release.wait(0.02)
        kept = sorted(m["file"].rsplit("/", 1)[-1] for m in self.shop.media)
        self.assertEqual(kept, ["A-100.jpg", "A-100_2.png", "A-400-1.jpg", "A-400-scaled.jpg"])
        self.assertEqual(sorted(r["body"] is None and r["path"] for r in self.shop.requests_to("POST", "/wp-json/wp/v2/media")),
                         ["/wp-json/wp/v2/media"] * 3)
        ids = {m["file"].rsplit("/", 1)[-1]: m["id"] for m in self.shop.media}
        self.assertEqual([i["id"] for i in self.by_sku("A-100")["images"]], [ids["A-100.jpg"], ids["A-100_2.png"]])
        self.assertEqual([i["id"] for i in self.by_sku("A-400")["images"]], [ids["A-400-1.jpg"]])
        # the rows say what happened: taken late, not there yet and looked for next time, found then
        first = [(k, m) for k, m in rows[0] if "Bild „" in m]
        self.assertEqual([k for k, _m in first], ["info", "error"], rows[0])
        self.assertIn("Artikel A-100: Bild „A-100.jpg“: WordPress hat erst nach der Wartezeit geantwortet", first[0][1])
        self.assertIn("Artikel A-400: Bild „Tassen/A-400.jpg“ gesendet, aber WordPress hat nicht rechtzeitig "
                      "geantwortet: ", first[1][1])
        self.assertIn("der nächste Sync sucht es dort zuerst", first[1][1])
        self.assertNotIn("verkleinern", "\n".join(m for _k, m in rows[0]))
        self.assertIn("Artikel A-400: Bild „Tassen/A-400.jpg“ ist nach dem Hochladen doch in der Mediathek "
                      "angekommen", "\n".join(m for _k, m in rows[1]))
        self.assertEqual([m for k, m in rows[1] + rows[2] if k == "error"], [])

    def answered_late_and_unlisted(self, name):
        """WordPress keeps the next upload of name at once but answers only after the job gave up waiting, and the
        library cannot be listed right after it."""
        self.shop_timeout = self.LATE_TIMEOUT
        self.shop.media_late = {name: ["at once"]}
        self.shop.on_request = lambda r: setattr(self.shop, "media_list_errors", 1) \
            if r["method"] == "POST" and r["path"] == "/wp-json/wp/v2/media" else None

    @staticmethod
    def today():
        """The day the job's memory notes now (days since 1970, UTC)."""
        return int(time.time() * 1000) // (24 * 60 * 60 * 1000)

    @staticmethod
    def on_day(day):
        """The job's clock on that day (at noon): the days its memory notes and counts."""
        from quorix_engine.sync import images
        return unittest.mock.patch.object(images, "record_time", lambda: (day * 24 + 12) * 60 * 60 * 1000)

    def uploads(self, name=None):
        """The uploads the library received (of one file name when given)."""
        posts = self.shop.requests_to("POST", "/wp-json/wp/v2/media")
        return len(posts) if name is None else sum(1 for m in self.shop.media if m["filename"] == name)

    def owner_upload(self, name, data, post=None):
        """The operator puts an image of his own into the media library, as WordPress keeps it (attached to
        the product post when given)."""
        from fakeshop import _Handler
        with self.shop.lock:
            item = {"id": self.shop.next_id(), "filename": name, "type": "image/jpeg", "data": data, "ready": True,
                    "date_gmt": self.shop.now().strftime("%Y-%m-%dT%H:%M:%S"), "post": post}
            _Handler._keep_as(self.shop, item, name)
            self.shop.media.append(item)
        return item["id"]

    def shown(self, sku):
        """The content of each image the product shows."""
        data = {m["id"]: m["data"] for m in self.shop.media}
        return [data.get(i["id"]) for i in self.by_sku(sku)["images"]]

    def test_a_late_upload_is_looked_up_with_every_check_and_never_taken_by_its_name_alone(self):
        # The photographer replaces L-1.jpg; its upload gets no answer and is lost, and the library cannot be
        # asked after it. Before the next pass the operator puts a photo of his own of that name and size into
        # the library, and the new photo for another product of his. WordPress keeps these large photos scaled
        # down (the library gives the scaled copy's size).
        self.configure(**self.image_config, **{"sync.articles.replaceImagesOnUpdate": True})
        self.shop.big_image_bytes = 1000
        self.shop.products = [product(701, "L-1")]
        self.accounting(article("L-1"))
        old, new, owners = JPEG + b"1" * 2000, JPEG + b"2" * 2000, JPEG + b"3" * 2000
        path = os.path.join(self.images, "L-1.jpg")
        self.image("L-1.jpg", old)
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.shown("L-1"), [old])
        self.image("L-1.jpg", new)
        os.utime(path, ns=(os.stat(path).st_mtime_ns + 10 ** 9,) * 2)
        self.shop_timeout = self.LATE_TIMEOUT
        self.shop.media_late = {"L-1.jpg": ["never"]}
        self.shop.media_list_errors = 1
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual([m.split(":")[0] for k, m in self.lines.lines if k == "error"], ["Artikel L-1"])
        self.owner_upload("L-1.jpg", owners)
        self.owner_upload("L-1.jpg", new, post=999)
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.shown("L-1"), [new])
        self.assertEqual(self.uploads(), 3)
        self.assertEqual([m.get("post") for m in self.shop.media if m["id"] == self.by_sku("L-1")["images"][0]["id"]],
                         [None])
        self.assertEqual(self.run_pass("articles"), True)
        self.assertEqual((self.uploads(), self.shown("L-1")), (3, [new]))

    def test_uploads_that_may_have_arrived_wait_for_the_library_and_each_takes_its_own(self):
        # "A 1.jpg" and "A-1.jpg" both go up as A-1.jpg: WordPress keeps both and fails while it makes their
        # sizes (500), so the library never tells their size. Then the library cannot be asked for a pass.
        self.configure(**self.image_config)
        self.shop.products = [product(701, "A 1"), product(702, "A-1")]
        self.accounting(article("A 1"), article("A-1"))
        first, second = JPEG + b"a" * 50, JPEG + b"b" * 50
        self.image("A 1.jpg", first)
        self.image("A-1.jpg", second)
        self.shop.media_fatal = {"A-1.jpg": 2}
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual((self.uploads(), len(self.shop.media)), (2, 2))
        self.shop.media_list_errors = 2
        self.assertTrue(self.run_pass("articles"))  # both wait for the library: neither goes up again
        errors = [m for k, m in self.lines.lines if k == "error"]
        self.assertEqual([m.split(":")[0] for m in errors], ["Artikel A 1", "Artikel A-1"], errors)
        self.assertIn("In der Mediathek lässt sich nicht nachsehen, ob das letzte Hochladen angekommen ist: Der Shop "
                      "meldet einen Serverfehler (HTTP 503).", errors[0])
        self.assertEqual(self.uploads(), 2)
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual((self.uploads(), len(self.shop.media)), (2, 2))
        self.assertEqual((self.shown("A 1"), self.shown("A-1")), ([first], [second]))
        self.assertEqual([m for k, m in self.lines.lines if k == "error"], [])

    def test_a_late_upload_is_found_whatever_the_article_number(self):
        # The article number is the number of the shop's month ("12" in December): every file of the month
        # lies in "<year>/<month>/", and a search for it finds them all. The shop's clock stands at most an
        # hour behind the job's, in one month for the whole test. <month>.jpg is kept but answered late, the
        # library cannot be asked after it, and 150 more photos go up after it.
        self.configure(**self.image_config)
        start = month_moment()
        self.shop.clock_offset = (start - datetime.datetime.utcnow()).total_seconds()
        sku, folder = start.strftime("%m"), start.strftime("%Y/%m/")
        others = ["P-%03d" % n for n in range(150)]
        self.shop.products = [product(701, sku)] + [product(800 + n, other) for n, other in enumerate(others)]
        self.accounting(article(sku), *[article(other) for other in others])
        for name in [sku] + others:
            self.image(name + ".jpg")
        self.shop_timeout = self.LATE_TIMEOUT
        self.shop.media_late = {sku + ".jpg": ["at once"]}
        self.shop.media_list_errors = 1
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.uploads(), 151)
        self.assertTrue(all(m["file"].startswith(folder) for m in self.shop.media))
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.uploads(), 151)
        self.assertEqual([i["id"] for i in self.by_sku(sku)["images"]],
                         [m["id"] for m in self.shop.media if m["filename"] == sku + ".jpg"])

    def test_a_late_upload_is_found_by_what_came_after_its_sending(self):
        # The job uploads 1.jpg: WordPress keeps it (or loses it) but answers only after the job gave up, and
        # the library cannot be asked right then. Before the next pass, what happens differs:
        def look_alikes():
            # a big shop's first sync: 6,000 more photos whose names hold "1" went up after it
            now = self.shop.now()
            with self.shop.lock:
                for n in range(6000):
                    self.shop.media.append({
                        "id": self.shop.next_id(), "filename": "X-%04d-1.jpg" % n, "file": "2026/01/X-%04d-1.jpg" % n,
                        "type": "image/jpeg", "data": JPEG + b"x", "ready": True,
                        "date_gmt": (now + datetime.timedelta(seconds=1 + n // 100)).strftime("%Y-%m-%dT%H:%M:%S")})

        def proxy_ahead():
            # the answers' "Date" comes from a proxy whose clock runs two minutes ahead of WordPress's
            self.shop.date_header_offset = 120

        def look_alikes_first(request):
            # 5,100 photos whose names hold "1" reach the library after the moment of sending, before it
            if request["method"] == "POST" and request["path"] == "/wp-json/wp/v2/media":
                now = self.shop.now().strftime("%Y-%m-%dT%H:%M:%S")
                for n in range(5100):
                    self.shop.media.append({
                        "id": self.shop.next_id(), "filename": "Y-%04d-1.jpg" % n, "file": "2026/01/Y-%04d-1.jpg" % n,
                        "type": "image/jpeg", "data": JPEG + b"y", "ready": True, "date_gmt": now})

        def served_elsewhere():
            # the files are served from another address, and another user put a photo of that name and size
            # into the library after the upload was lost
            self.shop.media_address = "http://localhost:%d" % self.shop.httpd.server_address[1]
            self.owner_upload("1.jpg", JPEG + b" fremd")

        def older_look_alikes_unlisted():
            # the library cannot be listed as the pass begins, and holds 6,000 photos whose names hold "1",
            # put there a week before
            self.shop.media_list_errors = 1
            week = (self.shop.now() - datetime.timedelta(days=7)).strftime("%Y-%m-%dT%H:%M:%S")
            self.shop.media += [{"id": self.shop.next_id(), "filename": "Z-%04d-1.jpg" % n,
                                 "file": "2026/01/Z-%04d-1.jpg" % n, "type": "image/jpeg", "data": JPEG + b"z",
                                 "ready": True, "date_gmt": week} for n in range(6000)]

        def summer_time_ends():
            # the site's clocks go back an hour at 01:00 UTC: the newest photo of the library went up at 02:50
            # summer time, the upload follows at 02:10 winter time
            self.shop.site_zone = "Europe/Berlin"
            now = datetime.datetime.utcnow()
            end = summer_time_end(now)
            self.shop.clock_offset = (end + datetime.timedelta(minutes=10) - now).total_seconds()
            self.owner_upload("Herbst.jpg", JPEG + b" herbst")
            self.shop.media[-1]["date_gmt"] = (end - datetime.timedelta(minutes=10)).strftime("%Y-%m-%dT%H:%M:%S")

        def dated_ahead():
            # a plugin dated the newest item of the library a day ahead
            self.owner_upload("Vorschau.jpg", JPEG + b" vorschau")
            self.shop.media[-1]["date_gmt"] = (self.shop.now() + datetime.timedelta(days=1)).strftime("%Y-%m-%dT%H:%M:%S")

        mine = JPEG + b" meins"  # as large as the other user's photo
        for name, before, between, kept, copies in (("look-alikes", None, look_alikes, "at once", 1),
                                                    ("proxy clock", proxy_ahead, None, "at once", 1),
                                                    ("other address", None, served_elsewhere, "never", 1),
                                                    ("look-alikes first", None, None, "at once", 2),
                                                    ("library unlisted", older_look_alikes_unlisted, None, "at once", 1),
                                                    ("summer time ends", summer_time_ends, None, "at once", 1),
                                                    ("dated ahead", dated_ahead, None, "at once", 1)):
            with self.subTest(name):
                self.fresh_start()
                self.shop.products = [product(701, "1")]
                self.accounting(article("1"))
                self.image("1.jpg", mine)
                self.shop_timeout = self.LATE_TIMEOUT
                self.shop.media_late = {"1.jpg": [kept]}
                if before:
                    before()

                def fail_the_next_list(request):
                    if request["method"] == "POST" and request["path"] == "/wp-json/wp/v2/media":
                        self.shop.media_list_errors = 1
                        if name == "look-alikes first":
                            look_alikes_first(request)

                self.shop.on_request = fail_the_next_list
                self.assertTrue(self.run_pass("articles"))
                self.shop.on_request = None
                rows = [m for k, m in self.lines.lines if k == "error"]
                self.assertEqual(len(rows), 1, self.lines.lines)
                # the library was not asked: the row does not say what it holds, and the shop's words end
                self.assertNotIn("noch nicht zu finden", rows[0])
                self.assertIn("In der Mediathek ließ sich nicht nachsehen, ob es angekommen ist: Der Shop meldet einen "
                              "Serverfehler (HTTP 503). Bitte versuchen Sie es später noch einmal. Meldung des Shops: "
                              "Der Server ist gerade überlastet. Der nächste Sync sieht dort zuerst nach", rows[0])
                if between:
                    between()
                self.assertTrue(self.run_pass("articles"))
                warned = [m for k, m in self.lines.lines if k != "info"]
                if copies == 1:
                    self.assertEqual(warned, [])
                else:  # the look-up gives up, says so, and the photo goes up again
                    self.assertEqual(len(warned), 1, warned)
                    self.assertIn("Artikel 1: Bild „1.jpg“: In der Mediathek stehen seit dem letzten Hochladen mehr "
                                  "als 5.000 Bilder, deren Name „1“ enthält", warned[0])
                    self.assertIn("Das Bild wird erneut hochgeladen", warned[0])
                self.assertEqual(self.shown("1"), [mine])
                self.assertEqual(sum(1 for m in self.shop.media if m["data"] == mine), copies)
                self.assertTrue(self.run_pass("articles"))
                self.assertEqual(sum(1 for m in self.shop.media if m["data"] == mine), copies)
                fetched = self.shop.requests_to("GET", "/wp-content/uploads/")
                if name == "other address":  # read where it is served, without the access data
                    self.assertTrue(fetched)
                    self.assertEqual({r["authorization"] for r in fetched}, {None})

    def test_a_late_upload_a_previous_version_kept_no_moment_for_is_looked_up_from_its_record(self):
        # The previous version sent 1.jpg while the library could not be listed, kept no moment of sending and
        # found no answer; the library holds the upload and 6,000 older photos whose names hold "1".
        self.configure(**self.image_config)
        self.shop.products = [product(701, "1")]
        self.accounting(article("1"))
        mine = JPEG + b" meins"
        self.image("1.jpg", mine)
        week = (self.shop.now() - datetime.timedelta(days=7)).strftime("%Y-%m-%dT%H:%M:%S")
        self.shop.media += [{"id": self.shop.next_id(), "filename": "Z-%04d-1.jpg" % n, "file": "2026/01/Z-%04d-1.jpg" % n,
                             "type": "image/jpeg", "data": JPEG + b"z", "ready": True, "date_gmt": week}
                            for n in range(6000)]
        self.owner_upload("1.jpg", mine)
        path = os.path.join(self.images, "1.jpg")
        sig = "%d:%d" % (os.stat(path).st_size, os.stat(path).st_mtime_ns)
        self.set_status("articles", {"syncedImages": {"1.jpg": {"sig": sig, "media": None, "done": False, "late": "",
                                                                "at": int(time.time() * 1000)}}})
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual((self.uploads(), [m for k, m in self.lines.lines if k != "info"]), (0, []))
        self.assertEqual(self.shown("1"), [mine])

    def test_a_file_host_that_refuses_the_read_holds_back_only_that_photo(self):
        # The library's files are served by a CDN that refuses script clients. 1.jpg is kept but answered
        # late, and the library cannot be listed right then; before the next pass the photographer adds 2.jpg.
        self.configure(**self.image_config)
        self.shop.media_address = "http://localhost:%d" % self.shop.httpd.server_address[1]
        self.shop.media_refuses_scripts = True
        self.shop.products = [product(701, "1"), product(702, "2")]
        self.accounting(article("1"), article("2"))
        for entry in os.listdir(self.images):
            if os.path.isfile(os.path.join(self.images, entry)):
                os.remove(os.path.join(self.images, entry))
        mine = JPEG + b" meins"  # smaller than the CDN's page that refuses it
        self.image("1.jpg", mine)
        self.answered_late_and_unlisted("1.jpg")
        self.assertTrue(self.run_pass("articles"))
        self.shop.on_request = None
        self.image("2.jpg")
        for n in range(2):  # the photo waits, named by where it is served; the others go on
            self.assertTrue(self.run_pass("articles"))
            rows = [m for k, m in self.lines.lines if k != "info"]
            self.assertEqual(len(rows), 1, self.lines.lines)
            self.assertIn("Artikel 1: Bild „1.jpg“ nicht übertragen: In der Mediathek lässt sich nicht nachsehen",
                          rows[0])
            self.assertIn("(%s/wp-content/uploads/" % self.shop.media_address, rows[0])
            self.assertIn("HTTP 403", rows[0])
            self.assertNotIn("Zugangsdaten", rows[0])
            self.assertEqual((self.shown("1"), self.uploads()), ([], 2))
            self.assertEqual(len(self.shown("2")), 1)
        # still not to be told after a few passes: it goes up again, and the row says so
        self.assertTrue(self.run_pass("articles"))
        rows = [(k, m) for k, m in self.lines.lines if k != "info"]
        self.assertEqual([k for k, _m in rows], ["warn"], rows)
        self.assertIn("Artikel 1: Bild „1.jpg“: Ob das Hochladen angekommen ist, ließ sich in 3 Syncs nicht "
                      "feststellen", rows[0][1])
        self.assertEqual((self.shown("1"), self.uploads()), ([mine], 3))
        fetched = self.shop.requests_to("GET", "/wp-content/uploads/")
        self.assertTrue(fetched)
        self.assertEqual({r["authorization"] for r in fetched}, {None})

    def test_an_upload_cut_off_by_a_stop_is_looked_up_before_it_goes_again(self):
        # WordPress keeps A-100.jpg at once; its answer is still on its way when the operator stops the job.
        self.configure(**self.image_config)
        self.shop.media_late = {"A-100.jpg": ["at once"]}
        run = self.job("articles")

        def stop_once_kept():
            while not any(m["filename"] == "A-100.jpg" for m in self.shop.media) and not self.shop.release.is_set():
                self.shop.release.wait(0.02)
            run.stop()

        self.shop.on_request = lambda r: threading.Thread(target=stop_once_kept).start() \
            if r["method"] == "POST" and r["path"] == "/wp-json/wp/v2/media" else None
        self.assertFalse(run.run_pass())
        self.assertIn(("warn", "Sync Artikel gestoppt; der Zeitpunkt des letzten Syncs bleibt unverändert."),
                      self.lines.lines)
        self.shop.on_request = None
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual([self.uploads(n) for n in ("A-100.jpg", "A-100_2.png", "A-400.jpg")], [1, 1, 1])
        kept = {m["filename"]: m["id"] for m in self.shop.media}
        self.assertEqual([i["id"] for i in self.by_sku("A-100")["images"]], [kept["A-100.jpg"], kept["A-100_2.png"]])

    def test_a_job_cut_off_after_its_uploads_leaves_each_photo_once_in_the_library(self):
        # The job's process ends once a batch's photos are up, before the request that attaches them. With the
        # replace switch, a-200.jpg is changed before the next pass: that one goes up again.
        def lookups():
            return sum(1 for r in self.shop.requests_to("GET", "/wp-json/wp/v2/media") if "search" in r["query"])

        for replace, files in ((False, ["A-100.jpg", "A-100_2.png", "A-400.jpg"]),
                               (True, ["A-100.jpg", "A-100_2.png", "a-200.jpg", "A-400.jpg"])):
            with self.subTest(replace=replace):
                self.shop.requests, self.shop.media = [], []
                self.shop.products = [product(701, "A-100"), product(702, "A-200", images=[{"id": 5, "src": "alt.jpg"}])]
                self.set_status("articles", {})
                self.image("a-200.jpg")
                self.configure(**self.image_config, **{"sync.articles.replaceImagesOnUpdate": replace})
                cut_off_before_attaching(self, lambda: self.run_pass("articles"))
                self.assertEqual((sorted(m["filename"] for m in self.shop.media), lookups()), (sorted(files), 0))
                self.assertEqual(self.by_sku("A-100")["images"], [])
                if replace:
                    self.image("a-200.jpg", JPEG + b" neu")
                self.assertTrue(self.run_pass("articles"))
                self.assertEqual(self.uploads(), len(files) + replace)
                self.assertEqual([self.uploads(n) for n in files], [1, 1, 1 + replace, 1][:len(files)])
                # the closing row tells the photos found in the library from the ones that went up
                self.assertIn(" Fehler. Bilder: %d hochgeladen, %d in der Mediathek gefunden." % (
                    int(replace), len(files) - replace), self.lines.text())
                self.assertEqual(self.shown("A-100"), [JPEG + b" image A-100.jpg", PNG + b" image A-100_2.png"])
                self.assertEqual(self.shown("A-400"), [JPEG + b" image Tassen/A-400.jpg"])
                self.assertEqual(self.shown("A-200"), [JPEG + b" neu"] if replace else [None])  # the shop's own
                self.assertNotIn("imagesUploadingSince", self.status("articles"))
                self.assertTrue(self.run_pass("articles"))
                self.assertEqual(self.uploads(), len(files) + replace)

    def test_a_pass_stopped_after_a_cut_off_one_leaves_the_photos_it_did_not_reach_to_be_looked_up(self):
        # after the pass cut off, the next one is stopped at its first look into the library
        self.configure(**self.image_config)
        cut_off_before_attaching(self, lambda: self.run_pass("articles"))
        run = self.job("articles")
        self.shop.on_request = lambda r: run.stop() if r["method"] == "GET" and "search" in r["query"] else None
        self.assertFalse(run.run_pass())
        self.shop.on_request = None
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual([self.uploads(n) for n in ("A-100.jpg", "A-100_2.png", "A-400.jpg")], [1, 1, 1])
        self.assertEqual(len(self.shown("A-100")), 2)

    def newest_unread(self, failing, skus):
        """A fresh start beside another plugin's 5,000 images a day (each name holding every short article number
        of these tests), for the photos of skus; the library's list fails the first failing times (the pass's
        reads of its newest image)."""
        self.fresh_start()
        self.plugin_day(self.shop.now() - datetime.timedelta(days=2), 10000, 2 * 24 * 3600, SHORT_NUMBERS)
        self.shop.products = [product(700 + int(sku), sku) for sku in skus]
        self.accounting(*[article(sku) for sku in skus])
        mine = {sku: JPEG + b" mein " + sku.encode() for sku in skus}
        for sku in skus:
            self.image(sku + ".jpg", mine[sku])
        self.shop.media_list_errors = failing
        return mine

    def six_hours_later(self):
        """The next pass six hours later, the plugin's images of those hours in the library: the list requests
        of each photo's look-up (by its search), as the pass makes them."""
        self.shop.clock_offset += 6 * 3600
        self.plugin_day(self.shop.now() - datetime.timedelta(hours=6), 1250, 6 * 3600, SHORT_NUMBERS)
        since = len(self.shop.requests)
        self.assertTrue(self.run_pass("articles"))
        searches = [r["query"].get("search") for r in self.shop.requests[since:]
                    if r["method"] == "GET" and r["path"] == "/wp-json/wp/v2/media"]
        return {term: searches.count(term) for term in set(searches) if term}

    def test_access_refused_when_the_library_is_asked_for_its_newest_image_ends_the_passs_uploads(self):
        # WordPress refuses the application password on any request, the pass's first look at the library too
        self.configure(**self.image_config)
        self.shop.routes["/wp-json/wp/v2/media"] = lambda handler: handler._send(401, {
            "code": "incorrect_password", "message": "Das angegebene Passwort ist kein gültiges Anwendungspasswort."})
        self.assertTrue(self.run_pass("articles"))
        errors = [m for k, m in self.lines.lines if k == "error"]
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith("Bilder nicht übertragen: ") and "401" in errors[0], errors)
        # (the list refused as well, the first upload is tried: it is refused, and names the access data)
        self.assertEqual([r["method"] for r in self.shop.requests if r["path"] == "/wp-json/wp/v2/media"],
                         ["GET", "POST"])
        self.assertEqual([m for k, m in self.lines.lines if k == "warn"], [])
        self.assertIsNotNone(self.by_sku("A-400"))

    def test_a_library_that_cannot_be_listed_still_gets_every_photo_whose_upload_is_answered(self):
        # WordPress takes uploads, but its media library's list is refused to the job (a security plugin, a role
        # that may upload but not list), or never answers (a server in front of it that fails those requests).
        unread = "Bilder: Die Mediathek ließ sich nicht nach ihrem neuesten Bild fragen: "
        for name, breaks, why in (("its list refused", lambda: setattr(self.shop, "media_list_refused", True),
                                   "WordPress gibt die Liste der Mediathek nicht heraus (HTTP 403). Meldung des Shops: "),
                                  ("its list never answered", lambda: setattr(self.shop, "media_list_errors", 10 ** 6),
                                   "Der Shop meldet einen Serverfehler (HTTP 503).")):
            with self.subTest(name):
                self.shop.reset()
                self.shop.products = [product(701, "A-100"), product(702, "A-200", images=[{"id": 5, "src": "alt.jpg"}])]
                self.set_status("articles", {})
                self.configure(**self.image_config)
                breaks()
                self.assertTrue(self.started("articles"))
                rows = [m for k, m in self.lines.lines if k != "info"]
                self.assertEqual(len(rows), 1, rows)
                self.assertTrue(rows[0].startswith(unread + why), rows)
                self.assertNotIn("Zugangsdaten", rows[0])
                self.assertNotIn("nächsten Sync", rows[0])
                self.assertEqual(sorted(m["filename"] for m in self.shop.media), ["A-100.jpg", "A-100_2.png", "A-400.jpg"])
                self.assertEqual(self.shown("A-100"), [JPEG + b" image A-100.jpg", PNG + b" image A-100_2.png"])
                self.assertEqual(self.shown("A-400"), [JPEG + b" image Tassen/A-400.jpg"])
                self.assertIn("Bilder: 3 hochgeladen", self.lines.text())
                self.assertTrue(self.started("articles"))  # nothing goes again
                self.assertEqual((self.uploads(), [m for k, m in self.lines.lines if k != "info"]), (3, []))

    def test_uploads_end_after_three_reads_in_a_row_that_name_no_newest_image(self):
        # The library's list never answers, and WordPress fails each upload with a server error (it may have kept
        # the file): the newest image is read again before each upload; after the third such read in a row the
        # pass leaves its other photos for later.
        self.fresh_start()
        skus = [str(n) for n in range(1, 7)]
        self.shop.products = [product(700 + int(sku), sku) for sku in skus]
        self.accounting(*[article(sku) for sku in skus])
        for sku in skus:
            self.image(sku + ".jpg")
        self.shop.media_list_errors = 10 ** 6
        self.shop.media_errors = {sku + ".jpg": 1 for sku in skus}
        self.assertTrue(self.started("articles"))
        self.assertEqual(self.uploads(), 3)
        self.assertIn(("error", "Bilder: Die Mediathek hat 3 Mal in Folge ihr neuestes Bild nicht genannt. Die übrigen "
                                "Bilder dieses Abgleichs werden ausgelassen und beim nächsten Sync übertragen."),
                      self.lines.lines)

    def test_a_photo_whose_upload_is_not_answered_waits_while_the_library_cannot_be_listed(self):
        # The media library's list is refused; WordPress keeps A-400.jpg at once but answers only after the job
        # gave up waiting. The photo waits, pass after pass, until the library can be listed: then it is found
        # there, not uploaded again.
        self.shop_timeout = self.LATE_TIMEOUT
        self.configure(**self.image_config)
        self.shop.media_list_refused = True
        self.shop.media_late = {"A-400.jpg": ["at once"]}
        self.assertTrue(self.started("articles"))
        rows = [m for k, m in self.lines.lines if k != "info"]
        self.assertEqual(len(rows), 2, rows)
        self.assertIn("Artikel A-400: Bild „Tassen/A-400.jpg“ gesendet, aber WordPress hat nicht rechtzeitig "
                      "geantwortet", rows[1])
        self.assertIn("WordPress gibt die Liste der Mediathek nicht heraus (HTTP 403)", rows[1])
        for _ in range(2):
            self.assertTrue(self.started("articles"))
            rows = [m for k, m in self.lines.lines if k != "info"]
            self.assertEqual(len(rows), 1, rows)
            self.assertIn("Artikel A-400: Bild „Tassen/A-400.jpg“ nicht übertragen: In der Mediathek lässt sich nicht "
                          "nachsehen, ob das letzte Hochladen angekommen ist: WordPress gibt die Liste der Mediathek "
                          "nicht heraus (HTTP 403)", rows[0])
            self.assertNotIn("Zugangsdaten", rows[0])
            self.assertEqual((self.uploads(), self.by_sku("A-400").get("images") or []), (3, []))
        self.shop.media_list_refused = False
        self.assertTrue(self.started("articles"))
        self.assertEqual([m for k, m in self.lines.lines if k != "info"], [])
        self.assertEqual((self.uploads(), self.uploads("A-400.jpg")), (3, 1))
        self.assertEqual(self.shown("A-400"), [JPEG + b" image Tassen/A-400.jpg"])

    def test_a_late_upload_after_a_failed_read_of_the_librarys_newest_image_is_found_within_its_bound(self):
        # The library's newest image cannot be read as the pass begins: once (read again at once), or twice (1.jpg
        # goes up without it, with the pass's row, and its answer names it). The uploads of late are kept but
        # answered late, and the library cannot be asked right after them.
        unread = ("Bilder: Die Mediathek ließ sich nicht nach ihrem neuesten Bild fragen: Der Shop meldet einen "
                  "Serverfehler (HTTP 503).")
        for failing, late, rows in ((1, ["1", "2"], []), (2, ["2"], [unread])):
            with self.subTest(failing=failing):
                mine = self.newest_unread(failing, ["1", "2"])
                self.shop_timeout = self.LATE_TIMEOUT
                self.shop.media_late = {sku + ".jpg": ["at once"] for sku in late}
                self.shop.on_request = lambda r: setattr(self.shop, "media_list_errors", 1) \
                    if r["method"] == "POST" and r["path"] == "/wp-json/wp/v2/media" else None
                self.assertTrue(self.run_pass("articles"))
                self.shop.on_request = None
                errors = [m for k, m in self.lines.lines if k == "error"]
                self.assertEqual([m for m in errors if "nicht rechtzeitig geantwortet" not in m], [], errors)
                self.assertEqual(len(errors), len(late), errors)
                warned = [m for k, m in self.lines.lines if k == "warn"]
                self.assertEqual([m[:len(r)] for m, r in zip(warned, rows)], rows)
                self.assertEqual(len(warned), len(rows), warned)
                self.assertEqual(sorted(m["filename"] for m in self.shop.media if m["data"] in mine.values()),
                                 ["1.jpg", "2.jpg"])
                lookups = self.six_hours_later()
                self.assertEqual([m for k, m in self.lines.lines if k != "info"], [])
                self.assertEqual(sorted(lookups), late)
                self.assertLessEqual(max(lookups.values()), 10, lookups)
                self.assertEqual([(self.shown(sku), sum(1 for m in self.shop.media if m["data"] == mine[sku]))
                                  for sku in mine], [([mine[sku]], 1) for sku in mine])

    def answered_late_and_unlisted_after(self, names):
        # The named photos are kept but answered late, and the library cannot be listed right after an upload.
        self.shop_timeout = self.LATE_TIMEOUT
        self.shop.media_late = {name: ["at once"] for name in names}
        self.shop.on_request = lambda r: setattr(self.shop, "media_list_errors", 1) \
            if r["method"] == "POST" and r["path"] == "/wp-json/wp/v2/media" else None

    def test_a_late_upload_sent_without_the_librarys_newest_image_is_held_never_sent_twice(self):
        # A first sync: the library's newest image cannot be read before 1.jpg goes up (twice, or three times), 1.jpg
        # and 2.jpg are kept but answered late, and the library cannot be asked right after them. Nothing bounds
        # 1.jpg's look-up but the moment it was sent, around which the plugin's day holds thousands of names with "1".
        held = ("Artikel 1: Bild „1.jpg“ nicht übertragen: Ob das Hochladen angekommen ist, lässt sich in der "
                "Mediathek nicht feststellen: Ihr neuestes Bild vor dem Hochladen ist nicht bekannt, und um den "
                "Zeitpunkt des Hochladens stehen dort mehr als 1.000 Bilder, deren Name „1“ enthält. Damit es nicht "
                "doppelt in der Mediathek steht, wird das Bild nicht erneut hochgeladen; ist es dort nicht zu finden, "
                "speichern Sie die Datei bitte neu, dann lädt der nächste Sync sie hoch.")
        for failing in (2, 3):
            with self.subTest(failing=failing):
                mine = self.newest_unread(failing, ["1", "2"])
                self.answered_late_and_unlisted_after(["1.jpg", "2.jpg"])
                self.assertTrue(self.run_pass("articles"))
                self.shop.on_request = None
                for _ in range(2):  # held pass after pass, each look-up within its bound
                    lookups = self.six_hours_later()
                    self.assertEqual([m for k, m in self.lines.lines if k != "info"], [held])
                    self.assertLessEqual(lookups["1"], 10, lookups)
                    self.assertEqual([(self.shown(sku), sum(1 for m in self.shop.media if m["data"] == mine[sku]))
                                      for sku in ("1", "2")], [([], 1), ([mine["2"]], 1)])
                # the row's way out: the photo saved anew goes up
                later = time.time() + 60
                os.utime(os.path.join(self.images, "1.jpg"), (later, later))
                self.assertTrue(self.run_pass("articles"))
                self.assertEqual([m for k, m in self.lines.lines if k != "info"], [])
                self.assertEqual(self.shown("1"), [mine["1"]])

    def test_a_pass_cut_off_after_a_failed_read_of_the_librarys_newest_image_leaves_each_photo_once(self):
        # The library's newest image cannot be read as the pass begins, once (read again at once) or twice (1.jpg
        # goes up without it, and its answer names it); the pass's process ends once its photos are up, before
        # they are attached.
        skus = [str(n) for n in range(1, 10)]
        for failing in (1, 2):
            with self.subTest(failing=failing):
                mine = self.newest_unread(failing, skus)
                cut_off_before_attaching(self, lambda: self.run_pass("articles"))
                self.assertEqual(self.uploads(), 9)
                self.assertIsInstance(self.status("articles").get("imagesUploadingNewest"), int)
                lookups = self.six_hours_later()
                self.assertEqual([m for k, m in self.lines.lines if k != "info"], [])
                self.assertEqual(sorted(lookups), skus)
                self.assertLessEqual(max(lookups.values()), 10, lookups)
                self.assertEqual([(self.shown(sku), sum(1 for m in self.shop.media if m["data"] == mine[sku]))
                                  for sku in skus], [([mine[sku]], 1) for sku in skus])
                self.assertIn("Bilder: 0 hochgeladen, 9 in der Mediathek gefunden.", self.lines.text())

    def test_a_pass_cut_off_after_its_first_upload_went_unanswered_without_the_newest_image_sends_no_photo_twice(self):
        # The library's newest image cannot be read before 1.jpg goes up (twice, or three times); 1.jpg is kept but
        # answered late and the library cannot be asked right after it, so the pass's mark of its uploads names no
        # newest image; 2.jpg goes up; the process ends before the photos are attached. Nothing bounds the next
        # pass's look-ups but the moment the uploads began, around which the plugin's day holds thousands of names
        # with "1" and "2"; X.jpg, never sent, whose name none of them holds, is found in no page and goes up.
        held = ("Artikel %s: Bild „%s.jpg“ nicht übertragen: Ob ein abgebrochener Sync das Bild schon hochgeladen hat, "
                "lässt sich in der Mediathek nicht feststellen: Ihr neuestes Bild vor dem Hochladen ist nicht bekannt, "
                "und um den Zeitpunkt, zu dem er mit dem Hochladen begann, stehen dort mehr als 1.000 Bilder, deren "
                "Name „%s“ enthält. Damit es nicht doppelt in der Mediathek steht, wird das Bild nicht erneut "
                "hochgeladen; ist es dort nicht zu finden, speichern Sie die Datei bitte neu, dann lädt der nächste "
                "Sync sie hoch.")
        for failing in (2, 3):
            with self.subTest(failing=failing):
                mine = self.newest_unread(failing, ["1", "2"])
                self.answered_late_and_unlisted_after(["1.jpg"])
                cut_off_before_attaching(self, lambda: self.run_pass("articles"))
                self.shop.on_request, self.shop.media_list_errors = None, 0
                self.assertEqual(self.uploads(), 2)
                self.assertIsNone(self.status("articles").get("imagesUploadingNewest"))
                self.image("X.jpg", JPEG + b" mein X")
                self.shop.products.append(product(799, "X"))
                self.accounting(article("1"), article("2"), article("X"))
                lookups = self.six_hours_later()
                self.assertEqual(sorted(m for k, m in self.lines.lines if k != "info"),
                                 [held % (sku, sku, sku) for sku in ("1", "2")])
                self.assertLessEqual(max(lookups.values()), 10, lookups)
                self.assertEqual([(self.shown(sku), sum(1 for m in self.shop.media if m["data"] == mine[sku]))
                                  for sku in ("1", "2")], [([], 1), ([], 1)])
                self.assertEqual(self.shown("X"), [JPEG + b" mein X"])
                # the row's way out: the photos saved anew go up
                later = time.time() + 60
                for sku in ("1", "2"):
                    os.utime(os.path.join(self.images, sku + ".jpg"), (later, later))
                self.assertTrue(self.run_pass("articles"))
                self.assertEqual([m for k, m in self.lines.lines if k != "info"], [])
                self.assertEqual([self.shown(sku) for sku in ("1", "2")], [[mine["1"]], [mine["2"]]])

    def test_past_the_bound_of_its_memory_the_job_says_so_and_uploads_nothing_again(self):
        from quorix_engine.sync.images import MEMORY_BYTES
        from quorix_engine.sync.memory import STATUS_BYTES, status_bytes
        self.configure(**self.image_config)
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.uploads(), 3)
        # the photos of a share not mounted since this morning (an earlier pass today noted them missing) fill
        # the memory to a few bytes short of one more entry
        today = self.today()
        status = self.status("articles")
        memory = status["syncedImages"]
        entry = {"sig": "123456:1767225600123456789", "media": 123456, "done": True, "at": 1767225600000,
                 "gone": today}
        start = len(status_bytes(status))
        one = len(status_bytes({"Archiv/%s-000000.jpg" % ("x" * 200): entry})) - 1
        count = (MEMORY_BYTES - 40 - start) // one
        for n in range(count - 1):
            memory["Archiv/%s-%06d.jpg" % ("x" * 200, n)] = entry
        last = MEMORY_BYTES - 40 - len(status_bytes(status)) - len(status_bytes({"Archiv/.jpg": entry})) + 1
        memory["Archiv/%s.jpg" % ("y" * last)] = entry
        self.assertEqual(len(status_bytes(status)), MEMORY_BYTES - 40)
        with open(os.path.join(self.root, "sync-articles-status.json"), "wb") as fh:
            fh.write(status_bytes(status))
        del memory, status
        # a new photo and a changed one
        self.image("A-300.jpg")
        self.image("A-100.jpg", JPEG + b" neu")
        self.accounting(article("A-100"), article("A-200"), article("A-300"), article("A-400"))
        for _ in range(2):
            with self.on_day(today):
                self.assertTrue(self.run_pass("articles"))
            self.assertEqual(self.uploads(), 3)
            warnings = [m for k, m in self.lines.lines if k != "info"]
            self.assertEqual(len(warnings), 1, warnings)
            self.assertIn("Die Liste der übertragenen Bilder hat ihre Grenze erreicht", warnings[0])
            self.assertIn("werden nicht erneut hochgeladen", warnings[0])
            self.assertIsNotNone(self.by_sku("A-300"))  # the articles go on
            # the closing row counts the new photo held back
            self.assertIn(" Fehler. Bilder: 0 hochgeladen, 1 zurückgehalten.", self.lines.text())
            self.assertLessEqual(os.path.getsize(os.path.join(self.root, "sync-articles-status.json")), STATUS_BYTES)
            self.assertEqual([n for n in os.listdir(self.root) if ".defekt" in n], [])

    def test_files_gone_for_long_are_forgotten_before_the_bound_stops_uploads(self):
        from quorix_engine.sync.images import MEMORY_BYTES
        forget_days = 30  # as README states
        from quorix_engine.sync.memory import STATUS_BYTES, status_bytes
        self.configure(**self.image_config)
        self.assertTrue(self.run_pass("articles"))
        self.assertIn("Bilder: 3 hochgeladen.", self.lines.text())
        # A shop with turnover: the memory is near its bound with photos missed from the folder for two days;
        # one photo is missed for 30 days, and A-100_2.png, missed once, is back.
        today = int(time.time() * 1000) // (24 * 60 * 60 * 1000)
        status = self.status("articles")
        memory = status["syncedImages"]
        memory["Alt/weg.jpg"] = {"sig": "1:1", "media": 77, "done": True, "at": 1767225600000,
                                 "gone": today - forget_days}
        memory["A-100_2.png"]["gone"] = today - 40
        # (full without their notes, as a version that kept no such notes reads it)
        entry = {"sig": "123456:1767225600123456789", "media": 123456, "done": True, "at": 1767225600000}
        one = len(status_bytes({"Archiv/%s-000000.jpg" % ("x" * 1000): entry})) - 1
        for n in range((MEMORY_BYTES - 40 - len(status_bytes(status))) // one - 1):
            memory["Archiv/%s-%06d.jpg" % ("x" * 1000, n)] = entry
        last = MEMORY_BYTES - 40 - len(status_bytes(status)) - len(status_bytes({"Archiv/.jpg": entry})) + 1
        memory["Archiv/%s.jpg" % ("y" * last)] = entry
        self.assertEqual(len(status_bytes(status)), MEMORY_BYTES - 40)
        entry["gone"] = today - 2
        with open(os.path.join(self.root, "sync-articles-status.json"), "wb") as fh:
            fh.write(status_bytes(status))
        del memory, status
        self.image("A-300.jpg")
        self.accounting(article("A-100"), article("A-200"), article("A-300"), article("A-400"))
        for uploads in (4, 4):
            self.assertTrue(self.run_pass("articles"))
            self.assertEqual((self.uploads(), [m for k, m in self.lines.lines if k != "info"]), (uploads, []))
        self.assertEqual(len(self.by_sku("A-300")["images"]), 1)
        memory = self.status("articles")["syncedImages"]
        self.assertNotIn("Alt/weg.jpg", memory)
        self.assertNotIn("gone", memory["A-100_2.png"])
        self.assertTrue(all(e.get("gone") == today - 2 for k, e in memory.items() if k.startswith("Archiv/")))
        self.assertLessEqual(os.path.getsize(os.path.join(self.root, "sync-articles-status.json")), STATUS_BYTES)

    def memory_at_its_bound(self, missing, room=0):
        """Writes the article status with these entries of files missed from the folder (key -> entry) beside
        the ones of the folder's photos, and sets the memory's bound so that it is full but for room bytes,
        the room of a note kept for each entry without one; the bound's patch."""
        from quorix_engine.sync import images
        from quorix_engine.sync.memory import status_bytes
        status = self.status("articles")
        status["syncedImages"].update(missing)
        data = status_bytes(status)
        with open(os.path.join(self.root, "sync-articles-status.json"), "wb") as fh:
            fh.write(data)
        unnoted = sum(1 for e in status["syncedImages"].values() if "gone" not in e)
        return unittest.mock.patch.object(images, "MEMORY_BYTES", len(data) + unnoted * len(',"gone":%d' % self.today())
                                          + room)

    @staticmethod
    def missed(day, at, media):
        """An entry of a photo that went up (recorded at at, ms) and was missed from the folder on day (or never
        noted so: None)."""
        entry = {"sig": "48213:1767225600123456789", "media": media, "done": True, "at": at}
        if day is not None:
            entry["gone"] = day
        return entry

    def test_the_memory_forgets_by_how_long_a_file_is_missed(self):
        # Not at its bound, a file missed 29 days is kept and one missed 30 or 31 is forgotten. At its bound,
        # the files missed longest go first, before any new photo is refused: two photos missed for 20, 10 and
        # 5 days and two missed today, each pair recorded one after the other; three new photos come.
        self.configure(**self.image_config)
        self.assertTrue(self.run_pass("articles"))
        today = self.today()
        with self.memory_at_its_bound({"Alt/%d.jpg" % days: self.missed(today - days, 1, 900 + days)
                                       for days in (29, 30, 31)}, room=10 ** 6), self.on_day(today):
            self.assertTrue(self.run_pass("articles"))
        self.assertEqual(sorted(k for k in self.status("articles")["syncedImages"] if k.startswith("Alt/")),
                         ["Alt/29.jpg"])
        ages = (20, 10, 5, 0)
        for name in ("A-300.jpg", "B-300.jpg", "C-300.jpg"):
            self.image(name)
        self.shop.products += [product(self.shop.next_id(), sku) for sku in ("B-300", "C-300")]
        self.accounting(article("A-100"), article("A-200"), article("A-300"), article("A-400"), article("B-300"),
                        article("C-300"))
        missing = {"Alt/vor-%02d-Tagen-%d.jpg" % (days, n): self.missed(today - days, 1767225600000 + n, 800 + n)
                   for days in ages for n in (2, 1)}
        with self.memory_at_its_bound(missing), self.on_day(today):
            self.assertTrue(self.run_pass("articles"))
        self.assertEqual((self.uploads(), [m for k, m in self.lines.lines if k != "info"]), (6, []))
        self.assertEqual([len(self.by_sku(s)["images"]) for s in ("A-300", "B-300", "C-300")], [1, 1, 1])
        kept = self.status("articles")["syncedImages"]
        order = ["Alt/vor-%02d-Tagen-%d.jpg" % (days, n) for days in ages for n in (1, 2)]
        gone = [key for key in order if key not in kept]
        self.assertGreaterEqual(len(gone), 3)  # past the first day's
        self.assertEqual(gone, order[:len(gone)])
        self.assertTrue(all(key in kept for key in order[-2:]))  # missed only today

    def test_a_full_memory_of_the_previous_form_takes_its_new_photos_in_the_first_pass(self):
        # The memory of a version that noted no missed files is at its bound with 40 photos no longer in the
        # folder. Every missed file is noted in the pass that misses it; the ones recorded first make room
        # for the notes and the two new photos, and nothing is refused.
        self.configure(**self.image_config)
        self.assertTrue(self.run_pass("articles"))
        self.image("A-300.jpg")
        self.image("B-300.jpg")
        self.shop.products.append(product(self.shop.next_id(), "B-300"))
        self.accounting(article("A-100"), article("A-200"), article("A-300"), article("A-400"), article("B-300"))
        missing = {"Archiv/%02d.jpg" % n: self.missed(None, 1700000000000 + n, 800 + n) for n in range(40)}
        today = self.today()
        with self.memory_at_its_bound(missing) as bound, self.on_day(today):
            self.assertTrue(self.run_pass("articles"))
        self.assertEqual((self.uploads(), [m for k, m in self.lines.lines if k != "info"]), (5, []))
        self.assertEqual([len(self.by_sku(s)["images"]) for s in ("A-300", "B-300")], [1, 1])
        kept = self.status("articles")["syncedImages"]
        left = sorted(k for k in kept if k.startswith("Archiv/"))
        self.assertGreater(len(left), 20)
        self.assertEqual(left, sorted(missing)[-len(left):])  # the ones recorded first went
        self.assertEqual({kept[k].get("gone") for k in left}, {today})
        from quorix_engine.sync.memory import status_bytes
        unnoted = sum(1 for e in kept.values() if "gone" not in e)
        self.assertLessEqual(len(status_bytes(self.status("articles"))) + unnoted * len(',"gone":%d' % today), bound)

    def test_photos_that_went_up_are_attached_when_the_memory_fills_later_in_the_batch(self):
        # A-100's photos went up in a pass whose attaching failed; the memory is at its bound with photos missed
        # only today. The next pass attaches them though the new photo of A-300, later in the batch, finds no
        # room.
        self.configure(**self.image_config)
        self.shop.refuse = {701}
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.by_sku("A-100")["images"], [])
        self.shop.refuse = set()
        self.image("A-300.jpg")
        self.accounting(article("A-100"), article("A-200"), article("A-300"), article("A-400"))
        today = self.today()
        with self.memory_at_its_bound({"Alt/%d.jpg" % n: self.missed(today, 1, 800 + n) for n in range(3)}), \
                self.on_day(today):
            self.assertTrue(self.run_pass("articles"))
        self.assertEqual((self.uploads(), len(self.by_sku("A-100")["images"])), (3, 2))
        self.assertIn("Bilder: 0 hochgeladen, 1 zurückgehalten.", self.lines.text())

    def plugin_day(self, start, count, seconds, prefix="import"):
        """Another plugin's uploads (a product import): count images from start (UTC) on, evenly over that many
        seconds, each kept in its month's folder, its name prefix and a number."""
        with self.shop.lock:
            for n in range(count):
                when = start + datetime.timedelta(seconds=seconds * n / count)
                name = "%s-%05d.jpg" % (prefix, len(self.shop.media))
                self.shop.media.append({"id": self.shop.next_id(), "filename": name,
                                        "file": when.strftime("%Y/%m/") + name, "type": "image/jpeg",
                                        "data": JPEG + b" import", "ready": True,
                                        "date_gmt": when.strftime("%Y-%m-%dT%H:%M:%S")})

    def test_a_late_upload_of_a_short_number_is_found_first_beside_another_plugins_day(self):
        # A plugin puts 5,000 images a day into the library, and the article number is the number of the
        # shop's month ("12" in December): every path of the month holds it, the plugin's two days before
        # and the next pass's six hours after lie in that month. <month>.jpg is kept but answered late, and
        # the library cannot be asked then. The next pass comes six hours later.
        self.configure(**self.image_config)
        start = month_moment(datetime.timedelta(days=2), datetime.timedelta(hours=7))
        self.shop.clock_offset = (start - datetime.datetime.utcnow()).total_seconds()
        sku = start.strftime("%m")
        self.plugin_day(start - datetime.timedelta(days=2), 10000, 2 * 24 * 3600)
        for entry in os.listdir(self.images):
            if os.path.isfile(os.path.join(self.images, entry)):
                os.remove(os.path.join(self.images, entry))
        mine = JPEG + b" zwoelf"
        self.image(sku + ".jpg", mine)
        self.shop.products = [product(701, sku)]
        self.accounting(article(sku))
        self.answered_late_and_unlisted(sku + ".jpg")
        self.assertTrue(self.run_pass("articles"))
        self.shop.on_request = None
        self.shop.clock_offset += 6 * 3600
        self.plugin_day(start, 1250, 6 * 3600)
        since = len(self.shop.requests)
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual([m for k, m in self.lines.lines if k != "info"], [])
        self.assertEqual((self.shown(sku), sum(1 for m in self.shop.media if m["data"] == mine)), ([mine], 1))
        # the day's images before the sending are passed over unread
        lists = [r for r in self.shop.requests[since:] if r["method"] == "GET" and r["path"] == "/wp-json/wp/v2/media"]
        self.assertLess(sum(r["items"] for r in lists), 500)
        self.assertIn("Bilder: 0 hochgeladen, 1 in der Mediathek gefunden.", self.lines.text())

    def test_a_stop_during_any_request_of_a_pass_ends_with_the_stops_rows(self):
        # The operator stops the job while the shop works on one of the pass's requests: the pass ends with
        # the stop's rows, never with an error that blames the shop.
        self.configure(**self.image_config, **{"sync.articles.imageCategory": True})
        for path in ("/wp-json/wc/v3/settings/general", "/wp-json/wc/v3/settings/tax", "/wp-json/wc/v3/taxes/classes",
                     "/wp-json/wc/v3/products", "/wp-json/wc/v3/products/batch", "/wp-json/wp/v2/media",
                     "/wp-json/wc/v3/products/categories"):
            with self.subTest(path=path):
                self.shop.products = [product(701, "A-100"), product(702, "A-200")]
                self.shop.media, self.shop.categories = [], []
                if os.path.exists(os.path.join(self.root, "sync-articles-status.json")):
                    os.remove(os.path.join(self.root, "sync-articles-status.json"))
                run = self.job("articles")
                self.shop.on_request = lambda r, run=run, path=path: run.stop() if r["path"] == path else None
                self.assertFalse(run.run_pass())
                self.shop.on_request = None
                self.assertTrue(any(r["path"] == path for r in self.shop.requests))
                self.assertEqual([m for k, m in self.lines.lines if k == "error"], [])
                self.assertTrue(self.lines.lines[-1][1].startswith("Sync Artikel gestoppt; "), self.lines.lines)

    def test_an_upload_is_known_by_the_names_wordpress_gives_it(self):
        from quorix_engine.sync.images import _named_as_upload
        cases = [  # the name sent, a name the library shows, whether it is that upload
            ("A-100.jpg", "A-100.jpg", True), ("A-100.jpg", "A-100-1.jpg", True), ("A-100.jpg", "A-100-12.jpg", True),
            ("A-100.jpg", "A-100-scaled.jpg", True), ("A-100.jpg", "A-100-1-scaled.jpg", True),
            ("A-100.JPG", "A-100.jpg", True), ("A--100_.jpg", "A-100_-1.jpg", True), ("-A-100.jpg", "A-100.jpg", True),
            ("A-100.jpg", "A-1000.jpg", False), ("A-100.jpg", "A-100_2.jpg", False), ("A-100.jpg", "XA-100.jpg", False),
            ("A-100.jpg", "A-100-1.png", False), ("A-100.jpg", "A-100-x.jpg", False), ("A-100-1.jpg", "A-100.jpg", False)]
        for plain, kept, same in cases:
            with self.subTest(plain=plain, kept=kept):
                self.assertEqual(_named_as_upload({kept}, plain), same)

    def test_a_refused_articles_images_are_not_sent(self):
        # held back for its price, or for a tax class the shop lacks: nothing of it goes
        self.configure(**self.image_config)
        self.shop.tax_classes = [dict(c) for c in WOOCOMMERCE_TAX_CLASSES]
        for sku in ("P-0", "R-7", "R-NEW"):
            self.image(sku + ".jpg")
        self.shop.products += [product(710, "P-0"), product(711, "R-7")]
        self.accounting(article("A-100"), article("A-200"), article("A-400"), article("P-0", vk_netto=0),
                        article("R-7", steuersatz=7), article("R-NEW", steuersatz=7))
        for _ in range(2):
            self.assertTrue(self.run_pass("articles"))
            self.assertEqual(sorted(m["filename"] for m in self.shop.media), ["A-100.jpg", "A-100_2.png", "A-400.jpg"])
            self.assertEqual([self.by_sku(s)["images"] for s in ("P-0", "R-7")], [[], []])
            self.assertIsNone(self.by_sku("R-NEW"))
            errors = [m for k, m in self.lines.lines if k == "error"]
            self.assertEqual([m.split(":")[0] for m in errors], ["Artikel P-0", "Artikel R-7", "Artikel R-NEW"])

    @unittest.skipUnless(hasattr(os, "mkfifo"), "links and pipes as a POSIX system makes them")
    def test_a_bad_image_is_its_articles_row_on_every_pass_and_nothing_goes_up_twice(self):
        # replace switched on, every article changed on every pass: only what never went up is tried again
        self.configure(**self.image_config, **{"sync.articles.replaceImagesOnUpdate": True})
        secret = os.path.join(self.root, "privat.jpg")  # outside the folder, readable by the operator only
        self.image(os.path.join("..", "privat.jpg"))
        os.chmod(secret, 0o600)
        bad = {"B-EMPTY": b"", "B-TEXT": b"Lieferschein 4711", "B-WP": b"\xff\xd8\xff" + b"x" * 300000}
        for sku, content in bad.items():
            self.image(sku + ".jpg", content)
        with open(os.path.join(self.images, "B-BIG.jpg"), "wb") as fh:
            fh.truncate(64 * 1024 * 1024)  # over the bound; the file system keeps it sparse
        os.symlink(secret, os.path.join(self.images, "B-LINK.jpg"))
        os.symlink("/dev/zero", os.path.join(self.images, "B-ZERO.jpg"))
        os.mkfifo(os.path.join(self.images, "B-FIFO.jpg"))
        self.image("A-100_3.jpg", b"GIF89a kaputt?")  # a GIF by its content goes up as a GIF
        refused = ["B-BIG", "B-EMPTY", "B-FIFO", "B-LINK", "B-TEXT", "B-WP", "B-ZERO"]
        self.shop.products += [product(720 + n, sku) for n, sku in enumerate(refused)]
        fillers = ["Z-%03d" % n for n in range(100)]  # a second batch of articles after the bad images
        self.shop.products += [product(800 + n, sku) for n, sku in enumerate(fillers)]
        self.accounting(*[article(sku) for sku in ["A-100", "A-200", "A-400"] + refused],
                        *[article(sku, stock=9) for sku in fillers])
        self.shop.media_max_bytes = 200000  # the web server takes no larger upload
        for mode in ("413", "reset"):
            with self.subTest(mode=mode):
                self.shop.media, self.shop.media_too_large = [], mode
                for product_ in self.shop.products:
                    product_.update(images=[], stock_quantity=5)
                self.set_status("articles", {})
                counts = []
                for _ in range(3):
                    self.assertTrue(self.run_pass("articles"))
                    self.assertEqual(self.by_sku("Z-099")["stock_quantity"], 9)
                    counts.append(len(self.shop.media))
                    errors = sorted(m.split(":")[0] for k, m in self.lines.lines if k == "error")
                    self.assertEqual(errors, ["Artikel %s" % sku for sku in refused], self.lines.lines)
                self.assertEqual(counts, [5, 5, 5])
                self.assertEqual(sorted((m["filename"], m["type"]) for m in self.shop.media), [
                    ("A-100.jpg", "image/jpeg"), ("A-100_2.png", "image/png"), ("A-100_3.jpg", "image/gif"),
                    ("A-400.jpg", "image/jpeg"), ("a-200.jpg", "image/jpeg")])
                self.assertFalse(any(m["data"] == b"" or b"privat" in m["data"] for m in self.shop.media))
                self.assertEqual([p for p in self.shop.products if p["images"] and p["sku"] in refused], [])
                self.assertEqual(len(self.by_sku("A-100")["images"]), 3)
        # a refused file mended: it alone goes up and its article shows it beside the others
        self.image("B-TEXT.jpg")
        self.image("A-100_2.png", PNG + b" neu")
        before = {m["id"] for m in self.shop.media}
        self.assertTrue(self.run_pass("articles"))
        new = [m for m in self.shop.media if m["id"] not in before]
        self.assertEqual(sorted(m["filename"] for m in new), ["A-100_2.png", "B-TEXT.jpg"])
        self.assertEqual([i["id"] for i in self.by_sku("B-TEXT")["images"]], [new[-1]["id"]])
        self.assertEqual(len(self.by_sku("A-100")["images"]), 3)

    def test_images_gone_from_the_folder_for_a_while_are_not_uploaded_again(self):
        self.configure(**self.image_config, **{"sync.articles.replaceImagesOnUpdate": True})
        self.assertTrue(self.run_pass("articles"))
        uploaded = len(self.shop.media)
        away = self.images + "-weg"
        os.rename(self.images, away)
        os.makedirs(self.images)  # the share shows an empty folder for one pass
        self.assertTrue(self.run_pass("articles"))
        os.rmdir(self.images)
        os.rename(away, self.images)
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(len(self.shop.media), uploaded)

    def test_an_image_named_with_umlauts_goes_up_under_a_name_wordpress_reads(self):
        self.configure(**self.image_config)
        self.shop.products = [product(701, "TUR-1")]  # the shop's own number, compared without accents
        self.accounting(article("TÜR-1", stock=7))
        self.image("TÜR-1.jpg")
        self.image("TÜR-1_2.jpg")
        self.image(os.path.join("Tassen", "Größe XL.jpg"))
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual([m["filename"] for m in self.shop.media], ["TUR-1.jpg", "TUR-1_2.jpg"])
        self.assertEqual(len(self.by_sku("TUR-1")["images"]), 2)
        self.assertEqual(self.by_sku("TUR-1")["stock_quantity"], 7)
        from quorix_engine.sync.images import upload_name
        self.assertEqual([upload_name(n) for n in ("Größe XL.jpg", "Ä\"; x.png", "日本.webp")],
                         ["Grosse-XL.jpg", "A-x.png", "bild.webp"])

    def test_images_are_read_from_the_folder_and_one_level_of_subfolders(self):
        from quorix_engine.sync.images import image_files
        os.makedirs(os.path.join(self.images, "Tassen", "Alt"))
        with open(os.path.join(self.images, "Tassen", "Alt", "A-500.jpg"), "wb") as fh:
            fh.write(b"\xff\xd8 image")
        found = image_files(self.images)
        self.assertEqual(found, {
            "a-100": [(os.path.join(self.images, "A-100.jpg"), ""), (os.path.join(self.images, "A-100_2.png"), "")],
            "a-200": [(os.path.join(self.images, "a-200.jpg"), "")],
            "a-400": [(os.path.join(self.images, "Tassen", "A-400.jpg"), "Tassen")]})

    def test_without_the_category_switch_no_category_is_set(self):
        self.configure(**self.image_config)
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.shop.categories, [])
        self.assertNotIn("categories", self.by_sku("A-400"))
        self.assertTrue(self.shop.media)


if __name__ == "__main__":
    unittest.main()
