"""The engine's owner under attack from another local account, which has no token.

Usage:  python3 bench/engine/connection_attacks.py [program folder]   (default: build/program)
        ATTACKS="held cycling" python3 bench/engine/connection_attacks.py   (only the loads named so)

Each load runs beside the owner's "_version", sent on a fresh connection every 0.25 s (every other
one 320 kB long, as an order fetch with many kept orders), 40 times:
- held heads + N resetting: 255 connections that each send the start of a request head and then a
  byte every 3 s (made anew when the engine gives one up), and N threads (50, 200, 400) that connect
  and at once end the connection with a reset;
- 250 KB %41: 16 threads each loop sending a 250 KB request without the token whose "data" is
  "%41%41...", reading its answer's start;
- costly 4 MB %41: the same with 4 MB requests, 8 threads;
- cycling connections: 300 threads each loop connect -> GET a manual page with "Connection: close"
  -> read the answer -> close;
- wave of connections: 256 that send nothing, then every 0.3 s one byte on the 40 oldest and 40 new
  ones, for 10 rounds;
- pipelined unread: 8 kept connections send 2,000 requests for a manual page each and never read
  their answers;
- 400 resetting: 400 threads in four processes that connect and at once reset;
- 300 endless heads: 300 connections that each send a request head without end as fast as the
  engine reads it (made anew when the engine gives one up);
- 9 shop messages of 117 KB: nine connection tests at once, over and over, against a shop that answers
  each with HTTP 500 and a message of "<a " repeated;
- shop answer ...: one connection test after another against a shop whose every answer is a JSON document
  of a costly shape: 52 MB of unique names, 14 MB of short strings (the two of an earlier round, past
  today's bounds), and each shape as large as the engine's bounds of an answer let it be read (a value
  for each 16 bytes of the 32 MB an answer may have): names of 13 characters, strings of 12, empty
  objects beside blanks, a page of 100 real-shaped orders of 20 lines each.
Before each load the same owner requests run alone on the same engine (the control: what they take
on the machine as it is at that moment).
For each: whether the engine still runs, the owner's requests that failed, the median and the longest
wait. Target: the engine runs and every owner request is answered within 1 s, with controls that
answer within 0.1 s.
"""
import os
import socket
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "python"))
if len(sys.argv) > 1:
    os.environ["QUORIX_PROGRAM_DIR"] = os.path.abspath(sys.argv[1])

from enginetest import (EngineProcess, OtherAccountLoad, connect_and_reset, costly_request,  # noqa: E402
                        held_head, manual_page_and_close, near_bound_request, streamed_head)
from fakeshop import FakeShop  # noqa: E402

TARGET_SECONDS = 1.0
CONTROL_SECONDS = 0.1
OWNER_REQUESTS = 40
OWNER_EVERY = 0.25
# Characters of the owner's longer requests (as an order fetch with many kept orders, above the
# engine's bound for big requests)
OWNER_PADDING = 320 * 1024


