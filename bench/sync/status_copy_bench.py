#!/usr/bin/env python3
"""Status files that are not the stock job's latest word, and uploads while the media library's newest image
cannot be read, through the engine's own job code against the fake shop and media library. Prints figures;
the engine is the one of QUORIX_PROGRAM_DIR (default build/program), so a program folder of another version
gives its figures beside these. The shop's clock is this computer's.

Figures on the development machine, before (the previous version) and after:
  older-copy        publish at 6 / private at 6, with its row once
  previous-version  new PC: publish at 6 / private at 6, with its row; same PC, restocked: publish at 1 / the same
  short-numbers     newest read failing once: each late photo's look-up 50 list requests, 5,000 items read, 2
                    copies, a row that more than 5,000 images came after it / 9 requests, 207 items, 1 copy, no
                    row; three times: the same / 9 requests, 158 and 207 items, 1 copy (1.jpg waits for the next
                    pass, with its row)
  cut-pass          500 photos, newest read failing once: 1,876 list requests, 160,060 items, 24 photos twice /
                    1,002, 39,940, none; three times: 1,816, 153,860, 23 twice / 1,053, 44,942, none (the photo
                    that waited is looked for through the day, the look-up gives up and it goes up once)
Since a photo goes up while the newest image cannot be read (the first upload's answer names it):
  previous-version  new PC, the window's save first: publish at 6 (the save made the file look written in place)
                    / private at 6, with its row; same PC, the window's save first: publish at 1 / the same
  short-numbers     newest read failing once: 9 requests, 207 items, 1 copy each; twice or three times: 2.jpg
                    the same, 1.jpg (the first upload, sent without the newest image, answered late) 50
                    requests, 5,000 items, 2 copies, with the row that the look-up gave up
  cut-pass          newest read failing once, twice: 1,002 list requests, 39,940 items, none twice; three
                    times: 994, 39,733, none twice (all 500 went up in the cut pass)
Since the look-up of an upload sent without the newest image reads ten pages at most, holding what it cannot tell:
  short-numbers     newest read failing twice or three times: 1.jpg 10 requests, 1,000 items, 1 copy, held with
                    its row (that it cannot be told, is not sent again, and goes up once the file is saved anew);
                    2.jpg 9 requests, 207 items, 1 copy
  cut-pass          unchanged

    python3 bench/sync/status_copy_bench.py [older-copy] [previous-version] [short-numbers] [cut-pass]
                                            [--fails 1 3] [--uploads 500]

older-copy        the job hides #43 at stock 0; the status file is copied aside; the accounting gets 4 and the
                  job publishes #43; the owner hides #43 by hand; the older file is put back; the accounting
                  says 6
previous-version  the previous version's status (a lock with its time, no installation named): copied to a new
                  PC with its time kept, the owner having hidden #43 by hand at stock 4 since, the accounting
                  says 6; or kept in place by an update, the shop restocking #43 itself; the job started alone, or
                  by the window, which saves its date into the file first (the build's forms_status_save)
short-numbers     the newest read fails that many times as the pass begins; 1.jpg and 2.jpg are answered late
                  and the library cannot be asked then, beside another plugin that adds 5,000 images a day, each
                  name holding every short number; the next pass, six hours later
cut-pass          the newest read fails that many times as the pass begins; the pass uploads N photos of short
                  article numbers ("1" ... "N") and ends before it saves its memory (the PC shut down); a day
                  later, with the other plugin's 5,000 of that day, the next pass looks each photo up
"""
import argparse
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from sync_cases_bench import DAY, PLUGIN_A_DAY, Case, cut_off, library_reads  # noqa: E402
from fakeshop import FakeShop  # noqa: E402
from test_sync_shop import JPEG, article, product  # noqa: E402 (the engine on sys.path)


