"""The accounting import file, read back as the manual says an importer reads it.

Every order here is rebuilt from the written file by a small importer (ImportedOrder) and
compared with what the shop charged: its total, the tax at each rate, the account of each
rate, the tax country and the currency. The engine's own numbers are never read back.
"""
import contextlib
import csv
import datetime
import errno
import fcntl
import hashlib
import itertools
import json
import os
import resource
import shutil
import signal
import sys
import tempfile
import time
import unittest
from decimal import ROUND_HALF_UP, Decimal
from unittest import mock

from enginetest import BOUND, SOURCE_DIR, EngineProcess, MessageListener, OrderJobCase
from fakeshop import order_document
from shoporders import WooCommerce, more_orders, random_order, typed_order
import export_sweep  # noqa: E402 - the accountant's reading of a file

sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
from quorix_engine import orders as orderlib  # noqa: E402 - the engine's own module, in process
from quorix_engine.commands import orders as ordercommands  # noqa: E402

CENT = Decimal("0.01")

# The shop's tax rates: key -> (rate ID, rate code, percent)
RATES = {"DE19": (1, "DE-MWST-1", 19), "DE7": (2, "DE-MWST ERMAESSIGT-1", 7), "FR20": (3, "FR-TVA-1", 20),
         "FR5.5": (4, "FR-TVA REDUITE-1", 5.5), "AT20": (5, "AT-UST-1", 20), "CH8.1": (6, "CH-MWST-1", 8.1),
         "ALL19": (7, "MWST-1", 19),              # a rate for every country: its code names none
         "DE16": (8, "DE-SONDER-1", 16), "DE5": (10, "DE-SONDER-2", 5), "DK25": (9, "DK-MOMS-1", 25),
         "DE2.5": (11, "DE-SONDER-3", 2.5), "DE0": (12, "DE-NULL-1", 0)}

# the default accounts: "other countries,tax zone"
HOME = {"19": "8400", "7": "8334", "0": "8400", "16": "8400"}
ABROAD = {"20": "8191", "5,5": "8300", "8,1": "8191", "0": "8191"}


def dec(text):
    return Decimal(text.replace(",", "."))


def item(name, qty, net, tax, rate, sku="SKU", cls=""):
    return {"name": name, "sku": sku, "quantity": qty, "price": float(Decimal(net) / qty) if qty else 0,
            "total": net, "total_tax": tax, "tax_class": cls,
            "taxes": [{"id": RATES[rate][0], "total": tax, "subtotal": tax}] if rate else []}


def fee(name, net, tax, rate, cls=""):
    entry = item(name, 1, net, tax, rate, sku=None, cls=cls)
    del entry["quantity"], entry["sku"], entry["price"]
    return entry


def shop_order(oid, items=(), shipping=None, fees=(), billing="DE", ship_to=None, currency="EUR", refunds=(),
               **extra):
    """An order as the shop's REST API gives it, taxed at the rates of RATES. shipping: (title, net,
    {rate key: tax}); billing: an address or its country; refunds: (refund ID, amount) pairs."""
    if shipping:
        title, net, taxes = shipping
        shipping = (title, net, {RATES[key][0]: tax for key, tax in taxes.items()})
    address = billing if isinstance(billing, dict) else {
        "first_name": "Erika", "last_name": "Muster", "company": "", "address_1": "Hauptstraße 1",
        "postcode": "10115", "city": "Berlin", "country": billing, "email": "erika@example.org"}
    return order_document(
        oid, items, rates={rate_id: (code, percent) for rate_id, code, percent in RATES.values()},
        shipping_charge=shipping, fees=fees, currency=currency, billing=address,
        shipping={"country": ship_to or address["country"]},
        refunds=[{"id": rid, "reason": "", "total": "-" + amount} for rid, amount in refunds], **extra)


def sweep_findings(oid, order, made_of):
    """What the sweep's checks find in an order's file under all 16 settings, after its last refund and
    between its refunds: (order id, what it is made of, refunds so far, finding)."""
    found = []
    for doc in export_sweep.DOCS:
        for document, refunds in [(order.document, order.refunds)] + list(
                export_sweep.between(order.document, order.refunds)):
            data, why = export_sweep.export(orderlib, document, refunds, doc)
            problems = [why] if why else export_sweep.check(document, refunds, data, doc) + \
                export_sweep.judge(document, refunds, data, doc)
            found += [(oid, made_of, len(refunds), problem) for problem in problems]
    return found


def woo_order(oid, lines, dp=2, gross_prices=False, at_subtotal=True, shipping=None, **extra):
    """An order as WooCommerce computes it (shoporders) for a shop with dp price decimals that rounds
    its taxes at the subtotal or per line: lines are (quantity, unit price as entered, rate key);
    shipping (net, {rate key: share of the net}) is taxed per rate on its share."""
    return woo_refunded_order(oid, lines, (), dp=dp, gross_prices=gross_prices, at_subtotal=at_subtotal,
                              shipping=shipping, **extra)[0]


def woo_refunded_order(oid, lines, refunds, dp=2, gross_prices=False, at_subtotal=True, shipping=None,
                       item_nets_rounded=True, **extra):
    """(order, refund objects) of woo_order's order after refunds made on the shop's refund screen
    (shoporders): refunds are (refund ID, [(line number from 1, quantity)]), line 0 for all of the
    shipping. Items are "A1", "A2", ... and products 1001, 1002, ...; a 0 % rate (DE0) has the class
    "zero-rate". item_nets_rounded off: a shop before WooCommerce 3.9 that rounds per line."""
    shop = WooCommerce(RATES, dp=dp, round_at_subtotal=at_subtotal, prices_include_tax=gross_prices,
                       rounds_item_nets=item_nets_rounded)
    order = shop.order(oid, lines, shipping=shipping)
    for rid, given_back in refunds:
        order.refund(rid, items=[(n, qty) for n, qty in given_back if n],
                     shipping=[1 for n, _ in given_back if not n])
    order.document.update(extra)
    return order.document, order.refunds


class Expected:
    """What the books must show for an order: from the shop's own figures."""

    def __init__(self, order, zone="DE", currency="EUR", accounts=None, taxes=None, step=None, refund_objects=()):
        self.total = Decimal(order["total"]) + sum((Decimal(r["total"]) for r in order["refunds"]), Decimal(0))
        self.zone, self.currency = zone, currency
        self.accounts = accounts or HOME
        if taxes is None:  # the shop's tax at each rate, as its tax lines say, less the refunded lines' tax
            taxes, rates = {}, {}
            for line in order["tax_lines"]:
                rate = rates[line["rate_id"]] = orderlib.rate_text(Decimal(str(line["rate_percent"])))
                taxes[rate] = taxes.get(rate, Decimal(0)) + Decimal(line["tax_total"]) + \
                    Decimal(line["shipping_tax_total"])
            places = max(-Decimal(order["total"]).as_tuple().exponent, 2)
            for refund in refund_objects:
                if refund.get("tax_lines") is not None:   # the refund's own tax at each rate
                    for line in refund["tax_lines"]:
                        taxes[rates[line["rate_id"]]] -= abs(Decimal(line["tax_total"])) + \
                            abs(Decimal(line["shipping_tax_total"]))
                    continue
                for entry in refund["line_items"] + refund["shipping_lines"]:
                    if len(entry["taxes"]) == 1:
                        taxes[rates[entry["taxes"][0]["id"]]] -= abs(Decimal(entry["total_tax"]))
                        continue
                    for tax in entry["taxes"]:   # a line taxed at several rates: each rate's tax rounded
                        taxes[rates[tax["id"]]] -= abs(Decimal(tax["total"])).quantize(
                            Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP)
        if step:  # a file with fewer decimals than the shop: the shop's sums, rounded half up
            self.total = self.total.quantize(step, rounding=ROUND_HALF_UP)
            taxes = {rate: tax.quantize(step, rounding=ROUND_HALF_UP) for rate, tax in taxes.items()}
        if order["refunds"] and not self.total:   # refunded in full: no tax is left at any rate
            taxes = {}
        for rate in export_sweep.emptied_rates(order, export_sweep.returned_whole(order, refund_objects or ())):
            taxes[rate] = Decimal(0)   # nor at a rate whose goods are all given back
        self.taxes = {rate: tax for rate, tax in taxes.items() if tax}


def realistic_orders():
    """(order, expected, refund objects) like those of the accountant's audit."""
    cases = []

    def add(order, refund_objects=None, **expected):
        cases.append((order, Expected(order, **expected), refund_objects))

    add(shop_order(1, [item("Kaffee", 2, "16.80", "3.19", "DE19"), item("Buch", 1, "18.69", "1.31", "DE7",
                                                                          cls="reduzierter-preis")],
                   ("DHL", "4.95", {"DE19": "0.94"})))                                     # two rates
    add(shop_order(2, [item("Jacke", 1, "75.61", "14.36", "DE19")], prices_include_tax=True))  # entered gross
    add(shop_order(3, [item("Schraube", 3, "75.38", "14.32", "DE19")]))                    # 3 x 25,13 after coupon
    add(shop_order(4, [item("Stift", 7, "5.78", "1.10", "DE19"), item("Heft", 3, "75.59", "14.36", "DE19")]))
    add(shop_order(5, [item("Tasse", 3, "25.18", "4.79", "DE19")], prices_include_tax=True))  # 3 x 9,99 gross
    add(shop_order(6, [item("Tee", 1, "10.00", "1.90", "DE19")],
                   fees=[fee("Nachnahmegebühr", "2.00", "0.38", "DE19"), fee("Rabatt", "-5.00", "-0.95", "DE19")]))
    add(shop_order(7, [item("Kerze", 2, "20.00", "3.80", "DE19")], ("Kostenloser Versand", "0.00", {})))
    add(shop_order(8, [item("Lampe", 1, "40.00", "7.60", "DE19")], ("DHL", "4.95", {"DE7": "0.35"})))  # 7 % shipping
    add(shop_order(9, [item("Wein", 1, "20.00", "3.80", "DE19"), item("Brot", 1, "20.00", "1.40", "DE7",
                                                                        cls="reduzierter-preis")],
                   ("DHL", "4.95", {"DE19": "0.47", "DE7": "0.17"})))                      # split pro rata
    add(shop_order(10, [item("Aufkleber", 1, "0.10", "0.02", "DE19"), item("Samen", 1, "0.50", "0.04", "DE7",
                                                                              cls="reduzierter-preis"),
                        item("Klammer", 1, "0.03", "0.01", "DE19")]))                      # small amounts
    add(shop_order(11, [item("T-Shirt - Blau, XL", 2, "33.60", "6.38", "DE19", sku="TS-B-XL")]))  # a variation
    add(shop_order(12, [item("Einzelstück", 1, "12.61", "2.40", "DE19", sku="")]))        # no SKU
    add(shop_order(13, [item("Uhr", 1, "92.51", "7.49", "CH8.1")], ("Post", "9.25", {"CH8.1": "0.75"}),
                   billing="CH", currency="CHF"), zone="CH", currency="CHF", accounts=ABROAD)
    add(shop_order(14, [item("Maschine", 2, "500.00", "0.00", None)], ("Spedition", "40.00", {}),
                   billing={"company": "Muster GmbH", "country": "AT", "first_name": "", "last_name": ""}),
        zone="AT", accounts=ABROAD)                                                       # company, reverse charge
    add(shop_order(15, [item("Parfum", 1, "50.00", "10.00", "FR20"), item("Livre", 1, "20.00", "1.10", "FR5.5",
                                                                             cls="reduzierter-preis")],
                   ("Colissimo", "8.00", {"FR20": "1.60"}), billing="FR"), zone="FR", accounts=ABROAD)
    add(shop_order(16, [item("Parfum", 1, "50.00", "10.00", "FR20")], billing="DE", ship_to="FR"),
        zone="FR", accounts=ABROAD)                                                        # taxed where shipped
    refunded = shop_order(17, [item("Hemd", 2, "20.00", "3.80", "DE19"), item("Hose", 1, "10.00", "1.90", "DE19")],
                          ("DHL", "4.95", {"DE19": "0.94"}), refunds=[(501, "11.90")])
    add(refunded, taxes={"19": Decimal("4.74")}, refund_objects=[{"id": 501, "amount": "11.90", "reason": "Umtausch",
                    "line_items": [dict(item("Hemd", -1, "-10.00", "-1.90", "DE19"))]}])   # 3,80 + 1,90 + 0,94 - 1,90
    add(shop_order(23, [item("Ausfuhr", 1, "50.00", "0.00", None)], billing="DE", ship_to="CH"),
        zone="CH", accounts=ABROAD)                                                        # untaxed, shipped abroad
    shipping_back = shop_order(24, [item("Lampe", 1, "40.00", "7.60", "DE19")], ("DHL", "4.95", {"DE7": "0.35"}),
                               refunds=[(502, "5.30")])
    add(shipping_back, taxes={"19": Decimal("7.60")}, refund_objects=[{
        "id": 502, "amount": "5.30", "reason": "Versand\nerstattet", "line_items": [],
        "shipping_lines": [{"method_title": "DHL", "total": "-4.95", "total_tax": "-0.35",
                            "taxes": [{"id": 2, "total": "-0.35"}]}]}])                # shipping refunded
    add(shop_order(18, [item("Probe", 1, "0.00", "0.00", "DE19")]))                        # zero order
    add(shop_order(19, [], ("DHL", "4.95", {"DE19": "0.94"})))                             # shipping only
    add(shop_order(20, [item("=HYPERLINK(\"http://x\")", 1, "10.00", "1.90", "DE19", sku="-100"),
                        item("Zeile 1\r\nZeile 2", 1, "5.00", "0.95", "DE19", sku="@A1")],
                   customer_note="Bitte\nklingeln",
                   billing={"first_name": "+Meier", "last_name": "Muster", "company": "@Home GmbH",
                            "address_1": "Hof 2\r\nHinterhaus", "postcode": "10115", "city": "Berlin",
                            "country": "DE", "email": "m@example.org"}))
    add(shop_order(21, [item("Saft", 1, "10.00", "0.70", "DE7", cls="reduced-rate"),
                        item("Glas", 1, "10.00", "1.90", "DE19", cls="voll")]))           # the shop's own class names
    add(shop_order(22, [item("Milch", 2, "2.78", "0.19", "DE7", cls="reduced-rate")]))    # no 19 % line to compare
    # rounded at the subtotal, the largest item tax-free and returned: the cent of the 19 % tax stays at 19 %
    returned, objects = woo_refunded_order(61, [(1, "30.00", "DE0"), (1, "10.07", "DE19")], [(601, [(1, 1)])],
                                           shipping=("4.97", {"DE19": "4.97"}))
    cases.append((returned, Expected(returned, refund_objects=objects), objects))
    # two items at 19 % returned in one refund, a cent short of its amount 17,90, at an order of two rates,
    # and the shipping split over both rates refunded in another
    returned, objects = woo_refunded_order(62, [(1, "10.07", "DE19"), (1, "4.97", "DE19"), (1, "20.00", "DE7")],
                                           [(602, [(1, 1), (2, 1)]), (603, [(0, 1)])],
                                           shipping=("5.00", {"DE19": "2.50", "DE7": "2.50"}))
    cases.append((returned, Expected(returned, refund_objects=objects), objects))
    cases.extend(odd_orders())
    return cases


def split_shipping_order(oid):
    """Shipping split over two rates by the shop, as WooCommerce gives it: the shipping line's taxes
    unrounded (0,475 and 0,175 on 2,50 net each), each rate's shipping tax rounded in its tax line."""
    order = shop_order(oid, [item("Wein", 1, "20.00", "3.80", "DE19"),
                             item("Brot", 1, "20.00", "1.40", "DE7", cls="reduzierter-preis")],
                       ("Paket", "5.00", {"DE19": "0.475", "DE7": "0.175"}))
    for line in order["tax_lines"]:
        line["shipping_tax_total"] = str(Decimal(line["shipping_tax_total"]).quantize(CENT, rounding=ROUND_HALF_UP))
    order["shipping_lines"][0]["total_tax"] = "0.65"
    order["shipping_tax"] = "0.66"
    order["total"] = "50.86"   # 40,00 + 5,20 + 5,00 + 0,66
    return order


def odd_orders():
    """(order, expected, refund objects) of the kinds that once moved other orders' lines to other accounts."""
    cases = []

    def add(order, **expected):
        cases.append((order, Expected(order, **expected), None))

    add(shop_order(50, [item("Mittagstisch", 1, "20.00", "3.80", "DE19", cls="reduzierter-preis")],
                   ("Bote", "3.00", {"DE19": "0.57"})))                     # a reduced class charged at 19 %
    add(shop_order(51, [item("Bog", 1, "20.00", "5.00", "DK25", cls="reduzierter-preis"),
                        item("Lampe", 1, "40.00", "10.00", "DK25")], ("GLS", "5.00", {"DK25": "1.25"}), billing="DK"),
        zone="DK", accounts={"25": "8191"})                                  # no reduced rate in Denmark
    add(shop_order(52, [item("Tasche", 1, "30.00", "5.70", "ALL19")], ("DHL", "4.95", {"ALL19": "0.94"}),
                   billing="AT"))                                            # German VAT on a parcel to Austria
    add(shop_order(53, [item("Aktion", 1, "10.00", "1.60", "DE16", cls="sonderaktion"),
                        item("Aktion ermäßigt", 1, "10.00", "0.50", "DE5", cls="sonderaktion")]),
        accounts=dict(HOME, **{"16": "8400", "5": "8334"}))                  # classes the settings do not name
    add(split_shipping_order(54))
    add(woo_order(55, [(1, "1.99", "DE19")] * 3, gross_prices=True))       # tax rounded at the subtotal
    add(woo_order(56, [(1, "1.99", "DE19")] * 10, gross_prices=True))
    add(woo_order(57, [(3, "9.99", "DE19"), (1, "2.49", "DE7")], gross_prices=True, at_subtotal=False))
    # two rates each rounded down at the subtotal: their tax lines are a cent below the prices' taxes
    add(woo_order(58, [(1, "1.02", "DE19"), (1, "2.49", "DE7")], gross_prices=True))
    # rounded at the subtotal, the items' and the shipping's tax lines add up to a cent below the total
    add(woo_order(59, [(1, "10.07", "DE19")], shipping=("4.97", {"DE19": "4.97"})))
    return cases


SETTINGS = {"woo.api.taxStandard": "voll", "woo.api.taxReduced": "reduzierter-preis", "lexware.api.taxZone": "DE",
            "lexware.api.orderIDReference": True, "lexware.api.noteOrderNote": True}
SWITCHES = ["lexware.api.exportGros", "woo.api.fullPrecision", "lexware.api.shippingAsPos",
            "lexware.api.shippingGross"]


class ImportedOrder:
    """An order as an importer rebuilds it from the file, following the manual."""

    def __init__(self, slack=Decimal("0.02")):
        self.slack = slack   # how far a line's tax may be from its rate's: the shop's rounding per line
        self.lines = []
        self.total = Decimal(0)
        self.taxes = {}
        self.accounts = {}
        self.zones, self.currencies = set(), set()

    def add_amount(self, amount, tax, is_gross, rate, account):
        gross = amount if is_gross else amount + tax
        self.total += gross
        self.taxes[rate] = self.taxes.get(rate, Decimal(0)) + tax
        self.accounts.setdefault(rate, set()).add(account)
        net, percent = gross - tax, dec(rate)
        # the tax is the rate's tax on the amount, give or take the shop's rounding per line
        assert abs(net * percent / 100 - tax) <= self.slack, (rate, net, tax)


def import_file(data, doc, slack=Decimal("0.02")):
    """order number -> ImportedOrder. Fails where the file breaks the manual's rules."""
    shipping_gross = bool(doc.get("lexware.api.exportGros") or doc.get("lexware.api.shippingGross"))
    assert data.startswith(b"\xef\xbb\xbf"), "no byte-order mark"
    text = data.decode("utf-8")[1:]
    assert text.endswith("\r\n")
    records = text[:-2].split("\r\n")  # one record a line: a line break inside a field would split one here
    header = records[0].split(";")
    orders = {}
    for record in records[1:]:
        (fields,) = list(csv.reader([record], delimiter=";"))
        assert len(fields) == len(header), record
        line = dict(zip(header, fields))
        order = orders.setdefault(line["Bestellnummer"], ImportedOrder(slack))
        order.lines.append(line)
        qty, unit, total = dec(line["Menge"]), dec(line["Einzelpreis"]), dec(line["Gesamtpreis"])
        assert qty * unit == total, line
        order.add_amount(total, dec(line["Steuerbetrag"]), line["Preisart"] == "Brutto", line["Steuersatz"],
                         line["Erlöskonto"])
        if line["Versandkosten"]:
            order.add_amount(dec(line["Versandkosten"]), dec(line["Steuer Versandkosten"]), shipping_gross,
                             line["Steuersatz"], line["Erlöskonto"])
        order.zones.add(line["Steuerzone"])
        order.currencies.add(line["Währung"])
    return header, orders


def left_on_returned(order, objects, got, doc):
    """{(article number, rate): (net, tax)} that the imported order got keeps of an entry that the
    refund objects give back as a whole (all of an item's quantity, all of the shipping): the order's
    lines and the refund lines of that entry added up; {} when every such entry comes to nothing."""
    ordered = {i["sku"]: abs(Decimal(str(i["quantity"]))) for i in order["line_items"]}
    ordered["VERSAND"] = Decimal(order["shipping_total"])
    back = {}
    for refund in objects or []:
        for entry in refund["line_items"]:
            back[entry["sku"]] = back.get(entry["sku"], 0) + abs(Decimal(str(entry["quantity"])))
        for entry in refund.get("shipping_lines") or []:
            back["VERSAND"] = back.get("VERSAND", 0) + abs(Decimal(entry["total"]))
    returned = {sku for sku, given in back.items() if given and given == ordered.get(sku)}
    shipping_gross = doc.get("lexware.api.exportGros") or doc.get("lexware.api.shippingGross")
    left = {}

    def add(sku, rate, amount, tax, gross):
        net, old_tax = left.get((sku, rate), (0, 0))
        left[(sku, rate)] = (net + amount - (tax if gross else 0), old_tax + tax)

    for line in got.lines:
        add(line["Artikelnummer"], line["Steuersatz"], dec(line["Gesamtpreis"]), dec(line["Steuerbetrag"]),
            line["Preisart"] == "Brutto")
        if line["Versandkosten"]:
            add("VERSAND", line["Steuersatz"], dec(line["Versandkosten"]), dec(line["Steuer Versandkosten"]),
                shipping_gross)
    return {key: amounts for key, amounts in left.items() if key[0] in returned and any(amounts)}


def mismatch(order, got, expected):
    """[(order number, what the file gives, what the shop's order says)] where an imported order
    differs from the shop's in total, tax per rate, tax zone, currency or account per rate; else []."""
    seen = (got.total, {r: t for r, t in got.taxes.items() if t}, got.zones, got.currencies, dict(got.accounts))
    wanted = (expected.total, expected.taxes, {expected.zone}, {expected.currency},
              {rate: {expected.accounts[rate]} for rate in got.accounts})
    return [] if seen == wanted else [(order["id"], seen, wanted)]