def owner_wait(engine, padding=0):
    """Seconds the owner's "_version" took (with a parameter of padding characters); None when it failed."""
    params = {"kept": "1," * (padding // 2)} if padding else None
    start = time.monotonic()
    try:
        engine.call("_version", params, timeout=90)
    except Exception:  # noqa: BLE001 - a failed request is what is measured
        return None
    return time.monotonic() - start


def owner_requests(engine, count=OWNER_REQUESTS):
    """The owner's requests, one every 0.25 s (the next at once when one took longer)."""
    waits = []
    start = time.monotonic()
    for n in range(count):
        pause = start + n * OWNER_EVERY - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        waits.append(owner_wait(engine, OWNER_PADDING if n % 2 else 0))
    return waits


def connect(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    sock.connect(("127.0.0.1", port))
    return sock


def beside(threads, step, extra_threads=0, extra_step=None, warm_up=1.0):
    """A load of threads running step (and extra_threads running extra_step) beside the owner's requests."""
    def attack(engine):
        loads = [OtherAccountLoad(engine.port, threads, step)]
        if extra_threads:
            loads.append(OtherAccountLoad(engine.port, extra_threads, extra_step))
        for load in loads:
            load.__enter__()
        try:
            time.sleep(warm_up)
            return owner_requests(engine)
        finally:
            for load in reversed(loads):
                load.__exit__(None, None, None)
    return attack


def held_heads(resetting):
    # the held heads first: the resetting threads then meet an engine at its cap
    return beside(255, held_head, resetting, connect_and_reset, warm_up=3.0)


def wave(engine):
    waits = []
    stop = threading.Event()

    def attack():
        conns = [connect(engine.port) for _ in range(256)]
        try:
            while not stop.is_set():
                time.sleep(0.3)
                for sock in conns[:40]:
                    try:
                        sock.send(b"G")
                    except OSError:
                        pass
                try:
                    conns += [connect(engine.port) for _ in range(40)]
                except OSError:
                    return
                for sock in conns[:40]:
                    sock.close()
                del conns[:40]
        finally:
            for sock in conns:
                sock.close()

    thread = threading.Thread(target=attack, daemon=True)
    thread.start()
    try:
        time.sleep(1.0)
        waits = owner_requests(engine)
    finally:
        stop.set()
        thread.join(60)
    return waits


def unread_pipelines(engine):
    request = b"GET /docs/manual/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    conns = [connect(engine.port) for _ in range(8)]
    stop = threading.Event()

    def send(sock):
        sock.settimeout(1.0)
        data = request * 2000
        while data and not stop.is_set():
            try:
                data = data[sock.send(data):]
            except socket.timeout:
                pass
            except OSError:
                return

    try:
        return owner_beside(engine, [threading.Thread(target=send, args=(sock,), daemon=True) for sock in conns], stop)
    finally:
        for sock in conns:
            sock.close()


def owner_beside(engine, threads, stop):
    """The owner's requests while threads run (started here, a second before them); then stop is set."""
    for thread in threads:
        thread.start()
    time.sleep(1.0)
    try:
        return owner_requests(engine)
    finally:
        stop.set()


def connection_tests_beside_owner(engine, shop, testers, note="", joined=30):
    """The owner's requests while `testers` threads each run one connection test against the shop after
    another; prints how many were done, the longest and what the operator read."""
    stop = threading.Event()
    told = []
    params = {"woo.api.url": shop.url, "woo.api.key": "ck_test", "woo.api.secret": "cs_test"}

    def test_again():
        while not stop.is_set():
            began = time.monotonic()
            try:
                told.append((engine.call("testWooAPI", params, timeout=900), time.monotonic() - began))
            except Exception as exc:  # noqa: BLE001
                told.append((repr(exc), time.monotonic() - began))

    threads = [threading.Thread(target=test_again, daemon=True) for _ in range(testers)]
    try:
        return owner_beside(engine, threads, stop)
    finally:
        for thread in threads:
            thread.join(joined)  # (a test still running after that is counted as not done)
        print("  %s%d connection tests done, the longest in %.2f s; the operator read: %r"
              % (note, len(told), max((t for _, t in told), default=float("nan")), told[0][0][:150] if told else None))


def shop_messages(engine):
    """Nine connection tests at once, again and again, against a shop whose every answer is an HTTP 500
    whose message is "<a " repeated to 117 KB."""
    with FakeShop() as shop:
        shop.fail_status, shop.fail_message = 500, "<a " * 39000
        return connection_tests_beside_owner(engine, shop, 9)


def hostile_document(shape):
    """The body of a shop's answer of the named shape (bytes)."""
    if shape == "52 MB unique names":
        return b"{" + b",".join(b'"k%07d":1' % n for n in range(4_000_000)) + b"}"
    if shape == "14 MB short strings":
        return b"[" + b",".join([b'"ab"'] * 2_800_000) + b"]"
    values = 2 * 1024 * 1024 - 64  # what 32 MB may hold
    if shape == "names at the bound":
        return b"{" + b",".join(b'"k%010d":1' % n for n in range(values)) + b"}"
    if shape == "strings at the bound":
        return b"[" + b",".join(b'"%012d"' % n for n in range(values)) + b"]"
    if shape == "empty objects at the bound":
        return b"[" + b",".join([b"{}" + b" " * 12] * (values // 2)) + b"]"
    if shape == "100 heavy orders":
        from shoppages import answer_bytes, order_page
        return answer_bytes(order_page(100, lines=20))
    raise ValueError(shape)


def shop_answers(shape):
    """One connection test after another against a shop whose system status is a document of the shape."""
    def attack(engine):
        body = hostile_document(shape)

        def route(handler):
            try:
                handler.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                                    b"Connection: close\r\n\r\n" % len(body) + body)
            except OSError:
                pass  # an answer too large is not read to its end

        with FakeShop() as shop:
            shop.routes["/wp-json/wc/v3/system_status"] = route
            return connection_tests_beside_owner(engine, shop, 1, "%.1f MB: " % (len(body) / 1e6), joined=120)
    return attack


LOADS = (
    ("held heads + 50 resetting", held_heads(50)),
    ("held heads + 200 resetting", held_heads(200)),
    ("held heads + 400 resetting", held_heads(400)),
    ("250 KB %41", beside(16, near_bound_request)),
    ("costly 4 MB %41", beside(8, costly_request)),
    ("cycling connections", beside(300, manual_page_and_close)),
    ("wave of connections", wave),
    ("pipelined unread", unread_pipelines),
    ("400 resetting", beside(400, connect_and_reset)),
    ("300 endless heads", beside(300, streamed_head)),
    ("9 shop messages of 117 KB", shop_messages),
) + tuple(("shop answer: " + shape, shop_answers(shape)) for shape in (
    "52 MB unique names", "14 MB short strings", "names at the bound", "strings at the bound",
    "empty objects at the bound", "100 heavy orders"))


def figures(waits):
    answered = [w for w in waits if w is not None]
    failed = len(waits) - len(answered)
    median = statistics.median(answered) if answered else float("nan")
    longest = max(answered) if answered else float("nan")
    return failed, median, longest


def main():
    wanted = os.environ.get("ATTACKS", "").split()
    chosen = [load for load in LOADS if not wanted or any(word in load[0] for word in wanted)]
    print("%-28s %-9s %-16s %-30s %s" % ("load", "engine", "control (worst)", "owner: failed, median, worst",
                                         "verdict"))
    for name, attack in chosen:
        engine = EngineProcess().start()
        try:
            control = figures(owner_requests(engine, 20))
            waits = attack(engine)
            running = engine.proc.poll() is None
            failed, median, longest = figures(waits)
            ok = running and failed == 0 and longest <= TARGET_SECONDS
            fair = control[0] == 0 and control[2] <= CONTROL_SECONDS
            print("%-28s %-9s %6.3f s %-7s %2d of %2d, %6.3f s, %6.3f s     %s%s"
                  % (name, "running" if running else "ENDED", control[2], "" if fair else "(busy)", failed,
                     len(waits), median, longest, "ok" if ok else "OVER TARGET",
                     "" if fair else " (control over 0.1 s: the machine was busy)"), flush=True)
        finally:
            engine.stop()


if __name__ == "__main__":
    main()
