"""Update install against hostile feeds and package servers: what runs is always the checked package."""
import hashlib
import json
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

from enginetest import BOUND, EngineTestCase, drain, install_messages
from fakeshop import FakeShop


def wait_for(condition, timeout=BOUND):
    """Polls condition until it is true or the time is up; returns its last value."""
    pause = threading.Event()
    deadline = time.monotonic() + timeout
    value = condition()
    while not value and time.monotonic() < deadline:
        pause.wait(0.02)
        value = condition()
    return value


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 (cert file, key file)."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def raw_answer(head, body=b""):
    """A route that writes head (status line and headers, without the blank line) and body, then ends."""
    def route(handler):
        handler.wfile.write(head.replace(b"\n", b"\r\n") + b"\r\n\r\n" + body)
        handler.wfile.flush()
    return route


def closed_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def redirect_to(url):
    return raw_answer(b"HTTP/1.1 302 Found\nLocation: " + url.encode() + b"\nContent-Length: 0\nConnection: close")


def dripping(package, requests, done):
    """A route that announces the whole package and then sends it one byte at a time, a byte every
    fifth of a second, until done is set; then the rest at once. requests counts its downloads."""
    def route(handler):
        requests.append(handler.path)
        handler.send_response(200)
        handler.send_header("Content-Length", str(len(package)))
        handler.end_headers()
        try:
            for sent in range(len(package)):
                if done.wait(0.2):  # the pace of the slow line
                    handler.wfile.write(package[sent:])
                    return
                handler.wfile.write(package[sent:sent + 1])
                handler.wfile.flush()
        except OSError:
            pass  # the engine ended the download
    return route


