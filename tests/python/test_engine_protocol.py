"""The engine's request/reply protocol, its pid file, shutdown and manual pages."""
import json
import logging
import os
import signal
import subprocess
import sys
import unittest
import urllib.parse

from enginetest import (BOUND, EngineProcess, EngineTestCase, MessageListener, OrderJobCase, free_port, md5_proof,
                        make_program_copy, LAUNCHER, PROGRAM_DIR)
from test_update import raw_answer

sys.path.insert(0, os.path.join(PROGRAM_DIR, "python"))
logging.getLogger("quorix").addHandler(logging.NullHandler())


class ProtocolTest(EngineTestCase):
    def test_pid_file_names_the_running_process(self):
        with open(self.engine.pid_file, encoding="ascii") as fh:
            self.assertEqual(fh.read(), str(self.engine.proc.pid))
        leftovers = [n for n in os.listdir(os.path.dirname(self.engine.pid_file)) if n.endswith(".tmp")]
        self.assertEqual(leftovers, [])

    def test_version_round_trip_with_token_proof(self):
        status, reply = self.engine.raw_call(
            {"_protocolVersion": 1, "_function": "_version", "_token": self.engine.token.upper()})
        self.assertEqual(status, 200)
        self.assertEqual(set(reply), {"_protocolVersion", "_function", "_token", "_result"})
        self.assertEqual(reply["_function"], "_version")
        self.assertEqual(reply["_token"], md5_proof("_version", self.engine.token))
        text = reply["_result"]
        self.assertIn("Quorix-Engine", text.split("SEARCH_PATH")[0])
        self.assertIn(os.path.join(self.engine.program_dir, "python"), text.split("SEARCH_PATH")[1])

    def test_refused_requests_carry_no_proof_and_no_result(self):
        t = self.engine.token
        cases = {
            "wrong token": {"_protocolVersion": 1, "_function": "_version", "_token": "0" * 32},
            "token differing only at its end": {"_protocolVersion": 1, "_function": "_version",
                                                "_token": t[:-1] + ("1" if t[-1] == "0" else "0")},
            "missing token": {"_protocolVersion": 1, "_function": "_version"},
            "token of other type": {"_protocolVersion": 1, "_function": "_version", "_token": 5},
            "protocol version 2": {"_protocolVersion": 2, "_function": "_version", "_token": t},
            "version missing": {"_function": "_version", "_token": t},
            "no function": {"_protocolVersion": 1, "_token": t},
        }
        for name, doc in cases.items():
            with self.subTest(name):
                status, reply = self.engine.raw_call(doc)
                self.assertIn(status, (400, 403))
                self.assertNotIn("_result", reply)
                self.assertNotIn("_token", reply)
                self.assertEqual(reply["_protocolVersion"], 1)
                self.assertTrue(reply["_error"]["message"])

    def test_malformed_queries_get_a_json_refusal(self):
        # (each names the token, so that it is read: without it, it is refused unread)
        t = self.engine.token
        for query in ("?t=" + t, "?data=&t=" + t, "?data=%7Bnot-json" + t, "?data=%5B1%2C2%5D&t=" + t,
                      "?other=" + t, "?data=%FF%FE" + t, "?data=" + "%5B" * 80000 + t):
            with self.subTest(query=query[:40]):
                status, body, _ = self.engine.get("/_python-engine-v2-api/" + query)
                self.assertEqual(status, 400)
                self.assertNotIn("_result", json.loads(body))

    def test_unknown_function_answers_clearly_and_engine_keeps_serving(self):
        result = self.engine.call("noSuchCommand", {"x": 1})
        self.assertIsInstance(result, str)
        self.assertTrue(result.startswith("ERROR"))
        self.assertIn("noSuchCommand", result)
        self.assertIn("Quorix-Engine", self.engine.call("_version"))

    def test_stored_result_for_unknown_key_is_an_object_with_rows(self):
        for params in ({"key": "nothing-here"}, {}, {"key": 42}):
            with self.subTest(params=params):
                self.assertEqual(self.engine.call("_get_stored_result", params)["rows"], [])

    def test_long_request_line_and_plus_sign_survive(self):
        value = "a+b c&d=ü" + "x" * 200000
        result = self.engine.call("_get_stored_result", {"key": value, "blob": value})
        self.assertEqual(result["rows"], [])

    def test_query_strings_never_reach_the_log(self):
        secret = "cs_secret_never_logged_4711"
        self.engine.call("noSuchCommand", {"woo.api.secret": secret})
        self.engine.raw_call({"_protocolVersion": 1, "_function": "_version", "_token": "bad", "s": secret})
        log = self.engine.log_text()
        self.assertIn("/_python-engine-v2-api/", log)
        self.assertNotIn(secret, log)
        self.assertNotIn(self.engine.token, log)

    def raw_exchange(self, data):
        """Sends raw bytes on a connection of their own and returns everything the engine answers."""
        import socket
        with socket.create_connection(("127.0.0.1", self.engine.port), timeout=BOUND) as conn:
            conn.sendall(data)
            answer = b""
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    return answer
                answer += chunk

    def test_broken_request_lines_get_400_without_a_trace(self):
        for line in (b"GARBAGE", b"\x00\xff\xfe\x01", b"GET /docs/ HTTP/1.1 extra", b"GET / FTP/1.0",
                     b"GET / HTTP/1.1.1", b"GET / HTTP/x.y"):
            with self.subTest(line=line):
                answer = self.raw_exchange(line + b"\r\n\r\n")
                self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer[:80])
                self.assertIn(b"Fehler 400", answer)
        self.assertIn("Quorix-Engine", self.engine.call("_version"))
        self.assertNotIn("Traceback", self.engine.log_text())

    def test_nul_and_lone_surrogates_get_a_german_answer(self):
        t = self.engine.token
        cases = {
            "NUL in a path": ("importConfig", {"path": "/tmp/a\x00b.zip"}),
            "NUL in the export path": ("exportConfig", {"path": "/tmp\x00/Quorix-Konfiguration.zip"}),
            "lone surrogate in a value": ("activateProfile", {"url": "shop\ud800.de"}),
            "lone surrogate in a key": ("listProfiles", {"\udfff": 1}),
            "NUL deep inside": ("createProfile", {"a": [{"b": ["ok", "x\x00"]}]}),
            "NUL in the message address": ("_version", {"_ipcAddress": "127.0.0.1\x00", "_ipcPort": 5}),
            "lone surrogate in an unknown function's parameters": ("noSuchCommand", {"x": "\ud83d"}),
        }
        for name, (function, params) in cases.items():
            with self.subTest(name):
                status, reply = self.engine.raw_call(dict(params, _protocolVersion=1, _function=function, _token=t))
                self.assertEqual(status, 200)
                self.assertEqual(reply["_token"], md5_proof(function, t))
                self.assertTrue(reply["_result"].startswith("ERROR: "), reply)
                self.assertIn("ungültige Zeichen", reply["_result"])
        refused = {
            "lone surrogate in the function": {"_protocolVersion": 1, "_function": "_ver\udc00sion", "_token": t},
            "NUL in the function": {"_protocolVersion": 1, "_function": "_version\x00", "_token": t},
            "lone surrogate in the token": {"_protocolVersion": 1, "_function": "_version", "_token": "\ud800"},
        }
        for name, doc in refused.items():
            with self.subTest(name):
                status, reply = self.engine.raw_call(doc)
                self.assertIn(status, (400, 403))
                self.assertNotIn("_result", reply)
        self.assertIn("Quorix-Engine", self.engine.call("_version"))
        self.assertNotIn("Traceback", self.engine.log_text())

    def test_function_names_cannot_forge_log_lines(self):
        forged = "x\n2026-01-01 00:00:00,000 INFO quorix.server: engine stopped"
        self.assertTrue(self.engine.call(forged).startswith("ERROR"))
        self.engine.raw_call({"_protocolVersion": 1, "_function": forged, "_token": "falsch"})
        lines = self.engine.log_text().splitlines()
        self.assertFalse([line for line in lines if line.startswith("2026-01-01")])
        self.assertTrue([line for line in lines if "engine stopped" in line and "x\\n2026" in line])

    def test_manual_pages_are_served_and_nothing_outside_them(self):
        docs = os.path.join(self.engine.program_dir, "docs", "manual")
        os.makedirs(os.path.join(docs, "probe"), exist_ok=True)
        with open(os.path.join(docs, "probe", "index.html"), "w", encoding="utf-8") as fh:
            fh.write("<p>Prüfseite</p>")
        status, body, _ = self.engine.get("/docs/manual/probe/")
        self.assertEqual((status, body.decode("utf-8")), (200, "<p>Prüfseite</p>"))
        status, _, resp = self.engine.get("/docs/manual/probe")
        self.assertEqual((status, resp.getheader("Location")), (301, "/docs/manual/probe/"))
        status, body, resp = self.engine.get("/")
        self.assertEqual(status, 200)
        self.assertIn("text/html", resp.getheader("Content-Type"))
        for path in ("/docs/../python/main.py", "/docs/%2e%2e/python/main.py", "/docs/manual/%2e%2e/%2e%2e/python/main.py",
                     "/python/main.py", "/docs/manual/nope.html", "/docs/manual/..%5c..%5cpython%5cmain.py"):
            with self.subTest(path=path):
                status, body, _ = self.engine.get(path)
                self.assertEqual(status, 404)
                self.assertNotIn(b"import", body)


