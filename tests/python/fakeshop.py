"""A loopback stand-in for a shop's REST API (WooCommerce v3 and WordPress users/me).

It serves fixture orders and products, checks the credentials it is given, records
every request, and can be told to fail with a status, answer broken JSON, stall (never answer) or hold
its answers until the test releases them (shop.hold, shop.release_held()).

Products: the list takes several article numbers separated by commas and compares them
without letter case and accents, as WooCommerce's database does, and finds variations too; the
batch endpoints (/products/batch, /products/<id>/variations/batch), variations, product
categories and the WordPress media endpoint are there. The media library behaves as WordPress's: an
upload's name is read from filename= only and kept in a folder of the month ("2026/12/"), with "-1",
"-2" ... added when the name is taken there and the extension in small letters; its title is that
name without the extension (unless the item has a "title" of its own, as a plugin gives one); ids are
given in the order of upload; the list searches titles and file names with their month folder (every
word, a leading "-" excluding), filters by media_type and by "after" (compared, as WP_Date_Query does,
with the items' dates in the site's zone), sorts by date (newest first unless "order" is "asc") or id,
gives 1 to 100 a page ("per_page"), from "offset" where given, else by "page" (a page past the last is
refused with a 400), counts the whole list in X-WP-Total and X-WP-TotalPages (0 for an empty page read by
"offset", as WP_Query counts no list whose page is empty), and shows only the fields
"_fields" names (the request's record notes how many items it answered, "items"); an item shows its id,
date (the site's), date_gmt, title, post (the product it is attached to, null for the job's uploads),
source_url (at shop.media_address when set: a CDN or the shop's other address serving the same files,
which with shop.media_refuses_scripts answers 403 to every client that is no browser, as a CDN's bot
protection does), mime_type and media_details (file, filesize), the details empty while WordPress still
makes the image's sizes. An upload larger than shop.big_image_bytes (a stand-in for
WordPress's 2560 pixels) is kept scaled down as "<name>-scaled.<ext>" beside its original:
media_details name the original ("original_image") and give the size of the scaled copy. The uploads
are served at their source_url (/wp-content/uploads/...), the original too. shop.media_late makes the
next uploads of a file name be answered only once the client has given up waiting (the sizes take
long), each kept "at once", "later" (only after the client, having given up, has listed the library
once more: WordPress was still taking the file) or "never". shop.media_fatal makes the next uploads of
a file name be kept but answered with a 500, their sizes never made (PHP ended while it made them);
shop.media_list_errors makes that many of the next lists of the library answer 503; with
shop.media_list_refused every list is refused as WordPress refuses a user without the right to list (403,
"rest_forbidden"; a security plugin that closes the REST API's lists does the same), uploads still taken. The shop's settings groups "general" (its "woocommerce_calc_taxes",
shop.taxes_enabled) and "tax" (shop.prices_include_tax; there also while taxes are off, as in
WooCommerce) and its tax classes (/taxes/classes, shop.tax_classes) answer as WooCommerce's, with a
403 while shop.settings_allowed is off (a key whose user may not manage WooCommerce); a product's
unknown tax class becomes the standard class (""), and a variable product keeps no price of its
own (its variations carry it). shop.media_errors makes uploads of a file name fail with a 500 a
number of times. shop.delay adds that many
seconds to every request (for benches); each recorded request names the client's port
("peer"), so a bench can count the connections.

Stock as WooCommerce keeps it by itself: shop.sell() takes a paid order that lowers its product's stock;
cancelling that order (PUT /orders/<id> or the batch) gives the stock back, and so does a refund of its
items (POST /orders/<id>/refunds) unless "api_restock" is false.

Time as WordPress keeps it: the site has a zone (shop.site_zone, "UTC" as WordPress starts), every order has
its "date_created" in that zone and its "date_created_gmt", and the orders list reads "after" (and "before",
both strictly) as WP_Date_Query does: a time without an offset in the site's zone, one with an offset moved
into the site's zone, compared with the site's dates, or with the UTC dates when "dates_are_gmt" is set;
"modified_after" likewise with the date of an order's last change ("date_modified", "date_modified_gmt": its
creation until the shop changes it; shop.modified_filter off: ignored, as before WooCommerce 5.8). The list is
sorted by its "orderby" (date or id) and "order" as the shop sorts it, orders of one date in an order that may
differ from page to page, as MySQL gives rows that tie. The shop's clock (shop.now(), the "Date" of its
answers, the time of an order it takes, the date of an upload) runs shop.clock_offset seconds ahead of this
computer's, and the "Date" of its answers shop.date_header_offset seconds more (a proxy's clock);
shop.take_order() takes a new order now, and shop.during_list, when set, is called once (with the shop) when
the last page of an orders list has been read and before it is answered: an order taken while the answer is on
its way.
"""
import base64
import copy
import datetime
import email.utils
import http.server
import json
import os
import re
import select
import socket
import signal
import ssl
import struct
import threading
import time
import unicodedata
import urllib.parse
import zoneinfo
from decimal import Decimal

# The longest a held request waits for its release: only keeps a forgotten hold from keeping a
# thread for ever (a reset or the shop's end releases it too).
HOLD_BOUND = 600

ORDER_STATUSES = ["processing", "on-hold", "pending", "completed", "processing", "cancelled", "refunded", "failed"]


def order_document(oid, items=(), *, rates, shipping_charge=None, fees=(), money=str, **fields):
    """An order as the shop's REST API gives it, with the shop's own sums: its total is that of its
    items, fees and shipping with their taxes, and it has a tax line for each rate that an item, a fee
    or the shipping names, with that rate's tax on the items and fees and on the shipping.

    items, fees: the order's lines, each with its net "total", its "total_tax" and its "taxes" (rate
    ID and amount); shipping_charge: (title, net, {rate ID: tax}) or None; rates: rate ID -> (rate code,
    percent); money: an amount (a Decimal) as the shop writes it. fields: the order's other fields
    (status, date, billing, ...), and any of its sums that the caller sets itself."""
    taxed = {}  # rate ID -> [tax on items and fees, tax on shipping]
    for entry in list(items) + list(fees):
        for tax in entry["taxes"]:
            taxed.setdefault(tax["id"], [Decimal(0), Decimal(0)])[0] += Decimal(tax["total"])
    shipping_lines = []
    ship_net = ship_tax = Decimal(0)
    if shipping_charge:
        title, net, taxes = shipping_charge
        ship_net = Decimal(net)
        ship_tax = sum((Decimal(t) for t in taxes.values()), Decimal(0))
        for rate_id, tax in taxes.items():
            taxed.setdefault(rate_id, [Decimal(0), Decimal(0)])[1] += Decimal(tax)
        shipping_lines.append({"id": oid * 10 + 9, "method_title": title, "method_id": "flat_rate", "total": net,
                               "total_tax": money(ship_tax),
                               "taxes": [{"id": rate_id, "total": t} for rate_id, t in taxes.items()]})
    tax_lines = [{"id": 900 + rate_id, "rate_id": rate_id, "rate_code": rates[rate_id][0], "label": "MwSt.",
                  "rate_percent": rates[rate_id][1], "compound": False, "tax_total": money(tax),
                  "shipping_tax_total": money(ship)}
                 for rate_id, (tax, ship) in sorted(taxed.items())]
    lines_net = sum((Decimal(e["total"]) for e in list(items) + list(fees)), Decimal(0))
    lines_tax = sum((Decimal(e["total_tax"]) for e in list(items) + list(fees)), Decimal(0))
    order = {
        "id": oid, "status": "processing", "currency": "EUR", "date_created": "2026-03-02T11:30:00",
        "prices_include_tax": False, "total": money(lines_net + lines_tax + ship_net + ship_tax),
        "total_tax": money(lines_tax + ship_tax), "shipping_total": money(ship_net), "shipping_tax": money(ship_tax),
        "payment_method_title": "PayPal", "customer_note": "", "billing": {}, "shipping": {},
        "line_items": list(items), "fee_lines": list(fees), "shipping_lines": shipping_lines, "tax_lines": tax_lines,
        "refunds": [],
    }
    order.update(fields)
    return order


