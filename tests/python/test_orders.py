"""Orders road against the fake shop: fetch, stored rows, export file, failures."""
import contextlib
import copy
import csv
import datetime
import io
import itertools
import json
import os
import sys
import unittest
import zoneinfo
from decimal import ROUND_HALF_UP, Decimal

from enginetest import SOURCE_DIR, OrderJobCase
from test_order_export import fee, item, shop_order
from test_shopclient import english_words
from test_update import raw_answer

sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
from quorix_engine import orders as orderlib  # noqa: E402 - the engine's own module, in process

ROW_KEYS = {"id", "datetime", "name", "total", "payment_method_title", "status", "note", "status_DE", "url"}


class OrdersCase(OrderJobCase):
    """A fetch or an export as the program asks for it, with the fixture shop's settings, on a PC
    in the zone pc_zone."""

    pc_zone = "UTC"

    @classmethod
    def engine_env(cls):
        return dict(super().engine_env(), TZ=cls.pc_zone)

    def config(self, **extra):
        doc = {"woo.api.url": self.shop.url + "/", "woo.api.key": "ck_test", "woo.api.secret": "cs_test",
               "woo.api.lastSyncOrders": "", "woo.api.customOpt1": True, "woo.api.queryClosedOrders": True,
               "woo.api.exportPath": self.export_dir, "woo.api.updateOrders": True, "lexware.api.taxZone": "DE"}
        doc.update(extra)
        return doc

    def fetch(self, **extra):
        """The fetch's closing message ("listOrdersDone" or "error"). A long fetch sends
        "listOrdersProgress" on the way; the program's wait takes it as a sign of life, so do we."""
        self.assertEqual(self.engine.call("listOrders", self.config(**extra), ipc=self.listener.address), "OK")
        seen = self.listener.receive_until("listOrdersDone")
        self.assertEqual({m["_sender"] for m in seen[:-1]} - {"listOrdersProgress"}, set(), seen)
        return seen[-1]

    def fetch_rows(self, **extra):
        msg = self.fetch(**extra)
        self.assertEqual(msg["_sender"], "listOrdersDone", msg)
        result = self.engine.call("_get_stored_result", {"key": msg["_msg"]})
        return result["rows"]


