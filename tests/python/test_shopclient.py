"""The shop client in process, against a small loopback server that moves its API elsewhere."""
import http.server
import json
import os
import sys
import threading
import unittest

from enginetest import SOURCE_DIR

sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
from quorix_engine.shopapi import ShopClient, ShopError  # noqa: E402 - the engine's own module, in process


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
                    client = ShopClient(shop.url + "/old", "ck", "cs", timeout=5)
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


if __name__ == "__main__":
    unittest.main()
