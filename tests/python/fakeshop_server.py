"""The fake shop as a program of its own: for trying Quorix by hand and for the window tests.

    python3 tests/python/fakeshop_server.py            # a few hundred German demo orders
    python3 tests/python/fakeshop_server.py --fixture  # the 25 fixture orders of the engine tests
    python3 tests/python/fakeshop_server.py --port 18555 --configure build/program
                                      # also points that program folder's config.json at this shop
    python3 tests/python/fakeshop_server.py --fixture --key ck_test --secret cs_test --stdin-stop [--stall]
                                      # as the C++ tests start it

It listens on 127.0.0.1 only and prints one JSON line with its address and credentials
({"url", "key", "secret", "orders"}) before it serves; it runs until it is stopped
(Ctrl+C or closing its standard input when started with --stdin-stop).

Besides the shop's REST API it answers a small control interface that only the tests use:
  POST /__control  {"fail_status": 500} (with {"fail_message": "..."}: that message) | {"broken_json": true}
                   | {"stall": true} | {"reset": true}
                   | {"hold": true} (the shop's answers wait until a control without "hold" or "stall"
                     releases them, {"hold": false} for one, as a slow shop's come late)
                   | {"prices_include_tax": "no"} | {"taxes_enabled": false} | {"settings_allowed": false}
                   | {"tax_classes": [{"slug": "reduced-rate", "name": "Reduced rate"}, ...]}
                   | {"orders": {"101": {"status": "completed"}, "102": null}} (changed or deleted orders)
                   | {"site_zone": "Europe/Berlin"} | {"clock_offset": -120} (the shop's clock, seconds ahead)
                   | {"take_order": true} (a new order now; a number: that many new orders)
                   | {"order_during_list": true} (a new order taken while the next orders list is being answered)
                   | {"status_refusal": {"status": 503, "code": "...", "message": "..."}} (order changes,
                     the exported orders' status included, refused as WooCommerce does; with "ids": [101, ...]
                     only those orders' changes, each with an error entry in a batch answer)
                   | {"end_on_status": PID} (that process ended as the first order change arrives)
                   | {"delay": 1.5} (each request answered that many seconds late, for trying by hand)
                   | {"media_late": {"A-100.jpg": ["at once"]}} (uploads of that name answered only once the
                     client has given up waiting) | {"media_list_errors": 3} (the next lists of the media
                     library answered 503)
                   (or the same as query parameters: GET /__control?fail_status=500)
  GET  /__requests the recorded requests as a JSON array
"""
import argparse
import datetime
import json
import os
import random
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fakeshop import FakeShop, _Handler, make_orders, net_priced_order  # noqa: E402

FIRST_NAMES = ["Anna", "Lukas", "Sophie", "Leon", "Marie", "Jonas", "Laura", "Felix", "Julia", "Maximilian",
               "Lena", "Paul", "Katharina", "Tobias", "Sabine", "Jürgen", "Monika", "Stefan", "Birgit", "Uwe",
               "Petra", "Thomas", "Claudia", "Andreas", "Ursula", "Michael", "Heike", "Frank", "Renate", "Jörg",
               "Emma", "Ben", "Mia", "Finn", "Hannah", "Elias", "Clara", "Noah", "Ida", "Anton"]
LAST_NAMES = ["Müller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker", "Schulz",
              "Hoffmann", "Schäfer", "Koch", "Bauer", "Richter", "Klein", "Wolf", "Schröder", "Neumann",
              "Schwarz", "Zimmermann", "Braun", "Krüger", "Hofmann", "Hartmann", "Lange", "Schmitt", "Werner",
              "Krause", "Meier", "Lehmann", "Köhler", "Herrmann", "König", "Walter", "Mayer", "Huber", "Kaiser",
              "Fuchs", "Peters", "Lang", "Scholz", "Möller", "Weiß", "Jung", "Hahn", "Vogel", "Friedrich", "Günther"]
STREETS = ["Hauptstraße", "Schulstraße", "Gartenstraße", "Bahnhofstraße", "Dorfstraße", "Bergstraße",
           "Birkenweg", "Lindenstraße", "Kirchstraße", "Waldstraße", "Ringstraße", "Schillerstraße",
           "Goethestraße", "Am Markt", "Mühlenweg", "Rosenstraße", "Friedhofstraße", "Wiesenweg"]
