"""Shop profiles and the configuration archive, through the real engine."""
import json
import os
import re
import shutil
import stat
import tempfile
import unittest
import unittest.mock
import warnings
import zipfile

from enginetest import SOURCE_DIR, EngineTestCase


class ProfilesArchiveTest(EngineTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.root = cls.engine.program_dir

    def setUp(self):
        for name in os.listdir(self.root):
            if name.endswith(".json"):
                os.remove(os.path.join(self.root, name))

    def write(self, name, doc):
        with open(os.path.join(self.root, name), "w", encoding="utf-8") as fh:
            json.dump(doc, fh)

    def read(self, name):
        with open(os.path.join(self.root, name), encoding="utf-8") as fh:
            return json.load(fh)

    def path_params(self):
        return {"path": self.root + os.sep + "config.json"}

    def test_profile_names_round_trip(self):
        self.write("config.json", {"woo.api.url": "https://a.b/c/", "x": 1})
        self.engine.call("createProfile", self.path_params())
        self.assertEqual(self.engine.call("activeProfileUrl", self.path_params()), "a.b/c")
        self.assertEqual(self.engine.call("listProfiles", {"path": self.root + os.sep}), ["config-a_b=c.json"])
        # another shop becomes active, then the first one is chosen again in its activation form
        self.write("config.json", {"woo.api.url": "https://shop.example.de", "x": 2})
        self.engine.call("createProfile", self.path_params())
        self.assertEqual(self.engine.call("listProfiles", {"path": self.root}),
                         ["config-a_b=c.json", "config-shop_example_de.json"])
        self.assertEqual(self.engine.call("activateProfile", {"url": "a.b=c"}), "OK")
        self.assertEqual(self.read("config.json"), {"woo.api.url": "https://a.b/c/", "x": 1})
        self.assertEqual(self.engine.call("activeProfileUrl", self.path_params()), "a.b/c")
        # deletion uses the displayed form
        self.assertEqual(self.engine.call("deleteProfile", {"url": "shop.example.de"}), "OK")
        self.assertEqual(self.engine.call("listProfiles", {"path": self.root}), ["config-a_b=c.json"])

    def test_each_shop_keeps_its_own_fetch_and_sync_dates(self):
        def status(name, key, value):
            self.write(name, {key: value})

        def dates():
            out = {}
            for name, key in (("sync-orders-status.json", "woo.api.lastSyncOrders"),
                              ("sync-stock-status.json", "lastSync"), ("sync-articles-status.json", "lastSync")):
                path = os.path.join(self.root, name)
                out[name] = self.read(name).get(key) if os.path.exists(path) else None
            return out

        # An installation from before: its dates stay with its active shop.
        self.write("config.json", {"woo.api.url": "https://shop-a.example.de"})
        status("sync-orders-status.json", "woo.api.lastSyncOrders", "2026-01-01T08:00:00")
        status("sync-stock-status.json", "lastSync", "2026-01-02T08:00:00")
        self.engine.call("createProfile", self.path_params())
        a_dates = dates()
        self.assertEqual(a_dates["sync-orders-status.json"], "2026-01-01T08:00:00")
        self.assertEqual(a_dates["sync-articles-status.json"], None)

        # Another shop saved on the settings page starts without dates.
        self.write("config.json", {"woo.api.url": "https://shop-b.example.de:8443"})
        self.engine.call("createProfile", self.path_params())
        self.assertEqual(dates(), dict.fromkeys(a_dates))
        status("sync-orders-status.json", "woo.api.lastSyncOrders", "2026-03-03T09:00:00")

        # Switching back and forth brings each shop's own dates back, in the files the program reads.
        for target, expected in (("shop-a.example.de", a_dates),
                                 ("shop-b.example.de:8443", {"sync-orders-status.json": "2026-03-03T09:00:00",
                                                             "sync-stock-status.json": None,
                                                             "sync-articles-status.json": None}),
                                 ("SHOP-A.example.de", a_dates)):
            self.assertEqual(self.engine.call("activateProfile", {"url": target}), "OK")
            self.engine.call("createProfile", self.path_params())  # as the program's reload does
            self.assertEqual(dates(), expected, target)
        # What is kept on disk is for the owner alone, and the status files keep their form.
        for name in os.listdir(self.root):
            if name.startswith(("status-", "sync-")):
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.root, name)).st_mode) & 0o077, 0, name)
        self.assertEqual(self.read("sync-orders-status.json"), {"woo.api.lastSyncOrders": "2026-01-01T08:00:00"})

        # A deleted shop takes its dates and its kept orders with it.
        self.write("sync-orders-kept.json", {"shops": {
            "shop-a.example.de": {"shop": "shop-a.example.de", "rows": [{"id": "1"}], "exported": []},
            "shop-b.example.de:8443": {"shop": "SHOP-B.example.de:8443", "rows": [{"id": "2"}], "exported": ["3"]}}})
        # Its export records not yet taken in by the program go too (taken in later, they would bring
        # its exported numbers back); the other shop's, and one that cannot be read, stay.
        records = {"sync-orders-export-1.json": {"shop": "shop-b.example.de:8443", "orders": ["3"], "written": True},
                   "sync-orders-export-2.json": {"shop": "Shop-B.example.de:8443", "orders": ["4"], "written": False},
                   "sync-orders-export-3.json": {"shop": "shop-a.example.de", "orders": ["1"], "written": True},
                   "sync-orders-export-4.json": {"shop": "shop-b.example.de", "orders": ["5"], "written": True}}
        for name, doc in records.items():
            self.write(name, doc)
        with open(os.path.join(self.root, "sync-orders-export-5.json"), "w", encoding="utf-8") as fh:
            fh.write('{"shop": "shop-b.example.de:8443", "orders": [')
        self.assertEqual(self.engine.call("deleteProfile", {"url": "shop-b.example.de:8443"}), "OK")
        self.assertEqual([n for n in os.listdir(self.root) if n.startswith("status-shop-b")], [])
        self.assertEqual(list(self.read("sync-orders-kept.json")["shops"]), ["shop-a.example.de"])
        self.assertEqual(sorted(n for n in os.listdir(self.root) if n.startswith("sync-orders-export-")),
                         ["sync-orders-export-3.json", "sync-orders-export-4.json", "sync-orders-export-5.json"])

    def test_damaged_status_files_are_set_aside_unchanged_when_the_shop_changes(self):
        self.write("config.json", {"woo.api.url": "https://shop-a.example.de"})
        self.engine.call("createProfile", self.path_params())
        damaged = {"sync-orders-status.json": b'{"woo.api.lastSyncOrders": "2026-01-01T08:0',
                   "sync-stock-status.json": b"[" * 5000 + b"]" * 5000,
                   "sync-articles-status.json": b'["lastSync"]'}
        for name, data in damaged.items():
            with open(os.path.join(self.root, name), "wb") as fh:
                fh.write(data)
        try:
            self.write("config.json", {"woo.api.url": "https://shop-b.example.de"})
            self.engine.call("createProfile", self.path_params())
            for name, data in damaged.items():
                aside = [n for n in os.listdir(self.root) if n.startswith(name + ".") and n.endswith(".defekt")]
                self.assertEqual(len(aside), 1, name)
                with open(os.path.join(self.root, aside[0]), "rb") as fh:
                    self.assertEqual(fh.read(), data, name)
                self.assertFalse(os.path.exists(os.path.join(self.root, name)), name)  # shop B has no dates
            self.assertIn("sync-orders-status.json war beschädigt", self.engine.log_text())
        finally:
            for name in os.listdir(self.root):
                if name.endswith(".defekt"):
                    os.remove(os.path.join(self.root, name))

    def test_a_damaged_store_of_a_shops_dates_is_set_aside_told_and_never_written_over(self):
        self.write("config.json", {"woo.api.url": "https://shop-a.example.de"})
        self.engine.call("createProfile", self.path_params())
        self.write("sync-orders-status.json", {"woo.api.lastSyncOrders": "2026-02-02T10:00:00"})
        self.write("config.json", {"woo.api.url": "https://shop-b.example.de"})
        self.engine.call("createProfile", self.path_params())
        # shop A's dates kept aside for it, then damaged there
        store = "status-shop-a_example_de.json"
        damaged = b'{"sync-orders-status.json": {"woo.api.lastSyncOrders": "2026-02-0'
        with open(os.path.join(self.root, store), "wb") as fh:
            fh.write(damaged)
        try:
            answer = self.engine.call("activateProfile", {"url": "shop-a.example.de"})
            aside = [n for n in os.listdir(self.root) if n.startswith(store + ".") and n.endswith(".defekt")]
            self.assertEqual(len(aside), 1)
            for words in (store + " war beschädigt", aside[0], "Shops shop-a.example.de", "beginnen deshalb leer"):
                self.assertIn(words, answer)
            self.assertFalse(os.path.exists(os.path.join(self.root, "sync-orders-status.json")))
            # Shop A's dates are kept for it again when shop B comes back: a new store, the old one untouched.
            self.write("sync-orders-status.json", {"woo.api.lastSyncOrders": "2026-03-03T09:00:00"})
            self.assertEqual(self.engine.call("activateProfile", {"url": "shop-b.example.de"}), "OK")
            self.assertEqual(self.read(store), {"sync-orders-status.json": {"woo.api.lastSyncOrders":
                                                                            "2026-03-03T09:00:00"}})
            with open(os.path.join(self.root, aside[0]), "rb") as fh:
                self.assertEqual(fh.read(), damaged)
        finally:
            for name in os.listdir(self.root):
                if name.endswith(".defekt"):
                    os.remove(os.path.join(self.root, name))

    def test_an_answer_holding_half_a_character_is_still_sent(self):
        # config.json written by hand with the JSON escape \ud800 alone in the address
        with open(os.path.join(self.root, "config.json"), "w", encoding="ascii") as fh:
            fh.write('{"woo.api.url": "https://shop\\ud800.example.de"}')
        self.assertEqual(self.engine.call("activeProfileUrl", self.path_params()), "shop\ufffd.example.de")

    def build_url(self, name):
        """The shop address the chooser shows for a listed name (its fixed mapping)."""
        name = re.sub("config-", "", name, flags=re.IGNORECASE)
        name = re.sub(r"\.json", "", name, flags=re.IGNORECASE)
        return name.replace("_", ".").replace("=", "/")

    def profile_files(self):
        return sorted(n for n in os.listdir(self.root) if n.lower().startswith("config-"))

    def test_shops_with_a_port_get_a_profile_through_save_list_activate_and_delete(self):
        cases = [("http://127.0.0.1:18555", "127.0.0.1:18555", "config-127_0_0_1#18555.json"),
                 ("https://shop.example.com:8443/de/", "shop.example.com:8443/de",
                  "config-shop_example_com#8443=de.json"),
                 ("https://shop.example.de", "shop.example.de", "config-shop_example_de.json")]
        for url, address, on_disk in cases:
            self.write("config.json", {"woo.api.url": url, "shop": address})
            self.engine.call("createProfile", self.path_params())
            self.assertEqual(self.engine.call("activeProfileUrl", self.path_params()), address)
            self.assertIn(on_disk, os.listdir(self.root))
        self.assertFalse(any(":" in n for n in os.listdir(self.root)))  # a name Windows accepts
        listed = self.engine.call("listProfiles", {"path": self.root})
        self.assertEqual([self.build_url(n) for n in listed],
                         ["127.0.0.1:18555", "shop.example.com:8443/de", "shop.example.de"])
        for url, address, on_disk in cases:
            # the chooser sends the address with its first "/" as "="
            self.assertEqual(self.engine.call("activateProfile", {"url": address.replace("/", "=", 1)}), "OK")
            self.assertEqual(self.read("config.json"), {"woo.api.url": url, "shop": address})
        self.assertEqual(self.engine.call("deleteProfile", {"url": "127.0.0.1:18555"}), "OK")
        self.assertEqual(self.profile_files(), ["config-shop_example_com#8443=de.json", "config-shop_example_de.json"])

    def test_one_shop_in_two_letter_cases_is_one_profile(self):
        self.write("config.json", {"woo.api.url": "https://Shop.Example.com", "v": 1})
        self.engine.call("createProfile", self.path_params())
        self.write("config.json", {"woo.api.url": "https://shop.example.com", "v": 2})
        self.engine.call("createProfile", self.path_params())
        self.assertEqual(self.profile_files(), ["config-Shop_Example_com.json"])
        self.assertEqual(self.read("config-Shop_Example_com.json")["v"], 2)
        self.assertEqual(len(self.engine.call("listProfiles", {"path": self.root})), 1)

        # Duplicates left by an older version: one entry (the newest file), activated and deleted as one.
        self.write("config-shop_example_com.json", {"woo.api.url": "https://shop.example.com", "v": 3})
        os.utime(os.path.join(self.root, "config-Shop_Example_com.json"), (1, 1))
        self.write("config-other_de.json", {"woo.api.url": "https://other.de"})
        self.assertEqual(self.engine.call("listProfiles", {"path": self.root}),
                         ["config-other_de.json", "config-shop_example_com.json"])
        self.assertEqual(self.engine.call("activateProfile", {"url": "SHOP.example.com"}), "OK")
        self.assertEqual(self.read("config.json")["v"], 3)
        self.assertEqual(self.engine.call("deleteProfile", {"url": "Shop.Example.com"}), "OK")
        self.assertEqual(self.profile_files(), ["config-other_de.json"])
        # the path of an address keeps its letter case: two paths, two shops
        for path in ("A", "a"):
            self.write("config.json", {"woo.api.url": "https://x.de/" + path})
            self.engine.call("createProfile", self.path_params())
        self.assertEqual(len(self.engine.call("listProfiles", {"path": self.root})), 3)

    def test_a_profile_that_cannot_be_stored_says_why_in_the_log(self):
        self.write("config.json", {"woo.api.url": "https://shop.example.de/a|b"})
        self.assertEqual(self.engine.call("createProfile", self.path_params()), "")
        self.assertEqual(self.profile_files(), [])
        self.assertIn("Kein Shop-Profil gespeichert", self.engine.log_text())

    def test_bad_profile_input_answers_and_touches_nothing_outside(self):
        self.write("config.json", {"woo.api.url": "https://a.b"})
        invalid = "ERROR: Kein gültiges Shop-Profil angegeben."
        cases = [("activateProfile", {}, invalid), ("activateProfile", {"url": ""}, invalid),
                 ("activateProfile", {"url": 5}, invalid),
                 ("activateProfile", {"url": "nicht.da"}, "ERROR: Das Shop-Profil gibt es nicht."),
                 ("activateProfile", {"url": "..\\..\\x"}, invalid),
                 ("deleteProfile", {"url": "../../python/main"}, "OK"), ("deleteProfile", {}, invalid),
                 # without a folder of its own, the program folder's configuration is the one
                 ("createProfile", {}, "config-a_b.json"), ("activeProfileUrl", {"path": "/"}, "a.b"),
                 ("listProfiles", {"path": 7}, ["config-a_b.json"])]
        for command, params, answer in cases:
            with self.subTest(command=command, params=params):
                result = self.engine.call(command, params)
                self.assertIsNotNone(result)
                self.assertNotIn("Interner Fehler", str(result))
                self.assertEqual(result, answer)
        self.assertEqual(self.read("config.json"), {"woo.api.url": "https://a.b"})
        self.assertTrue(os.path.exists(os.path.join(self.root, "python", "main.pyc")))
        self.assertEqual(self.engine.call("createProfile", {}), "config-a_b.json")

    def test_config_without_address_or_broken_gives_no_profile(self):
        for content in ("{}", "{kaputt", "[]"):
            with self.subTest(content=content):
                with open(os.path.join(self.root, "config.json"), "w", encoding="utf-8") as fh:
                    fh.write(content)
                self.assertEqual(self.engine.call("activeProfileUrl", self.path_params()), "")
                self.engine.call("createProfile", self.path_params())
                self.assertEqual(self.engine.call("listProfiles", {}), [])

    def test_archive_export_and_import_round_trip(self):
        self.write("config.json", {"woo.api.url": "https://a.b"})
        self.write("config-a_b.json", {"woo.api.url": "https://a.b"})
        # the same shop's profile left by an older version in another letter case: the newest file goes
        self.write("config-A_b.json", {"woo.api.url": "https://A.b", "alt": True})
        os.utime(os.path.join(self.root, "config-A_b.json"), (631152000, 631152000))  # 1990
        self.write("sync-stock-status.json", {"lastSync": "2026-01-01T00:00:00"})
        os.utime(os.path.join(self.root, "sync-stock-status.json"), (1, 1))  # a time before any ZIP file's
        self.write("unrelated.json", {"x": 1})
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        try:
            target = os.path.join(out, "Quorix-Konfiguration.zip")
            self.assertEqual(self.engine.call("exportConfig", {"path": target}), "OK")
            with zipfile.ZipFile(target) as zf:
                self.assertEqual(sorted(zf.namelist()),
                                 ["config-a_b.json", "config.json", "sync-stock-status.json"])
            os.remove(os.path.join(self.root, "config.json"))
            self.write("sync-stock-status.json", {"lastSync": "later"})
            self.assertEqual(self.engine.call("importConfig", {"path": target}), "OK")
            self.assertEqual(self.read("config.json"), {"woo.api.url": "https://a.b"})
            self.assertEqual(self.read("sync-stock-status.json"), {"lastSync": "2026-01-01T00:00:00"})
            # a folder that does not exist: a clear answer, no file
            result = self.engine.call("exportConfig", {"path": os.path.join(out, "nope", "Quorix-Konfiguration.zip")})
            self.assertTrue(result.startswith("ERROR"))
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def test_import_never_writes_outside_the_program_folder(self):
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        victim = os.path.join(out, "victim.json")
        try:
            archive = os.path.join(out, "evil.zip")
            with zipfile.ZipFile(archive, "w") as zf:
                zf.writestr("../evil", "{}")
                zf.writestr("../config.json", '{"evil": 1}')
                zf.writestr(victim, '{"evil": 1}')
                zf.writestr("python/main.py", "print('evil')")
                zf.writestr("sub/config.json", '{"evil": 1}')
                zf.writestr("..\\config.json", '{"evil": 1}')
                zf.writestr("config.json", '{"woo.api.url": "https://good.example"}')
            self.assertEqual(self.engine.call("importConfig", {"path": archive}), "OK")
            self.assertEqual(self.read("config.json"), {"woo.api.url": "https://good.example"})
            self.assertFalse(os.path.exists(victim))
            self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.root), "evil")))
            self.assertFalse(os.path.exists(os.path.join(self.root, "sub")))
            # beside the configuration only the name of the shop the status documents belong to
            self.assertEqual(sorted(n for n in os.listdir(self.root) if n.endswith(".json")),
                             ["config.json", "sync-status-shop.json"])
            self.assertEqual(self.read("sync-status-shop.json"), {"shop": "good.example"})
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def test_import_of_unusable_files_answers_with_a_reason(self):
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        try:
            not_zip = os.path.join(out, "text.zip")
            with open(not_zip, "w") as fh:
                fh.write("kein zip")
            empty = os.path.join(out, "empty.zip")
            zipfile.ZipFile(empty, "w").close()
            for params in ({}, {"path": ""}, {"path": os.path.join(out, "missing.zip")}, {"path": not_zip},
                           {"path": empty}, {"path": out}):
                with self.subTest(params=params):
                    self.assertTrue(self.engine.call("importConfig", params).startswith("ERROR"))
            self.assertEqual([n for n in os.listdir(self.root) if n.endswith(".json")], [])
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def test_an_archive_whose_configuration_the_settings_would_refuse_is_refused_whole(self):
        import sys
        from enginetest import PROGRAM_DIR
        sys.path.insert(0, os.path.join(PROGRAM_DIR, "python"))
        from quorix_engine import fieldcipher
        key = "5e20a7d13c84f6b9"
        good = {"woo.api.url": "https://shop.example.de", "woo.api.key": fieldcipher.encrypt("ck_gut", key),
                "woo.api.secret": fieldcipher.encrypt("cs_gut", key), "lexware.api.taxZone": "DE"}
        cases = {  # member, its JSON text, the field named, the reason's words
            "NUL in the shop address": ("config.json", json.dumps(dict(good, **{"woo.api.url": "https://shop\x00.de"})),
                                        "„URL“ (woo.api.url)", "Nullzeichen"),
            "lone surrogate in a value": ("config.json", json.dumps(good)[:-1] + ', "woo.api.company": "A\\ud800"}',
                                          "„woo.api.company“", "unvollständiges Unicode-Zeichen"),
            "NUL in a member's name": ("config.json", json.dumps(dict(good, **{"a\x00b": 1})), "„a\\u0000b“",
                                       "Nullzeichen"),
            "NUL in a profile": ("config-shop_example_de.json", json.dumps(dict(good, **{"lexware.api.taxZone": "D\x00"})),
                                 "„Steuerzone“ (lexware.api.taxZone)", "Nullzeichen"),
            "plain http": ("config.json", json.dumps(dict(good, **{"woo.api.url": "http://shop.example.de"})),
                           "„URL“ (woo.api.url)", "muss mit https:// beginnen"),
            "key without ck_": ("config.json", json.dumps(dict(good, **{"woo.api.key": fieldcipher.encrypt("abc", key)})),
                                "„Consumer Key“ (woo.api.key)", "muß mit ck_ beginnen"),
            "secret without cs_": ("config.json",
                                   json.dumps(dict(good, **{"woo.api.secret": fieldcipher.encrypt("ck_x", key)})),
                                   "„Consumer Secret“ (woo.api.secret)", "muß mit cs_ beginnen"),
            "NUL in the deciphered key": ("config.json",
                                          json.dumps(dict(good, **{"woo.api.key": fieldcipher.encrypt("ck_\x00", key)})),
                                          "„Consumer Key“ (woo.api.key)", "Nullzeichen"),
            # values of a type the page never saves under that key
            "a list as the shop address": ("config.json", json.dumps(dict(good, **{"woo.api.url": [good["woo.api.url"]]})),
                                           "„URL“ (woo.api.url)", "muss ein Text sein, ist aber eine Liste"),
            "a text for a switch": ("config.json", json.dumps(dict(good, **{"sync.articles.syncImages": "ja"})),
                                    "„sync.articles.syncImages“", "ist aber der Text „ja“"),
            "a number for a port": ("config.json", json.dumps(good)[:-1] + ', "sync.stock.ipcPort": 1e300}',
                                    "„sync.stock.ipcPort“", "ist aber die Zahl 1e+300"),
            "an object for the export folder": ("config.json", json.dumps(dict(good, **{"woo.api.exportPath": {"a": 1}})),
                                                "„Export-Pfad“ (woo.api.exportPath)", "ist aber ein Objekt"),
            "null for a field": ("config-shop_example_de.json", json.dumps(dict(good, **{"lexware.api.taxZone": None})),
                                 "„Steuerzone“ (lexware.api.taxZone)", "ist aber leer (null)"),
            "null for a switch": ("config.json", json.dumps(dict(good, **{"woo.api.updateOrders": None})),
                                  "„woo.api.updateOrders“", "Schalterwert"),
            # status documents as the program takes its own
            "NUL in the fetch date": ("sync-orders-status.json", '{"woo.api.lastSyncOrders": "2026-01-01T08:00:00\\u0000"}',
                                      "„woo.api.lastSyncOrders“", "Nullzeichen"),
            "a last sync that is no text": ("sync-articles-status.json", '{"lastSync": 20260101}',
                                            "„lastSync“", "muss ein Datum als Text sein, ist aber die Zahl 20260101"),
        }
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        try:
            self.write("config.json", {"woo.api.url": "https://bisher.example.de"})
            self.write("sync-stock-status.json", {"lastSync": "2026-01-01T00:00:00"})
            before = self.json_files()
            for name, (member, text, field, words) in cases.items():
                with self.subTest(name):
                    archive = os.path.join(out, "Quorix-Konfiguration.zip")
                    with zipfile.ZipFile(archive, "w") as zf:
                        zf.writestr("sync-stock-status.json", '{"lastSync": "2030-01-01T00:00:00"}')
                        if member != "config.json":
                            zf.writestr("config.json", json.dumps(good))
                        zf.writestr(member, text)
                    result = self.engine.call("importConfig", {"path": archive})
                    self.assertTrue(result.startswith("ERROR: Das Archiv wurde nicht importiert, es wurde nichts "
                                                      "geändert: In %s " % member), result)
                    self.assertIn("Feldes %s" % field, result)
                    self.assertIn(words, result)
                    self.assertEqual(self.json_files(), before)
                    self.assertEqual(self.temp_files(), [])
            # Two members for one file: which is meant nobody can tell, and neither is taken.
            for first, second in (("config.json", "CONFIG.JSON"), ("sync-stock-status.json", "Sync-Stock-Status.json"),
                                  ("config-shop_example_de.json", "config-shop_example_de.json"),
                                  ("config-shop_example_de.json", "config-Shop_Example_DE.json")):
                with self.subTest(twice=second):
                    with zipfile.ZipFile(archive, "w") as zf:
                        zf.writestr("config.json", json.dumps(good))
                        if first != "config.json":
                            zf.writestr(first, json.dumps(good) if first.startswith("config") else "{}")
                        with warnings.catch_warnings():
                            warnings.simplefilter("ignore")  # the zip module warns of the doubled name
                            zf.writestr(second, json.dumps(dict(good, **{"woo.api.url": "https://anders.example.de"}))
                                        if second.lower().startswith("config") else "{}")
                    result = self.engine.call("importConfig", {"path": archive})
                    self.assertEqual(result, "ERROR: Das Archiv wurde nicht importiert, es wurde nichts geändert: Es "
                                             "enthält %s zweimal (als %s und als %s)." % (first, first, second))
                    self.assertEqual(self.json_files(), before)
            # What the settings take, empty fields, a key of another installation and a folder whose name
            # joins its letters included, is imported; a shop's profile goes over its file of another letter case.
            accepted = {"woo.api.url": "https://shop.example.de", "woo.api.key": "", "woo.api.secret":
                        fieldcipher.encrypt("cs_fremd", "0123456789abcdef"),
                        "sync.articles.pathImages": "C:\\Bilder\\\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645"}
            self.write("config-Shop_Example_DE.json", {"alt": True})
            with zipfile.ZipFile(archive, "w") as zf:
                zf.writestr("config.json", json.dumps(accepted))
                zf.writestr("config-shop_example_de.json", json.dumps(accepted))
            self.assertEqual(self.engine.call("importConfig", {"path": archive}), "OK")
            self.assertEqual(self.read("config.json"), accepted)
            # (the settings of the shop active before are kept in its profile)
            self.assertEqual(self.profile_files(), ["config-Shop_Example_DE.json", "config-bisher_example_de.json"])
            self.assertEqual(self.read("config-bisher_example_de.json"), {"woo.api.url": "https://bisher.example.de"})
            self.assertEqual(self.read("config-Shop_Example_DE.json"), accepted)
            # A shop on this computer, which the engine reaches without TLS: its installation's archive
            # imports again.
            for url in ("http://127.0.0.1:8080", "http://localhost/shop", "HTTP://[::1]:8443"):
                with self.subTest(url):
                    with zipfile.ZipFile(archive, "w") as zf:
                        zf.writestr("config.json", json.dumps(dict(accepted, **{"woo.api.url": url})))
                    self.assertEqual(self.engine.call("importConfig", {"path": archive}), "OK")
                    self.assertEqual(self.read("config.json")["woo.api.url"], url)
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def test_one_rule_for_folder_paths_on_the_settings_page_the_export_and_the_import(self):
        # The cases the settings page's test reads too: what the page saves, the archive restores; what it
        # refuses, neither the export nor the import takes.
        with open(os.path.join(SOURCE_DIR, "tests", "common", "folder_paths.json"), encoding="utf-8") as fh:
            table = json.load(fh)["cases"]
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        target = os.path.join(out, "Quorix-Konfiguration.zip")
        try:
            for case in table:
                for key, field in (("woo.api.exportPath", "„Export-Pfad“ (woo.api.exportPath)"),
                                   ("sync.articles.pathImages", "„Pfad Artikelbilder“ (sync.articles.pathImages)")):
                    with self.subTest(case["name"], key=key):
                        self.setUp()
                        if os.path.exists(target):
                            os.remove(target)
                        doc = {"woo.api.url": "https://shop.example.de", key: case["path"]}
                        self.write("config.json", doc)
                        result = self.engine.call("exportConfig", {"path": target})
                        if not case["refused"]:
                            self.assertEqual(result, "OK")
                            self.setUp()
                            self.assertEqual(self.engine.call("importConfig", {"path": target}), "OK")
                            self.assertEqual(self.read("config.json"), doc)
                            continue
                        why = ("In config.json nehmen die Einstellungen den Wert des Feldes %s nicht an. Er enthält "
                               "Zeichen, die in keinem Ordnerpfad stehen (%s)." % (field, case["refused"]))
                        self.assertEqual(result, "ERROR: Das Archiv wurde nicht gespeichert: " + why)
                        self.assertFalse(os.path.exists(target))
                        with zipfile.ZipFile(target, "w") as zf:
                            zf.writestr("config.json", json.dumps(doc))
                        self.setUp()
                        self.assertEqual(self.engine.call("importConfig", {"path": target}),
                                         "ERROR: Das Archiv wurde nicht importiert, es wurde nichts geändert: " + why)
                        self.assertEqual(self.json_files(), {})
        finally:
            shutil.rmtree(out, ignore_errors=True)

    @unittest.skipIf(os.name == "nt", "symbolic links need rights of their own on Windows")
    def test_the_export_reads_the_programs_files_as_the_engine_reads_every_file(self):
        # A link stands in the place of one of the files the archive carries: what it leads to is never packed.
        outside = tempfile.mkdtemp(prefix="quorix-outside-")
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        target = os.path.join(out, "Quorix-Konfiguration.zip")
        try:
            with open(os.path.join(outside, "fremd.json"), "w", encoding="utf-8") as fh:
                json.dump({"lastSync": "2026-01-01T00:00:00", "geheim": "fremde Daten"}, fh)
            for name in ("config.json", "sync-stock-status.json", "config-shop_example_de.json",
                         "status-anderer_example_de.json"):
                with self.subTest(name):
                    self.setUp()
                    if name != "config.json":
                        self.write("config.json", {"woo.api.url": "https://shop.example.de"})
                    os.symlink(os.path.join(outside, "fremd.json"), os.path.join(self.root, name))
                    self.assertEqual(self.engine.call("exportConfig", {"path": target}),
                                     "ERROR: Das Archiv wurde nicht gespeichert: %s wird nicht gelesen. Grund: An ihrer "
                                     "Stelle steht ein Link; ihm wird nicht gefolgt." % name)
                    self.assertFalse(os.path.exists(target))
                    os.remove(os.path.join(self.root, name))
        finally:
            shutil.rmtree(outside, ignore_errors=True)
            shutil.rmtree(out, ignore_errors=True)

    def test_an_archive_with_a_file_the_program_cannot_read_is_refused_naming_it(self):
        # Shop A is active: its stock job has made product 41 private. The archive is shop B's, one of its
        # files damaged: nothing of it may take A's place, B's status documents least of all.
        shop_b = json.dumps({"woo.api.url": "https://shop-b.example.de"})
        padding = json.dumps({"woo.api.url": "https://shop-b.example.de", "x": "y" * (1024 * 1024 + 100000)})
        many_values = '{"lockedProducts": [' + "1," * 2100000 + "1]}"
        cases = {  # member, its bytes, the words of the answer after "geändert: "
            "configuration no JSON": ("config.json", b'{"woo.api.url": "https://shop-b.example.de",',
                                      "config.json ist keine gültige JSON-Datei (Fehler in Zeile 1, Spalte 45)."),
            "configuration a list": ("config.json", b'[{"woo.api.url": "https://shop-b.example.de"}]',
                                     "config.json enthält kein JSON-Objekt mit Feldern, sondern eine Liste."),
            "configuration over its size": ("config.json", padding.encode(),
                                            "config.json ist 1,1 MB groß; ein Archiv nimmt diese Datei bis 1 MB auf."),
            "NaN in the configuration": ("config.json", shop_b[:-1].encode() + b', "lexware.api.revenueStandard": NaN}',
                                         "In config.json nehmen die Einstellungen den Wert des Feldes "
                                         "„lexware.api.revenueStandard“ nicht an. Er ist „NaN“, das ist keine Zahl, "
                                         "die JSON kennt."),
            "a profile no JSON": ("config-shop-b_example_de.json", b"{kaputt",
                                  "config-shop-b_example_de.json ist keine gültige JSON-Datei"),
            "Infinity deep in a status document": (
                "sync-articles-status.json",
                b'{"syncedImages": {"A-1.jpg": {"sig": "1:2", "media": -Infinity, "done": true}}}',
                "In sync-articles-status.json nimmt Quorix den Wert des Feldes „syncedImages“ nicht an. Er enthält bei "
                "„A-1.jpg“ › „media“ „-Infinity“, das ist keine Zahl, die JSON kennt."),
            "a number past any float in a status document": (
                "sync-stock-status.json", b'{"lockedProducts": [1e400]}',
                "Feldes „lockedProducts“ nicht an. Er enthält bei „0“ eine Zahl, die zu groß ist"),
            "broken UTF-8 in a status document": (
                "sync-stock-status.json", b'{"lastSync": "2026-01-01T00:00:00", "retryArticles": ["T\xfcR-1"]}',
                "In sync-stock-status.json nimmt Quorix den Wert des Feldes „retryArticles“ nicht an. Er enthält bei "
                "„0“ Bytes, die kein UTF-8-Text sind."),
            "a status document no JSON": ("sync-orders-status.json", b"not json",
                                          "sync-orders-status.json ist keine gültige JSON-Datei"),
            "a status document over its size": (
                "sync-articles-status.json", b'{"x": "' + b"y" * (32 * 1024 * 1024 + 1) + b'"}',
                "sync-articles-status.json ist 32,1 MB groß; ein Archiv nimmt diese Datei bis 32 MB auf."),
            "a status document with too many values": (
                "sync-stock-status.json", many_values.encode(),
                "sync-stock-status.json enthält mehr Werte, als ein Archiv aufnimmt (mehr als 2.097.152)."),
            "a store of another shop's status documents with a date that is no text": (
                "status-shop-c_example_de.json", b'{"sync-stock-status.json": {"lastSync": 2026}}',
                "In status-shop-c_example_de.json nimmt Quorix den Wert des Feldes „sync-stock-status.json“ nicht an. "
                "Bei „lastSync“: Er muss ein Datum als Text sein, ist aber die Zahl 2026."),
        }
        self.write("config.json", {"woo.api.url": "https://shop-a.example.de"})
        self.engine.call("createProfile", self.path_params())
        self.write("sync-stock-status.json", {"lastSync": "2026-01-02T08:00:00", "lockedProducts": [41]})
        before = self.json_files()
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        try:
            archive = os.path.join(out, "Quorix-Konfiguration.zip")
            for name, (member, data, words) in cases.items():
                with self.subTest(name):
                    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zf:
                        if member != "config.json":
                            zf.writestr("config.json", shop_b)
                        zf.writestr(member, data)
                        if member != "sync-stock-status.json":
                            zf.writestr("sync-stock-status.json", '{"lastSync": "2030-01-01T00:00:00"}')
                    result = self.engine.call("importConfig", {"path": archive})
                    self.assertTrue(result.startswith("ERROR: Das Archiv wurde nicht importiert, es wurde nichts "
                                                      "geändert: "), result)
                    self.assertIn(words, result)
                    self.assertEqual(self.json_files(), before)
                    self.assertEqual(self.temp_files(), [])
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def test_an_imported_configuration_brings_only_its_own_shops_dates(self):
        # Shop A has synced here: its fetch date, the products its stock job made private, what its article
        # job retries and which images went up. An archive of another configuration is imported, then the
        # profile is registered as the window's reload does.
        status = ("sync-orders-status.json", "sync-stock-status.json", "sync-articles-status.json")
        a_docs = {"sync-orders-status.json": {"woo.api.lastSyncOrders": "2026-01-01T08:00:00"},
                  "sync-stock-status.json": {"lastSync": "2026-01-02T08:00:00", "lockedProducts": [41],
                                             "retryArticles": ["A-7"]},
                  "sync-articles-status.json": {"lastSync": "2026-01-03T08:00:00",
                                                "syncedImages": {"A-1.jpg": {"sig": "1:2", "media": 9, "done": True}}}}
        b_kept = {"sync-orders-status.json": {"woo.api.lastSyncOrders": "2025-05-05T05:00:00"},
                  "sync-stock-status.json": {"lastSync": "2025-05-06T05:00:00", "lockedProducts": [77]}}
        b_archived = {"lastSync": "2030-01-01T00:00:00"}
        shop_a = {"woo.api.url": "https://shop-a.example.de", "lexware.api.taxZone": "DE"}
        shop_b = {"woo.api.url": "https://shop-b.example.de/de", "lexware.api.taxZone": "AT"}
        cases = {  # archive members, whether shop B has been active here before, live documents afterwards
            "another shop without documents": ({"config.json": shop_b}, False, {}),
            "another shop with its own": ({"config.json": shop_b, "sync-stock-status.json": b_archived}, False,
                                          {"sync-stock-status.json": b_archived}),
            # what shop B's stock job had made private here stays known to it
            "another shop with some of its own and some kept here": (
                {"config.json": shop_b, "sync-stock-status.json": b_archived}, True,
                {"sync-orders-status.json": b_kept["sync-orders-status.json"],
                 "sync-stock-status.json": dict(b_archived, lockedProducts=[77])}),
            "another shop kept here": ({"config.json": shop_b}, True, b_kept),
            "a configuration without a shop": ({"config.json": {"lexware.api.taxZone": "AT"}}, False, {}),
            "the same shop": ({"config.json": dict(shop_a, **{"lexware.api.taxZone": "CH"}),
                               "sync-orders-status.json": {"woo.api.lastSyncOrders": "2030-02-02T00:00:00"}}, False,
                              dict(a_docs, **{"sync-orders-status.json": {"woo.api.lastSyncOrders":
                                                                          "2030-02-02T00:00:00"}})),
            # the active shop's: its dates from the archive, its images that went up remembered
            "no configuration": ({"sync-articles-status.json": b_archived}, False,
                                 dict(a_docs, **{"sync-articles-status.json": dict(
                                     b_archived, syncedImages=a_docs["sync-articles-status.json"]["syncedImages"])})),
        }

        def live():
            return {n: self.read(n) for n in status if os.path.exists(os.path.join(self.root, n))}

        out = tempfile.mkdtemp(prefix="quorix-archive-")
        try:
            for name, (members, b_before, expected) in cases.items():
                with self.subTest(name):
                    self.setUp()
                    for stale in os.listdir(self.root):
                        if stale.endswith(".defekt"):
                            os.remove(os.path.join(self.root, stale))
                    if b_before:  # shop B was the active one here once, then shop A again
                        self.write("config.json", shop_b)
                        self.engine.call("createProfile", self.path_params())
                        for doc_name, doc in b_kept.items():
                            self.write(doc_name, doc)
                    self.write("config.json", shop_a)
                    self.engine.call("createProfile", self.path_params())
                    for doc_name, doc in a_docs.items():
                        self.write(doc_name, doc)
                    archive = os.path.join(out, "Quorix-Konfiguration.zip")
                    with zipfile.ZipFile(archive, "w") as zf:
                        for member, doc in members.items():
                            zf.writestr(member, json.dumps(doc))
                    self.assertEqual(self.engine.call("importConfig", {"path": archive}), "OK")
                    self.engine.call("createProfile", self.path_params())
                    self.assertEqual(live(), expected)
                    self.assertEqual(self.read("config.json"), members.get("config.json", shop_a))
                    # shop A, active again, has its own dates back, the products its job locked among them
                    self.assertEqual(self.engine.call("activateProfile", {"url": "shop-a.example.de"}), "OK")
                    self.engine.call("createProfile", self.path_params())
                    self.assertEqual(live(), expected if "config.json" not in members or
                                     members["config.json"].get("woo.api.url") == shop_a["woo.api.url"] else a_docs)
                    self.assertEqual(self.temp_files(), [])
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def test_an_older_backup_does_not_set_the_fetch_date_of_the_orders_back_and_says_so(self):
        # The orders fetched until the date in place are kept here (listed, or kept as exported), not in
        # the archive: the archive's earlier date would list the orders exported since again.
        shop_a = {"woo.api.url": "https://shop-a.example.de"}
        shop_b = {"woo.api.url": "https://shop-b.example.de"}

        def orders(date):
            return {"woo.api.lastSyncOrders": date}

        # archive's configuration, archive's orders status, shop B's kept one, in place, afterwards, and what
        # the user is told: the date kept and the archive's that was not taken
        cases = {
            "an older backup": (shop_a, orders("2026-01-01T08:00:00"), None, orders("2026-03-01T08:00:00"),
                                orders("2026-03-01T08:00:00"), ("01.03.2026 08:00:00", "(01.01.2026 08:00:00)")),
            "a later one": (shop_a, orders("2026-04-01T08:00:00"), None, orders("2026-03-01T08:00:00"),
                            orders("2026-04-01T08:00:00"), None),
            "one in another form": (shop_a, orders("01.01.2026 08:00"), None, orders("2026-03-01 08:00"),
                                    orders("2026-03-01 08:00"), ("01.03.2026 08:00:00", "(01.01.2026 08:00:00)")),
            "one without a date": (shop_a, orders(""), None, orders("2026-03-01T08:00:00"),
                                   orders("2026-03-01T08:00:00"), ("01.03.2026 08:00:00", "leeren Datums")),
            "one with a date that cannot be read": (shop_a, orders("morgen"), None, orders("2026-03-01T08:00:00"),
                                                    orders("2026-03-01T08:00:00"), ("01.03.2026 08:00:00", "„morgen“")),
            "none in place": (shop_a, orders("2026-01-01T08:00:00"), None, None, orders("2026-01-01T08:00:00"), None),
            "no date in place that can be read": (shop_a, orders("2026-01-01T08:00:00"), None, orders("gestern"),
                                                  orders("2026-01-01T08:00:00"), None),
            "another shop kept here": (shop_b, orders("2026-01-01T08:00:00"), orders("2026-02-01T08:00:00"),
                                       orders("2026-03-01T08:00:00"), orders("2026-02-01T08:00:00"),
                                       ("01.02.2026 08:00:00", "(01.01.2026 08:00:00)")),
            "no configuration": (None, orders("2026-01-01T08:00:00"), None, orders("2026-03-01T08:00:00"),
                                 orders("2026-03-01T08:00:00"), ("01.03.2026 08:00:00", "(01.01.2026 08:00:00)")),
        }
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        self.addCleanup(shutil.rmtree, out, True)
        archive = os.path.join(out, "Quorix-Konfiguration.zip")
        for name, (config, archived, b_kept, in_place, expected, told) in cases.items():
            # asked for notes, and as a caller that knows only "OK"
            for notes in (True, False):
                with self.subTest(name, notes=notes):
                    self.setUp()
                    if b_kept:  # shop B was active here once, then shop A again
                        self.write("config.json", shop_b)
                        self.engine.call("createProfile", self.path_params())
                        self.write("sync-orders-status.json", b_kept)
                    self.write("config.json", shop_a)
                    self.engine.call("createProfile", self.path_params())
                    if in_place:
                        self.write("sync-orders-status.json", in_place)
                    with zipfile.ZipFile(archive, "w") as zf:
                        if config:
                            zf.writestr("config.json", json.dumps(config))
                        zf.writestr("sync-orders-status.json", json.dumps(archived))
                    params = {"path": archive, "notes": True} if notes else {"path": archive}
                    answer = self.engine.call("importConfig", params)
                    self.assertEqual(self.read("sync-orders-status.json"), expected)
                    if not notes:
                        self.assertEqual(answer, "OK")
                        continue
                    self.assertEqual(answer["result"], "OK")
                    if told is None:
                        self.assertEqual(answer["notes"], [])
                        continue
                    self.assertEqual(len(answer["notes"]), 1, answer)
                    note = answer["notes"][0]
                    for words in ("Abrufdatum der Bestellungen bleibt beim " + told[0], told[1],
                                  "erneut als neu aufgelistet", "im Feld „Letzter Abruf“"):
                        self.assertIn(words, note)

    def test_the_user_is_told_of_a_damaged_file_the_import_set_aside(self):
        self.write("config.json", {"woo.api.url": "https://shop-a.example.de"})
        self.engine.call("createProfile", self.path_params())
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        self.addCleanup(shutil.rmtree, out, True)
        archive = os.path.join(out, "Quorix-Konfiguration.zip")
        with zipfile.ZipFile(archive, "w") as zf:
            zf.writestr("sync-stock-status.json", '{"lastSync": "2026-01-02T08:00:00"}')
            zf.writestr("config-c_d.json", '{"neu": true}')
        damaged = b'{"lastSync": "2026-03-0'

        def set_aside():
            return [n for n in os.listdir(self.root) if n.startswith("sync-stock-status.json.")
                    and n.endswith(".defekt")]

        def damage():
            for name in set_aside():
                os.remove(os.path.join(self.root, name))
            with open(os.path.join(self.root, "sync-stock-status.json"), "wb") as fh:
                fh.write(damaged)
        self.addCleanup(lambda: [os.remove(os.path.join(self.root, name)) for name in set_aside()])

        # imported: the note names the file and where it lies now
        damage()
        answer = self.engine.call("importConfig", {"path": archive, "notes": True})
        self.assertEqual(answer["result"], "OK")
        self.assertEqual(self.read("sync-stock-status.json"), {"lastSync": "2026-01-02T08:00:00"})
        self.assertEqual(len(set_aside()), 1)
        self.assertEqual(len(answer["notes"]), 1, answer)
        self.assertIn("sync-stock-status.json war beschädigt und wurde unverändert als %s beiseitegelegt."
                      % set_aside()[0], answer["notes"][0])
        # not imported: the reason, then what was set aside all the same
        damage()
        os.remove(os.path.join(self.root, "config-c_d.json"))
        os.makedirs(os.path.join(self.root, "config-c_d.json"))
        try:
            answer = self.engine.call("importConfig", {"path": archive, "notes": True})
        finally:
            os.rmdir(os.path.join(self.root, "config-c_d.json"))
        self.assertTrue(answer.startswith("ERROR: Der Import wurde abgebrochen"), answer)
        self.assertEqual(len(set_aside()), 1)
        self.assertTrue(answer.endswith("sync-stock-status.json war beschädigt und wurde unverändert als %s "
                                        "beiseitegelegt." % set_aside()[0]), answer)

    def test_a_damaged_store_of_the_imported_shop_is_told_with_what_takes_its_place(self):
        # Shop B's kept dates are damaged; the archive brings B's configuration, with or without dates
        # of its own: the note says which dates hold then.
        self.write("config.json", {"woo.api.url": "https://shop-b.example.de"})
        self.engine.call("createProfile", self.path_params())
        b_config = self.read("config.json")
        self.write("config.json", {"woo.api.url": "https://shop-a.example.de"})
        self.engine.call("createProfile", self.path_params())
        store = "status-shop-b_example_de.json"
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        self.addCleanup(shutil.rmtree, out, True)
        self.addCleanup(lambda: [os.remove(os.path.join(self.root, n)) for n in os.listdir(self.root)
                                 if n.endswith(".defekt")])
        for brings, said, date in ((True, "wurden deshalb nicht übernommen; es gelten die des Archivs", "2026-01-02T08:00:00"),
                                   (False, "beginnen deshalb leer", None)):
            with self.subTest(brings_dates=brings):
                self.engine.call("activateProfile", {"url": "shop-a.example.de"})
                with open(os.path.join(self.root, store), "wb") as fh:
                    fh.write(b'{"sync-orders-status.json": {"woo.api.lastSyncOrders": "2026-0')
                archive = os.path.join(out, "Quorix-Konfiguration.zip")
                with zipfile.ZipFile(archive, "w") as zf:
                    zf.writestr("config.json", json.dumps(b_config))
                    if brings:
                        zf.writestr("sync-orders-status.json", json.dumps({"woo.api.lastSyncOrders": date}))
                answer = self.engine.call("importConfig", {"path": archive, "notes": True})
                self.assertEqual(answer["result"], "OK", answer)
                told = " ".join(answer["notes"])
                self.assertIn("Shops shop-b.example.de (Abholdatum, letzter Lager- und Artikel-Sync) " + said, told)
                orders = os.path.join(self.root, "sync-orders-status.json")
                self.assertEqual(self.read("sync-orders-status.json") if os.path.exists(orders) else None,
                                 {"woo.api.lastSyncOrders": date} if date else None)

    def test_the_archive_gives_status_documents_only_to_their_own_shop(self):
        # Shop A's dates and the product its stock job made private are live; config.json is then changed
        # by hand (the "Konfiguration" link opens it) and exported before the program loads it again.
        shop_a = {"woo.api.url": "https://shop-a.example.de"}
        shop_b = {"woo.api.url": "https://shop-b.example.de"}
        a_stock = {"lastSync": "2026-03-01T00:00:00", "lockedProducts": [5],
                   "lockedSince": {"5": "2026-02-01T00:00:00.000000Z"}}
        b_stock = {"lastSync": "2025-05-05T05:00:00", "lockedProducts": [77]}
        # restored, the locks are the archive's word, made by no job here: the job here has not seen those
        # products as it leaves one
        a_restored = dict(a_stock, lockedBy={"unknown": [5]})
        b_restored = dict(b_stock, lockedBy={"unknown": [77]})
        cases = {  # config.json when exported, shop B active here before, whether the live documents name
                   # their shop; the live ones after the import
            "another shop": (shop_b, False, True, {}),
            "another shop with its own kept here": (shop_b, True, True, {"sync-stock-status.json": b_restored}),
            "no shop": ({"lexware.api.taxZone": "DE"}, False, True, {}),
            "the same shop": (dict(shop_a, **{"lexware.api.taxZone": "AT"}), False, True,
                              {"sync-stock-status.json": a_restored}),
            # an installation from before shops kept their own: the documents are the configuration's shop's
            "another shop, no shop named": (shop_b, False, False, {"sync-stock-status.json": a_restored}),
        }
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        self.addCleanup(shutil.rmtree, out, True)
        archive = os.path.join(out, "Quorix-Konfiguration.zip")
        for name, (edited, b_before, owned, expected) in cases.items():
            with self.subTest(name):
                self.setUp()
                if b_before:
                    self.write("config.json", shop_b)
                    self.engine.call("createProfile", self.path_params())
                    self.write("sync-stock-status.json", b_stock)
                self.write("config.json", shop_a)
                self.engine.call("createProfile", self.path_params())
                self.write("sync-stock-status.json", a_stock)
                if not owned:
                    os.remove(os.path.join(self.root, "sync-status-shop.json"))
                self.write("config.json", edited)
                self.assertEqual(self.engine.call("exportConfig", {"path": archive}), "OK")
                # restored into a new installation
                self.setUp()
                self.assertEqual(self.engine.call("importConfig", {"path": archive}), "OK")
                self.engine.call("createProfile", self.path_params())
                live = {n: self.read(n) for n in ("sync-stock-status.json",)
                        if os.path.exists(os.path.join(self.root, n))}
                self.assertEqual(live, expected)
                if owned:  # shop A, active again, has its lock back
                    self.assertEqual(self.engine.call("activateProfile", {"url": "shop-a.example.de"}), "OK")
                    self.assertEqual(self.read("sync-stock-status.json"), a_restored)
                    if b_before:  # and so has shop B
                        self.assertEqual(self.engine.call("activateProfile", {"url": "shop-b.example.de"}), "OK")
                        self.assertEqual(self.read("sync-stock-status.json"), b_restored)

    def json_files(self):
        """Every JSON file of the program folder with its content."""
        result = {}
        for name in sorted(os.listdir(self.root)):
            if name.endswith(".json") and os.path.isfile(os.path.join(self.root, name)):
                with open(os.path.join(self.root, name), "rb") as fh:
                    result[name] = fh.read()
        return result

    def temp_files(self):
        return [n for n in os.listdir(self.root) if n.endswith(".tmp")]

    def test_export_writes_only_its_own_archive(self):
        self.write("config.json", {"woo.api.url": "https://a.b"})
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        try:
            victim = os.path.join(out, "wichtig.txt")
            with open(victim, "w") as fh:
                fh.write("wichtig")
            not_archive = os.path.join(out, "andere", "Quorix-Konfiguration.zip")
            os.makedirs(os.path.dirname(not_archive))
            with open(not_archive, "w") as fh:
                fh.write("kein Archiv")
            foreign_zip = os.path.join(out, "fremd", "Quorix-Konfiguration.zip")
            os.makedirs(os.path.dirname(foreign_zip))
            with zipfile.ZipFile(foreign_zip, "w") as zf:
                zf.writestr("bericht.docx", "fremd")
            folder_named_so = os.path.join(out, "ordner", "Quorix-Konfiguration.zip")
            os.makedirs(folder_named_so)
            before = self.json_files()
            cases = {
                "relative config.json": "config.json",
                "relative archive name": "Quorix-Konfiguration.zip",
                "config.json by full path": os.path.join(self.root, "config.json"),
                "another file": victim,
                "existing file of that name that is no archive": not_archive,
                "existing zip that holds other files": foreign_zip,
                "folder of that name": folder_named_so,
                "backslash form of another file": victim.replace("/", "\\"),
            }
            for name, path in cases.items():
                with self.subTest(name):
                    result = self.engine.call("exportConfig", {"path": path})
                    self.assertTrue(result.startswith("ERROR: "), result)
            self.assertEqual(self.json_files(), before)
            with open(victim) as fh:
                self.assertEqual(fh.read(), "wichtig")
            with open(not_archive) as fh:
                self.assertEqual(fh.read(), "kein Archiv")
            with zipfile.ZipFile(foreign_zip) as zf:
                self.assertEqual(zf.namelist(), ["bericht.docx"])
            self.assertFalse(os.path.exists(os.path.join(self.root, "python", "Quorix-Konfiguration.zip")))
            # The form the program sends, also with a doubled separator, and over an earlier archive.
            target = os.path.join(out, "Quorix-Konfiguration.zip")
            for path in (out + "\\Quorix-Konfiguration.zip", out + "/\\Quorix-Konfiguration.zip"):
                with self.subTest(path=path):
                    self.assertEqual(self.engine.call("exportConfig", {"path": path}), "OK")
                    with zipfile.ZipFile(target) as zf:
                        self.assertEqual(zf.namelist(), ["config.json"])
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def test_files_that_can_hold_secrets_are_for_their_owner_alone(self):
        # The configuration, the profiles, the status documents and the archive hold the shop's access
        # data (or belong with it): written new or over a file that others could read, they are 0600.
        def mode(path):
            return stat.S_IMODE(os.stat(path).st_mode)

        self.write("config.json", {"woo.api.url": "https://a.b", "woo.api.key": "geheim"})
        self.write("sync-stock-status.json", {"lastSync": "2026-01-01T00:00:00"})
        for name in ("config.json", "sync-stock-status.json"):
            os.chmod(os.path.join(self.root, name), 0o644)
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        try:
            target = os.path.join(out, "Quorix-Konfiguration.zip")
            self.assertEqual(self.engine.call("exportConfig", {"path": target}), "OK")
            self.assertEqual(mode(target), 0o600)
            os.chmod(target, 0o644)
            self.assertEqual(self.engine.call("exportConfig", {"path": target}), "OK")
            self.assertEqual(mode(target), 0o600)
            self.assertEqual(self.engine.call("importConfig", {"path": target}), "OK")
            for name in ("config.json", "sync-stock-status.json"):
                self.assertEqual(mode(os.path.join(self.root, name)), 0o600, name)
            self.assertEqual(self.engine.call("createProfile", self.path_params()), "config-a_b.json")
            self.assertEqual(mode(os.path.join(self.root, "config-a_b.json")), 0o600)
            os.chmod(os.path.join(self.root, "config-a_b.json"), 0o666)
            self.assertEqual(self.engine.call("createProfile", self.path_params()), "config-a_b.json")
            self.assertEqual(mode(os.path.join(self.root, "config-a_b.json")), 0o600)
            os.chmod(os.path.join(self.root, "config.json"), 0o644)
            self.assertEqual(self.engine.call("activateProfile", {"url": "a.b"}), "OK")
            self.assertEqual(mode(os.path.join(self.root, "config.json")), 0o600)
            self.assertEqual(self.temp_files(), [])
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def test_archive_past_the_limits_is_refused_with_nothing_written(self):
        self.write("config.json", {"alt": True})
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        try:
            big = json.dumps({"x": "y" * (90 * 1024 * 1024)}).encode()
            cases = {
                "too many entries": [("config-shop%d.json" % n, b"{}") for n in range(300)],
                "too much in total": [("status-shop%d_de.json" % n, big) for n in range(3)],
            }
            for name, entries in cases.items():
                with self.subTest(name):
                    archive = os.path.join(out, "bombe.zip")
                    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zf:
                        zf.writestr("config.json", '{"neu": true}')
                        for member, data in entries:
                            zf.writestr(member, data)
                    self.assertLess(os.path.getsize(archive), 1024 * 1024)
                    before = self.json_files()
                    result = self.engine.call("importConfig", {"path": archive})
                    self.assertTrue(result.startswith("ERROR: "), result)
                    self.assertIn("nichts importiert", result)
                    self.assertEqual(self.json_files(), before)
                    self.assertEqual(self.temp_files(), [])
            # a file of the program past what an archive takes: no archive that its import would refuse
            with open(os.path.join(self.root, "sync-articles-status.json"), "wb") as fh:
                fh.write(b'{"x": "' + b"y" * (32 * 1024 * 1024) + b'"}')
            target = os.path.join(out, "Quorix-Konfiguration.zip")
            self.assertEqual(self.engine.call("exportConfig", {"path": target}),
                             "ERROR: Das Archiv wurde nicht gespeichert: sync-articles-status.json ist 32,1 MB groß; ein "
                             "Archiv nimmt diese Datei bis 32 MB auf.")
            self.assertFalse(os.path.exists(target))
            self.assertEqual(self.temp_files(), [])
            self.assertEqual([n for n in os.listdir(out) if n.startswith(".~")], [])
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def test_the_active_shops_settings_are_never_lost_to_a_switch_or_an_import(self):
        # Shop A's profile cannot be written (a folder stands where it goes; on Windows as well a
        # read-only or locked file): its latest settings live in config.json alone.
        self.write("config.json", {"woo.api.url": "https://shop-a.example.de", "x": 1})
        self.engine.call("createProfile", self.path_params())
        self.write("config-shop-b_example_de.json", {"woo.api.url": "https://shop-b.example.de"})
        profile_a = os.path.join(self.root, "config-shop-a_example_de.json")
        os.remove(profile_a)
        os.makedirs(profile_a)
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        try:
            latest = {"woo.api.url": "https://shop-a.example.de", "x": 2}
            self.write("config.json", latest)
            self.engine.call("createProfile", self.path_params())
            archive = os.path.join(out, "Quorix-Konfiguration.zip")
            with zipfile.ZipFile(archive, "w") as zf:
                zf.writestr("config.json", '{"woo.api.url": "https://shop-c.example.de"}')
            for command, params in (("activateProfile", {"url": "shop-b.example.de"}),
                                    ("importConfig", {"path": archive})):
                with self.subTest(command):
                    result = self.engine.call(command, params)
                    self.assertTrue(result.startswith("ERROR: "), result)
                    self.assertIn("shop-a.example.de", result)
                    self.assertEqual(self.read("config.json"), latest)
            # Once the profile can be written, the switch keeps the latest settings in it.
            os.rmdir(profile_a)
            self.assertEqual(self.engine.call("activateProfile", {"url": "shop-b.example.de"}), "OK")
            self.assertEqual(self.read("config-shop-a_example_de.json"), latest)
        finally:
            if os.path.isdir(profile_a):
                os.rmdir(profile_a)
            shutil.rmtree(out, ignore_errors=True)

    def test_import_that_cannot_write_one_file_changes_none(self):
        self.write("config.json", {"alt": True})
        self.write("config-a_b.json", {"alt": True})
        # A folder where the archive has a file: that entry cannot be written.
        os.makedirs(os.path.join(self.root, "sync-stock-status.json"))
        out = tempfile.mkdtemp(prefix="quorix-archive-")
        try:
            archive = os.path.join(out, "Quorix-Konfiguration.zip")
            with zipfile.ZipFile(archive, "w") as zf:
                zf.writestr("config.json", '{"neu": true}')
                zf.writestr("config-a_b.json", '{"neu": true}')
                zf.writestr("config-c_d.json", '{"neu": true}')
                zf.writestr("sync-stock-status.json", '{"neu": true}')
            before = self.json_files()
            result = self.engine.call("importConfig", {"path": archive})
            self.assertTrue(result.startswith("ERROR: "), result)
            self.assertIn("nichts geändert", result)
            self.assertIn("sync-stock-status.json", result)
            self.assertIn("(an dieser Stelle liegt ein Ordner)", result)
            self.assertEqual(self.json_files(), before)
            self.assertEqual(self.temp_files(), [])

            # The archive of another shop: shop A's dates had gone to its store already; they are back.
            os.rmdir(os.path.join(self.root, "sync-stock-status.json"))
            os.makedirs(os.path.join(self.root, "config-c_d.json"))
            self.write("config.json", {"woo.api.url": "https://shop-a.example.de"})
            self.engine.call("createProfile", self.path_params())
            dates = {"sync-orders-status.json": {"woo.api.lastSyncOrders": "2026-01-01T08:00:00"},
                     "sync-stock-status.json": {"lastSync": "2026-01-02T08:00:00", "lockedProducts": [41]}}
            for name, doc in dates.items():
                self.write(name, doc)
            with zipfile.ZipFile(archive, "w") as zf:
                zf.writestr("config.json", '{"woo.api.url": "https://shop-b.example.de"}')
                zf.writestr("config-c_d.json", '{"neu": true}')
            result = self.engine.call("importConfig", {"path": archive})
            self.assertIn("config-c_d.json", result)
            self.assertEqual(self.read("config.json"), {"woo.api.url": "https://shop-a.example.de"})
            self.assertEqual({n: self.read(n) for n in dates}, dates)
            self.assertFalse(os.path.exists(os.path.join(self.root, "sync-articles-status.json")))
            self.assertEqual(self.read("sync-status-shop.json"), {"shop": "shop-a.example.de"})
            self.assertEqual(self.temp_files(), [])
        finally:
            for folder in ("sync-stock-status.json", "config-c_d.json"):
                if os.path.isdir(os.path.join(self.root, folder)):
                    os.rmdir(os.path.join(self.root, folder))
            shutil.rmtree(out, ignore_errors=True)