def imports(shop, start, count, seconds):
    """Another plugin's uploads: count images from start (the shop's clock) on, evenly over that many seconds,
    each name holding every short article number."""
    with shop.lock:
        for n in range(count):
            when = start + datetime.timedelta(seconds=seconds * n / count)
            name = "import-123456789-%05d.jpg" % len(shop.media)
            shop.media.append({"id": shop.next_id(), "filename": name, "file": when.strftime("%Y/%m/") + name,
                               "type": "image/jpeg", "data": JPEG + b" plugin", "ready": True,
                               "date_gmt": when.strftime("%Y-%m-%dT%H:%M:%S")})


def cancel(shop, order):
    """The customer's order cancelled: WooCommerce raises the stock itself."""
    old = order["status"]
    order["status"] = "cancelled"
    shop.order_changed(order, old)


def outcome(shop, case, sku):
    item = shop.product_by_sku(sku)
    rows = [m for k, m in case.lines.lines if k != "info"]
    return "%s at %s%s" % (item["status"], item["stock_quantity"], "".join("\n    " + m for m in rows))


def case_older_copy(shop):
    case = Case(shop)
    try:
        case.configure(**{"sync.stock.lockOutOfStock": True})
        shop.products = [product(43, "S-1", stock=0)]
        case.accounting(article("S-1", stock=0))
        case.run_pass("stock")
        status = os.path.join(case.root, "sync-stock-status.json")
        aside = os.path.join(case.work, "aside.json")
        shutil.copy2(status, aside)
        case.accounting(article("S-1", stock=4))
        shop.product_by_sku("S-1")["stock_quantity"] = 4
        case.run_pass("stock")
        given_back = shop.product_by_sku("S-1")["status"]
        shop.product_by_sku("S-1")["status"] = "private"  # the owner, by hand
        shutil.copy2(aside, status)
        case.accounting(article("S-1", stock=6))
        case.run_pass("stock")
        print("older-copy: given back: %s; owner hides it at stock 4; older status put back; stock 6: %s"
              % (given_back, outcome(shop, case, "S-1")))
    finally:
        case.close()


def window_saves(status):
    """The window's save of its date into the status file before it starts the job (the build's
    tests/forms/forms_status_save, or QUORIX_WINDOW_SAVE)."""
    tool = os.environ.get("QUORIX_WINDOW_SAVE") or os.path.join(
        os.environ.get("QUORIX_BUILD_DIR") or os.path.join(HERE, "..", "..", "build"), "tests", "forms",
        "forms_status_save")
    subprocess.run([tool, status, "lastSync", "2026-01-01T00:00:00"], check=True, timeout=60)


def case_previous_version(shop):
    for moved, window in (("new PC", False), ("new PC", True), ("same PC", False), ("same PC", True)):
        case = Case(shop)
        try:
            case.configure(**{"sync.stock.lockOutOfStock": True})
            shop.products = [product(43, "S-1", stock=1)]
            order = shop.sell("S-1")
            shop.product_by_sku("S-1")["status"] = "private"
            status = os.path.join(case.root, "sync-stock-status.json")
            with open(status, "w", encoding="utf-8") as fh:
                fh.write('{"lastSync": "2026-01-01T00:00:00", "lockedProducts": [43], '
                         '"lockedSince": {"43": "2026-01-01T00:00:00.000000Z"}}')
            root = case.root
            if moved == "new PC":
                earlier = time.time() - 3600
                os.utime(status, (earlier, earlier))
                root = os.path.join(case.work, "neuer-pc")
                shutil.copytree(case.root, root)  # with the files' times of change
                shop.product_by_sku("S-1")["stock_quantity"] = 4  # published and hidden again by hand since
                case.accounting(article("S-1", stock=6))
            else:
                cancel(shop, order)
                case.accounting(article("S-1", stock=1))
            if window:
                window_saves(os.path.join(root, "sync-stock-status.json"))
            case.run_pass("stock", root)
            print("previous-version, %s%s: %s" % (moved, ", the window's save first" if window else "",
                                                  outcome(shop, case, "S-1")))
        finally:
            case.close()


