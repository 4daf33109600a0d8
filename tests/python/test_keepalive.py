"""Long order jobs tell the program now and then that they are still at work."""
import os
import sys
import unittest

from enginetest import PROGRAM_DIR


class _Ctx:
    def __init__(self):
        self.sent = []

    def send(self, sender, msg):
        self.sent.append((sender, msg))


class KeepAliveTest(unittest.TestCase):
    def setUp(self):
        sys.path.insert(0, os.path.join(PROGRAM_DIR, "python"))
        from quorix_engine.commands import orders
        self.orders = orders

    def test_a_message_at_most_every_few_seconds_and_none_for_a_quick_job(self):
        ctx = _Ctx()
        quick = self.orders._keep_alive(ctx, "listOrdersProgress")
        for page in range(1, 50):
            quick(page, page * 100)
        self.assertEqual(ctx.sent, [])  # a quick fetch sends only its closing message

        slow = self.orders._keep_alive(ctx, "listOrdersProgress", every=0)
        slow(1, 100)
        slow(2, 200)
        self.assertEqual(ctx.sent, [("listOrdersProgress", {"page": 1, "cnt": 100}),
                                    ("listOrdersProgress", {"page": 2, "cnt": 200})])

    def test_the_page_callback_sees_every_page_of_a_paged_list(self):
        from quorix_engine.shopapi import ShopClient
        client = ShopClient("https://shop.example.de", "ck", "cs")
        pages = {1: [{"id": 1}] * 100, 2: [{"id": 2}] * 100, 3: [{"id": 3}] * 7}
        client.request = lambda method, path, query=None, body=None: (pages[query["page"]], {"X-WP-TotalPages": "3"})
        seen = []
        items = client.get_all("/orders", on_page=lambda page, count: seen.append((page, count)))
        self.assertEqual(len(items), 207)
        self.assertEqual(seen, [(1, 100), (2, 200), (3, 207)])


if __name__ == "__main__":
    unittest.main()
