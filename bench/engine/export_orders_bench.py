"""Time and shop requests of one order export against a slow shop.

Usage:  python3 bench/engine/export_orders_bench.py [orders] [delay in ms] [program folder]
        (defaults: 300 orders, 100 ms, build/program)

A fake shop on loopback answers every request after the given delay; the engine exports
that many selected orders with "Bestellungen im Shop nach Export abschließen." on. The
bench prints the requests the shop received by kind, the time until the step "done",
and the time a shop would need for those requests one after another at 100-300 ms.
"""
import collections
import copy
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "python"))
if len(sys.argv) > 3:
    os.environ["QUORIX_PROGRAM_DIR"] = os.path.abspath(sys.argv[3])

from enginetest import EngineProcess, MessageListener  # noqa: E402
from fakeshop import FakeShop  # noqa: E402


def many_orders(count):
    """count orders, copies of the fake shop's fixture with IDs from 1001 on, all open."""
    base = [o for o in FakeShop().orders]
    orders = []
    for n in range(count):
        order = copy.deepcopy(base[n % len(base)])
        order["id"] = 1001 + n
        order["status"] = "processing"
        orders.append(order)
    return orders


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    delay = (int(sys.argv[2]) if len(sys.argv) > 2 else 100) / 1000.0
    export_dir = tempfile.mkdtemp(prefix="quorix-bench-export-")
    with FakeShop(max_per_page=100) as shop:
        shop.orders = many_orders(count)
        shop.delay = delay
        engine = EngineProcess(env={"QUORIX_SHOP_TIMEOUT": "30"}).start()
        listener = MessageListener(engine.token)
        try:
            doc = {"woo.api.url": shop.url, "woo.api.key": "ck_test", "woo.api.secret": "cs_test",
                   "woo.api.exportPath": export_dir, "woo.api.updateOrders": True,
                   "lexware.api.taxZone": "DE", "lexware.api.exportFileNoDate": True,
                   "selectedOrders": ",".join(str(o["id"]) for o in shop.orders)}
            started = time.perf_counter()
            engine.call("exportOrders", doc, ipc=listener.address)
            seen = listener.receive_until("exportOrders", "done", timeout=3600)
            elapsed = time.perf_counter() - started
        finally:
            listener.close()
            engine.stop()
        if seen[-1]["_sender"] != "exportOrders":
            print("export failed:", seen[-1]["_msg"])
            return 1
        kinds = collections.Counter("%s %s" % (r["method"], "/orders/<id>" if r["path"][len("/wp-json/wc/v3/orders/"):]
                                                .isdigit() else r["path"][len("/wp-json/wc/v3"):])
                                    for r in shop.requests)
        completed = sum(o["status"] == "completed" for o in shop.orders)
    requests = sum(kinds.values())
    print("orders: %d, delay per request: %d ms, orders completed in the shop: %d" % (count, delay * 1000, completed))
    for kind, n in sorted(kinds.items()):
        print("  %-28s %5d" % (kind, n))
    print("requests: %d, time until done: %.1f s (%.1f ms per order)" % (requests, elapsed, elapsed * 1000 / count))
    print("the same requests one after another at 100 ms: %.0f s, at 300 ms: %.0f s" % (requests * 0.1, requests * 0.3))
    return 0


if __name__ == "__main__":
    sys.exit(main())