class ManualTest(EngineTestCase):
    """Every page and anchor the program's help links open is served."""

    LINKS = ["/", "/docs/manual/bestellungen/#bestellungen-abholen", "/docs/manual/bestellungen/#einstellungen-in-quorix",
             "/docs/manual/installation/#wordpress-vorbereiten",
             "/docs/manual/installation/#wordpress-rest-api-konfigurieren",
             "/docs/manual/installation/#anbindung-an-lexware", "/docs/manual/lager/#einstellungen-in-quorix",
             "/docs/manual/lager/#manueller-sync", "/docs/manual/artikel/#einstellungen-in-quorix",
             "/docs/manual/artikel/#manueller-sync", "/docs/manual/multishop/"]

    def test_help_links_and_their_anchors(self):
        import re
        for link in self.LINKS:
            path, _, anchor = link.partition("#")
            with self.subTest(link=link):
                status, body, resp = self.engine.get(path)
                self.assertEqual(status, 200)
                page = body.decode("utf-8")
                self.assertIn('lang="de"', page)
                if anchor:
                    self.assertIn('id="%s"' % anchor, page)
                for target in re.findall(r'(?:href|src)="(/[^"#]*)', page):
                    self.assertEqual(self.engine.get(target)[0], 200, target)


class MessengerTest(unittest.TestCase):
    """Message datagrams as the program's intake checks them."""

    def test_message_format_and_target_from_request(self):
        from quorix_engine.protocol import Messenger
        listener = MessageListener("tok")
        try:
            messenger = Messenger("tok")
            self.assertFalse(messenger.send("error", "no address yet"))
            for bad in ((None, 5), ("127.0.0.1", "x"), ("127.0.0.1", 0), ("127.0.0.1", 70000)):
                messenger.set_target(*bad)
                self.assertIsNone(messenger.target)
            messenger.set_target(*listener.address)
            self.assertTrue(messenger.send("exportOrdersProgress", {"cnt": 1, "total": 2}))
            doc = listener.receive()
            self.assertEqual(doc["_sender"], "exportOrdersProgress")
            self.assertEqual(json.loads(doc["_msg"]), {"cnt": 1, "total": 2})
            self.assertTrue(messenger.send("exportOrders", "done"))
            self.assertEqual(listener.receive()["_msg"], "done")
            messenger.close()
        finally:
            listener.close()


