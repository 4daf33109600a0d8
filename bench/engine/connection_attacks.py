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
   token) and reading its answer; the owner's "_version" 20 times meanwhile, every other one 1 MB
   long (as an order fetch with many kept orders).
For each: whether the engine still runs, the owner's requests that failed and its longest wait.
Target: the engine runs and every owner request is answered within 1 s.
"""
import multiprocessing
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

from enginetest import EngineProcess  # noqa: E402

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


def load_process(port, threads, step, stop, rounds):
    """Threads of another account that run step(port) in a loop until stop is set."""
    done = [0] * threads

    def run(n):
        while not stop.is_set():
            try:
                step(port)
            except OSError:
                pass
            done[n] += 1

    workers = [threading.Thread(target=run, args=(n,), daemon=True) for n in range(threads)]
    for worker in workers:
        worker.start()
    stop.wait()
    for worker in workers:
        worker.join(30)
    rounds.value = sum(done)


class Load:
    """The other account's load: `threads` threads spread over a few processes of their own (so that
    the owner's measure does not share an interpreter lock with them)."""

    PROCESSES = 4

    def __init__(self, port, threads, step):
        context = multiprocessing.get_context("fork")
        self.stop = context.Event()
        self.rounds = [context.Value("q", 0) for _ in range(self.PROCESSES)]
        share = [threads // self.PROCESSES + (n < threads % self.PROCESSES) for n in range(self.PROCESSES)]
        self.processes = [context.Process(target=load_process, args=(port, share[n], step, self.stop, self.rounds[n]))
                          for n in range(self.PROCESSES) if share[n]]

    def __enter__(self):
        for process in self.processes:
            process.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for process in self.processes:
            process.join(60)

    def total(self):
        return sum(value.value for value in self.rounds)


def read_to_end(sock):
    while sock.recv(65536):
        pass


def manual_page_and_close(port):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
        sock.sendall(b"GET /docs/manual/bestellungen/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Connection: close\r\n\r\n")
        read_to_end(sock)


COSTLY = (b"GET /_python-engine-v2-api/?data=" + b"%41" * ((4 * 1024 * 1024 - 100) // 3) +
          b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")


def costly_request(port):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
        sock.sendall(COSTLY)
        sock.recv(64)


def owner_beside(engine, threads, step, requests, padding=0):
    """The owner's requests, one every 0.1 s, while the other account's load runs; every other one
    with padding."""
    waits = []
    with Load(engine.port, threads, step) as load:
        time.sleep(1.0)
        for n in range(requests):
            waits.append(owner_wait(engine, padding if n % 2 else 0))
            time.sleep(0.1)
    rounds = load.total()
    print("    (the other account's requests meanwhile: %d)" % rounds)
    return waits


def cycling_connections(engine):
    return owner_beside(engine, 300, manual_page_and_close, 64)


def costly_requests(engine):
    return owner_beside(engine, 8, costly_request, 20, padding=1024 * 1024)


def main():
    attacks = (("wave of connections", wave), ("pipelined requests never read", unread_pipelines),
               ("cycling connections", cycling_connections), ("costly requests (%41)", costly_requests))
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