class UpdateInstallTest(EngineTestCase):
    uses_shop = True

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="quorix-update-")
        cls.marker = os.path.join(cls.tmp, "ran.txt")
        cls.progress = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        cls.progress.bind(("127.0.0.1", 0))
        cert, key = make_certificate(cls.tmp)
        cls.secure = FakeShop(tls=(cert, key)).__enter__()
        cls.cert = cert
        super().setUpClass()

    @classmethod
    def engine_env(cls):
        # The feed address comes from engine.json, so that a test can change it.
        return {"QUORIX_UPDATE_FEED": "", "QUORIX_UPDATE_PORT": str(cls.progress.getsockname()[1]),
                "SSL_CERT_FILE": cls.cert}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.secure.close()
        cls.progress.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.secure.reset()
        self.download = os.path.join(self.engine.program_dir, "python", "download")
        for name in os.listdir(self.download):
            os.remove(os.path.join(self.download, name))
        if os.path.exists(self.marker):
            os.remove(self.marker)
        drain(self.progress)
        self.use_feed(self.shop.url + "/feed.json")

    def use_feed(self, url):
        with open(os.path.join(self.engine.program_dir, "python", "engine.json"), "w") as fh:
            json.dump({"updateFeed": url}, fh)

    def package(self, word):
        """A package that notes that it ran; packages of different words have the same length."""
        return ("#!/bin/sh\necho %s >> '%s'\n" % (word, self.marker)).encode()

    def offer(self, server, url, package):
        server.files["/feed.json"] = json.dumps({
            "version": "99.0.0", "notes": "", "url": url, "sha256": hashlib.sha256(package).hexdigest()}).encode()

    def install(self):
        return self.engine.call("autoupdate", {"cmd": "install"})

    def install_messages(self):
        return install_messages(self.progress, self.engine.token)

    def what_ran(self):
        try:
            with open(self.marker) as fh:
                return fh.read()
        except FileNotFoundError:
            return ""

    def test_a_feed_is_read_by_its_values_whatever_its_notes_hold(self):
        # Release notes that show an import file: its commas are text. Tiny values or deep nesting are
        # not read; the check then finds no update.
        notes = "Der Import liest jetzt Dateien wie diese:\n" + "".join(
            "%d,2026-01-05,Kaffeebecher Steinzeug,2,19,99\n" % (100000 + n) for n in range(20000))
        feeds = {
            "notes with an import file of 20,000 lines": ({"version": "99.0.0", "notes": notes}, notes),
            "tiny values": ('{"version": "99.0.0", "x": [%s]}' % ",".join(["[]"] * 300000), None),
            "nested deeply": ('{"version": "99.0.0", "x": %s}' % ("[" * 50000 + "]" * 50000), None),
        }
        for name, (feed, notes) in feeds.items():
            with self.subTest(name):
                self.shop.files["/feed.json"] = (feed if isinstance(feed, str) else json.dumps(feed)).encode()
                self.assertLess(len(self.shop.files["/feed.json"]), 1024 * 1024)
                answer = self.engine.call("autoupdate", {"cmd": "check", "version": "1.0.0"})
                self.assertEqual(json.loads(answer)["notes"] if answer else None, notes)

    def test_overlapping_installs_run_only_the_checked_package(self):
        # Just over one read block, so that a cut-off download has written all but the last byte.
        good, evil = (self.package(word).ljust(65536, b"#") + b"\n" for word in ("good", "evil"))
        self.offer(self.shop, self.shop.url + "/pkg/setup.sh", good)
        downloads = []
        gate = threading.Event()

        def serve(handler):
            first = not downloads
            downloads.append(handler.path)
            handler.send_response(200)
            if first:  # the first download ends only after the second one broke off
                handler.send_header("Content-Length", str(len(good)))
                handler.end_headers()
                handler.wfile.write(good[:-1])
                handler.wfile.flush()
                gate.wait(BOUND)
                handler.wfile.write(good[-1:])
            else:  # the second one sends other bytes and breaks off before its end
                handler.send_header("Transfer-Encoding", "chunked")
                handler.end_headers()
                handler.wfile.write(b"%x\r\n" % len(evil) + evil[:-1])

        self.shop.routes["/pkg/setup.sh"] = serve
        first, second = self.install(), self.install()
        self.assertEqual(first, "OK")
        if second == "OK":
            # Both run: the second download's bytes are written before the first one ends.
            def second_bytes_written():
                for name in os.listdir(self.download):
                    with open(os.path.join(self.download, name), "rb") as fh:
                        if fh.read().startswith(evil[:-1]):
                            return True
                return False
            wait_for(lambda: len(downloads) == 2 and second_bytes_written())
        else:
            self.assertIn("bereits", second)
        gate.set()
        closing = self.install_messages()[-1]
        self.assertEqual(closing, {"function": "quit"})
        self.assertEqual(wait_for(self.what_ran), "good\n")
        self.assertEqual(os.listdir(self.download), ["setup.sh"])
        # Once it has ended, the next install is taken again.
        self.shop.routes.clear()
        self.shop.files["/pkg/setup.sh"] = good
        self.assertEqual(self.install(), "OK")
        self.assertEqual(self.install_messages()[-1], {"function": "quit"})

    def test_redirects_are_held_to_the_address_rule(self):
        good = self.package("good")
        package_url = self.shop.url + "/pkg/setup.sh"
        self.shop.files["/pkg/setup.sh"] = good
        cases = {
            # another computer: a name that never resolves, so a wrongly followed redirect fails
            # with another message and sends nothing off this machine
            "feed to another host over http": (self.shop, "/feed.json", "http://updates.example.invalid/feed.json", None),
            "package to another host over http": (self.shop, "/pkg/setup.sh", "http://updates.example.invalid/pkg/setup.sh", None),
            "https feed to http": (self.secure, "/feed.json", self.shop.url + "/feed.json", self.shop),
        }
        for name, (server, path, target, target_server) in cases.items():
            with self.subTest(name):
                self.setUp()
                self.offer(self.shop, package_url, good)
                if target_server is not None:
                    self.offer(target_server, package_url, good)
                server.routes[path] = redirect_to(target)
                self.use_feed(server.url + "/feed.json")
                self.assertEqual(self.install(), "OK")
                closing = self.install_messages()[-1]
                self.assertEqual(closing["function"], "error")
                self.assertIn("https://", closing["msg"])
                self.assertEqual(self.what_ran(), "")
                self.assertEqual(os.listdir(self.download), [])
                server.routes.clear()
        # A redirect that keeps to the rule is followed.
        self.setUp()
        self.use_feed(self.secure.url + "/feed.json")
        self.offer(self.secure, package_url, good)
        self.secure.routes["/feed.json"] = redirect_to(self.secure.url + "/moved.json")
        self.secure.files["/moved.json"] = self.secure.files["/feed.json"]
        self.assertEqual(self.install(), "OK")
        self.assertEqual(self.install_messages()[-1], {"function": "quit"})

    def test_the_program_giving_the_install_up_ends_its_download_and_a_retry_downloads_anew(self):
        good = self.package("good").ljust(100000, b"#") + b"\n"
        self.offer(self.shop, self.shop.url + "/pkg/setup.sh", good)
        requests, done = [], threading.Event()
        self.addCleanup(done.set)
        self.shop.routes["/pkg/setup.sh"] = dripping(good, requests, done)
        self.assertEqual(self.install(), "OK")
        self.assertTrue(wait_for(lambda: requests))
        # The program has heard nothing for its idle time and gives the install up.
        self.assertEqual(self.engine.call("autoupdate", {"cmd": "cancel"}), "OK")
        closing = self.install_messages()[-1]
        self.assertEqual(closing, {"function": "error", "msg": "Das Update wurde abgebrochen, weil Quorix nicht "
                                                                "mehr auf die Installation wartet."})
        self.assertEqual(os.listdir(self.download), [])
        # A retry is a new download, which runs the package once it is whole.
        self.assertEqual(self.install(), "OK")
        self.assertTrue(wait_for(lambda: len(requests) == 2))
        done.set()
        self.assertEqual(self.install_messages()[-1], {"function": "quit"})
        self.assertEqual(wait_for(self.what_ran), "good\n")
        # Nothing to give up: answered all the same.
        self.assertEqual(self.engine.call("autoupdate", {"cmd": "cancel"}), "OK")

    def test_a_link_in_place_of_the_download_folder_is_not_followed(self):
        good = self.package("good")
        self.offer(self.shop, self.shop.url + "/pkg/setup.sh", good)
        self.shop.files["/pkg/setup.sh"] = good
        outside = tempfile.mkdtemp(prefix="quorix-outside-")
        self.addCleanup(shutil.rmtree, outside, True)
        os.rmdir(self.download)
        os.symlink(outside, self.download)
        self.assertEqual(self.install(), "OK")
        self.assertEqual(self.install_messages()[-1], {"function": "quit"})
        self.assertEqual(os.listdir(outside), [])
        self.assertFalse(os.path.islink(self.download))
        self.assertEqual(os.listdir(self.download), ["setup.sh"])
        self.assertIn("Ordners %s stand ein Link auf „%s“" % (self.download, outside), self.engine.log_text())

    def test_every_broken_download_ends_with_error_and_leaves_no_file(self):
        good = self.package("good")
        self.offer(self.shop, self.shop.url + "/pkg/setup.sh", good)
        cases = {
            "chunked body cut off": raw_answer(b"HTTP/1.1 200 OK\nTransfer-Encoding: chunked", b"40\r\n" + good[:20]),
            "chunk size not a number": raw_answer(b"HTTP/1.1 200 OK\nTransfer-Encoding: chunked", b"zz\r\n" + good),
            "shorter than its length": raw_answer(b"HTTP/1.1 200 OK\nContent-Length: %d" % (len(good) + 100), good),
            "length not a number": raw_answer(b"HTTP/1.1 200 OK\nContent-Length: viel", good[:20]),
            "no answer at all": lambda handler: None,
            "garbage status line": raw_answer(b"SPAM", good),
            "nobody listening": None,
        }
        for name, route in cases.items():
            with self.subTest(name):
                self.setUp()
                if route is None:
                    self.offer(self.shop, "http://127.0.0.1:%d/setup.sh" % closed_port(), good)
                else:
                    self.shop.routes["/pkg/setup.sh"] = route
                self.assertEqual(self.install(), "OK")
                closing = self.install_messages()[-1]
                self.assertEqual(closing["function"], "error")
                self.assertNotIn("intern", closing["msg"])
                # The user reads German causes, not Python's English ones.
                self.assertNotRegex(closing["msg"], r"Errno|refused|[A-Z][a-z]+(Error|Read|Exception|Line)\b")
                self.assertEqual(self.what_ran(), "")
                self.assertEqual(os.listdir(self.download), [])