class LongMessageTest(unittest.TestCase):
    """A message too long for one datagram (a shop's error page as its text) arrives shortened, and its
    text says that it was."""

    def test_the_longest_text_is_shortened_to_what_a_datagram_carries(self):
        from quorix_engine.protocol import SignedDatagrams
        # characters that JSON and UTF-8 make longer, twice JSON-escaped in the datagram
        text = "Zugriff verweigert (HTTP 401): " + "Ä\"\\\x01 x" * 20000
        note = " … [gekürzt: Der Text hatte %s Zeichen, zu viele für eine Nachricht an Quorix.]" % (
            "{:,}".format(len(text)).replace(",", "."))
        cases = {  # what is sent, how the program finds the text in what arrives
            "an object": ({"errorCode": 401, "errorMessage": text}, lambda msg: json.loads(msg)["errorMessage"]),
            "the JSON text of an object": (json.dumps({"msg": text, "type": "error"}),
                                           lambda msg: json.loads(msg)["msg"]),
            "a text": (text, lambda msg: msg),
        }
        listener = MessageListener("tok")
        datagrams = SignedDatagrams("tok")
        try:
            for name, (msg, text_of) in cases.items():
                with self.subTest(name):
                    self.assertTrue(datagrams.send_to(listener.address, "error", msg))
                    arrived = text_of(listener.receive()["_msg"])  # with the token's proof
                    self.assertTrue(arrived.endswith(note), arrived[-200:])
                    kept = arrived[:-len(note)]
                    self.assertTrue(text.startswith(kept))
                    self.assertGreater(len(kept), 5000)  # as much as fits, not just a little
        finally:
            datagrams.close()
            listener.close()

    def test_the_orders_beside_an_error_arrive_whole_or_the_error_goes_without_them(self):
        # An export refusal names every order in its text and beside it ("errorOrders", which the
        # program's box copies): a text too long is shortened, the numbers never; numbers too many for
        # any datagram are left off, and the error still arrives.
        from quorix_engine.commands.orders import _send_error
        from quorix_engine.protocol import SignedDatagrams
        listener = MessageListener("tok")
        datagrams = SignedDatagrams("tok")

        class Ctx:
            @staticmethod
            def send(sender, msg, extra=None):
                return datagrams.send_to(listener.address, sender, msg, extra)

        try:
            for count, whole in ((7000, True), (20000, False)):
                with self.subTest(count=count):
                    numbers = list(range(100001, 100001 + count))
                    text = "%d Bestellungen können nicht exportiert werden. Bestellung 100001: … und %d weitere: %s" % (
                        count, count - 1, ", ".join(map(str, numbers[1:])))
                    _send_error(Ctx(), "order_not_exportable", text, "7-abc", [str(n) for n in numbers])
                    error = json.loads(listener.receive()["_msg"])
                    self.assertEqual(error.get("errorOrders"), numbers if whole else None)
                    self.assertEqual((error["errorCode"], error["job"]), ("order_not_exportable", "7-abc"))
                    self.assertTrue(error["errorMessage"].startswith(text[:200]))
                    self.assertIn("[gekürzt: Der Text hatte", error["errorMessage"])
        finally:
            datagrams.close()
            listener.close()