def case_short_numbers(shop, fails):
    case = Case(shop, timeout=2)
    try:
        case.configure(images=True)
        imports(shop, shop.now() - datetime.timedelta(days=3), 3 * PLUGIN_A_DAY, 3 * DAY)
        shop.products = [product(701, "1"), product(702, "2")]
        case.accounting(article("1"), article("2"))
        mine = {sku: JPEG + b" mein " + sku.encode() for sku in ("1", "2")}
        for sku, data in mine.items():
            case.image(sku + ".jpg", data)
        shop.media_late = {"1.jpg": ["at once"], "2.jpg": ["at once"]}
        shop.media_list_errors = fails
        shop.on_request = lambda r: setattr(shop, "media_list_errors", 1) \
            if r["method"] == "POST" and r["path"] == "/wp-json/wp/v2/media" else None
        case.run_pass("articles")
        shop.on_request = None
        first = [m for k, m in case.lines.lines if k == "error" and "neuesten" in m]
        shop.clock_offset += 6 * 3600
        imports(shop, shop.now() - datetime.timedelta(hours=6), PLUGIN_A_DAY // 4, DAY // 4)
        since = len(shop.requests)
        case.run_pass("articles")
        for sku in mine:
            lists = [r for r in shop.requests[since:] if r["method"] == "GET" and r["path"] == "/wp-json/wp/v2/media"
                     and r["query"].get("search") == sku]
            print("short-numbers, newest read failing %d time(s): %s.jpg: next pass %d list requests, %d items read, "
                  "%d copies in the library" % (fails, sku, len(lists), sum(r.get("items", 0) for r in lists),
                                                sum(1 for m in shop.media if m["data"] == mine[sku])))
        for msg in first + [m for k, m in case.lines.lines if k != "info"]:
            print("    " + msg)
    finally:
        case.close()


def case_cut_pass(shop, fails, uploads):
    case = Case(shop)
    try:
        case.configure(images=True)
        imports(shop, shop.now() - datetime.timedelta(days=3), 3 * PLUGIN_A_DAY, 3 * DAY)
        skus = [str(n) for n in range(1, uploads + 1)]
        shop.products = [product(100000 + n, sku) for n, sku in enumerate(skus)]
        case.accounting(*[article(sku) for sku in skus])
        for sku in skus:
            case.image(sku + ".jpg", JPEG + b" " + sku.encode())
        shop.media_list_errors = fails
        cut_off(case)
        up = len(shop.requests_to("POST", "/wp-json/wp/v2/media"))
        shop.clock_offset += DAY
        imports(shop, shop.now() - datetime.timedelta(seconds=DAY - 1800), PLUGIN_A_DAY, DAY - 1800)
        since = len(shop.requests)
        case.run_pass("articles")
        lists, items = library_reads(shop, since)
        uploaded = len(shop.requests_to("POST", "/wp-json/wp/v2/media")) - up
        doubles = sum(1 for sku in skus if sum(1 for m in shop.media if m["data"] == JPEG + b" " + sku.encode()) > 1)
        print("cut-pass, newest read failing %d time(s): %d uploads cut off; next pass %d list requests, %d items "
              "read, %d uploaded, %d photos twice in the library, %d gave up" % (
                  fails, up, lists, items, uploaded, doubles, sum(1 for m in case.rows("warn") if "mehr als" in m)))
    finally:
        case.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cases", nargs="*", default=["older-copy", "previous-version", "short-numbers", "cut-pass"])
    parser.add_argument("--fails", type=int, nargs="*", default=[1, 3])
    parser.add_argument("--uploads", type=int, default=500)
    args = parser.parse_args()
    tempfile.tempdir = tempfile.mkdtemp(prefix="quorix-bench-")
    try:
        for name in args.cases:
            for fails in (args.fails if name in ("short-numbers", "cut-pass") else [None]):
                with FakeShop(max_per_page=100) as shop:
                    shop.products = []
                    if name == "short-numbers":
                        case_short_numbers(shop, fails)
                    elif name == "cut-pass":
                        case_cut_pass(shop, fails, args.uploads)
                    else:
                        {"older-copy": case_older_copy, "previous-version": case_previous_version}[name](shop)
    finally:
        shutil.rmtree(tempfile.tempdir, True)


if __name__ == "__main__":
    main()