CITIES = [("10115", "Berlin", "DE"), ("20095", "Hamburg", "DE"), ("80331", "München", "DE"),
          ("50667", "Köln", "DE"), ("60311", "Frankfurt am Main", "DE"), ("70173", "Stuttgart", "DE"),
          ("40213", "Düsseldorf", "DE"), ("04109", "Leipzig", "DE"), ("44135", "Dortmund", "DE"),
          ("45127", "Essen", "DE"), ("28195", "Bremen", "DE"), ("01067", "Dresden", "DE"),
          ("30159", "Hannover", "DE"), ("90402", "Nürnberg", "DE"), ("47051", "Duisburg", "DE"),
          ("33602", "Bielefeld", "DE"), ("53111", "Bonn", "DE"), ("48143", "Münster", "DE"),
          ("76133", "Karlsruhe", "DE"), ("68159", "Mannheim", "DE"), ("86150", "Augsburg", "DE"),
          ("65183", "Wiesbaden", "DE"), ("79098", "Freiburg im Breisgau", "DE"), ("93047", "Regensburg", "DE"),
          ("1010", "Wien", "AT"), ("5020", "Salzburg", "AT"), ("8010", "Graz", "AT"), ("8001", "Zürich", "CH")]
COMPANIES = ["Bäckerei Sonnenschein", "Müller & Söhne GmbH", "Praxis Dr. Weber", "Café Zeitlos",
             "Blumen Koch e.K.", "Kanzlei Hartmann", "Werkstatt Fuchs GmbH", "Hotel Zur Post"]
PRODUCTS = [("KB-100", "Kaffeebecher Steingut, 350 ml", 12.90, "standard"),
            ("TK-210", "Teekanne Glas 1,2 l", 29.90, "standard"),
            ("MU-005", "Müsli Bio Nuss-Traum 750 g", 6.49, "reduzierter-preis"),
            ("KF-500", "Kaffeebohnen Espresso 500 g", 14.95, "reduzierter-preis"),
            ("GT-330", "Geschirrtuch Leinen, 3er-Set", 17.50, "standard"),
            ("SB-020", "Schneidebrett Eiche 40 x 25 cm", 34.00, "standard"),
            ("HO-250", "Honig Blütenhonig 250 g", 5.95, "reduzierter-preis"),
            ("KE-120", "Kerze Bienenwachs, 2 Stück", 9.80, "standard"),
            ("BU-777", "Buch: Backen mit Sauerteig", 24.00, "reduzierter-preis"),
            ("WS-040", "Wasserflasche Edelstahl 0,75 l", 21.90, "standard"),
            ("TE-015", "Tee Pfefferminz lose 100 g", 4.20, "reduzierter-preis"),
            ("GS-900", "Gutschein 50 EUR", 50.00, "standard")]
PAYMENTS = ["PayPal", "PayPal", "Vorkasse", "Rechnung", "Kreditkarte (Stripe)", "Klarna Sofortüberweisung",
            "Nachnahme"]
STATUSES = ["processing"] * 9 + ["on-hold"] * 3 + ["pending"] * 3 + ["completed"] * 4 + ["cancelled", "refunded",
                                                                                        "failed"]
NOTES = ["Bitte beim Nachbarn abgeben.", "Geschenk – bitte ohne Rechnung ins Paket legen.",
         "Lieferung bitte erst ab dem 15.", "Bitte klingeln, Hinterhaus 2. OG.", "Abstellgenehmigung: Garage.",
         "Können Sie die Tassen einzeln verpacken?"]


