"""The shop client in process, against a small loopback server that moves its API elsewhere."""
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse
from unittest import mock

from enginetest import BOUND, SOURCE_DIR
from fakeshop import FakeShop
from test_update import make_certificate, raw_answer, redirect_to

sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
import select  # noqa: E402

from quorix_engine.shopapi import ShopClient, ShopError, ShopSession, is_loopback_host  # noqa: E402 - the engine's own module, in process


class MovedShop(http.server.ThreadingHTTPServer):
    """Answers every request under /old with a redirect to the same path under /new (as a shop
    does that is reached by http:// but lives at https://) and records what reaches /new."""

    daemon_threads = True

    def __init__(self, status):
        self.status = status
        self.seen = []
        super().__init__(("127.0.0.1", 0), MovedShopHandler)

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.server_address[1]


class MovedShopHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, format, *args):  # noqa: A002
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.path.startswith("/old/"):
            self.send_response(self.server.status)
            self.send_header("Location", "/new/" + self.path[len("/old/"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.server.seen.append((self.command, self.path.split("?")[0], body))
        data = json.dumps([] if self.command == "GET" else {"id": 1}).encode("utf-8")
        self.send_response(200 if self.command == "GET" else 201)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = answer


class ShopRedirectTest(unittest.TestCase):
    def test_a_change_is_never_turned_into_a_read_by_a_redirect(self):
        for status in (301, 302, 303, 307, 308):
            with self.subTest(status=status):
                shop = MovedShop(status)
                threading.Thread(target=shop.serve_forever, daemon=True).start()
                try:
                    client = ShopClient(shop.url + "/old", "ck", "cs", timeout=BOUND)
                    # reads follow the shop to its new address
                    self.assertEqual(client.request("GET", "/products", {"sku": "A"})[0], [])
                    for method in ("POST", "PUT"):
                        with self.assertRaises(ShopError) as caught:
                            client.request(method, "/products", body={"sku": "A"})
                        self.assertEqual(caught.exception.code, status)
                        self.assertIn("weitergeleitet", caught.exception.message)
                    self.assertEqual([s[0] for s in shop.seen], ["GET"])
                finally:
                    shop.shutdown()
                    shop.server_close()


# Words of the system's own (English) error texts that must not reach the user
ENGLISH = ("Errno", "refused", "Connection", "certificate", "SSL", "Remote", "closed", "status line", "timed out",
           "Traceback", "object has no attribute", "recursion", "No such", "Is a directory", "database")


def english_words(text):
    return [word for word in ENGLISH if word in text]


class ShopAddressTest(unittest.TestCase):
    """Loopback shops over https and http, on other ports and hosts; each knows the credentials ck/cs."""

    API = "/wp-json/wc/v3/system_status"

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="quorix-shopclient-")
        cls.cert, key = make_certificate(cls.tmp)
        cls.secure = FakeShop(key="ck", secret="cs", tls=(cls.cert, key)).__enter__()
        cls.secure2 = FakeShop(key="ck", secret="cs", tls=(cls.cert, key)).__enter__()
        cls.plain = FakeShop(key="ck", secret="cs").__enter__()
        cls.plain2 = FakeShop(key="ck", secret="cs").__enter__()
        cls.other = FakeShop(key="ck", secret="cs", host="127.0.0.2").__enter__()
        cls.shops = (cls.secure, cls.secure2, cls.plain, cls.plain2, cls.other)

    @classmethod
    def tearDownClass(cls):
        for shop in cls.shops:
            shop.close()

    def setUp(self):
        for shop in self.shops:
            shop.reset()

    def client(self, shop, trusted=True, timeout=BOUND):
        env = {"SSL_CERT_FILE": self.cert} if trusted else {}
        with mock.patch.dict(os.environ, env):
            return ShopClient(shop.url + "/old", "ck", "cs", timeout=timeout)

    def test_credentials_stay_with_the_shops_own_address(self):
        secure, secure2, plain, plain2, other = self.shops
        query = "?consumer_key=ck&consumer_secret=cs"
        cases = [  # shop asked, where it redirects, shop reached (None: none), credentials sent there, error code
            ("https to http on another host", secure, other.url + self.API, None, None, "insecure_redirect"),
            ("https to http on the same host", secure, plain.url + self.API, None, None, "insecure_redirect"),
            # what answers at another address never got the credentials: its answer is not the shop's
            ("to another host", plain, other.url + self.API + query, None, None, "redirect"),
            ("to another port", plain, plain2.url + self.API + query, None, None, "redirect"),
            ("https to another port", secure, secure2.url + self.API, None, None, "redirect"),
            ("from http to https", plain, secure.url + self.API, None, None, "redirect"),
            ("within the shop", plain, plain.url + self.API, plain, True, None),
            ("within the secure shop", secure, secure.url + self.API, secure, True, None),
        ]
        for name, asked, target, reached, credentials, code in cases:
            with self.subTest(name):
                self.setUp()
                asked.routes["/old" + self.API] = redirect_to(target)
                client = self.client(asked)
                if code is None:
                    self.assertEqual(client.request("GET", "/system_status")[0]["environment"]["version"], "9.0.0")
                else:
                    with self.assertRaises(ShopError) as caught:
                        client.request("GET", "/system_status")
                    self.assertEqual(caught.exception.code, code, caught.exception.message)
                    self.assertEqual(english_words(caught.exception.message), [])
                for shop in self.shops:
                    seen = [r for r in shop.requests if r["path"] == self.API]
                    if shop is not reached:
                        self.assertEqual(seen, [], shop.url)
                        continue
                    self.assertEqual(len(seen), 1)
                    self.assertEqual(seen[0]["authorization"] is not None, credentials)
                    self.assertNotIn("consumer_secret", seen[0]["query"])

    def test_credentials_never_go_unencrypted_except_to_this_computer(self):
        refused = ["http://shop.example.de", "HTTP://192.168.1.20/shop", "http://[2001:db8::1]:8080",
                   "http://127.0.0.1.example.de", "http://localhost.example.de"]
        allowed = ["https://shop.example.de", "http://127.0.0.1:8080", "http://127.1.2.3", "http://localhost/shop",
                   "http://[::1]:8080"]
        with mock.patch("socket.create_connection", side_effect=AssertionError("nothing may be sent")):
            for url in refused:
                with self.subTest(url):
                    with self.assertRaises(ShopError) as caught:
                        ShopClient(url, "ck", "cs").request("GET", "/system_status")
                    self.assertEqual(caught.exception.code, "insecure_address")
                    self.assertIn("mit https:// ein", caught.exception.message)
        for url in allowed:
            with self.subTest(url):
                ShopClient(url, "ck", "cs")  # taken without a refusal

    def test_an_address_that_names_the_rest_api_reaches_the_shops_api(self):
        # copied from WooCommerce's documentation or a browser's address bar: the API's own path is added
        # to every request, so a second "/wp-json" would find no route
        shop = self.plain
        for suffix in ("/wp-json", "/wp-json/", "/WP-JSON", "/wp-json/wc/v3", "/wp-json/wc/v3/"):
            with self.subTest(suffix):
                self.setUp()
                answer, _ = ShopClient(shop.url + suffix, "ck", "cs", timeout=BOUND).request("GET", "/system_status")
                self.assertEqual(answer["environment"]["version"], "9.0.0")
                session = ShopSession(shop.url + suffix, "ck", "cs", timeout=BOUND)
                try:
                    self.assertEqual(session.request("GET", "/system_status")[0]["environment"]["version"], "9.0.0")
                finally:
                    session.close()
                self.assertEqual([r["path"] for r in shop.requests], [self.API] * 2)
        # a site in a folder keeps it; a folder that only begins like the API's is the site's own
        self.assertEqual(ShopClient("https://shop.de/laden/wp-json/wc/v3", "ck", "cs").url("/orders"),
                         "https://shop.de/laden/wp-json/wc/v3/orders")
        self.assertEqual(ShopClient("https://shop.de/wp-jsonshop/", "ck", "cs").url("/orders"),
                         "https://shop.de/wp-jsonshop/wp-json/wc/v3/orders")

    def test_an_address_with_a_blank_inside_is_refused_as_such_before_anything_is_sent(self):
        # a typing slip, not a shop that does not answer
        with mock.patch("socket.create_connection", side_effect=AssertionError("nothing may be sent")):
            for url in ("https://shop .example.de", "https://shop.example.de/mein shop", "https://shop.example.de\t/x",
                        "http://127.0.0.1:8080 /shop"):
                with self.subTest(url):
                    for make in (ShopClient, ShopSession):
                        with self.assertRaises(ShopError) as caught:
                            make(url, "ck", "cs").request("GET", "/system_status")
                        self.assertEqual(caught.exception.code, "config")
                        self.assertIn('"%s" enthält ein Leerzeichen' % url, caught.exception.message)

    def test_a_refused_address_is_quoted_without_its_user_info(self):
        cases = [  # address entered, address quoted (an address without user info: as entered), words, credentials
            ("admin:geheim@shop.de/shop", "shop.de/shop", "ist ungültig. Sie muss mit https://", True),
            ("ftp://admin:geheim@shop.de", "ftp://shop.de", "ist ungültig. Sie muss mit https://", True),
            ("shop.de", "shop.de", "ist ungültig. Sie muss mit https://", True),
            ("http://admin:geheim@shop.de/shop", "http://shop.de/shop", "beginnt mit http://", True),
            ("http://Shop.de", "http://Shop.de", "beginnt mit http://", True),
            ("https://admin:geheim@shop.de/bild.jpg", "https://shop.de/bild.jpg", "ist ungültig.", False),
        ]
        for url, quoted, words, credentials in cases:
            with self.subTest(url):
                with self.assertRaises(ShopError) as caught:
                    ShopSession(url, "ck", "cs", credentials=credentials)
                self.assertIn('"%s" %s' % (quoted, words), caught.exception.message)
                self.assertNotIn("geheim", caught.exception.message)

    def test_this_computer_is_told_by_the_rule_of_the_programs_page_bridge(self):
        with open(os.path.join(SOURCE_DIR, "tests", "common", "loopback_urls.json"), encoding="utf-8") as f:
            urls = json.load(f)
        for kind in ("loopback", "elsewhere"):
            for url in urls[kind]:
                with self.subTest(url):
                    self.assertEqual(is_loopback_host(urllib.parse.urlsplit(url).hostname), kind == "loopback")

    def test_an_insecure_redirect_is_explained(self):
        self.secure.routes["/old" + self.API] = redirect_to(self.plain.url + self.API)
        with self.assertRaises(ShopError) as caught:
            self.client(self.secure).request("GET", "/system_status")
        self.assertIn("sicheren Adresse %s" % self.secure.url, caught.exception.message)
        self.assertIn("unsichere Adresse %s" % self.plain.url, caught.exception.message)

    def test_a_failed_connection_is_explained_in_german(self):
        self.plain.routes["/old" + self.API] = raw_answer(b"HALLO")
        self.other.routes["/old" + self.API] = lambda handler: None  # closes without an answer
        cases = [  # client, words
            (ShopClient("http://127.0.0.1:1", "ck", "cs", timeout=BOUND), "Verbindung abgelehnt"),
            (self.client(self.secure, trusted=False), "selbst signiert"),
            (self.client(self.plain), "keine gültige HTTP-Antwort"),
            (self.client(self.other), "Verbindung von der Gegenstelle getrennt"),
            (self.client(self.plain2, timeout=0.5), "Zeitüberschreitung nach 0,5 Sekunden"),
        ]
        self.plain2.stall = True
        for client, words in cases:
            with self.subTest(words):
                with self.assertRaises(ShopError) as caught:
                    client.request("GET", "/system_status")
                self.assertIn(words, caught.exception.message)
                self.assertEqual(english_words(caught.exception.message), [])


class SessionReconnectTest(unittest.TestCase):
    """The sync jobs' kept-alive connection, when the shop ends it."""

    API = "/wp-json/wc/v3"

    def setUp(self):
        self.shop = FakeShop(key="ck", secret="cs").__enter__()
        self.addCleanup(self.shop.close)
        self.session = ShopSession(self.shop.url, "ck", "cs", timeout=BOUND)
        self.addCleanup(self.session.close)

    def peers(self, method, path):
        return [r["peer"] for r in self.shop.requests_to(method, self.API + path)]

    def test_a_change_the_shop_may_have_made_is_not_sent_twice(self):
        # The shop creates the category, then the connection ends before its answer.
        self.shop.routes[self.API + "/products/categories"] = lambda handler: None
        self.session.request("GET", "/system_status")
        with self.assertRaises(ShopError) as caught:
            self.session.request("POST", "/products/categories", body={"name": "Tassen"})
        self.assertEqual(caught.exception.code, "connection")
        self.assertEqual(english_words(caught.exception.message), [])
        posts = self.peers("POST", "/products/categories")
        self.assertEqual(posts, self.peers("GET", "/system_status"))  # sent once, on the kept connection

    def test_a_read_is_sent_again_on_a_new_connection(self):
        answers = []

        def once(handler):  # the first read ends the connection unanswered, the second is answered
            answers.append(handler.command)
            if len(answers) > 1:
                handler._send(200, {"environment": {"version": "9.0.0"}})
        self.session.request("GET", "/products", {"sku": "A-100"})
        self.shop.routes[self.API + "/system_status"] = once
        self.assertEqual(self.session.request("GET", "/system_status")[0], {"environment": {"version": "9.0.0"}})
        first, second = self.peers("GET", "/system_status")
        self.assertEqual(first, self.peers("GET", "/products")[0])
        self.assertNotEqual(first, second)

    def test_a_change_after_the_shop_closed_the_idle_connection_goes_on_a_new_one(self):
        # The shop answers, then closes the connection it kept.
        self.shop.routes[self.API + "/system_status"] = lambda handler: handler._send(200, {})
        self.session.request("GET", "/system_status")
        select.select([self.session._conn.sock], [], [])  # until the shop's close has arrived
        self.assertEqual(self.session.request("POST", "/products/categories", body={"name": "Tassen"})[0]["name"],
                         "Tassen")
        self.assertEqual(len(self.shop.categories), 1)
        self.assertNotEqual(self.peers("POST", "/products/categories"), self.peers("GET", "/system_status"))


class PagedShop(ShopClient):
    """A shop whose list has `pages` full pages of two items, with or without the page count header."""

    def __init__(self, pages, header):
        super().__init__("https://shop.example", "ck", "cs")
        self.pages, self.header = pages, header

    def request(self, method, path, query=None, body=None):
        page = query["page"]
        items = [{"id": page * 10 + n} for n in range(2)] if page <= self.pages else []
        return items, ({"X-WP-TotalPages": str(self.pages)} if self.header else {})


class ShopPagesTest(unittest.TestCase):
    def test_a_list_longer_than_the_page_limit_is_an_error_not_a_silently_cut_list(self):
        cases = [(3, True, 6), (2, False, 4), (4, True, None), (4, False, None)]  # pages, header -> items
        for pages, header, count in cases:
            with self.subTest(pages=pages, header=header):
                shop = PagedShop(pages, header)
                if count is not None:
                    self.assertEqual(len(shop.get_all("/orders", per_page=2, limit_pages=3)), count)
                    continue
                with self.assertRaises(ShopError) as caught:
                    shop.get_all("/orders", per_page=2, limit_pages=3)
                self.assertIn("Abholdatum", caught.exception.message)

    def test_a_page_of_a_hundred_orders_of_a_hundred_lines_each_is_read(self):
        from shoppages import answer_bytes, order_page
        page = order_page(100, lines=100, line_meta=6, order_meta=60)
        body = answer_bytes(page)
        with FakeShop() as shop:
            shop.routes["/wp-json/wc/v3/orders"] = raw_answer(
                b"HTTP/1.1 200 OK\nContent-Type: application/json; charset=UTF-8\nX-WP-Total: 100\n"
                b"X-WP-TotalPages: 1\nContent-Length: %d\nConnection: close" % len(body), body)
            self.assertEqual(ShopClient(shop.url, "ck_test", "cs_test", timeout=BOUND).get_all("/orders"), page)

    def test_an_answer_parsed_in_turns_is_what_json_makes_of_it(self):
        # (in pieces of 64 characters, so that the cases' values stand across a piece's end)
        from quorix_engine import files
        page = json.dumps([{"id": n, "total": "%d.50" % n, "meta_data": [{"key": "k", "value": "x" * n}],
                            "price": 1.5e3 + n, "paid": n % 2 == 0, "note": None} for n in range(60)])
        cases = {
            "a page": page,
            "its members apart": page.replace(",", " ,\n\t").replace(":", " : "),
            "numbers across a piece's end": "[" + ",".join("-12345.678e-3" for _ in range(40)) + "]",
            "a long string, escaped": json.dumps(["\u00e4\\\"" * 100, "ä" * 300]),
            "an empty list between blanks": "[" + " " * 200 + "]",
            "an empty object between blanks": "{" + " " * 200 + "}",
            "a name given twice": '{"a": [%s], "b": 1, "a": 2}' % ",".join(["1"] * 100),
            "deep": "[" * 300 + "]" * 300,
            "a value in blanks": " " * 100 + "7" + " " * 100,
            "a comma too many": "[" + ",".join(["1"] * 100) + ",]",
            "a comma missing": "[" + ",".join(["1"] * 50) + " 2," + ",".join(["1"] * 50) + "]",
            "a name without its value": '{"a": [%s], "b"}' % ",".join(["1"] * 100),
            "no string": '{"a": [%s], b: 1}' % ",".join(["1"] * 100),
            "a string unended": '["%s' % ("x" * 200),
            "more after the end": "[" + ",".join(["1"] * 100) + "] 1",
            "no end": "[" + ",".join(["1"] * 100),
            "too deep": "[" * 5000 + "]" * 5000,
        }

        def outcome(parse, text):
            try:
                return parse(text)
            except (ValueError, RecursionError) as exc:
                return type(exc)

        with mock.patch.object(files, "TURN_CHARS", 64):
            for name, text in cases.items():
                with self.subTest(name):
                    self.assertEqual(outcome(files.loads_in_turns, text), outcome(json.loads, text))

    def test_what_is_parsed_in_vain_comes_to_a_few_times_the_answer_however_it_nests(self):
        # Arrays nested deep, each too long for a piece: each piece that does not hold its value is
        # parsed in vain (at most to its end), and the pieces shorten as the arrays open.
        from quorix_engine import files
        chain = "[" * 900 + json.dumps(["x" * 70000]) + "]" * 900
        text = "[" + ",".join([chain] * 20) + "]"
        scanned = [0]

        def scan(string, at):
            try:
                value, stop = scan_once(string, at)
            except (StopIteration, ValueError):
                scanned[0] += len(string) - at
                raise
            scanned[0] += stop - at
            return value, stop

        scan_once = files._SCAN
        with mock.patch.object(files, "_SCAN", scan):
            self.assertEqual(files.loads_in_turns(text), json.loads(text))
        self.assertLess(scanned[0], 5 * len(text))



class ShopMessageTest(unittest.TestCase):
    """A failed request's message, however it is built, reaches the operator as text after the
    status, cut to what a box shows; it never makes the request fail otherwise."""

    def test_a_message_is_read_as_text_and_cut_to_what_a_box_shows(self):
        from quorix_engine.shopapi import MESSAGE_CHARS
        status = "Der Shop meldet einen Serverfehler (HTTP 500). Bitte versuchen Sie es später noch einmal. " \
                 "Meldung des Shops: "
        long_tags = "<a " * 3000  # unclosed tags: costly to a parser that looks for each one's end again
        cases = [("<p>Fehler &amp; mehr</p><script>x()</script>", "Fehler & mehr"),
                 ("a <![ b", "a <![ b"),
                 ("<![x]>Fehler", "Fehler"),
                 ("Preis < 5 &lt; 6<br>neu", "Preis < 5 < 6 neu"),
                 (long_tags, long_tags[:MESSAGE_CHARS].strip() + " …"),
                 ("<p>" + "x" * 2 * MESSAGE_CHARS, "x" * (MESSAGE_CHARS - 3) + " …")]
        with FakeShop(key="ck", secret="cs") as shop:
            shop.fail_status = 500
            for message, shown in cases:
                shop.fail_message = message
                for name, request in (("client", lambda: ShopClient(shop.url, "ck", "cs", timeout=BOUND).request(
                                          "GET", "/orders")),
                                      ("session", lambda: ShopSession(shop.url, "ck", "cs", timeout=BOUND).request(
                                          "GET", "/orders"))):
                    with self.subTest(message=message[:20], request=name):
                        with self.assertRaises(ShopError) as caught:
                            request()
                        self.assertEqual(caught.exception.message, status + shown)


class HostileShop:
    """A loopback server that answers every request in one hostile way:

    drip_head  - an endless head one byte at a time, a byte every quarter second
    drip_body  - headers at once (a length of 1 MB), then the body a byte every quarter second
    flood      - headers without a length, then an endless body (until the client lets go)
    announced  - a Content-Length of 400 MB, then an endless body

    Each connection's story is recorded: bytes sent and whether the client left before the
    server was done. A drip goes on until the client lets go, so that only the client's time-out can
    end its request, however slow the machine; a flood ends by itself after 1 GB."""

    def __init__(self, mode):
        self.mode = mode
        self.sent = []  # bytes sent per connection
        self.left_early = []  # per connection: the client closed before the server was done
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._answers = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self._listener.getsockname()[1]

    def close(self):
        self._stop.set()
        try:
            self._listener.shutdown(socket.SHUT_RDWR)  # wakes the accept
        except OSError:
            pass
        self._listener.close()
        self._thread.join(10)

    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            answer = threading.Thread(target=self._answer, args=(conn,), daemon=True)
            self._answers.append(answer)
            answer.start()

    def answered(self):
        """Waits (bounded) until every connection so far has been dealt with."""
        for answer in list(self._answers):
            answer.join(BOUND)

    def _answer(self, conn):
        index = len(self.sent)
        self.sent.append(0)
        self.left_early.append(False)
        try:
            conn.recv(65536)  # the request (small enough to come in one piece on loopback)
            if self.mode == "drip_head":
                self._drip(conn, index, b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Langsam: ", b"a")
            elif self.mode == "drip_body":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                             % 1024 ** 2)
                self._drip(conn, index, b"[", b" ")
            else:
                head = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                if self.mode == "announced":
                    head += b"Content-Length: %d\r\n" % (400 * 1024 * 1024)
                conn.sendall(head + b"\r\n[")
                chunk = b"0," * 32768
                while self.sent[index] < 1024 ** 3 and not self._stop.is_set():
                    conn.sendall(chunk)
                    self.sent[index] += len(chunk)
        except OSError:
            self.left_early[index] = True
        finally:
            conn.close()

    def _drip(self, conn, index, start, filler):
        """start, then filler for ever, a byte every quarter second, until the client lets go."""
        data = memoryview(start)
        while not self._stop.wait(0.25):
            conn.sendall(data[:1] if data.nbytes else filler)
            data = data[1:] if data.nbytes else data
            self.sent[index] += 1


def _requests(url, timeout):
    """Each way the engine asks a shop: a read and a change, by the fetch's and export's client and
    by the sync jobs' session."""
    client = ShopClient(url, "ck", "cs", timeout=timeout)
    session = ShopSession(url, "ck", "cs", timeout=timeout)
    return [
        ("client GET", lambda: client.request("GET", "/orders")),
        ("client PUT", lambda: client.request("PUT", "/orders/1", body={"status": "completed"})),
        ("session GET", lambda: session.request("GET", "/products")),
        ("session POST", lambda: session.request("POST", "/products/batch", body={"update": []})),
    ]


class HostileShopTest(unittest.TestCase):
    """A shop that drips or floods its answer: each request ends within its time-out or at the
    answer bound, with a German message naming the shop, and leaves no connection behind."""

    def _hostile(self, mode):
        shop = HostileShop(mode)
        self.addCleanup(shop.close)
        return shop

    def test_a_dripping_shop_ends_the_request_at_its_time_out(self):
        # Each client in each phase: the head dripped to a read, the body to a change.
        for mode, kinds in (("drip_head", ("client GET", "session GET")), ("drip_body", ("client PUT", "session POST"))):
            shop = self._hostile(mode)
            for name, request in _requests(shop.url, 1):
                if name not in kinds:
                    continue
                with self.subTest(mode=mode, request=name):
                    with self.assertRaises(ShopError) as caught:
                        request()
                    self.assertEqual(caught.exception.code, "timeout")
                    self.assertEqual(caught.exception.message,
                                     "Der Shop %s hat nicht rechtzeitig geantwortet (Zeitüberschreitung nach 1 "
                                     "Sekunde)." % shop.url)
            # Every connection was given up by the client: the drip never ends by itself.
            shop.answered()
            self.assertTrue(shop.sent)
            self.assertTrue(all(shop.left_early), shop.left_early)

    def test_a_flooding_shop_is_read_no_further_than_the_bound(self):
        # The fetch's and export's client reads pages of orders, the sync's session pages of products.
        bounds = {"client GET": 32, "client PUT": 32, "session GET": 64, "session POST": 64}  # MB
        for mode in ("flood", "announced"):
            shop = self._hostile(mode)
            for name, request in _requests(shop.url, BOUND):
                with self.subTest(mode=mode, request=name):
                    with self.assertRaises(ShopError) as caught:
                        request()
                    self.assertEqual(caught.exception.code, "too_large")
                    self.assertIn("Die Antwort des Shops %s ist größer als %d MB" % (shop.url, bounds[name]),
                                  caught.exception.message)
            shop.answered()
            self.assertTrue(all(shop.left_early), shop.left_early)
            # What the kernel buffers beyond what was read is a few MB.
            limits = [(mb if mode == "flood" else 0) * 1024 * 1024 + 16 * 1024 * 1024 for mb in bounds.values()]
            self.assertTrue(all(n < limit for n, limit in zip(shop.sent, limits)), shop.sent)

    def test_the_engines_memory_stays_bounded_against_a_flood(self):
        """In a process of its own, so that its peak memory is the client's."""
        shop = self._hostile("flood")
        probe = ("import resource, sys\n"
                 "sys.path.insert(0, %r)\n"
                 "from quorix_engine.shopapi import ShopClient, ShopError\n"
                 "try:\n"
                 "    ShopClient(%r, 'ck', 'cs', timeout=%r).request('GET', '/orders')\n"
                 "except ShopError as exc:\n"
                 "    print(exc.code)\n"
                 "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)\n"
                 % (os.path.join(SOURCE_DIR, "python"), shop.url, BOUND))
        out = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=2 * BOUND)
        code, peak_mb = out.stdout.split()
        self.assertEqual(code, "too_large", out.stderr)
        self.assertLess(int(peak_mb), 256)

    def test_a_dripping_update_server_ends_the_check_at_its_time_out(self):
        """The program waits for the update check at start-up: a feed that drips ends it in time."""
        from quorix_engine.commands import update
        shop = self._hostile("drip_body")
        python_dir = tempfile.mkdtemp(prefix="quorix-feed-")
        self.addCleanup(shutil.rmtree, python_dir, True)
        with open(os.path.join(python_dir, "engine.json"), "w") as fh:
            json.dump({"updateFeed": shop.url + "/feed.json", "shopTimeout": 1}, fh)
        ctx = type("Ctx", (), {"python_dir": python_dir})()
        with mock.patch.dict(os.environ):
            for name in ("QUORIX_UPDATE_FEED", "QUORIX_SHOP_TIMEOUT"):
                os.environ.pop(name, None)
            with self.assertRaises(update.UpdateError) as caught:
                update.read_feed(ctx)
        self.assertEqual(str(caught.exception), "Der Update-Server %s/feed.json hat nicht rechtzeitig geantwortet "
                         "(Zeitüberschreitung nach 1 Sekunde)." % shop.url)
        shop.answered()
        self.assertTrue(all(shop.left_early), shop.left_early)


if __name__ == "__main__":
    unittest.main()
