"""Helpers for the engine tests: a private copy of the engine, its process, requests."""
import contextlib
import hashlib
import http.client
import json
import multiprocessing
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

from fakeshop import FakeShop

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
PROGRAM_DIR = os.environ.get("QUORIX_PROGRAM_DIR") or os.path.join(SOURCE_DIR, "build", "program")
LAUNCHER = os.path.join(PROGRAM_DIR, "python3-32bit", "python.exe")
# The bound of every wait of the tests, in seconds: far beyond what the awaited takes even on a machine
# busy with other work; it only ends a broken test. A test that needs the shop or the engine to be slow
# holds it (the fake shop's hold) instead of racing a short wait against it.
BOUND = 120.0
START_TIMEOUT = BOUND


def md5_proof(text, token):
    return hashlib.md5((text + token).encode("utf-8")).hexdigest()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def user_dir_for(program_dir):
    """The user's folder of the program (QUORIX_USER_DIR) of the PC a program folder stands on in a test:
    beside it, outside it, so that a copy of the folder onto another "PC" takes none of it along."""
    return program_dir.rstrip(os.sep) + "-benutzer"


def make_program_copy():
    """A private program folder (engine, manual) so tests never share pid files or logs."""
    root = tempfile.mkdtemp(prefix="quorix-engine-")
    src_python = os.path.join(PROGRAM_DIR, "python")
    if not os.path.isfile(os.path.join(src_python, "main.pyc")):
        raise AssertionError("program folder not built (main.pyc missing): %s" % PROGRAM_DIR)
    shutil.copytree(src_python, os.path.join(root, "python"),
                    ignore=shutil.ignore_patterns("__pycache__", "logs", "download", "*.pid", "engine.json", "*.sqlite"))
    for sub in ("logs", "download"):
        os.makedirs(os.path.join(root, "python", sub), exist_ok=True)
    shutil.copytree(os.path.join(PROGRAM_DIR, "python3-32bit"), os.path.join(root, "python3-32bit"))
    docs = os.path.join(PROGRAM_DIR, "docs")
    if os.path.isdir(docs):
        shutil.copytree(docs, os.path.join(root, "docs"))
    return root


class EngineProcess:
    """The real engine, started as the program starts it: launcher, main.pyc, host, port, token."""

    def __init__(self, program_dir=None, token=None, env=None):
        self.own_dir = program_dir is None
        self.program_dir = program_dir or make_program_copy()
        self.script = os.path.join(self.program_dir, "python", "main.pyc")
        self.pid_file = os.path.join(self.program_dir, "python", "main.pid")
        self.token = token or os.urandom(16).hex()
        # each program folder on a PC of its own, unless the test says otherwise
        self.env = dict(os.environ, QUORIX_USER_DIR=user_dir_for(self.program_dir))
        self.env.update(env or {})
        self.proc = None
        self.port = None
        self.launcher = os.path.join(self.program_dir, "python3-32bit", "python.exe")
        self.interpreter = self.launcher if os.access(self.launcher, os.X_OK) else sys.executable

    def start(self):
        for _attempt in range(5):
            self.port = free_port()
            self.proc = subprocess.Popen(
                [self.interpreter, self.script, "127.0.0.1", str(self.port), self.token],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=self.env)
            if self.wait_ready():
                return self
            # The port was taken between probe and bind: try another one.
            self.proc.wait(timeout=5)
        raise AssertionError("engine did not start: %s" % self.proc.stderr.read().decode(errors="replace"))

    def wait_ready(self):
        """Waits for the pid file, ending early when the process exits."""
        import time
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.pid_file_names_the_engine():
                return True
            try:
                self.proc.wait(timeout=0.02)
                return False
            except subprocess.TimeoutExpired:
                pass
        raise AssertionError("engine wrote no pid file within %.0f s" % START_TIMEOUT)

    def pid_file_names_the_engine(self):
        """Whether the pid file is there as the engine writes it: a plain file with the process's number."""
        if os.path.islink(self.pid_file) or not os.path.isfile(self.pid_file):
            return False
        try:
            with open(self.pid_file, encoding="ascii") as fh:
                return fh.read().strip() == str(self.proc.pid)
        except (OSError, ValueError):
            return False

    # -- requests --------------------------------------------------------
    def get(self, path, timeout=BOUND):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request("GET", path)
            resp = conn.getresponse()
            return resp.status, resp.read(), resp
        finally:
            conn.close()

    def raw_call(self, document, timeout=BOUND):
        query = urllib.parse.quote(json.dumps(document, separators=(",", ":")), safe="")
        status, body, _ = self.get("/_python-engine-v2-api/?data=" + query, timeout=timeout)
        return status, json.loads(body.decode("utf-8"))

    def call(self, function, params=None, ipc=None, timeout=BOUND):
        """One request as the program sends it; checks the reply's proof and returns "_result"."""
        doc = dict(params or {})
        doc.update({"_protocolVersion": 1, "_function": function, "_token": self.token})
        if ipc is not None:
            doc["_ipcAddress"], doc["_ipcPort"] = ipc
        # in the order the program's JSON writer gives its members (by name): the token before the parameters
        doc = dict(sorted(doc.items()))
        status, reply = self.raw_call(doc, timeout=timeout)
        assert status == 200, (status, reply)
        assert reply["_protocolVersion"] == 1, reply
        assert reply["_token"].lower() == md5_proof(reply["_function"], self.token), reply
        return reply.get("_result")

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            with contextlib.suppress(Exception):
                self.call("_shutdown", timeout=BOUND)
            try:
                self.proc.wait(timeout=BOUND)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
        if self.own_dir:
            shutil.rmtree(self.program_dir, ignore_errors=True)
            shutil.rmtree(user_dir_for(self.program_dir), ignore_errors=True)

    def log_text(self):
        path = os.path.join(self.program_dir, "python", "logs", "engine.log")
        try:
            with open(path, encoding="utf-8") as fh:
                return fh.read()
        except OSError:
            return ""