def make_demo_orders(count=300, seed=2026, now=None):
    """count plausible German shop orders, oldest first, spread over the last 90 days."""
    rnd = random.Random(seed)
    now = (now or datetime.datetime.now()).replace(microsecond=0)
    start = now - datetime.timedelta(days=90)
    stamps = sorted(start + datetime.timedelta(seconds=rnd.randint(0, 90 * 86400 - 3600)) for _ in range(count))
    orders = []
    for n, created in enumerate(stamps):
        oid = 4711 + n * 3 + rnd.randint(0, 2)
        first, last = rnd.choice(FIRST_NAMES), rnd.choice(LAST_NAMES)
        postcode, city, country = rnd.choice(CITIES)
        company = rnd.choice(COMPANIES) if rnd.random() < 0.12 else ""
        items = []
        for pos, (sku, title, gross, tax_class) in enumerate(rnd.sample(PRODUCTS, rnd.choice([1, 1, 1, 2, 2, 3]))):
            qty = rnd.choice([1, 1, 1, 2, 2, 3, 4])
            rate = 7.0 if tax_class == "reduzierter-preis" else 19.0
            unit_net = gross / (1 + rate / 100)
            net = round(unit_net * qty, 2)
            tax = round(net * rate / 100, 2)
            items.append({"id": oid * 10 + pos + 1, "name": title, "sku": sku, "quantity": qty,
                          "price": round(unit_net, 4), "subtotal": "%.2f" % net, "subtotal_tax": "%.2f" % tax,
                          "total": "%.2f" % net, "total_tax": "%.2f" % tax,
                          "tax_class": "" if tax_class == "standard" else tax_class,
                          "taxes": [{"id": 2 if rate == 7.0 else 1, "total": "%.2f" % tax, "subtotal": "%.2f" % tax}]})
        items_gross = sum(float(i["total"]) + float(i["total_tax"]) for i in items)
        free_shipping = items_gross >= 60
        ship, ship_tax = (0.0, 0.0) if free_shipping else (4.12, 0.78)
        orders.append(net_priced_order(
            oid, created, rnd.choice(STATUSES), items, ship, ship_tax,
            note=rnd.choice(NOTES) if rnd.random() < 0.15 else "", payment=rnd.choice(PAYMENTS),
            billing={"first_name": first, "last_name": last, "company": company,
                     "address_1": "%s %d" % (rnd.choice(STREETS), rnd.randint(1, 120)),
                     "postcode": postcode, "city": city, "country": country,
                     "email": "%s.%s@example.de" % (_ascii(first), _ascii(last))},
            rate_codes={1: "DE-MWST-1", 2: "DE-MWST ERMAESSIGT-1"},
            shipping_method="Versandkostenfrei" if free_shipping else "DHL Paket"))
    return orders


def _ascii(name):
    table = {"ä": "ae", "ö": "oe", "ü": "ue", "ß": "ss", "Ä": "Ae", "Ö": "Oe", "Ü": "Ue"}
    return "".join(table.get(c, c) for c in name).lower()


class _ControlHandler(_Handler):
    """The shop's API plus the tests' control interface under /__."""

    def _control(self):
        shop = self.server.shop
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        if self.path.startswith("/__requests"):
            with shop.lock:
                body = json.dumps(shop.requests).encode("utf-8")
        else:
            try:
                change = json.loads(raw.decode("utf-8") or "{}")
            except ValueError:
                change = {}
            # The same changes as query parameters: /__control?fail_status=500&broken_json=true
            for key, value in urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query):
                try:
                    change[key] = json.loads(value)
                except ValueError:
                    change[key] = value
            if change.get("reset"):
                shop.reset()
                shop.orders = shop.make_orders()
            with shop.lock:
                for key in ("fail_status", "fail_message", "broken_json", "stall", "prices_include_tax", "taxes_enabled", "tax_classes",
                            "settings_allowed", "site_zone", "clock_offset", "status_refusal", "end_on_status", "delay",
                            "media_late", "media_list_errors"):
                    if key in change:
                        setattr(shop, key, change[key])
                for _ in range(int(change.get("take_order") or 0)):  # true: one
                    shop.take_order()
                if change.get("order_during_list"):
                    shop.during_list = lambda s: s.take_order()
                # {"orders": {"101": {"status": "completed"}, "102": null}}: fields of orders
                # changed in the shop, null deletes the order
                for oid, fields in (change.get("orders") or {}).items():
                    order = shop.order(int(oid))
                    if order is not None and fields is None:
                        shop.orders.remove(order)
                    elif order is not None:
                        order.update(fields)
            if not change.get("stall") and not change.get("hold"):
                shop.release_held()  # the stalled and held requests end
            elif change.get("hold"):
                with shop.lock:
                    shop.hold = True
            body = b"{}"
        self._send(200, body)

    def _dispatch(self):
        if self.path.startswith("/__"):
            self._control()
        else:
            super()._dispatch()

    do_GET = do_PUT = do_POST = do_DELETE = _dispatch


