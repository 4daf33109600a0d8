"""Stock and article sync jobs against the demo accounting data and the fake shop.

The consoles listen on free ports that config.json names ("sync.<kind>.ipcPort").
"""
import contextlib
import json
import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from enginetest import BOUND, PROGRAM_DIR, EngineTestCase, SyncConsole
from fakeshop import FakeShop
from test_shopclient import english_words

# The engine's graces for a job to end (when asked to stop; after its last line), outlasting every wait
# of these tests: a job ends as it should, or the test fails at its bound; a request answered at once
# is one that does not wait for them. A test of what happens once a grace is over sets a short one.
NO_GRACE_ENDS = {"QUORIX_SYNC_STOP_SECONDS": "86400", "QUORIX_SYNC_FINISH_SECONDS": "86400"}


class JobLog:
    """The new lines of a sync job's log file, in the form of console datagrams."""

    LEVELS = {"INFO": "info", "WARNING": "warn", "ERROR": "error"}

    def __init__(self, program_dir, kind):
        self.path = os.path.join(program_dir, "python", "logs", "sync-%s.log" % kind)
        self.offset = os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def until(self, text, timeout=BOUND):
        pause = threading.Event()
        deadline = time.monotonic() + timeout
        while True:
            lines = []
            if os.path.exists(self.path):
                with open(self.path, encoding="utf-8") as fh:
                    fh.seek(self.offset)
                    for line in fh.read().splitlines():
                        parts = line.split(" ", 3)
                        if len(parts) == 4 and parts[2] in self.LEVELS:
                            lines.append({"msg": parts[3], "type": self.LEVELS[parts[2]]})
            if any(text in l["msg"] for l in lines):
                return lines
            if time.monotonic() > deadline:
                raise AssertionError("%r not logged: %r" % (text, lines))
            pause.wait(0.05)