class ImportFileTest(unittest.TestCase):
    """Orders like the audit's, under all 16 combinations of the export switches."""

    def export(self, orders, doc, refunds=None):
        data = orderlib.export_bytes(orders, doc, refunds)
        return import_file(data, doc)

    def test_every_order_rebuilds_to_the_shops_amounts_rates_and_accounts(self):
        cases = realistic_orders()
        orders = [order for order, _, _ in cases]
        refunds = {str(order["id"]): objects for order, _, objects in cases if objects}
        for values in itertools.product((False, True), repeat=len(SWITCHES)):
            doc = dict(SETTINGS, **dict(zip(SWITCHES, values)))
            with self.subTest(switches=[k for k, v in zip(SWITCHES, values) if v]):
                header, imported = self.export(orders, doc, refunds)
                self.assertEqual(header[:23], orderlib.HEADER[:23])
                wrong = []
                for order, expected, _ in cases:
                    wrong += mismatch(order, imported[str(order["id"])], expected)
                self.assertEqual(wrong, [])

    def test_every_order_exported_on_its_own_rebuilds_to_the_shops_accounts(self):
        # Alone, an order cannot borrow the account of a rate from another order's tax class.
        cases = realistic_orders()
        for values in itertools.product((False, True), repeat=len(SWITCHES)):
            doc = dict(SETTINGS, **dict(zip(SWITCHES, values)))
            with self.subTest(switches=[k for k, v in zip(SWITCHES, values) if v]):
                wrong = []
                for order, expected, objects in cases:
                    oid = str(order["id"])
                    _, imported = self.export([order], doc, {oid: objects} if objects else None)
                    wrong += mismatch(order, imported[oid], expected)
                self.assertEqual(wrong, [])

    def test_an_orders_lines_do_not_depend_on_the_other_orders_of_the_export(self):
        # Alone, after each odd order and before it: the same lines, the same accounts.
        ordinary = [case[0] for case in realistic_orders()[:9]]
        odd = [case[0] for case in odd_orders()]
        for doc in (SETTINGS, dict(SETTINGS, **{"lexware.api.exportGros": True, "lexware.api.shippingAsPos": True})):
            alone = {o["id"]: self.export([o], doc)[1][str(o["id"])].lines for o in ordinary + odd}
            changed = []
            for first, second in itertools.product(ordinary, odd):
                for pair in ((first, second), (second, first)):
                    imported = self.export(list(pair), doc)[1]
                    changed += [(pair[0]["id"], pair[1]["id"], order["id"]) for order in pair
                                if imported[str(order["id"])].lines != alone[order["id"]]]
            self.assertEqual(changed, [])

    def test_each_rates_tax_is_the_shops_tax_line_and_each_share_its_own(self):
        doc = dict(SETTINGS, **{"lexware.api.shippingAsPos": True})
        _, imported = self.export([split_shipping_order(54)], doc)
        shipping = [(l["Steuersatz"], l["Gesamtpreis"], l["Steuerbetrag"]) for l in imported["54"].lines
                    if l["Artikelnummer"] == "VERSAND"]
        self.assertEqual(shipping, [("19", "2,50", "0,48"), ("7", "2,50", "0,18")])
        for lines, tax in ((3, "0.95"), (10, "3.18")):
            with self.subTest(lines=lines):
                order = woo_order(60, [(1, "1.99", "DE19")] * lines, gross_prices=True)
                for settings in (SETTINGS, dict(SETTINGS, **{"lexware.api.exportGros": True})):
                    got = self.export([order], settings)[1]["60"]
                    self.assertEqual(got.taxes, {"19": Decimal(tax)})
                    self.assertEqual(got.total, Decimal("1.99") * lines)
                    unrounded = Decimal(order["line_items"][0]["taxes"][0]["total"])
                    self.assertEqual([l for l in got.lines
                                      if abs(dec(l["Steuerbetrag"]) - unrounded) >= CENT], [])
                    if settings.get("lexware.api.exportGros"):   # each line at the price the customer saw
                        self.assertEqual({l["Gesamtpreis"] for l in got.lines}, {"1,99"})

    def test_a_four_decimal_shop_adds_up_at_its_own_precision(self):
        import random
        rnd = random.Random(38)
        orders = []
        for n in range(1, 201):
            lines = [(rnd.randint(1, 5), "%d.%04d" % (rnd.randint(0, 40), rnd.randint(0, 9999)),
                      rnd.choice(["DE19", "DE7"])) for _ in range(3)]
            orders.append(woo_order(n, lines, dp=4, at_subtotal=n % 2 == 0, gross_prices=n % 4 < 2,
                                    shipping=("4.2017", {"DE19": "4.2017"}) if n % 3 else None))
        orders.append(woo_order(201, [(3, "25.1267", "DE19")], dp=4))
        cases = [(dict(SETTINGS, **{"woo.api.fullPrecision": True}), None),   # the shop's own amounts
                 (SETTINGS, CENT), (dict(SETTINGS, **{"lexware.api.exportGros": True}), CENT)]
        for doc, step in cases:
            with self.subTest(doc=doc):
                _, imported = self.export(orders, doc)
                wrong = []
                for order in orders:
                    wrong += mismatch(order, imported[str(order["id"])], Expected(order, step=step))
                self.assertEqual(wrong[:5], [])
        line = self.export(orders[-1:], cases[0][0])[1]["201"].lines[0]
        self.assertEqual([line[c] for c in ("Menge", "Einzelpreis", "Gesamtpreis", "Steuerbetrag")],
                         ["3", "25,1267", "75,3801", "14,3222"])

    def test_a_shop_without_decimals_adds_up_at_its_whole_units(self):
        # A shop in yen or forint gives every amount without decimals ("1601"), each tax line and
        # each line's tax rounded to a whole unit.
        orders = [woo_order(1, [(1, "7", "DE7"), (1, "7", "DE7")], dp=0, currency="JPY"),   # 0 + 0 tax, tax line 1
                  woo_order(2, [(3, "333", "DE19"), (2, "250", "DE7")], dp=0, gross_prices=True, currency="JPY",
                            shipping=("90", {"DE19": "50", "DE7": "40"})),                  # shipping at two rates
                  woo_order(3, [(2, "4990", "DE19")], dp=0, at_subtotal=False, currency="HUF",
                            shipping=("15", {"DE19": "15"}))]                               # 2.85 tax rounded to 3
        for values in itertools.product((False, True), repeat=len(SWITCHES)):
            doc = dict(SETTINGS, **dict(zip(SWITCHES, values)))
            with self.subTest(switches=[k for k, v in zip(SWITCHES, values) if v]):
                _, imported = import_file(orderlib.export_bytes(orders, doc), doc, slack=Decimal(1))
                wrong = []
                for order in orders:
                    wrong += mismatch(order, imported[str(order["id"])], Expected(order, currency=order["currency"]))
                self.assertEqual(wrong, [])

    def test_a_total_rounded_once_keeps_the_shops_total_and_tax_lines(self):
        order = woo_order(80, [(1, "10.07", "DE19")], shipping=("4.97", {"DE19": "4.97"}))
        line = order["tax_lines"][0]
        self.assertEqual((line["tax_total"], line["shipping_tax_total"], order["total"]), ("1.91", "0.94", "17.90"))
        for values in itertools.product((False, True), repeat=len(SWITCHES)):
            doc = dict(SETTINGS, **dict(zip(SWITCHES, values)))
            with self.subTest(switches=[k for k, v in zip(SWITCHES, values) if v]):
                got = self.export([order], doc)[1]["80"]
                self.assertEqual((got.total, got.taxes), (Decimal("17.90"), {"19": Decimal("2.85")}))
                # the line with the largest net takes the cent: the item, at 10,08 net
                item = got.lines[0]
                self.assertEqual(dec(item["Gesamtpreis"]) - (dec(item["Steuerbetrag"]) if item["Preisart"] == "Brutto"
                                                              else 0), Decimal("10.08"))

    def moved_nets(self, order, objects, doc):
        """{article number: net in the file less the shop's net} of the order's own lines that the
        file writes with another net than the shop's ("VERSAND": the shipping)."""
        imported = self.export([order], doc, {str(order["id"]): objects})[1][str(order["id"])]
        shipping_gross = doc.get("lexware.api.exportGros") or doc.get("lexware.api.shippingGross")
        nets = {}
        for line in imported.lines:
            if line["Bezeichnung"].startswith("Erstattung"):
                continue
            if line["Bezeichnung"] == "Rundungsdifferenz":   # a rest the order's lines cannot carry: (net, tax)
                total, tax = dec(line["Gesamtpreis"]), dec(line["Steuerbetrag"])
                nets[("Rundungsdifferenz", line["Steuersatz"])] = (
                    total - (tax if line["Preisart"] == "Brutto" else 0), tax)
                continue
            total, tax = dec(line["Gesamtpreis"]), dec(line["Steuerbetrag"])
            nets[line["Artikelnummer"]] = nets.get(line["Artikelnummer"], 0) + total - (
                tax if line["Preisart"] == "Brutto" else 0)
            if line["Versandkosten"]:
                nets["VERSAND"] = nets.get("VERSAND", 0) + dec(line["Versandkosten"]) - (
                    dec(line["Steuer Versandkosten"]) if shipping_gross else 0)
        shop = {i["sku"]: Decimal(i["total"]) for i in order["line_items"]}
        shop["VERSAND"] = Decimal(order["shipping_total"])
        self.assertEqual(mismatch(order, imported, Expected(order, refund_objects=objects)), [])
        self.assertEqual(left_on_returned(order, objects, imported, doc), {})   # a returned item keeps no cent
        return {sku: net if isinstance(sku, tuple) else net - shop[sku] for sku, net in nets.items()
                if isinstance(sku, tuple) or net != shop[sku]}

    def test_the_rounding_cent_goes_to_the_largest_line_of_the_rate_whose_tax_rounding_caused_it(self):
        # Shops that round the taxes at the subtotal, prices entered net. 10,07 and 4,97 at 19 %: 1,9133 and
        # 0,9443 of tax, rounded down to 1,91 and 0,94, so the parts fall a cent short of the total 17,90.
        cases = [  # items (quantity, price, rate), shipping, refunds -> {article: cent} it moved, or refusal
            ("a larger tax-free item", [(1, "30.00", "DE0"), (1, "10.07", "DE19")], ("4.97", {"DE19": "4.97"}),
             [], {"A2": "0.01"}),
            ("a larger item at 7 %", [(1, "50.00", "DE7"), (1, "10.07", "DE19")], ("4.97", {"DE19": "4.97"}),
             [], {"A2": "0.01"}),
            ("the larger 19 % item returned", [(1, "30.00", "DE19"), (1, "10.07", "DE19")],
             ("4.97", {"DE19": "4.97"}), [(1, 1)], {"A2": "0.01"}),
            ("one of the larger 19 % items returned", [(2, "30.00", "DE19"), (1, "10.07", "DE19")],
             ("4.97", {"DE19": "4.97"}), [(1, 1)], {"A2": "0.01"}),
            ("the tax-free item and the 19 % item returned", [(1, "30.00", "DE0"), (1, "10.07", "DE19")],
             ("4.97", {"DE19": "4.97"}), [(1, 1), (2, 1)], {"VERSAND": "0.01"}),
            # 2 x 5,01 and 3,01: 1,9038 and 0,5719 of tax rounded down; one of the two items returned and
            # the shipping refunded: what is left of the items still takes it, not the tax-free item
            ("every 19 % line refunded, one in part", [(1, "30.00", "DE0"), (2, "5.01", "DE19")],
             ("3.01", {"DE19": "3.01"}), [(2, 1), (0, 1)], {"A2": "0.01"}),
            # 10,03 and 4,98: 1,9057 and 0,9462 of tax rounded up, the parts a cent above the total
            ("the parts above the total", [(1, "40.00", "DE0"), (1, "20.00", "DE7"), (1, "10.03", "DE19")],
             ("4.98", {"DE19": "4.98"}), [], {"A3": "-0.01"}),
            # 10,92 and shipping 1,92 at each rate: 19 % rounded down by 0,0096, 7 % by 0,0088, two cents short
            ("two cents of two rates", [(1, "10.92", "DE19"), (1, "10.92", "DE7")],
             ("3.84", {"DE19": "1.92", "DE7": "1.92"}), [], {"A1": "0.01", "A2": "0.01"}),
            # 19 % rounded up by 0,0052 (3,29 and 1,63), 7 % (3,32 and 2,04) and 16 % (22,53 and 3,44) down by
            # 0,0052 each: a cent short, from the first of the two rates rounded down
            ("three rates rounded as far, one the other way", [(1, "3.29", "DE19"), (1, "3.32", "DE7"),
                                                               (1, "22.53", "DE16")],
             ("7.11", {"DE19": "1.63", "DE7": "2.04", "DE16": "3.44"}), [], {"A2": "0.01"}),
            # every 19 % line returned: the cent stays at 19 %, on a line of its own
            ("every 19 % line returned", [(1, "30.00", "DE0"), (1, "10.07", "DE19")], ("4.97", {"DE19": "4.97"}),
             [(2, 1), (0, 1)], {("Rundungsdifferenz", "19"): ("0.01", "0.00")}),
            # 2 x 10,02 at 19 %: 1,9038 of tax each, 3,81 on the tax line; the second returned, its refund gives
            # back 1,90: the kept one carries the tax line's cent (1,91), the returned one keeps nothing
            ("the second of two equal items returned", [(1, "10.02", "DE19"), (1, "10.02", "DE19")], None,
             [(2, 1)], {}),
            # 2 x 9,99 entered with their tax: 8,394958 net and 1,595042 tax each, as shares of the unrounded
            # amounts 8,39 and 8,40 net, 1,60 and 1,59 tax; the second returned, 8,39 and 1,60 given back: the
            # kept one carries both cents, 8,40 and 1,59, at the price the customer paid
            ("the second of two items entered with their tax returned", [(1, "9.99", "DE19"), (1, "9.99", "DE19")],
             None, [(2, 1)], {"A1": "0.01"}, "gross"),
            # both 19 % items returned, each in a refund of its own: their taxes, 1,91 and 0,94, each rounded on
            # its own, leave a cent of the tax line 2,86 that no line of the rate is left to carry: the shop
            # keeps it, on a line of its own at 19 %, but as no tax, for every good of the rate is given back
            ("every 19 % item returned in refunds of their own", [(1, "10.07", "DE19"), (1, "4.97", "DE19"),
                                                                  (1, "20.00", "DE7")], None, [(1, 1), (2, 1)],
             {("Rundungsdifferenz", "19"): ("0.01", "0.00")}),
        ]
        for name, lines, shipping, refunds, expected, *prices in cases:
            order, objects = woo_refunded_order(62, lines, [(602 + k, [r]) for k, r in enumerate(refunds)],
                                                shipping=shipping, gross_prices=prices == ["gross"])
            for values in itertools.product((False, True), repeat=len(SWITCHES)):
                doc = dict(SETTINGS, **dict(zip(SWITCHES, values)))
                with self.subTest(name, switches=[k for k, v in zip(SWITCHES, values) if v]):
                    self.assertEqual(self.moved_nets(order, objects, doc),
                                     {sku: tuple(map(Decimal, cent)) if isinstance(cent, tuple) else Decimal(cent)
                                      for sku, cent in expected.items()})

    def test_rounding_cents_of_refunded_orders_with_tax_free_lines_stay_at_their_rate(self):
        # Random orders of a shop that rounds at the subtotal, with 0 % lines, refunds of whole and part
        # lines and of the shipping: a moved cent is at a rate whose tax line the shop rounded the other
        # way, on no tax-free line, no line the order refunds as a whole, and no larger line of its rate
        # is left untouched by the refunds; a rest of a rate is a line of its own only where the refunds
        # give back every line of that rate, or the revenue a rate they leave gives up for a unit the
        # refunds gave back beyond a rate they emptied.
        import random
        rnd = random.Random(54)
        moved = rested = 0
        for n in range(1, 401):
            lines = [(rnd.randint(1, 4), "%d.%02d" % (rnd.randint(0, 60), rnd.randrange(100)),
                      rnd.choice(["DE19", "DE19", "DE7", "DE0"])) for _ in range(rnd.randint(1, 4))]
            net = "%d.%02d" % (rnd.randint(0, 9), rnd.randrange(100))
            shipping = rnd.choice([None, (net, {"DE19": net})])
            given = [(i, q if rnd.random() < 0.7 else rnd.randint(1, q)) for i, (q, _, _) in enumerate(lines, 1)
                     if rnd.random() < 0.5] + ([(0, 1)] if shipping and rnd.random() < 0.3 else [])
            order, objects = woo_refunded_order(n, lines, [(n * 10 + k, [g]) for k, g in enumerate(given)],
                                                shipping=shipping)
            by_sku = {i["sku"]: (Decimal(i["total"]), i["taxes"][0]["id"], q)
                      for i, (q, _, _) in zip(order["line_items"], lines)}
            if shipping:
                by_sku["VERSAND"] = (Decimal(net), RATES["DE19"][0], 1)
            back = {("VERSAND" if not k else "A%d" % k): q for k, q in given}
            whole = {sku for sku, q in back.items() if q == by_sku[sku][2]}
            rounded = {}   # rate ID -> the shop's tax line less its unrounded tax
            for entry in order["line_items"] + order["shipping_lines"]:
                for tax in entry["taxes"]:
                    rounded[tax["id"]] = rounded.get(tax["id"], 0) - Decimal(tax["total"])
            for line in order["tax_lines"]:
                rounded[line["rate_id"]] += Decimal(line["tax_total"]) + Decimal(line["shipping_tax_total"])
            short = Decimal(order["total"]) - sum(n for n, _, _ in by_sku.values()) - \
                sum(Decimal(l["tax_total"]) + Decimal(l["shipping_tax_total"]) for l in order["tax_lines"])
            away = {rate for rate, gap in rounded.items() if gap * short < 0}
            for doc in (dict(SETTINGS, **{"lexware.api.shippingAsPos": True}),
                        dict(SETTINGS, **{"lexware.api.exportGros": True})):
                with self.subTest(order=n, doc=doc):
                    cents = self.moved_nets(order, objects, doc)
                    rests = {key[1]: cents.pop(key) for key in [k for k in cents if isinstance(k, tuple)]}
                    if not rests:   # (a rest also holds what the refunds' own rounding leaves)
                        self.assertEqual(sum(cents.values(), Decimal(0)), short)
                    moved += bool(cents)
                    rested += bool(rests)
                    ids = {orderlib.rate_text(percent): rid for rid, _, percent in RATES.values()}
                    emptied = {rate for rate in rests if not {sku for sku, (_, r, _) in by_sku.items()
                                                             if r == ids[rate]} - whole}
                    for rate in set(rests) - emptied:
                        # (what the refunds gave back beyond a rate they emptied: revenue of a rate still held)
                        self.assertEqual((rests[rate][1], bool(emptied)), (0, True), rate)
                    for sku, cent in cents.items():
                        net, rate, _ = by_sku[sku]
                        self.assertIn(rate, away, sku)
                        self.assertNotIn(sku, whole)
                        self.assertEqual([other for other, (n2, r2, _) in by_sku.items()
                                          if r2 == rate and other not in back and n2 > net], [], sku)
                        if sku in back:
                            self.assertEqual([o for o, (_, r2, _) in by_sku.items() if r2 in away and o not in back],
                                             [], sku)
        self.assertGreater(moved, 50)
        self.assertGreater(rested, 5)

    def refund_lines(self, order, objects, doc):
        """{(article number, rate): (net, tax)} of the refund lines the file writes for the order,
        after checking that the order rebuilds to the shop's amounts."""
        imported = self.export([order], doc, {str(order["id"]): objects})[1][str(order["id"])]
        self.assertEqual(mismatch(order, imported, Expected(order, refund_objects=objects)), [])
        lines = {}
        for line in imported.lines:
            if line["Bezeichnung"].startswith("Erstattung"):
                total, tax = dec(line["Gesamtpreis"]), dec(line["Steuerbetrag"])
                net = total - tax if line["Preisart"] == "Brutto" else total
                old = lines.get((line["Artikelnummer"], line["Steuersatz"]), (0, 0))
                lines[(line["Artikelnummer"], line["Steuersatz"])] = (old[0] + net, old[1] + tax)
        return lines

    def test_a_refunds_rounding_unit_is_its_tax_or_goes_to_its_largest_line_of_the_rate_that_caused_it(self):
        # Shops that round the taxes at the subtotal: the refund's amount is rounded once from its lines'
        # unrounded nets and taxes, each line's tax on its own, and its tax line once from their unrounded
        # taxes. 10,07 and 4,97 at 19 %: 1,9133 and 0,9443 of tax, rounded down to 1,91 and 0,94, so the
        # lines fall a cent short of the amount 17,90; the refund's tax is 2,86 (WooCommerce's refund keeps
        # the tax lines of its lines), so the cent is tax, and a line's share of it is the rounding of the
        # running sum of the unrounded taxes: 1,91 and 0,95.
        with_19 = [(1, "10.07", "DE19"), (1, "4.97", "DE19")]
        cases = [  # items, shipping, the refund's lines (line number, quantity; 0 the shipping) or a list of
            # refunds' lines, decimals -> {(article, rate): (net, tax)} of the refund lines in the file
            ("the order at two rates", with_19 + [(1, "20.00", "DE7")], None, [(1, 1), (2, 1)], 2,
             {("A1", "19"): ("-10.07", "-1.91"), ("A2", "19"): ("-4.97", "-0.95")}),
            ("a larger tax-free line and a larger line at 7 % refunded with them",
             with_19 + [(1, "30.00", "DE0"), (1, "50.00", "DE7")], None, [(1, 1), (2, 1), (3, 1), (4, 1)], 2,
             {("A1", "19"): ("-10.07", "-1.91"), ("A2", "19"): ("-4.97", "-0.95"), ("A3", "0"): ("-30.00", "0.00"),
              ("A4", "7"): ("-50.00", "-3.50")}),
            # 10,03 and 4,98: 1,9057 and 0,9462 of tax rounded up, the lines a cent above the amount 17,86
            ("the lines above the amount", [(1, "10.03", "DE19"), (1, "4.98", "DE19"), (1, "20.00", "DE7")], None,
             [(1, 1), (2, 1)], 2, {("A1", "19"): ("-10.03", "-1.91"), ("A2", "19"): ("-4.98", "-0.94")}),
            # four decimals: 1,900133 and 0,944433 of tax rounded down, a unit of 0,0001 short of 17,8160
            ("a shop with four decimals", [(1, "10.0007", "DE19"), (1, "4.9707", "DE19"), (1, "20.0000", "DE7")],
             None, [(1, 1), (2, 1)], 4,
             {("A1", "19"): ("-10.0007", "-1.9001"), ("A2", "19"): ("-4.9707", "-0.9445")}),
            # Shipping of 5,00 split over 19 % and 7 %, 0,475 and 0,175 of tax: refunded as the screen shows
            # it, each share with its rate's tax rounded, 0,48 and 0,18 (the refund's tax lines), the amount 5,66
            ("the shipping split over two rates", [(1, "20.00", "DE19"), (1, "20.00", "DE7")],
             ("5.00", {"DE19": "2.50", "DE7": "2.50"}), [(0, 1)], 2,
             {("VERSAND", "19"): ("-2.50", "-0.48"), ("VERSAND", "7"): ("-2.50", "-0.18")}),
            # 4,34 split 1,26 / 3,08: 0,2394 and 0,2156 of tax, 0,24 and 0,22, the amount 4,80
            ("the split shipping with an item", [(1, "20.00", "DE19"), (2, "25.20", "DE7")],
             ("4.34", {"DE19": "1.26", "DE7": "3.08"}), [(2, 1), (0, 1)], 2,
             {("A2", "7"): ("-25.20", "-1.76"), ("VERSAND", "19"): ("-1.26", "-0.24"),
              ("VERSAND", "7"): ("-3.08", "-0.22")}),
            # Everything refunded in two: 241,86 and 26,75 as their lines give them, but the order's total
            # 268,60 is a cent below its lines (38,6156 and 1,0659 of tax rounded up), and the shop cuts the
            # second refund to the 26,74 left. Its lines give back the order's lines as they are.
            ("the last refund cut to what is left", [(4, "50.81", "DE19"), (1, "18.76", "DE7")],
             ("5.61", {"DE19": "5.61"}), [[(1, 4)], [(2, 1), (0, 1)]], 2,
             {("A1", "19"): ("-203.24", "-38.62"), ("A2", "7"): ("-18.76", "-1.31"),
              ("VERSAND", "19"): ("-5.61", "-1.07")}),
        ]
        for name, lines, shipping, given, dp, expected in cases:
            refunds = given if isinstance(given[0], list) else [given]
            order, objects = woo_refunded_order(63, lines, [(603 + k, g) for k, g in enumerate(refunds)], dp=dp,
                                                shipping=shipping)
            if len(refunds) > 1:
                self.assertEqual([r["amount"] for r in objects], ["241.86", "26.74"])
            for values in itertools.product((False, True), repeat=len(SWITCHES)):
                doc = dict(SETTINGS, **dict(zip(SWITCHES, values)))
                if dp != (4 if doc["woo.api.fullPrecision"] and not doc["lexware.api.exportGros"] else 2):
                    continue   # a file at the shop's own precision (Expected compares at it)
                with self.subTest(name, switches=[k for k, v in zip(SWITCHES, values) if v]):
                    self.assertEqual(self.refund_lines(order, objects, doc),
                                     {key: (Decimal(net), Decimal(tax)) for key, (net, tax) in expected.items()})

    def test_the_smallest_orders_of_each_refund_case_give_the_lines_the_books_must_hold(self):
        # Each order as the shop takes it and its refunds as its refund screen makes them; the file's
        # lines: article number, name, quantity, unit price, rate, total (net), account, tax.
        def gross(dp=2, subtotal=False, before_3_9=False):
            return WooCommerce(RATES, dp=dp, round_at_subtotal=subtotal, prices_include_tax=True,
                               rounds_item_nets=not before_3_9)

        discounted = dict(lines=[(1, "100.00", "DE19"), (1, "50.00", "DE7")], fees=[("Rabatt", "-15.00", None)])
        discount_lines = ["A1|Artikel 1|1|100,00|19|100,00|8400|19,00", "A2|Artikel 2|1|50,00|7|50,00|8334|3,50",
                          "|Rabatt|1|-10,00|19|-10,00|8400|-1,90", "|Rabatt|1|-5,00|7|-5,00|8334|-0,35"]

        cases = [
            # 2,54 and 4,25 at 19 %, taxes rounded per line by a shop before WooCommerce 3.9, whose total
            # rounds the unrounded nets 2,134454 and 3,571429 to 6,80; both returned, each in a refund of
            # its own, give back 2,54 and 4,25: the shop keeps 0,01, its own line at 19 % without tax (the
            # tax line 1,09 less the refunds' 0,41 and 0,68), and each item cancels to the cent.
            ("the whole order returned item by item, the shop keeping a cent", gross(before_3_9=True),
             [(1, "2.54", "DE19"), (1, "4.25", "DE19")], [dict(items=[(1, 1)]), dict(items=[(2, 1)])], {},
             ["A1|Artikel 1|1|2,13|19|2,13|8400|0,41", "A2|Artikel 2|1|3,57|19|3,57|8400|0,68",
              "A1|Erstattung: Artikel 1|1|-2,13|19|-2,13|8400|-0,41",
              "A2|Erstattung: Artikel 2|1|-3,57|19|-3,57|8400|-0,68", "|Rundungsdifferenz|1|0,01|19|0,01|8400|0,00"]),
            # Four decimals, taxes rounded at the subtotal: the tax line 2,8446 (1,900133 + 0,944433 rounded
            # once), the two refunds 1,9001 and 0,9444 (each rounded on its own) leave 0,0001 at 19 % with
            # both items returned: a line of its own in a file of four decimals, no tax, for every good of the
            # rate is given back ...
            ("a rest of 0,0001 in a file of four decimals", WooCommerce(RATES, dp=4, round_at_subtotal=True),
             [(1, "10.0007", "DE19"), (1, "4.9707", "DE19"), (1, "20.0000", "DE7")],
             [dict(items=[(1, 1)]), dict(items=[(2, 1)])], {"woo.api.fullPrecision": True},
             ["A1|Artikel 1|1|10,0007|19|10,0007|8400|1,9001", "A2|Artikel 2|1|4,9707|19|4,9707|8400|0,9444",
              "A3|Artikel 3|1|20,0000|7|20,0000|8334|1,4000",
              "A1|Erstattung: Artikel 1|1|-10,0007|19|-10,0007|8400|-1,9001",
              "A2|Erstattung: Artikel 2|1|-4,9707|19|-4,9707|8400|-0,9444",
              "|Rundungsdifferenz|1|0,0001|19|0,0001|8400|0,0000"]),
            # ... and nothing in a file of two, which never shows it (each item cancels there too)
            ("the same rest in a file of two decimals", WooCommerce(RATES, dp=4, round_at_subtotal=True),
             [(1, "10.0007", "DE19"), (1, "4.9707", "DE19"), (1, "20.0000", "DE7")],
             [dict(items=[(1, 1)]), dict(items=[(2, 1)])], {},
             ["A1|Artikel 1|1|10,00|19|10,00|8400|1,90", "A2|Artikel 2|1|4,98|19|4,98|8400|0,94",
              "A3|Artikel 3|1|20,00|7|20,00|8334|1,40", "A1|Erstattung: Artikel 1|1|-10,00|19|-10,00|8400|-1,90",
              "A2|Erstattung: Artikel 2|1|-4,98|19|-4,98|8400|-0,94"]),
            # 10,00 at 19 % and 10,00 at 7 %, 5,05 refunded without items: 2,525 each in proportion to the
            # gross amounts, rounded 2,53 and 2,53, the rest of -0,01 on the largest (the first of equal
            # ones): 2,52 with 0,40 of tax and 2,53 with 0,17
            ("an amount refunded without items at two rates", gross(), [(1, "10.00", "DE19"), (1, "10.00", "DE7")],
             [dict(amount="5.05", reason="Kulanz")], {},
             ["A1|Artikel 1|1|8,40|19|8,40|8400|1,60", "A2|Artikel 2|1|9,35|7|9,35|8334|0,65",
              "|Erstattung: Kulanz|1|-2,12|19|-2,12|8400|-0,40", "|Erstattung: Kulanz|1|-2,36|7|-2,36|8334|-0,17"]),
            # 10,00 at 19 % and 50,00 at 7 %, 3,33 refunded without items: 0,555 and 2,775, rounded 0,56 and
            # 2,78, the rest of -0,01 on the largest part: 0,56 and 2,77
            ("an amount whose split leaves a rounding rest", gross(), [(1, "10.00", "DE19"), (1, "50.00", "DE7")],
             [dict(amount="3.33", reason="Kulanz")], {},
             ["A1|Artikel 1|1|8,40|19|8,40|8400|1,60", "A2|Artikel 2|1|46,73|7|46,73|8334|3,27",
              "|Erstattung: Kulanz|1|-0,47|19|-0,47|8400|-0,09", "|Erstattung: Kulanz|1|-2,59|7|-2,59|8334|-0,18"]),
            # The item at 19 % returned, then 10,00 of goodwill: only goods at 7 % are left, so all of it
            # reduces them, none the item given back before
            ("goodwill after the item of the other rate was returned", WooCommerce(RATES),
             [(1, "10.00", "DE19"), (1, "20.00", "DE7")], [dict(items=[(1, 1)]), dict(amount="10.00", reason="Kulanz")],
             {}, ["A1|Artikel 1|1|10,00|19|10,00|8400|1,90", "A2|Artikel 2|1|20,00|7|20,00|8334|1,40",
                  "A1|Erstattung: Artikel 1|1|-10,00|19|-10,00|8400|-1,90",
                  "|Erstattung: Kulanz|1|-9,35|7|-9,35|8334|-0,65"]),
            # ... and 10,00 of goodwill before the item at 19 % comes back at its full price: the goodwill
            # reduced the goods that stay, at 7 %, and the returned item cancels to the cent
            ("goodwill before the item of the other rate was returned", WooCommerce(RATES),
             [(1, "10.00", "DE19"), (1, "20.00", "DE7")], [dict(amount="10.00", reason="Kulanz"), dict(items=[(1, 1)])],
             {}, ["A1|Artikel 1|1|10,00|19|10,00|8400|1,90", "A2|Artikel 2|1|20,00|7|20,00|8334|1,40",
                  "A1|Erstattung: Artikel 1|1|-10,00|19|-10,00|8400|-1,90",
                  "|Erstattung: Kulanz|1|-9,35|7|-9,35|8334|-0,65"]),
            # Two untaxed items of 37,16, a discount of 10,00 added as a fee, shipping 0,84 with 0,16 at 19 %:
            # 28,16. Both items returned, the refund screen adds their 37,16, and the refund is cut to the
            # 28,16 left: the items' discount is given back at its rate, the 1,00 still refunded is what the
            # shipping holds, and every rate ends at nothing
            ("a refund cut by the discount the refund screen left out", WooCommerce(RATES),
             dict(lines=[(1, "20.00", None), (1, "17.16", None)], fees=[("Rabatt", "-10.00", None)],
                  shipping=("0.84", {"DE19": "0.84"})), [dict(items=[(1, 1), (2, 1)])], {},
             ["A1|Artikel 1|1|20,00|0|20,00|8334|0,00", "A2|Artikel 2|1|17,16|0|17,16|8334|0,00",
              "|Rabatt|1|-10,00|0|-10,00|8400|0,00", "A1|Erstattung: Artikel 1|1|-20,00|0|-20,00|8334|0,00",
              "A2|Erstattung: Artikel 2|1|-17,16|0|-17,16|8334|0,00", "|Erstattung: Rabatt|1|10,00|0|10,00|8400|0,00",
              "|Erstattung|1|-0,84|19|-0,84|8400|-0,16", "VERSAND|Paket|1|0,84|19|0,84|8400|0,16"]),
            # Two items of 10,00 at 19 %, a discount of 2,00 added as a fee, shipping 1,12 at 7 %: 24,72. One
            # item returned at its full price, 11,90; the other one's refund is cut to the 12,82 left, 0,01 more
            # than the item less its half of the discount. That cent is no rounding of its lines: the rest of the
            # discount (-1,19 at 19 %) and the shipping (1,20 at 7 %) that no refund gave back as a line are
            # what the customer gets back, and every rate ends at nothing
            ("the refund that leaves nothing, within its lines' rounding, while shipping and discount stay",
             WooCommerce(RATES), dict(lines=[(2, "10.00", "DE19")], fees=[("Rabatt", "-2.00", None)],
                                      shipping=("1.12", {"DE7": "1.12"})),
             [dict(items=[(1, 1)]), dict(items=[(1, 1)])], {},
             ["A1|Artikel 1|2|10,00|19|20,00|8400|3,80", "|Rabatt|1|-2,00|19|-2,00|8400|-0,38",
              "A1|Erstattung: Artikel 1|1|-10,00|19|-10,00|8400|-1,90",
              "A1|Erstattung: Artikel 1|1|-10,00|19|-10,00|8400|-1,90", "|Erstattung: Rabatt|1|1,00|19|1,00|8400|0,19",
              "|Erstattung|1|1,00|19|1,00|8400|0,19", "|Erstattung|1|-1,12|7|-1,12|8334|-0,08",
              "VERSAND|Paket|1|1,12|7|1,12|8334|0,08"]),
            # 9,22 and 22,44 at 19 %, a discount of 6,17 added as a fee, taxes rounded at the subtotal: the order's
            # rounding moves a cent of the discount's net to its tax (-6,16 and -1,18). Both items returned, the
            # refund cut to what is left: the discount comes back as the order has it, net for net and tax for tax
            ("a discount given back in full after the order's rounding moved a cent of it",
             WooCommerce(RATES, round_at_subtotal=True),
             dict(lines=[(1, "9.22", "DE19"), (1, "22.44", "DE19")], fees=[("Rabatt", "-6.17", None)]),
             [dict(items=[(1, 1), (2, 1)])], {},
             ["A1|Artikel 1|1|9,22|19|9,22|8400|1,75", "A2|Artikel 2|1|22,43|19|22,43|8400|4,27",
              "|Rabatt|1|-6,16|19|-6,16|8400|-1,18", "A1|Erstattung: Artikel 1|1|-9,22|19|-9,22|8400|-1,75",
              "A2|Erstattung: Artikel 2|1|-22,43|19|-22,43|8400|-4,27", "|Erstattung: Rabatt|1|6,16|19|6,16|8400|1,18"]),
            # ... and a shop of four decimals in a file of two: the discount's shares -0,5725 and -5,8275 and what
            # gives them back round together, so each rate ends at nothing there too
            ("a discount given back in full, four decimals in a file of two", WooCommerce(RATES, dp=4),
             dict(lines=[(1, "4.72", "DE19"), (1, "47.91", "DE7")], fees=[("Rabatt", "-6.40", None)]),
             [dict(items=[(1, 1), (2, 1)])], {},
             ["A1|Artikel 1|1|4,72|19|4,72|8400|0,90", "A2|Artikel 2|1|47,91|7|47,91|8334|3,35",
              "|Rabatt|1|-0,57|19|-0,57|8400|-0,11", "|Rabatt|1|-5,82|7|-5,82|8334|-0,41",
              "A1|Erstattung: Artikel 1|1|-4,72|19|-4,72|8400|-0,90",
              "A2|Erstattung: Artikel 2|1|-47,91|7|-47,91|8334|-3,35", "|Erstattung: Rabatt|1|0,57|19|0,57|8400|0,11",
              "|Erstattung: Rabatt|1|5,82|7|5,82|8334|0,41"]),
            # 10,59 at 19 % and 4,90 at 7 %, taxes rounded at the subtotal: the total 17,85 rounds 2,0121 and 0,343
            # of tax once, a cent above the lines, which the rate whose tax was rounded down keeps (7 %). Both
            # items returned, then the cent left as an amount: it gives back that cent, at 7 %, not at 19 %
            ("the last cent of a total rounded once refunded as an amount", WooCommerce(RATES, round_at_subtotal=True),
             [(1, "10.59", "DE19"), (1, "4.90", "DE7")],
             [dict(items=[(1, 1)]), dict(items=[(2, 1)]), dict(amount="0.01", reason="Kulanz")], {},
             ["A1|Artikel 1|1|10,59|19|10,59|8400|2,01", "A2|Artikel 2|1|4,90|7|4,90|8334|0,34",
              "A1|Erstattung: Artikel 1|1|-10,59|19|-10,59|8400|-2,01",
              "A2|Erstattung: Artikel 2|1|-4,90|7|-4,90|8334|-0,34", "|Erstattung: Kulanz|1|-0,01|7|-0,01|8334|0,00",
              "|Rundungsdifferenz|1|0,01|7|0,01|8334|0,00"]),
            # 55,26 at 19 % and 75,14 at 7 % entered with their tax, shipping 8,92 at 19 %, taxes rounded at the
            # subtotal: 141,01, with 8,82 + 1,69 of tax at 19 %. Refunded as one amount, the refund gives back
            # what each rate holds, not the shares of the amount with the tax they would contain (-55,35 and
            # -10,52), which left a cent of revenue and of tax at 19 %
            ("the whole order of two rates refunded as one amount", gross(subtotal=True),
             dict(lines=[(1, "55.26", "DE19"), (1, "75.14", "DE7")], shipping=("8.92", {"DE19": "8.92"})),
             [dict(amount="141.01", reason="Rest")], {},
             ["A1|Artikel 1|1|46,44|19|46,44|8400|8,82", "A2|Artikel 2|1|70,22|7|70,22|8334|4,92",
              "|Erstattung: Rest|1|-55,36|19|-55,36|8400|-10,51", "|Erstattung: Rest|1|-70,22|7|-70,22|8334|-4,92"]),
            # 10,00 and 112,25 at 7 % with their tax, rounded per line: 122,25 with 7,99 of tax (not the 8,00 that
            # 122,25 contains). Refunded as one amount, or as goodwill and then the rest, the rate ends at nothing
            ("the whole order of one rate refunded as one amount", gross(),
             [(1, "10.00", "DE7"), (1, "112.25", "DE7")], [dict(amount="122.25", reason="Rest")], {},
             ["A1|Artikel 1|1|9,35|7|9,35|8334|0,65", "A2|Artikel 2|1|104,91|7|104,91|8334|7,34",
              "|Erstattung: Rest|1|-114,26|7|-114,26|8334|-7,99"]),
            ("goodwill and then the rest of an order of one rate", gross(),
             [(1, "10.00", "DE7"), (1, "112.25", "DE7")],
             [dict(amount="20.00", reason="Kulanz"), dict(amount="102.25", reason="Rest")], {},
             ["A1|Artikel 1|1|9,35|7|9,35|8334|0,65", "A2|Artikel 2|1|104,91|7|104,91|8334|7,34",
              "|Erstattung: Kulanz|1|-18,69|7|-18,69|8334|-1,31", "|Erstattung: Rest|1|-95,57|7|-95,57|8334|-6,68"]),
            # 50,00 and 29,76 at 19 %, a cash-on-delivery fee of 5,93 at 7 %, shipping 3,16 at 19 %, a discount of
            # 8,12 that the shop shares over what it covers: -7,58 at 19 % (the items and the shipping) and -0,54
            # at 7 % (the fee); 95,42. Both items given back less all of the discount, 85,31: the discount goes
            # back at both of its rates; then the shipping and the fee by their lines, 10,11: every rate ends at
            # nothing (before, the 7 % share went back as goodwill at 19 %, and 19 % ended at +0,45 / +0,09)
            ("the discount shared with a fee at another rate", WooCommerce(RATES),
             dict(lines=[(1, "50.00", "DE19"), (1, "29.76", "DE19")], shipping=("3.16", {"DE19": "3.16"}),
                  fees=[("Nachnahmegebühr", "5.93", "DE7"), ("Rabatt", "-8.12", None)]),
             [dict(items=[(1, 1), (2, 1)], amount="85.31"), dict(shipping=[1], fees=[1])], {},
             ["A1|Artikel 1|1|50,00|19|50,00|8400|9,50", "A2|Artikel 2|1|29,76|19|29,76|8400|5,65",
              "|Nachnahmegebühr|1|5,93|7|5,93|8334|0,42", "|Rabatt|1|-7,58|19|-7,58|8400|-1,44",
              "|Rabatt|1|-0,54|7|-0,54|8334|-0,04", "A1|Erstattung: Artikel 1|1|-50,00|19|-50,00|8400|-9,50",
              "A2|Erstattung: Artikel 2|1|-29,76|19|-29,76|8400|-5,65", "|Erstattung: Rabatt|1|7,58|19|7,58|8400|1,44",
              "|Erstattung: Rabatt|1|0,54|7|0,54|8334|0,04",
              "|Erstattung: Nachnahmegebühr|1|-5,93|7|-5,93|8334|-0,42",
              "VERSAND|Erstattung: Paket|1|-3,16|19|-3,16|8400|-0,60"]),
            # 180,00 at 19 % and 20,00 at 7 %, a discount of 12,00 shared -10,80 and -1,20. The 7 % item given back at
            # its full price, as the refund screen proposes it: 7 % gives back what it holds, so its share of the
            # discount goes back too (it ended at -1,20 / -0,08 before), and what the refund gave back beyond
            # that reduces the 19 % that is left
            ("an item given back at its full price, the only good of its rate", WooCommerce(RATES),
             dict(lines=[(1, "180.00", "DE19"), (1, "20.00", "DE7")], fees=[("Rabatt", "-12.00", None)]),
             [dict(items=[(2, 1)])], {},
             ["A1|Artikel 1|1|180,00|19|180,00|8400|34,20", "A2|Artikel 2|1|20,00|7|20,00|8334|1,40",
              "|Rabatt|1|-10,80|19|-10,80|8400|-2,05", "|Rabatt|1|-1,20|7|-1,20|8334|-0,08",
              "A2|Erstattung: Artikel 2|1|-20,00|7|-20,00|8334|-1,40", "|Erstattung: Rabatt|1|1,20|7|1,20|8334|0,08",
              "|Erstattung|1|-1,08|19|-1,08|8400|-0,20"]),
            # 3 x 3,33: 8,39 net and 1,60 tax; one returned (2,80 and 0,53), then two (5,60 and 1,06): the item
            # carries what the two give back. The shop's tax lines keep 0,01 of tax at 19 % (-0,01 of net), but
            # the order is refunded in full: a supply cancelled in full leaves no revenue and no tax
            ("one item returned in two refunds", gross(), [(3, "3.33", "DE19")],
             [dict(items=[(1, 1)]), dict(items=[(1, 2)])], {},
             ["A1|Artikel 1|3|2,80|19|8,40|8400|1,59", "A1|Erstattung: Artikel 1|1|-2,80|19|-2,80|8400|-0,53",
              "A1|Erstattung: Artikel 1|2|-2,80|19|-5,60|8400|-1,06"]),
            # A discount of 15,00 added as a fee on 100,00 at 19 % and 50,00 at 7 %: the shop shares its tax
            # over the items' tax classes in proportion to their nets, -1,90 on -10,00 and -0,35 on -5,00, a
            # line at each rate and its account ...
            ("a discount as a fee shared over two rates", WooCommerce(RATES), discounted, [], {}, discount_lines),
            # ... and given back with the whole order, each share cancelled to the cent ...
            ("the discount given back with the whole order", WooCommerce(RATES), discounted,
             [dict(items=[(1, 1), (2, 1)], fees=[1])], {},
             discount_lines + ["A1|Erstattung: Artikel 1|1|-100,00|19|-100,00|8400|-19,00",
                               "A2|Erstattung: Artikel 2|1|-50,00|7|-50,00|8334|-3,50",
                               "|Erstattung: Rabatt|1|10,00|19|10,00|8400|1,90",
                               "|Erstattung: Rabatt|1|5,00|7|5,00|8334|0,35"]),
            # ... or half of it typed on the refund screen with the item at 7 %: 7,50 with 0,95 and 0,18 of
            # tax, the 19 % share 0,95 / 19 % = 5,00, the rest at 7 %. The item was the only one at 7 %, so
            # that rate gives back the rest of its share of the discount too (2,50 and 0,17) rather than end
            # below nothing, and what the refund gave back beyond that reduces the 19 % that is left
            ("half the discount given back with an item", WooCommerce(RATES), discounted,
             [dict(items=[(2, 1)], fees=[(1, Decimal("0.5"))])], {},
             discount_lines + ["A2|Erstattung: Artikel 2|1|-50,00|7|-50,00|8334|-3,50",
                               "|Erstattung: Rabatt|1|5,00|19|5,00|8400|0,95",
                               "|Erstattung: Rabatt|1|2,50|7|2,50|8334|0,18",
                               "|Erstattung: Rabatt|1|2,50|7|2,50|8334|0,17",
                               "|Erstattung|1|-2,24|19|-2,24|8400|-0,43"]),
            # 4,00 off 10,00 at 19 % and 10,00 at 0 %: the share of the item at 0 % carries no tax
            ("a discount shared with an item at 0 %", WooCommerce(RATES),
             dict(lines=[(1, "10.00", "DE19"), (1, "10.00", "DE0")], fees=[("Rabatt", "-4.00", None)]), [], {},
             ["A1|Artikel 1|1|10,00|19|10,00|8400|1,90", "A2|Artikel 2|1|10,00|0|10,00|8400|0,00",
              "|Rabatt|1|-2,00|19|-2,00|8400|-0,38", "|Rabatt|1|-2,00|0|-2,00|8400|0,00"]),
            # 0,05 off 2,00 at 0 % and 46,40 at 7 %: the share at 0 % is below a cent, the one at 7 % too small
            # for a cent of tax, so the shop's fee names 0 % at nothing and 7 % at -0,0031 and is booked at 7 %;
            # its refund names both at nothing. Given back with the whole order, it cancels the discount at
            # 7 %, where it was booked, not at 0 %
            ("a discount too small for tax given back with the whole order", gross(),
             dict(lines=[(1, "2.00", "DE0"), (1, "46.40", "DE7")], fees=[("Rabatt", "-0.05", None)]),
             [dict(items=[(1, 1), (2, 1)], fees=[1])], {},
             ["A1|Artikel 1|1|2,00|0|2,00|8400|0,00", "A2|Artikel 2|1|43,36|7|43,36|8334|3,04",
              "|Rabatt|1|-0,05|7|-0,05|8334|0,00", "A1|Erstattung: Artikel 1|1|-2,00|0|-2,00|8400|0,00",
              "A2|Erstattung: Artikel 2|1|-43,36|7|-43,36|8334|-3,04", "|Erstattung: Rabatt|1|0,05|7|0,05|8334|0,00"]),
            # A fee of 4,40 (0,836 of tax) and a discount of 9,55 (-1,8145) at 19 %, rounded per line: the total
            # 5,78 adds their taxes rounded, 0,84 and -1,81, the tax line 0,92 them unrounded with the item's
            # 1,90. The discount carries the cent of tax the tax line lacks and keeps its gross amount.
            ("two fees whose taxes the tax line rounds together", WooCommerce(RATES),
             dict(lines=[(1, "10.00", "DE19")], fees=[("Nachnahme", "4.40", "DE19"), ("Rabatt", "-9.55", None)]),
             [], {}, ["A1|Artikel 1|1|10,00|19|10,00|8400|1,90", "|Nachnahme|1|4,40|19|4,40|8400|0,84",
                      "|Rabatt|1|-9,54|19|-9,54|8400|-1,82"]),
            # 10,00 at 19 %, 2,00 at 7 % and shipping 5,00 at 19 %: 19,99. Both items returned, the refund lowered
            # by 3,00 to 11,04 (a handling charge kept back): what it kept is shared over the order's gross amounts
            # with the tax it contains, 0,30 with 0,02 at 7 %, as an order of one rate keeps it at its rate; it is
            # no rounding of the refunds, so no rest moves its tax into its net (before: "Rundungsdifferenz" 0,02
            # with -0,02 of tax, a line whose tax is not its rate's)
            ("an amount kept back below the lines at a rate whose goods are all returned", WooCommerce(RATES),
             dict(lines=[(1, "10.00", "DE19"), (1, "2.00", "DE7")], shipping=("5.00", {"DE19": "5.00"})),
             [dict(items=[(1, 1), (2, 1)], amount="11.04")], {"lexware.api.shippingAsPos": True},
             ["A1|Artikel 1|1|10,00|19|10,00|8400|1,90", "A2|Artikel 2|1|2,00|7|2,00|8334|0,14",
              "A1|Erstattung: Artikel 1|1|-10,00|19|-10,00|8400|-1,90",
              "A2|Erstattung: Artikel 2|1|-2,00|7|-2,00|8334|-0,14", "|Erstattung|1|2,25|19|2,25|8400|0,43",
              "|Erstattung|1|0,30|7|0,30|8334|0,02", "VERSAND|Paket|1|5,00|19|5,00|8400|0,95"]),
            # ... however many lines the return has: 30 items of 2,00 at 7 %, all returned in one refund lowered by
            # 0,50 that the shop keeps: it stays 0,47 with 0,03 at 7 % (before, from 30 lines on, the refunds'
            # rounding took it for theirs and added "Rundungsdifferenz" 0,03 with -0,03 of tax) ...
            # ... and so of 50 and 60 lines, where the lines could once make as many cents of the refunds' rounding:
            # the shop proposes the lines as they are (0,14 of tax each, no rounding to make), so what it kept of 50
            # (0,40) and of 60 (0,50) is a charge with its tax (before: "Rundungsdifferenz" 0,40 / 0,00 and 0,50 /
            # 0,00) ...
            *[("a charge kept back on a return of %d lines" % count, WooCommerce(RATES), [(1, "2.00", "DE7")] * count,
               [dict(items=[(n, 1) for n in range(1, count + 1)], amount=amount)], {},
               ["A%d|Artikel %d|1|2,00|7|2,00|8334|0,14" % (n, n) for n in range(1, count + 1)] +
               ["A%d|Erstattung: Artikel %d|1|-2,00|7|-2,00|8334|-0,14" % (n, n) for n in range(1, count + 1)] +
               ["|Erstattung|1|%s|7|%s|8334|0,03" % (net, net)])
              for count, amount, net in ((30, "63.70", "0,47"), (50, "106.60", "0,37"), (60, "127.90", "0,47"))],
            # ... and of 20 with an item at 19 % beside them, which shares the charge
            ("a charge kept back on a return of 20 lines beside another rate", WooCommerce(RATES),
             [(1, "2.00", "DE7")] * 20 + [(1, "10.00", "DE19")],
             [dict(items=[(n, 1) for n in range(1, 21)], amount="42.30")], {},
             ["A%d|Artikel %d|1|2,00|7|2,00|8334|0,14" % (n, n) for n in range(1, 21)] +
             ["A21|Artikel 21|1|10,00|19|10,00|8400|1,90"] +
             ["A%d|Erstattung: Artikel %d|1|-2,00|7|-2,00|8334|-0,14" % (n, n) for n in range(1, 21)] +
             ["|Erstattung|1|0,36|7|0,36|8334|0,03", "|Erstattung|1|0,09|19|0,09|8400|0,02"]),
            # ... and 0,09 kept of 10 lines at 19 %: 0,08 with 0,01 (before: 0,09 / 0,00)
            ("a charge of 0,09 kept back on a return of 10 lines", WooCommerce(RATES), [(1, "2.00", "DE19")] * 10,
             [dict(items=[(n, 1) for n in range(1, 11)], amount="23.71")], {},
             ["A%d|Artikel %d|1|2,00|19|2,00|8400|0,38" % (n, n) for n in range(1, 11)] +
             ["A%d|Erstattung: Artikel %d|1|-2,00|19|-2,00|8400|-0,38" % (n, n) for n in range(1, 11)] +
             ["|Erstattung|1|0,08|19|0,08|8400|0,01"]),
            # Five items of 2,00 at 19 % returned beside one of 0,05 (0,01 of tax) that the order keeps: the rate
            # keeps 0,05 and its tax, a supply not cancelled (it is no rest of the refunds' rounding, though as small)
            ("a small item kept beside returned ones of its rate", WooCommerce(RATES),
             [(1, "2.00", "DE19")] * 5 + [(1, "0.05", "DE19")], [dict(items=[(n, 1) for n in range(1, 6)])], {},
             ["A%d|Artikel %d|1|2,00|19|2,00|8400|0,38" % (n, n) for n in range(1, 6)] +
             ["A6|Artikel 6|1|0,05|19|0,05|8400|0,01"] +
             ["A%d|Erstattung: Artikel %d|1|-2,00|19|-2,00|8400|-0,38" % (n, n) for n in range(1, 6)]),
            # A line's refund total typed with its tax field left empty: the shop keeps the refund's line with
            # -10,00 and no tax. The 10,00 typed is what goes back, gross at the item's 19 %: 8,40 with 1,60
            # (before: at 0 %, which it took below nothing, while 19 % kept all its revenue and tax) ...
            ("a line's refund typed without its tax", WooCommerce(RATES), [(1, "10.00", "DE19"), (1, "20.00", "DE7")],
             [dict(typed=[(1, Decimal(1), False)])], {},
             ["A1|Artikel 1|1|10,00|19|10,00|8400|1,90", "A2|Artikel 2|1|20,00|7|20,00|8334|1,40",
              "A1|Erstattung: Artikel 1|1|-8,40|19|-8,40|8400|-1,60"]),
            # ... beside a line typed with its tax, and then the rest as an amount: each rate ends at nothing
            # (before: 5,00 at 0 %, and a "Rundungsdifferenz" of 5,00 at 0 % to take it back)
            ("lines typed with and without their tax, then the rest", WooCommerce(RATES),
             [(1, "10.00", "DE19"), (1, "20.00", "DE7")],
             [dict(typed=[(1, Decimal("0.5"), False), (2, Decimal("0.5"), True)]), dict(amount="21.30", reason="Rest")],
             {}, ["A1|Artikel 1|1|10,00|19|10,00|8400|1,90", "A2|Artikel 2|1|20,00|7|20,00|8334|1,40",
                  "A1|Erstattung: Artikel 1|1|-4,20|19|-4,20|8400|-0,80",
                  "A2|Erstattung: Artikel 2|1|-10,00|7|-10,00|8334|-0,70",
                  "|Erstattung: Rest|1|-5,80|19|-5,80|8400|-1,10", "|Erstattung: Rest|1|-10,00|7|-10,00|8334|-0,70"]),
            # Shipping typed so: 2,00 of 4,90 at 19 % gives back 1,68 with 0,32 (before: 2,00 at 0 %) ...
            ("part of the shipping typed without its tax", WooCommerce(RATES),
             dict(lines=[(1, "10.00", "DE19")], shipping=("4.90", {"DE19": "4.90"})),
             [dict(typed=[(("shipping", 1), Decimal(2) / Decimal("4.90"), False)])], {"lexware.api.shippingAsPos": True},
             ["A1|Artikel 1|1|10,00|19|10,00|8400|1,90", "VERSAND|Erstattung: Paket|1|-1,68|19|-1,68|8400|-0,32",
              "VERSAND|Paket|1|4,90|19|4,90|8400|0,93"]),
            # ... the 4,90 of all of it 4,12 with 0,78, and with the goods given back 19 % keeps the 0,93 of the
            # shipping's gross the shop kept, with its tax (before: 4,90 with 0,00, leaving 0,00 net and 0,93 VAT) ...
            ("all of the shipping typed without its tax, then the goods", WooCommerce(RATES),
             dict(lines=[(1, "10.00", "DE19")], shipping=("4.90", {"DE19": "4.90"})),
             [dict(typed=[(("shipping", 1), Decimal(1), False)]), dict(items=[(1, 1)])],
             {"lexware.api.shippingAsPos": True},
             ["A1|Artikel 1|1|10,00|19|10,00|8400|1,90", "VERSAND|Erstattung: Paket|1|-4,12|19|-4,12|8400|-0,78",
              "A1|Erstattung: Artikel 1|1|-10,00|19|-10,00|8400|-1,90", "VERSAND|Paket|1|4,90|19|4,90|8400|0,93"]),
            # ... shipping split over 19 % and 7 % over its shares, by their gross amounts ...
            ("shipping over two rates typed without its tax", WooCommerce(RATES),
             dict(lines=[(1, "20.00", "DE19"), (1, "20.00", "DE7")], shipping=("6.77", {"DE19": "1.83", "DE7": "4.94"})),
             [dict(typed=[(("shipping", 1), Decimal(1), False)])], {"lexware.api.shippingAsPos": True},
             ["A1|Artikel 1|1|20,00|19|20,00|8400|3,80", "A2|Artikel 2|1|20,00|7|20,00|8334|1,40",
              "VERSAND|Erstattung: Paket|1|-1,66|19|-1,66|8400|-0,32",
              "VERSAND|Erstattung: Paket|1|-4,48|7|-4,48|8334|-0,31", "VERSAND|Paket|1|1,83|19|1,83|8400|0,35",
              "VERSAND|Paket|1|4,94|7|4,94|8334|0,35"]),
            # ... and a fee of 4,00 at 19 %: 3,36 with 0,64
            ("a fee typed without its tax", WooCommerce(RATES),
             dict(lines=[(1, "10.00", "DE19")], fees=[("Nachnahme", "4.00", "DE19")]),
             [dict(typed=[(("fee", 1), Decimal(1), False)])], {},
             ["A1|Artikel 1|1|10,00|19|10,00|8400|1,90", "|Nachnahme|1|4,00|19|4,00|8400|0,76",
              "|Erstattung: Nachnahme|1|-3,36|19|-3,36|8400|-0,64"]),
            # ... and the item, the fee and the shipping at 19 % typed so in one refund, then the rest: 11,24, 4,29
            # and 4,82 contain 3,249 of tax, 3,25 rounded once over the rate, the cent on the fee, whose 0,685 is
            # furthest from its 0,68; the rest gives back 3,25 with 0,63, its rate's (before: each tax rounded on
            # its own, 3,24 in all, and the rest 3,24 with 0,64, two cents beside its 19 %)
            ("item, fee and shipping typed without their tax in one refund, then the rest", WooCommerce(RATES),
             dict(lines=[(1, "11.24", "DE19")], fees=[("Nachnahme", "4.29", "DE19")],
                  shipping=("4.82", {"DE19": "4.82"})),
             [dict(typed=[(1, Decimal(1), False), (("fee", 1), Decimal(1), False),
                          (("shipping", 1), Decimal(1), False)]), dict(amount="3.88", reason="Rest")],
             {"lexware.api.shippingAsPos": True},
             ["A1|Artikel 1|1|11,24|19|11,24|8400|2,14", "|Nachnahme|1|4,29|19|4,29|8400|0,82",
              "A1|Erstattung: Artikel 1|1|-9,45|19|-9,45|8400|-1,79",
              "|Erstattung: Nachnahme|1|-3,60|19|-3,60|8400|-0,69",
              "VERSAND|Erstattung: Paket|1|-4,05|19|-4,05|8400|-0,77", "|Erstattung: Rest|1|-3,25|19|-3,25|8400|-0,63",
              "VERSAND|Paket|1|4,82|19|4,82|8400|0,92"]),
            # 11,96 at 19 %, goodwill of 0,03 and then of 0,01: the tax rounded over both is a cent, which the
            # 0,01 cannot hold beside a net; it stays with the amounts to come (before: a row of 0,00 with -0,01)
            ("a goodwill refund of a cent", WooCommerce(RATES), [(1, "11.96", "DE19")],
             [dict(amount="0.03", reason="Kulanz"), dict(amount="0.01", reason="Kulanz")], {},
             ["A1|Artikel 1|1|11,96|19|11,96|8400|2,27", "|Erstattung: Kulanz|1|-0,03|19|-0,03|8400|0,00",
              "|Erstattung: Kulanz|1|-0,01|19|-0,01|8400|0,00"]),
            # ... and a goodwill of 0,05 after them takes it: 0,09 in all holds 0,01 of tax
            ("a goodwill cent taken by the next amount", WooCommerce(RATES), [(1, "11.96", "DE19")],
             [dict(amount=a, reason="Kulanz") for a in ("0.03", "0.01", "0.05")], {},
             ["A1|Artikel 1|1|11,96|19|11,96|8400|2,27", "|Erstattung: Kulanz|1|-0,03|19|-0,03|8400|0,00",
              "|Erstattung: Kulanz|1|-0,01|19|-0,01|8400|0,00", "|Erstattung: Kulanz|1|-0,04|19|-0,04|8400|-0,01"]),
            # 107,92 and 52,71 at 19 %, rounded at the subtotal: the tax line 30,52 (20,5048 + 10,0149), the
            # refunds of both items 20,50 and 10,01; the cent the shop keeps, then refunded as the rest, is revenue
            # of a rate whose goods are all returned, a net (before: two rows of 0,00 net with -0,01 and 0,01)
            ("the cent a shop keeps of a rate's tax refunded as the rest", WooCommerce(RATES, round_at_subtotal=True),
             [(1, "107.92", "DE19"), (1, "52.71", "DE19")],
             [dict(items=[(1, 1)]), dict(items=[(2, 1)]), dict(amount="0.01", reason="Rest")], {},
             ["A1|Artikel 1|1|107,92|19|107,92|8400|20,50", "A2|Artikel 2|1|52,71|19|52,71|8400|10,01",
              "A1|Erstattung: Artikel 1|1|-107,92|19|-107,92|8400|-20,50",
              "A2|Erstattung: Artikel 2|1|-52,71|19|-52,71|8400|-10,01", "|Erstattung: Rest|1|-0,01|19|-0,01|8400|0,00",
              "|Rundungsdifferenz|1|0,01|19|0,01|8400|0,00"]),
            # The manual's two packages of 4,97 at 19 % beside an item at 7 %, rounded at the subtotal: each package
            # 0,94 of tax, the tax line 1,89. Both packages given back, then the rest as an amount: the cent no
            # package carries is revenue of a rate whose lines are all returned, kept and then refunded as a net
            # (before: "Rundungsdifferenz" 0,00 with 0,01 of tax)
            ("two packages given back, then the rest", WooCommerce(RATES, round_at_subtotal=True),
             dict(lines=[(1, "10.00", "DE7")], shipping=[("4.97", {"DE19": "4.97"})] * 2),
             [dict(shipping=[1, 2]), dict(amount="10.71", reason="Rest")], {},
             ["A1|Artikel 1|1|10,00|7|10,00|8334|0,70", "VERSAND|Erstattung: Paket|1|-4,97|19|-4,97|8400|-0,94",
              "VERSAND|Erstattung: Paket|1|-4,97|19|-4,97|8400|-0,94", "|Erstattung: Rest|1|-10,00|7|-10,00|8334|-0,70",
              "|Erstattung: Rest|1|-0,01|19|-0,01|8400|0,00", "|Rundungsdifferenz|1|0,01|19|0,01|8400|0,00",
              "VERSAND|Paket|1|9,94|19|9,94|8400|1,88"]),
            # 11,96 at 19 %, eight small goodwill refunds and then the rest: the tax each contains is rounded over
            # the goodwill so far, so the rest gives back 8,14 with 1,55 of tax, its rate's (before, the roundings
            # added up to -8,17 with -1,52)
            ("many small goodwill refunds, then the rest", WooCommerce(RATES), [(1, "11.96", "DE19")],
             [dict(amount=a, reason="Kulanz") for a in ("0.12", "0.11", "0.87", "0.60", "0.41", "0.47", "0.98", "0.98")]
             + [dict(amount="9.69", reason="Rest")], {},
             ["A1|Artikel 1|1|11,96|19|11,96|8400|2,27", "|Erstattung: Kulanz|1|-0,10|19|-0,10|8400|-0,02",
              "|Erstattung: Kulanz|1|-0,09|19|-0,09|8400|-0,02", "|Erstattung: Kulanz|1|-0,73|19|-0,73|8400|-0,14",
              "|Erstattung: Kulanz|1|-0,51|19|-0,51|8400|-0,09", "|Erstattung: Kulanz|1|-0,34|19|-0,34|8400|-0,07",
              "|Erstattung: Kulanz|1|-0,40|19|-0,40|8400|-0,07", "|Erstattung: Kulanz|1|-0,82|19|-0,82|8400|-0,16",
              "|Erstattung: Kulanz|1|-0,83|19|-0,83|8400|-0,15", "|Erstattung: Rest|1|-8,14|19|-8,14|8400|-1,55"]),
            # Four decimals in a file of two: 15,9551 at 19 %, a discount of 0,9455, shipping 9,6499 split 0,5790 at
            # 19 % and 9,0709 at 7 %. The item returned, then the rest as an amount: each rate ends at nothing at
            # four decimals, and its lines, each rounded to cents, add up to two cents apart at each rate; both go
            # back to the rate below nothing, so the order ends at nothing there too (before: 19 % at -0,01, 7 % at
            # 0,01)
            ("a refund in full of four decimals in a file of two", WooCommerce(RATES, dp=4),
             dict(lines=[(1, "15.9551", "DE19")], fees=[("Rabatt", "-0.9455", None)],
                  shipping=("9.6499", {"DE19": "0.5790", "DE7": "9.0709"})),
             [dict(items=[(1, 1)]), dict(amount="9.2698", reason="Rest")], {},
             ["A1|Artikel 1|1|15,96|19|15,96|8400|3,03", "|Rabatt|1|-0,93|19|-0,93|8400|-0,18",
              "A1|Erstattung: Artikel 1|1|-15,96|19|-15,96|8400|-3,03", "|Erstattung: Rest|1|-8,65|7|-8,65|8334|-0,61",
              "|Erstattung: Rabatt|1|0,36|19|0,36|8400|0,07", "|Erstattung|1|-0,40|7|-0,40|8334|-0,03",
              "VERSAND|Paket|1|0,57|19|0,57|8400|0,11", "VERSAND|Paket|1|9,05|7|9,05|8334|0,64"]),
            # 4,50 at 7 % and a discount of all of it added as a fee, rounded per line: the total 0,00 adds the
            # taxes 0,32 and -0,32 rounded, the tax line 0,01 the discount's -0,315 unrounded. No refund left
            # nothing of it, so it keeps the shop's tax line (before, a rest took the cent of tax away as if the
            # order had been refunded in full)
            ("an order of 0,00 without refunds", WooCommerce(RATES),
             dict(lines=[(1, "4.50", "DE7")], fees=[("Gutschein", "-4.50", None)]), [], {},
             ["A1|Artikel 1|1|4,49|7|4,49|8334|0,32", "|Gutschein|1|-4,50|7|-4,50|8334|-0,31"]),
            # A surcharge of 0,02 at 19 % (0,0038 of tax, 0,00 on the refund screen) given back: the shop keeps no
            # tax of 0, so the refund's line names no rate; it gives back the surcharge at 19 %, where it was booked
            # (before: at 0 %, which it took below nothing)
            ("a small fee whose tax rounds to nothing given back", WooCommerce(RATES),
             dict(lines=[(1, "10.00", "DE19")], fees=[("Mindermengenzuschlag", "0.02", "DE19")]), [dict(fees=[1])], {},
             ["A1|Artikel 1|1|10,00|19|10,00|8400|1,90", "|Mindermengenzuschlag|1|0,02|19|0,02|8400|0,00",
              "|Erstattung: Mindermengenzuschlag|1|-0,02|19|-0,02|8400|0,00"]),
            # The same fees on 20,00 at 19 %, shipped in two packages of 4,90 with 0,93 each: the shipping is one
            # part of 9,80 with 1,86, as the shop gives its two lines, each rounded (before, the part kept the
            # first line's 0,93 as the shop's, and the order was refused: "Ihre Positionen ergeben 34,87") ...
            ("two shipping lines at one rate", WooCommerce(RATES),
             dict(lines=[(1, "20.00", "DE19")], fees=[("Nachnahme", "3.75", "DE19"), ("Rabatt", "-4.25", None)],
                  shipping=[("4.90", {"DE19": "4.90"})] * 2), [], {"lexware.api.shippingAsPos": True},
             ["A1|Artikel 1|1|20,00|19|20,00|8400|3,80", "|Nachnahme|1|3,75|19|3,75|8400|0,71",
              "|Rabatt|1|-4,26|19|-4,26|8400|-0,80", "VERSAND|Paket|1|9,80|19|9,80|8400|1,86"]),
            # ... and, each split over two rates, all of the order given back in one refund
            ("two shipping lines over two rates given back with the order", WooCommerce(RATES),
             dict(lines=[(1, "20.00", "DE19")], fees=[("Nachnahme", "3.75", "DE19"), ("Rabatt", "-4.25", None)],
                  shipping=[("6.77", {"DE19": "1.83", "DE7": "4.94"})] * 2),
             [dict(items=[(1, 1)], shipping=[1, 2], fees=[1, 2])], {},
             ["A1|Artikel 1|1|20,00|19|20,00|8400|3,80", "|Nachnahme|1|3,75|19|3,75|8400|0,71",
              "|Rabatt|1|-4,25|19|-4,25|8400|-0,81", "A1|Erstattung: Artikel 1|1|-20,00|19|-20,00|8400|-3,80",
              "|Erstattung: Nachnahme|1|-3,75|19|-3,75|8400|-0,71", "|Erstattung: Rabatt|1|4,25|19|4,25|8400|0,81",
              "VERSAND|Erstattung: Paket|1|-1,83|19|-1,83|8400|-0,35",
              "VERSAND|Erstattung: Paket|1|-4,94|7|-4,94|8334|-0,35",
              "VERSAND|Erstattung: Paket|1|-1,83|19|-1,83|8400|-0,35",
              "VERSAND|Erstattung: Paket|1|-4,94|7|-4,94|8334|-0,35", "VERSAND|Paket|1|3,66|19|3,66|8400|0,70",
              "VERSAND|Paket|1|9,88|7|9,88|8334|0,70"]),
            # 8,21 and 2,17 at 7 % and a free sample of 0,00 at 7 %, taxes rounded at the subtotal: the tax line
            # 0,73 (0,5747 + 0,1519), the two refunds 0,57 and 0,15. Both items returned: the 7 % goods are all
            # given back, so the cent the shop keeps is a rest without tax, as without the sample; the sample
            # was charged nothing and takes no unit (before, it carried 0,01 of tax at 0,00) ...
            ("an item of 0,00 takes no rounding unit", WooCommerce(RATES, round_at_subtotal=True),
             [(1, "8.21", "DE7"), (1, "2.17", "DE7"), (1, "0.00", "DE7")], [dict(items=[(1, 1)]), dict(items=[(2, 1)])],
             {}, ["A1|Artikel 1|1|8,21|7|8,21|8334|0,57", "A2|Artikel 2|1|2,17|7|2,17|8334|0,15",
                  "A3|Artikel 3|1|0,00|7|0,00|8334|0,00", "A1|Erstattung: Artikel 1|1|-8,21|7|-8,21|8334|-0,57",
                  "A2|Erstattung: Artikel 2|1|-2,17|7|-2,17|8334|-0,15",
                  "|Rundungsdifferenz|1|0,01|7|0,01|8334|0,00"]),
            # ... nor, in a shop without decimals, the unit by which the refunds' taxes, each rounded (90 and 132),
            # exceed the tax line (221 of 89,6 + 131,6), while the order is refunded in full (before, the sample
            # carried 1,00 net and -1,00 tax, and a rest took them back)
            ("an item of 0 in a shop without decimals", WooCommerce(RATES, dp=0, round_at_subtotal=True),
             [(1, "1280", "DE7"), (1, "1880", "DE7"), (1, "0", "DE7")], [dict(items=[(1, 1)]), dict(items=[(2, 1)])],
             {}, ["A1|Artikel 1|1|1280,00|7|1280,00|8334|90,00", "A2|Artikel 2|1|1880,00|7|1880,00|8334|132,00",
                  "A3|Artikel 3|1|0,00|7|0,00|8334|0,00", "A1|Erstattung: Artikel 1|1|-1280,00|7|-1280,00|8334|-90,00",
                  "A2|Erstattung: Artikel 2|1|-1880,00|7|-1880,00|8334|-132,00"]),
        ]
        columns = ("Artikelnummer", "Bezeichnung", "Menge", "Einzelpreis", "Steuersatz", "Gesamtpreis", "Erlöskonto",
                   "Steuerbetrag")
        for name, shop, lines, refunds, settings, expected in cases:
            with self.subTest(name):
                order = shop.order(90, **lines) if isinstance(lines, dict) else shop.order(90, lines)
                for k, refund in enumerate(refunds):
                    order.refund(900 + k, **refund)
                data = orderlib.export_bytes([order.document], dict(SETTINGS, **settings), {"90": order.refunds})
                # (a line's tax is the rate's on its amount give or take the shop's rounding: a unit without decimals)
                got = import_file(data, dict(SETTINGS, **settings), slack=max(shop.step, Decimal("0.02")))[1]["90"]
                self.assertEqual(["|".join(line[c] for c in columns) for line in got.lines], expected)
                # and under every setting: the shop's total less its refunds, each rate's tax, nothing kept
                # on a returned item, no rate below nothing, every rate at nothing once all is refunded
                for doc in export_sweep.DOCS:
                    data = orderlib.export_bytes([order.document], doc, {"90": order.refunds})
                    self.assertEqual(export_sweep.check(order.document, order.refunds, data, doc) +
                                     export_sweep.judge(order.document, order.refunds, data, doc), [], doc)

    def test_amounts_refunded_without_lines_are_split_over_the_orders_rates(self):
        # A refund's amount that its lines do not give (a goodwill refund, a refund typed above or below
        # its lines) is split over the order's rates in proportion to their gross amounts, each part at
        # its rate's account with the tax it contains, the parts adding up to it exactly.
        two_rates = [(1, "10.00", "DE19"), (1, "20.00", "DE7")]   # 11,90 and 21,40 gross, shipping 2,975 and 2,675

        def typed(dp, items, amount):
            shop = WooCommerce(RATES, dp=dp, round_at_subtotal=True)
            order = shop.order(64, [(q, p + "00" * (dp == 4), r) for q, p, r in two_rates],
                               shipping=("5.00", {"DE19": "2.50", "DE7": "2.50"}))
            order.refund(604, items=items, amount=amount)
            return order

        cases = [  # order, {rate: (net, tax)} of the lines "Erstattung" without article number
            # 5,1234 over 14,875 at 19 % and 24,075 at 7 % (38,95): 1,9566 and 3,1668
            ("four decimals", typed(4, [], "5.1234"), {"19": ("-1.6442", "-0.3124"), "7": ("-2.9596", "-0.2072")}),
            # 12,90 typed for A1's 11,90: 1,00 more, over what is left once A1 is back (2,975 of shipping at
            # 19 %, 24,075 at 7 %): 0,11 and 0,89
            ("more than its lines", typed(2, [(1, 1)], "12.90"), {"19": ("-0.09", "-0.02"), "7": ("-0.83", "-0.06")}),
            # 10,90 typed for 11,90: 1,00 less, given back to the order as its rates had it
            ("less than its lines", typed(2, [(1, 1)], "10.90"), {"19": ("0.32", "0.06"), "7": ("0.58", "0.04")}),
        ]
        for name, order, expected in cases:
            for doc in export_sweep.DOCS:
                with self.subTest(name, doc=doc):
                    data = orderlib.export_bytes([order.document], doc, {"64": order.refunds})
                    self.assertEqual(export_sweep.check(order.document, order.refunds, data, doc), [])
            doc = dict(SETTINGS, **{"woo.api.fullPrecision": True})
            imported = self.export([order.document], doc, {"64": order.refunds})[1]["64"]
            split = {l["Steuersatz"]: (dec(l["Gesamtpreis"]), dec(l["Steuerbetrag"]), l["Erlöskonto"])
                     for l in imported.lines if l["Bezeichnung"] == "Erstattung" and not l["Artikelnummer"]}
            self.assertEqual(split, {rate: (Decimal(net), Decimal(tax), HOME[rate])
                                     for rate, (net, tax) in expected.items()}, name)

    def test_refunds_that_cannot_be_written_are_named_with_their_rate(self):
        two_rates = [(1, "10.00", "DE19"), (1, "20.00", "DE7")]

        def unknown_rate():   # refunded shipping taxed at a rate the order has no tax line of
            order, objects = woo_refunded_order(64, two_rates, [(604, [(0, 1)])],
                                                shipping=("5.00", {"DE19": "2.50", "DE7": "2.50"}))
            objects[0]["shipping_lines"][0]["taxes"][1]["id"] = 77
            return order, objects

        def two_rates_on_a_line():
            order, objects = woo_refunded_order(64, two_rates, [(604, [(1, 1)])])
            objects[0]["line_items"][0]["taxes"].append({"id": 2, "total": "-0.70", "subtotal": "-0.70"})
            return order, objects

        def stale_tax_line():   # the refund's own tax line does not fit its line
            order, objects = woo_refunded_order(64, two_rates, [(604, [(1, 1)])])
            objects[0]["tax_lines"][0]["tax_total"] = "-0.90"
            return order, objects

        cases = [("the shipping's rate unknown", unknown_rate(),
                  "Für die Steuer erstatteter Versandkosten nennt der Shop keinen Steuersatz (die Steuerzeile 77 "
                  "fehlt"),
                 ("a refunded line at two rates", two_rates_on_a_line(),
                  "Die Steuer einer erstatteten Position ist nach mehreren Steuersätzen zugleich auf denselben "
                  "Betrag berechnet (19 + 7 %); eine Zeile der Importdatei hat nur einen Steuersatz."),
                 ("the refund's tax line", stale_tax_line(),
                  "Die Steuer zu 19 % auf die Positionen ergibt -1,90, die Steuerzeile der Rückerstattung 604 nennt "
                  "-0,90.")]
        for name, (order, objects), words in cases:
            with self.subTest(name):
                with self.assertRaises(orderlib.ExportRefused) as caught:
                    self.export([order], SETTINGS, {"64": objects})
                self.assertEqual([oid for oid, _, _ in caught.exception.problems], ["64"])
                self.assertIn(words, caught.exception.problems[0][2])

    def test_refunds_as_woocommerce_makes_them_rebuild_to_the_shops_amounts(self):
        # Random orders of shops that round at the subtotal or per line, two or four decimals, prices
        # net or gross, tax-free lines, shipping at one rate or split over two; refunds of whole and part
        # lines and of the shipping, one refund or several. No order is refused for its refunds: each
        # refund's lines meet its amount, refunded shipping is split over its rates, every order rebuilds
        # to the shop's amounts (each rate's tax the shop's, a refund's as its own tax lines say), no item
        # or shipping given back as a whole keeps a cent, in files of two and of four decimals, and no
        # tax-free refund line is moved beyond its own rounding.
        import random
        rnd = random.Random(541)
        docs = (dict(SETTINGS, **{"lexware.api.shippingAsPos": True}),
                dict(SETTINGS, **{"lexware.api.exportGros": True}),
                dict(SETTINGS, **{"woo.api.fullPrecision": True}))
        missed = split = 0
        refused = []
        for n in range(1, 1001):
            dp, at_subtotal, gross_prices = rnd.choice([2, 2, 2, 4]), rnd.random() < 0.8, rnd.random() < 0.4
            amount = "%d.%0" + str(dp) + "d"
            lines = [(rnd.randint(1, 4), amount % (rnd.randint(0, 60), rnd.randrange(10 ** dp)),
                      rnd.choice(["DE19", "DE19", "DE7", "DE0"])) for _ in range(rnd.randint(1, 4))]
            net = amount % (rnd.randint(0, 9), rnd.randrange(10 ** dp))
            share = (Decimal(net) * Decimal(rnd.randint(0, 100)) / 100).quantize(Decimal(1).scaleb(-dp))
            shipping = rnd.choice([None, (net, {"DE19": net}), (net, {"DE19": share, "DE7": Decimal(net) - share})])
            given = [(i, q if rnd.random() < 0.6 else rnd.randint(1, q)) for i, (q, _, _) in enumerate(lines, 1)
                     if rnd.random() < 0.5] + ([(0, 1)] if shipping and rnd.random() < 0.4 else [])
            groups = []
            for g in given:
                if groups and rnd.random() < 0.5:
                    groups[-1].append(g)
                else:
                    groups.append([g])
            order, objects = woo_refunded_order(n, lines, [(n * 10 + k, g) for k, g in enumerate(groups)], dp=dp,
                                                gross_prices=gross_prices, at_subtotal=at_subtotal, shipping=shipping)
            for refund in objects:
                entries = refund["line_items"] + refund["shipping_lines"]
                missed += sum(Decimal(e["total"]) + Decimal(e["total_tax"]) for e in entries) != \
                    -Decimal(refund["amount"])
                split += any(len(e["taxes"]) > 1 for e in refund["shipping_lines"])
            step = Decimal(1).scaleb(-dp)
            for doc in docs:
                with self.subTest(order=n, doc=doc):
                    try:
                        imported = self.export([order], doc, {str(n): objects})[1][str(n)]
                    except orderlib.ExportRefused as exc:
                        refused.append((n, exc.problems[0][2]))
                        break
                    cents = dp == 4 and (not doc.get("woo.api.fullPrecision") or doc.get("lexware.api.exportGros"))
                    self.assertEqual(mismatch(order, imported, Expected(order, refund_objects=objects,
                                                                        step=CENT if cents else None)), [])
                    self.assertEqual(left_on_returned(order, objects, imported, doc), {})
                    if dp == 4:
                        continue
                    for refund in objects:
                        for entry in refund["line_items"]:
                            if entry["tax_class"] != "zero-rate":
                                continue
                            written = sum(dec(l["Gesamtpreis"]) for l in imported.lines
                                          if l["Bezeichnung"] == "Erstattung: " + entry["name"])
                            unrounded = -abs(Decimal(repr(entry["price"])) * entry["quantity"])
                            self.assertLess(abs(written - unrounded), step, entry)
        self.assertGreater(missed, 15)   # refunds whose lines, each rounded, miss its amount
        self.assertGreater(split, 100)   # refunds of shipping split over two rates
        self.assertEqual(refused, [])

    def test_orders_and_refunds_of_every_kind_are_written_under_every_setting(self):
        # Random orders as WooCommerce takes and refunds them (shoporders.random_order: both roundings,
        # before and since 3.9, two and four decimals, net and gross prices, coupons, fees, shipping at
        # one rate or two, discounts added as fees and shared over the tax classes; refunds of items,
        # pieces, one item twice, shipping, fees, whole orders at once, line by line and as one amount,
        # a part of a discount with an item, amounts without lines, goodwill and then the rest, mixtures,
        # items then an amount, shipping then items, items given back without their discount or less all
        # of it), under all 16 settings, also as an export between two refunds finds them: none refused,
        # each file the shop's total less its refunds, each rate's tax the shop's tax lines less the
        # refunds' own, nothing kept on a line given back as a whole, every rate of an order refunded in
        # full at nothing, no rate below nothing, no refund's row of 0,00 net with tax.
        import random
        wrong, kinds = [], set()
        for oid in range(1, 451):
            order, made_of = random_order(random.Random(oid), oid)
            kinds.update(made_of)
            wrong += sweep_findings(oid, order, made_of)
        self.assertEqual(wrong[:5], [])
        self.assertEqual(len(kinds), 29)   # every kind of order and refund came

    def test_lines_typed_with_and_without_their_tax_give_back_at_their_items_rates(self):
        # shoporders.typed_order: line totals typed on the refund screen, with the line's tax or with the tax
        # field left empty (the shop keeps the line without a tax), one or several in a refund, then the rest,
        # goodwill or the other items. Every check of the sweep under all 16 settings, also between refunds:
        # a line typed without its tax gives back its amount at its item's rate, with the tax it contains,
        # so no rate goes below nothing and each rate's tax is the shop's less what the refunds give back.
        import random
        wrong, kinds = [], set()
        for oid in range(1, 151):
            order, made_of = typed_order(random.Random(oid), oid)
            kinds.update(made_of[-2:])
            wrong += sweep_findings(oid, order, made_of)
        self.assertEqual(wrong[:5], [])
        self.assertTrue({"getippt ohne Steuer", "getippt mit und ohne Steuer", "dann der Rest als Betrag"} <= kinds)

    def test_orders_of_the_rarer_shapes_add_up_and_end_at_nothing_under_every_setting(self):
        # shoporders.more_orders: shops without decimals and Austrian ones, items of 0,00 and untaxed ones,
        # tiny surcharges, two discounts, free shipping, two packages, the rounding setting switched before
        # the refunds; many small refunds, the rest in two, charges kept back, parts of a line typed with or
        # without tax. Under all 16 settings, also between refunds: none refused, each file the shop's
        # total less its refunds, every line's tax its rate's on its amount (give or take the shop's
        # rounding), each rate's tax the shop's tax lines less the refunds' own, nothing kept on a line given
        # back as a whole, every rate of an order refunded in full at nothing, no rate below nothing, no
        # refund's row of 0,00 net with tax. (An order whose total the shop cut to 0,00 below its lines is
        # refused: its lines do not give its total.)
        import random
        wrong, kinds = [], set()
        for oid in range(1, 201):
            order, made_of = more_orders(random.Random(oid), oid)
            if order.total_cut:
                continue
            kinds.update(made_of[3:])
            wrong += sweep_findings(oid, order, made_of)
        self.assertEqual(wrong[:5], [])
        self.assertEqual(len(kinds), 24)   # every kind of order and refund came

    def test_orders_as_woocommerce_computes_them_rebuild_to_the_shops_amounts(self):
        # Both rounding modes, two and four decimals, prices entered net and gross, shipping at one
        # rate or split over two, each order read back from the file under all 16 switch settings.
        import random
        rnd = random.Random(44)
        orders = []
        for n in range(1, 401):
            dp, at_subtotal, gross_prices = (2, 4)[n % 2], n % 4 < 2, n % 8 < 4
            amount = "%d.%0" + str(dp) + "d"
            lines = [(rnd.randint(1, 5), amount % (rnd.randint(0, 60), rnd.randrange(10 ** dp)),
                      rnd.choice(["DE19", "DE7"])) for _ in range(rnd.randint(1, 4))]
            net = amount % (rnd.randint(0, 9), rnd.randrange(10 ** dp))
            share = (Decimal(net) * Decimal(rnd.randint(0, 100)) / 100).quantize(Decimal(1).scaleb(-dp))
            shipping = rnd.choice([None, (net, {"DE19": net}), (net, {"DE19": share, "DE7": Decimal(net) - share})])
            orders.append(woo_order(n, lines, dp=dp, at_subtotal=at_subtotal, gross_prices=gross_prices,
                                    shipping=shipping))
        for values in itertools.product((False, True), repeat=len(SWITCHES)):
            doc = dict(SETTINGS, **dict(zip(SWITCHES, values)))
            cents = not doc["woo.api.fullPrecision"] or doc["lexware.api.exportGros"]
            with self.subTest(switches=[k for k, v in zip(SWITCHES, values) if v]):
                try:
                    _, imported = self.export(orders, doc)
                except orderlib.ExportRefused as exc:
                    self.fail("%d of %d orders refused: %s" % (len(exc.problems), len(orders), exc.problems[:3]))
                wrong = []
                for order in orders:
                    wrong += mismatch(order, imported[str(order["id"])], Expected(order, step=CENT if cents else None))
                self.assertEqual(wrong[:5], [])

    def test_an_exact_half_cent_is_rounded_up(self):
        # 10,1250 of a four-decimal shop in a file of cents: 10,13 (half to even would give 10,12)
        order = woo_order(70, [(1, "10.1250", "DE19")], dp=4)
        order["line_items"][0].update({"total_tax": "0.0000", "taxes": []})
        order.update({"tax_lines": [], "total": "10.1250"})
        for settings in (SETTINGS, dict(SETTINGS, **{"lexware.api.exportGros": True})):
            got = self.export([order], settings)[1]["70"]
            self.assertEqual([l["Gesamtpreis"] for l in got.lines], ["10,13"])
        # a refund of 0,15 without positions at 20 %: its tax 0,025 is 0,03
        refunded = shop_order(71, [item("Livre", 1, "10.00", "2.00", "FR20")], billing="FR", refunds=[(9, "0.15")])
        got = self.export([refunded], SETTINGS)[1]["71"]
        self.assertEqual(got.lines[-1]["Steuerbetrag"], "-0,03")
        # shipping split over two rates: the 19 % share of 0,40375 tax is 2,125 net, so 2,13
        order = woo_order(72, [(1, "17.00", "DE19"), (1, "23.00", "DE7")], at_subtotal=False,
                          shipping=("5.00", {"DE19": "2.125", "DE7": "2.875"}))
        lines = self.export([order], dict(SETTINGS, **{"lexware.api.shippingAsPos": True}))[1]["72"].lines
        self.assertEqual([(l["Steuersatz"], l["Gesamtpreis"], l["Steuerbetrag"]) for l in lines
                          if l["Artikelnummer"] == "VERSAND"], [("19", "2,13", "0,40"), ("7", "2,87", "0,20")])
        # a line on two unit prices: 7 of 11 at 0,20 are 1,40 of 2,24 gross, their share of 0,36 tax 0,225 is 0,23
        order = shop_order(73, [item("Schraube", 11, "1.88", "0.36", "DE19")])
        lines = self.export([order], dict(SETTINGS, **{"lexware.api.exportGros": True}))[1]["73"].lines
        self.assertEqual([(l["Menge"], l["Einzelpreis"], l["Steuerbetrag"]) for l in lines],
                         [("7", "0,20", "0,23"), ("4", "0,21", "0,13")])

    def test_what_reaches_the_importer_unchanged_and_on_one_line(self):
        cases = {str(order["id"]): order for order, _, _ in realistic_orders()}
        _, imported = self.export([cases["20"]], SETTINGS)
        first, second = imported["20"].lines
        self.assertEqual((first["Artikelnummer"], second["Artikelnummer"]), ("-100", "@A1"))
        self.assertEqual((first["Kunde Vorname"], first["Kunde Firma"]), ("+Meier", "@Home GmbH"))
        self.assertEqual(first["Bezeichnung"], "'=HYPERLINK(\"http://x\")")   # a spreadsheet would run it
        self.assertEqual(second["Bezeichnung"], "Zeile 1 Zeile 2")
        self.assertEqual(first["Straße"], "Hof 2 Hinterhaus")
        self.assertEqual(first["Bemerkung"], "Bestellung 20 / Bitte klingeln")
        # a formula a spreadsheet would run gets an apostrophe; "+Meier", "-100" or "@Home GmbH" do not
        guarded = {"=1+1": True, " =1+1": True, "@SUMME(A1:A3)": True, "+cmd|' /C calc'!A0": True,
                   "-2+3+cmd|' /C calc'!A0": True, "+Meier": False, "@Home GmbH": False, "-20 % Sonderposten": False,
                   "Müller-Lüdenscheidt": False, "+49 30 1234": False, "-100": False}
        for value, expect in guarded.items():
            with self.subTest(value=value):
                self.assertEqual(orderlib.file_text(value), "'" + value if expect else value)

    def test_every_text_of_the_shop_reaches_the_file_by_one_rule(self):
        # Each text field the file takes from the shop, given a formula with control and direction
        # characters in it: each gets the apostrophe, a line break a blank, NUL nothing, ESC, BEL and a
        # tab their symbols and U+202E (which would show the rest of the line reversed) U+FFFD, as the
        # program's boxes show them.
        raw = "=HYPERLINK(\"x\")\x1b[2J\a\u202eZ\r\nW\0\t!"
        shown = "'=HYPERLINK(\"x\")\u241b[2J\u2407\ufffdZ W\u2409!"
        order = shop_order(26, [item(raw, 1, "10.00", "1.90", "DE19", sku=raw)], billing={
            field: raw for field in ("first_name", "last_name", "company", "address_1", "postcode", "city", "country",
                                     "email")}, currency=raw, payment_method_title=raw, customer_note=raw)
        order["shipping"] = {"country": "DE"}
        line = self.export([order], SETTINGS)[1]["26"].lines[0]
        for column in ("Kunde Firma", "Kunde Vorname", "Kunde Nachname", "Straße", "PLZ", "Ort", "E-Mail",
                       "Zahlungsart", "Artikelnummer", "Bezeichnung"):
            with self.subTest(column):
                self.assertEqual(line[column], shown)
        self.assertEqual((line["Land"], line["Währung"]), (shown.upper(), shown.upper()))
        self.assertEqual(line["Bemerkung"], "Bestellung 26 / " + shown[1:])
        self.assertEqual([orderlib.file_text(v) for v in ("=1+1", "€", "Weg 1", "a\u2028b", "\x85")],
                         ["'=1+1", "€", "Weg 1", "a b", " "])

    def test_the_rate_is_the_shops_for_every_cent_amount(self):
        orders = []
        for cents in range(1, 2001):
            net = Decimal(cents) / 100
            for key, percent in (("DE19", 19), ("DE7", 7)):
                tax = (net * percent / 100).quantize(CENT, rounding=ROUND_HALF_UP)
                orders.append(shop_order(len(orders) + 1, [item("A", 1, str(net), str(tax), key,
                                                                cls="" if percent == 19 else "reduzierter-preis")]))
        for doc in (SETTINGS, dict(SETTINGS, **{"lexware.api.exportGros": True})):
            _, imported = self.export(orders, doc)
            wrong = [(o["line_items"][0]["total"], got.lines[0]["Steuersatz"], got.lines[0]["Erlöskonto"])
                     for o in orders for got in [imported[str(o["id"])]]
                     if (got.lines[0]["Steuersatz"], got.lines[0]["Erlöskonto"])
                     not in (("19", "8400"), ("7", "8334"))
                     or got.lines[0]["Steuersatz"] != str(o["tax_lines"][0]["rate_percent"])]
            self.assertEqual(wrong[:10], [])

    def test_quantity_times_unit_price_is_the_total_for_every_cent_amount(self):
        orders = [shop_order(n, [item("A", qty, "%d.%02d" % divmod(cents, 100), "0.00", None)])
                  for n, (cents, qty) in enumerate(itertools.product(range(1, 501), range(1, 13)), 1)]
        for precision in (False, True):
            _, imported = self.export(orders, dict(SETTINGS, **{"woo.api.fullPrecision": precision}))
            self.assertEqual([o["id"] for o in orders if imported[str(o["id"])].total != Decimal(o["total"])], [])

    def test_orders_that_cannot_be_written_are_named_and_why(self):
        no_rate = shop_order(32, [item("A", 1, "10.00", "1.90", "DE19")])
        no_rate["tax_lines"][0]["rate_percent"] = None
        empty = shop_order(33, [])
        wrong_total = shop_order(34, [item("A", 1, "10.00", "1.90", "DE19")], total="12.90")
        unknown = shop_order(35, [item("A", 1, "10.00", "1.00", None, cls="sonder")], billing="XX")
        unknown["line_items"][0]["taxes"] = [{"id": 77, "total": "1.00"}]
        unknown["tax_lines"] = [{"id": 977, "rate_id": 77, "rate_code": "XX-VAT-1", "rate_percent": 10,
                                 "tax_total": "1.00", "shipping_tax_total": "0.00"}]
        zero_rate = shop_order(36, [item("A", 1, "40.00", "7.60", "DE19")])  # a tax line stored without its rate
        zero_rate["tax_lines"][0]["rate_percent"] = 0
        twice = shop_order(37, [item("A", 1, "10.00", "1.90", "DE19")])     # two rates of 19 % on one line
        twice["line_items"][0]["taxes"].append({"id": 7, "total": "1.90"})
        twice["tax_lines"].append(dict(twice["tax_lines"][0], id=907, rate_id=7, rate_code="MWST-1"))
        twice["line_items"][0]["total_tax"], twice["total"] = "3.80", "13.80"
        compound = shop_order(44, [item("A", 1, "10.00", "1.90", "DE19")])  # 2,5 % on the price and its tax
        compound["line_items"][0]["taxes"].append({"id": 11, "total": "0.2975"})
        compound["tax_lines"].append(dict(compound["tax_lines"][0], id=911, rate_id=11, rate_code="DE-SONDER-3",
                                          rate_percent=2.5, compound=True, tax_total="0.30"))
        compound["line_items"][0]["total_tax"], compound["total"] = "2.20", "12.20"
        # a fee of a tax class with two rates, each on all of it
        stacked = shop_order(45, [item("A", 1, "10.00", "1.90", "DE19")], fees=[fee("Verpackung", "10.00", "1.90",
                                                                                      "DE19")])
        stacked["fee_lines"][0]["taxes"].append({"id": 10, "total": "0.50"})
        stacked["tax_lines"].append(dict(stacked["tax_lines"][0], id=910, rate_id=10, rate_code="DE-SONDER-2",
                                         rate_percent=5, tax_total="0.50"))
        stacked["fee_lines"][0]["total_tax"], stacked["total"] = "2.40", "24.30"
        stale = shop_order(38, [item("A", 1, "10.00", "1.90", "DE19")])   # a tax line the items do not fit
        stale["tax_lines"][0]["tax_total"] = "3.80"
        negative = shop_order(39, [item("A", 1, "10.00", "1.90", "DE19"), item("Hemd", -5, "-8.40", "-1.60", "DE19")])
        no_date = shop_order(41, [item("A", 1, "10.00", "1.90", "DE19")], date_created="31.02.99999T99")
        dateless = shop_order(42, [item("A", 1, "10.00", "1.90", "DE19")], date_created=None)
        no_billing = shop_order(43, [item("A", 1, "10.00", "1.90", "DE19")])
        no_billing["billing"] = None
        # rates no net and tax can be worked out with (a broken or hostile shop), and a quantity so small that
        # its unit price has more digits than the engine works with: each named, not an unexpected error
        off_rates = []
        for oid, rate in ((46, -100), (47, "150"), (48, "-1e-30")):
            off_rates.append(shop_order(oid, [item("A", 1, "10.00", "1.90", "DE19")]))
            off_rates[-1]["tax_lines"][0]["rate_percent"] = rate
        tiny = shop_order(49, [item("A", 1, "10.00", "1.90", "DE19")])
        tiny["line_items"][0]["quantity"] = "1e-27"
        cases = {no_rate["id"]: "keinen Steuersatz",
                 empty["id"]: "keine Position", wrong_total["id"]: "12,90", unknown["id"]: "kein Erlöskonto",
                 zero_rate["id"]: "keinen Steuersatz",
                 twice["id"]: "Die Steuer der Position 1 („A“) ist nach mehreren Steuersätzen zugleich auf "
                              "denselben Betrag berechnet (19 + 19 %); eine Zeile der Importdatei hat nur einen "
                              "Steuersatz.",
                 compound["id"]: "Die Steuer der Position 1 („A“) ist nach mehreren Steuersätzen zugleich auf "
                                 "denselben Betrag berechnet (19 + 2,5 %, 2,5 % davon auch auf die Steuer der "
                                 "anderen); eine Zeile der Importdatei hat nur einen Steuersatz.",
                 stacked["id"]: "Die Steuer der Gebühr „Verpackung“ ist nach mehreren Steuersätzen zugleich auf "
                                "denselben Betrag berechnet (19 + 5 %); eine Zeile der Importdatei hat nur einen "
                                "Steuersatz.",
                 stale["id"]: "Steuerzeile des Shops nennt 3,80",
                 negative["id"]: "Das Feld „Menge“ (quantity) der Position 2 („Hemd“) enthält die negative "
                                 "Menge „-5“",
                 no_date["id"]: "Das Feld „Bestelldatum“ (date_created) enthält „31.02.99999T99“ statt eines "
                                "Datums",
                 dateless["id"]: "Das Feld „Bestelldatum“ (date_created) ist leer statt eines Datums",
                 no_billing["id"]: "Die Rechnungsadresse (billing) ist leer statt einer Adresse",
                 46: "Die Steuerzeile 1 nennt als Steuersatz (rate_percent) „-100“; ein Steuersatz liegt zwischen 0 "
                     "und 100 %, mit diesem lassen sich Netto und Steuer nicht berechnen.",
                 47: "als Steuersatz (rate_percent) „150“", 48: "als Steuersatz (rate_percent) „-1e-30“",
                 49: "Mit ihren Beträgen lässt sich nicht rechnen (InvalidOperation)"}
        fine = shop_order(30, [item("A", 1, "10.00", "1.90", "DE19")])
        with self.assertRaises(orderlib.ExportRefused) as caught:
            orderlib.export_lines([fine, no_rate, empty, wrong_total, unknown, zero_rate, twice, compound, stacked,
                                   stale, negative, no_date, dateless, no_billing, tiny] + off_rates, SETTINGS)
        problems = {int(oid): why for oid, _, why in caught.exception.problems}
        self.assertEqual(sorted(problems), sorted(cases))
        for oid, words in cases.items():
            self.assertIn(words, problems[oid])

    def test_a_refusal_gives_the_failing_figure_beside_the_shops_as_the_file_shows_them(self):
        # A shop of four decimals: what differs by less than the file's last digit is written, what
        # differs by more is refused with both figures at the file's precision, never two equal ones.
        def order(tax_line, total):
            made = shop_order(74, [item("A", 1, "10.0000", "1.9000", "DE19")], total=total)
            made["tax_lines"][0]["tax_total"] = tax_line
            return made

        four, two = dict(SETTINGS, **{"woo.api.fullPrecision": True}), SETTINGS
        cases = [  # tax line, total, settings -> the file's total and tax, or the refusal
            ("1.9003", "11.9003", two, ("11.90", "1.90")),
            ("1.9003", "11.9003", four, "Die Steuer zu 19 % auf die Positionen ergibt 1,9000, die Steuerzeile des "
                                        "Shops nennt 1,9003."),
            ("1.9000", "11.9040", two, ("11.90", "1.90")),
            ("1.9000", "11.9160", two, "Ihre Positionen ergeben 11,90, der Shop nennt als Gesamtbetrag 11,92."),
            ("1.9000", "11.9160", four, "Ihre Positionen ergeben 11,9000, der Shop nennt als Gesamtbetrag 11,9160."),
            ("1.9300", "11.9300", two, "Die Steuer zu 19 % auf die Positionen ergibt 1,90, die Steuerzeile des Shops "
                                       "nennt 1,93."),
        ]
        for tax_line, total, doc, expected in cases:
            with self.subTest(tax_line=tax_line, total=total, decimals=4 if doc is four else 2):
                if isinstance(expected, tuple):
                    got = self.export([order(tax_line, total)], doc)[1]["74"]
                    self.assertEqual((got.total, got.taxes), (Decimal(expected[0]), {"19": Decimal(expected[1])}))
                    continue
                with self.assertRaises(orderlib.ExportRefused) as caught:
                    self.export([order(tax_line, total)], doc)
                self.assertIn(expected, caught.exception.problems[0][2])

    def test_a_refund_without_positions_is_booked_at_the_orders_only_rate(self):
        order = shop_order(40, [item("A", 2, "20.00", "3.80", "DE19")], ("DHL", "4.95", {"DE19": "0.94"}),
                           refunds=[(8, "11.90")])
        _, imported = self.export([order], SETTINGS)
        got = imported["40"]
        self.assertEqual(got.total, Decimal("17.79"))
        self.assertEqual(got.taxes, {"19": Decimal("2.84")})   # 3,80 + 0,94 - 1,90
        self.assertEqual(got.lines[-1]["Gesamtpreis"], "-10,00")