class ShopSwitchThatFailsTest(unittest.TestCase):
    """A switch of shop that cannot put one of the new shop's status documents in place (a file
    another program holds open, a full disk) leaves the shop that stays active its own dates."""

    def setUp(self):
        import sys
        from enginetest import PROGRAM_DIR
        sys.path.insert(0, os.path.join(PROGRAM_DIR, "python"))
        from quorix_engine.commands import profiles
        self.profiles = profiles
        self.root = tempfile.mkdtemp(prefix="quorix-switch-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def write(self, name, doc):
        with open(os.path.join(self.root, name), "w", encoding="utf-8") as fh:
            json.dump(doc, fh)

    def live(self):
        out = {}
        for name in self.profiles.STATUS_FILES:
            path = os.path.join(self.root, name)
            if os.path.exists(path):
                with open(path, encoding="utf-8") as fh:
                    out[name] = json.load(fh)
        return out

    def test_the_documents_already_changed_are_put_back(self):
        profiles = self.profiles
        real_remove, real_write = os.remove, profiles.write_status

        def remove(path):
            if os.path.basename(path) == "sync-stock-status.json":
                raise PermissionError(13, "Zugriff verweigert", path)
            real_remove(path)

        def write_status(path, doc, *args):
            if os.path.basename(path) == "sync-stock-status.json":
                raise OSError(28, "Kein Platz", path)
            real_write(path, doc, *args)

        def record_owner(path, doc):
            raise OSError(28, "Kein Platz", path)

        a_dates = {"sync-orders-status.json": {"woo.api.lastSyncOrders": "2026-03-01T08:00:00"},
                   "sync-stock-status.json": {"lastSync": "2026-03-02T08:00:00"}}
        # shop B's kept dates: its stock document is removed from its place, or written there
        cases = (("removed", {"woo.api.lastSyncOrders": "2026-02-01T08:00:00"}, profiles.os, "remove", remove),
                 ("written", {"woo.api.lastSyncOrders": "2026-02-01T08:00:00", "lastSync": "2026-02-02T08:00:00"},
                  profiles, "write_status", write_status),
                 ("owner not recorded", {"woo.api.lastSyncOrders": "2026-02-01T08:00:00"}, profiles,
                  "atomic_write_json", record_owner))
        for case, b_dates, where, name, failing in cases:
            with self.subTest(case):
                for entry in os.listdir(self.root):
                    os.remove(os.path.join(self.root, entry))
                for key, value in b_dates.items():
                    self.write("sync-stock-status.json" if key == "lastSync" else "sync-orders-status.json",
                               {key: value})
                profiles.follow_shop(self.root, "shop-b.example.de")
                profiles.follow_shop(self.root, "shop-a.example.de")
                for doc_name, doc in a_dates.items():
                    self.write(doc_name, doc)
                with unittest.mock.patch.object(where, name, failing), self.assertRaises(OSError):
                    profiles.follow_shop(self.root, "shop-b.example.de")
                self.assertEqual(self.live(), a_dates)
                self.assertEqual(profiles._status_owner(self.root), "shop-a.example.de")


if __name__ == "__main__":
    unittest.main()