class SyncTest(EngineTestCase):
    uses_shop = True

    @classmethod
    def setUpClass(cls):
        from quorix_engine import datasource, fieldcipher
        from test_update import make_certificate
        # a second shop, over https as the settings take a shop's address, its certificate trusted
        cls.tls_dir = tempfile.mkdtemp(prefix="quorix-tls-")
        cls.cert, key = make_certificate(cls.tls_dir)
        cls.shop_b = FakeShop(tls=(cls.cert, key)).__enter__()
        super().setUpClass()
        cls.stock_console, cls.articles_console = SyncConsole(cls.engine.token), SyncConsole(cls.engine.token)
        cls.db = os.path.join(tempfile.mkdtemp(prefix="quorix-db-"), "lexware.sqlite")
        datasource.create_demo(cls.db)
        cls.encrypt = staticmethod(lambda t: fieldcipher.encrypt(t, "5e20a7d13c84f6b9"))

    @classmethod
    def engine_env(cls):
        return dict(NO_GRACE_ENDS, SSL_CERT_FILE=cls.cert)

    @contextlib.contextmanager
    def engine_with(self, **env):
        """The engine started anew with these variables for the block, then as the suite's again."""
        def restart(variables):
            own, self.engine.own_dir = self.engine.own_dir, False  # the program folder stays
            try:
                self.engine.stop()
            finally:
                self.engine.own_dir = own
            if os.path.exists(self.engine.pid_file):
                os.remove(self.engine.pid_file)
            self.engine.env.update(variables)
            self.engine.start()
        given = {name: self.engine.env[name] for name in env}
        restart(env)
        try:
            yield
        finally:
            restart(given)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.shop_b.close()
        shutil.rmtree(cls.tls_dir, ignore_errors=True)
        cls.stock_console.drain()
        cls.articles_console.drain()

    def setUp(self):
        super().setUp()
        self.stock_console.drain()
        self.articles_console.drain()
        self.settings(syncInterval=0)
        self.configure()
        self.no_job_left()
        root = self.engine.program_dir
        for name in ("sync-stock-status.json", "sync-articles-status.json"):
            if os.path.exists(os.path.join(root, name)):
                os.remove(os.path.join(root, name))

    def no_job_left(self):
        """Returns once no job of a test before runs, not even one still ending after its last line
        (a start would wait for it, and a stop then would take that job for the one to stop): a stop
        that finds no job says so; one that finds a job asks it to stop, and the stop after that
        says so once the job has ended."""
        for kind, console in (("Stock", self.stock_console), ("Articles", self.articles_console)):
            while "läuft nicht" not in self.stop_job(kind, console):
                pass

    def stop_job(self, kind, console):
        """Stops the job of that kind ("Stock", "Articles"); the console's answer: "... läuft nicht." or
        "... wird gestoppt." (the rows before it dropped)."""
        self.engine.call("stopSync" + kind)
        return console.until_any(("läuft nicht", "wird gestoppt"))[-1]["msg"]

    def settings(self, **values):
        doc = {"accountingDatabase": self.db}
        doc.update(values)
        with open(os.path.join(self.engine.program_dir, "python", "engine.json"), "w", encoding="utf-8") as fh:
            json.dump(doc, fh)

    def configure(self, **extra):
        doc = {"woo.api.url": self.shop.url, "woo.api.key": self.encrypt("ck_test"),
               "woo.api.secret": self.encrypt("cs_test"), "sync.stock.onlyWebArticles": True,
               "sync.stock.lockOutOfStock": True, "sync.stock.ipcPort": self.stock_console.port,
               "sync.articles.ipcPort": self.articles_console.port}
        doc.update(extra)
        with open(os.path.join(self.engine.program_dir, "config.json"), "w", encoding="utf-8") as fh:
            json.dump(doc, fh)

    def stock_pass_in_a_shop_request(self):
        """Starts a stock pass and returns once it waits for the shop's answer to its first request,
        which comes only when the test releases it: the pass is there however slow this machine is."""
        self.shop.stall = True
        self.engine.call("startSyncStock", {"interpreter": self.engine.launcher})
        self.stock_console.until("zu synchronisieren")
        while not self.shop.requests:
            threading.Event().wait(0.02)

    def not_a_database(self):
        path = os.path.join(self.engine.program_dir, "artikel.txt")
        with open(path, "w", encoding="utf-8") as fh:
            fh.write("Artikelnummer;Bestand\n" * 200)
        return path

    def break_config(self):
        with open(os.path.join(self.engine.program_dir, "config.json"), "w", encoding="utf-8") as fh:
            fh.write("{")

    def status(self, name):
        with open(os.path.join(self.engine.program_dir, name), encoding="utf-8") as fh:
            return json.load(fh)

    def test_stock_sync_updates_shop_logs_to_its_console_and_saves_status(self):
        console = self.stock_console
        try:
            self.assertEqual(self.engine.call("startSyncStock", {"interpreter": self.engine.launcher}), "OK")
            lines = console.until("Sync Lager beendet")
            texts = [l["msg"] for l in lines]
            self.assertIn("Status gespeichert", texts)
            self.assertTrue(any("A-400" in l["msg"] and l["type"] == "warn" for l in lines), texts)
            self.assertFalse(any("B-500" in t for t in texts))   # not a web article
            self.assertEqual(self.shop.product_by_sku("A-100")["stock_quantity"], 12)
            self.assertEqual(self.shop.product_by_sku("A-200")["stock_quantity"], 0)
            self.assertEqual(self.shop.product_by_sku("A-200")["status"], "private")
            self.assertEqual(self.shop.product_by_sku("A-300")["stock_quantity"], 4)
            first = self.status("sync-stock-status.json")["lastSync"]
            self.assertRegex(first, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
            # a second pass only looks at articles changed since then
            self.shop.reset()
            self.engine.call("startSyncStock", {"interpreter": self.engine.launcher})
            lines = console.until("Sync Lager beendet")
            # and the one article the shop did not have is tried again, in a German sentence for one
            self.assertIn("0 Artikel zu synchronisieren (geändert seit ", lines[1]["msg"])
            self.assertTrue(lines[1]["msg"].endswith("; 1 weiterer Artikel wird erneut versucht oder hat neue Bilder."),
                            lines[1])
            self.assertEqual(self.shop.requests_to("PUT", "/wp-json/wc/v3/products"), [])
        finally:
            console.drain()

    def test_field_key_comes_from_the_setting(self):
        from quorix_engine import fieldcipher
        other = "0123456789abcdef"
        self.settings(syncInterval=0, fieldKey=other)
        self.configure(**{"woo.api.key": fieldcipher.encrypt("ck_test", other),
                          "woo.api.secret": fieldcipher.encrypt("cs_test", other)})
        console = self.stock_console
        try:
            self.engine.call("startSyncStock", {"interpreter": self.engine.launcher})
            self.assertIn("Status gespeichert", [l["msg"] for l in console.until("Sync Lager beendet")])
            self.settings(syncInterval=0)   # the default key no longer opens these fields
            os.remove(os.path.join(self.engine.program_dir, "sync-stock-status.json"))
            self.engine.call("startSyncStock", {"interpreter": self.engine.launcher})
            lines = console.until("Sync Lager beendet")
            self.assertTrue(any("401" in l["msg"] for l in lines if l["type"] == "error"), lines)
        finally:
            console.drain()

    def test_last_sync_date_forms(self):
        cases = {"2026-01-05T10:00:00": 0, "05.01.2026 10:00": 0, "2025-12-31 23:59": 4, "": 4, "irgendwann": 4}
        console = self.stock_console
        try:
            for value, count in cases.items():
                with self.subTest(value=value):
                    with open(os.path.join(self.engine.program_dir, "sync-stock-status.json"), "w") as fh:
                        json.dump({"lastSync": value, "lastSyncImages": "keep"}, fh)
                    self.engine.call("startSyncStock", {"interpreter": self.engine.launcher})
                    lines = console.until("Sync Lager beendet")
                    self.assertIn("%d Artikel zu synchronisieren" % count, " ".join(l["msg"] for l in lines))
                    self.assertEqual(self.status("sync-stock-status.json")["lastSyncImages"], "keep")
        finally:
            console.drain()

    def test_a_damaged_status_file_is_set_aside_unchanged_and_named(self):
        path = os.path.join(self.engine.program_dir, "sync-stock-status.json")
        damaged = b'{"lastSync": "2026-01-05T10:00:00", "lastSyncIm'
        with open(path, "wb") as fh:
            fh.write(damaged)
        console = self.stock_console
        try:
            self.engine.call("startSyncStock", {"interpreter": self.engine.launcher})
            lines = console.until("Sync Lager beendet")
        finally:
            console.drain()
        aside = [n for n in os.listdir(self.engine.program_dir) if n.startswith("sync-stock-status.json.")]
        try:
            self.assertEqual(len(aside), 1, aside)
            self.assertTrue(aside[0].endswith(".defekt"))
            with open(os.path.join(self.engine.program_dir, aside[0]), "rb") as fh:
                self.assertEqual(fh.read(), damaged)
            self.assertTrue(any("beschädigt" in l["msg"] and aside[0] in l["msg"] for l in lines), lines)
            self.assertIn("lastSync", self.status("sync-stock-status.json"))
        finally:
            for name in aside:
                os.remove(os.path.join(self.engine.program_dir, name))

    def test_failing_shop_or_data_logs_errors_and_keeps_status(self):
        cases = {
            "wrong key": (lambda: self.configure(**{"woo.api.key": self.encrypt("ck_wrong")}), "401"),
            "no data": (lambda: self.settings(syncInterval=0, accountingDatabase=self.db + ".missing"),
                        "nicht gefunden"),
            "broken config": (self.break_config, "beschädigt"),
            "not a database": (lambda: self.settings(syncInterval=0, accountingDatabase=self.not_a_database()),
                               "keine Datenbank"),
        }
        for name, (arrange, words) in cases.items():
            with self.subTest(name):
                self.setUp()
                arrange()
                # A broken config.json names no console (the job logs to the fixed default port,
                # which other programs may hold): its lines are read from the job's log file.
                console = JobLog(self.engine.program_dir, "stock") if name == "broken config" else self.stock_console
                self.engine.call("startSyncStock", {"interpreter": self.engine.launcher})
                lines = console.until("Sync Lager beendet")
                errors = [l["msg"] for l in lines if l["type"] == "error"]
                self.assertTrue(any(words in e for e in errors), lines)
                self.assertEqual(english_words(" ".join(errors)), [])
                self.assertNotIn("Status gespeichert", [l["msg"] for l in lines])
                self.assertFalse(os.path.exists(os.path.join(self.engine.program_dir, "sync-stock-status.json")))

    def test_stop_ends_a_running_job(self):
        self.settings(syncInterval=3600)
        console = self.stock_console
        try:
            self.engine.call("startSyncStock", {"interpreter": self.engine.launcher})
            console.until("Status gespeichert")
            # A repeated start is answered at once, not after the engine's wait for the running job to
            # end, which here outlasts the call's bound; the stop drops the waiting start.
            self.assertEqual(self.engine.call("startSyncStock", {"interpreter": self.engine.launcher}), "OK")
            self.assertEqual(self.engine.call("stopSyncStock"), "OK")
            lines = [l["msg"] for l in console.until("Sync Lager beendet")]
            self.assertEqual(lines[0], "Sync Lager wird gestoppt.")
            self.assertFalse(any("läuft bereits" in line for line in lines), lines)
            self.engine.call("stopSyncStock")
            self.assertIn("läuft nicht", console.receive()["msg"])
        finally:
            console.drain()

    def test_a_stop_after_the_jobs_closing_row_adds_no_second_one(self):
        # The operator presses "Stop" as the pass's last row appears, while the job is still ending or has
        # just gone: the console's account of the job is closed, so the stop is answered as one that finds
        # no job, and no second closing row follows. Which of the two the stop meets depends on the moment,
        # so it is tried a few times.
        console = self.stock_console
        try:
            for attempt in range(8):
                with self.subTest(attempt=attempt):
                    self.engine.call("startSyncStock", {"interpreter": self.engine.launcher})
                    console.until("Sync Lager beendet")
                    self.assertEqual(self.engine.call("stopSyncStock"), "OK")
                    self.assertEqual(console.receive()["msg"], "Sync Lager läuft nicht.")
                    self.engine.call("stopSyncStock")
                    self.assertEqual(console.receive()["msg"], "Sync Lager läuft nicht.")
        finally:
            console.drain()

    def test_a_start_while_the_job_runs_on_says_so_once_its_wait_is_over(self):
        self.settings(syncInterval=3600)
        console = self.stock_console
        with self.engine_with(QUORIX_SYNC_FINISH_SECONDS="0.1"):
            try:
                self.engine.call("startSyncStock", {"interpreter": self.engine.launcher})
                console.until("Status gespeichert")
                # the job waits an hour for its next pass: it does not end within the short wait
                self.assertEqual(self.engine.call("startSyncStock", {"interpreter": self.engine.launcher}), "OK")
                self.assertEqual(console.receive(), {"msg": "Sync Lager läuft bereits.", "type": "warn"})
                self.assertEqual(self.engine.call("stopSyncStock"), "OK")
                console.until("Sync Lager beendet")
            finally:
                console.drain()

    def test_stop_during_a_hanging_shop_request_is_answered_at_once_and_ends_the_job(self):
        console = self.stock_console
        try:
            self.settings(syncInterval=0, shopTimeout=600)
            self.stock_pass_in_a_shop_request()
            # answered at once, and the job ends itself: the engine's grace to end it by force and the
            # shop's time-out both outlast the waits of this test
            self.assertEqual(self.engine.call("stopSyncStock"), "OK")
            self.assertEqual(console.receive(), {"msg": "Sync Lager wird gestoppt.", "type": "info"})
            lines = console.until("Sync Lager beendet")
            self.assertEqual([l["msg"] for l in lines],
                             ["Sync Lager gestoppt; der Status wurde nicht gespeichert.", "Sync Lager beendet."])
            self.assertFalse(os.path.exists(os.path.join(self.engine.program_dir, "sync-stock-status.json")))
            self.engine.call("stopSyncStock")
            self.assertIn("läuft nicht", console.receive()["msg"])
        finally:
            console.drain()

    def test_stop_while_another_process_holds_the_status_ends_the_jobs_wait_with_its_rows(self):
        # The window saves a date into the stock status as the pass ends: the job waits for the document's lock.
        # The operator stops it: the job ends itself (the engine's grace outlasts this test), saying why.
        from quorix_engine.sync.locks import FileLock, status_lock_path
        console = self.stock_console
        self.configure(**{"sync.stock.lockOutOfStock": False})
        status = os.path.join(self.engine.program_dir, "sync-stock-status.json")
        try:
            with FileLock(status_lock_path(status)):
                self.engine.call("startSyncStock", {"interpreter": self.engine.launcher})
                console.until("Sync Lager fertig")
                self.assertEqual(self.engine.call("stopSyncStock"), "OK")
                lines = [(l["type"], l["msg"]) for l in console.until("Sync Lager beendet")]
            self.assertEqual(lines[0], ("info", "Sync Lager wird gestoppt."))
            self.assertEqual(lines[1][0], "warn")
            self.assertTrue(lines[1][1].startswith("Der Status (sync-stock-status.json) war beim Stopp von einem anderen "
                                                   "Vorgang gesperrt"), lines)
            self.assertEqual(lines[2:], [("warn", "Sync Lager gestoppt; der Zeitpunkt des letzten Syncs bleibt "
                                                  "unverändert."), ("info", "Sync Lager beendet.")])
            self.assertFalse(os.path.exists(status))
            self.engine.call("stopSyncStock")
            self.assertIn("läuft nicht", console.receive()["msg"])
        finally:
            console.drain()

    def test_a_job_of_the_shop_that_was_active_ends_before_another_shop_takes_its_dates(self):
        # A pass runs against a slow shop while the operator saves another shop's address: the pass
        # works for the old shop, so it is stopped, and its date never lands in the new shop's file.
        console = self.stock_console
        root = self.engine.program_dir
        before = set(os.listdir(root))
        try:
            self.assertTrue(self.engine.call("createProfile", {}))  # the dates so far are this shop's
            self.stock_pass_in_a_shop_request()
            self.configure(**{"woo.api.url": "https://anderer-shop.example.de"})
            self.assertTrue(self.engine.call("createProfile", {}))
            lines = [l["msg"] for l in console.until("Sync Lager beendet")]
            self.assertEqual(lines[0], "Sync Lager wird gestoppt, weil ein anderer Shop aktiviert wird.")
            self.assertIn("Sync Lager gestoppt; der Status wurde nicht gespeichert.", lines)
            self.assertNotIn("Status gespeichert", lines)
            self.assertFalse(os.path.exists(os.path.join(root, "sync-stock-status.json")))
        finally:
            console.drain()
            for name in set(os.listdir(root)) - before:
                if name.startswith(("config-", "status-", "sync-")):
                    os.remove(os.path.join(root, name))

    def test_an_imported_configuration_of_another_shop_starts_with_none_of_the_active_shops_sync_state(self):
        # Shop A's stock job has made product 502 private for its stock 0. The operator imports the archive
        # of shop B's installation, which never ran the stock job, while a pass for shop A is under way. In
        # shop B product 502 is private by the operator's choice, and B does not lock products.
        console = self.stock_console
        root = self.engine.program_dir
        before = set(os.listdir(root))
        shop_b = self.shop_b
        shop_b.reset()
        shop_b.product_by_sku("A-100")["stock_quantity"] = 9
        shop_b.product_by_sku("A-200")["status"] = "private"
        out = tempfile.mkdtemp(prefix="quorix-archive-")

        def archive(**values):
            path = os.path.join(out, "Quorix-Konfiguration.zip")
            doc = {"woo.api.url": shop_b.url, "woo.api.key": self.encrypt("ck_test"),
                   "woo.api.secret": self.encrypt("cs_test"), "sync.stock.onlyWebArticles": True,
                   "sync.stock.lockOutOfStock": False, "sync.stock.ipcPort": str(console.port)}
            doc.update(values)
            with zipfile.ZipFile(path, "w") as zf:
                zf.writestr("config.json", json.dumps(doc))
            return path

        def waiting_lines():
            """The console lines already sent (a datagram on the loopback is there once it is sent)."""
            lines = []
            console.sock.setblocking(False)
            try:
                while True:
                    lines.append(json.loads(json.loads(console.sock.recv(65536))["_msg"])["msg"])
            except (BlockingIOError, socket.timeout):
                return lines
            finally:
                console.sock.setblocking(True)

        try:
            self.assertTrue(self.engine.call("createProfile", {}))  # as the window's start does
            self.engine.call("startSyncStock", {"interpreter": self.engine.launcher})
            console.until("Sync Lager beendet")
            self.assertEqual(self.shop.product_by_sku("A-200")["status"], "private")
            self.assertEqual(self.status("sync-stock-status.json")["lockedProducts"], [502])
            config_a = self.status("config.json")

            with self.shop.lock:
                self.shop.requests = []
            self.stock_pass_in_a_shop_request()
            # an archive the settings would refuse changes nothing: the pass goes on, the configuration stays
            refused = self.engine.call("importConfig", {"path": archive(**{"woo.api.url": [shop_b.url]})})
            self.assertIn("Feldes „URL“ (woo.api.url)", refused)
            self.assertEqual(waiting_lines(), [])
            self.assertEqual(self.status("config.json"), config_a)
            self.assertEqual(self.engine.call("importConfig", {"path": archive()}), "OK")
            self.assertTrue(self.engine.call("createProfile", {}))  # the window's reload after the import
            lines = [l["msg"] for l in console.until("Sync Lager beendet")]
            self.assertEqual(lines[0], "Sync Lager wird gestoppt, weil ein anderer Shop aktiviert wird.")
            self.assertFalse(os.path.exists(os.path.join(root, "sync-stock-status.json")))
            self.shop.stall = False
            self.shop.release.set()

            # Shop B's first pass: every article from the accounting, nothing of shop A's locks published.
            self.engine.call("startSyncStock", {"interpreter": self.engine.launcher})
            lines = [l["msg"] for l in console.until("Sync Lager beendet")]
            self.assertFalse(any("wieder veröffentlicht" in line for line in lines), lines)
            self.assertEqual(shop_b.product_by_sku("A-200")["status"], "private")
            self.assertEqual(shop_b.product_by_sku("A-100")["stock_quantity"], 12)
            self.assertEqual(shop_b.requests_to("PUT", "/wp-json/wc/v3/products/502"), [])
            self.assertEqual(self.status("sync-stock-status.json")["lockedProducts"], [])
            # the pass's job has ended: the switch below stops nothing
            while "läuft nicht" not in self.stop_job("Stock", console):
                pass

            # Shop A, active again, has its locks back: its job gives product 502 back when locking is off.
            self.assertEqual(self.engine.call("activateProfile", {"url": self.shop.url.split("//", 1)[1]}), "OK")
            self.assertTrue(self.engine.call("createProfile", {}))
            self.assertEqual(self.status("sync-stock-status.json")["lockedProducts"], [502])
            self.configure(**{"sync.stock.lockOutOfStock": False})
            self.engine.call("startSyncStock", {"interpreter": self.engine.launcher})
            lines = [l["msg"] for l in console.until("Sync Lager beendet")]
            self.assertTrue(any("1 vom Sync gesperrter Artikel wird wieder veröffentlicht" in line for line in lines),
                            lines)
            self.assertEqual(self.shop.product_by_sku("A-200")["status"], "publish")
        finally:
            console.drain()
            shutil.rmtree(out, ignore_errors=True)
            for name in set(os.listdir(root)) - before:
                if name.startswith(("config-", "status-", "sync-")):
                    os.remove(os.path.join(root, name))
            self.configure()

    def test_a_job_ends_with_its_engine_and_sends_nothing_more(self):
        # the engine is killed during a pass; the program starts a new one, which must not meet
        # a job of the old one still writing to the shop
        console = self.stock_console
        try:
            self.stock_pass_in_a_shop_request()
            self.engine.proc.kill()
            self.engine.proc.wait()
            self.engine.proc.stderr.close()
            lines = [l["msg"] for l in console.until("Sync Lager beendet")]
            self.assertEqual(lines, ["Sync Lager gestoppt; der Status wurde nicht gespeichert.", "Sync Lager beendet."])
            self.shop.stall = False
            self.shop.release.set()
            self.assertEqual([r for r in self.shop.requests if r["method"] != "GET"], [])
            self.assertFalse(os.path.exists(os.path.join(self.engine.program_dir, "sync-stock-status.json")))
        finally:
            console.drain()
            if self.engine.proc.poll() is not None:  # the next tests need an engine again
                os.remove(self.engine.pid_file)  # the killed one left its own
                self.engine.start()

    @unittest.skipIf(os.name == "nt", "the stand-in for a stuck job is a shell script")
    def test_a_job_that_does_not_end_when_asked_is_ended_with_the_same_closing_rows(self):
        # a stand-in for a job stuck where it cannot hear the stop, which names its process
        stuck = os.path.join(self.engine.program_dir, "python3-32bit", "stuck")
        pid_file = stuck + ".pid"
        with open(stuck, "w", encoding="utf-8") as fh:
            fh.write('#!/bin/sh\necho $$ > "$0.pid.new" && mv "$0.pid.new" "$0.pid"\nexec sleep 600 </dev/null\n')
        os.chmod(stuck, 0o755)
        console = self.stock_console
        try:
            # The stop is answered at once, not after the grace the engine gives the job, which here
            # outlasts the call's bound; the test then ends the job itself.
            self.engine.call("startSyncStock", {"interpreter": stuck})
            self.assertEqual(self.engine.call("stopSyncStock"), "OK")
            while not os.path.exists(pid_file):
                threading.Event().wait(0.02)
            with open(pid_file, encoding="utf-8") as fh:
                os.kill(int(fh.read()), 9)
            os.remove(pid_file)
            # a job that died without its closing rows still gets them, once
            self.assertEqual([(l["type"], l["msg"]) for l in console.until("Sync Lager beendet")],
                             [("warn", "Sync Lager gestoppt; der Status wurde nicht gespeichert."),
                              ("info", "Sync Lager beendet.")])
            self.no_job_left()
            # Once the grace is over, the engine ends the job, with the closing rows of a stop.
            with self.engine_with(QUORIX_SYNC_STOP_SECONDS="0.1"):
                self.engine.call("startSyncStock", {"interpreter": stuck})
                self.assertEqual(self.engine.call("stopSyncStock"), "OK")
                lines = console.until("Sync Lager beendet")
                self.assertEqual([(l["type"], l["msg"]) for l in lines],
                                 [("warn", "Sync Lager gestoppt; der Status wurde nicht gespeichert."),
                                  ("info", "Sync Lager beendet.")])
                self.engine.call("stopSyncStock")
                self.assertIn("läuft nicht", console.receive()["msg"])
        finally:
            console.drain()
            if os.path.exists(pid_file):
                os.remove(pid_file)

    def test_single_article_test_reports_through_the_log(self):
        console = self.stock_console
        try:
            cases = {"A-100": ("info", "Bestand 12, Preis brutto 9,90."), "  A-100 ": ("info", "Bestand 12"),
                     "X-999": ("warn", "nicht gefunden"), "": ("warn", "Artikelnummer"), None: ("warn", "Artikelnummer")}
            for sku, (kind, words) in cases.items():
                with self.subTest(sku=sku):
                    self.assertEqual(self.engine.call("testSyncStock", {"sku": sku}), "OK")
                    line = console.receive()
                    self.assertEqual(line["type"], kind, line)
                    self.assertIn(words, line["msg"])
                    if kind == "info":
                        rest = console.until("würde ändern")
                        self.assertIn("(Shop): Tasse weiß, Bestand 1.", rest[0]["msg"])
                        self.assertEqual(rest[-1]["msg"], "Artikel A-100: der Sync würde ändern: Bestand auf 12.")
            self.shop.product_by_sku("A-100").update(regular_price="8.00", tax_class="")
            self.engine.call("testSyncArticles", {"sku": "A-100"})
            self.assertEqual(self.articles_console.until("würde ändern")[-1]["msg"],
                             "Artikel A-100: der Sync würde ändern: Bestand auf 12, Preis auf 9,90.")
            # a shop that takes prices without tax would get the net price; one lacking the class, nothing
            self.shop.prices_include_tax = "no"
            self.engine.call("testSyncArticles", {"sku": "A-100"})
            self.assertEqual(self.articles_console.until("würde ändern")[-1]["msg"],
                             "Artikel A-100: der Sync würde ändern: Bestand auf 12, Preis auf 8,32.")
            self.shop.tax_classes = [c for c in self.shop.tax_classes if c["slug"] != "reduzierter-preis"]
            self.engine.call("testSyncArticles", {"sku": "A-300"})
            line = self.articles_console.until("reduzierter-preis")[-1]
            self.assertEqual(line["type"], "error")
            self.assertIn("gibt es im Shop nicht", line["msg"])
            self.assertEqual(self.shop.requests_to("PUT", "/wp-json/wc/v3/products"), [])
            self.assertEqual(self.shop.requests_to("POST", "/wp-json/wc/v3/products"), [])
        finally:
            console.drain()
            self.articles_console.drain()

    def test_article_sync_logs_to_its_console_and_creates_drafts(self):
        console = self.articles_console
        try:
            self.configure(**{"sync.articles.syncPrices": True, "sync.articles.protectRegularPrice": True,
                              "sync.articles.drafts": True, "sync.articles.protectTitle": True})
            self.engine.call("startSyncArticles", {"interpreter": self.engine.launcher})
            lines = console.until("Sync Artikel beendet")
            self.assertIn("Status gespeichert", [l["msg"] for l in lines])
            created = self.shop.product_by_sku("A-400")
            self.assertEqual((created["status"], created["name"], created["regular_price"]),
                             ("draft", "Becher grün", "7.98"))
            self.assertEqual(self.shop.product_by_sku("A-100")["regular_price"], "9.90")
            self.assertEqual(self.shop.product_by_sku("A-100")["name"], "Tasse weiß")
            self.assertEqual(self.shop.product_by_sku("A-200")["regular_price"], "14.90")  # has a sale price
            self.assertEqual(self.shop.product_by_sku("A-300")["tax_class"], "reduzierter-preis")
            self.assertIn("lastSync", self.status("sync-articles-status.json"))
        finally:
            console.drain()


class SyncLogTargetTest(unittest.TestCase):
    def test_console_address_from_config_else_the_fixed_ports(self):
        from quorix_engine.sync.log import log_target
        cases = [({}, "stock", ("127.0.0.1", 8124)), ({}, "articles", ("127.0.0.1", 8123)),
                 ({"sync.stock.ipcPort": "9000", "sync.stock.ipcIP": "::1"}, "stock", ("::1", 9000)),
                 ({"sync.stock.ipcPort": 70000}, "stock", ("127.0.0.1", 8124)),
                 ({"sync.articles.ipcPort": "x"}, "articles", ("127.0.0.1", 8123))]
        for config, kind, target in cases:
            with self.subTest(config=config, kind=kind):
                self.assertEqual(log_target(config, kind), target)


class ShopPriceTest(unittest.TestCase):
    def test_gross_price_is_rounded_half_up_to_the_cent(self):
        from quorix_engine.sync.run import SyncRun
        run = SyncRun("articles", tempfile.gettempdir(), synclog=None, settings=object())
        cases = [  # net price and tax rate as the accounting data holds them -> the shop's regular price
            (10.5, 19, "12.50"), (0.5, 19, "0.60"), (1.5, 7, "1.61"), (4.5, 19, "5.36"),
            (8.32, 19, "9.90"), (6.71, 19, "7.98"), (4.67, 7, "5.00"), (100, 19, "119.00"), (0, 19, "0.00"),
        ]
        for net, rate, price in cases:
            with self.subTest(net=net, rate=rate):
                article = {"artikelnr": "A", "bezeichnung": "A", "bestand": 1, "vk_netto": net, "steuersatz": rate}
                self.assertEqual(run._changes({}, article, None)["regular_price"], price)


def _lines():
    """A sync console that keeps its lines instead of sending them."""
    from quorix_engine.sync.log import SyncLog

    class Lines(SyncLog):
        def __init__(self):
            self.lines = []

        def send(self, msg, kind="info"):
            self.lines.append((kind, msg))

    return Lines()


class _Shop:
    """Finds every article's product; a change of the products in `failing` fails once per pass."""

    def __init__(self, failing):
        self.failing = failing
        self.changed = []

    def get_all(self, path, query):
        return [{"id": 600 + n, "sku": sku, "status": "publish", "manage_stock": True, "stock_quantity": -1}
                for n, sku in enumerate(query["sku"].split(","))]

    def request(self, method, path, query=None, body=None, **_):
        answer = []
        for change in body["update"]:
            sku = "A-%d" % ((change["id"] - 600 + 1) * 100)
            if "/products/" + sku in self.failing:
                answer.append({"id": change["id"], "error": {"code": "fake", "message": "Serverfehler"}})
            else:
                self.changed.append("/products/" + sku)
                answer.append(change)
        return {"update": answer}, {}

    def close(self):
        pass


class SyncPassTest(unittest.TestCase):
    def test_articles_that_failed_to_transfer_are_tried_again_in_the_next_pass(self):
        from quorix_engine import datasource
        from quorix_engine.sync.run import SyncRun
        root = tempfile.mkdtemp(prefix="quorix-pass-")
        db = os.path.join(root, "lexware.sqlite")
        datasource.create_demo(db, changed="2026-01-01T00:00:00")
        with open(os.path.join(root, "config.json"), "w", encoding="utf-8") as fh:
            json.dump({"woo.api.url": "https://shop.example"}, fh)
        status_path = os.path.join(root, "sync-stock-status.json")
        with open(status_path, "w", encoding="utf-8") as fh:
            json.dump({"lastSync": "2025-12-31T00:00:00", "lastSyncImages": "keep"}, fh)
        settings = type("S", (), {"field_key": "k", "accounting_database": db, "shop_timeout": 1})()
        passes = [({"/products/A-100"}, False), (set(), True)]
        for failing, complete in passes:
            with self.subTest(failing=failing):
                log, shop = _lines(), _Shop(failing)
                run = SyncRun("stock", root, log, settings)
                run._session = lambda config: shop
                self.assertEqual(run.run_pass(), complete)
                with open(status_path, encoding="utf-8") as fh:
                    status = json.load(fh)
                self.assertEqual(status["lastSyncImages"], "keep")
                # the next pass looks again at every article changed since the last complete one
                self.assertEqual(status["lastSync"] == "2025-12-31T00:00:00", not complete, log.lines)
                self.assertEqual(("info", "Status gespeichert") in log.lines, complete)
                self.assertIn("/products/A-300", shop.changed)


class DataSourceTest(unittest.TestCase):
    def test_the_accounting_file_is_opened_under_its_own_name(self):
        from quorix_engine.datasource import DataSource, create_demo
        root = tempfile.mkdtemp(prefix="quorix-data-")
        for folder in ("100%41", "a%zz", "b?c#d", "Daten 2026", "ÄÖÜ"):
            with self.subTest(folder=folder):
                path = os.path.join(root, folder, "lexware.sqlite")
                os.makedirs(os.path.dirname(path))
                create_demo(path)
                with DataSource(path) as source:
                    self.assertEqual(len(source.articles()), 5)

    def test_an_article_changed_in_the_second_the_last_pass_started_comes_again(self):
        # Times are kept to the second: a change later in that second was not seen by that pass.
        from quorix_engine.datasource import DataSource, create_demo
        path = os.path.join(tempfile.mkdtemp(prefix="quorix-data-"), "lexware.sqlite")
        create_demo(path, changed="2026-03-01T10:00:00")
        cases = {"2026-03-01T09:59:59": 4, "2026-03-01T10:00:00": 4, "2026-03-01T10:00:01": 0}
        with DataSource(path) as source:
            for last, count in cases.items():
                with self.subTest(last=last):
                    self.assertEqual(len(source.articles(changed_since=last, only_web=True)), count)


if __name__ == "__main__":
    unittest.main()
