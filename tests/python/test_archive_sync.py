"""The configuration archive and what the sync jobs keep, through the real engine and the fake shop.

The sync passes run in this process on the engine's program folder (as the job process runs them);
export and import go through the engine; a job the import has to stop is the engine's own process.
"""
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import time
import unittest

from enginetest import BOUND, PROGRAM_DIR, EngineProcess, EngineTestCase, SyncConsole, user_dir_for
from test_sync_shop import JPEG, KEY, Lines, article, cut_off_before_attaching, product, write_articles

sys.path.insert(0, os.path.join(PROGRAM_DIR, "python"))


class ArchiveSyncTest(EngineTestCase):
    uses_shop = True

    @classmethod
    def engine_env(cls):
        # the job the engine starts waits for the shop as long as the shop holds a late answer: only the
        # test ends its upload
        from fakeshop import HOLD_BOUND
        return {"QUORIX_SHOP_TIMEOUT": str(HOLD_BOUND)}

    def setUp(self):
        from quorix_engine import datasource
        super().setUp()
        self.shop.max_per_page = 100
        self.shop.products = []
        self.root = self.engine.program_dir
        self.clear(self.root)
        self.work = tempfile.mkdtemp(prefix="quorix-archive-sync-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.db = os.path.join(self.work, "lexware.sqlite")
        with sqlite3.connect(self.db) as conn:
            conn.executescript(datasource.SCHEMA)
        self.images = os.path.join(self.work, "Bilder")
        os.makedirs(self.images)
        with open(os.path.join(self.root, "python", "engine.json"), "w", encoding="utf-8") as fh:
            json.dump({"accountingDatabase": self.db, "syncInterval": 0}, fh)

    @staticmethod
    def clear(root):
        for name in os.listdir(root):
            if name.endswith(".json"):
                os.remove(os.path.join(root, name))

    def configure(self, **extra):
        from quorix_engine import fieldcipher
        doc = {"woo.api.url": self.shop.url, "woo.api.key": fieldcipher.encrypt("ck_test", KEY),
               "woo.api.secret": fieldcipher.encrypt("cs_test", KEY), "sync.stock.onlyWebArticles": True}
        doc.update(extra)
        with open(os.path.join(self.root, "config.json"), "w", encoding="utf-8") as fh:
            json.dump(doc, fh)
        self.engine.call("createProfile", {})  # as the window does when the settings are saved

    def image_config(self, **extra):
        from quorix_engine import fieldcipher
        return dict({"sync.articles.syncImages": True, "sync.articles.pathImages": self.images,
                     "woo.api.restUsr": self.shop.wp_user,
                     "woo.api.restPwd": fieldcipher.encrypt(self.shop.wp_password, KEY)}, **extra)

    def accounting(self, *rows):
        write_articles(self.db, rows)

    def image(self, name, content):
        path = os.path.join(self.images, name)
        before = os.stat(path).st_mtime_ns if os.path.exists(path) else None
        with open(path, "wb") as fh:
            fh.write(content)
        if before is not None:  # a new photo of the file: a later time of change, however coarse the clock
            os.utime(path, ns=(before + 10 ** 9,) * 2)

    def run_pass(self, kind, root=None):
        from quorix_engine.sync.run import SyncRun
        root = root or self.root
        # the pass of the PC the program folder stands on, as the engine's jobs there
        settings = type("S", (), {"field_key": KEY, "accounting_database": self.db, "shop_timeout": BOUND,
                                  "user_dir": user_dir_for(root)})()
        self.lines = Lines()
        return SyncRun(kind, root, self.lines, settings).run_pass()

    def backup(self, engine=None):
        """The archive the engine exports now, kept under a name of its own."""
        target = os.path.join(self.work, "Quorix-Konfiguration.zip")
        self.assertEqual((engine or self.engine).call("exportConfig", {"path": target}), "OK")
        kept = os.path.join(self.work, "Sicherung-%d.zip" % len(os.listdir(self.work)))
        os.replace(target, kept)
        return kept

    def restore(self, archive, engine=None):
        engine = engine or self.engine
        self.assertEqual(engine.call("importConfig", {"path": archive}, timeout=BOUND), "OK")
        engine.call("createProfile", {})  # the window's reload after the import

    def status(self, kind, root=None):
        with open(os.path.join(root or self.root, "sync-%s-status.json" % kind), encoding="utf-8") as fh:
            return json.load(fh)

    def shown(self, sku):
        data = {m["id"]: m["data"] for m in self.shop.media}
        return [data.get(i["id"]) for i in self.shop.product_by_sku(sku)["images"]]

    def uploads(self):
        return len(self.shop.requests_to("POST", "/wp-json/wp/v2/media"))

    def test_an_older_backup_keeps_every_product_the_job_hid_known_and_takes_none_hidden_by_hand(self):
        # The stock job makes P-2 private for its stock 0; the backup is made. Then it makes P-1 private and
        # gives P-2 back, and the operator makes P-2 private himself. The backup is restored.
        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(701, "P-1"), product(702, "P-2")]

        def stock_pass(first, second):
            self.accounting(article("P-1", stock=first), article("P-2", stock=second))
            self.assertTrue(self.run_pass("stock"))
            return [self.shop.product_by_sku(s)["status"] for s in ("P-1", "P-2")]

        self.assertEqual(stock_pass(5, 0), ["publish", "private"])
        backup = self.backup()
        self.assertEqual(stock_pass(0, 4), ["private", "publish"])
        self.shop.product_by_sku("P-2")["status"] = "private"
        self.restore(backup)
        self.assertEqual(stock_pass(6, 9), ["publish", "private"])
        self.assertEqual(self.status("stock")["lockedProducts"], [])
        # with locking switched off, nothing is left for the job to give back
        self.configure(**{"sync.stock.lockOutOfStock": False})
        self.assertEqual(stock_pass(0, 9), ["publish", "private"])

    def test_a_previous_versions_backup_publishes_no_product_hidden_by_hand(self):
        # The previous version kept no times with the products its stock job made private, and no record of
        # those it gave back. Its backup names S-1 as made private by the job; since then the job gave S-1
        # back (or the backup comes to a new installation), and the owner made S-1 private himself. Restored
        # after the update, the next stock pass with S-1 at stock 6 must leave it as its owner set it.
        self.configure(**{"sync.stock.lockOutOfStock": True})
        path = os.path.join(self.root, "sync-stock-status.json")
        for name, in_place, stock, status, after in (
                ("given back, then hidden by hand at stock 4", [], 4, "private", "private"),
                ("given back, then hidden by hand at stock 0", [], 0, "private", "private"),
                ("new installation, hidden by hand at stock 4", None, 4, "private", "private"),
                ("new installation, still as the job hid it", None, 0, "private", "publish")):
            with self.subTest(name):
                self.shop.products = [product(701, "S-1", stock=0, status="private")]
                with open(path, "w", encoding="utf-8") as fh:
                    json.dump({"lastSync": "2026-01-01T00:00:00", "lockedProducts": [701]}, fh, indent=4)
                backup = self.backup()
                if in_place is None:
                    os.remove(path)
                else:
                    with open(path, "w", encoding="utf-8") as fh:
                        json.dump({"lastSync": "2026-01-02T00:00:00", "lockedProducts": in_place}, fh, indent=4)
                self.shop.product_by_sku("S-1").update(stock_quantity=stock, status=status)
                self.restore(backup)
                self.accounting(article("S-1", stock=6))
                self.assertTrue(self.run_pass("stock"))
                self.assertEqual(self.shop.product_by_sku("S-1")["status"], after, self.lines.lines)
                self.assertEqual(self.shop.product_by_sku("S-1")["stock_quantity"], 6)
                # a lock left out is told once, by the product's number
                told = [m for k, m in self.lines.lines if "nicht übernommen" in m]
                self.assertEqual(len(told), 0 if in_place is None else 1, self.lines.lines)
                if told:
                    self.assertIn("1 vom Sync gesperrtes Produkt (ID 701) aus der importierten Sicherung", told[0])
                self.assertTrue(self.run_pass("stock"))
                self.assertEqual([m for k, m in self.lines.lines if "nicht übernommen" in m], [])

    def test_a_backup_restored_on_a_new_pc_publishes_nothing_its_owner_hid_since(self):
        # The stock job hides S-1 (#43) at stock 0 and the backup is made (its lock has its time). Then, by case:
        # the accounting gets 4, the job gives S-1 back and the owner hides it by hand, stock left at 4; or
        # nothing happens to it. The PC is replaced and the backup imported into an empty data folder, with the
        # shop active then or (a store of the archive) another one chosen after.
        self.configure(**{"sync.stock.lockOutOfStock": True})
        for name, by_hand, other_shop, after in (
                ("hidden by hand since", True, False, ("private", 6)),
                ("hidden by hand since, the shop in the archive's store", True, True, ("private", 6)),
                ("still as the job left it", False, False, ("publish", 6))):
            with self.subTest(name):
                self.clear(self.root)
                self.configure(**{"sync.stock.lockOutOfStock": True})
                self.shop.products = [product(43, "S-1", stock=0)]
                self.accounting(article("S-1", stock=0))
                self.assertTrue(self.run_pass("stock"))
                self.assertEqual(sorted(self.status("stock")["lockedSince"]), ["43"])
                if other_shop:
                    self.configure(**{"woo.api.url": "https://zweiter-shop.example.de"})
                backup = self.backup()
                if other_shop:
                    self.configure(**{"sync.stock.lockOutOfStock": True})
                if by_hand:
                    self.accounting(article("S-1", stock=4))
                    self.assertTrue(self.run_pass("stock"))
                    self.assertEqual(self.shop.product_by_sku("S-1")["status"], "publish")
                    self.shop.product_by_sku("S-1")["status"] = "private"
                new = EngineProcess().start()
                self.addCleanup(new.stop)
                self.restore(backup, new)
                if other_shop:
                    self.assertEqual(new.call("activateProfile", {"url": self.shop.url.split("//", 1)[1]}), "OK")
                    new.call("createProfile", {})
                self.accounting(article("S-1", stock=6))
                self.assertTrue(self.run_pass("stock", new.program_dir))
                s1 = self.shop.product_by_sku("S-1")
                self.assertEqual((s1["status"], s1["stock_quantity"]), after, self.lines.lines)
                warned = [m for k, m in self.lines.lines if k != "info"]
                self.assertEqual(warned, ["Artikel S-1: Das Produkt ist im Shop privat, aber nicht so, wie der Sync es "
                                          "bei Bestand 0 verborgen hat (Bestand im Shop: 4); es wurde seitdem im Shop "
                                          "geändert und bleibt privat."] if by_hand else [])
                self.assertTrue(self.run_pass("stock", new.program_dir))
                self.assertEqual([m for k, m in self.lines.lines if k != "info"], [])

    def test_a_lock_of_an_archive_is_the_jobs_own_once_found_as_the_job_left_it(self):
        # The backup's S-1, hidden by the job at stock 0, is restored on a new PC; its first stock pass finds
        # S-1 as the job left it (the accounting still at 0). Then the customer's order is cancelled and the shop
        # raises the stock itself: the job publishes it when the accounting's stock returns, as its own.
        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(43, "S-1", stock=1)]
        order = self.shop.sell("S-1")
        self.accounting(article("S-1", stock=0))
        self.assertTrue(self.run_pass("stock"))
        backup = self.backup()
        new = EngineProcess().start()
        self.addCleanup(new.stop)
        self.restore(backup, new)
        self.assertTrue(self.run_pass("stock", new.program_dir))
        self.assertEqual(self.shop.product_by_sku("S-1")["status"], "private")
        self.shop.order(order["id"])["status"] = "cancelled"
        self.shop.order_changed(self.shop.order(order["id"]), "processing")
        self.assertEqual(self.shop.product_by_sku("S-1")["stock_quantity"], 1)
        self.accounting(article("S-1", stock=1))
        self.assertTrue(self.run_pass("stock", new.program_dir))
        self.assertEqual((self.shop.product_by_sku("S-1")["status"], [m for k, m in self.lines.lines if k != "info"]),
                         ("publish", []))

    def test_an_older_backup_restored_here_leaves_the_jobs_later_locks_its_own(self):
        # The stock job hides P-1 at stock 0 and the backup is made; then P-2 sells out and the job hides it too.
        # The backup is restored on this PC. P-2's order is cancelled and the shop raises its stock itself; the
        # accounting gets it back: the job publishes P-2, as its own.
        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(701, "P-1", stock=0), product(702, "P-2", stock=1)]
        self.accounting(article("P-1", stock=0), article("P-2", stock=1))
        self.assertTrue(self.run_pass("stock"))
        backup = self.backup()
        order = self.shop.sell("P-2")
        self.accounting(article("P-1", stock=0), article("P-2", stock=0))
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual([self.shop.product_by_sku(s)["status"] for s in ("P-1", "P-2")], ["private", "private"])
        self.restore(backup)
        self.shop.order(order["id"])["status"] = "cancelled"
        self.shop.order_changed(self.shop.order(order["id"]), "processing")
        self.accounting(article("P-1", stock=0), article("P-2", stock=1))
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual(([self.shop.product_by_sku(s)["status"] for s in ("P-1", "P-2")],
                          [m for k, m in self.lines.lines if k != "info"]), (["private", "publish"], []))

    def test_moving_an_installation_keeps_every_shops_hidden_products(self):
        # The stock job hides P-1 of this shop; then the operator works with another shop, and moves the
        # installation by archive. On the new installation this shop, active again, gives P-1 back.
        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(701, "P-1")]
        self.accounting(article("P-1", stock=0))
        self.assertTrue(self.run_pass("stock"))
        self.assertEqual(self.shop.product_by_sku("P-1")["status"], "private")
        self.configure(**{"woo.api.url": "https://zweiter-shop.example.de"})
        backup = self.backup()
        new = EngineProcess().start()
        self.addCleanup(new.stop)
        self.restore(backup, new)
        self.assertEqual(new.call("activateProfile", {"url": self.shop.url.split("//", 1)[1]}), "OK")
        new.call("createProfile", {})
        self.accounting(article("P-1", stock=5))
        self.assertTrue(self.run_pass("stock", new.program_dir))
        self.assertEqual(self.shop.product_by_sku("P-1")["status"], "publish")
        self.assertEqual(self.shop.product_by_sku("P-1")["stock_quantity"], 5)

    def test_an_archive_sets_no_other_shops_dates_back_and_brings_a_shop_new_here_its_own(self):
        # Shop A's stock job hid P-2; the operator works with shop B and makes B's archive, which carries
        # A's dates and hidden products as they were then. Back at A the job hides P-1 too and records later
        # dates; then B again, and B's archive is imported. A, chosen again, keeps its later dates and gives
        # both back when their stock returns. On a new installation the same archive brings A's as they were.
        self.configure(**{"sync.stock.lockOutOfStock": True})
        self.shop.products = [product(701, "P-1"), product(702, "P-2")]
        second = "zweiter-shop.example.de"
        stock_path = os.path.join(self.root, "sync-stock-status.json")

        def choose(address, engine=None):
            engine = engine or self.engine
            self.assertEqual(engine.call("activateProfile", {"url": address}), "OK")
            engine.call("createProfile", {})

        def dates(root=None):
            return (self.status("orders", root)["woo.api.lastSyncOrders"], self.status("stock", root)["lastSync"])

        def stock_pass(first, second_stock):
            self.accounting(article("P-1", stock=first), article("P-2", stock=second_stock))
            self.assertTrue(self.run_pass("stock"))
            return [self.shop.product_by_sku(s)["status"] for s in ("P-1", "P-2")]

        self.assertEqual(stock_pass(5, 0), ["publish", "private"])
        with open(os.path.join(self.root, "sync-orders-status.json"), "w", encoding="utf-8") as fh:
            json.dump({"woo.api.lastSyncOrders": "2026-01-01T08:00:00"}, fh)
        with open(stock_path, encoding="utf-8") as fh:
            stock = json.load(fh)
        with open(stock_path, "w", encoding="utf-8") as fh:
            json.dump(dict(stock, lastSync="2026-01-02T08:00:00"), fh)
        then = ("2026-01-01T08:00:00", "2026-01-02T08:00:00")
        self.configure(**{"woo.api.url": "https://" + second})
        backup = self.backup()

        choose(self.shop.url.split("//", 1)[1])
        self.assertEqual(dates(), then)
        self.assertEqual(stock_pass(0, 0), ["private", "private"])
        with open(os.path.join(self.root, "sync-orders-status.json"), "w", encoding="utf-8") as fh:
            json.dump({"woo.api.lastSyncOrders": "2026-03-01T08:00:00"}, fh)
        later = dates()
        self.assertEqual(later[0], "2026-03-01T08:00:00")
        self.assertNotEqual(later[1], then[1])
        choose(second)
        self.restore(backup)
        choose(self.shop.url.split("//", 1)[1])
        self.assertEqual(dates(), later)
        self.assertEqual(stock_pass(5, 3), ["publish", "publish"], self.lines.lines)

        new = EngineProcess().start()
        self.addCleanup(new.stop)
        self.restore(backup, new)
        choose(self.shop.url.split("//", 1)[1], new)
        self.assertEqual(dates(new.program_dir), then)
        self.assertEqual(self.status("stock", new.program_dir)["lockedProducts"], [702])

    def test_a_photo_put_back_with_its_old_time_does_not_go_up_again_after_a_restore(self):
        # A-1.jpg is photo X; it is replaced by photo Y, and the backup is made. Then the photographer puts X
        # back with its old file time, which goes up again. The backup is restored.
        self.configure(**self.image_config(**{"sync.articles.replaceImagesOnUpdate": True}))
        self.shop.products = [product(701, "A-1")]
        self.accounting(article("A-1"))
        path = os.path.join(self.images, "A-1.jpg")
        self.image("A-1.jpg", JPEG + b" X")
        first = os.stat(path).st_mtime_ns
        self.assertTrue(self.run_pass("articles"))
        self.image("A-1.jpg", JPEG + b" Y")
        self.assertTrue(self.run_pass("articles"))
        backup = self.backup()
        self.image("A-1.jpg", JPEG + b" X")
        os.utime(path, ns=(first, first))
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual((self.uploads(), self.shown("A-1")), (3, [JPEG + b" X"]))
        self.restore(backup)
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual((self.uploads(), self.shown("A-1")), (3, [JPEG + b" X"]))

    def test_a_memory_of_200000_images_goes_through_passes_export_and_import_without_an_upload(self):
        # The folder holds 200,000 photos the job remembers as uploaded (its memory as the job writes it);
        # 2,000 of them belong to articles of the accounting, whose products show no photo. The folder lies
        # in memory where the system offers that: 200,000 files on disk take long to write and to remove.
        self.images = tempfile.mkdtemp(prefix="quorix-bilder-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        self.addCleanup(shutil.rmtree, self.images, True)
        skus = ["A-%06d" % n for n in range(2000)]
        self.configure(**self.image_config())
        self.shop.products = [product(10000 + n, sku) for n, sku in enumerate(skus)]
        self.accounting(*[article(sku, geaendert="2026-01-01T00:00:00") for sku in skus])
        memory = {}
        for n in range(200000):
            name = "A-%06d.jpg" % n
            with open(os.path.join(self.images, name), "wb") as fh:
                fh.write(JPEG + b"%d" % n)
            info = os.stat(os.path.join(self.images, name))
            memory[name] = {"sig": "%d:%d" % (info.st_size, info.st_mtime_ns), "media": 100000 + n, "done": True,
                            "at": 1767225600000}
        with open(os.path.join(self.root, "sync-articles-status.json"), "w", encoding="utf-8") as fh:
            json.dump({"lastSync": "2026-02-01T00:00:00", "syncedImages": memory}, fh, separators=(",", ":"))
        del memory
        for _ in range(2):
            self.assertTrue(self.run_pass("articles"))
            self.assertEqual([m for k, m in self.lines.lines if k != "info"], [])
        self.assertEqual([n for n in os.listdir(self.root) if ".defekt" in n], [])
        backup = self.backup()
        new = EngineProcess().start()
        self.addCleanup(new.stop)
        self.restore(backup, new)
        self.assertTrue(self.run_pass("articles", new.program_dir))
        self.assertEqual(self.uploads(), 0)
        self.assertEqual(len(self.status("articles", new.program_dir)["syncedImages"]), 200000)

    def test_an_older_backup_brings_back_no_image_to_go_up_again(self):
        # "Bilder bei Artikel-Update ersetzen." on: A-1.jpg is replaced and A-3.jpg added after the backup.
        self.configure(**self.image_config(**{"sync.articles.replaceImagesOnUpdate": True}))
        self.shop.products = [product(701, "A-1"), product(702, "A-2"), product(703, "A-3")]
        self.accounting(article("A-1"), article("A-2"), article("A-3"))
        self.image("A-1.jpg", JPEG + b" eins")
        self.image("A-2.jpg", JPEG + b" zwei")
        self.assertTrue(self.run_pass("articles"))
        backup = self.backup()
        self.image("A-1.jpg", JPEG + b" eins, neu")
        self.image("A-3.jpg", JPEG + b" drei")
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.uploads(), 4)
        self.restore(backup)
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.uploads(), 4)
        self.assertEqual([self.shown(s) for s in ("A-1", "A-2", "A-3")],
                         [[JPEG + b" eins, neu"], [JPEG + b" zwei"], [JPEG + b" drei"]])

    def test_a_big_shops_image_memory_goes_through_export_and_import_to_a_new_installation(self):
        # 2,000 articles with 5 photos each: the first 40 articles' photos go up, the others' products show
        # photos of the shop's own already, which stay. The article status takes some 900 KB. The new installation
        # reads the same image folder (a share), and there the operator switches on replacing changed photos.
        skus = ["A-%04d" % n for n in range(2000)]
        self.configure(**self.image_config())
        self.shop.products = [product(10000 + n, sku, images=[{"id": 5}] if n >= 40 else []) for n, sku in enumerate(skus)]
        self.accounting(*[article(sku) for sku in skus])
        for sku in skus:
            for n in range(1, 6):
                self.image("%s%s.jpg" % (sku, "_%d" % n if n > 1 else ""), JPEG + sku.encode() + b"-%d" % n)
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.uploads(), 200)
        self.assertGreater(os.path.getsize(os.path.join(self.root, "sync-articles-status.json")), 800 * 1024)
        backup = self.backup()
        new = EngineProcess().start()
        self.addCleanup(new.stop)
        self.restore(backup, new)
        with open(os.path.join(new.program_dir, "config.json"), encoding="utf-8") as fh:
            config = json.load(fh)
        with open(os.path.join(new.program_dir, "config.json"), "w", encoding="utf-8") as fh:
            json.dump(dict(config, **{"sync.articles.replaceImagesOnUpdate": True}), fh)
        self.assertTrue(self.run_pass("articles", new.program_dir))
        self.assertEqual(self.uploads(), 200)
        self.assertEqual(len(self.status("articles", new.program_dir)["syncedImages"]), 10000)

    def test_a_status_document_past_4_mb_is_kept_by_the_job(self):
        # A shop with some 40,000 images: the article status passes 4 MB, as the archive takes it. The job
        # reads it as its own, so no photo goes up again and nothing is set aside.
        self.configure(**self.image_config())
        self.shop.products = [product(701, "A-1")]
        self.accounting(article("A-1"))
        self.image("A-1.jpg", JPEG + b" eins")
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.uploads(), 1)
        path = os.path.join(self.root, "sync-articles-status.json")
        status = self.status("articles")
        entry = status["syncedImages"]["A-1.jpg"]
        for n in range(40000):
            status["syncedImages"]["Z-%05d.jpg" % n] = entry
        with open(path, "w", encoding="utf-8") as fh:
            json.dump(status, fh, indent=4)
        self.assertGreater(os.path.getsize(path), 4 * 1024 * 1024)
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.uploads(), 1)
        self.assertEqual([n for n in os.listdir(self.root) if n.startswith("sync-articles-status.json.")], [])
        self.assertEqual(len(self.status("articles")["syncedImages"]), 40001)

    def backup_before_a_new_photo(self, **config):
        """The backup made once A-2.jpg went up for A-2; then A-1 and its photo A-1.jpg are added."""
        self.configure(**config)
        self.shop.products = [product(701, "A-1"), product(702, "A-2")]
        self.accounting(article("A-2"))
        self.image("A-2.jpg", JPEG + b" zwei")
        self.assertTrue(self.run_pass("articles"))
        backup = self.backup()
        self.accounting(article("A-1"), article("A-2"))
        self.image("A-1.jpg", JPEG + b" eins")
        return backup

    def test_photos_of_a_pass_cut_off_before_a_restore_do_not_go_up_again(self):
        # The job's process ends once A-1.jpg is up, before it is attached; then a backup from before is restored.
        backup = self.backup_before_a_new_photo(**self.image_config())
        cut_off_before_attaching(self, lambda: self.run_pass("articles"))
        self.restore(backup)
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(self.uploads(), 2)
        self.assertEqual([self.shown(s) for s in ("A-1", "A-2")], [[JPEG + b" eins"], [JPEG + b" zwei"]])

    def test_an_upload_cut_off_by_an_import_is_looked_up_before_it_goes_again(self):
        # The article job of the engine uploads A-1.jpg: WordPress keeps it at once, and its answer is still on
        # its way when the operator restores a backup of the shop.
        console = SyncConsole(self.engine.token)
        self.addCleanup(console.close)
        backup = self.backup_before_a_new_photo(**self.image_config(**{"sync.articles.ipcPort": str(console.port)}))
        self.shop.media_late = {"A-1.jpg": ["at once"]}
        self.engine.call("startSyncArticles", {"interpreter": self.engine.launcher})
        deadline = time.monotonic() + BOUND
        while not any(m["filename"] == "A-1.jpg" for m in self.shop.media):
            self.assertLess(time.monotonic(), deadline, "the job's upload did not arrive")
            self.shop.release.wait(0.02)
        self.restore(backup)
        lines = [line["msg"] for line in console.until("Sync Artikel beendet", timeout=BOUND)]
        self.assertIn("Sync Artikel wird gestoppt, weil eine Konfiguration importiert wird.", lines)
        self.assertTrue(self.run_pass("articles"))
        self.assertEqual(sorted(m["filename"] for m in self.shop.media), ["A-1.jpg", "A-2.jpg"])
        self.assertEqual(self.uploads(), 2)
        self.assertEqual([self.shown(s) for s in ("A-1", "A-2")], [[JPEG + b" eins"], [JPEG + b" zwei"]])


if __name__ == "__main__":
    unittest.main()