# The fixture shops' two rates, German VAT at 19 and 7 %, and how they write their amounts.
STANDARD_RATE, REDUCED_RATE = 1, 2
TWO_DECIMALS = "{:.2f}".format


def net_priced_order(oid, created, status, items, ship, ship_tax, *, note, payment, billing, rate_codes,
                     shipping_method="DHL Paket"):
    """A net-priced order of a fixture shop: its items taxed at rate 1 (19 %) or 2 (7 %), its
    shipping (a net amount, always listed) at rate 1; rate_codes: the code of each rate."""
    return order_document(
        oid, items, rates={STANDARD_RATE: (rate_codes[STANDARD_RATE], 19), REDUCED_RATE: (rate_codes[REDUCED_RATE], 7)},
        shipping_charge=(shipping_method, TWO_DECIMALS(ship), {STANDARD_RATE: TWO_DECIMALS(ship_tax)} if ship_tax else {}),
        money=TWO_DECIMALS, status=status, date_created=created.strftime("%Y-%m-%dT%H:%M:%S"),
        customer_note=note, payment_method_title=payment, billing=billing)


def make_orders():
    """25 orders: IDs 101-112 and 201-213, one day apart from 2026-01-01."""
    ids = list(range(101, 113)) + list(range(201, 214))
    start = datetime.datetime(2026, 1, 1, 9, 30, 0)
    orders = []
    for n, oid in enumerate(ids):
        created = start + datetime.timedelta(days=n)
        reduced = n % 3 == 0
        qty = 1 + n % 3
        price = 10.0 + n  # net unit price
        rate = 7.0 if reduced else 19.0
        net = round(price * qty, 2)
        tax = round(net * rate / 100, 2)
        items = [{
            "id": oid * 10 + 1, "name": "Artikel %d" % n, "sku": "SKU-%03d" % n, "quantity": qty,
            "price": price, "subtotal": "%.2f" % net, "subtotal_tax": "%.2f" % tax,
            "total": "%.2f" % net, "total_tax": "%.2f" % tax,
            "tax_class": "reduzierter-preis" if reduced else "",
            "taxes": [{"id": 2 if reduced else 1, "total": "%.2f" % tax, "subtotal": "%.2f" % tax}],
        }]
        if n % 2 == 0:
            items.append({
                "id": oid * 10 + 2, "name": "Zubehör; \"Extra\"", "sku": "ACC-1", "quantity": 2,
                "price": 2.5, "subtotal": "5.00", "subtotal_tax": "0.95", "total": "5.00", "total_tax": "0.95",
                "tax_class": "", "taxes": [{"id": 1, "total": "0.95", "subtotal": "0.95"}],
            })
        ship, ship_tax = 4.95, 0.94
        orders.append(net_priced_order(
            oid, created, ORDER_STATUSES[n % len(ORDER_STATUSES)], items, ship, ship_tax,
            note="Bitte klingeln" if n % 4 == 0 else "", payment="PayPal" if n % 2 else "Vorkasse",
            billing={"first_name": "Erika", "last_name": "Muster%d" % n, "company": "" if n % 5 else "Firma GmbH",
                     "address_1": "Hauptstraße %d" % (n + 1), "postcode": "1011%d" % (n % 10), "city": "Berlin",
                     "country": "DE" if n % 6 else "AT", "email": "kunde%d@example.org" % n},
            # the shop's rates; their codes name no country, so the tax country is the customer's
            rate_codes={1: "MWST-1", 2: "MWST-2"}))
    return orders


def make_products():
    return [
        {"id": 501, "sku": "A-100", "name": "Tasse weiß", "regular_price": "9.90", "sale_price": "",
         "stock_quantity": 1, "manage_stock": True, "status": "publish", "description": "", "weight": ""},
        {"id": 502, "sku": "A-200", "name": "Teller blau", "regular_price": "14.90", "sale_price": "12.90",
         "stock_quantity": 0, "manage_stock": True, "status": "publish", "description": "", "weight": ""},
        {"id": 503, "sku": "A-300", "name": "Schale", "regular_price": "5.00", "sale_price": "",
         "stock_quantity": 4, "manage_stock": True, "status": "publish", "description": "", "weight": ""},
    ]


def make_tax_classes():
    """The shop's tax classes: WooCommerce's standard class and this German shop's reduced one."""
    return [{"slug": "standard", "name": "Standard"},
            {"slug": "reduzierter-preis", "name": "Reduzierter Preis"},
            {"slug": "zero-rate", "name": "Nullsatz"}]


# The tax classes a new WooCommerce installation has
WOOCOMMERCE_TAX_CLASSES = [{"slug": "standard", "name": "Standard rate"},
                           {"slug": "reduced-rate", "name": "Reduced rate"},
                           {"slug": "zero-rate", "name": "Zero rate"}]


def sku_fold(sku):
    """An article number as the shop's database collation compares it: no letter case, no accents."""
    text = unicodedata.normalize("NFKD", str(sku).strip())
    return "".join(c for c in text if not unicodedata.combining(c)).casefold()


def _image_content(data):
    return data.startswith((b"\xff\xd8\xff", b"\x89PNG\r\n\x1a\n", b"GIF87a", b"GIF89a")) or \
        (data[:4] == b"RIFF" and data[8:12] == b"WEBP")