def configure_program(program_dir, shop):
    """Points a program folder at this shop, the way the settings page would store it.

    The settings page accepts only https addresses, so a plain-http demo shop is entered
    here: the address, the key and secret encrypted with the program's field key, an export
    folder, and demo accounting data for the stock and article syncs. Other members of an
    existing config.json are kept."""
    program_dir = os.path.abspath(program_dir)
    python_dir = os.path.join(program_dir, "python")
    if not os.path.isdir(python_dir):
        sys.exit("--configure: no program folder (python/ missing): " + program_dir)
    sys.path.insert(0, python_dir)
    from quorix_engine import datasource, fieldcipher
    from quorix_engine.settings import Settings

    settings = Settings(python_dir)
    key = settings.get("fieldKey")
    config_path = os.path.join(program_dir, "config.json")
    config = {}
    if os.path.exists(config_path):
        with open(config_path, encoding="utf-8") as fh:
            config = json.load(fh)
        if not isinstance(config, dict):
            sys.exit("--configure: config.json is not a JSON object: " + config_path)
    export_dir = os.path.join(program_dir, "export")
    os.makedirs(export_dir, exist_ok=True)
    config["woo.api.url"] = shop.url
    config["woo.api.key"] = fieldcipher.encrypt(shop.key, key)
    config["woo.api.secret"] = fieldcipher.encrypt(shop.secret, key)
    config["woo.api.exportPath"] = export_dir
    tmp = config_path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as fh:
        json.dump(config, fh, ensure_ascii=False, indent=4)
    os.replace(tmp, config_path)
    accounting = settings.accounting_database
    if not os.path.exists(accounting):
        datasource.create_demo(accounting)
    print("config.json in %s now uses this shop; exports go to %s" % (program_dir, export_dir), flush=True)


def serve(argv=None):
    parser = argparse.ArgumentParser(description="Fake shop (WooCommerce REST API) on 127.0.0.1 for Quorix.")
    parser.add_argument("--fixture", action="store_true", help="the 25 fixture orders instead of the demo orders")
    parser.add_argument("--orders", type=int, default=300, help="number of demo orders (default 300)")
    parser.add_argument("--port", type=int, default=0, help="port (default: a free one)")
    parser.add_argument("--key", default="ck_demo_quorix", help="consumer key")
    parser.add_argument("--secret", default="cs_demo_quorix", help="consumer secret")
    parser.add_argument("--stdin-stop", action="store_true", help="end when standard input closes")
    parser.add_argument("--stall", action="store_true", help="hold every request unanswered")
    parser.add_argument("--configure", metavar="PROGRAM_FOLDER",
                        help="write this shop's address and credentials into that program folder's config.json, "
                             "with an export folder and demo accounting data beside it")
    args = parser.parse_args(argv)

    shop = FakeShop(key=args.key, secret=args.secret, max_per_page=100)
    if args.port:
        shop.httpd.server_close()
        shop.httpd = type(shop.httpd)(("127.0.0.1", args.port), _ControlHandler)
        shop.httpd.daemon_threads = True
        shop.httpd.shop = shop
        shop.url = "http://127.0.0.1:%d" % shop.httpd.server_address[1]
    else:
        shop.httpd.RequestHandlerClass = _ControlHandler
    if args.fixture:
        shop.make_orders = make_orders
    else:
        shop.make_orders = lambda: make_demo_orders(args.orders)
    shop.orders = shop.make_orders()
    shop.stall = args.stall
    print(json.dumps({"url": shop.url, "key": shop.key, "secret": shop.secret, "orders": len(shop.orders)}),
          flush=True)
    if args.configure:
        configure_program(args.configure, shop)
    if args.stdin_stop:
        threading.Thread(target=lambda: (sys.stdin.read(), shop.httpd.shutdown()), daemon=True).start()
    try:
        shop.httpd.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        shop.httpd.server_close()


if __name__ == "__main__":
    serve()
