"""The engine's owner under attack from another local account, which has no token.

Usage:  python3 bench/engine/connection_attacks.py [program folder]   (default: build/program)

1. A wave of connections: 256 that send nothing, then every 0.3 s one byte on the 40 oldest and
   40 new ones, for 10 rounds; the owner's "_version" after each round.
2. Pipelined requests never read: 8 kept connections send 2,000 requests for a manual page each
   and never read their answers; the owner's "_version" ten times meanwhile.
3. Cycling connections: 300 threads each loop connect -> GET a manual page with "Connection: close"
   -> read the answer -> close; the owner's "_version" 64 times, each on a fresh connection.
(In 3 and 4 the owner's requests come one every 0.1 s.)
4. Costly requests: 8 threads each loop sending a 4 MB request whose "data" is "%41%41..." (no
   token) and reading its answer; the owner's "_version" 20 times meanwhile, every other one 320 kB
   long (as an order fetch with many kept orders). For comparison the same requests of the owner
   without the other account ("no load").
For each: whether the engine still runs, the owner's requests that failed and its longest wait.
Target: the engine runs and every owner request is answered within 1 s.
"""
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "python"))
if len(sys.argv) > 1:
    os.environ["QUORIX_PROGRAM_DIR"] = os.path.abspath(sys.argv[1])

from enginetest import EngineProcess, OtherAccountLoad, costly_request, manual_page_and_close  # noqa: E402

TARGET_SECONDS = 1.0


def owner_wait(engine, padding=0):
    """Seconds the owner's "_version" took (with a parameter of padding characters: a request as long as
    an order fetch with many kept orders); None when it failed."""
    params = {"kept": "1," * (padding // 2)} if padding else None
    start = time.monotonic()
    try:
        engine.call("_version", params, timeout=90)
    except Exception:  # noqa: BLE001 - a failed request is what is measured
        return None
    return time.monotonic() - start


def connect(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    sock.connect(("127.0.0.1", port))
    return sock


def wave(engine):
    conns = [connect(engine.port) for _ in range(256)]
    waits = []
    try:
        for _round in range(10):
            time.sleep(0.3)
            for sock in conns[:40]:
                try:
                    sock.send(b"G")
                except OSError:
                    pass
            try:
                conns += [connect(engine.port) for _ in range(40)]
            except ConnectionRefusedError:
                waits.append(None)  # the engine has ended
                break
            for sock in conns[:40]:
                sock.close()
            del conns[:40]
            waits.append(owner_wait(engine))
    finally:
        for sock in conns:
            sock.close()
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

    senders = [threading.Thread(target=send, args=(sock,), daemon=True) for sock in conns]
    for thread in senders:
        thread.start()
    time.sleep(1.0)
    waits = []
    try:
        for _ in range(10):
            waits.append(owner_wait(engine))
            time.sleep(0.5)
    finally:
        stop.set()
        for sock in conns:
            sock.close()
    return waits


# Characters of the owner's longer requests (as an order fetch with many kept orders, above the
# engine's bound for big requests)
OWNER_PADDING = 320 * 1024


def owner_beside(engine, threads, step, requests, padding=0):
    """The owner's requests, one every 0.1 s, while the other account's load runs; every other one
    with padding."""
    waits = []
    with OtherAccountLoad(engine.port, threads, step) as load:
        time.sleep(1.0)
        for n in range(requests):
            waits.append(owner_wait(engine, padding if n % 2 else 0))
            time.sleep(0.1)
    rounds = load.rounds()
    print("    (the other account's requests meanwhile: %d)" % rounds)
    return waits


def cycling_connections(engine):
    return owner_beside(engine, 300, manual_page_and_close, 64)


def no_load(engine):
    """The owner's requests of the costly case alone: what they take without another account."""
    return owner_beside(engine, 0, costly_request, 20, padding=OWNER_PADDING)


def costly_requests(engine):
    return owner_beside(engine, 8, costly_request, 20, padding=OWNER_PADDING)


def main():
    attacks = (("wave of connections", wave), ("pipelined requests never read", unread_pipelines),
               ("cycling connections", cycling_connections), ("no load (the owner alone)", no_load),
               ("costly requests (%41)", costly_requests))
    chosen = [a for a in attacks if not os.environ.get("ATTACKS") or a[0].split()[0] in os.environ["ATTACKS"]]
    for name, attack in chosen:
        engine = EngineProcess().start()
        try:
            waits = attack(engine)
            running = engine.proc.poll() is None
            answered = [w for w in waits if w is not None]
            longest = max(answered) if answered else float("nan")
            ok = running and len(answered) == len(waits) and longest < TARGET_SECONDS
            print("%-32s engine %-7s owner answered %2d of %2d (failed %d), longest wait %6.3f s  %s"
                  % (name, "running" if running else "ENDED", len(answered), len(waits),
                     len(waits) - len(answered), longest,
                     "ok" if ok else "OVER TARGET"))
        finally:
            engine.stop()


if __name__ == "__main__":
    main()