class EngineTestCase(unittest.TestCase):
    """Tests that share one engine, started for the class and stopped after it.

    With uses_shop the class also shares a fake shop (as cls.shop), started
    before the engine and reset before every test.
    """

    uses_shop = False

    @classmethod
    def engine_env(cls):
        """Extra environment for the engine; the shop is up when it is asked for."""
        return None

    @classmethod
    def setUpClass(cls):
        if cls.uses_shop:
            cls.shop = FakeShop().__enter__()
        cls.engine = EngineProcess(env=cls.engine_env()).start()

    @classmethod
    def tearDownClass(cls):
        cls.engine.stop()
        if cls.uses_shop:
            cls.shop.close()

    def setUp(self):
        if self.uses_shop:
            self.shop.reset()

    @contextlib.contextmanager
    def shop_timeout(self, seconds):
        """The engine's time-out for a shop request set to seconds within the block (in its engine.json,
        which it reads for every command), for a test of the time-out itself. Elsewhere the engine
        waits its default minute, which no busy machine makes the fake shop take."""
        path = os.path.join(self.engine.program_dir, "python", "engine.json")
        with open(path, "w", encoding="utf-8") as fh:
            json.dump({"shopTimeout": seconds}, fh)
        try:
            yield
        finally:
            os.remove(path)


class OrderJobCase(EngineTestCase):
    """Order fetches and exports against the fake shop: each test gets the program's message
    socket and an export folder of its own."""

    uses_shop = True

    @classmethod
    def engine_env(cls):
        return {}

    def setUp(self):
        super().setUp()
        self.listener = MessageListener(self.engine.token)
        self.export_dir = tempfile.mkdtemp(prefix="quorix-export-")

    def tearDown(self):
        self.listener.close()
        shutil.rmtree(self.export_dir, ignore_errors=True)


class MessageListener:
    """The program's message socket: UDP on 127.0.0.1, datagrams checked like the client does."""

    def __init__(self, token, port=0):
        self.token = token
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.address = self.sock.getsockname()

    def receive(self, timeout=BOUND):
        self.sock.settimeout(timeout)
        data, _ = self.sock.recvfrom(65536)
        doc = json.loads(data.decode("utf-8"))
        assert doc["_protocolVersion"] == 1, doc
        assert doc["_token"].lower() == md5_proof(doc["_msg"], self.token), doc
        return doc

    def receive_until(self, sender, msg=None, timeout=BOUND):
        """All messages up to and including the first from sender (with msg when given)."""
        seen = []
        while True:
            doc = self.receive(timeout)
            seen.append(doc)
            if doc.get("_sender") == sender and (msg is None or doc.get("_msg") == msg):
                return seen
            if doc.get("_sender") == "error" and sender != "error":
                return seen

    def close(self):
        self.sock.close()