class FakeShop:
    def __init__(self, key="ck_test", secret="cs_test", wp_user="admin", wp_password="app pass 1234",
                 max_per_page=10, host="127.0.0.1", tls=None):
        self.key, self.secret = key, secret
        self.wp_user, self.wp_password = wp_user, wp_password
        self.max_per_page = self._max_per_page = max_per_page
        self.orders = make_orders()
        self.products = make_products()
        self.files = {}  # path -> bytes, served as they are (update feed, packages)
        # path -> function(handler) that writes the whole answer itself (cut-off bodies, redirects, gates)
        self.routes = {}
        self.requests = []
        self.fail_status = None
        self.fail_message = None
        self.broken_json = False
        self.stall = False
        # hold: the shop's answers wait until the test releases them (release_held()), as a slow shop's
        # come late: the test, not the machine's speed, decides what comes first
        self.hold = False
        self.delay = 0.0  # seconds each request waits before it is answered (for benches)
        self.refunds = {}  # order ID -> the order's refund objects (GET /orders/<id>/refunds)
        self.variations = []   # each with "parent_id"
        self.categories = []
        # {"id", "filename" (as the upload named it), "file" (where WordPress keeps it), "type", "data",
        #  "date_gmt", "ready" (its sizes made), "original" (a large image's file name before it was scaled)}
        self.media = []
        self.media_errors = {}  # upload file name -> how many of its next uploads WordPress answers with a 500
        self.media_fatal = {}   # upload file name -> how many of its next uploads are kept but answered with a 500
        self.media_late = {}   # upload file name -> for its next uploads answered too late, when each is kept
        self.media_listed = 0  # how often the library was listed
        self.media_list_errors = 0  # how many of the next lists of the library answer 503
        self.media_list_refused = False  # every list of the library refused (403), uploads taken
        # where the library's files are served, when not at the shop's own address (a CDN, "www.")
        self.media_address = None
        self.media_refuses_scripts = False  # the files at media_address are refused (403) to all but browsers
        self.refuse = set()    # product ids whose changes a batch refuses
        # {"status", "code", "message"}: how order changes are refused; with "ids", only those orders'
        # (each with an error entry in a batch answer, the other changes made)
        self.status_refusal = None
        self.end_on_status = None   # a process id ended when the first order change arrives
        self.on_request = None  # called with each recorded request, before it is answered
        self._tax_defaults()
        self._clock_defaults()
        self.release = threading.Event()
        self.lock = threading.Lock()
        self.httpd = http.server.ThreadingHTTPServer((host, 0), _Handler)
        self.httpd.daemon_threads = True
        self.httpd.shop = self
        scheme = "http"
        if tls:  # (certificate file, key file): the shop answers over https
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
            scheme = "https"
        self.url = "%s://%s:%d" % (scheme, host, self.httpd.server_address[1])
        self._thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()

    def reset(self):
        self.release.set()  # ends stalled and held requests of an earlier test
        self.release = threading.Event()
        with self.lock:
            self.max_per_page = self._max_per_page
            self.orders = make_orders()
            self.products = make_products()
            self.requests = []
            self.routes = {}
            self.fail_status = None
            self.fail_message = None  # the message of the failing answers (else "Fehler <status>")
            self.broken_json = False
            self.stall = False
            self.hold = False
            self.delay = 0.0
            self.refunds = {}
            self.variations = []
            self.categories = []
            self.media = []
            self.media_errors = {}
            self.media_fatal = {}
            self.media_late = {}
            self.media_listed = 0
            self.media_list_errors = 0
            self.media_list_refused = False
            self.media_address = None
            self.media_refuses_scripts = False
            self.refuse = set()
            self.status_refusal = None
            self.end_on_status = None
            self.on_request = None
            self._tax_defaults()
            self._clock_defaults()

    def release_held(self):
        """Ends the hold: the requests held so far are answered, the later ones at once."""
        with self.lock:
            self.hold = False
            gate, self.release = self.release, threading.Event()
        gate.set()

    def held_gate(self):
        """The event a request waits for while the shop holds its answers, or None."""
        with self.lock:
            return self.release if self.hold else None

    def _clock_defaults(self):
        self.site_zone = "UTC"
        self.clock_offset = 0.0
        self.date_header_offset = 0.0  # a proxy or CDN in front of WordPress, whose clock sets the "Date"
        self.during_list = None
        self.modified_filter = True  # False: the orders list ignores "modified_after", as before WooCommerce 5.8

    def now(self):
        """The shop's clock, in UTC (naive)."""
        now = datetime.datetime.fromtimestamp(time.time() + self.clock_offset, datetime.timezone.utc)
        return now.replace(tzinfo=None, microsecond=0)

    def take_order(self, oid=None):
        """A new order, taken now by the shop's clock: a copy of the first fixture order with the next number."""
        oid = oid or max(o["id"] for o in self.orders if isinstance(o, dict)) + 1
        order = copy.deepcopy(make_orders()[0])
        order.update(id=oid, status="processing", date_created_gmt=self.now().strftime("%Y-%m-%dT%H:%M:%S"))
        del order["date_created"]
        self.orders.append(order)
        return order

    def dates(self, order):
        """(date_created, date_created_gmt) of an order as naive times: the site's and UTC; an order
        that has only one of them gets the other as the site's zone gives it."""
        zone = zoneinfo.ZoneInfo(self.site_zone)
        if order.get("date_created_gmt"):
            gmt = _parse_date(order["date_created_gmt"])
            local = gmt.replace(tzinfo=datetime.timezone.utc).astimezone(zone).replace(tzinfo=None)
        else:
            local = _parse_date(order["date_created"])
            gmt = local.replace(tzinfo=zone).astimezone(datetime.timezone.utc).replace(tzinfo=None)
        if order.get("date_created"):
            local = _parse_date(order["date_created"])
        return local, gmt

    def modified(self, order):
        """(date_modified, date_modified_gmt) of an order: its "date_modified_gmt", or when it has none
        its creation, in the site's zone and in UTC."""
        if not order.get("date_modified_gmt"):
            return self.dates(order)
        gmt = _parse_date(order["date_modified_gmt"])
        zone = zoneinfo.ZoneInfo(self.site_zone)
        return gmt.replace(tzinfo=datetime.timezone.utc).astimezone(zone).replace(tzinfo=None), gmt

    def dated(self, order):
        """An order as the REST API answers it, with both its dates of creation and of change."""
        if not isinstance(order, dict):
            return order
        (local, gmt), (changed, changed_gmt) = self.dates(order), self.modified(order)
        return dict(order, date_created=local.strftime("%Y-%m-%dT%H:%M:%S"),
                    date_created_gmt=gmt.strftime("%Y-%m-%dT%H:%M:%S"),
                    date_modified=changed.strftime("%Y-%m-%dT%H:%M:%S"),
                    date_modified_gmt=changed_gmt.strftime("%Y-%m-%dT%H:%M:%S"))

    def after(self, text, gmt):
        """The orders list's "after" as WP_Date_Query reads it: the wall time it is compared with."""
        moment = datetime.datetime.fromisoformat(text.replace("Z", "+00:00").replace("z", "+00:00"))
        if moment.tzinfo is not None:
            moment = moment.astimezone(zoneinfo.ZoneInfo(self.site_zone)).replace(tzinfo=None)
        return moment

    def _tax_defaults(self):
        self.taxes_enabled = True  # WooCommerce's "woocommerce_calc_taxes" (Steuern aktivieren)
        self.settings_allowed = True  # whether the key's user may read the shop's settings
        self.prices_include_tax = "yes"  # WooCommerce's "woocommerce_prices_include_tax"
        self.tax_classes = make_tax_classes()
        # uploads larger than this: "413" answered, "reset" the connection closed without an answer
        self.media_max_bytes = None
        self.media_too_large = "413"
        self.big_image_bytes = None  # uploads larger than this are kept scaled down beside their original

    def taxed(self, change, item=None):
        """A product change as the shop keeps it: its tax class, and no price for a variable product
        (item: the product changed, None for a new one)."""
        change = dict(change)
        if "tax_class" in change:
            change["tax_class"] = self.tax_class_slug(change["tax_class"])
        if change.get("type", (item or {}).get("type")) == "variable":
            for field in ("regular_price", "sale_price"):
                if field in change:
                    change[field] = ""
        return change

    def tax_class_slug(self, value):
        """The tax class a product keeps, as WooCommerce sets it: a class the shop lacks is the standard one."""
        slug = re.sub(r"[\s_]+", "-", str(value or "").strip().lower())
        known = {c["slug"] for c in self.tax_classes} - {"standard"}
        return slug if slug in known or slug == "parent" else ""

    def next_id(self):
        lists = (self.products, self.variations, self.categories, self.media)
        seen = getattr(self, "_ids_seen", None)
        if seen is None or any(id(a) != b[0] or len(a) < b[1] for a, b in zip(lists, seen)):
            seen, self._top_id = [(id(a), 0) for a in lists], 500  # a list replaced: counted anew
        for items, (_i, counted) in zip(lists, seen):
            for item in items[counted:]:
                if isinstance(item.get("id"), int):
                    self._top_id = max(self._top_id, item["id"])
        self._ids_seen = [(id(a), len(a)) for a in lists]
        self._top_id += 1
        return self._top_id

    def _taken_files(self):
        """The files of the library, originals of scaled images included (kept up to date as it grows)."""
        seen = getattr(self, "_files_seen", None)
        if seen is None or seen[0] != id(self.media) or seen[1] > len(self.media):
            seen, self._taken = (id(self.media), 0), set()
        for m in self.media[seen[1]:]:
            self._taken.add(m["file"])
            if m.get("original"):
                self._taken.add(m["file"].rsplit("/", 1)[0] + "/" + m["original"])
        self._files_seen = (id(self.media), len(self.media))
        return self._taken

    def index(self):
        """(article number as sku_fold gives it -> products and variations, id -> product, id -> variation); kept
        while neither list is replaced or changes its length (the benches' thousands of products)."""
        key = (id(self.products), len(self.products), id(self.variations), len(self.variations))
        if getattr(self, "_index_key", None) != key:
            by_sku, products, variations = {}, {}, {}
            for item in self.products + self.variations:
                by_sku.setdefault(sku_fold(item.get("sku", "")), []).append(item)
            for item in self.products:
                products.setdefault(item.get("id"), item)
            for item in self.variations:
                variations.setdefault(item.get("id"), item)
            self._index, self._index_key = (by_sku, products, variations), key
        return self._index

    def media_file(self, name):
        """Where WordPress keeps an upload named name now: the month's folder, a run of blanks and "-" as
        one "-", no ".", "-" or "_" at either end, the extension in small letters, "-1", "-2" ... added
        while the name is taken there."""
        name = re.sub(r"[\r\n\t -]+", "-", name).strip(".-_")
        stem, ext = name.rsplit(".", 1) if "." in name else (name, "")
        ext = "." + ext.lower() if ext else ""
        folder = self.now().strftime("%Y/%m/")
        taken = self._taken_files()
        candidate, number = folder + stem + ext, 0
        while candidate in taken:
            number += 1
            candidate = "%s%s-%d%s" % (folder, stem, number, ext)
        return candidate

    def media_item(self, m):
        """A media item as the library lists it (WordPress's view context)."""
        title = self.media_title(m)
        details = {"width": 800, "height": 600, "file": m["file"], "filesize": len(m.get("scaled", m["data"])),
                   "sizes": {}} if m["ready"] else {}
        if m.get("original") and details:
            details["original_image"] = m["original"]  # a large image, kept scaled down
        return {"id": m["id"], "date": self.media_date(m), "date_gmt": m["date_gmt"],
                "slug": title.lower(), "status": "inherit", "type": "attachment", "title": {"rendered": title},
                "post": m.get("post"), "media_type": "image", "mime_type": m["type"],
                "source_url": "%s/wp-content/uploads/%s" % (self.media_address or self.url, m["file"]),
                "media_details": details}

    @staticmethod
    def media_title(m):
        """An item's title: its own (a plugin's, or one the operator gave it), else the name it is kept
        under (the original's, of a scaled image) without the extension, as WordPress titles an upload."""
        return m.get("title") or (m.get("original") or m["file"].rsplit("/", 1)[-1]).rsplit(".", 1)[0]

    def media_date(self, m):
        """An item's "date": its date_gmt in the site's zone (kept with the item while zone and date stay)."""
        cached = m.get("_date")
        if cached is None or cached[:2] != (self.site_zone, m["date_gmt"]):
            gmt = _parse_date(m["date_gmt"])
            local = gmt.replace(tzinfo=datetime.timezone.utc).astimezone(zoneinfo.ZoneInfo(self.site_zone))
            cached = m["_date"] = (self.site_zone, m["date_gmt"], local.strftime("%Y-%m-%dT%H:%M:%S"))
        return cached[2]

    def media_list(self, query):
        """The library's items for a list's query, as WP_Query finds them: search (each word in the title or
        in the file's path with its month folder, a leading "-" excluding), media_type, after (as
        WP_Date_Query reads it, compared with the items' dates in the site's zone), orderby (date, then id;
        id; title) and order. The items themselves, not yet as the list shows them (media_item)."""
        found = list(self.media)
        for word in (query.get("search") or "").split():
            excluded = word.startswith("-")
            word = word.lstrip("-").lower()
            found = [m for m in found if (word in m["file"].lower() or word in (m.get("original") or "").lower()
                                          or word in self.media_title(m).lower()) != excluded]
        if query.get("media_type") and query["media_type"] != "image":
            found = []  # the library holds images alone
        if query.get("after"):
            after = self.after(query["after"], False).strftime("%Y-%m-%dT%H:%M:%S")
            found = [m for m in found if self.media_date(m) > after]
        key = {"id": lambda m: m["id"], "title": lambda m: self.media_title(m)}.get(
            query.get("orderby", "date"), lambda m: (self.media_date(m), m["id"]))
        return sorted(found, key=key, reverse=query.get("order", "desc") == "desc")

    def order(self, oid):
        return next((o for o in self.orders if o["id"] == oid), None)

    def sell(self, sku, quantity=1):
        """A customer's order of a product, paid: WooCommerce lowers the product's stock by what was
        ordered and notes that with the order and its item (wc_reduce_stock_levels)."""
        item = self.product_by_sku(sku)
        order = self.take_order()
        order["line_items"] = [{"id": order["id"] * 10 + 1, "name": item.get("name", ""), "sku": sku,
                                "product_id": item.get("parent_id") or item["id"],
                                "variation_id": item["id"] if item.get("parent_id") else 0, "quantity": quantity,
                                "price": 10.0, "subtotal": "10.00", "subtotal_tax": "1.90", "total": "10.00",
                                "total_tax": "1.90", "tax_class": "", "taxes": []}]
        self._change_stock(order["line_items"][0], -quantity)
        order["_stock_reduced"] = True
        return order

    def _change_stock(self, line_item, by):
        """A line item's product's stock raised (or lowered) as WooCommerce does it: only where the
        product manages its stock; the item notes how much is reduced for it."""
        pid = line_item.get("variation_id") or line_item.get("product_id")
        item = self.index()[2 if line_item.get("variation_id") else 1].get(pid)
        if item is None or item.get("manage_stock") is not True:
            return
        item["stock_quantity"] = int(item.get("stock_quantity") or 0) + by
        line_item["_reduced_stock"] = line_item.get("_reduced_stock", 0) - by

    def order_changed(self, order, old_status):
        """What WooCommerce does itself when an order's status changes: a cancelled (or again pending)
        order whose stock was lowered gives it back (wc_maybe_increase_stock_levels). The order's
        date of change is now, and the date it was completed when it is completed for the first time."""
        order["date_modified_gmt"] = self.now().strftime("%Y-%m-%dT%H:%M:%S")
        if order.get("status") == "completed" and not order.get("date_completed_gmt"):
            order["date_completed_gmt"] = order["date_modified_gmt"]
        if order.get("status") in ("cancelled", "pending") and old_status != order.get("status") \
                and order.get("_stock_reduced"):
            for line_item in order.get("line_items") or []:
                if line_item.get("_reduced_stock"):
                    self._change_stock(line_item, line_item["_reduced_stock"])
            order["_stock_reduced"] = False

    def refund(self, order, body):
        """A refund of an order's items, fees and shipping (POST /orders/<id>/refunds, its "line_items"
        naming any of them by ID, as wc_create_refund takes them): each kept as a line of its kind with
        the total and the taxes the refund screen sends, turned negative. With "api_restock" (true unless
        sent false) the refunded quantity of each item whose stock was lowered goes back to its product
        (wc_restock_refunded_items). None where the amount is more than the order has left, which
        WooCommerce refuses ("Invalid refund amount")."""
        left = Decimal(str(order.get("total") or 0)) + sum((Decimal(str(r["total"])) for r in order.get("refunds") or []),
                                                           Decimal(0))
        if Decimal(str(body.get("amount") or 0)) > left:
            return None
        refund = {"id": self.next_id(), "amount": str(body.get("amount") or "0"), "reason": body.get("reason", ""),
                  "date_created_gmt": self.now().strftime("%Y-%m-%dT%H:%M:%S"), "line_items": [],
                  "fee_lines": [], "shipping_lines": []}
        entries = {e.get("id"): (kind, e) for kind in ("line_items", "fee_lines", "shipping_lines")
                   for e in order.get(kind) or []}
        for given in body.get("line_items") or []:
            kind, line_item = entries.get(given.get("id"), (None, None))
            if line_item is None:
                continue
            quantity = int(given.get("quantity") or given.get("qty") or 0)
            # the tax given back per rate, as the refund screen sends it; a tax of 0 is not kept (a field left
            # empty is sent as 0: the line of a total typed without its tax names no tax)
            taxes = [{"id": t.get("id"), "total": "-" + str(t.get("refund_total")), "subtotal": ""}
                     for t in given.get("refund_tax") or [] if Decimal(str(t.get("refund_total") or 0))]
            line = {"id": self.next_id(), "total": "-" + str(given.get("refund_total", "0")),
                    "total_tax": "%.2f" % sum((Decimal(t["total"]) for t in taxes), Decimal(0)), "taxes": taxes,
                    "meta_data": [{"key": "_refunded_item_id", "value": str(line_item.get("id"))}]}
            if kind == "line_items":
                line.update(product_id=line_item.get("product_id"), name=line_item.get("name"),
                            sku=line_item.get("sku"), quantity=-quantity)
            elif kind == "fee_lines":
                line.update(name=line_item.get("name"), tax_class=line_item.get("tax_class", ""))
            else:
                line.update(method_title=line_item.get("method_title"), method_id=line_item.get("method_id"))
            refund[kind].append(line)
            if kind == "line_items" and body.get("api_restock", True) and quantity and line_item.get("_reduced_stock"):
                self._change_stock(line_item, min(quantity, line_item["_reduced_stock"]))
        self.refunds.setdefault(order["id"], []).append(refund)
        # the order lists its refunds (id, reason, the amount negative), and one refunded in full is "refunded"
        # (wc_create_refund)
        order.setdefault("refunds", []).append(
            {"id": refund["id"], "reason": refund["reason"], "total": "-%.2f" % Decimal(refund["amount"])})
        given_back = sum((-Decimal(str(r["total"])) for r in order["refunds"]), Decimal(0))
        if given_back >= Decimal(str(order.get("total") or 0)):
            order["status"] = "refunded"
        order["date_modified_gmt"] = self.now().strftime("%Y-%m-%dT%H:%M:%S")
        return refund

    def product_by_sku(self, sku):
        return next((p for p in self.products + self.variations if p.get("sku") == sku), None)

    def requests_to(self, method, prefix):
        return [r for r in self.requests if r["method"] == method and r["path"].startswith(prefix)]


