"""Who may speak to the engine, how it ends with its program, and what a full disk does to it."""
import collections
import contextlib
import http.client
import json
import os
import select
import selectors
import shutil
import signal
import socket
import stat
import subprocess
import sys
import re
import tempfile
import time
import unittest
import unittest.mock
import urllib.parse

import threading
from enginetest import SOURCE_DIR, PROGRAM_DIR, EngineProcess, EngineTestCase, MessageListener, OrderJobCase, \
    SyncConsole, OtherAccountLoad, connect_and_reset, costly_request, free_port, held_head, long_request, \
    manual_page_and_close, md5_proof, near_bound_request, streamed_head, tcp_sockets, BOUND, START_TIMEOUT
from fakeshop import FakeShop
from test_update import raw_answer, redirect_to, wait_for

TOKEN_VARIABLE = "QUORIX_ENGINE_TOKEN"
PROGRAM_PID_VARIABLE = "QUORIX_PROGRAM_PID"


def wait_for_exit(pid, timeout):
    """True once the process with this id (no child of ours) has ended, within timeout."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        return bool(select.select([fd], [], [], timeout)[0])
    finally:
        os.close(fd)


class SignalTest(unittest.TestCase):
    """A signal to end interrupts the engine's main thread anywhere, also where it holds a lock."""

    class Engine:
        """An engine whose serve() holds the lock that begin_shutdown takes."""

        def __init__(self, httpd):
            self.httpd = httpd
            self.serving = threading.Lock()
            self.interrupted = threading.current_thread()
            self.shutdown_threads = []
            self.shut_down = threading.Event()

        def begin_shutdown(self):
            self.shutdown_threads.append(threading.current_thread())
            if threading.current_thread() is self.interrupted:
                return  # the real engine would wait here for ever for its own lock
            with self.serving:
                self.shut_down.set()

    def handler(self, engine):
        sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
        from quorix_engine import server
        return server.signal_handler(engine)

    def test_the_shutdown_does_not_run_on_the_interrupted_thread(self):
        engine = self.Engine(httpd=object())
        with engine.serving:
            self.handler(engine)(signal.SIGTERM, None)
            self.assertNotIn(engine.interrupted, engine.shutdown_threads)
        engine.shut_down.wait()
        self.assertEqual(len(engine.shutdown_threads), 1)

    def test_a_signal_before_the_engine_serves_ends_the_process(self):
        engine = self.Engine(httpd=None)
        with self.assertRaises(SystemExit) as caught:
            self.handler(engine)(signal.SIGTERM, None)
        self.assertEqual(caught.exception.code, 0)
        self.assertNotIn(engine.interrupted, engine.shutdown_threads)
        engine.shut_down.wait()


class TokenHandoverTest(unittest.TestCase):
    """The program hands the token over in the engine's environment, never on its command line."""

    @unittest.skipUnless(sys.platform.startswith("linux"), "reads /proc")
    def test_a_token_from_the_environment_is_not_on_the_command_line_and_the_engine_works(self):
        engine = EngineProcess()
        engine.port = free_port()
        env = dict(engine.env)
        env[TOKEN_VARIABLE] = engine.token
        engine.proc = subprocess.Popen([engine.interpreter, engine.script, "127.0.0.1", str(engine.port)],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       env=env)
        try:
            if not engine.wait_ready():
                self.fail(engine.proc.stderr.read().decode(errors="replace"))
            with open("/proc/%d/cmdline" % engine.proc.pid, "rb") as fh:
                command_line = fh.read()
            self.assertNotIn(engine.token.encode(), command_line)
            self.assertIn(b"main.pyc", command_line)
            self.assertIn("Python", engine.call("_version"))
            # another token is still refused
            status, reply = engine.raw_call({"_protocolVersion": 1, "_function": "_version", "_token": "0" * 32})
            self.assertEqual(status, 403)
        finally:
            engine.stop()

    def test_a_token_given_as_last_argument_still_counts(self):
        engine = EngineProcess().start()  # the tools' and tests' way
        try:
            self.assertIn("Python", engine.call("_version"))
        finally:
            engine.stop()


@unittest.skipUnless(hasattr(os, "pidfd_open"), "waits on a process that is no child")
class EndsWithItsProgramTest(unittest.TestCase):
    # The program: starts the engine, gives it its own process id, says the engine's and ends at once,
    # long before the engine is ready (the program killed or aborted during its start).
    PROGRAM = ("import os, subprocess, sys\n"
               "env = dict(os.environ, %s=str(os.getpid()))\n"
               "engine = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,\n"
               "                          stderr=subprocess.DEVNULL, env=env)\n"
               "print(engine.pid, flush=True)\n"
               "os._exit(0)\n" % PROGRAM_PID_VARIABLE)

    def test_an_engine_whose_program_ended_before_the_watch_began_ends_too(self):
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                engine = EngineProcess()
                engine.port = free_port()
                program = subprocess.run([sys.executable, "-c", self.PROGRAM, engine.interpreter, engine.script,
                                          "127.0.0.1", str(engine.port), engine.token],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=BOUND, check=True)
                engine_pid = int(program.stdout)
                try:
                    self.assertTrue(wait_for_exit(engine_pid, START_TIMEOUT), "the engine lives on after its program")
                    self.assertFalse(os.path.exists(engine.pid_file))
                finally:
                    if not wait_for_exit(engine_pid, 0):
                        os.kill(engine_pid, signal.SIGKILL)
                    shutil.rmtree(engine.program_dir, ignore_errors=True)

    def test_an_engine_whose_program_lives_keeps_serving(self):
        engine = EngineProcess(env={PROGRAM_PID_VARIABLE: str(os.getpid())}).start()
        try:
            self.assertIn("Python", engine.call("_version"))
            self.assertIsNone(engine.proc.poll())
        finally:
            engine.stop()