class LongShopErrorTest(OrderJobCase):
    def test_a_shops_error_too_long_for_a_message_reaches_the_program_at_once(self):
        message = "Zugriff verweigert: " + "Ungültige Anmeldedaten für diesen Shop. " * 2500  # 100,020 characters
        body = json.dumps({"code": "woocommerce_rest_cannot_view", "message": message,
                           "data": {"status": 401}}).encode("utf-8")
        self.shop.routes["/wp-json/wc/v3/orders"] = raw_answer(
            b"HTTP/1.1 401 Unauthorized\nContent-Type: application/json; charset=UTF-8\nContent-Length: %d\n"
            b"Connection: close" % len(body), body)
        doc = {"woo.api.url": self.shop.url + "/", "woo.api.key": "ck_test", "woo.api.secret": "cs_test",
               "woo.api.lastSyncOrders": "", "woo.api.exportPath": self.export_dir, "lexware.api.taxZone": "DE"}
        self.assertEqual(self.engine.call("listOrders", doc, ipc=self.listener.address), "OK")
        closing = self.listener.receive_until("listOrdersDone")[-1]
        self.assertEqual(closing["_sender"], "error", closing)
        error = json.loads(closing["_msg"])
        self.assertEqual(error["errorCode"], 401)
        self.assertTrue(error["errorMessage"].startswith(
            "Zugriff verweigert (HTTP 401): Die Zugangsdaten sind falsch oder haben keine Berechtigung. Meldung des "
            "Shops: Zugriff verweigert: Ungültige Anmeldedaten für diesen Shop."), error["errorMessage"][:300])
        # the shop's message cut to what a box shows (4,000 characters), before it is read
        self.assertTrue(error["errorMessage"].endswith("Ungültige Anmeldedat …"), error["errorMessage"][-100:])
        self.assertLess(len(error["errorMessage"]), 4200)