def _parse_date(text):
    return datetime.datetime.fromisoformat(text.replace("Z", ""))


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # headers and body go out in two writes: without this a kept-alive client waits for the delayed ACK
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def date_time_string(self, timestamp=None):
        # the "Date" of every answer, by the shop's clock
        shop = self.server.shop
        return email.utils.formatdate(time.time() + shop.clock_offset + shop.date_header_offset, usegmt=True)

    def _send(self, status, payload, headers=None):
        shop = self.server.shop
        body = payload if isinstance(payload, bytes) else json.dumps(payload).encode("utf-8")
        if shop.broken_json and not isinstance(payload, bytes):
            body = b'{"id": 1, "broken": '
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=UTF-8")
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # the client gave up on the answer (a stopped job)

    def _send_page(self, status, body, content_type="text/html"):
        """An answer of the web server's own (an HTML page), not of the REST API."""
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _auth_ok(self, user, password):
        header = self.headers.get("Authorization", "")
        if header.startswith("Basic "):
            try:
                given = base64.b64decode(header[6:]).decode("utf-8")
            except ValueError:
                return False
            return given == "%s:%s" % (user, password)
        q = self.query
        return q.get("consumer_key") == user and q.get("consumer_secret") == password

    def _dispatch(self):
        shop = self.server.shop
        parts = urllib.parse.urlsplit(self.path)
        self.query = dict(urllib.parse.parse_qsl(parts.query))
        length = int(self.headers.get("Content-Length") or 0)
        if parts.path == "/wp-json/wp/v2/media" and shop.media_max_bytes is not None and length > shop.media_max_bytes:
            with shop.lock:
                shop.requests.append({"method": self.command, "path": parts.path, "query": self.query, "body": None,
                                      "authorization": self.headers.get("Authorization"),
                                      "peer": self.client_address[1]})
            self._too_large(shop)
            return
        raw = self.rfile.read(length) if length else b""
        body = None
        if raw:
            try:
                body = json.loads(raw.decode("utf-8"))
            except ValueError:
                body = None
        self.record = {"method": self.command, "path": parts.path, "query": self.query,
                       "body": body if raw[:1] in (b"{", b"[") else None,
                       "authorization": self.headers.get("Authorization"), "peer": self.client_address[1]}
        with shop.lock:
            shop.requests.append(self.record)
        if shop.on_request is not None:
            shop.on_request(shop.requests[-1])
        if shop.delay:
            threading.Event().wait(shop.delay)
        gate = shop.held_gate()
        if gate is not None:
            gate.wait(HOLD_BOUND)
        if parts.path in shop.routes:
            self.close_connection = True
            shop.routes[parts.path](self)
            return
        if parts.path in shop.files:
            self._send(200, shop.files[parts.path])
            return
        if shop.stall:
            shop.release.wait(HOLD_BOUND)  # until the test releases it: only the client's time-out ends it before
            return
        if shop.fail_status:
            self._send(shop.fail_status, {"code": "fake_error", "message": shop.fail_message or "Fehler %d"
                                          % shop.fail_status})
            return
        path = parts.path
        if path == "/wp-json/wp/v2/users/me":
            if not self._auth_ok(shop.wp_user, shop.wp_password):
                self._send(401, {"code": "rest_not_logged_in", "message": "Sie sind nicht angemeldet."})
                return
            self._send(200, {"id": 1, "name": shop.wp_user})
            return
        if path == "/wp-json/wp/v2/media" and self.command == "POST":
            self._media(shop, raw)
            return
        if path.startswith("/wp-content/uploads/") and self.command in ("GET", "HEAD"):
            if shop.media_refuses_scripts and self.headers.get("Host") != urllib.parse.urlsplit(shop.url).netloc \
                    and not self.headers.get("User-Agent", "").startswith("Mozilla/"):
                # a CDN in front of the files that lets browsers alone read them
                self._send_page(403, b"<html><head><title>403 Forbidden</title></head><body><h1>Access denied</h1>"
                                     b"</body></html>")
                return
            self._upload_file(shop, path[len("/wp-content/uploads/"):])
            return
        if path == "/wp-json/wp/v2/media" and self.command == "GET":  # the library's public list
            if shop.media_list_refused:
                self._send(403, {"code": "rest_forbidden", "message": "Sie sind leider nicht berechtigt, dies zu tun.",
                                 "data": {"status": 403}})
                return
            with shop.lock:
                failing = shop.media_list_errors > 0
                shop.media_list_errors -= failing
            if failing:
                # a server in front of WordPress, whose words end without a full stop
                self._send(503, {"code": "service_unavailable", "message": "Der Server ist gerade überlastet"})
                return
            with shop.lock:
                shop.media_listed += 1
                self._media_page(shop)
            return
        if not path.startswith("/wp-json/wc/v3/"):
            self._send(404, {"code": "rest_no_route", "message": "Kein Route gefunden."})
            return
        if not self._auth_ok(shop.key, shop.secret):
            self._send(401, {"code": "woocommerce_rest_cannot_view", "message": "Ungültige Anmeldedaten."})
            return
        route = path[len("/wp-json/wc/v3"):]
        with shop.lock:
            self._route(shop, route, body)

    def _upload_file(self, shop, file):
        """A file of the library as the web server serves it: an upload, a scaled copy, an original."""
        data = None
        with shop.lock:
            for m in shop.media:
                folder = m["file"].rsplit("/", 1)[0]
                if m["file"] == file:
                    data = m.get("scaled", m["data"])
                elif m.get("original") and folder + "/" + m["original"] == file:
                    data = m["data"]
        if data is None:
            body = b"<html><body><h1>404 Not Found</h1></body></html>"
            self.send_response(404)
            self.send_header("Content-Type", "text/html")
        else:
            body = data
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg" if file.lower().endswith((".jpg", ".jpeg")) else "image/png")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "GET":
            self.wfile.write(body)

    def _media(self, shop, raw):
        """WordPress's upload of a file sent as the request body."""
        if not self._auth_ok(shop.wp_user, shop.wp_password):
            self._send(401, {"code": "rest_cannot_create", "message": "Sie sind nicht angemeldet."})
            return
        if not raw:
            self._send(400, {"code": "rest_upload_no_data", "message": "Keine Daten übermittelt.",
                             "data": {"status": 400}})
            return
        # as WordPress reads it: the parts after ";", the value of the key "filename" alone, quotes removed
        name = ""
        for part in self.headers.get("Content-Disposition", "").split(";")[1:]:
            key, sep, value = part.partition("=")
            if sep and key.strip() == "filename":
                name = value.strip()
                if len(name) >= 2 and name[0] == name[-1] == '"':
                    name = name[1:-1]
        if not name:
            self._send(400, {"code": "rest_upload_invalid_disposition", "message": "Ungültige Content-Disposition "
                             "übermittelt. Content-Disposition muss als `attachment; filename=\"image.png\"` oder "
                             "ähnlich formatiert sein.", "data": {"status": 400}})
            return
        if not _image_content(raw):
            self._send(500, {"code": "rest_upload_sideload_error", "message": "Du bist leider nicht berechtigt, "
                             "diesen Dateityp hochzuladen.", "data": {"status": 500}})
            return
        with shop.lock:
            if shop.media_errors.get(name):
                shop.media_errors[name] -= 1
                self._send(500, {"code": "rest_upload_unknown_error", "message": "Beim Hochladen ist ein Fehler "
                                 "aufgetreten.", "data": {"status": 500}})
                return
            late = shop.media_late.get(name) or [None]
            when = late.pop(0)
            fatal = shop.media_fatal.get(name, 0) > 0
            if fatal:
                shop.media_fatal[name] -= 1
            # WordPress keeps the file and its attachment first, then makes the image's sizes
            item = {"id": shop.next_id(), "filename": name, "type": self.headers.get("Content-Type"), "data": raw,
                    "date_gmt": shop.now().strftime("%Y-%m-%dT%H:%M:%S"), "ready": when is None and not fatal}
            self._keep_as(shop, item, name)
            if when not in ("later", "never"):
                shop.media.append(item)
            listed = shop.media_listed
        if fatal:
            self._send_page(500, b"<html><body><p>There has been a critical error on this website.</p></body></html>",
                            "text/html; charset=UTF-8")
            return
        if when is not None:
            self._wait_until(shop, lambda: select.select([self.connection], [], [], 0.05)[0])  # the client gave up
            if when == "never":
                self.close_connection = True
                return
            if when == "later":
                self._wait_until(shop, lambda: shop.media_listed > listed)
            with shop.lock:
                if when == "later":
                    item.update(id=shop.next_id(), date_gmt=shop.now().strftime("%Y-%m-%dT%H:%M:%S"))
                    self._keep_as(shop, item, name)
                    shop.media.append(item)
                item["ready"] = True
        with shop.lock:
            answer = shop.media_item(item)
        self._send(201, answer)

    @staticmethod
    def _keep_as(shop, item, name):
        """Where WordPress keeps an upload: its unique name in the month's folder; a large image scaled
        down as "-scaled" beside that original."""
        kept = shop.media_file(name)
        item.pop("original", None)
        item.pop("scaled", None)
        if shop.big_image_bytes is not None and len(item["data"]) > shop.big_image_bytes:
            stem, dot, ext = kept.rpartition(".")
            item.update(file="%s-scaled.%s" % (stem, ext) if dot else kept + "-scaled", original=kept.rsplit("/", 1)[-1],
                        scaled=item["data"][:shop.big_image_bytes // 2])
        else:
            item["file"] = kept

    @staticmethod
    def _wait_until(shop, condition, longest=HOLD_BOUND):
        """Waits until condition() holds, the shop is reset, or longest seconds have passed."""
        deadline = time.monotonic() + longest
        while not shop.release.is_set() and time.monotonic() < deadline and not condition():
            shop.release.wait(0.02)

    def _too_large(self, shop):
        """An upload over the server's limit, answered before its body is read, as a web server does."""
        if shop.media_too_large == "reset":
            # closed with the body unread: the client's sending ends in a reset connection
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        else:
            body = b"<html><body><h1>413 Request Entity Too Large</h1></body></html>"
            self.send_response(413)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
        self.close_connection = True

    def _media_page(self, shop):
        """A page of the library's list as WordPress's REST API answers it: per_page 1 to 100 (10 unless
        given), "offset" in place of the page where given, X-WP-Total and X-WP-TotalPages of the whole list
        (0 for an empty page by "offset"), a page past the last refused (400), and only the fields "_fields"
        names."""
        try:
            per_page, page = int(self.query.get("per_page", 10)), int(self.query.get("page", 1))
            offset = int(self.query["offset"]) if "offset" in self.query else None
        except ValueError:
            per_page = 0
        if not 1 <= per_page <= 100 or page < 1 or (offset is not None and offset < 0):
            self._send(400, {"code": "rest_invalid_param", "message": "Ungültiger Parameter: per_page",
                             "data": {"status": 400}})
            return
        found = shop.media_list(self.query)
        pages = -(-len(found) // per_page)
        if found and page > pages:
            self._send(400, {"code": "rest_post_invalid_page_number", "message": "Die angeforderte Seitennummer ist "
                             "größer als die Anzahl der verfügbaren Seiten.", "data": {"status": 400}})
            return
        start = (page - 1) * per_page if offset is None else offset
        items = [shop.media_item(m) for m in found[start:start + per_page]]
        fields = [f.strip() for f in self.query.get("_fields", "").split(",") if f.strip()]
        if fields:
            items = [{f: i[f] for f in fields if f in i} for i in items]
        self.record["items"] = len(items)  # for the tests and benches: how much of the library was read
        # WP_Query counts the whole list only when the page holds an item, and WordPress counts it again only
        # for a page number past the first: an empty page read by offset (at or past the list's end) says 0
        total = len(found) if items else 0
        self._send(200, items, {"X-WP-Total": str(total), "X-WP-TotalPages": str(-(-total // per_page))})

    def _page(self, items, on_last=None):
        per_page = min(int(self.query.get("per_page", 10)), self.server.shop.max_per_page)
        page = int(self.query.get("page", 1))
        total_pages = max(1, -(-len(items) // per_page))
        chunk = items[(page - 1) * per_page: page * per_page]
        if on_last is not None and page >= total_pages:
            self.server.shop.during_list = None
            on_last(self.server.shop)
        self._send(200, chunk, {"X-WP-Total": str(len(items)), "X-WP-TotalPages": str(total_pages)})

    def _sorted_orders(self, shop, orders):
        """The orders list in the order its query asks for: "orderby" date (the default) or id,
        "order" desc (the default) or asc. Orders of one date come in no fixed order: MySQL is free to
        return rows that tie in any order, and differently for each page (LIMIT/OFFSET), so here they
        come by ascending number on odd pages and by descending number on even ones. A list with an
        entry that is no order is left as it is."""
        try:
            page = int(self.query.get("page", 1))
            if self.query.get("orderby", "date") == "id":
                key = lambda o: int(o["id"])  # noqa: E731
            else:
                tie = 1 if page % 2 else -1
                key = lambda o: (shop.dates(o)[1], tie * int(o["id"]))  # noqa: E731
            ordered = sorted(orders, key=key)
        except (KeyError, TypeError, ValueError, AttributeError):
            return orders
        return ordered if self.query.get("order", "desc").lower() == "asc" else ordered[::-1]

    def _route(self, shop, route, body):
        if re.fullmatch(r"/orders/(batch|\d+)", route) and self.command in ("POST", "PUT"):
            if shop.end_on_status:
                # the program's engine ended from outside as the first status update arrives
                pid, shop.end_on_status = shop.end_on_status, None
                os.kill(pid, signal.SIGKILL)
                self.close_connection = True
                return  # the change never reached the shop
            refusal = shop.status_refusal
            single = re.fullmatch(r"/orders/(\d+)", route)
            if refusal and ("ids" not in refusal or single and int(single.group(1)) in refusal["ids"]):
                # WooCommerce refuses the change with an HTTP error and its code and message
                self._send(int(refusal.get("status", 500)), self._refusal(refusal))
                return
        if route == "/orders/batch" and self.command in ("POST", "PUT"):
            self._orders_batch(shop, body)
            return
        refunds = re.fullmatch(r"/orders/(\d+)/refunds", route)
        if refunds and self.command == "POST" and shop.order(int(refunds.group(1))) is not None:
            made = shop.refund(shop.order(int(refunds.group(1))), body or {})
            if made is None:
                self._send(400, {"code": "woocommerce_rest_cannot_create_order_refund",
                                 "message": "Ungültiger Rückerstattungsbetrag.", "data": {"status": 400}})
            else:
                self._send(201, copy.deepcopy(made))
            return
        if refunds and self.command == "GET":
            if shop.order(int(refunds.group(1))) is None:
                self._send(404, {"code": "woocommerce_rest_invalid_id", "message": "Ungültige ID."})
            else:
                self._send(200, copy.deepcopy(shop.refunds.get(int(refunds.group(1)), [])))
            return
        if route == "/system_status":
            self._send(200, {"environment": {"version": "9.0.0"}})
            return
        if (route.startswith("/settings/") or route == "/taxes/classes") and not shop.settings_allowed:
            # the key's user lacks "manage_woocommerce", which WooCommerce asks of both
            self._send(403, {"code": "woocommerce_rest_cannot_view", "message": "Entschuldigung, du kannst keine "
                             "Ressourcen auflisten.", "data": {"status": 403}})
            return
        if re.fullmatch(r"/settings/(general|tax)(/[\w-]+)?", route) and self.command == "GET":
            self._settings(shop, route)
            return
        if route == "/taxes/classes" and self.command == "GET":
            self._send(200, [dict(c, _links={"collection": [{"href": shop.url + "/wp-json/wc/v3/taxes/classes"}]})
                             for c in shop.tax_classes])
            return
        if route.startswith("/products/categories"):
            self._categories(shop, route, body)
            return
        m = re.fullmatch(r"/products/(\d+)/variations(?:/(batch|\d+))?", route)
        if m:
            self._variations(shop, int(m.group(1)), m.group(2), body)
            return
        if route == "/products/batch" and self.command == "POST":
            self._send(200, self._batch(shop, shop.products, body or {}, creates=True))
            return
        m = re.fullmatch(r"/(orders|products)(?:/(\d+))?", route)
        if not m:
            self._send(404, {"code": "rest_no_route", "message": "Kein Route gefunden."})
            return
        kind, ident = m.group(1), m.group(2)
        items = shop.orders if kind == "orders" else shop.products
        if ident is None and self.command == "GET":
            result = list(items)
            if kind == "orders":
                if self.query.get("after"):
                    gmt = self.query.get("dates_are_gmt", "").lower() in ("1", "true")
                    after = shop.after(self.query["after"], gmt)
                    result = [o for o in result if shop.dates(o)[1 if gmt else 0] > after]
                if self.query.get("before"):
                    gmt = self.query.get("dates_are_gmt", "").lower() in ("1", "true")
                    before = shop.after(self.query["before"], gmt)
                    result = [o for o in result if shop.dates(o)[1 if gmt else 0] < before]
                if self.query.get("modified_after") and shop.modified_filter:
                    gmt = self.query.get("dates_are_gmt", "").lower() in ("1", "true")
                    after = shop.after(self.query["modified_after"], gmt)
                    result = [o for o in result if shop.modified(o)[1 if gmt else 0] > after]
                status = self.query.get("status", "any")
                if status == "any":  # every status but the trash, as the shop's own list has it
                    result = [o for o in result if not isinstance(o, dict) or o.get("status") != "trash"]
                else:
                    wanted = status.split(",")
                    result = [o for o in result if o["status"] in wanted]
                if self.query.get("include"):
                    wanted = {int(x) for x in self.query["include"].split(",")}
                    result = [o for o in result if o["id"] in wanted]
                result = self._sorted_orders(shop, [shop.dated(o) for o in result])
                if not self.query.get("include"):
                    self._page(copy.deepcopy(result), on_last=shop.during_list)
                    return
            elif self.query.get("sku"):
                # like WooCommerce: numbers separated by commas, the whole text too, letter case ignored
                given = self.query["sku"]
                wanted = {sku_fold(w) for w in given.split(",")} | {sku_fold(given)}
                by_sku = shop.index()[0]
                # "unsearchable": an item the shop's search does not return (as some plugins' products)
                result = [p for w in sorted(wanted) for p in by_sku.get(w, []) if not p.get("unsearchable")]
            self._page(copy.deepcopy(result))
            return
        if ident is None and self.command == "POST" and kind == "products":
            product = shop.taxed(body or {})
            product["id"] = shop.next_id()
            shop.products.append(product)
            self._send(201, product)
            return
        if kind == "products":
            item = shop.index()[1].get(int(ident or 0))
        else:
            item = next((i for i in items if i.get("id") == int(ident or 0)), None)
        if item is None:
            self._send(404, {"code": "woocommerce_rest_invalid_id", "message": "Ungültige ID."})
            return
        if self.command == "GET":
            self._send(200, copy.deepcopy(shop.dated(item) if kind == "orders" else item))
        elif self.command in ("PUT", "POST"):
            old_status = item.get("status")
            item.update(shop.taxed(body or {}, item))
            if kind == "orders":
                shop.order_changed(item, old_status)
            self._send(200, copy.deepcopy(shop.dated(item) if kind == "orders" else item))
        else:
            self._send(405, {"code": "method", "message": "Nicht erlaubt."})

    def _orders_batch(self, shop, body):
        """The shop's batch endpoint: at most 100 changes a request, an answer per entry."""
        updates = (body or {}).get("update") or []
        if len(updates) > 100:
            self._send(413, {"code": "rest_request_entity_too_large",
                             "message": "Die Anzahl der Objekte ist auf 100 begrenzt."})
            return
        answers = []
        for change in updates:
            order = shop.order(change.get("id"))
            if order is None:
                answers.append({"id": change.get("id"),
                                "error": {"code": "woocommerce_rest_shop_order_invalid_id", "message": "Ungültige ID.",
                                          "data": {"status": 400}}})
                continue
            refusal = shop.status_refusal
            if refusal and order["id"] in refusal.get("ids", ()):
                # a change refused on its own: an error entry in its place, the others are made
                answers.append({"id": order["id"], "error": self._refusal(refusal)})
                continue
            old_status = order.get("status")
            order.update({k: v for k, v in change.items() if k != "id"})
            shop.order_changed(order, old_status)
            answers.append(copy.deepcopy(order))
        self._send(200, {"update": answers})

    @staticmethod
    def _refusal(refusal):
        """WooCommerce's error for a refused order change (status_refusal)."""
        return {"code": refusal.get("code", "woocommerce_rest_cannot_edit"),
                "message": refusal.get("message", "Die Bestellung kann nicht bearbeitet werden."),
                "data": {"status": int(refusal.get("status", 500))}}

    @staticmethod
    def _batch(shop, items, body, creates, parent=None):
        """WooCommerce's batch answer: one entry per item, an error entry where an item is refused."""
        answer = {}
        if creates and body.get("create"):
            answer["create"] = []
            for new in body["create"]:
                sku = sku_fold(new.get("sku", ""))
                if sku and any(sku_fold(p.get("sku", "")) == sku for p in shop.products + shop.variations):
                    answer["create"].append({"id": 0, "error": {
                        "code": "product_invalid_sku", "message": "Die Artikelnummer wird bereits verwendet.",
                        "data": {"status": 400}}})
                    continue
                product = dict(shop.taxed(new), id=shop.next_id())
                items.append(product)
                answer["create"].append(copy.deepcopy(product))
        if body.get("update"):
            answer["update"] = []
            by_id = shop.index()[1 if parent is None else 2]
            for change in body["update"]:
                item = by_id.get(change.get("id"))
                if item is not None and parent is not None and item.get("parent_id") != parent:
                    item = None
                if item is None or change.get("id") in shop.refuse:
                    answer["update"].append({"id": change.get("id"), "error": {
                        "code": "woocommerce_rest_invalid_id", "message": "Ungültige ID.", "data": {"status": 400}}})
                    continue
                item.update({k: v for k, v in shop.taxed(change, item).items() if k != "id"})
                answer["update"].append(copy.deepcopy(item))
        return answer

    def _variations(self, shop, parent, what, body):
        if not any(p.get("id") == parent for p in shop.products):
            self._send(404, {"code": "woocommerce_rest_product_invalid_id", "message": "Ungültige ID."})
            return
        own = [v for v in shop.variations if v["parent_id"] == parent]
        if what == "batch" and self.command == "POST":
            self._send(200, self._batch(shop, own, body or {}, creates=False, parent=parent))
            return
        if what is None:
            self._page(copy.deepcopy(own))
            return
        item = next((v for v in own if v["id"] == int(what)), None)
        if item is None:
            self._send(404, {"code": "woocommerce_rest_invalid_id", "message": "Ungültige ID."})
        elif self.command in ("PUT", "POST"):
            item.update(body or {})
            self._send(200, copy.deepcopy(item))
        else:
            self._send(200, copy.deepcopy(item))

    def _settings(self, shop, route):
        """The setting options of the groups "general" and "tax" as WooCommerce lists them (a few of
        each); both groups are there whether or not the shop calculates taxes."""
        group, _, ident = route[len("/settings/"):].partition("/")
        base = shop.url + "/wp-json/wc/v3/settings/%s/" % group
        if group == "general":
            options = [
                {"id": "woocommerce_default_country", "label": "Land und Bundesland", "description": "",
                 "type": "select", "default": "US:CA", "tip": "", "value": "DE"},
                {"id": "woocommerce_calc_taxes", "label": "Steuern aktivieren",
                 "description": "Steuersätze und Steuerberechnungen aktivieren", "type": "checkbox", "default": "no",
                 "tip": "", "value": "yes" if shop.taxes_enabled else "no"},
                {"id": "woocommerce_currency", "label": "Währung", "description": "", "type": "select",
                 "default": "USD", "tip": "", "value": "EUR"},
            ]
        else:
            options = [
                {"id": "woocommerce_prices_include_tax", "label": "Preise inklusive Steuer eingeben",
                 "description": "", "type": "radio", "default": "no",
                 "options": {"yes": "Ja, ich gebe Preise inklusive Steuer ein",
                             "no": "Nein, ich gebe Preise exklusive Steuer ein"},
                 "tip": "", "value": shop.prices_include_tax},
                {"id": "woocommerce_tax_based_on", "label": "Steuer berechnen basierend auf", "description": "",
                 "type": "select", "default": "shipping", "options": {"shipping": "Lieferadresse des Kunden",
                                                                      "billing": "Rechnungsadresse des Kunden",
                                                                      "base": "Shop-Adresse"},
                 "tip": "", "value": "billing"},
                {"id": "woocommerce_tax_classes", "label": "Weitere Steuerklassen", "description": "",
                 "type": "textarea", "default": "", "tip": "",
                 "value": "\n".join(c["name"] for c in shop.tax_classes if c["slug"] != "standard")},
                {"id": "woocommerce_tax_display_shop", "label": "Preise im Shop anzeigen", "description": "",
                 "type": "select", "default": "excl",
                 "options": {"incl": "Inklusive Steuer", "excl": "Exklusive Steuer"}, "tip": "", "value": "incl"},
            ]
        for option in options:
            option["group_id"] = group
            option["_links"] = {"self": [{"href": base + option["id"]}], "collection": [{"href": base}]}
        if not ident:
            self._send(200, options)
            return
        option = next((o for o in options if o["id"] == ident), None)
        if option is None:
            self._send(404, {"code": "rest_setting_setting_invalid", "message": "Ungültige Einstellung.",
                             "data": {"status": 404}})
        else:
            self._send(200, option)

    def _categories(self, shop, route, body):
        if self.command == "POST" and route == "/products/categories":
            category = {"id": shop.next_id(), "name": (body or {}).get("name", "")}
            shop.categories.append(category)
            self._send(201, category)
            return
        search = self.query.get("search", "").lower()
        self._page([c for c in shop.categories if search in c["name"].lower()])

    do_GET = do_PUT = do_POST = do_DELETE = _dispatch