@unittest.skipUnless(sys.platform.startswith("linux"), "reads /proc")
class RequestCostTest(unittest.TestCase):
    """Another account, without the token, loads the engine: what its requests cost is bounded, and
    the engine's owner is answered meanwhile."""

    HEAD = b"GET /_python-engine-v2-api/?data="
    TAIL = b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"

    def setUp(self):
        self.engine = EngineProcess().start()
        self.addCleanup(self.engine.stop)

    def status(self, key):
        """A value of the engine's /proc/<pid>/status (kB for sizes)."""
        with open("/proc/%d/status" % self.engine.proc.pid, encoding="ascii") as fh:
            for line in fh:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        raise AssertionError("no %s" % key)

    def forged(self, encoded):
        """A request line of 4 MB with a wrong token, made to cost its parse the most: a list of
        empty lists, as it is or percent-encoded."""
        room = 4 * 1024 * 1024 - len(self.HEAD) - 64
        start = b'{"_protocolVersion":1,"_function":"_version","_token":"%s","x":[' % (b"0" * 32)
        if encoded:
            data = urllib.parse.quote(start, safe="").encode() + b"%5B%5D%2C" * ((room - 300) // 9) + b"%5B%5D%5D%7D"
        else:
            data = start + b"[]," * ((room - 100) // 3) + b"[]]}"
        return self.HEAD + data + self.TAIL

    def test_big_requests_without_the_token_cost_little_and_the_owner_is_answered(self):
        requests = [self.forged(encoded=n % 2 == 1) for n in range(8)]
        answers = [None] * len(requests)

        def forge(n):
            with socket.create_connection(("127.0.0.1", self.engine.port), timeout=60) as conn:
                conn.sendall(requests[n])
                answers[n] = conn.recv(64)

        threads = [threading.Thread(target=forge, args=(n,)) for n in range(len(requests))]
        for thread in threads:
            thread.start()
        self.assertIn("Python", self.engine.call("_version"))
        for thread in threads:
            thread.join(60)
        for answer in answers:
            self.assertTrue(answer and answer.startswith(b"HTTP/1.1 403 "), answer)
        self.assertLess(self.status("VmHWM"), 200 * 1024)
        self.assertIn("Python", self.engine.call("_version"))

    def test_requests_that_cannot_be_the_programs_are_refused_unread(self):
        # The engine's requests carry everything in their address: no body, a short head, and a
        # long address only for the engine's own requests. (These name the token: without it, a
        # request for the API is refused before any of it is read.)
        token = self.engine.token.encode()
        line = self.HEAD + b"%7B%7D" + token + b" HTTP/1.1\r\n"
        cases = {  # what is sent, the answer's status
            "a body announced": (line + b"Content-Length: 100000000\r\n\r\n" + b"x" * 65536, 413),
            "a body in chunks": (line + b"Transfer-Encoding: chunked\r\n\r\n10\r\n" + b"x" * 16, 413),
            "a long document path": (b"GET /docs/" + b"a" * (1024 * 1024) + b" HTTP/1.1\r\n\r\n", 414),
            "a request line past its bound": (self.HEAD + token + b"a" * (4 * 1024 * 1024) + b" HTTP/1.1\r\n\r\n",
                                              414),
            "header lines past their bound": (line + (b"X-Viel: " + b"a" * 1000 + b"\r\n") * 100 + b"\r\n", 431),
            "a request without the token": (self.HEAD + b"%7B%7D HTTP/1.1\r\nContent-Length: 5\r\n\r\nxxxxx", 403),
        }
        for name, (request, status) in cases.items():
            with self.subTest(name), socket.create_connection(("127.0.0.1", self.engine.port), timeout=BOUND) as conn:
                conn.sendall(request)
                answer = conn.makefile("rb").read()
                self.assertTrue(answer.startswith(b"HTTP/1.1 %d " % status), answer[:80])
                self.assertIn(b"Connection: close", answer)
        self.assertIn("Python", self.engine.call("_version"))
        self.assertNotIn("Traceback", self.engine.log_text())

    def test_open_request_lines_hold_no_thread_each(self):
        conns = []
        try:
            for _ in range(200):
                conn = socket.create_connection(("127.0.0.1", self.engine.port), timeout=BOUND)
                conns.append(conn)
                conn.sendall(self.HEAD + b"%7B%22_function%22")  # and never more
            self.assertIn("Python", self.engine.call("_version"))
            self.assertLess(self.status("Threads"), 50)
        finally:
            for conn in conns:
                conn.close()
        self.assertIn("Python", self.engine.call("_version"))


def closed_by_peer(sock, timeout):
    """Whether the other end closed sock (an end of stream or a reset) within timeout; what it had sent
    before is read and dropped."""
    deadline = time.monotonic() + timeout
    while True:
        if not select.select([sock], [], [], max(0.0, deadline - time.monotonic()))[0]:
            return False
        try:
            if not sock.recv(65536):
                return True
        except (ConnectionResetError, BrokenPipeError):
            return True


def closed_by_peer_among(socks, count, timeout):
    """The socks the other end closed, once there are count of them (or timeout has passed)."""
    deadline = time.monotonic() + timeout
    closed = set()
    with selectors.DefaultSelector() as sel:
        for sock in socks:
            sel.register(sock, selectors.EVENT_READ)
        while len(closed) < count and time.monotonic() < deadline:
            for key, _ in sel.select(max(0.0, deadline - time.monotonic())):
                if closed_by_peer(key.fileobj, 0):
                    closed.add(key.fileobj)
                    sel.unregister(key.fileobj)
    return closed


def engine_sockets(engine):
    """The sockets the engine process holds open."""
    folder = "/proc/%d/fd" % engine.proc.pid
    count = 0
    for name in os.listdir(folder):
        try:
            count += os.readlink(os.path.join(folder, name)).startswith("socket:")
        except OSError:
            pass
    return count


def wait_for_engine_sockets(engine, count):
    deadline = time.monotonic() + BOUND
    while engine_sockets(engine) < count and time.monotonic() < deadline:
        select.select([], [], [], 0.05)


def cpu_ticks(engine):
    """The processor time the engine has taken, in the system's ticks."""
    with open("/proc/%d/stat" % engine.proc.pid, "rb") as fh:
        fields = fh.read().rpartition(b")")[2].split()
    return int(fields[11]) + int(fields[12])


def waiting_to_be_read(port):
    """The bytes that the connections of the loopback port have sent and their other ends not read yet, as
    Linux shows them: waiting to be sent on the port's side, and to be read on the other."""
    waiting = 0
    for fields in tcp_sockets():
        unsent, unread = (int(n, 16) for n in fields[4].split(":"))
        if int(fields[1].rpartition(":")[2], 16) == port:
            waiting += unsent
        elif int(fields[2].rpartition(":")[2], 16) == port:
            waiting += unread
    return waiting


def counts_at_end(engine):
    """The engine's own counts of what its reading thread did, by name (EngineHTTPServer.reading_counts), from
    the line its log gets at its end."""
    engine.call("_shutdown")
    engine.proc.wait(BOUND)
    lines = [line for line in engine.log_text().splitlines() if " reading counts: " in line]
    return json.loads(lines[-1].partition(" reading counts: ")[2]) if lines else {}


def owner_call_on(conn, token):
    """"_version" as the program sends it, on the kept connection conn (http.client)."""
    doc = {"_protocolVersion": 1, "_function": "_version", "_token": token}
    conn.request("GET", "/_python-engine-v2-api/?data=" + urllib.parse.quote(json.dumps(doc), safe=""))
    reply = conn.getresponse()
    return reply.status, json.loads(reply.read())


class ConnectionAttackTest(unittest.TestCase):
    """Another local account, without the token, opens connections by the hundred, sends heads too
    long or never ends them, and never reads its answers: the engine keeps running, holds no more than
    its bounds, and answers its owner meanwhile. Its time-outs for a head and for an answer to be taken
    (a minute each) are set to a day here: what the engine gives up, it gives up for its bounds, and
    the owner's waits, however long a busy machine makes them, end long before an attack would."""

    MAX_CONNECTIONS = 256  # the engine's bounds, as an attacker meets them
    ROOM_TRIES = 4  # connections read to make room for a new one
    HEAD_BUDGET = 48 * 1024 * 1024
    UNSENT_BUDGET = 16 * 1024 * 1024
    OWNER_WAIT = BOUND
    ATTACKS_OUTLAST_THE_TEST = {"QUORIX_HEAD_SECONDS": "86400", "QUORIX_SEND_SECONDS": "86400"}

    def setUp(self):
        self.engine = EngineProcess(env=self.ATTACKS_OUTLAST_THE_TEST).start()
        self.addCleanup(self.engine.stop)
        self.socks = []
        self.addCleanup(self.close_all)

    def close_all(self):
        for sock in self.socks:
            sock.close()

    def connect(self, receive_buffer=None, send_buffer=None):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socks.append(sock)
        if receive_buffer:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        if send_buffer:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, send_buffer)
        sock.connect(("127.0.0.1", self.engine.port))
        return sock

    def owner_answered(self):
        self.assertIn("Python", self.engine.call("_version", timeout=self.OWNER_WAIT))

    def test_waves_of_connections_over_the_cap_neither_end_the_engine_nor_keep_the_owner_out(self):
        owner = http.client.HTTPConnection("127.0.0.1", self.engine.port, timeout=self.OWNER_WAIT)
        self.addCleanup(owner.close)
        self.assertEqual(owner_call_on(owner, self.engine.token)[0], 200)  # kept alive from here on
        idle = [self.connect() for _ in range(self.MAX_CONNECTIONS)]
        for wave in range(10):
            # The oldest send a byte as the new ones come: the engine gives up as many as come, also
            # while bytes wait to be read.
            for sock in idle[:40]:
                try:
                    sock.send(b"G")
                except OSError:
                    pass  # one given up already
            idle += [self.connect() for _ in range(40)]
            gone = closed_by_peer_among(idle, 40, BOUND)
            self.assertGreaterEqual(len(gone), 40, "wave %d: connections over the cap are held" % wave)
            idle = [sock for sock in idle if sock not in gone]
            for sock in gone:
                sock.close()
            self.assertIsNone(self.engine.proc.poll(), "wave %d: the engine has ended" % wave)
            # (on the owner's kept connection: one more would cost one more of the others)
            self.assertEqual(owner_call_on(owner, self.engine.token)[0], 200)
        # the newest were kept, and so was the connection of the one who showed the token
        self.assertFalse(any(closed_by_peer(sock, 0) for sock in idle[-40:]))
        self.assertEqual(owner_call_on(owner, self.engine.token)[0], 200)
        self.owner_answered()
        self.assertEqual([line for line in self.engine.log_text().splitlines() if " ERROR " in line], [])

    def paused(self):
        """The engine stopped (SIGSTOP) for the block: what comes meanwhile waits in the system's queues."""
        test = self

        class Paused:
            def __enter__(self):
                os.kill(test.engine.proc.pid, signal.SIGSTOP)

            def __exit__(self, *exc):
                os.kill(test.engine.proc.pid, signal.SIGCONT)

        return Paused()

    @unittest.skipUnless(shutil.which("ss") and os.path.exists("/proc/sys/net/core/somaxconn"),
                         "the listen queue as ss shows it, and the system's longest as Linux names it")
    def test_connections_reset_at_once_are_never_held_and_the_queue_is_the_systems_longest(self):
        # the engine's listen queue, as the system shows it (for a listening socket: its length)
        listing = subprocess.run(["ss", "-Hltn", "sport = :%d" % self.engine.port], capture_output=True, text=True,
                                 check=True).stdout.split()
        with open("/proc/sys/net/core/somaxconn", encoding="ascii") as fh:
            self.assertEqual(int(listing[2]), int(fh.read()), listing)
        resets = 200
        with self.paused():  # all of them have ended before the engine accepts the first
            for _ in range(resets):
                connect_and_reset(self.engine.port)
        self.owner_answered()
        counts = counts_at_end(self.engine)
        self.assertGreaterEqual(counts.get("ended at once", 0), resets, counts)
        self.assertLessEqual(counts["held"], counts["accepted"] - resets, counts)

    def test_making_room_reads_a_few_connections_whatever_is_held(self):
        # A full cap of connections waiting for their first request, each with more waiting to be read
        # than a round of the reading thread reads: none of them is given up for a new one at once (each
        # may be the owner's long request on its way), and making room looks at no more than a few.
        # Together they send half the budget of head bytes, so that room is made by reading alone: past
        # the budget, the largest heads would be given up too, as many as the machine's speed makes.
        socks = [self.connect(send_buffer=1024 * 1024) for _ in range(self.MAX_CONNECTIONS)]
        for sock in socks:
            sock.sendall(b"GET /?")
        wait_for_engine_sockets(self.engine, self.MAX_CONNECTIONS)
        with self.paused():
            for sock in socks:
                sock.setblocking(False)
                try:
                    sock.send(b"A" * (self.HEAD_BUDGET // 2 // self.MAX_CONNECTIONS))  # six pieces of a round
                except OSError:
                    pass  # (what the system takes now)
            newcomers = [self.connect() for _ in range(8)]
        self.assertEqual(len(closed_by_peer_among(socks + newcomers, 8, BOUND)), 8)  # room was made all the same
        self.owner_answered()
        counts = counts_at_end(self.engine)
        self.assertGreaterEqual(counts.get("room made", 0), 1, counts)
        self.assertLessEqual(counts["most read"], self.ROOM_TRIES, counts)

    def test_request_heads_past_the_budget_are_dropped(self):
        # Unfinished request lines just below the longest allowed, together well past the budget.
        head = b"GET /_python-engine-v2-api/?data=" + b"a" * (3584 * 1024)
        count = 20
        dropped = 0
        for _ in range(count):
            sock = self.connect()
            try:
                sock.sendall(head)
            except (ConnectionResetError, BrokenPipeError):
                dropped += 1
        held_at_most = self.HEAD_BUDGET // len(head)
        deadline = time.monotonic() + BOUND  # far below the time a head may take here
        while dropped < count - held_at_most and time.monotonic() < deadline:
            dropped = sum(closed_by_peer(sock, 0.2) for sock in self.socks)
        self.assertGreaterEqual(dropped, count - held_at_most, "more request bytes are held than the budget")
        self.owner_answered()

    def test_a_request_without_the_token_is_refused_unread_whatever_its_length(self):
        # Broken JSON: read, it gets its precise answer; refused before it is read, the token's.
        start = urllib.parse.quote('{"_protocolVersion":1,"_function":"_version","x":"', safe="")
        cases = {  # the request's query, status, error code
            "short": ("data=" + start, 403, "invalid_token"),
            "250 KB": ("data=" + start + "%41" * (250 * 1024 // 3), 403, "invalid_token"),
            "300 KB": ("data=" + start + "%41" * (300 * 1024 // 3), 403, "invalid_token"),
            "no data": ("", 403, "invalid_token"),
            "250 KB naming the token": ("data=" + start + "%41" * (250 * 1024 // 3) + self.engine.token, 400,
                                        "bad_request"),
        }
        for name, (query, status, code) in cases.items():
            with self.subTest(name):
                answer = self.engine.get("/_python-engine-v2-api/?" + query)
                self.assertEqual(answer[0], status)
                self.assertEqual(json.loads(answer[1])["_error"]["code"], code)
                if status == 403:
                    self.assertIn("request of %d characters refused before it was read" % len(query),
                                  self.engine.log_text())
        self.owner_answered()

    def unread_pipelines(self, request, connections, repeat):
        """Connections that send request repeat times, pipelined, and never read an answer; returns
        once each has had some answer."""
        stop = threading.Event()
        self.addCleanup(stop.set)
        socks = [self.connect(receive_buffer=4096) for _ in range(connections)]

        def send(sock):
            data = memoryview(request * repeat)
            while data.nbytes and not stop.is_set():
                if select.select([], [sock], [], 0.2)[1]:
                    try:
                        data = data[sock.send(data):]
                    except OSError:
                        return

        for sock in socks:
            threading.Thread(target=send, args=(sock,), daemon=True).start()
        unanswered, deadline = set(socks), time.monotonic() + BOUND
        while unanswered and time.monotonic() < deadline:
            unanswered -= set(select.select(list(unanswered), [], [], 1)[0])
        self.assertEqual(unanswered, set(), "no answer came")
        return socks

    def big_page(self, size=6 * 1024 * 1024, close=False):
        """The request for a manual page larger than what the system's socket buffers take at once."""
        with open(os.path.join(self.engine.program_dir, "docs", "manual", "gross.html"), "wb") as fh:
            fh.write(b"<p>" + b"x" * size + b"</p>")
        return b"GET /docs/manual/gross.html HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n" % (
            b"Connection: close\r\n" if close else b"")

    def taken_slowly(self, request):
        """The page's bytes as a client with a small receive buffer gets them, to the end of the connection."""
        sock = self.connect(receive_buffer=4096)
        sock.sendall(request)
        answer = bytearray()
        try:
            while True:
                part = sock.recv(65536)
                if not part:
                    break
                answer += part
        except ConnectionResetError:
            pass
        sock.close()
        return answer.partition(b"\r\n\r\n")[2]

    def test_answers_taken_or_given_up_leave_nothing_behind_in_the_budget(self):
        # An answer's bytes count against the budget of answers not taken only while they wait: once
        # sent, or once their client went away, no more. Together these answers are far past the
        # budget; one more below it is still written whole.
        size = self.UNSENT_BUDGET // 2
        request = self.big_page(size, close=True)
        for round_ in range(4):
            self.assertEqual(len(self.taken_slowly(request)), size + 7, "round %d" % round_)
            gone = self.connect(receive_buffer=4096)
            gone.sendall(request)
            self.assertTrue(select.select([gone], [], [], BOUND)[0])
            gone.recv(1)
            gone.close()  # with the rest of the answer unread
        self.assertEqual(len(self.taken_slowly(request)), size + 7)
        self.assertNotIn("too many answers not taken at once", self.engine.log_text())

    def test_answers_never_read_hold_no_worker(self):
        # As many connections as the engine has workers, each with an answer it never takes
        self.unread_pipelines(self.big_page(), 8, 2)
        for _ in range(5):
            self.owner_answered()
        self.assertIsNone(self.engine.proc.poll())

    def test_answers_never_read_are_dropped_past_their_budget(self):
        self.unread_pipelines(self.big_page(), 16, 2)
        deadline = time.monotonic() + BOUND
        while "too many answers not taken at once" not in self.engine.log_text() and time.monotonic() < deadline:
            select.select([], [], [], 0.1)
        self.assertIn("too many answers not taken at once", self.engine.log_text())
        self.owner_answered()


class ReadingThreadTest(unittest.TestCase):
    """The reading thread's rules for the heads it holds, its steps taken one at a time on a server that
    is not serving: connections are socket pairs whose other end is the test's."""

    TOKEN = "0123456789abcdef0123456789abcdef"

    def setUp(self):
        sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
        from quorix_engine import server
        self.server = server
        self.httpd = server.EngineHTTPServer(type("Engine", (), {"token": self.TOKEN})(), 0)
        self.addCleanup(self.httpd.server_close)
        self.sel = selectors.DefaultSelector()
        self.addCleanup(self.sel.close)
        self.ends = []
        self.addCleanup(lambda: [end.close() for end in self.ends])
        self.addCleanup(lambda: [conn.sock.close() for conn in list(self.httpd._held_conns.values())])

    def held(self):
        """A connection the reading thread holds (waiting for its first request), and the client's end."""
        ours, theirs = socket.socketpair()
        theirs.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 * 1024 * 1024)
        ours.setblocking(False)
        self.ends.append(theirs)
        conn = self.server._Connection(ours, ("127.0.0.1", 0))
        self.httpd._count(1)
        self.httpd._hold(self.sel, conn, selectors.EVENT_READ)
        return conn, theirs

    def is_held(self, conn):
        return self.httpd._held_conns.get(conn.sock) is conn

    def test_a_stranger_is_read_a_piece_a_turn_and_the_owners_head_as_far_as_it_has_come(self):
        head = b"GET /_python-engine-v2-api/?data=" + b"A" * (512 * 1024)
        stranger, client = self.held()
        client.sendall(head)
        owner, program = self.held()
        program.sendall(head[:64] + self.TOKEN.encode() + head[64:])
        self.assertEqual(self.httpd._read(self.sel, stranger), self.server.PIECE)
        self.assertEqual(len(stranger.buffer), self.server.PIECE)
        self.assertEqual(self.httpd._read(self.sel, stranger), self.server.PIECE)  # the next turn, the next piece
        self.assertEqual(self.httpd._read(self.sel, owner), len(head) + len(self.TOKEN))
        self.assertTrue(self.is_held(stranger) and self.is_held(owner))

    def test_the_strangers_requests_taken_while_an_owners_waited_are_counted(self):
        # The owner-beside-load tests count on the engine's own count of the strangers' requests its workers took
        # while a request of the owner's waited for one (none, as the owner's line goes first): a queue that took
        # them first is seen, and so is the owner's request it put behind them.
        work = self.server._WorkQueue()
        work.put("owner's", True)
        for n in range(3):
            work.put(n, False)
        owners, work._owner = work._owner, collections.deque()  # the owner's line passed over, as a fault would
        for n in range(3):
            self.assertEqual(work.get()[:2], (n, False))
            work.done()
        work._owner = owners
        self.assertEqual(work.get(), ("owner's", True, 3))
        conn, program = self.held()
        doc = {"_protocolVersion": 99, "_function": "_version", "_token": self.TOKEN}  # shown, then refused
        program.sendall(b"GET /_python-engine-v2-api/?data=%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                        % urllib.parse.quote(json.dumps(doc)).encode())
        self.httpd._read(self.sel, conn)
        item, owner, waited = self.httpd._work.get()
        self.assertEqual((item[0], owner, waited), (conn, True, 0))
        self.httpd._work_on(item, 3)
        self.addCleanup(conn.sock.close)  # (answered: handed back, no longer held)
        counts = self.httpd.reading_counts()
        self.assertEqual((counts["owner answered"], counts["owner after others"], counts["most others before owner"]),
                         (1, 1, 3))
        self.assertEqual(set(counts), set(self.server.READING_COUNTS))

    def test_past_the_budget_the_largest_head_of_a_stranger_is_given_up_first(self):
        # (the budget made small for the test: what counts is which head goes)
        budget = 1024 * 1024
        original = self.server.HEAD_BUDGET
        self.server.HEAD_BUDGET = budget
        self.addCleanup(setattr, self.server, "HEAD_BUDGET", original)
        start = b"GET /_python-engine-v2-api/?data="
        sizes = {"small": 100, "large": 350, "middle": 250, "owner": 400}  # KB; the owner's names the token
        conns = {}
        for name, kb in sizes.items():
            conn, _ = conns[name] = self.held()
            data = start + (self.TOKEN.encode() if name == "owner" else b"") + b"A" * (kb * 1024 - len(start) - 32)
            if name != "middle":
                self.httpd._take(self.sel, conn, data)
        self.assertTrue(all(self.is_held(conn) for conn, _ in conns.values()))
        middle = conns["middle"][0]
        with self.assertLogs("quorix.server", "WARNING"):  # past the budget
            self.httpd._take(self.sel, middle, start + b"A" * (sizes["middle"] * 1024 - len(start) - 32))
        self.assertEqual({name for name, (conn, _) in conns.items() if not self.is_held(conn)}, {"large"})
        self.assertEqual(conns["large"][1].recv(1), b"")  # closed
        self.httpd._take(self.sel, conns["owner"][0], b"A" * (300 * 1024))  # past it again
        self.assertEqual({name for name, (conn, _) in conns.items() if not self.is_held(conn)}, {"large", "middle"})
        self.assertLessEqual(self.httpd._held, budget)


@unittest.skipUnless(sys.platform.startswith("linux"), "reads /proc")
class OwnerBesideLoadTest(unittest.TestCase):
    """Another local account keeps the engine busy as fast as it can: with a full cap of half-sent
    request heads and connections made and reset at once, with requests answered at once, or costly
    to read. No request of the owner fails, and the owner does not wait for the load. What it could
    wait for is counted, not timed, so that a busy machine changes nothing: the system's retries of its
    connections (one that found the engine's queue full is tried again a second later; at most a few
    of the owner's requests may meet one), and the requests of the load that the engine's workers took
    while a request of the owner waited for one (none). (How long the owner waits beside each load is
    measured by bench/engine/connection_attacks.py.)"""

    REQUESTS = 24
    # The most retries of one of the owner's connections: four lost one after another to a full queue
    # (the system retries after 1, 2, 4 and 8 seconds) is a wait for the load.
    RETRIES = 4

    def setUp(self):
        self.engine = EngineProcess().start()
        self.addCleanup(self.engine.stop)

    def owner_requests_beside(self, load, engine=None):
        """The owner's requests (every other one as long as an order fetch with many kept orders),
        each on a connection of its own, while the load goes on; returns the failures and the system's
        retries of each of their connections."""
        engine = engine or self.engine
        self.assertTrue(load.wait_for_rounds(200), "the load did not get under way")
        failures = []
        with self.system_retries() as retries:
            for n in range(self.REQUESTS):
                params = {"kept": "1," * (160 * 1024)} if n % 2 else None
                try:
                    self.assertIn("Python", engine.call("_version", params))
                except Exception as exc:  # noqa: BLE001 - each failure is counted
                    failures.append("request %d: %r" % (n, exc))
        # the owner was not answered only once the load had ended
        self.assertTrue(load.wait_for_rounds(50), "the load had ended before the owner's last answer")
        return failures, retries

    def assert_owner_served(self, failures, retries, engine=None):
        """No request failed, a few met a full queue, and the engine's workers took none of the load's
        requests while one of the owner's waited (the engine ends here and says what it counted)."""
        engine = engine or self.engine
        self.assertEqual(failures, [])
        self.assertEqual(len(retries), self.REQUESTS)
        self.assertLessEqual(sum(1 for n in retries if n), self.REQUESTS // 8,
                             "the owner waited for the load: %s" % retries)
        self.assertLess(max(retries), self.RETRIES, "the owner waited for the load: %s" % retries)
        self.assertIsNone(engine.proc.poll())
        counts = counts_at_end(engine)
        self.assertGreaterEqual(counts.get("owner answered", 0), self.REQUESTS, counts)
        self.assertEqual(counts["owner after others"], 0, "the owner waited behind the load: %s" % counts)

    @contextlib.contextmanager
    def system_retries(self):
        """The system's retries of the connection attempt of each of the owner's requests in the block: one
        that found the engine's queue of connections full is tried again a second later (Linux counts the
        retries for each socket)."""
        retries, connect = [], http.client.HTTPConnection.connect

        def counting_connect(conn):
            connect(conn)
            info = conn.sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104)
            retries.append(int.from_bytes(info[100:104], sys.byteorder))  # tcpi_total_retrans, nothing sent yet

        with unittest.mock.patch.object(http.client.HTTPConnection, "connect", counting_connect):
            yield retries

    @staticmethod
    def resets_held_back():
        """The connections waiting in the system's queue at which a load of connections reset at once holds
        back: a quarter of the queue (on a busy machine they are made faster than the engine gets its turns to
        accept them), so that only an engine that stops accepting fills it."""
        sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
        from quorix_engine.server import system_backlog
        return system_backlog() // 4

    def test_a_full_cap_of_held_heads_and_connections_reset_at_once_keep_the_owner_waiting_for_nothing(self):
        with OtherAccountLoad(self.engine.port, 255, held_head):
            wait_for_engine_sockets(self.engine, 255)
            with OtherAccountLoad(self.engine.port, 200, connect_and_reset, self.resets_held_back()) as load:
                failures, retries = self.owner_requests_beside(load)
        self.assert_owner_served(failures, retries)

    def test_connections_opened_and_closed_fast_and_requests_just_below_a_former_bound_cost_the_owner_no_wait(self):
        loads = {"cycling connections": (300, manual_page_and_close, None),
                 "250 KB of escapes": (16, near_bound_request, None),
                 "connections reset at once": (400, connect_and_reset, self.resets_held_back()),
                 "endless heads": (300, streamed_head, None)}
        for name, (threads, step, queue_bound) in loads.items():
            with self.subTest(name):
                engine = EngineProcess().start()  # (each load's counts its own)
                self.addCleanup(engine.stop)
                with OtherAccountLoad(engine.port, threads, step, queue_bound) as load:
                    failures, retries = self.owner_requests_beside(load, engine)
                self.assert_owner_served(failures, retries, engine)

    def cpu_seconds(self):
        return cpu_ticks(self.engine) / os.sysconf("SC_CLK_TCK")

    def test_requests_costly_to_decode_cost_no_more_than_plain_ones_and_the_owner_is_answered(self):
        # Without the token a long request is refused before it is decoded: 4 MB of "%41" cost the
        # engine what 4 MB of plain letters cost, not the decoding of 1.4 million escapes.
        # (taken in turns, so that whatever else the machine does weighs on both alike)
        requests = {"plain": long_request(b"AAA"), "escapes": long_request(b"%41")}
        costs = dict.fromkeys(requests, 0.0)
        for _round in range(16):
            for name, request in requests.items():
                before = self.cpu_seconds()
                with socket.create_connection(("127.0.0.1", self.engine.port), timeout=BOUND) as sock:
                    sock.sendall(request)
                    self.assertTrue(sock.recv(64).startswith(b"HTTP/1.1 403 "))
                costs[name] += self.cpu_seconds() - before
        self.assertLess(costs["escapes"], 2 * costs["plain"] + 0.3, costs)
        with OtherAccountLoad(self.engine.port, 8, costly_request) as load:
            failures, retries = self.owner_requests_beside(load)
        self.assert_owner_served(failures, retries)
        query = long_request(b"%41").split(b" ")[1].partition(b"?")[2]
        self.assertIn("request of %d characters refused before it was read" % len(query), self.engine.log_text())


@unittest.skipUnless(sys.platform.startswith("linux"), "reads /proc")
class CostlyShopAnswerTest(unittest.TestCase):
    """What a shop (or whatever answers at its address) sends costs the engine's owner no wait: an answer
    of the costliest values for its size is parsed while the owner's requests are answered."""

    def setUp(self):
        self.engine = EngineProcess().start()
        self.addCleanup(self.engine.stop)

    def test_the_owner_is_answered_while_the_engine_parses_a_costly_answer_of_the_shop(self):
        # Names each its own, a value for each 16 bytes as the bound lets them be: the engine parses them
        # for a second or more of its processor time. From the moment it has read the answer until it
        # answers the shop's connection test, the owner's requests go one after another, and none of
        # them waits for the parse: each spans a small part of the processor time the parse takes.
        body = b"{" + b",".join(b'"k%011d":1' % n for n in range(512 * 1024)) + b"}"
        sent = threading.Event()

        def route(handler):
            handler.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                                b"Connection: close\r\n\r\n" % len(body) + body)
            handler.wfile.flush()
            sent.set()

        with FakeShop() as shop:
            shop.routes["/wp-json/wc/v3/system_status"] = route
            doc = {"_protocolVersion": 1, "_function": "testWooAPI", "_token": self.engine.token,
                   "woo.api.url": shop.url, "woo.api.key": "ck_test", "woo.api.secret": "cs_test"}
            query = urllib.parse.quote(json.dumps(dict(sorted(doc.items()))), safe="").encode()
            with socket.create_connection(("127.0.0.1", self.engine.port), timeout=BOUND) as test:
                test.sendall(b"GET /_python-engine-v2-api/?data=%s HTTP/1.1\r\nConnection: close\r\n\r\n" % query)
                self.assertTrue(sent.wait(BOUND))
                self.assertTrue(wait_for(lambda: waiting_to_be_read(shop.httpd.server_address[1]) == 0))
                spans, began = [], cpu_ticks(self.engine)
                while not select.select([test], [], [], 0)[0]:  # (its answer has not come)
                    before = cpu_ticks(self.engine)
                    self.assertIn("Python", self.engine.call("_version"))
                    spans.append(cpu_ticks(self.engine) - before)
                parse = cpu_ticks(self.engine) - began
                answer = test.makefile("rb").read().partition(b"\r\n\r\n")[2]
        self.assertEqual(json.loads(answer)["_result"], "OK")
        self.assertGreaterEqual(parse, os.sysconf("SC_CLK_TCK") // 2)  # the parse took its time
        self.assertLessEqual(4 * max(spans), parse, spans)


@unittest.skipUnless(sys.platform.startswith("linux"), "named pipes, /dev/zero and prlimit")
class SettingsFileTest(unittest.TestCase):
    """What no reader can finish in place of python/engine.json: a named pipe no one writes to, a link
    to a device without end, or a file far larger than settings are. Every command and sync job goes on with the built-in settings, and the
    log says why the file is not used."""

    def test_a_pipe_or_an_endless_device_in_place_of_the_settings_holds_nothing(self):
        import resource
        def too_large(path):
            with open(path, "w", encoding="utf-8") as fh:
                json.dump({"shopTimeout": 5, "x": "a" * 1024 * 1024}, fh)

        plants = {  # what is planted, why the log says it is not used
            "a named pipe": (os.mkfifo, "not a regular file"),
            "a link to /dev/zero": (lambda path: os.symlink("/dev/zero", path), "a link, not followed"),
            "a file past the bound": (too_large, "larger than 1048576 bytes"),
        }
        for name, (plant, reason) in plants.items():
            with self.subTest(name):
                engine = EngineProcess(env={"QUORIX_SYNC_INTERVAL": "0"})
                console = SyncConsole(engine.token)
                try:
                    with open(os.path.join(engine.program_dir, "config.json"), "w", encoding="utf-8") as fh:
                        json.dump({"sync.stock.ipcPort": console.port}, fh)
                    plant(os.path.join(engine.program_dir, "python", "engine.json"))
                    engine.start()
                    # a reader that does not stop at a bound ends in a MemoryError, not in the machine's swap
                    resource.prlimit(engine.proc.pid, resource.RLIMIT_AS, (1024 ** 3, 1024 ** 3))
                    answer = engine.call("testWooAPI", {"woo.api.url": "http://127.0.0.1:1", "woo.api.key": "ck",
                                                        "woo.api.secret": "cs"})
                    self.assertIn("Der Shop ist nicht erreichbar", answer)
                    self.assertEqual(engine.call("startSyncStock", {"interpreter": engine.launcher}), "OK")
                    console.until("Sync Lager beendet")
                    self.assertIn("engine.json is not used (%s)" % reason, engine.log_text())
                finally:
                    console.close()
                    engine.stop()


@unittest.skipUnless(sys.platform.startswith("linux"), "named pipes, /dev/zero and prlimit")
class PlantedFileTest(unittest.TestCase):
    """What someone who may write into the program folder puts in place of a file the engine reads at
    the program's start, on a change of shop or for a sync: a named pipe no one writes to, a link
    to a device without end, or a document of more values than its kind may hold. Every request is
    answered, the engine's memory stays small, and a document the engine keeps is set aside as it
    is, with the cause told."""

    SHOP_A, SHOP_B = "shop-a.example.de", "shop-b.example.de"
    # file, whether the engine sets it aside (else it leaves it be or writes a new one in its place)
    FILES = {
        "config.json": False,
        "sync-status-shop.json": False,
        "sync-orders-status.json": True,
        "sync-stock-status.json": True,
        "status-shop-b_example_de.json": True,
        "config-shop-b_example_de.json": False,
        "sync-orders-kept.json": False,
        "sync-orders-export-1.json": False,
    }
    # more values than the largest of these files may hold (a shop's store: 96 MB, a value for each 16 bytes),
    # each an empty object: some 19 MB, which a reader of every value takes as more than 400 MB
    MANY_VALUES = 3 * 32 * 1024 * 1024 // 16 + 1
    PLANTS = {"a named pipe": os.mkfifo, "a link to /dev/zero": lambda path: os.symlink("/dev/zero", path),
              "a document of empty objects": lambda path: PlantedFileTest.write_empty_objects(path)}

    @classmethod
    def write_empty_objects(cls, path):
        with open(path, "wb") as fh:
            fh.write(b'{"x":[' + b"{}," * (cls.MANY_VALUES - 1) + b"{}]}")

    def test_a_pipe_or_an_endless_device_in_place_of_a_file_the_engine_reads_holds_nothing(self):
        import resource
        for name, set_aside in self.FILES.items():
            for plant_name, plant in self.PLANTS.items():
                with self.subTest(name, plant=plant_name):
                    engine = EngineProcess(env={"QUORIX_SYNC_INTERVAL": "0"}).start()
                    console = SyncConsole(engine.token)
                    try:
                        # a runaway read ends in a MemoryError, not in the machine's swap
                        resource.prlimit(engine.proc.pid, resource.RLIMIT_AS, (1024 ** 3, 1024 ** 3))
                        told = self.switch_shops(engine, console, name, plant)
                        self.assertIsNone(engine.proc.poll())
                        with open("/proc/%d/status" % engine.proc.pid, encoding="ascii") as fh:
                            peak = next(int(line.split()[1]) for line in fh if line.startswith("VmHWM:"))
                        self.assertLess(peak, 300 * 1024, "kB at most")
                        self.assertNotIn("Interner Fehler", told)
                        self.assertNotIn("Traceback", engine.log_text())
                        aside = [n for n in os.listdir(engine.program_dir) if n.startswith(name + ".")
                                 and n.endswith(".defekt")]
                        self.assertEqual(len(aside), 1 if set_aside else 0, aside)
                        if set_aside:
                            kept = os.path.join(engine.program_dir, aside[0])
                            self.assertEqual(os.path.islink(kept), plant_name.startswith("a link"))
                            self.assertIn("%s war beschädigt und wurde unverändert als %s beiseitegelegt. Grund: "
                                          % (name, aside[0]), told + engine.log_text())
                    finally:
                        console.close()
                        engine.stop()

    def switch_shops(self, engine, console, name, plant):
        """Shop A active, shop B with a profile and kept dates; name planted; then the program's
        requests at its start, a switch to shop B and back, B's profile deleted and a stock sync.
        Returns what the answers told."""
        root = engine.program_dir

        def write(file_name, doc):
            with open(os.path.join(root, file_name), "w", encoding="utf-8") as fh:
                json.dump(doc, fh)

        path = {"path": os.path.join(root, "config.json")}
        for shop in (self.SHOP_B, self.SHOP_A):
            write("config.json", {"woo.api.url": "https://%s" % shop, "sync.stock.ipcPort": console.port})
            write("sync-orders-status.json", {"woo.api.lastSyncOrders": "2026-01-01T08:00:00"})
            engine.call("createProfile", path)
        write("sync-orders-status.json", {"woo.api.lastSyncOrders": "2026-01-03T08:00:00"})
        write("sync-stock-status.json", {"lastSync": "2026-01-02T08:00:00"})
        write("sync-orders-kept.json", {"shops": {}})
        write("sync-orders-export-1.json", {"shop": self.SHOP_B, "orders": ["101"], "written": True})
        os.remove(os.path.join(root, name))
        plant(os.path.join(root, name))
        answers = [engine.call("activeProfileUrl", path), engine.call("createProfile", path),
                   engine.call("listProfiles", path)]
        for shop in (self.SHOP_B, self.SHOP_A):
            answers.append(engine.call("activateProfile", {"url": shop}))
        answers.append(engine.call("deleteProfile", {"url": self.SHOP_B}))
        if name != "config.json":  # (the sync's console is named there)
            self.assertEqual(engine.call("startSyncStock", {"interpreter": engine.launcher}), "OK")
            console.until("Sync Lager beendet")
        for answer in answers:
            self.assertIsInstance(answer, (str, list))
        return " ".join(a for a in answers if isinstance(a, str))


class EngineLogTest(unittest.TestCase):
    def test_every_line_at_the_margin_is_an_entrys_first(self):
        # Whatever a logged text holds (a shop's message passed on raw, a traceback): the log shows
        # its control characters and direction marks escaped, and its further lines indented.
        import logging
        sys.path.insert(0, os.path.join(PROGRAM_DIR, "python"))
        from quorix_engine.files import log_to_file
        folder = tempfile.mkdtemp(prefix="quorix-log-")
        self.addCleanup(shutil.rmtree, folder, True)
        root = logging.getLogger("quorix")
        before = list(root.handlers)
        self.assertTrue(log_to_file(folder, "engine.log", "%(asctime)s %(levelname)s %(name)s: %(message)s"))
        try:
            logging.getLogger("quorix.test").warning("Meldung: %s", "a\r\n2026-01-01 08:00:00,000 ERROR x\x1b\u202eb")
            try:
                raise ValueError("Zeile\nZweite")
            except ValueError:
                logging.getLogger("quorix.test").exception("gescheitert")
        finally:
            for handler in set(root.handlers) - set(before):
                root.removeHandler(handler)
                handler.close()
        with open(os.path.join(folder, "engine.log"), encoding="utf-8") as fh:
            lines = fh.read().splitlines()
        self.assertTrue(lines[0].endswith("Meldung: a\\r\\n2026-01-01 08:00:00,000 ERROR x\\x1b\\u202eb"), lines[0])
        self.assertTrue(lines[1].endswith("gescheitert"), lines[1])
        self.assertEqual([line for line in lines[2:] if not line.startswith("    ")], [])
        self.assertIn("    ValueError: Zeile", lines)

    @unittest.skipUnless(os.name == "posix", "file modes")
    def test_the_log_file_is_for_its_owner_alone(self):
        engine = EngineProcess()
        log_path = os.path.join(engine.program_dir, "python", "logs", "engine.log")
        with open(log_path, "w") as fh:  # one an earlier version wrote for everyone
            fh.write("alt\n")
        os.chmod(log_path, 0o644)
        engine.start()
        try:
            engine.call("_version")
            self.assertIn("serving on", engine.log_text())
            self.assertEqual(stat.S_IMODE(os.stat(log_path).st_mode), 0o600)
        finally:
            engine.stop()


def file_state(path):
    """The bytes and the mode of a file, None when there is none."""
    try:
        with open(path, "rb") as fh:
            return fh.read(), stat.S_IMODE(os.stat(path).st_mode)
    except FileNotFoundError:
        return None


@unittest.skipUnless(os.name == "posix", "links and file modes")
class PlantedLinkTest(unittest.TestCase):
    """Links planted where the engine writes its own files and folders, as someone who may write into
    the program folder could plant them: the files and folders they point to stay exactly as they
    were, and the engine's log says what it found."""

    def setUp(self):
        self.engine = EngineProcess()
        self.python = os.path.join(self.engine.program_dir, "python")
        self.elsewhere = tempfile.mkdtemp(prefix="quorix-elsewhere-")
        self.addCleanup(shutil.rmtree, self.elsewhere, True)
        self.addCleanup(self.engine.stop)

    OTHER_ACCOUNT = 65534  # nobody

    def plant(self, name, content=b"fremde Datei\n", mode=0o644, hard=False, foreign=False):
        """A link (hard: a second name) at python/<name> to a file elsewhere (none when content is None),
        or (foreign) a plain file there that another account owns; returns the file."""
        place = os.path.join(self.python, name)
        target = place if foreign else os.path.join(self.elsewhere, name.replace("/", "-"))
        if content is not None:
            with open(target, "wb") as fh:
                fh.write(content)
            os.chmod(target, mode)
        if foreign:
            os.chown(target, self.OTHER_ACCOUNT, self.OTHER_ACCOUNT)
            return target
        if os.path.isdir(place) and not os.path.islink(place):
            os.rmdir(place)
        elif os.path.lexists(place):
            os.unlink(place)  # left in the program folder by a run of the program (its stock lock)
        (os.link if hard else os.symlink)(target, place)
        return target

    def test_the_logs_and_the_stock_lock_are_never_written_through_a_link(self):
        self.check_logs_and_lock(hard=False)

    def test_the_logs_and_the_stock_lock_are_never_written_through_a_hard_link(self):
        self.check_logs_and_lock(hard=True)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "making another account's file needs root")
    def test_the_logs_and_the_stock_lock_of_another_account_are_set_aside_unread_and_unchanged(self):
        self.check_logs_and_lock(foreign=True)

    def check_logs_and_lock(self, hard=False, foreign=False):
        sys.path.insert(0, os.path.join(PROGRAM_DIR, "python"))
        from quorix_engine import datasource, fieldcipher
        shop = FakeShop().__enter__()
        self.addCleanup(shop.close)
        consoles = {kind: SyncConsole(self.engine.token) for kind in ("stock", "articles")}
        for console in consoles.values():
            self.addCleanup(console.close)
        db = os.path.join(self.elsewhere, "lexware.sqlite")
        datasource.create_demo(db)
        with open(os.path.join(self.python, "engine.json"), "w", encoding="utf-8") as fh:
            json.dump({"accountingDatabase": db, "syncInterval": 0}, fh)
        key = "5e20a7d13c84f6b9"
        with open(os.path.join(self.engine.program_dir, "config.json"), "w", encoding="utf-8") as fh:
            json.dump({"woo.api.url": shop.url, "woo.api.key": fieldcipher.encrypt("ck_test", key),
                       "woo.api.secret": fieldcipher.encrypt("cs_test", key),
                       "sync.stock.ipcPort": consoles["stock"].port,
                       "sync.articles.ipcPort": consoles["articles"].port}, fh)
        targets = {name: self.plant(name, mode=mode, hard=hard, foreign=foreign) for name, mode in
                   (("logs/engine.log", 0o644), ("logs/sync-stock.log", 0o640), ("logs/sync-articles.log", 0o666))}
        # a link to a file not there; a hard link to one the engine would write its lock into; a lock of another
        # account's that anyone may write to
        targets["sync-stock.lock"] = self.plant("sync-stock.lock", content=b"" if hard or foreign else None, hard=hard,
                                                foreign=foreign, mode=0o666)
        found = "ein harter Link auf eine Datei mit 2 Namen" if hard else "ein Link auf „%s“"
        before = {name: file_state(target) for name, target in targets.items()}

        self.engine.start()
        self.assertIn("Python", self.engine.call("_version"))
        for kind, command, title in (("stock", "startSyncStock", "Lager"), ("articles", "startSyncArticles", "Artikel")):
            self.assertEqual(self.engine.call(command, {"interpreter": self.engine.launcher}), "OK")
            lines = consoles[kind].until("Sync %s beendet" % title)
            self.assertIn("Status gespeichert", [line["msg"] for line in lines])

        for name, target in targets.items():
            with self.subTest(name):
                place = os.path.join(self.python, name)
                if foreign:
                    folder, base = os.path.split(place)
                    aside = [n for n in os.listdir(folder) if n.startswith(base + ".") and n.endswith(".defekt")]
                    self.assertEqual(len(aside), 1, os.listdir(folder))
                    target = os.path.join(folder, aside[0])
                    self.assertEqual(os.stat(target).st_uid, self.OTHER_ACCOUNT)
                self.assertEqual(file_state(target), before[name], "the other file was changed")
                self.assertFalse(os.path.islink(place))
                self.assertTrue(os.path.isfile(place))
                self.assertEqual(os.stat(place).st_nlink, 1)
                self.assertEqual(os.stat(place).st_uid, os.geteuid())
                if name.startswith("logs/"):
                    with open(place, encoding="utf-8") as fh:
                        text = fh.read()
                    if foreign:
                        self.assertIn("Die Logdatei %s gehörte nicht dem Benutzerkonto, unter dem Quorix läuft, sondern "
                                      "dem Benutzerkonto „nobody“ (Kennung %d), das sie hätte lesen können. Sie wurde "
                                      "unverändert als %s beiseitegelegt und die Logdatei neu angelegt."
                                      % (place, self.OTHER_ACCOUNT, target), text)
                    else:
                        self.assertIn("stand %s" % (found if hard else found % target), text)
                    self.assertEqual(stat.S_IMODE(os.stat(place).st_mode), 0o600)
        with open(os.path.join(self.python, "logs", "sync-stock.log"), encoding="utf-8") as fh:
            lock = os.path.join(self.python, "sync-stock.lock")
            self.assertIn("Die Sperrdatei %s gehörte nicht" % lock if foreign else
                          "Sperrdatei %s stand ein %s" % (lock, "harter Link" if hard else "Link"), fh.read())

    def test_a_link_in_place_of_the_log_folder_is_not_followed(self):
        shutil.rmtree(os.path.join(self.python, "logs"))
        outside = os.path.join(self.elsewhere, "folder")
        os.mkdir(outside)
        os.symlink(outside, os.path.join(self.python, "logs"))
        self.engine.start()
        self.assertIn("Python", self.engine.call("_version"))
        self.assertEqual(os.listdir(outside), [])
        self.assertFalse(os.path.islink(os.path.join(self.python, "logs")))
        self.assertIn("Ordners %s stand ein Link auf „%s“" % (os.path.join(self.python, "logs"), outside),
                      self.engine.log_text())


    def test_the_export_folder_the_operator_chose_is_used_as_it_is(self):
        # Unlike the engine's own folders, a link the operator chose as the export folder is followed.
        shop = FakeShop().__enter__()
        self.addCleanup(shop.close)
        listener = MessageListener(self.engine.token)
        self.addCleanup(listener.close)
        real = os.path.join(self.elsewhere, "Buchhaltung")
        os.mkdir(real)
        chosen = os.path.join(self.elsewhere, "Export")
        os.symlink(real, chosen)
        self.engine.start()
        doc = {"woo.api.url": shop.url + "/", "woo.api.key": "ck_test", "woo.api.secret": "cs_test",
               "woo.api.exportPath": chosen, "lexware.api.exportFileNoDate": True, "selectedOrders": "101",
               "appVersion": "26.0.0", "lexware.api.taxZone": "DE"}
        self.assertEqual(self.engine.call("exportOrders", doc, ipc=listener.address), "OK")
        self.assertEqual(listener.receive_until("exportOrders", "done")[-1]["_msg"], "done")
        self.assertTrue(os.path.islink(chosen))
        self.assertEqual(os.listdir(real), ["Quorix-Export.csv"])


@unittest.skipUnless(sys.platform.startswith("linux"), "needs prlimit")
class FullDiskTest(EngineTestCase):
    """The engine's log cannot grow: requests and jobs go on; a job that cannot write says so."""

    uses_shop = True

    def setUp(self):
        super().setUp()
        self.listener = MessageListener(self.engine.token)
        self.export_dir = tempfile.mkdtemp(prefix="export-", dir=self.engine.program_dir)

    def tearDown(self):
        self.listener.close()

    def export(self, engine):
        doc = {"woo.api.url": self.shop.url + "/", "woo.api.key": "ck_test", "woo.api.secret": "cs_test",
               "woo.api.exportPath": self.export_dir, "lexware.api.exportFileNoDate": True,
               "selectedOrders": "101,205", "appVersion": "26.0.0", "lexware.api.taxZone": "DE"}
        self.assertEqual(engine.call("exportOrders", doc, ipc=self.listener.address), "OK")
        return self.listener.receive_until("exportOrders", "done")

    def test_a_log_that_cannot_grow_stops_nothing(self):
        import resource
        engine = EngineProcess().start()
        log_path = os.path.join(engine.program_dir, "python", "logs", "engine.log")
        try:
            engine.call("_version")  # answered once the engine's line of its start is written
            # Every line the engine logs from here on fails ("file too large"): the log lies past the
            # largest file the engine may write, and below the size at which it would start a new one.
            limit = 64 * 1024
            with open(log_path, "r+b") as fh:
                fh.truncate(4 * limit)
            resource.prlimit(engine.proc.pid, resource.RLIMIT_FSIZE,
                             (limit, resource.prlimit(engine.proc.pid, resource.RLIMIT_FSIZE)[1]))
            self.listener.token = engine.token
            for _ in range(3):
                self.assertIn("Python", engine.call("_version"))
                self.assertEqual(engine.call("no_such_function"), 'ERROR: Unbekannte Funktion "no_such_function".')
            seen = self.export(engine)
            self.assertEqual(seen[-1]["_msg"], "done", seen)
            self.assertTrue(os.path.isfile(os.path.join(self.export_dir, "Quorix-Export.csv")))
            self.assertEqual(os.path.getsize(log_path), 4 * limit)  # no line went into the log
        finally:
            engine.stop()

    def test_an_export_that_cannot_be_written_says_so_in_german(self):
        import resource
        # No file of the engine can grow any more: neither its log nor the export file.
        before = resource.prlimit(self.engine.proc.pid, resource.RLIMIT_FSIZE)
        resource.prlimit(self.engine.proc.pid, resource.RLIMIT_FSIZE, (0, before[1]))
        try:
            seen = self.export(self.engine)
        finally:
            resource.prlimit(self.engine.proc.pid, resource.RLIMIT_FSIZE, before)
        self.assertEqual(seen[-1]["_sender"], "error", seen)
        text = json.loads(seen[-1]["_msg"])["errorMessage"]
        self.assertIn("Die Exportdatei", text)
        self.assertIn("konnte nicht gespeichert werden (die Datei ist zu groß für das Laufwerk)", text)
        self.assertEqual([n for n in os.listdir(self.export_dir) if n.endswith(".csv")], [])
        self.assertIn("Python", self.engine.call("_version"))


class ShopTextTest(OrderJobCase):
    """A shop's message holding line breaks, terminal controls, NUL and direction marks reaches the
    program's box and the engine's log visibly, on the line it belongs to."""

    # a line break and then a text that reads like a line of the engine's own log
    MESSAGE = "Fehler\r\n2026-01-01 08:00:00,000 ERROR quorix.server: gef\u00e4lscht\x1b[31m\x07\x00 \u202etxt.exe"
    SHOWN = "Fehler\u240d\u240a2026-01-01 08:00:00,000 ERROR quorix.server: gef\u00e4lscht\u241b[31m\u2407\u2400 " \
            "\ufffdtxt.exe"
    RAW = "\r\n\x1b\x07\x00\u202e"

    def test_a_shops_message_shows_its_control_characters_and_direction_marks_visibly(self):
        self.shop.fail_status, self.shop.fail_message = 500, self.MESSAGE
        doc = {"woo.api.url": self.shop.url + "/", "woo.api.key": "ck_test", "woo.api.secret": "cs_test",
               "woo.api.lastSyncOrders": "", "woo.api.exportPath": self.export_dir}
        self.assertEqual(self.engine.call("listOrders", doc, ipc=self.listener.address), "OK")
        message = json.loads(self.listener.receive_until("listOrdersDone")[-1]["_msg"])["errorMessage"]
        self.assertIn("Meldung des Shops: " + self.SHOWN, message)
        self.assertEqual([c for c in message if c in self.RAW], [])
        log = self.engine.log_text()
        self.assertIn("Meldung des Shops: " + self.SHOWN, log)
        self.assertEqual([c for c in log if c in self.RAW.replace("\n", "")], [])
        # every line at the margin is one of the engine's: none begins with the shop's text
        self.assertEqual([line for line in log.splitlines() if line.startswith("2026-01-01 08:00:00")], [])


class ConnectionTestRedirectTest(EngineTestCase):
    """A connection test succeeds only when the address that got the credentials accepted them."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.shop = FakeShop(key="ck", secret="cs").__enter__()
        cls.open_server = FakeShop(key="ck", secret="cs").__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.shop.close()
        cls.open_server.close()
        super().tearDownClass()

    def test_a_redirect_target_that_never_got_the_credentials_does_not_make_the_test_succeed(self):
        accepts_anyone = raw_answer(b"HTTP/1.1 200 OK\nContent-Type: application/json\nContent-Length: 2\n"
                                    b"Connection: close", b"{}")
        cases = {  # command, its credentials, the path it asks for
            "testWooAPI": ({"woo.api.key": "ck", "woo.api.secret": "cs"}, "/wp-json/wc/v3/system_status"),
            "testRESTAPI": ({"woo.api.restUsr": "admin", "woo.api.restPwd": "app pass 1234"},
                            "/wp-json/wp/v2/users/me"),
        }
        for command, (credentials, path) in cases.items():
            with self.subTest(command):
                self.shop.reset()
                self.open_server.reset()
                self.shop.routes[path] = redirect_to(self.open_server.url + path)
                self.open_server.routes[path] = accepts_anyone
                result = self.engine.call(command, dict(credentials, **{"woo.api.url": self.shop.url}))
                self.assertNotEqual(result, "OK")
                self.assertIn("weitergeleitet", result)
                self.assertEqual(self.open_server.requests, [])


if __name__ == "__main__":
    unittest.main()
