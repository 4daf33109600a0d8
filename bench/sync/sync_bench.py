"""Requests, connections, time and peak memory of the stock and article sync passes.

Usage:  python3 bench/sync/sync_bench.py [--articles 20000] [--delay 0.005] [--engine <folder>]

--engine names the folder that holds the quorix_engine package (default: build/program/python),
so the same figures can be taken of another version of the engine. The fake shop runs in a
child process and waits --delay seconds in every request, as a shop on the network would; it
holds one product per article, a tenth of them with another stock and price. Each job makes
one full pass (no last-sync time); the figures are the shop's requests and the client ports
they came from, the pass's time, and this process's peak memory (Linux).

Figures on the development machine, 20,000 articles, 5 ms per request:
  one GET and one PUT per article, a connection each:  40,000 requests, about 13,000
      connections (ports reused), 518 s (stock) and 483 s (articles), 130 MB
  lookups and batch writes of 100, one kept-alive connection, only changes sent:
      400 requests, 1 connection, 4 s each, 38 MB (stock) and 43 MB (articles)
  the article pass also reads the shop's tax settings (groups "general" and "tax") and tax classes
      once: 403 requests, 4.4 s, 46 MB
"""
import argparse
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "python"))

KEY = "5e20a7d13c84f6b9"
TEXT = "Beschreibung aus Lexware mit Umlauten äöü. " * 100  # about 4 KB per article


def products(count):
    made = []
    for n in range(count):
        changed = n % 10 == 0
        made.append({"id": 10000 + n, "sku": "B-%05d" % n, "name": "Artikel %d" % n, "type": "simple",
                     "regular_price": "1.00" if changed else "11.90", "sale_price": "", "tax_class": "",
                     "tax_status": "taxable", "stock_quantity": (n % 7) + (1 if changed else 0),
                     "manage_stock": True, "status": "publish", "description": "", "weight": "", "images": []})
    return made


def serve(count, delay):
    """The fake shop of the bench, in its own process: prints its address, serves until stdin closes."""
    import threading
    from fakeshop import FakeShop
    shop = FakeShop(max_per_page=100)
    shop.products = products(count)
    shop.delay = delay

    def stats(handler):
        with shop.lock:
            seen = shop.requests[:-1]
            body = json.dumps({"requests": len(seen), "connections": len({r["peer"] for r in seen})}).encode()
            shop.requests = []
        handler.send_response(200)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    shop.routes["/__stats"] = stats
    threading.Thread(target=shop.httpd.serve_forever, daemon=True).start()
    print(shop.url, flush=True)
    sys.stdin.read()


def accounting(path, count):
    with sqlite3.connect(path) as conn:
        from quorix_engine import datasource
        conn.executescript(datasource.SCHEMA)
        conn.executemany("INSERT INTO artikel (artikelnr, bezeichnung, beschreibung, vk_netto, steuersatz, bestand,"
                         " internet, geaendert) VALUES (?, ?, ?, 10.0, 19, ?, 1, '2026-01-01T00:00:00')",
                         [("B-%05d" % n, "Artikel %d" % n, TEXT, n % 7) for n in range(count)])


def peak_mb():
    try:
        with open("/proc/self/status") as fh:
            for line in fh:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--articles", type=int, default=20000)
    parser.add_argument("--delay", type=float, default=0.005)
    parser.add_argument("--engine", default=os.path.join(SOURCE_DIR, "build", "program", "python"))
    parser.add_argument("--jobs", default="stock,articles")
    parser.add_argument("--serve", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        serve(args.articles, args.delay)
        return
    sys.path.insert(0, os.path.abspath(args.engine))
    from quorix_engine import fieldcipher
    from quorix_engine.sync.run import SyncRun

    shop = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", "--articles", str(args.articles),
                             "--delay", str(args.delay)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        url = shop.stdout.readline().strip()
        root = tempfile.mkdtemp(prefix="quorix-syncbench-")
        db = os.path.join(root, "lexware.sqlite")
        accounting(db, args.articles)
        with open(os.path.join(root, "config.json"), "w", encoding="utf-8") as fh:
            json.dump({"woo.api.url": url, "woo.api.key": fieldcipher.encrypt("ck_test", KEY),
                       "woo.api.secret": fieldcipher.encrypt("cs_test", KEY),
                       "sync.articles.syncDescription": False}, fh)
        settings = type("S", (), {"field_key": KEY, "accounting_database": db, "shop_timeout": 60,
                                  "user_dir": os.path.join(root, "benutzer")})()

        class Quiet:
            """The pass's console: only warnings, errors and the closing rows are printed. It
            stands alone, so the bench also runs engines from before the console's base class."""

            def send(self, msg, kind="info"):
                if kind != "info" or "fertig" in msg:
                    print("   ", kind, msg[:150])

            def __getattr__(self, kind):  # info, warn, error
                return lambda msg: self.send(msg, kind)

        print("engine: %s\n%d articles, shop delay %.1f ms per request" % (args.engine, args.articles,
                                                                           args.delay * 1000))
        for kind in args.jobs.split(","):
            run = SyncRun(kind, root, Quiet(), settings)
            began = time.perf_counter()
            run.run_pass()
            took = time.perf_counter() - began
            with urllib.request.urlopen(url + "/__stats") as resp:
                figures = json.loads(resp.read())
            print("%-8s %7d requests  %6d connections  %8.1f s  peak memory %6.1f MB" % (
                kind, figures["requests"], figures["connections"], took, peak_mb()))
    finally:
        shop.stdin.close()
        shop.wait()


if __name__ == "__main__":
    main()