class OrdersTest(OrdersCase):

    def test_all_orders_come_back_as_rows_over_several_pages(self):
        rows = self.fetch_rows()
        self.assertEqual(len(rows), 25)
        self.assertGreaterEqual(len(self.shop.requests_to("GET", "/wp-json/wc/v3/orders")), 3)
        for row in rows:
            self.assertEqual(set(row), ROW_KEYS)
            self.assertTrue(all(isinstance(v, str) for v in row.values()))
        first = rows[0]
        self.assertEqual(first["id"], "101")
        self.assertEqual(first["datetime"], "01.01.2026 09:30")
        self.assertEqual(first["name"], "Firma GmbH (Erika Muster0)")
        self.assertEqual(first["status_DE"], "In Bearbeitung")
        self.assertEqual(first["note"], "Bitte klingeln")
        for row in rows:
            self.assertRegex(row["total"], r"^\d+,\d\d$")  # a number the list sorts by value
            self.assertRegex(row["datetime"], r"^\d\d\.\d\d\.\d{4} \d\d:\d\d$")
        self.assertTrue(first["url"].startswith(self.shop.url + "/wp-admin/post.php?post=101"))
        self.assertEqual({r["status_DE"] for r in rows} >= {"Storniert", "Rückerstattet", "Fehlgeschlagen",
                                                            "Zahlung ausstehend", "Fertiggestellt"}, True)

    def test_date_filter_and_open_orders_only(self):
        cases = [
            ({"woo.api.lastSyncOrders": "2026-01-20T00:00:00"}, 6),   # 20.-25. January
            ({"woo.api.lastSyncOrders": "2026-01-20 00:00"}, 6),
            ({"woo.api.lastSyncOrders": "20.01.2026"}, 6),
            ({"woo.api.queryClosedOrders": False}, 13),               # pending, processing, on-hold
        ]
        for extra, count in cases:
            with self.subTest(extra=extra):
                self.assertEqual(len(self.fetch_rows(**extra)), count)

    def test_orders_of_one_second_come_once_each_over_several_pages(self):
        # a batch of orders the shop took in one second (renewals, an import) spread over three pages
        for order in self.shop.orders:
            order.pop("date_created", None)
            order["date_created_gmt"] = "2026-01-05T03:00:00"
        expected = sorted(str(o["id"]) for o in self.shop.orders)
        for date in ("2026-01-01T00:00:00", ""):
            with self.subTest(date=date):
                rows = self.fetch_rows(**{"woo.api.lastSyncOrders": date, "woo.api.queryByTimestamp": bool(date)})
                self.assertEqual(sorted(r["id"] for r in rows), expected)
        # kept, they are read again by their numbers, ten a page here too
        msg = self.fetch(**{"woo.api.lastSyncOrders": "2026-02-01T00:00:00", "keptOrders": ",".join(expected)})
        result = self.engine.call("_get_stored_result", {"key": msg["_msg"]})
        self.assertEqual(sorted(r["id"] for r in result["kept"]), expected)

    def test_an_order_that_leaves_the_list_while_its_pages_are_read_costs_no_other_one(self):
        # 13 open orders, ten a page; while the second page is asked for, the first one is completed,
        # so the eleventh moves onto the first page
        def close_first(request):
            if request["path"] == "/wp-json/wc/v3/orders" and request["query"].get("page") == "2":
                self.shop.on_request = None
                self.shop.order(101)["status"] = "completed"
        for date in ("2026-01-01T00:00:00", ""):
            with self.subTest(date=date):
                self.shop.reset()
                expected = sorted(str(o["id"]) for o in self.shop.orders
                                  if o["status"] in ("pending", "processing", "on-hold") and o["id"] != 101)
                self.shop.on_request = close_first
                rows = self.fetch_rows(**{"woo.api.lastSyncOrders": date, "woo.api.queryByTimestamp": bool(date),
                                          "woo.api.queryClosedOrders": False})
                self.assertEqual(sorted(r["id"] for r in rows), expected)

    def test_an_open_order_the_shop_took_before_the_fetch_date_comes_once_it_is_changed_after_it(self):
        # The fetch date is after every fixture order. Changed after it: 108 failed, paid now (a checkout
        # begun before the last fetch and finished after it alike); 105 exported and still open; 102
        # kept; 106 cancelled; 104 completed (exported) before, open again. 103, pending, is unchanged.
        changed = "2026-02-01T12:00:00"
        for modified_filter in (True, False):  # False: a shop before WooCommerce 5.8 sends every order
            with self.subTest(modified_filter=modified_filter):
                self.shop.reset()
                self.shop.modified_filter = modified_filter
                self.shop.order(108)["status"] = "processing"
                self.shop.order(104).update(status="processing", date_completed_gmt="2026-01-10T10:00:00")
                for n in (108, 105, 102, 106, 104):
                    self.shop.order(n)["date_modified_gmt"] = changed
                msg = self.fetch(**{"woo.api.queryClosedOrders": False, "woo.api.lastSyncOrders": "2026-02-01T00:00:00",
                                    "keptOrders": "102", "exportedOrders": "105"})
                self.assertEqual(msg["_sender"], "listOrdersDone", msg)
                result = self.engine.call("_get_stored_result", {"key": msg["_msg"]})
                self.assertEqual(sorted({r["id"] for r in result["rows"]} - {"102"}), ["108"])
                self.assertEqual([r["id"] for r in result["kept"] + result["rows"]].count("102"), 1)
                self.assertEqual(result["openExported"], ["105"])

    def test_without_the_time_stamp_switch_every_order_of_the_listed_statuses_is_asked_for(self):
        for date in ("2026-01-20T00:00:00", "", "kein Datum"):
            with self.subTest(date=date):
                self.shop.reset()
                rows = self.fetch_rows(**{"woo.api.queryByTimestamp": False, "woo.api.queryClosedOrders": False,
                                          "woo.api.lastSyncOrders": date})
                self.assertEqual(len(rows), 13)
                asked = self.shop.requests_to("GET", "/wp-json/wc/v3/orders")
                self.assertTrue(asked)
                self.assertEqual([r for r in asked if "after" in r["query"]], [])

    def test_kept_orders_and_exported_numbers_are_read_again_from_the_shop(self):
        # 101 completed in the shop, 102 deleted, 103 changed, 109 trashed, 110 as it was;
        # exported: 105 still open, 106 cancelled, 999 unknown to the shop. 150 numbers the
        # shop never had make the kept orders take two requests.
        never = list(range(1000, 1150))
        kept = [101, 102, 103, 109, 110] + never
        for closed, expected in ((False, ["103", "110"]), (True, ["101", "103", "110"])):
            with self.subTest(closed=closed):
                self.shop.reset()
                self.shop.order(101)["status"] = "completed"
                self.shop.orders.remove(self.shop.order(102))
                self.shop.order(103)["billing"]["last_name"] = "Neumann"
                self.shop.order(109)["status"] = "trash"
                msg = self.fetch(**{"woo.api.queryClosedOrders": closed,
                                            "woo.api.lastSyncOrders": "2026-02-01T00:00:00",
                                            "keptOrders": ",".join(map(str, kept)),
                                            "exportedOrders": "105,106,999"})
                self.assertEqual(msg["_sender"], "listOrdersDone", msg)
                result = self.engine.call("_get_stored_result", {"key": msg["_msg"]})
                self.assertEqual(result["rows"], [])
                self.assertEqual([r["id"] for r in result["kept"]], expected)
                self.assertEqual(next(r for r in result["kept"] if r["id"] == "103")["name"], "Erika Neumann")
                self.assertEqual(result["openExported"], ["105"])
                by_number = [r["query"] for r in self.shop.requests_to("GET", "/wp-json/wc/v3/orders")
                             if "include" in r["query"]]
                asked = [int(n) for q in by_number for n in q["include"].split(",")]
                self.assertEqual(sorted(asked), sorted(kept + [105, 106, 999]))
                self.assertTrue(all(len(q["include"].split(",")) <= 100 and q["status"] == "any" for q in by_number))
        # A kept order the shop sends malformed fails the fetch as one of the list would.
        self.shop.reset()
        self.shop.order(103).update(total=None)
        msg = self.fetch(**{"woo.api.lastSyncOrders": "2026-02-01T00:00:00", "keptOrders": "103"})
        self.assertEqual(msg["_sender"], "error")
        self.assertIn("Bestellung 103", json.loads(msg["_msg"])["errorMessage"])

    def test_shop_failures_end_with_an_error_message(self):
        cases = {
            "401": (lambda: setattr(self.shop, "fail_status", 401), {}, 401),
            "500": (lambda: setattr(self.shop, "fail_status", 500), {}, 500),
            "broken json": (lambda: setattr(self.shop, "broken_json", True), {}, "invalid_response"),
            "wrong secret": (lambda: None, {"woo.api.secret": "cs_wrong"}, 401),
            "no answer": (lambda: setattr(self.shop, "stall", True), {}, "timeout"),
            "unreachable": (lambda: None, {"woo.api.url": "http://127.0.0.1:1"}, "connection"),
            "no url": (lambda: None, {"woo.api.url": ""}, "config"),
            "bad date": (lambda: None, {"woo.api.lastSyncOrders": "gestern"}, "config"),
        }
        for name, (arrange, extra, code) in cases.items():
            # the stalled shop never answers: the engine's time-out ends the fetch, a short one here
            with self.subTest(name), self.shop_timeout(1) if code == "timeout" else contextlib.nullcontext():
                self.shop.reset()
                arrange()
                msg = self.fetch(**extra)
                self.assertEqual(msg["_sender"], "error")
                err = json.loads(msg["_msg"])
                self.assertEqual(err["errorCode"], code)
                self.assertTrue(err["errorMessage"])
        self.shop.release.set()

    def test_export_writes_exactly_the_selected_orders(self):
        doc = self.config(selectedOrders="101,205", appVersion="26.0.0", **{"lexware.api.exportFileNoDate": True})
        self.assertEqual(self.engine.call("exportOrders", doc, ipc=self.listener.address), "OK")
        seen = self.listener.receive_until("exportOrders", "done")
        # the signs of life of a slow shop come when the machine is slow, not part of the sequence
        kinds = [(m["_sender"], m["_msg"]) for m in seen if m["_sender"] != "exportOrdersAlive"]
        self.assertEqual(kinds, [("exportOrdersProgress", '{"cnt":1,"total":2}'),
                                 ("exportOrdersProgress", '{"cnt":2,"total":2}'),
                                 ("exportOrders", "saveFile"), ("exportOrders", "updateStatus"),
                                 ("exportOrders", "done")])
        files = os.listdir(self.export_dir)
        self.assertEqual(files, ["Quorix-Export.csv"])
        with open(os.path.join(self.export_dir, files[0]), encoding="utf-8-sig", newline="") as fh:
            rows = list(csv.reader(fh, delimiter=";"))
        header, lines = rows[0], rows[1:]
        self.assertEqual({line[0] for line in lines}, {"101", "205"})
        # one line per order item; the shipping of 101 (19 %) has another rate than its first line (7 %)
        self.assertEqual([line[0] for line in lines], ["101", "101", "101", "205", "205"])
        by = {name: header.index(name) for name in header}
        self.assertEqual(lines[0][by["Einzelpreis"]], "10,00")
        self.assertEqual(lines[0][by["Steuersatz"]], "7")
        self.assertEqual(lines[0][by["Versandkosten"]], "0,00")
        self.assertEqual([lines[2][by[c]] for c in ("Artikelnummer", "Gesamtpreis", "Steuersatz")],
                         ["VERSAND", "4,95", "19"])
        self.assertEqual([lines[3][by[c]] for c in ("Steuersatz", "Versandkosten")], ["19", "4,95"])
        self.assertEqual(lines[1][by["Bezeichnung"]], 'Zubehör; "Extra"')
        self.assertEqual(self.shop.order(101)["status"], "completed")
        self.assertEqual(self.shop.order(205)["status"], "completed")
        self.assertEqual(self.shop.order(102)["status"], "on-hold")

    def test_the_export_completes_the_open_orders_and_leaves_the_closed_ones_as_they_are(self):
        # 101 processing, 102 on-hold, 103 pending, 104 completed, 106 cancelled, 107 refunded, 108 failed
        doc = self.config(selectedOrders="101,102,103,104,106,107,108")
        self.assertEqual(self.engine.call("exportOrders", doc, ipc=self.listener.address), "OK")
        self.assertEqual(self.listener.receive_until("exportOrders", "done")[-1]["_msg"], "done")
        self.assertEqual([self.shop.order(n)["status"] for n in (101, 102, 103, 104, 106, 107, 108)],
                         ["completed"] * 4 + ["cancelled", "refunded", "failed"])
        changed = [u["id"] for r in self.shop.requests_to("POST", "/wp-json/wc/v3/orders/batch")
                   for u in r["body"]["update"]]
        self.assertEqual(changed, [101, 102, 103])

    def test_export_settings_change_the_file(self):
        doc = self.config(selectedOrders="101", **{
            "lexware.api.exportFileNoDate": True, "lexware.api.exportGros": True, "lexware.api.shippingAsPos": True,
            "lexware.api.orderIDReference": True, "lexware.api.noteOrderNote": True,
            "lexware.api.revenueStandard": "8120,8400", "lexware.api.revenueReduced": "8310,8300",
            "woo.api.updateOrders": False})
        self.engine.call("exportOrders", doc, ipc=self.listener.address)
        seen = self.listener.receive_until("exportOrders", "done")
        self.assertNotIn(("exportOrders", "updateStatus"), [(m["_sender"], m["_msg"]) for m in seen])
        with open(os.path.join(self.export_dir, "Quorix-Export.csv"), encoding="utf-8-sig", newline="") as fh:
            header, *lines = list(csv.reader(fh, delimiter=";"))
        col = {name: header.index(name) for name in header}
        self.assertEqual([l[col["Artikelnummer"]] for l in lines], ["SKU-000", "ACC-1", "ACC-1", "VERSAND"])
        self.assertEqual(lines[0][col["Preisart"]], "Brutto")
        self.assertEqual(lines[0][col["Einzelpreis"]], "10,70")   # 10,00 net + 7 %
        # order 101 goes to Austria at the shop's German rates, whose codes name no country: a sale
        # taxed at home, on the tax zone's accounts
        self.assertEqual(lines[0][col["Erlöskonto"]], "8300")
        self.assertEqual(lines[1][col["Erlöskonto"]], "8400")
        self.assertEqual(lines[0][col["Steuerzone"]], "DE")
        self.assertEqual([l[col["Gesamtpreis"]] for l in lines[1:]], ["2,97", "2,98", "5,89"])  # 2 x 2,975
        self.assertEqual(lines[0][col["Bemerkung"]], "Bestellung 101 / Bitte klingeln")
        self.assertEqual(self.shop.order(101)["status"], "processing")

    def test_full_precision_gives_net_prices_with_four_decimals_that_add_up(self):
        order = self.shop.order(205)
        item = order["line_items"][0]
        order["total"] = "%.2f" % (float(order["total"]) - float(item["total"]) - float(item["total_tax"]) + 30.00)
        item.update({"price": 8.40336, "quantity": 3, "total": "25.21", "total_tax": "4.79",
                     "taxes": [{"id": 1, "total": "4.79"}]})
        order["tax_lines"][0]["tax_total"] = "%.2f" % sum(float(i["total_tax"]) for i in order["line_items"])
        cases = [({"woo.api.fullPrecision": True}, [("2", "8,4033", "16,8066"), ("1", "8,4034", "8,4034")]),
                 ({"woo.api.fullPrecision": False}, [("2", "8,40", "16,80"), ("1", "8,41", "8,41")]),
                 ({"woo.api.fullPrecision": True, "lexware.api.exportGros": True}, [("3", "10,00", "30,00")])]
        for extra, splits in cases:
            with self.subTest(extra=extra):
                doc = self.config(selectedOrders="205", **{"lexware.api.exportFileNoDate": True,
                                                         "woo.api.updateOrders": False}, **extra)
                self.engine.call("exportOrders", doc, ipc=self.listener.address)
                self.listener.receive_until("exportOrders", "done")
                path = os.path.join(self.export_dir, "Quorix-Export.csv")
                with open(path, encoding="utf-8-sig", newline="") as fh:
                    header, *lines = list(csv.reader(fh, delimiter=";"))
                os.remove(path)
                self.assertEqual([tuple(l[header.index(c)] for c in ("Menge", "Einzelpreis", "Gesamtpreis"))
                                  for l in lines[:len(splits)]], splits)

    def test_bad_export_input_ends_with_an_error_and_writes_nothing(self):
        cases = {
            "no orders": {"selectedOrders": ""},
            "not numbers": {"selectedOrders": "101,../x"},
            "missing folder": {"selectedOrders": "101", "woo.api.exportPath": os.path.join(self.export_dir, "nope")},
            "unknown order": {"selectedOrders": "101,999"},
            "order id too long": {"selectedOrders": "1" * 30},
            "shop down": {"selectedOrders": "101", "woo.api.url": "http://127.0.0.1:1"},
        }
        for name, extra in cases.items():
            with self.subTest(name):
                self.engine.call("exportOrders", self.config(**extra), ipc=self.listener.address)
                seen = self.listener.receive_until("error")
                self.assertEqual(seen[-1]["_sender"], "error")
                error = json.loads(seen[-1]["_msg"])
                self.assertTrue(error["errorMessage"])
                if name == "unknown order":
                    self.assertIn("999", error["errorMessage"])
                self.assertEqual(os.listdir(self.export_dir), [])

    def deep_answer(self, path, body):
        """The shop answers path with body (text) of 100,000 nested lists in an order's "meta_data"."""
        deep = "[" * 100000 + "]" * 100000
        raw = body.replace('"meta_data": []', '"meta_data": ' + deep, 1).encode("utf-8")
        self.shop.routes[path] = raw_answer(b"HTTP/1.1 200 OK\nContent-Type: application/json\nX-WP-TotalPages: 1\n"
                                            b"Content-Length: %d\nConnection: close" % len(raw), raw)

    def test_a_malformed_order_is_named_and_no_order_is_lost(self):
        def deep_list():
            orders = [dict(o, meta_data=[]) if o["id"] == 205 else o for o in self.shop.orders]
            self.deep_answer("/wp-json/wc/v3/orders", json.dumps(orders))

        def deep_order():
            self.deep_answer("/wp-json/wc/v3/orders/205", json.dumps(dict(self.shop.order(205), meta_data=[])))

        cases = [  # change of the shop, texts of the message about the fetch, and about an export of 101 and 205
            ("billing is a list", lambda: self.shop.order(205).update(billing=[]), "205", "Rechnungsadresse"),
            ("note is a group", lambda: self.shop.order(205).update(customer_note={"text": "x"}), "205",
             "Kundennotiz"),
            ("items are a text", lambda: self.shop.order(205).update(line_items="x"), "205", "Artikelpositionen"),
            ("an item name is a list", lambda: self.shop.order(205)["line_items"][0].update(name=["x"]), "205",
             "Bezeichnung"),
            ("no order at all", lambda: self.shop.orders.insert(3, "kaputt"), "Stelle 4", "keine Bestellung"),
            ("no order number", lambda: self.shop.order(205).pop("id"), "ohne Bestellnummer", "Bestellnummer"),
            ("100,000 deep", lambda: (deep_list(), deep_order()), "205", "verschachtelt"),
            # an amount or quantity of the wrong type is refused like any other malformed field
            ("total is words", lambda: self.shop.order(205).update(total="zwölf Euro"), "205", "„Betrag“ (total)"),
            ("total is true", lambda: self.shop.order(205).update(total=True), "205", "enthält true"),
            ("total is null", lambda: self.shop.order(205).update(total=None), "205", "„Betrag“ (total) ist leer"),
            # half of a character (the JSON escape \ud800 alone) quoted in the message as U+FFFD
            ("total is half a character", lambda: self.shop.order(205).update(total="\ud800"), "205",
             "„Betrag“ (total) enthält „\ufffd“"),
            ("total is out of range", lambda: self.shop.order(205).update(total="1e400"), "205",
             "„Betrag“ (total) enthält „1e400“"),
            # a number, but beyond what an amount can be: told so, with the limit
            ("total is too large", lambda: self.shop.order(205).update(total="123456789012345736.82"), "205",
             "Das Feld „Betrag“ (total) enthält „123456789012345736.82“, eine zu große Zahl: Beträge und Mengen "
             "müssen ohne Vorzeichen unter 1.000.000.000.000.000 liegen."),
            ("a quantity is too large", lambda: self.shop.order(205)["line_items"][0].update(quantity=-1e20), "205",
             "„Menge“ (quantity) in einem Eintrag der Artikelpositionen enthält „-1e+20“, eine zu große Zahl"),
            ("shipping is false", lambda: self.shop.order(205).update(shipping_total=False), "205",
             "Versandkosten"),
            ("a quantity is words", lambda: self.shop.order(205)["line_items"][0].update(quantity="drei"), "205",
             "„Menge“ (quantity)"),
            ("an item total is infinite", lambda: self.shop.order(205)["line_items"][0].update(total="Infinity"),
             "205", "Artikelpositionen"),
            ("a rate is words", lambda: self.shop.order(205)["tax_lines"][0].update(rate_percent="neunzehn"),
             "205", "Steuersatz"),
            ("an item's tax is true", lambda: self.shop.order(205)["line_items"][0]["taxes"][0].update(total=True),
             "205", "Steuern"),
        ]
        for name, arrange, which, why in cases:
            with self.subTest(name):
                self.shop.reset()
                arrange()
                msg = self.fetch()
                self.assertEqual(msg["_sender"], "error")
                error = json.loads(msg["_msg"])
                text = error["errorMessage"]
                self.assertEqual(error["errorCode"], "invalid_order", text)
                for words in (which, why, "fehlerhaft geliefert", "keine Bestellungen abgerufen"):
                    self.assertIn(words, text)
                self.assertEqual(english_words(text) + [w for w in ("Interner", "list", "dict") if w in text], [])
                if name in ("no order at all", "no order number"):
                    continue  # such an order cannot be chosen for an export
                doc = self.config(selectedOrders="101,205", **{"lexware.api.exportFileNoDate": True})
                self.engine.call("exportOrders", doc, ipc=self.listener.address)
                seen = self.listener.receive_until("error")
                text = json.loads(seen[-1]["_msg"])["errorMessage"]
                for words in ("Bestellung 205", why, "keine Exportdatei"):
                    self.assertIn(words, text)
                self.assertEqual(os.listdir(self.export_dir), [])
                self.assertEqual(self.shop.order(101)["status"], "processing")
        self.shop.reset()
        self.shop.order(101).update(billing=[])
        self.shop.order(203).update(billing="Musterweg 1")
        text = json.loads(self.fetch()["_msg"])["errorMessage"]
        self.assertIn("2 Bestellungen fehlerhaft", text)
        self.assertIn("Bestellung 101: Die Rechnungsadresse (billing) ist eine Liste", text)
        self.assertIn("Bestellung 203: Die Rechnungsadresse (billing) ist ein Text", text)

    def test_half_a_character_in_one_order_stops_no_fetch_and_its_export_is_refused_in_german(self):
        # What the JSON escape \ud800 alone (a broken plugin, an import) leaves in a text
        cases = [("a name", lambda o: o["billing"].update(last_name="Muster\ud800"),
                  "„Nachname“ (last_name) der Rechnungsadresse"),
                 ("an item", lambda o: o["line_items"][0].update(name="Tasse \udc80"),
                  "„Bezeichnung“ (name) in einem Eintrag der Artikelpositionen")]
        for name, arrange, field in cases:
            with self.subTest(name):
                self.shop.reset()
                arrange(self.shop.order(205))
                rows = self.fetch_rows()
                self.assertEqual(len(rows), 25)
                if name == "a name":
                    self.assertEqual(next(r for r in rows if r["id"] == "205")["name"], "Erika Muster\ufffd")
                doc = self.config(selectedOrders="101,205", **{"lexware.api.exportFileNoDate": True})
                self.engine.call("exportOrders", doc, ipc=self.listener.address)
                error = json.loads(self.listener.receive_until("error")[-1]["_msg"])
                self.assertEqual(error["errorCode"], "order_not_exportable", error)
                for words in ("Bestellung 205 kann nicht exportiert werden", field, "ungültiges Zeichen",
                              "keine Exportdatei"):
                    self.assertIn(words, error["errorMessage"])
                self.assertEqual(os.listdir(self.export_dir), [])
                self.assertEqual(self.shop.order(101)["status"], "processing")

    def test_the_list_is_not_asked_again_for_the_kept_orders_it_returned(self):
        # 1,008 open orders, one a minute from midnight, all of them kept, and one exported number
        # the shop does not know.
        self.shop.max_per_page = 100
        start = datetime.datetime(2026, 1, 1)
        self.shop.orders = [dict(copy.deepcopy(self.shop.order(101)), id=n, status="processing",
                                 date_created=(start + datetime.timedelta(minutes=n)).strftime("%Y-%m-%dT%H:%M:%S"))
                            for n in range(1, 1009)]
        cases = [  # time stamp switch, date -> orders listed, numbers read again
            (False, "2026-01-01T12:00:00", 1008, []),
            # from 11:50 (ten minutes before the date): the orders after minute 710 are listed
            (True, "2026-01-01T12:00:00", 298, list(range(1, 711)) + [5000]),
        ]
        for by_date, date, listed, read_again in cases:
            with self.subTest(by_date=by_date):
                self.shop.requests = []
                msg = self.fetch(**{"woo.api.queryByTimestamp": by_date, "woo.api.lastSyncOrders": date,
                                    "woo.api.queryClosedOrders": False, "exportedOrders": "5000",
                                    "keptOrders": ",".join(str(n) for n in range(1, 1009))})
                self.assertEqual(msg["_sender"], "listOrdersDone", msg)
                asked = self.shop.requests_to("GET", "/wp-json/wc/v3/orders")
                # with a date, one request more: the open orders taken before it and changed after it (none)
                self.assertEqual(len([r for r in asked if "include" not in r["query"]]), -(-listed // 100) + by_date)
                self.assertEqual(sorted(int(n) for r in asked if "include" in r["query"]
                                        for n in r["query"]["include"].split(",")), read_again)
                # the listed ones come as rows, the others as read again
                result = self.engine.call("_get_stored_result", {"key": msg["_msg"]})
                self.assertEqual(len(result["rows"]), listed)
                self.assertEqual(sorted(int(r["id"]) for r in result["rows"] + result["kept"]), list(range(1, 1009)))
                self.assertEqual(result["openExported"], [])

    def test_failures_are_told_in_german(self):
        cases = {
            "shop refuses the connection": ("listOrders", {"woo.api.url": "http://127.0.0.1:1"}, "Verbindung abgelehnt"),
            "a folder in the export file's place": ("exportOrders", {"selectedOrders": "101",
                                                                     "lexware.api.exportFileNoDate": True},
                                                    "an dieser Stelle liegt ein Ordner"),
        }
        os.mkdir(os.path.join(self.export_dir, "Quorix-Export.csv"))
        for name, (command, extra, words) in cases.items():
            with self.subTest(name):
                self.engine.call(command, self.config(**extra), ipc=self.listener.address)
                text = json.loads(self.listener.receive_until("error")[-1]["_msg"])["errorMessage"]
                self.assertIn(words, text)
                self.assertEqual(english_words(text), [])


class FetchTimeTest(OrdersCase):
    """The next fetch starts from the time the program noted for the last one (the PC's local time
    when the orders arrived): every order the shop took meanwhile comes with it, once."""

    def noted_time(self, later=0):
        """The fetch time as the program notes it: the PC's wall clock, without a zone; later seconds
        on, for a fetch whose orders arrive that long after the shop read its list."""
        return (datetime.datetime.now(zoneinfo.ZoneInfo(self.pc_zone)) +
                datetime.timedelta(seconds=later)).strftime("%Y-%m-%dT%H:%M:%S")

    def test_an_order_taken_while_the_shop_answers_comes_with_the_next_fetch_once(self):
        cases = [  # the shop's site zone, its clock against the PC's (s), how long the orders take to arrive (s)
            ("as WordPress starts", "UTC", 0, 0),
            ("a site in New York", "America/New_York", 0, 0),
            ("the PC's clock two minutes ahead", "UTC", -120, 0),
            # A clock ahead by less than the tolerance is not corrected: the rest of the overlap is the
            # fetch's own, minutes where it takes seconds, and a long one still fits.
            ("the PC's clock four minutes ahead, orders arriving in two", "UTC", -240, 120),
            # A clock ahead by nearly the overlap, or by more, is corrected: were it taken as within the
            # tolerance, the orders taken during the fetch would lie before the next one's date.
            ("the PC's clock nine minutes ahead, orders arriving in two", "UTC", -540, 120),
            ("the PC's clock twelve minutes ahead", "UTC", -720, 0),
            ("the PC's clock a day ahead", "UTC", -86400, 0),
        ]
        for name, zone, clock, later in cases:
            with self.subTest(name):
                self.shop.reset()
                self.shop.site_zone, self.shop.clock_offset = zone, clock
                self.shop.during_list = lambda shop: shop.take_order(214)
                self.fetch_rows(**{"woo.api.lastSyncOrders": "2026-01-20T00:00:00"})
                noted = self.noted_time(later)
                self.assertIsNotNone(self.shop.order(214))
                rows = self.fetch_rows(**{"woo.api.lastSyncOrders": noted})
                self.assertEqual([r["id"] for r in rows].count("214"), 1, rows)
                # Exported (the shop completes it): the overlap brings it again, with the closed
                # orders on too, but it is not listed, and its number is kept while it can come.
                self.shop.order(214)["status"] = "completed"
                msg = self.fetch(**{"woo.api.lastSyncOrders": self.noted_time(), "exportedOrders": "214"})
                result = self.engine.call("_get_stored_result", {"key": msg["_msg"]})
                self.assertNotIn("214", [r["id"] for r in result["rows"]])
                self.assertEqual(result["openExported"], ["214"])


class FetchTimeInGermanyTest(FetchTimeTest):
    """The same on a PC in Germany; the shop's site zones as before (WordPress starts in UTC)."""

    pc_zone = "Europe/Berlin"


def _item(total, quantity, tax="0.00", rate="DE19", **extra):
    """An item of the tests' one order builder; its tax (when it has one) at the rate of that key."""
    entry = item(extra.pop("name", "Artikel"), quantity, total, tax, rate if Decimal(tax) else None,
                 sku=extra.pop("sku", "A"))
    entry.update(extra)
    return entry


class ExportMoneyTest(unittest.TestCase):
    """The import file's amounts, in process: exact to the cent with commercial rounding."""

    def lines(self, items, doc=None, **order):
        rows = orderlib.export_lines([shop_order(7, items, **order)], doc or {})
        col = {name: i for i, name in enumerate(orderlib.HEADER)}
        return [{name: row[i] for name, i in col.items()} for row in rows]

    def test_amounts_that_binary_floating_point_rounds_wrongly(self):
        cases = [  # item total, quantity, tax, gross -> (quantity, unit price) of each line; the lines' total
            ("12.45", 2, "0.00", False, [("1", "6,22"), ("1", "6,23")], "12,45"),
            ("100.25", 2, "0.00", False, [("1", "50,12"), ("1", "50,13")], "100,25"),
            ("0.05", 2, "0.00", False, [("1", "0,02"), ("1", "0,03")], "0,05"),
            ("1.15", 2, "0.00", False, [("1", "0,57"), ("1", "0,58")], "1,15"),
            ("2.675", 1, "0.00", False, [("1", "2,68")], "2,68"),
            ("10.00", 3, "0.00", False, [("2", "3,33"), ("1", "3,34")], "10,00"),
            ("20.00", 3, "0.00", False, [("1", "6,66"), ("2", "6,67")], "20,00"),
            ("8.40", 1, "0.59", True, [("1", "8,99")], "8,99"),        # 8.40 + 0.59 in floats is 8.989999...
            ("0.10", 1, "0.20", True, [("1", "0,30")], "0,30"),
            ("-12.45", 2, "0.00", False, [("1", "-6,23"), ("1", "-6,22")], "-12,45"),  # stays negative
        ]
        for total, qty, tax, gross, splits, line_total in cases:
            with self.subTest(total=total, qty=qty, tax=tax, gross=gross):
                lines = self.lines([_item(total, qty, tax)], {"lexware.api.exportGros": gross})
                self.assertEqual([(l["Menge"], l["Einzelpreis"]) for l in lines], splits)
                self.assertEqual(sum(Decimal(l["Gesamtpreis"].replace(",", ".")) for l in lines),
                                 Decimal(line_total.replace(",", ".")))

    def test_shipping_and_rates_are_exact(self):
        line = self.lines([_item("10.00", 1, "1.90")], {"lexware.api.shippingGross": True},
                          shipping=("Versand", "4.10", {"DE19": "0.78"}))[0]
        self.assertEqual((line["Versandkosten"], line["Steuer Versandkosten"]), ("4,88", "0,78"))
        self.assertEqual(line["Steuersatz"], "19")
        odd = self.lines([_item("100.00", 1, "2.50", rate="DE2.5")])[0]
        self.assertEqual(odd["Steuersatz"], "2,5")
        self.assertEqual(self.lines([_item("3.00", 1, "0.00")])[0]["Versandkosten"], "0,00")

    def test_sweep_of_cent_amounts_and_quantities_against_decimal_rounding(self):
        quantities = range(1, 13)
        amounts = range(1, 1001)
        orders = [shop_order(n, [_item("%d.%02d" % divmod(cents, 100), qty)])
                  for n, (cents, qty) in enumerate(itertools.product(amounts, quantities), 1)]
        rows = orderlib.export_lines(orders, {})
        col = {name: i for i, name in enumerate(orderlib.HEADER)}
        totals, wrong = {}, []
        for row in rows:
            qty, unit, total = (Decimal(row[col[c]].replace(",", ".")) for c in ("Menge", "Einzelpreis", "Gesamtpreis"))
            order = orders[int(row[0]) - 1]
            exact = Decimal(order["line_items"][0]["total"]) / order["line_items"][0]["quantity"]
            if qty * unit != total or abs(unit - exact) >= Decimal("0.01"):
                wrong.append(row)
            totals[row[0]] = totals.get(row[0], Decimal(0)) + total
        self.assertEqual(wrong[:10], [])
        self.assertEqual([o["id"] for o in orders if totals[str(o["id"])] != Decimal(o["total"])], [])

    def test_fees_are_lines_of_their_own_so_the_file_adds_up_to_the_order(self):
        fees = [fee("Nachnahmegebühr", "2.00", "0.38", "DE19"), fee("Rabatt", "-5.00", "-0.95", "DE19")]
        cases = [  # settings, order -> (article number, name, total) per line, shipping column of line 1
            ({}, {"line_items": [_item("10.00", 1, "1.90")]},
             [("A", "Artikel", "10,00"), ("", "Nachnahmegebühr", "2,00"), ("", "Rabatt", "-5,00")], "4,00"),
            ({"lexware.api.exportGros": True}, {"line_items": [_item("10.00", 1, "1.90")]},
             [("A", "Artikel", "11,90"), ("", "Nachnahmegebühr", "2,38"), ("", "Rabatt", "-5,95")], "4,76"),
            ({}, {"line_items": []}, [("", "Nachnahmegebühr", "2,00"), ("", "Rabatt", "-5,00")], "4,00"),
        ]
        for doc, order, expected, shipping in cases:
            with self.subTest(doc=doc, items=len(order["line_items"])):
                lines = self.lines(order.pop("line_items"), doc, fees=fees,
                                   shipping=("Versand", "4.00", {"DE19": "0.76"}), **order)
                self.assertEqual([(l["Artikelnummer"], l["Bezeichnung"], l["Gesamtpreis"]) for l in lines], expected)
                self.assertEqual([l["Position"] for l in lines], [str(n) for n in range(1, len(lines) + 1)])
                self.assertEqual(lines[0]["Versandkosten"], shipping)
                self.assertEqual(lines[-1]["Steuersatz"], "19")


class ExportTextTest(unittest.TestCase):
    """No text of the shop, article numbers included, can become a spreadsheet formula; numbers reach the
    importer unchanged."""

    def test_cells_that_would_run_as_a_formula_are_kept_as_text(self):
        order = shop_order(7, [_item("-5.00", 1, sku="=SUM(A1:A9)", name="+Rabatt"),
                               _item("10.00", 1, sku="@import", name="-20% Sonderposten"),
                               _item("1.00", 1, sku="-100", name="@SUMME(A1:A9)")],
                           billing={"company": "=HYPERLINK(\"http://x\")", "first_name": "@Erika",
                                    "last_name": "-Muster", "address_1": "+49 Weg", "postcode": "12345",
                                    "city": "+cmd|' /C calc'!A0", "country": "AT", "email": "e@example.com"},
                           payment_method_title="Vorkasse (Überweisung)", customer_note="=1+1")
        doc = {"lexware.api.noteOrderNote": True, "lexware.api.shippingAsPos": True}
        rows = orderlib.export_lines([dict(order, shipping_lines=[{"method_title": "=DHL"}])], doc)
        col = {name: i for i, name in enumerate(orderlib.HEADER)}
        first = rows[0]
        self.assertEqual(first[col["Kunde Firma"]], "'=HYPERLINK(\"http://x\")")
        self.assertEqual(first[col["Ort"]], "'+cmd|' /C calc'!A0")
        self.assertEqual(first[col["Bemerkung"]], "'=1+1")
        self.assertEqual(rows[2][col["Bezeichnung"]], "'@SUMME(A1:A9)")
        # names and article numbers that only start like one and the export's own numbers stay as they are
        self.assertEqual(first[col["Kunde Vorname"]], "@Erika")
        self.assertEqual(first[col["Kunde Nachname"]], "-Muster")
        self.assertEqual(first[col["Straße"]], "+49 Weg")
        self.assertEqual(first[col["Bezeichnung"]], "+Rabatt")
        self.assertEqual(rows[1][col["Bezeichnung"]], "-20% Sonderposten")
        self.assertEqual([r[col["Artikelnummer"]] for r in rows], ["'=SUM(A1:A9)", "@import", "-100"])
        self.assertEqual(first[col["E-Mail"]], "e@example.com")
        self.assertEqual(first[col["Zahlungsart"]], "Vorkasse (Überweisung)")
        self.assertEqual(first[col["Einzelpreis"]], "-5,00")
        self.assertEqual(first[col["Gesamtpreis"]], "-5,00")

    def test_cells_starting_with_tab_or_line_break_are_kept_as_text_on_one_line(self):
        # a line break becomes a blank, which does not stop a formula; a tab becomes its symbol, as in the boxes
        for start in ("\t", "\r", "\n", "\r\n"):
            with self.subTest(start=start):
                texts = {"Kunde Firma": start + "=1+1", "Ort": start + "@SUMME(A1)", "Bezeichnung": start + "+A(1)"}
                order = shop_order(7, [_item("1.00", 1, name=texts["Bezeichnung"])],
                                   billing={"company": texts["Kunde Firma"], "city": texts["Ort"], "country": "DE"})
                data = orderlib.export_bytes([order], {}).decode("utf-8-sig")
                self.assertEqual(data.count("\n"), 2)  # header and one record
                header, line = list(csv.reader(io.StringIO(data, newline=""), delimiter=";"))
                for column, value in texts.items():
                    flat = value.replace("\r\n", " ").replace("\r", " ").replace("\n", " ")
                    self.assertEqual(line[header.index(column)], "\u2409" + value[1:] if start == "\t" else "'" + flat)

    def test_list_rows_use_the_forms_the_orders_list_shows(self):
        row = orderlib.order_row({"id": 4711, "date_created": "2026-11-01T08:15:42", "total": "1105.475",
                                  "currency": "EUR", "status": "on-hold",
                                  "billing": {"first_name": "Ann", "last_name": "Li"}}, "https://shop.example")
        self.assertEqual(row["total"], "1105,48")
        self.assertEqual(row["datetime"], "01.11.2026 08:15")
        self.assertEqual(row["status_DE"], "In Wartestellung")
        self.assertEqual(orderlib.order_row({"total": "9", "currency": "USD"}, "")["total"], "9,00")


if __name__ == "__main__":
    unittest.main()