class LifecycleTest(unittest.TestCase):
    def test_shutdown_answers_then_ends_and_removes_pid_file(self):
        import http.client
        engine = EngineProcess().start()
        idle = http.client.HTTPConnection("127.0.0.1", engine.port, timeout=BOUND)
        try:
            # a kept-alive connection of the client does not keep the engine alive
            idle.request("GET", "/")
            idle.getresponse().read()
            self.assertEqual(engine.call("_shutdown"), "OK")
            self.assertEqual(engine.proc.wait(timeout=BOUND), 0)
            self.assertFalse(os.path.exists(engine.pid_file))
        finally:
            idle.close()
            engine.stop()

    def test_terminate_signal_ends_cleanly(self):
        engine = EngineProcess().start()
        try:
            engine.proc.send_signal(signal.SIGTERM)
            self.assertEqual(engine.proc.wait(timeout=BOUND), 0)
            self.assertFalse(os.path.exists(engine.pid_file))
        finally:
            engine.stop()

    @unittest.skipUnless(os.name == "posix", "the program is ended with SIGKILL")
    def test_an_engine_whose_program_was_killed_ends_itself(self):
        import shutil
        import socket
        import time
        engine = EngineProcess()
        # The program stands in as a process that starts the engine and is then killed: no "_shutdown".
        program_code = ("import subprocess, sys\n"
                        "engine = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)\n"
                        "print(engine.pid, flush=True)\n"
                        "sys.stdin.read()\n")
        engine.port = free_port()
        program = subprocess.Popen([sys.executable, "-c", program_code, engine.interpreter, engine.script, "127.0.0.1",
                                    str(engine.port), engine.token], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        engine_pid = int(program.stdout.readline())
        try:
            deadline = time.monotonic() + BOUND
            while not os.path.exists(engine.pid_file) and time.monotonic() < deadline:
                program.poll()
                time.sleep(0.02)
            self.assertTrue(os.path.exists(engine.pid_file), "the engine did not start")
            program.kill()
            program.wait()
            deadline = time.monotonic() + BOUND
            while os.path.exists(engine.pid_file) and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertFalse(os.path.exists(engine.pid_file), "the engine lives on after its program")
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", engine.port), timeout=5).close()
        finally:
            program.stdin.close()
            program.stdout.close()
            if os.path.exists(engine.pid_file):
                os.kill(engine_pid, signal.SIGKILL)
            shutil.rmtree(engine.program_dir, ignore_errors=True)

    def test_bad_command_lines_end_with_an_error(self):
        root = make_program_copy()
        try:
            script = os.path.join(root, "python", "main.pyc")
            for args in ([], ["127.0.0.1"], ["127.0.0.1", "port", "tok"], ["127.0.0.1", "99999", "tok"],
                         ["127.0.0.1", "0", ""]):
                with self.subTest(args=args):
                    proc = subprocess.run([LAUNCHER, script] + args, capture_output=True, timeout=BOUND)
                    self.assertEqual(proc.returncode, 2)
                    self.assertFalse(os.path.exists(os.path.join(root, "python", "main.pid")))
        finally:
            import shutil
            shutil.rmtree(root, ignore_errors=True)

    def test_stale_temporary_files_are_cleared_at_start(self):
        import time
        root = make_program_copy()
        try:
            python_dir = os.path.join(root, "python")
            old = [os.path.join(root, ".~config.json.k2j3h4l5.tmp"), os.path.join(python_dir, ".~main.pid.abc_12.tmp"),
                   os.path.join(python_dir, "download", ".~setup.exe.x8y9z0q1.tmp")]
            kept = [os.path.join(root, ".~config.json.fresh1.tmp"),  # a write that may still be running
                    os.path.join(root, ".~notizen.txt"), os.path.join(root, "daten.tmp")]
            for path in old + kept:
                with open(path, "w") as fh:
                    fh.write("x")
            # the files' times from the clock the engine reads (the system stamps files with its own)
            now = time.time()
            for path in old + kept:
                os.utime(path, (now - 3600, now - 3600) if path != kept[0] else (now, now))
            engine = EngineProcess(program_dir=root).start()
            try:
                self.assertEqual([p for p in old if os.path.exists(p)], [])
                self.assertEqual([p for p in kept if not os.path.exists(p)], [])
            finally:
                engine.stop()
        finally:
            import shutil
            shutil.rmtree(root, ignore_errors=True)

    def test_port_in_use_fails_without_pid_file(self):
        import socket
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            engine = EngineProcess()
            engine.port = busy.getsockname()[1]
            try:
                proc = subprocess.run([engine.interpreter, engine.script, "127.0.0.1", str(engine.port), engine.token],
                                      capture_output=True, timeout=BOUND)
                # its own code: the program then starts the engine again on another port
                self.assertEqual(proc.returncode, 5)
                self.assertFalse(os.path.exists(engine.pid_file))
            finally:
                import shutil
                shutil.rmtree(engine.program_dir, ignore_errors=True)


@unittest.skipUnless(sys.platform.startswith("linux"), "named pipes and chattr")
class PidFilePlaceTest(unittest.TestCase):
    """What another account that may write into the program folder puts at the pid file's place: the
    engine writes its pid file all the same, sets a folder aside unchanged and never writes through
    a link; where it cannot, it ends and says why, naming the file."""

    def plant(self, path, kind, outside):
        if kind == "folder":
            os.mkdir(path)
            with open(os.path.join(path, "inhalt.txt"), "w") as fh:
                fh.write("fremd")
        elif kind == "named pipe":
            os.mkfifo(path)
        elif kind == "link to a file":
            os.symlink(outside, path)
        elif kind == "link to a folder":
            os.symlink(os.path.dirname(outside), path)

    def test_whatever_stands_at_the_pid_files_place_the_engine_starts(self):
        import tempfile
        for kind in ("folder", "named pipe", "link to a file", "link to a folder"):
            with self.subTest(kind), tempfile.TemporaryDirectory() as elsewhere:
                outside = os.path.join(elsewhere, "fremd.txt")
                with open(outside, "w") as fh:
                    fh.write("fremd")
                engine = EngineProcess()
                try:
                    self.plant(engine.pid_file, kind, outside)
                    engine.start()
                    self.assertIn("Quorix-Engine", engine.call("_version"))
                    with open(outside) as fh:
                        self.assertEqual(fh.read(), "fremd")
                    self.assertEqual(os.listdir(elsewhere), ["fremd.txt"])
                    aside = [n for n in os.listdir(os.path.dirname(engine.pid_file)) if n.startswith("main.pid.")]
                    if kind == "folder":
                        self.assertEqual(len(aside), 1, aside)
                        self.assertTrue(aside[0].endswith(".defekt"))
                        folder = os.path.join(os.path.dirname(engine.pid_file), aside[0])
                        self.assertEqual(os.listdir(folder), ["inhalt.txt"])
                        self.assertIn("An der Stelle der Datei %s stand ein Ordner" % engine.pid_file,
                                      engine.log_text())
                    else:
                        self.assertEqual(aside, [])
                finally:
                    engine.stop()

    def test_a_folder_that_cannot_be_set_aside_ends_the_engine_naming_the_file(self):
        import shutil
        engine = EngineProcess()
        os.mkdir(engine.pid_file)
        if subprocess.run(["chattr", "+i", engine.pid_file], capture_output=True).returncode != 0:
            shutil.rmtree(engine.program_dir, ignore_errors=True)
            self.skipTest("no immutable folders here")
        try:
            engine.port = free_port()
            proc = subprocess.run([engine.interpreter, engine.script, "127.0.0.1", str(engine.port), engine.token],
                                  capture_output=True, timeout=BOUND)
            self.assertEqual(proc.returncode, 1)
            said = proc.stderr.decode("utf-8")
            self.assertIn("An der Stelle der Datei %s, mit der die Script-Engine meldet, dass sie bereit ist, steht "
                          "ein Ordner. Er lässt sich nicht beiseitelegen" % engine.pid_file, said)
            self.assertTrue(os.path.isdir(engine.pid_file))
        finally:
            subprocess.run(["chattr", "-i", engine.pid_file], capture_output=True)
            shutil.rmtree(engine.program_dir, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
