"""Connection tests, files and folders, update check and install, bad input for every command."""
import hashlib
import json
import os
import socket
import stat
import sys
import tempfile
import unittest
import unittest.mock

from enginetest import PROGRAM_DIR, EngineTestCase, MessageListener, SyncConsole, drain, install_messages

ALL_COMMANDS = ["listOrders", "exportOrders", "_get_stored_result", "testWooAPI", "testRESTAPI", "initODBC",
                "createProfile", "activeProfileUrl", "listProfiles", "activateProfile", "deleteProfile",
                "importConfig", "exportConfig", "showLogs", "showConfig", "startSyncStock", "stopSyncStock",
                "testSyncStock", "startSyncArticles", "stopSyncArticles", "testSyncArticles", "autoupdate",
                "_version"]


class CommandsTest(EngineTestCase):
    uses_shop = True

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="quorix-cmd-")
        cls.opened = os.path.join(cls.tmp, "opened.txt")
        cls.opener = os.path.join(cls.tmp, "opener.sh")
        with open(cls.opener, "w") as fh:
            fh.write('#!/bin/sh\necho "$1" >> "%s"\n[ -e "$1" ]\n' % cls.opened)
        os.chmod(cls.opener, stat.S_IRWXU)
        # The update window's progress socket, on a port of its own (QUORIX_UPDATE_PORT).
        cls.progress = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        cls.progress.bind(("127.0.0.1", 0))
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.progress.close()

    @classmethod
    def engine_env(cls):
        return {
            "QUORIX_OPENER": cls.opener, "QUORIX_UPDATE_FEED": cls.shop.url + "/feed.json",
            "QUORIX_ACCOUNTING_DB": os.path.join(cls.tmp, "none.sqlite"), "QUORIX_SYNC_INTERVAL": "0",
            "QUORIX_UPDATE_PORT": str(cls.progress.getsockname()[1])}

    def setUp(self):
        super().setUp()
        download = os.path.join(self.engine.program_dir, "python", "download")
        for name in os.listdir(download):
            os.remove(os.path.join(download, name))
        if os.path.exists(self.opened):
            os.remove(self.opened)
        drain(self.progress)

    def test_woo_api_test_answers_ok_or_explains(self):
        good = {"woo.api.url": self.shop.url, "woo.api.key": "ck_test", "woo.api.secret": "cs_test"}
        self.assertEqual(self.engine.call("testWooAPI", good), "OK")
        cases = {
            "wrong secret": (dict(good, **{"woo.api.secret": "cs_x"}), "401"),
            "no url": (dict(good, **{"woo.api.url": ""}), "URL"),
            "bad url": (dict(good, **{"woo.api.url": "ftp://x"}), "https://"),
            "unreachable": (dict(good, **{"woo.api.url": "http://127.0.0.1:1"}), "nicht erreichbar"),
            "empty key": (dict(good, **{"woo.api.key": ""}), "Consumer Key"),
            "nothing": ({}, "Consumer Key"),
        }
        for name, (params, words) in cases.items():
            with self.subTest(name):
                answer = self.engine.call("testWooAPI", params)
                self.assertNotEqual(answer.upper(), "OK")
                self.assertIn(words, answer)
        self.shop.broken_json = True
        self.assertIn("keine gültige JSON-Antwort", self.engine.call("testWooAPI", good))

    def test_rest_api_test_checks_user_and_application_password(self):
        good = {"woo.api.url": self.shop.url, "woo.api.restUsr": "admin", "woo.api.restPwd": "app pass 1234"}
        self.assertEqual(self.engine.call("testRESTAPI", good), "OK")
        self.assertIn("Anwendungspasswort", self.engine.call("testRESTAPI", dict(good, **{"woo.api.restPwd": "x"})))
        self.assertIn("Anwendungspasswort", self.engine.call("testRESTAPI", {"woo.api.url": self.shop.url}))
        self.shop.fail_status = 500
        self.assertIn("500", self.engine.call("testRESTAPI", good))

    def test_odbc_setup_names_its_reason(self):
        for params in ({"lexware.api.company": "F2", "lexware.api.password": "x", "lexware.api.dsName": "LXSYDSN"},
                       {"lexware.api.company": ""}, {}):
            with self.subTest(params=params):
                answer = json.loads(self.engine.call("initODBC", params))
                self.assertEqual(answer["dbUser"], "")
                self.assertEqual(answer["dsName"], params.get("lexware.api.dsName") or "LXSYDSN")
                self.assertTrue(answer["reason"])

    def test_logs_and_config_open_with_the_desktop_opener(self):
        self.assertEqual(self.engine.call("showLogs", {"path": "/etc"}), "OK")
        self.assertEqual(self.engine.call("showConfig", {"path": "/etc/passwd"}), "ERROR")  # no config.json yet
        with open(os.path.join(self.engine.program_dir, "config.json"), "w") as fh:
            fh.write("{}")
        self.assertEqual(self.engine.call("showConfig", {"path": "/etc/passwd"}), "OK")
        with open(self.opened) as fh:
            opened = fh.read().split()
        self.assertEqual(opened, [os.path.join(self.engine.program_dir, "python", "logs"),
                                  os.path.join(self.engine.program_dir, "config.json")])

    def feed(self, version="26.1.0", package=b"#!/bin/sh\ntouch installed\n", checksum=None):
        self.shop.files["/pkg/setup.sh"] = package
        self.shop.files["/feed.json"] = json.dumps({
            "version": version, "notes": "## Neu\n- Mehr Tempo", "url": self.shop.url + "/pkg/setup.sh",
            "sha256": checksum or hashlib.sha256(package).hexdigest()}).encode()

    def test_update_check_offers_only_newer_versions(self):
        self.feed("26.1.0")
        offer = json.loads(self.engine.call("autoupdate", {"cmd": "check", "version": "26.0.0"}))
        self.assertEqual(offer, {"version": "26.1.0", "notes": "## Neu\n- Mehr Tempo"})
        for version in ("26.1.0", "26.2", "100.0.0"):
            with self.subTest(version=version):
                self.assertEqual(self.engine.call("autoupdate", {"cmd": "check", "version": version}), "")
        self.shop.files["/feed.json"] = b"kaputt"
        self.assertEqual(self.engine.call("autoupdate", {"cmd": "check", "version": "26.0.0"}), "")
        self.assertEqual(self.engine.call("autoupdate", {"cmd": "check"}), "")
        self.assertTrue(self.engine.call("autoupdate", {}).startswith("ERROR"))

    def install_messages(self):
        return install_messages(self.progress, self.engine.token)

    def test_install_with_wrong_checksum_runs_nothing_and_reports_error(self):
        self.feed(package=b"#!/bin/sh\ntouch installed\n", checksum="0" * 64)
        self.assertEqual(self.engine.call("autoupdate", {"cmd": "install"}), "OK")
        seen = self.install_messages()
        self.assertEqual(seen[0]["function"], "progress")
        self.assertEqual(seen[-1]["function"], "error")
        self.assertIn("Prüfsumme", seen[-1]["msg"])
        download = os.path.join(self.engine.program_dir, "python", "download")
        self.assertEqual(os.listdir(download), [])

    def test_install_with_good_checksum_starts_the_package_and_quits(self):
        self.feed(package=b"#!/bin/sh\nexit 0\n")
        self.engine.call("autoupdate", {"cmd": "install"})
        seen = self.install_messages()
        self.assertEqual(seen[-1], {"function": "quit"})
        self.assertTrue(all(0 <= m["percent"] <= 100 for m in seen[:-1]))
        self.assertEqual(seen[-2]["percent"], 100)
        download = os.path.join(self.engine.program_dir, "python", "download")
        self.assertEqual(os.listdir(download), ["setup.sh"])

    def test_every_command_answers_missing_or_malformed_parameters(self):
        # Some commands answer "OK" at once and work on afterwards: the order jobs report to the program's
        # message socket, the sync jobs to the consoles config.json names. Both are listened to here and each
        # job's last word is awaited, so that an internal error after the answer fails the test as well.
        listener = MessageListener(self.engine.token)
        consoles = {"stock": SyncConsole(self.engine.token), "articles": SyncConsole(self.engine.token)}
        config = os.path.join(self.engine.program_dir, "config.json")
        with open(config, "w", encoding="utf-8") as fh:
            json.dump({"sync.stock.ipcPort": consoles["stock"].port,
                       "sync.articles.ipcPort": consoles["articles"].port}, fh)
        logs = {name: os.path.join(self.engine.program_dir, "python", "logs", name)
                for name in ("engine.log", "sync-stock.log", "sync-articles.log")}
        offsets = {name: os.path.getsize(path) if os.path.exists(path) else 0 for name, path in logs.items()}
        closing = {"listOrders": ("listOrdersDone", None), "exportOrders": ("exportOrders", "done")}
        console_of = {"startSyncStock": "stock", "testSyncStock": "stock",
                      "startSyncArticles": "articles", "testSyncArticles": "articles"}
        bad_inputs = [{}, {"path": None, "url": [], "sku": {}, "cmd": 5, "interpreter": 3, "key": None,
                           "selectedOrders": 7, "woo.api.url": 12, "version": None}]
        try:
            for command in ALL_COMMANDS:
                for params in bad_inputs:
                    with self.subTest(command=command, params=params):
                        result = self.engine.call(command, params, ipc=listener.address)
                        self.assertIsNotNone(result)
                        self.assertNotIn("Interner Fehler", str(result))
                        if command in closing and result == "OK":
                            last = listener.receive_until(*closing[command])[-1]
                            if last["_sender"] == "error":
                                self.assertNotEqual(json.loads(last["_msg"])["errorCode"], "internal", last)
                        elif command in console_of and result == "OK":
                            console = consoles[console_of[command]]
                            if command.startswith("start"):
                                lines = console.until("beendet")
                            else:
                                # Lines of the commands before (a stop's "läuft nicht") may still wait: read
                                # on to this test's own answer, or to an error.
                                lines = console.until_any(("Artikelnummer", "unerwarteten Fehler"))
                                self.assertEqual(lines[-1], {"msg": "Bitte geben Sie eine Artikelnummer ein.",
                                                             "type": "warn"}, lines)
                            self.assertFalse([l for l in lines if "unerwarteten Fehler" in l["msg"]], lines)
            self.engine.call("stopSyncStock")
            self.engine.call("stopSyncArticles")
            self.assertIn("Quorix-Engine", self.engine.call("_version"))
            for name, path in logs.items():
                with self.subTest(log=name):
                    text = ""
                    if os.path.exists(path):
                        with open(path, encoding="utf-8", errors="replace") as fh:
                            fh.seek(offsets[name])
                            text = fh.read()
                    self.assertNotIn("Traceback", text)
        finally:
            os.remove(config)
            listener.close()
            for console in consoles.values():
                console.close()


class FieldCipherTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(PROGRAM_DIR, "python"))
        from quorix_engine import fieldcipher
        cls.cipher = fieldcipher

    def test_rc4_matches_published_keystream(self):
        # RFC 6229, 40-bit key 0102030405: first keystream bytes b2 39 63 05 f0 3d c0 27
        self.assertEqual(self.cipher.rc4(bytes(8), bytes([1, 2, 3, 4, 5])).hex(), "b2396305f03dc027")

    def test_round_trip_and_stored_form(self):
        key = "5e20a7d13c84f6b9"
        for text in ("", "ü", "cs_" + "x" * 54, "cs_" + "x" * 55, "Grüße € 𝄞"):
            with self.subTest(text=text):
                stored = self.cipher.encrypt(text, key)
                self.assertEqual(self.cipher.decrypt(stored, key), text)
                lines = stored.split("\r\n")
                self.assertTrue(all(len(line) == 76 for line in lines[:-1]))
        self.assertEqual(len(self.cipher.encrypt("ü", key)), 4)
        self.assertEqual(self.cipher.encrypt("x" * 57, key).count("\r\n"), 0)
        self.assertEqual(self.cipher.encrypt("x" * 58, key).count("\r\n"), 1)
        stored = self.cipher.encrypt("geheim" * 20, key)
        self.assertEqual(self.cipher.decrypt(stored.replace("\r\n", ""), key), "geheim" * 20)
        self.assertNotEqual(self.cipher.decrypt(stored, "0000000000000000"), "geheim" * 20)
        with self.assertRaises(ValueError):
            self.cipher.decrypt("*** kein base64 ***", key)


class SettingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(PROGRAM_DIR, "python"))
        from quorix_engine.settings import Settings
        cls.Settings = Settings

    def test_update_port_from_environment_then_engine_json_then_default(self):
        # As the program reads it: a whole number from 1 to 65535; anything else is said, not guessed.
        cases = [  # (environment, engine.json, port)
            ("", None, 60123),
            ("", {"updatePort": 61001}, 61001),
            ("", {"updatePort": 61001.0}, 61001),
            ("", {"updatePort": "61002"}, 61002),
            ("", {"updatePort": " 61003 "}, 61003),
            ("", {"updatePort": True}, 60123),
            ("62001", {"updatePort": 61001}, 62001),
            ("kein Port", None, None),
            ("70000", None, None),
            ("", {"updatePort": 0}, None),
            ("", {"updatePort": 61001.5}, None),
            ("", {"updatePort": "61001.0"}, None),
            ("", {"updatePort": "\u0664\u0662"}, None),  # digits, but not 0 to 9
        ]
        for env, data, port in cases:
            with self.subTest(env=env, data=data), tempfile.TemporaryDirectory() as folder:
                if data is not None:
                    with open(os.path.join(folder, "engine.json"), "w") as fh:
                        json.dump(data, fh)
                with unittest.mock.patch.dict(os.environ, {"QUORIX_UPDATE_PORT": env}):
                    settings = self.Settings(folder)
                    self.assertEqual(settings.update_port, port)
                    self.assertEqual(bool(settings.update_port_problem), port is None)
                    if port is None:
                        self.assertIn("updatePort", settings.update_port_problem)

    def test_time_settings_are_finite(self):
        cases = {"inf": 60, "-inf": 60, "nan": 60, "1e400": 60, "1e300": 86400, "viel": 60, "0": 0.1, "-3": 0.1,
                 "2.5": 2.5}
        for text, seconds in cases.items():
            with self.subTest(text=text), unittest.mock.patch.dict(os.environ, {"QUORIX_SHOP_TIMEOUT": text}):
                self.assertEqual(self.Settings("/nowhere").shop_timeout, seconds)

    def test_unusable_engine_json_is_reported_once(self):
        for content in ('{"shopTimeout": 5', "[1, 2]", "\xff\xfe", '{"shopTimeout": NaN}'):
            with self.subTest(content=content), tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "engine.json"), "w", encoding="latin-1") as fh:
                    fh.write(content)
                with self.assertLogs("quorix.settings", "WARNING") as logged:
                    self.assertEqual(self.Settings(folder).shop_timeout, 60)
                    self.assertEqual(self.Settings(folder).shop_timeout, 60)
                self.assertEqual(len(logged.records), 1)
                self.assertIn("engine.json", logged.output[0])
        with tempfile.TemporaryDirectory() as folder, self.assertNoLogs("quorix.settings"):
            self.Settings(folder)


if __name__ == "__main__":
    unittest.main()