def bind_fixed_udp(port, timeout=BOUND):
    """Binds a fixed loopback UDP port, waiting while another test briefly holds it."""
    import errno
    import threading
    import time
    deadline = time.monotonic() + timeout
    pause = threading.Event()
    while True:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind(("127.0.0.1", port))
            return sock
        except OSError as exc:
            sock.close()
            if exc.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                raise
            pause.wait(0.1)


class SyncConsole:
    """The program's sync log socket: collects {"msg","type"} lines (port 0: a free port).

    Each datagram must be an engine message of the sender "sync" with the proof of token,
    as the program takes only those."""

    def __init__(self, token, port=0):
        self.token = token
        self.sock = bind_fixed_udp(port) if port else socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if not port:
            self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def drain(self):
        """Drops the datagrams that are waiting."""
        self.sock.setblocking(False)
        try:
            while True:
                self.sock.recv(65536)
        except BlockingIOError:
            pass
        finally:
            self.sock.setblocking(True)

    def receive(self, timeout=BOUND):
        self.sock.settimeout(timeout)
        data, _ = self.sock.recvfrom(65536)
        message = json.loads(data.decode("utf-8"))
        assert message["_protocolVersion"] == 1 and message["_sender"] == "sync", message
        assert message["_token"] == md5_proof(message["_msg"], self.token), message
        doc = json.loads(message["_msg"])
        assert set(doc) == {"msg", "type"} and doc["type"] in ("info", "warn", "error"), doc
        return doc

    def until(self, text, timeout=BOUND):
        return self.until_any((text,), timeout)

    def until_any(self, texts, timeout=BOUND):
        """The lines up to and including the first that holds one of texts."""
        lines = []
        while True:
            doc = self.receive(timeout)
            lines.append(doc)
            if any(text in doc["msg"] for text in texts):
                return lines

    def close(self):
        self.sock.close()


def drain(sock):
    """Throws away whatever datagrams are already waiting on sock."""
    sock.setblocking(False)
    try:
        while True:
            sock.recv(65536)
    except BlockingIOError:
        pass
    sock.setblocking(True)


def install_messages(sock, token):
    """An update install's progress datagrams on sock, up to and including the closing "error" or "quit".
    Each is an engine message of the sender "autoupdate" with the proof of token; its "_msg" is returned."""
    sock.settimeout(BOUND)
    seen = []
    while not seen or seen[-1]["function"] not in ("error", "quit"):
        doc = json.loads(sock.recvfrom(65536)[0])
        assert doc["_protocolVersion"] == 1 and doc["_sender"] == "autoupdate", doc
        assert doc["_token"] == md5_proof(doc["_msg"], token), doc
        seen.append(json.loads(doc["_msg"]))
    return seen


# -- another local account's load on the engine's port ---------------------------------

# The load's stop in a process of the load (for steps that hold a connection: they end with it)
_LOAD_STOP = None


def _load_process(port, threads, step, stop, rounds, held_back=None):
    """threads threads that each run step(port) until stop is set; rounds counts their steps. While held_back
    is set, no step begins."""
    global _LOAD_STOP
    _LOAD_STOP = stop

    def run():
        while not stop.is_set():
            if held_back is not None and held_back.is_set():
                stop.wait(0.005)
                continue
            try:
                step(port)
            except OSError:
                pass
            rounds.value += 1  # (one lost now and then is of no matter: it shows the load goes on)

    workers = [threading.Thread(target=run, daemon=True) for _ in range(threads)]
    for worker in workers:
        worker.start()
    stop.wait()
    for worker in workers:
        worker.join(BOUND)