class DownloadBoundTest(EngineTestCase):
    """The whole download has a bound of its own (here 2 s), beyond each read's time-out; the update
    port comes from engine.json as the program reads it too."""

    uses_shop = True

    @classmethod
    def setUpClass(cls):
        cls.progress = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        cls.progress.bind(("127.0.0.1", 0))
        super().setUpClass()

    @classmethod
    def engine_env(cls):
        # the whole download's bound, short: the test's server drips the package far slower
        return {"QUORIX_UPDATE_FEED": "", "QUORIX_UPDATE_PORT": "", "QUORIX_UPDATE_TIMEOUT": "2"}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.progress.close()

    def setUp(self):
        super().setUp()
        drain(self.progress)
        self.package = b"#!/bin/sh\ntrue\n".ljust(100000, b"#") + b"\n"
        self.shop.files["/feed.json"] = json.dumps({
            "version": "99.0.0", "notes": "", "url": self.shop.url + "/pkg/setup.bin",
            "sha256": hashlib.sha256(self.package).hexdigest()}).encode()

    def settings(self, port):
        with open(os.path.join(self.engine.program_dir, "python", "engine.json"), "w") as fh:
            fh.write('{"updateFeed": "%s/feed.json", "updatePort": %s}' % (self.shop.url, port))

    def install(self):
        return self.engine.call("autoupdate", {"cmd": "install"})

    def test_a_dripping_download_ends_within_its_bound_and_a_retry_downloads_anew(self):
        requests, done = [], threading.Event()
        self.addCleanup(done.set)
        self.shop.routes["/pkg/setup.bin"] = dripping(self.package, requests, done)
        # A whole number written with a decimal point is that port, for the engine as for the program.
        self.settings("%d.0" % self.progress.getsockname()[1])
        for attempt in (1, 2):
            with self.subTest(attempt=attempt):
                self.assertEqual(self.install(), "OK")
                closing = install_messages(self.progress, self.engine.token)[-1]
                self.assertEqual(closing["function"], "error")
                self.assertIn("wurde nicht innerhalb von 2 Sekunden geladen", closing["msg"])
                self.assertEqual(len(requests), attempt)
                self.assertEqual(os.listdir(os.path.join(self.engine.program_dir, "python", "download")), [])

    def test_an_update_port_that_is_no_port_number_is_said_not_guessed(self):
        for value in ('"61001.5"', "61001.5", "0", "70000", '"kein Port"'):
            with self.subTest(value=value):
                self.shop.reset()
                self.settings(value)
                result = self.install()
                self.assertEqual(result, "ERROR: Die Einstellung „updatePort“ (%s) ist keine Portnummer: „%s“. "
                                         "Erlaubt ist eine ganze Zahl von 1 bis 65535. Das Update wurde nicht "
                                         "gestartet." % (os.path.join(self.engine.program_dir, "python",
                                                                      "engine.json"), json.loads(value)))
                self.assertEqual(self.shop.requests, [])