# How drives without hard links answer link(): a FAT or exFAT stick under Linux, a network share,
# a share that lies on another device of the server
NO_LINKS = {"fat": PermissionError(errno.EPERM, "Operation not permitted"),
            "share": OSError(errno.EOPNOTSUPP, "Operation not supported"),
            "cross-device": OSError(errno.EXDEV, "Invalid cross-device link")}
DRIVES = dict(NO_LINKS, **{"hard links": None})
ROOM = 4096   # what a drive holds once it is full: room for a file of at most this many bytes


@contextlib.contextmanager
def drive(link_error, full=False, full_after_one_copy=False):
    """The export folder's drive: its link() answers link_error (None: it makes hard links); full, it
    holds no export file whole; full after one copy, it is full once the first copy of a file is
    written (link() is asked for only then)."""
    real_link = os.link
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)

    def link(*args, **kwargs):
        if full_after_one_copy:
            resource.setrlimit(resource.RLIMIT_FSIZE, (ROOM, hard))
        if link_error:
            raise link_error
        return real_link(*args, **kwargs)

    try:
        if full:
            resource.setrlimit(resource.RLIMIT_FSIZE, (ROOM, hard))
        with mock.patch("os.link", link):
            yield
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))


class ExportFileTest(unittest.TestCase):
    """An export file is never replaced nor added to, on drives with and without hard links."""

    def setUp(self):
        self.folder = None
        self.orders = [shop_order(1, [item("A", 1, "10.00", "1.90", "DE19")]),
                       shop_order(2, [item("B", 1, "20.00", "3.80", "DE19")])]

    def new_folder(self):
        self.folder = tempfile.mkdtemp(prefix="quorix-export-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        return self.folder

    def files(self):
        return sorted(os.listdir(self.folder))

    def read(self, name):
        with open(os.path.join(self.folder, name), "rb") as fh:
            return import_file(fh.read(), {})[1]

    def changed(self, name, when):
        """Gives the file (or link) name in the folder the time of its last change."""
        stamp = datetime.datetime(*when).timestamp()
        os.utime(os.path.join(self.folder, name), (stamp, stamp), follow_symlinks=False)

    def test_without_time_stamp_the_fixed_name_holds_the_newest_export(self):
        doc = {"lexware.api.exportFileNoDate": True}
        outside = os.path.join(tempfile.mkdtemp(prefix="quorix-outside-"), "fremd.csv")
        self.addCleanup(shutil.rmtree, os.path.dirname(outside), True)
        for name, link_error in DRIVES.items():
            with self.subTest(drive=name), drive(link_error):
                folder, log = self.new_folder(), []
                fixed = os.path.join(folder, "Quorix-Export.csv")
                self.assertEqual(ordercommands.write_export(folder, doc, self.orders[:1], {}, log=log.append), fixed)
                self.changed("Quorix-Export.csv", (2026, 3, 2, 11, 30, 5))
                self.assertEqual(ordercommands.write_export(folder, doc, self.orders[1:], {}, log=log.append), fixed)
                self.assertEqual(self.files(), ["Quorix-Export-20260302-113005.csv", "Quorix-Export.csv"])
                self.assertEqual((list(self.read("Quorix-Export.csv")), list(self.read(self.files()[0]))),
                                 (["2"], ["1"]))
                self.assertEqual(len(log), 1)
                for path in (fixed, os.path.join(folder, "Quorix-Export-20260302-113005.csv")):
                    self.assertIn(path, log[0])
                # An earlier file of the same second, a link planted at its free name, a link at the
                # fixed name: each kept as it is, nothing written through a link.
                self.changed("Quorix-Export.csv", (2026, 3, 2, 11, 30, 5))
                os.symlink(outside, os.path.join(folder, "Quorix-Export-20260302-113005-2.csv"))
                ordercommands.write_export(folder, doc, self.orders, {}, log=log.append)
                os.rename(fixed, os.path.join(folder, "importiert.csv"))
                os.symlink(outside, fixed)
                self.changed("Quorix-Export.csv", (2026, 3, 3, 8, 0, 0))
                ordercommands.write_export(folder, doc, self.orders, {}, log=log.append)
                self.assertEqual(self.files(), ["Quorix-Export-20260302-113005-2.csv",
                                                "Quorix-Export-20260302-113005-3.csv",
                                                "Quorix-Export-20260302-113005.csv",
                                                "Quorix-Export-20260303-080000.csv", "Quorix-Export.csv",
                                                "importiert.csv"])
                self.assertEqual([list(self.read(n)) for n in ("Quorix-Export-20260302-113005-3.csv",
                                                               "Quorix-Export.csv")], [["2"], ["1", "2"]])
                for link in ("Quorix-Export-20260302-113005-2.csv", "Quorix-Export-20260303-080000.csv"):
                    self.assertEqual(os.readlink(os.path.join(folder, link)), outside)
                self.assertFalse(os.path.lexists(outside))
                for name in self.files():
                    if not os.path.islink(os.path.join(folder, name)):
                        self.assertEqual(os.stat(os.path.join(folder, name)).st_mode & 0o777, 0o600, name)

    def test_a_failed_write_leaves_no_file_and_the_retry_writes_each_order_once(self):
        doc = {"lexware.api.exportFileNoDate": True}
        many = [shop_order(n, [item("Artikel %d" % n, 1, "10.00", "1.90", "DE19")]) for n in range(10, 50)]
        self.assertGreater(len(orderlib.export_bytes(many, doc)), ROOM)
        for name, link_error in DRIVES.items():
            with self.subTest(drive=name):
                folder = self.new_folder()
                ordercommands.write_export(folder, doc, self.orders[:1], {})
                self.changed("Quorix-Export.csv", (2026, 3, 2, 11, 30, 5))
                with open(os.path.join(folder, "Quorix-Export.csv"), "rb") as fh:
                    before = fh.read()
                with drive(link_error, full=True), self.assertRaises(OSError):
                    ordercommands.write_export(folder, doc, many, {})
                self.assertEqual(self.files(), ["Quorix-Export.csv"])
                with open(os.path.join(folder, "Quorix-Export.csv"), "rb") as fh:
                    self.assertEqual(fh.read(), before)
                # the retry, on a drive that holds the file once
                with drive(link_error, full_after_one_copy=True):
                    ordercommands.write_export(folder, doc, many, {})
                self.assertEqual(self.files(), ["Quorix-Export-20260302-113005.csv", "Quorix-Export.csv"])
                imported = self.read("Quorix-Export.csv")
                self.assertEqual(sorted(map(int, imported)), [o["id"] for o in many])
                self.assertEqual({len(order.lines) for order in imported.values()}, {1})
                self.assertEqual(list(self.read("Quorix-Export-20260302-113005.csv")), ["1"])
                if not link_error:
                    continue
                # the drive fails the new file's rename onto the fixed name: the earlier file keeps it
                real_replace, failed = os.replace, []

                def replace(src, dst):
                    if dst == os.path.join(folder, "Quorix-Export.csv") and not failed:
                        failed.append(src)
                        raise OSError(errno.EIO, "Input/output error")
                    return real_replace(src, dst)

                with drive(link_error), mock.patch("os.replace", replace), self.assertRaises(OSError):
                    ordercommands.write_export(folder, doc, self.orders, {})
                self.assertEqual((self.files(), sorted(map(int, self.read("Quorix-Export.csv")))),
                                 (["Quorix-Export-20260302-113005.csv", "Quorix-Export.csv"], [o["id"] for o in many]))

    def test_a_failed_export_names_the_earlier_file_that_did_not_get_its_name_back(self):
        # The drive takes the earlier file's rename, then refuses every rename onto the fixed name:
        # the new file's and the earlier file's way back.
        folder = self.new_folder()
        fixed = os.path.join(folder, "Quorix-Export.csv")
        with open(fixed, "wb") as fh:
            fh.write(orderlib.export_bytes(self.orders[:1], {}))
        self.changed("Quorix-Export.csv", (2026, 3, 2, 11, 30, 5))
        real_replace = os.replace

        def replace(src, dst):
            if dst == fixed:
                raise OSError(errno.EIO, "Input/output error")
            return real_replace(src, dst)

        ctx = mock.Mock(program_dir=folder)
        doc = {"selectedOrders": "2", "woo.api.exportPath": folder, "lexware.api.exportFileNoDate": True}
        with mock.patch.object(ordercommands, "_client"), \
                mock.patch.object(ordercommands, "_fetch_selected", return_value=self.orders[1:]), \
                mock.patch.object(ordercommands, "_fetch_refunds", return_value={}), \
                drive(OSError(errno.EPERM, "Operation not permitted")), mock.patch("os.replace", replace), \
                self.assertRaises(ordercommands.ShopError) as raised:
            ordercommands._export_job(ctx, doc)
        aside = os.path.join(folder, "Quorix-Export-20260302-113005.csv")
        self.assertEqual([n for n in self.files() if n.endswith(".csv")], [os.path.basename(aside)])
        self.assertEqual(list(self.read(os.path.basename(aside))), ["1"])
        self.assertIn("Die Exportdatei %s konnte nicht gespeichert werden" % fixed, raised.exception.message)
        self.assertIn("Im Export-Pfad lag noch die frühere Exportdatei „%s“. Sie liegt unverändert als „%s“ im "
                      "Export-Pfad" % (fixed, aside), raised.exception.message)
        self.assertNotIn("nicht importiert", raised.exception.message)   # the file's presence does not tell it

    def test_an_earlier_file_that_cannot_be_renamed_is_named_as_the_cause(self):
        # The earlier file at the fixed name is held (open in another program, no right to rename it):
        # the message names it as the one that stopped the export, not as the new file.
        folder = self.new_folder()
        fixed = os.path.join(folder, "Quorix-Export.csv")
        with open(fixed, "wb") as fh:
            fh.write(orderlib.export_bytes(self.orders[:1], {}))
        real_replace = os.replace

        def replace(src, dst):
            if src == fixed:
                raise PermissionError(errno.EACCES, "Permission denied", src, None, dst)
            return real_replace(src, dst)

        ctx = mock.Mock(program_dir=folder)
        doc = {"selectedOrders": "2", "woo.api.exportPath": folder, "lexware.api.exportFileNoDate": True}
        for name, link_error in DRIVES.items():
            with self.subTest(drive=name), mock.patch.object(ordercommands, "_client"), \
                    mock.patch.object(ordercommands, "_fetch_selected", return_value=self.orders[1:]), \
                    mock.patch.object(ordercommands, "_fetch_refunds", return_value={}), \
                    drive(link_error), mock.patch("os.replace", replace), \
                    self.assertRaises(ordercommands.ShopError) as raised:
                ordercommands._export_job(ctx, doc)
            self.assertEqual(raised.exception.code, "save_file")
            self.assertTrue(raised.exception.message.startswith(
                "Die Exportdatei wurde nicht gespeichert: die frühere Exportdatei %s, deren Namen sie bekommt, "
                "ließ sich nicht umbenennen (" % fixed), raised.exception.message)
            self.assertIn("Die Bestellungen bleiben aufgelistet.", raised.exception.message)
            self.assertEqual([n for n in self.files() if n.endswith(".csv")], ["Quorix-Export.csv"])
            self.assertEqual(list(self.read("Quorix-Export.csv")), ["1"])

    def test_an_earlier_file_whose_time_is_no_date_is_renamed_by_the_time_of_the_rename(self):
        # A time of change past year 9999 (a device with a wrong clock, kept by NTFS, tmpfs, many shares)
        folder = self.new_folder()
        fixed = os.path.join(folder, "Quorix-Export.csv")
        doc = {"lexware.api.exportFileNoDate": True}
        ordercommands.write_export(folder, doc, self.orders[:1], {})
        real_lstat = os.lstat

        def lstat(path, *args, **kwargs):
            found = real_lstat(path, *args, **kwargs)
            return os.stat_result(found[:8] + (2 ** 40,) + found[9:]) if path == fixed else found

        with mock.patch("os.lstat", lstat):
            ordercommands.write_export(folder, doc, self.orders[1:], {})
        [aside, _] = self.files()
        self.assertRegex(aside, r"^Quorix-Export-\d{8}-\d{6}\.csv$")
        self.assertEqual((list(self.read(aside)), list(self.read("Quorix-Export.csv"))), (["1"], ["2"]))

    def test_a_file_of_another_layout_is_kept_beside_the_new_one(self):
        folder = self.new_folder()
        foreign = b"\xef\xbb\xbfBestellnummer;Bestelldatum\r\n1;01.01.2026\r\n"
        with open(os.path.join(folder, "Quorix-Export.csv"), "wb") as fh:
            fh.write(foreign)
        self.changed("Quorix-Export.csv", (2026, 1, 1, 9, 0, 0))
        path = ordercommands.write_export(folder, {"lexware.api.exportFileNoDate": True}, self.orders, {})
        self.assertEqual(os.path.basename(path), "Quorix-Export.csv")
        self.assertEqual(sorted(self.read("Quorix-Export.csv")), ["1", "2"])
        with open(os.path.join(folder, "Quorix-Export-20260101-090000.csv"), "rb") as fh:
            self.assertEqual(fh.read(), foreign)

    def test_the_record_says_written_only_once_the_file_has_its_name_and_goes_when_it_gets_none(self):
        # Before the name, the record names the complete content (the program finds the file by it);
        # "written" would count the orders as exported though no file may hold them.
        program = tempfile.mkdtemp(prefix="quorix-program-")
        self.addCleanup(shutil.rmtree, program, True)
        ctx = mock.Mock(program_dir=program)
        doc = {"woo.api.url": "https://shop.example.de/", "lexware.api.exportFileNoDate": True}
        real_publish, at_naming = ordercommands._publish, []

        def publish(tmp, path, before=None):
            at_naming.append(records_in(program))
            return real_publish(tmp, path, before)

        def export():
            return ordercommands.write_export(self.folder, doc, self.orders, {},
                                              record=ordercommands._ExportRecord(ctx, doc, [1, 2], lambda line: None))

        self.new_folder()
        with mock.patch.object(ordercommands, "_publish", publish):
            target = export()
        with open(target, "rb") as fh:
            data = fh.read()
        named = {"shop": "shop.example.de", "orders": ["1", "2"], "written": False, "file": target,
                 "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
        self.assertEqual(at_naming, [[named]])
        self.assertEqual(records_in(program), [dict(named, written=True)])
        for name in os.listdir(program):
            os.remove(os.path.join(program, name))
        # a folder has taken the name: the file gets none, its orders are in no file
        self.new_folder()
        os.mkdir(os.path.join(self.folder, "Quorix-Export.csv"))
        with self.assertRaises(IsADirectoryError):
            export()
        self.assertEqual(records_in(program), [])
        self.assertEqual(self.files(), ["Quorix-Export.csv"])

    def test_an_export_computes_its_lines_once(self):
        # The orders' lines are checked and written from one computation: the file holds what was checked
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        ctx = mock.Mock(program_dir=folder)
        doc = {"selectedOrders": "1,2", "woo.api.exportPath": folder, "woo.api.url": "https://shop.example"}
        computed = mock.Mock(wraps=orderlib.export_lines)
        with mock.patch.object(ordercommands, "_client"), \
                mock.patch.object(ordercommands, "_fetch_selected", return_value=self.orders), \
                mock.patch.object(ordercommands, "_fetch_refunds", return_value={}), \
                mock.patch.object(orderlib, "export_lines", computed):
            ordercommands._export_job(ctx, doc)
        self.assertEqual(computed.call_count, 1)
        written = [name for name in os.listdir(folder) if name.endswith(".csv")]
        with open(os.path.join(folder, written[0]), "rb") as f:
            self.assertEqual(f.read(), orderlib.export_bytes(self.orders, doc))

    def test_two_exports_in_the_same_second_get_two_files(self):
        self.new_folder()
        now = datetime.datetime(2026, 3, 2, 11, 30, 5)
        for order in self.orders:
            ordercommands.write_export(self.folder, {}, [order], {}, now=now)
        self.assertEqual(self.files(), ["Quorix-Export-20260302-113005-2.csv", "Quorix-Export-20260302-113005.csv"])
        self.assertEqual(list(self.read("Quorix-Export-20260302-113005.csv")), ["1"])
        self.assertEqual(list(self.read("Quorix-Export-20260302-113005-2.csv")), ["2"])


def records(engine):
    """The engine's records of its export files, in the program folder."""
    return records_in(engine.program_dir)


def records_in(folder):
    out = []
    for name in sorted(os.listdir(folder)):
        if name.startswith(ordercommands.EXPORT_RECORD_PREFIX):
            with open(os.path.join(folder, name), encoding="utf-8") as fh:
                out.append(json.load(fh))
    return out


class ExportRoadCase(OrderJobCase):
    """The export against the fake shop through the engine, into an export folder on the test's drive."""

    def export(self, ids, **extra):
        doc = {"woo.api.url": self.shop.url, "woo.api.key": "ck_test", "woo.api.secret": "cs_test",
               "woo.api.exportPath": self.export_dir, "woo.api.updateOrders": True, "lexware.api.taxZone": "DE",
               "lexware.api.exportFileNoDate": True, "selectedOrders": ",".join(map(str, ids))}
        doc.update(extra)
        self.assertEqual(self.engine.call("exportOrders", doc, ipc=self.listener.address), "OK")
        return self.listener.receive_until("exportOrders", "done")

    def tearDown(self):
        for name in os.listdir(self.engine.program_dir):
            if name.startswith(ordercommands.EXPORT_RECORD_PREFIX):
                os.remove(os.path.join(self.engine.program_dir, name))
        super().tearDown()

    def imported(self, name="Quorix-Export.csv"):
        with open(os.path.join(self.export_dir, name), "rb") as fh:
            return import_file(fh.read(), {})[1]

    def test_a_full_drive_leaves_no_file_and_the_fixed_name_then_holds_the_newest_export(self):
        fixed = os.path.join(self.export_dir, "Quorix-Export.csv")
        self.assertEqual(self.export([101])[-1]["_msg"], "done")
        stamp = datetime.datetime(2026, 3, 2, 11, 30, 5).timestamp()
        os.utime(fixed, (stamp, stamp))
        with open(fixed, "rb") as fh:
            before = fh.read()
        limit = resource.prlimit(self.engine.proc.pid, resource.RLIMIT_FSIZE)
        resource.prlimit(self.engine.proc.pid, resource.RLIMIT_FSIZE, (100, limit[1]))  # room for 100 bytes
        try:
            seen = self.export([205])
        finally:
            resource.prlimit(self.engine.proc.pid, resource.RLIMIT_FSIZE, limit)
        self.assertEqual(seen[-1]["_sender"], "error", seen)
        self.assertEqual(os.listdir(self.export_dir), ["Quorix-Export.csv"])
        with open(fixed, "rb") as fh:
            self.assertEqual(fh.read(), before)
        self.assertEqual(self.shop.order(205)["status"], "processing")
        # the retry: the fixed name holds it, each order once; the earlier file beside it, unchanged
        self.assertEqual(self.export([205])[-1]["_msg"], "done")
        aside = os.path.join(self.export_dir, "Quorix-Export-20260302-113005.csv")
        self.assertEqual(sorted(os.listdir(self.export_dir)), sorted(map(os.path.basename, (fixed, aside))))
        imported = self.imported()
        self.assertEqual((list(imported), imported["205"].total), (["205"], Decimal(self.shop.order(205)["total"])))
        with open(aside, "rb") as fh:
            self.assertEqual(fh.read(), before)
        self.assertEqual(self.shop.order(205)["status"], "completed")
        log = self.engine.log_text()
        self.assertIn("%s wurde unverändert in %s umbenannt" % (fixed, aside), log)


class ExportRoadTest(ExportRoadCase):
    """The export against the fake shop: what it asks, what it changes, what it writes."""

    def test_orders_are_fetched_in_pages_and_completed_in_batches(self):
        self.shop.max_per_page = 100
        cases = realistic_orders()
        self.shop.orders = [order for order, _, _ in cases]
        used = {order["id"] for order in self.shop.orders}
        for n in [n for n in range(1, 300) if n not in used][:250 - len(cases)]:  # 250: three pages, three batches
            self.shop.orders.append(shop_order(n, [item("A", 1, "10.00", "1.90", "DE19")]))
        self.shop.refunds = {order["id"]: objects for order, _, objects in cases if objects}
        ids = [o["id"] for o in self.shop.orders]
        seen = self.export(ids)
        self.assertEqual(seen[-1]["_msg"], "done", seen[-1])
        # The counter goes on over every page, to the last order.
        self.assertEqual([json.loads(m["_msg"]) for m in seen if m["_sender"] == "exportOrdersProgress"],
                         [{"cnt": n, "total": 250} for n in range(1, 251)])
        gets = self.shop.requests_to("GET", "/wp-json/wc/v3/orders")
        lists = [r for r in gets if r["path"] == "/wp-json/wc/v3/orders"]
        self.assertEqual(len(lists), 3)
        self.assertEqual([len(r["query"]["include"].split(",")) for r in lists], [100, 100, 50])
        self.assertEqual(sorted(r["path"] for r in gets if r not in lists),
                         ["/wp-json/wc/v3/orders/17/refunds", "/wp-json/wc/v3/orders/24/refunds",
                          "/wp-json/wc/v3/orders/61/refunds", "/wp-json/wc/v3/orders/62/refunds"])
        batches = self.shop.requests_to("POST", "/wp-json/wc/v3/orders/batch")
        self.assertEqual([len(r["body"]["update"]) for r in batches], [100, 100, 50])
        self.assertEqual(self.shop.requests_to("PUT", "/wp-json/wc/v3/orders"), [])
        self.assertEqual({o["status"] for o in self.shop.orders}, {"completed"})
        imported = self.imported()
        for order, expected, _ in cases:
            self.assertEqual(imported[str(order["id"])].total, expected.total, order["id"])
        self.assertEqual(imported["17"].total, Decimal("29.69"))   # 41,59 less the refund of 11,90

    def test_refunds_made_through_the_shops_api_are_in_the_file(self):
        # as the refund screen sends them: an item with its tax, and an order refunded in full as one amount
        self.shop.refund(self.shop.order(102), {"amount": "13.09", "api_refund": False, "line_items": [
            {"id": 1021, "quantity": 1, "refund_total": "11.00", "refund_tax": [{"id": 1, "refund_total": "2.09"}]}]})
        self.shop.refund(self.shop.order(103), {"amount": "54.68", "api_refund": False})
        self.assertIsNone(self.shop.refund(self.shop.order(103), {"amount": "0.01"}))   # nothing left to give back
        # ... and a line's total typed with its tax field left empty, which the screen sends as 0: the refund's
        # line names no tax, and its 28,00 go back at the item's 19 %, 4,47 of tax among them
        self.shop.refund(self.shop.order(105), {"amount": "28.00", "api_refund": False, "line_items": [
            {"id": 1051, "quantity": 0, "refund_total": "28.00", "refund_tax": [{"id": 1, "refund_total": 0}]}]})
        self.assertEqual((self.shop.refunds[105][0]["line_items"][0]["taxes"],
                          self.shop.refunds[105][0]["line_items"][0]["total_tax"]), ([], "0.00"))
        # ... and 2,00 of the shipping (4,95 with 0,94 at 19 %) typed so: 1,68 with 0,32 of tax go back at 19 %
        self.shop.refund(self.shop.order(104), {"amount": "2.00", "api_refund": False, "line_items": [
            {"id": 1049, "refund_total": "2.00", "refund_tax": [{"id": 1, "refund_total": 0}]}]})
        self.assertEqual(self.shop.refunds[104][0]["shipping_lines"][0]["taxes"], [])
        self.assertEqual([self.shop.order(n)["refunds"][0]["total"] for n in (102, 103)], ["-13.09", "-54.68"])
        self.assertEqual(self.export([102, 103, 104, 105])[-1]["_msg"], "done")
        imported = self.imported()
        self.assertEqual((imported["102"].total, imported["103"].total), (Decimal("18.98"), Decimal("0.00")))
        self.assertEqual((imported["105"].total, imported["105"].taxes), (Decimal("17.16"), {"19": Decimal("2.74")}))
        self.assertEqual((imported["104"].total, imported["104"].taxes),
                         (Decimal("17.80"), {"19": Decimal("0.62"), "7": Decimal("0.91")}))

    def test_an_order_that_cannot_be_written_stops_the_export(self):
        self.shop.orders.append(shop_order(999, []))   # nothing in it to write
        seen = self.export([101, 999])
        error = json.loads(seen[-1]["_msg"])
        self.assertEqual(seen[-1]["_sender"], "error")
        for words in ("Bestellung 999", "keine Position", "keine Exportdatei"):
            self.assertIn(words, error["errorMessage"])
        self.assertEqual(os.listdir(self.export_dir), [])
        self.assertEqual((self.shop.order(101)["status"], self.shop.order(999)["status"]), ("processing", "processing"))

    def test_the_log_names_every_refused_order_and_why(self):
        self.shop.orders += [shop_order(n, []) for n in range(901, 908)]   # seven without anything to write
        seen = self.export([101] + list(range(901, 908)))
        text = json.loads(seen[-1]["_msg"])["errorMessage"]
        self.assertIn("und 2 weitere", text)
        self.assertIn("Logdatei", text)
        log = self.engine.log_text()
        for n in range(901, 908):
            self.assertIn("Bestellung %d nicht exportierbar: Die Bestellung enthält keine Position" % n, log)
        self.assertEqual(os.listdir(self.export_dir), [])

    def test_every_order_that_cannot_be_written_is_named_in_one_message(self):
        # 150 selected, read in two requests: amounts that are no number or too large in both, half a
        # character in two texts, two orders the file cannot give, a refund the shop sends malformed.
        self.shop.max_per_page = 100
        self.shop.orders = [shop_order(n, [item("A", 1, "10.00", "1.90", "DE19")]) for n in range(1, 151)]
        self.shop.order(7)["total"] = "zwölf"
        self.shop.order(120)["line_items"][0]["quantity"] = "drei"
        self.shop.order(140)["total"] = "123456789012345736.82"
        self.shop.order(30)["billing"]["last_name"] = "Muster\ud800"
        self.shop.order(131)["line_items"][0]["name"] = "Tasse \udc80"
        self.shop.order(55).update(line_items=[], tax_lines=[], total="0.00")
        self.shop.order(88)["total"] = "12.90"
        self.shop.order(99)["refunds"] = [{"id": 9, "reason": "", "total": "-1.00"}]
        self.shop.refunds = {99: [{"id": 9, "amount": "eins", "reason": "", "line_items": []}]}
        seen = self.export(range(1, 151))
        error = json.loads(seen[-1]["_msg"])
        self.assertEqual((seen[-1]["_sender"], error["errorCode"]), ("error", "order_not_exportable"), seen[-1])
        text = error["errorMessage"]
        reasons = {7: "Bestellung 7: Der Shop hat sie fehlerhaft geliefert: Das Feld „Betrag“ (total) enthält „zwölf“ "
                      "statt einer Zahl.",
                   30: "Bestellung 30: Das Feld „Nachname“ (last_name) der Rechnungsadresse enthält ein ungültiges "
                       "Zeichen",
                   55: "Bestellung 55: Die Bestellung enthält keine Position",
                   88: "Bestellung 88: Ihre Positionen ergeben 11,90, der Shop nennt als Gesamtbetrag 12,90.",
                   99: "Bestellung 99: Der Shop hat sie fehlerhaft geliefert: Das Feld „Betrag“ (amount) einer "
                       "Rückerstattung enthält „eins“ statt einer Zahl.",
                   120: "„Menge“ (quantity) in einem Eintrag der Artikelpositionen enthält „drei“ statt einer Zahl.",
                   131: "„Bezeichnung“ (name) in einem Eintrag der Artikelpositionen enthält ein ungültiges Zeichen",
                   140: "„Betrag“ (total) enthält „123456789012345736.82“, eine zu große Zahl"}
        self.assertTrue(text.startswith("8 Bestellungen können nicht exportiert werden. Bestellung 7: "), text)
        # the first five of the selection with their reasons, the others by number; all reasons in the log
        for oid in (7, 30, 55, 88, 99):
            self.assertIn(reasons[oid], text)
        self.assertEqual([text.index(reasons[oid]) for oid in (7, 30, 55, 88, 99)],
                         sorted(text.index(reasons[oid]) for oid in (7, 30, 55, 88, 99)))
        self.assertIn(" … und 3 weitere: 120, 131, 140; die Gründe aller stehen in der Logdatei", text)
        self.assertIn("Es wurde keine Exportdatei geschrieben und kein Bestellstatus geändert. Bitte prüfen Sie die "
                      "fehlerhaft gelieferten Bestellungen 7, 99, 120, 140 im Shop", text)
        self.assertIn("nehmen Sie die Bestellungen 30, 55, 88, 131 aus der Auswahl", text)
        log = self.engine.log_text()
        for oid, why in reasons.items():
            self.assertIn("Bestellung %d nicht exportierbar: " % oid, log)
            self.assertIn(why.split(": ", 1)[-1].replace("Der Shop hat sie fehlerhaft geliefert: ", ""), log)
        self.assertEqual(os.listdir(self.export_dir), [])
        self.assertEqual({o["status"] for o in self.shop.orders}, {"processing"})

    def test_a_status_the_shop_refuses_is_named(self):
        def refuse(handler):
            handler._send(200, {"update": [dict(self.shop.order(101), status="completed"),
                                           {"id": 205, "error": {"code": "x", "message": "Gesperrt."}}]})

        self.shop.routes["/wp-json/wc/v3/orders/batch"] = refuse
        seen = self.export([101, 205])
        text = json.loads(seen[-1]["_msg"])["errorMessage"]
        # which orders are in the file (they count as exported), and that only the status of one was not set
        self.assertIn("Die Exportdatei %s mit den Bestellungen 101, 205 wurde gespeichert" % os.path.join(
            self.export_dir, "Quorix-Export.csv"), text)
        self.assertIn("gelten als exportiert", text)
        # first what to do, for the one order whose status the shop refused
        self.assertTrue(text.startswith("Bitte setzen Sie den Status der Bestellung 205 im Shop von Hand auf "
                                        "„Fertiggestellt“"), text)
        self.assertIn("Gesperrt.", text)
        self.assertEqual([(r["orders"], r["written"]) for r in records(self.engine)], [(["101", "205"], True)])

    def test_the_end_of_an_export_names_an_earlier_file_renamed_beside_the_fixed_name(self):
        # The accountant has not imported the first file: its orders count as exported, so the user
        # must learn, at the end of the export, where it lies now, however the export ends.
        fixed = os.path.join(self.export_dir, "Quorix-Export.csv")
        refused = {"update": [{"id": 102, "error": {"code": "x", "message": "Gesperrt."}}]}
        cases = [("done", None, [101], None),
                 ("done", (2026, 3, 2, 11, 30, 5), [205], None),
                 ("error", (2026, 3, 3, 8, 0, 0), [102], refused)]
        for end, changed, ids, batch in cases:
            with self.subTest(end=end, changed=changed):
                if changed:
                    stamp = datetime.datetime(*changed).timestamp()
                    os.utime(fixed, (stamp, stamp))
                if batch:
                    self.shop.routes["/wp-json/wc/v3/orders/batch"] = lambda handler: handler._send(200, batch)
                last = self.export(ids)[-1]
                self.assertEqual(last["_sender"], "exportOrders" if end == "done" else "error", last)
                text = last.get("notice", "") if end == "done" else json.loads(last["_msg"])["errorMessage"]
                if not changed:
                    self.assertNotIn("Im Export-Pfad lag noch", text)
                    continue
                aside = os.path.join(self.export_dir, "Quorix-Export-%04d%02d%02d-%02d%02d%02d.csv" % changed)
                self.assertTrue(os.path.isfile(aside))
                self.assertIn("Im Export-Pfad lag noch die frühere Exportdatei „%s“" % fixed, text)
                self.assertIn("Sie wurde unverändert in „%s“ umbenannt, „Quorix-Export.csv“ enthält jetzt den neuen "
                              "Export." % aside, text)
                self.assertIn("Bitte importieren Sie „%s“ in die Buchhaltung" % os.path.basename(aside), text)

    def test_a_shop_refusing_every_status_update_leaves_the_record_of_the_file(self):
        # WooCommerce refuses the whole request with an HTTP error and its code and message
        # as WordPress answers when the shop fails: its message in HTML
        def refuse(handler):
            handler._send(500, {"code": "internal_server_error",
                                "message": "<p>Es gab einen kritischen Fehler auf deiner Website.</p><p><a href="
                                           "\"https://wordpress.org/documentation/article/faq-troubleshooting/\">"
                                           "Erfahre mehr &uuml;ber die Fehlerbehebung in WordPress.</a></p>",
                                "data": {"status": 500}, "additional_errors": []})

        self.shop.routes["/wp-json/wc/v3/orders/batch"] = refuse
        seen = self.export([101, 102, 103])
        error = json.loads(seen[-1]["_msg"])
        self.assertEqual(error["errorCode"], "update_status")
        # what to do first, for the three orders; the shop's message as text, without its advice to
        # try again; then the file, its orders named once (the program shortens a long list)
        self.assertEqual(error["errorMessage"],
                         "Bitte setzen Sie den Status der 3 Bestellungen 101, 102, 103 im Shop von Hand auf "
                         "„Fertiggestellt“; der Shop hat ihn nicht geändert. Der Shop meldet einen Serverfehler "
                         "(HTTP 500). Meldung des Shops: Es gab einen kritischen Fehler auf deiner Website. Erfahre "
                         "mehr über die Fehlerbehebung in WordPress. Die Exportdatei %s mit diesen Bestellungen "
                         "wurde gespeichert; sie gelten als exportiert und werden nicht mehr aufgelistet."
                         % os.path.join(self.export_dir, "Quorix-Export.csv"))
        [record] = records(self.engine)
        self.assertEqual((record["orders"], record["written"], record["shop"]),
                         (["101", "102", "103"], True, self.shop.url.split("//")[1]))
        self.assertEqual(sorted(self.imported()), ["101", "102", "103"])
        self.assertEqual({self.shop.order(n)["status"] for n in (101, 102, 103)} - {"processing", "on-hold",
                                                                                     "pending"}, set())

    def test_the_orders_a_refusal_asks_to_deal_with_go_beside_its_text(self):
        # The program's box copies "errorOrders", whatever the wording: every order the message asks the
        # user to deal with, in the order it names them (the selection's), each once; none where it names
        # no order.
        twenty = list(range(101, 113)) + list(range(201, 209))
        picked = twenty[10:] + twenty[:10]  # the selection's order, not the numbers'

        def unwritable(ids):
            for n in ids:
                self.shop.order(n).update(line_items=[], tax_lines=[], total="0.00")

        def malformed(ids):
            for n in ids:
                self.shop.order(n)["total"] = "zwölf"

        def refuse_status(ids):
            self.shop.status_refusal = {"status": 400, "message": "Gesperrt.", "ids": ids}

        def gone(ids):
            self.shop.orders = [o for o in self.shop.orders if o["id"] not in ids]

        def failing(_):
            self.shop.fail_status = 500
            self.shop.fail_message = "Fehler in den Zeilen " + ", ".join(map(str, range(1, 21)))

        cases = [  # what, change of the shop, selection, code, the orders named beside the text
            ("20 that cannot be written", lambda: unwritable(picked), picked, "order_not_exportable", picked),
            ("20 sent malformed", lambda: malformed(picked), picked, "invalid_order", picked),
            ("14 sent malformed, 6 that cannot be written", lambda: (malformed(picked[:12:2] + picked[12:]),
                                                                    unwritable(picked[1:12:2])),
             picked, "order_not_exportable", picked),
            ("the status of 3 of 20 refused", lambda: refuse_status([picked[10], picked[0], picked[6]]), picked,
             "update_status", [picked[0], picked[6], picked[10]]),
            ("2 of 20 gone from the shop", lambda: gone({picked[3], picked[8]}), picked, 404, [picked[3], picked[8]]),
            ("the shop fails, naming numbers that are no orders", lambda: failing(None), picked, 500, None),
        ]
        for what, change, ids, code, named in cases:
            with self.subTest(what):
                self.shop.reset()
                for name in os.listdir(self.export_dir):
                    os.remove(os.path.join(self.export_dir, name))
                change()
                seen = self.export(ids)
                self.assertEqual(seen[-1]["_sender"], "error", seen[-1])
                error = json.loads(seen[-1]["_msg"])
                self.assertEqual(error["errorCode"], code, error)
                self.assertEqual(error.get("errorOrders"), named, error)
                # as numbers, each named in the text
                for n in named or []:
                    self.assertIn(str(n), error["errorMessage"])

    def test_the_record_is_complete_before_the_first_status_update_and_names_the_files_content(self):
        seen = []

        def on_request(request):
            if request["method"] == "POST" and request["path"].endswith("/orders/batch"):
                seen.append(records(self.engine))

        self.shop.on_request = on_request
        self.assertEqual(self.export([101, 205], orderJob="7-abc")[-1]["_msg"], "done")
        [[record]] = seen[:1]
        target = os.path.join(self.export_dir, "Quorix-Export.csv")
        with open(target, "rb") as fh:
            data = fh.read()
        self.assertEqual(record, {"shop": self.shop.url.split("//")[1], "orders": ["101", "205"], "written": True,
                                  "job": "7-abc", "file": target, "size": len(data),
                                  "sha256": hashlib.sha256(data).hexdigest()})

    def test_each_step_and_progress_names_its_job_beside_the_message_the_program_reads(self):
        # A late "done" of an earlier export must be told apart from the waiting export's own: the
        # job's name is a member of its own beside "_msg", which stays as the program reads it.
        for job, ids in (("7-abc", [101, 205]), (None, [102])):
            seen = self.export(ids, **({"orderJob": job} if job else {}))
            of_export = [m for m in seen if m["_sender"] in ("exportOrders", "exportOrdersProgress")]
            self.assertEqual([m["_msg"] for m in of_export if m["_sender"] == "exportOrders"],
                             ["saveFile", "updateStatus", "done"], job)
            self.assertEqual([json.loads(m["_msg"])["cnt"] for m in of_export if m["_sender"] == "exportOrdersProgress"],
                             list(range(1, len(ids) + 1)), job)
            self.assertEqual({m.get("orderJob") for m in of_export}, {job}, of_export)
            # (the second export finds the first file at the fixed name: its end tells where it lies now)
            self.assertEqual({k for m in of_export for k in m} - {"orderJob", "notice"},
                             {"_protocolVersion", "_msg", "_sender", "_token"}, of_export)
            self.assertEqual([m["_msg"] for m in of_export if "notice" in m], [] if job else ["done"], of_export)

    def test_an_error_names_its_job(self):
        self.shop.fail_status = 500
        seen = self.export([101], orderJob="7-abc")
        self.assertEqual(json.loads(seen[-1]["_msg"])["job"], "7-abc")
        self.assertEqual(records(self.engine), [])   # no file, no record



class ExportEngineEndedTest(ExportRoadCase):
    """The engine ended from outside while it sets the exported orders' status: the record of the
    complete file outlives it."""

    def test_the_record_of_the_file_outlives_an_engine_ended_during_the_status_updates(self):
        ids = [101, 102, 103, 105, 109, 110, 111, 205, 206]
        # a shop without the batch endpoint: one status update per order; the engine ends at the fifth
        self.shop.routes["/wp-json/wc/v3/orders/batch"] = lambda handler: handler._send(
            404, {"code": "rest_no_route", "message": "Kein Route gefunden."})
        puts = []

        def on_request(request):
            if request["method"] == "PUT":
                puts.append(request["path"])
                if len(puts) == 5:
                    self.engine.proc.kill()

        self.shop.on_request = on_request
        # An earlier export not imported yet: the record tells where it lies now, as the export's end never comes.
        fixed, aside = (os.path.join(self.export_dir, name) for name in ("Quorix-Export.csv",
                                                                         "Quorix-Export-20260302-113005.csv"))
        with open(fixed, "wb") as fh:
            fh.write(orderlib.export_bytes([shop_order(7, [item("A", 1, "10.00", "1.90", "DE19")])], {}))
        stamp = datetime.datetime(2026, 3, 2, 11, 30, 5).timestamp()
        os.utime(fixed, (stamp, stamp))
        doc = {"woo.api.url": self.shop.url, "woo.api.key": "ck_test", "woo.api.secret": "cs_test",
               "woo.api.exportPath": self.export_dir, "woo.api.updateOrders": True, "lexware.api.taxZone": "DE",
               "lexware.api.exportFileNoDate": True, "selectedOrders": ",".join(map(str, ids))}
        self.assertEqual(self.engine.call("exportOrders", doc, ipc=self.listener.address), "OK")
        self.engine.proc.wait(timeout=BOUND)
        try:
            [record] = records(self.engine)
            self.assertEqual((record["orders"], record["written"]), ([str(n) for n in ids], True))
            self.assertEqual(record["asides"], [{"file": fixed, "aside": aside, "size": os.path.getsize(aside),
                                                 "notice": ordercommands.set_aside_text([(fixed, aside)]),
                                                 "noticeUnnamed": ordercommands.set_aside_text([(fixed, aside)], False)}])
            self.assertIn("„%s“" % aside, record["asides"][0]["notice"])
            self.assertEqual(sorted(self.imported()), sorted(map(str, ids)))
            self.assertEqual(len(puts), 5)
        finally:
            # the later tests get an engine of their own
            self.engine.stop()
            type(self).engine = EngineProcess(env=self.engine_env()).start()


class ExportEndedAtEveryStepTest(ExportRoadCase):
    """The engine ended, killed, after any step of writing and naming an export file: the temporary file
    written, each write of the record, an empty file made to hold a name, the earlier file at the fixed
    name renamed aside, the new file named (a hard link, or a rename on a drive without them), the
    earlier file renamed back when the new one could not be named, the temporary file removed. Each
    file the folder holds then is one the record names: the earlier export by its size where it lies,
    the export's own by its content, and every empty file as one the engine made to hold a name (the
    program removes it); the export's orders are in a named file, or stay listed; the next export then
    leaves each order in exactly one file."""

    # QUORIX_TEST_ENDS="<step>#<n>": the engine ends after the n-th such step; QUORIX_TEST_LINKS=0: a
    # drive without hard links; QUORIX_TEST_UNNAMED=1: the new file cannot be renamed into place.
    ENDS_AFTER = ("import errno, os, re, signal\n"
                  "_seen = {}\n"
                  "def _step(name):\n"
                  "    _seen[name] = _seen.get(name, 0) + 1\n"
                  "    if os.environ.get('QUORIX_TEST_ENDS') == '%s#%d' % (name, _seen[name]):\n"
                  "        os.kill(os.getpid(), signal.SIGKILL)\n"
                  "def _temp(path):\n"
                  "    return os.path.basename(path).startswith('.~Quorix-Export')\n"
                  "def _export(path):\n"
                  "    return re.match(r'^Quorix-Export(-[0-9-]+)?\\.csv$', os.path.basename(path)) is not None\n"
                  "_fsync, _replace, _link, _open, _remove = os.fsync, os.replace, os.link, os.open, os.remove\n"
                  "def fsync(fd):\n"
                  "    _fsync(fd)\n"
                  "    if _temp(os.readlink('/proc/self/fd/%d' % fd)):\n"
                  "        _step('temp')\n"
                  "def replace(src, dst):\n"
                  "    if _temp(src) and os.environ.get('QUORIX_TEST_UNNAMED'):\n"
                  "        raise OSError(errno.EIO, 'Ein-/Ausgabefehler', dst)\n"
                  "    _replace(src, dst)\n"
                  "    if os.path.basename(dst).startswith('sync-orders-export-'):\n"
                  "        _step('record')\n"
                  "    elif os.path.basename(src) == 'Quorix-Export.csv':\n"
                  "        _step('aside')\n"
                  "    elif _temp(src) and _export(dst):\n"
                  "        _step('named')\n"
                  "    elif _export(src) and os.path.basename(dst) == 'Quorix-Export.csv':\n"
                  "        _step('back')\n"
                  "def link(src, dst):\n"
                  "    if os.environ.get('QUORIX_TEST_LINKS') == '0':\n"
                  "        raise PermissionError(errno.EPERM, 'Operation not permitted')\n"
                  "    _link(src, dst)\n"
                  "    _step('named')\n"
                  "def open_(path, flags, *args, **kwargs):\n"
                  "    fd = _open(path, flags, *args, **kwargs)\n"
                  "    if flags & os.O_EXCL and _export(path):\n"
                  "        _step('hold')\n"
                  "    return fd\n"
                  "def remove(path, *args, **kwargs):\n"
                  "    _remove(path, *args, **kwargs)\n"
                  "    if _temp(path):\n"
                  "        _step('cleared')\n"
                  "os.fsync, os.replace, os.link, os.open, os.remove = fsync, replace, link, open_, remove\n")

    # (the step the engine ends after, the drive, what the folder holds then: "F" the fixed name, "A" the
    # earlier file's new name, "T" the time-stamped name, "~" the temporary file; "E" the earlier export,
    # "N" the new one, "0" an empty file; "T" rows export with time stamps, into an empty folder)
    MOMENTS = [
        ("temp#1", "links", {"F": "E", "~": "N"}),
        ("record#1", "links", {"F": "E", "~": "N"}),
        ("record#2", "links", {"F": "E", "~": "N"}),
        ("hold#1", "links", {"F": "E", "A": "0", "~": "N"}),
        ("aside#1", "links", {"A": "E", "~": "N"}),
        ("named#1", "links", {"A": "E", "F": "N", "~": "N"}),
        ("cleared#1", "links", {"A": "E", "F": "N"}),
        ("record#3", "links", {"A": "E", "F": "N"}),
        ("aside#1", "no links", {"A": "E", "~": "N"}),
        ("record#3", "no links", {"A": "E", "~": "N"}),
        ("hold#2", "no links", {"A": "E", "F": "0", "~": "N"}),
        ("named#1", "no links", {"A": "E", "F": "N"}),
        ("record#4", "no links", {"A": "E", "F": "N"}),
        # the new file cannot be renamed into place: the earlier file gets its name back
        ("record#4", "unnamed", {"A": "E", "~": "N"}),
        ("hold#3", "unnamed", {"A": "E", "F": "0", "~": "N"}),
        ("back#1", "unnamed", {"F": "E", "~": "N"}),
        ("record#1", "T links", {"~": "N"}),
        ("named#1", "T links", {"T": "N", "~": "N"}),
        ("record#2", "T no links", {"~": "N"}),
        ("hold#1", "T no links", {"T": "0", "~": "N"}),
        ("named#1", "T no links", {"T": "N"}),
    ]

    def ended_after(self, step, drive):
        """Exports order 101 with an engine that ends after step; returns its record (None: none)."""
        site = tempfile.mkdtemp(prefix="quorix-site-")
        self.addCleanup(shutil.rmtree, site, True)
        with open(os.path.join(site, "sitecustomize.py"), "w") as fh:
            fh.write(self.ENDS_AFTER)
        env = dict(self.engine_env(), PYTHONPATH=site, QUORIX_TEST_ENDS=step)
        if "no links" in drive or drive == "unnamed":
            env["QUORIX_TEST_LINKS"] = "0"
        if drive == "unnamed":
            env["QUORIX_TEST_UNNAMED"] = "1"
        engine = EngineProcess(env=env).start()
        listener = MessageListener(engine.token)
        try:
            doc = {"woo.api.url": self.shop.url, "woo.api.key": "ck_test", "woo.api.secret": "cs_test",
                   "woo.api.exportPath": self.export_dir, "lexware.api.taxZone": "DE",
                   "lexware.api.exportFileNoDate": not drive.startswith("T"), "selectedOrders": "101"}
            self.assertEqual(engine.call("exportOrders", doc, ipc=listener.address), "OK")
            self.assertEqual(engine.proc.wait(timeout=BOUND), -signal.SIGKILL)
            found = records_in(engine.program_dir)
        finally:
            listener.close()
            engine.stop()
        self.assertLessEqual(len(found), 1)
        return found[0] if found else None

    def test_after_any_step_each_file_is_named_and_each_order_ends_in_one_file(self):
        fixed, aside = (os.path.join(self.export_dir, name) for name in ("Quorix-Export.csv",
                                                                         "Quorix-Export-20260302-113005.csv"))
        earlier = orderlib.export_bytes([shop_order(7, [item("A", 1, "10.00", "1.90", "DE19")])], {})
        for step, drive, held in self.MOMENTS:
            with self.subTest(step=step, drive=drive):
                for name in os.listdir(self.export_dir):
                    os.remove(os.path.join(self.export_dir, name))
                if not drive.startswith("T"):
                    with open(fixed, "wb") as fh:
                        fh.write(earlier)
                    stamp = datetime.datetime(2026, 3, 2, 11, 30, 5).timestamp()
                    os.utime(fixed, (stamp, stamp))
                record = self.ended_after(step, drive)
                names = {"F": fixed, "A": aside}
                if record is not None:
                    names["T"] = record["file"]
                content, datas = {}, set()
                for name in os.listdir(self.export_dir):
                    with open(os.path.join(self.export_dir, name), "rb") as fh:
                        data = fh.read()
                    label = "~" if name.startswith(".~") else \
                        [k for k, v in names.items() if os.path.basename(v) == name][0]
                    content[label] = "0" if not data else "E" if data == earlier else "N"
                    datas.add(data)
                self.assertEqual(content, held)
                [new] = datas - {b"", earlier}
                # the record: there from its first write on, naming the new content, the earlier file where
                # it lay and by its size before it is renamed, and each empty file as one that holds a name
                self.assertEqual(record is None, step == "temp#1")
                if record is None:
                    continue
                self.assertEqual((record["orders"], record["size"], record["sha256"]),
                                 (["101"], len(new), hashlib.sha256(new).hexdigest()))
                self.assertEqual(record["written"], (step, drive) in (("record#3", "links"), ("record#4", "no links")))
                if not drive.startswith("T"):
                    self.assertEqual(record["earlier"], {"file": fixed, "size": len(earlier)})
                if step not in ("record#1",) and not drive.startswith("T"):
                    self.assertEqual(record["asides"], [{"file": fixed, "aside": aside, "size": len(earlier),
                                                         "notice": ordercommands.set_aside_text([(fixed, aside)]),
                                                         "noticeUnnamed": ordercommands.set_aside_text(
                                                             [(fixed, aside)], False)}])
                for label, what in content.items():
                    if what == "0":
                        holds = [(e["aside"], e["size"]) for e in record.get("asides", ())]
                        if "holding" in record:
                            holds.append((record["holding"]["name"], record["holding"]["size"]))
                        self.assertIn(names[label], [name for name, size in holds if size > 0], record)
                # the next start: the export's orders count as exported where its content lies under a name
                # (the program finds it by its size and SHA-256), else they are exported again; the program
                # removes the record and the empty files it names
                for label, what in list(content.items()):
                    if what == "0":
                        os.remove(names[label])
                if not any(v == "N" and k != "~" for k, v in content.items()):
                    self.assertEqual(self.export([101])[-1]["_msg"], "done")
                for name in os.listdir(self.engine.program_dir):
                    if name.startswith(ordercommands.EXPORT_RECORD_PREFIX):
                        os.remove(os.path.join(self.engine.program_dir, name))
                files = [name for name in os.listdir(self.export_dir) if not name.startswith(".~")]
                held_orders = sorted(n for name in files for n in self.imported(name))
                self.assertEqual(held_orders, ["101"] if drive.startswith("T") else ["101", "7"], files)
                self.assertTrue(all(os.path.getsize(os.path.join(self.export_dir, name)) for name in files), files)


class UnfinishedExportTest(ExportRoadCase):
    """An engine ended while it writes the export file leaves its temporary file, with the names and
    addresses of the orders' customers, in the export folder; the next engine removes it when it starts
    or when it exports, and nothing else of the folder."""

    # an engine that ends, killed, once the content of an export file is written and before it has its name
    ENDS_WHILE_WRITING = ("import os, signal\n"
                          "_fsync = os.fsync\n"
                          "def fsync(fd):\n"
                          "    if os.path.basename(os.readlink('/proc/self/fd/%d' % fd)).startswith('.~Quorix-Export'):\n"
                          "        os.kill(os.getpid(), signal.SIGKILL)\n"
                          "    _fsync(fd)\n"
                          "os.fsync = fsync\n")

    def ended_while_writing(self, **extra):
        """Exports order 101 with an engine that ends while it writes the file; returns the name of the
        temporary file it leaves in the export folder."""
        site = tempfile.mkdtemp(prefix="quorix-site-")
        with open(os.path.join(site, "sitecustomize.py"), "w") as fh:
            fh.write(self.ENDS_WHILE_WRITING)
        before = set(os.listdir(self.export_dir))
        engine = EngineProcess(env=dict(self.engine_env(), PYTHONPATH=site)).start()
        listener = MessageListener(engine.token)
        try:
            doc = {"woo.api.url": self.shop.url, "woo.api.key": "ck_test", "woo.api.secret": "cs_test",
                   "woo.api.exportPath": self.export_dir, "lexware.api.taxZone": "DE", "selectedOrders": "101"}
            self.assertEqual(engine.call("exportOrders", dict(doc, **extra), ipc=listener.address), "OK")
            engine.proc.wait(timeout=BOUND)
        finally:
            listener.close()
            engine.stop()
            shutil.rmtree(site, True)
        [left] = set(os.listdir(self.export_dir)) - before
        with open(os.path.join(self.export_dir, left), "rb") as fh:
            self.assertIn(self.shop.order(101)["billing"]["last_name"].encode(), fh.read())  # the customer's data
        return left

    @contextlib.contextmanager
    def users_files(self):
        """What else the export folder holds, and what must stay as it is: the user's files, names near
        the engine's own, a link named like a leftover, and a temporary file another engine is writing
        now (held by its lock)."""
        outside = tempfile.NamedTemporaryFile(prefix="quorix-outside-", delete=False)
        outside.write(b"fremd")
        outside.close()
        files = {"Quorix-Export-20260302-113005.csv": b"exportiert", ".~Quorix-Export.csv.tmp": b"1",
                 ".~Rechnung.csv.abcd1234.tmp": b"2", ".~Quorix-Export.csv.abcd1234.tmp.bak": b"3",
                 "notiz.txt": b"4", ".~Quorix-Export-20260302-113005.csv.held_001.tmp": b"wird geschrieben"}
        for name, data in files.items():
            with open(os.path.join(self.export_dir, name), "wb") as fh:
                fh.write(data)
        link = ".~Quorix-Export.csv.link_001.tmp"
        os.symlink(outside.name, os.path.join(self.export_dir, link))
        held = open(os.path.join(self.export_dir, ".~Quorix-Export-20260302-113005.csv.held_001.tmp"), "rb")
        fcntl.flock(held, fcntl.LOCK_EX)
        try:
            yield
            for name, data in files.items():
                with open(os.path.join(self.export_dir, name), "rb") as fh:
                    self.assertEqual(fh.read(), data, name)
            self.assertEqual(os.readlink(os.path.join(self.export_dir, link)), outside.name)
            with open(outside.name, "rb") as fh:
                self.assertEqual(fh.read(), b"fremd")
        finally:
            held.close()
            os.remove(outside.name)

    def test_the_leftover_is_removed_when_the_next_engine_starts(self):
        with self.users_files():
            left = self.ended_while_writing()
            engine = EngineProcess(env=self.engine_env())
            with open(os.path.join(engine.program_dir, "config.json"), "w", encoding="utf-8") as fh:
                json.dump({"woo.api.exportPath": self.export_dir}, fh)
            engine.start()
            try:
                # the engine serves at once and clears the folder meanwhile: its log says when it is done
                deadline = time.monotonic() + BOUND
                while "unfinished export files removed" not in engine.log_text() and time.monotonic() < deadline:
                    time.sleep(0.02)
            finally:
                engine.stop()
            self.assertNotIn(left, os.listdir(self.export_dir))

    def test_the_leftover_is_removed_when_the_engine_exports_again(self):
        with self.users_files():
            left = self.ended_while_writing(**{"lexware.api.exportFileNoDate": True})
            self.assertTrue(left.startswith(".~Quorix-Export.csv."), left)
            self.assertEqual(self.export([102])[-1]["_msg"], "done")
            self.assertNotIn(left, os.listdir(self.export_dir))
            self.assertEqual(list(self.imported()), ["102"])


class ExportWithoutHardLinksTest(ExportRoadCase):
    """The export into a folder on a drive without hard links (a FAT stick, a network share): the
    engine's link() fails as such a drive answers."""

    SITE = ("import errno, os\n"
            "def _link(*args, **kwargs):\n"
            "    open(os.path.join(os.path.dirname(__file__), 'link-refused'), 'w').close()\n"
            "    raise PermissionError(errno.EPERM, 'Operation not permitted')\n"
            "os.link = _link\n")

    @classmethod
    def engine_env(cls):
        cls.site = tempfile.mkdtemp(prefix="quorix-site-")
        with open(os.path.join(cls.site, "sitecustomize.py"), "w") as fh:
            fh.write(cls.SITE)
        env = dict(super().engine_env())
        env["PYTHONPATH"] = os.pathsep.join(p for p in (cls.site, os.environ.get("PYTHONPATH")) if p)
        return env

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.site, True)

    def tearDown(self):
        self.assertTrue(os.path.exists(os.path.join(self.site, "link-refused")))   # the drive had no links
        super().tearDown()

if __name__ == "__main__":
    unittest.main()