class OtherAccountLoad:
    """Another account's load: threads that each run step(port) in a loop, spread over a few
    processes of their own (so that the owner's requests do not share an interpreter lock with
    them), until the block ends."""

    PROCESSES = 4

    def __init__(self, port, threads, step, queue_bound=None):
        """With queue_bound, the load holds back while the engine's queue of connections not accepted yet is
        that long, until it is half as long: a load that makes connections faster than a busy machine lets the
        engine accept them never fills the system's queue (whose retry would make the owner wait a second)."""
        context = multiprocessing.get_context("fork")
        self.port, self.queue_bound = port, queue_bound
        self.stop = context.Event()
        self.held_back = context.Event() if queue_bound else None
        self.counts = [context.Value("q", 0, lock=False) for _ in range(self.PROCESSES)]
        share = [threads // self.PROCESSES + (n < threads % self.PROCESSES) for n in range(self.PROCESSES)]
        self.processes = [context.Process(target=_load_process, daemon=True,
                                          args=(port, share[n], step, self.stop, self.counts[n], self.held_back))
                          for n in range(self.PROCESSES) if share[n]]
        self.watch = threading.Thread(target=self._watch_queue, daemon=True) if queue_bound else None

    def _watch_queue(self):
        while not self.stop.wait(0.005):
            waiting = accept_queue(self.port)
            if waiting >= self.queue_bound:
                self.held_back.set()
            elif waiting <= self.queue_bound // 2:
                self.held_back.clear()

    def __enter__(self):
        for process in self.processes:
            process.start()
        if self.watch:
            self.watch.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        if self.watch:
            self.watch.join(BOUND)
        for process in self.processes:
            process.join(BOUND)
            if process.is_alive():
                process.kill()

    def rounds(self):
        return sum(count.value for count in self.counts)

    def wait_for_rounds(self, count, timeout=BOUND):
        """Waits until count more steps are done; False when they were not within timeout."""
        target, deadline, pause = self.rounds() + count, time.monotonic() + timeout, threading.Event()
        while self.rounds() < target:
            if time.monotonic() > deadline:
                return False
            pause.wait(0.05)
        return True


def tcp_sockets():
    """The fields of each row of Linux's tables of TCP sockets (/proc/net/tcp and tcp6)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table, encoding="ascii") as fh:
                rows = fh.readlines()[1:]
        except OSError:
            continue
        for row in rows:
            yield row.split()


def accept_queue(port):
    """The connections the system holds for the listening socket of the loopback port until it accepts them,
    as Linux shows them."""
    for fields in tcp_sockets():
        if fields[3] == "0A" and int(fields[1].rpartition(":")[2], 16) == port:  # listening
            return int(fields[4].partition(":")[2], 16)
    return 0


def manual_page_and_close(port):
    """A manual page on a connection of its own, with "Connection: close", read to its end."""
    with socket.create_connection(("127.0.0.1", port), timeout=BOUND) as sock:
        sock.sendall(b"GET /docs/manual/bestellungen/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Connection: close\r\n\r\n")
        while sock.recv(65536):
            pass


def connect_and_reset(port):
    """A connection made and at once ended with a reset, nothing sent."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        sock.connect(("127.0.0.1", port))
    finally:
        sock.close()


HELD_HEAD_PAUSE = 3.0


def held_head(port):
    """A connection that sends the start of a request head and then one byte every few seconds, until
    the engine gives it up or the load ends."""
    with socket.create_connection(("127.0.0.1", port), timeout=BOUND) as sock:
        sock.sendall(b"GET /_python-engine-v2-api/?data=%7B")
        while not _LOAD_STOP.wait(HELD_HEAD_PAUSE):
            sock.sendall(b"A")
            if select.select([sock], [], [], 0)[0]:
                return  # given up (or answered): a new one is made


def streamed_head(port):
    """A connection that sends a request head without end as fast as the engine reads it, until the
    engine gives it up or the load ends."""
    with socket.create_connection(("127.0.0.1", port), timeout=BOUND) as sock:
        sock.settimeout(0.5)  # (to see the load's end)
        piece = b"GET /_python-engine-v2-api/?data=" + b"A" * 65536
        while not _LOAD_STOP.is_set():
            try:
                sock.sendall(piece)
            except socket.timeout:
                continue
            except OSError:
                return  # given up: a new one is made
            piece = piece[-65536:]


def long_request(data, length=4 * 1024 * 1024):
    """A request for the engine's API whose query is data=<data>, length bytes in all."""
    return (b"GET /_python-engine-v2-api/?data=" + data * ((length - 100) // len(data)) +
            b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")


# Just below the length up to which a request was once parsed whole before its token was looked for
NEAR_BOUND_REQUEST = long_request(b"%41", 250 * 1024)


def near_bound_request(port):
    """A request of 250 KB without the token whose text is costly to decode; its answer's start is read."""
    with socket.create_connection(("127.0.0.1", port), timeout=BOUND) as sock:
        sock.sendall(NEAR_BOUND_REQUEST)
        sock.recv(64)


COSTLY_REQUEST = long_request(b"%41")  # "AAA...", each letter percent-encoded: 1.4 million escapes


def costly_request(port):
    """A 4 MB request without the token whose text is costly to decode; its answer's start is read."""
    with socket.create_connection(("127.0.0.1", port), timeout=BOUND) as sock:
        sock.sendall(COSTLY_REQUEST)
        sock.recv(64)