class DownloadHeartbeatTest(unittest.TestCase):
    """A download whose percentage cannot move still reports, so the program's idle watch holds."""

    def test_a_download_without_length_reports_at_least_every_heartbeat(self):
        import sys
        from enginetest import PROGRAM_DIR
        sys.path.insert(0, os.path.join(PROGRAM_DIR, "python"))
        from quorix_engine.commands import update

        class Answer:
            headers = {}

            def __init__(self):
                self.chunks = [b"x" * 10] * 6

            def read1(self, size):
                return self.chunks.pop(0) if self.chunks else b""

            def __enter__(self):
                return self

            def __exit__(self, *exc):
                return False

        class Sent:
            def __init__(self):
                self.docs = []

            def send(self, doc):
                self.docs.append(doc)

        # One clock reading before the first chunk, then one per chunk.
        times = iter([0.0, 5.0, 19.0, 21.0, 30.0, 42.0, 45.0])
        original = update._open
        update._open = lambda url, timeout, deadline=None: Answer()
        try:
            sent = Sent()
            with tempfile.TemporaryFile() as out:
                update._download("https://updates.example/p.bin", 5, out, sent, clock=lambda: next(times))
                out.seek(0)
                self.assertEqual(len(out.read()), 60)
        finally:
            update._open = original
        self.assertEqual(sent.docs, [{"function": "progress", "percent": 0, "msg": "Download ..."}] * 2)


if __name__ == "__main__":
    unittest.main()
