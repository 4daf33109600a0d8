"""The engine's HTTP server: API requests, manual pages, pid file and shutdown."""
import codecs
import collections
import errno
import heapq
import html
import http.server
import io
import json
import logging
import mimetypes
import os
import selectors
import signal
import socket
import sys
import threading
import time
import urllib.parse

from . import ENGINE_NAME, ENGINE_VERSION, PROTOCOL_VERSION
from .commands import load_commands
from .commands.orders import clear_configured_export_leftovers
from .context import CommandError, EngineContext
from .files import atomic_write_bytes, clear_stale_temp_files, is_link, log_to_file, read_bounded, set_aside
from .protocol import Messenger, dumps, reply_document, same_token, well_formed
from .settings import engine_seconds

API_PATH = "/_python-engine-v2-api/"
# The program hands the engine its token and its own process id in the environment: a command line
# can be read by every account on the computer, a process's environment only by its own.
TOKEN_VARIABLE = "QUORIX_ENGINE_TOKEN"
PROGRAM_PID_VARIABLE = "QUORIX_PROGRAM_PID"
BIND_HOST = "127.0.0.1"

# What a request may cost. The request line carries the whole configuration document, and with the
# order fetch the numbers of the kept and the exported orders: some hundred kilobytes for tens of
# thousands of orders, percent-encoded. Each connection's request head is read by one thread for all
# of them; a connection that sends slowly holds no thread, and its unfinished head is bounded.
MAX_REQUEST_LINE = 4 * 1024 * 1024
MAX_HEADERS = 64 * 1024  # the header lines after it
MAX_HEAD = MAX_REQUEST_LINE + MAX_HEADERS
# Bytes of request heads held at once (read, waiting or being answered); beyond it the largest
# unfinished one is dropped.
HEAD_BUDGET = 48 * 1024 * 1024
# Connections held at once; a new one beyond it takes the place of a request without the token that
# waits for a worker, else of one that has shown it is not the owner's (answered without the token,
# and closing or idle or still taking its answer), else of the one that came first of those waiting
# for their first request (once what it has sent is read: a request with the token goes on). Each of
# these is kept in its order as it came, so that making room costs the same whatever is held; a new
# connection that has ended already (reset at once) is let go without taking anyone's place. The
# owner's requests are answered before the others'.
MAX_CONNECTIONS = 256
# Connections accepted in one round of the reading thread, before it reads those that have sent
# something: a stream of new connections never keeps it from the others (the owner's among them).
ACCEPTS_AT_ONCE = 32
# Bytes read from a connection in one round of the reading thread: PIECE. One whose head names the
# engine's token (the owner's, whose requests come whole and at once) is read on, LONG_PIECE at a
# time, as long as its head comes. What strangers send, however fast, costs the reading thread a
# piece of each a round.
PIECE = 16 * 1024
LONG_PIECE = 256 * 1024
# Of those waiting for their first request, the first to come is given up once what it has sent is
# read, unless a whole piece of it was waiting (a long head sent faster than it is read: the owner's
# long request on its way); then the next is looked at, up to ROOM_TRIES. One that came less than
# YOUNG seconds ago is not given up either (its client may not have had its turn to send yet). While
# every connection is such a one, being answered or the owner's, no new one is accepted (those that
# come wait in the system's queue), and accepting is tried again once one has gone or after YOUNG
# seconds. (Heads sent fast cannot hold their places for long: they end, or the budget of bytes held
# gives up the largest.)
ROOM_TRIES = 4
YOUNG = 0.05
# Threads that answer complete requests; requests longer than BIG_REQUEST (each takes a few copies of
# its text) are answered BIG_AT_ONCE at a time, and those that do not name the engine's token
# OTHERS_AT_ONCE at a time (more would only take the reading thread's turns: the engine's threads
# share one interpreter).
WORKERS = 8
OTHERS_AT_ONCE = 2
BIG_REQUEST = 256 * 1024
BIG_AT_ONCE = 2
# A request for the API is read (its request line and headers parsed, its query decoded, its JSON
# parsed) only when it names the engine's token: the token is looked for in the request as it came,
# whatever its length, before anything of it is decoded (the program writes the token's hexadecimal
# digits as they are). Requests of others cost the engine that look and a short refusal.
API_PATH_BYTES = API_PATH.rstrip("/").encode("ascii")
# Bytes of answers that their clients have not taken yet, for connections that never named the
# engine's token; beyond it the one with the most is dropped. (A connection's next request is
# answered only once its last answer is out: each holds one answer at most.)
UNSENT_BUDGET = 16 * 1024 * 1024
# Seconds: for a request head once it has begun, for a kept connection to send its next request,
# for an answer to be taken (written by the reading thread meanwhile, no worker waits for it).
HEAD_TIME = engine_seconds("QUORIX_HEAD_SECONDS", 60.0)
IDLE_TIME = 300.0
SEND_TIME = engine_seconds("QUORIX_SEND_SECONDS", 60.0)
# After its last answer a connection is closed once its client has read it: what the client still
# sends meanwhile is read and dropped for up to this long (a close with unread bytes would throw
# the answer away).
LINGER_TIME = 2.0
MAX_DOC_PATH = 2048
# A manual page or one of its pictures (read as a plain file: a named pipe in the manual's folder
# would hold a worker for good)
MAX_PAGE_BYTES = 64 * 1024 * 1024
# The exit code when the port the program named is taken (PortTakenExitCode of the program)
PORT_TAKEN_EXIT = 5
INVALID_CHARACTERS = ("ERROR: Die Anfrage enthält ungültige Zeichen (ein Nullzeichen oder ein unvollständiges "
                      "Unicode-Zeichen) und wurde nicht ausgeführt.")

log = logging.getLogger("quorix.server")


def system_backlog():
    """The longest queue of connections the system keeps for a listening socket: Linux names it in
    /proc (and cuts a longer one asked for to it); elsewhere the system's own constant."""
    try:
        with open("/proc/sys/net/core/somaxconn", "rb") as fh:
            return max(socket.SOMAXCONN, int(fh.read(32)))
    except (OSError, ValueError):
        return socket.SOMAXCONN


def pid_file_path(script_path):
    """main.pyc / main.py -> main.pid beside it."""
    base, ext = os.path.splitext(script_path)
    if ext.lower() in (".pyc", ".py"):
        return base + ".pid"
    return script_path + ".pid"


class PidFileError(Exception):
    """The pid file cannot be written; str() says why in German, naming the file."""


def write_pid_file(path, pid):
    """Writes the pid file (through a temporary file renamed into its place: a link or a named pipe
    there is replaced, never followed or waited for). A folder in its place is set aside unchanged
    first, and the log says so; PidFileError when it cannot be written all the same."""
    data = str(pid).encode("ascii")
    try:
        atomic_write_bytes(path, data)
        return
    except OSError as exc:
        if not os.path.isdir(path) or is_link(path):
            raise PidFileError("Die Datei %s, mit der die Script-Engine meldet, dass sie bereit ist, lässt sich nicht "
                               "schreiben: %s" % (path, exc.strerror or exc)) from exc
    try:
        aside = set_aside(path)
        log.warning("An der Stelle der Datei %s stand ein Ordner. Er wurde unverändert als %s beiseitegelegt.",
                    path, aside)
        atomic_write_bytes(path, data)
    except OSError as exc:
        raise PidFileError("An der Stelle der Datei %s, mit der die Script-Engine meldet, dass sie bereit ist, steht "
                           "ein Ordner. Er lässt sich nicht beiseitelegen: %s" % (path, exc.strerror or exc)) from exc


def remove_pid_file(path, pid):
    """Removes the pid file only while it still names this process."""
    try:
        if read_bounded(path, 64).decode("ascii", "replace").strip() != str(pid):
            return
        os.remove(path)
    except (OSError, ValueError):
        pass


def parse_data_parameter(query):
    """The JSON text of "data=" in the query (percent-decoded; "+" stays "+")."""
    start = 0
    while True:
        end = query.find("&", start)
        end = len(query) if end < 0 else end
        sep = query.find("=", start, end)
        # a name longer than the longest spelling of "data" is not read at all
        if 0 <= sep - start <= 32 and urllib.parse.unquote(query[start:sep]) == "data":
            return percent_decoded(query, sep + 1, end)
        if end == len(query):
            return None
        start = end + 1


def percent_decoded(text, start=0, stop=None, piece=65536):
    """urllib.parse.unquote(text[start:stop]) (UTF-8, strict), taken piece by piece: a long text
    never makes a list of all of its escapes at once."""
    stop = len(text) if stop is None else stop
    if text.find("%", start, stop) < 0:
        return text[start:stop]
    parts = []
    while start < stop:
        end = min(stop, start + piece)
        cut = text.find("%", max(start, end - 2), end)
        if cut > start and end < stop:
            end = cut  # an escape is never cut in two
        parts.append(urllib.parse.unquote_to_bytes(text[start:end]))
        start = end
    return b"".join(parts).decode("utf-8", "strict")


def api_query_length(head):
    """The length of the query of a request head (as it came) that asks for the API; None for a head
    whose request line does not name the API's path."""
    line_end = head.find(b"\n", 0, MAX_REQUEST_LINE + 1)
    line_end = len(head) if line_end < 0 else line_end
    at = head.find(API_PATH_BYTES, 0, line_end)
    if at < 0:
        return None
    mark = head.find(b"?", at, line_end)
    if mark < 0:
        return 0
    end = head.find(b" ", mark, line_end)
    return (line_end if end < 0 else end) - mark - 1


def bad_text(value):
    """Whether a parsed JSON value holds a text (key or value) with a NUL or a lone surrogate."""
    pending = [value]
    while pending:
        item = pending.pop()
        if isinstance(item, str):
            if "\x00" in item:
                return True
            try:
                item.encode("utf-8")
            except UnicodeEncodeError:
                return True
        elif isinstance(item, dict):
            pending.extend(item.keys())
            pending.extend(item.values())
        elif isinstance(item, list):
            pending.extend(item)
    return False


def shown(text):
    """A text from a request as it goes into the log: control characters escaped, so it stays one line."""
    return json.dumps(str(text), ensure_ascii=False)[1:-1]


class _Connection:
    """A connection the reading thread holds: its next request head is being read, or the rest of
    an answer is being written as the client takes it."""

    __slots__ = ("sock", "address", "buffer", "since", "begun", "closing", "owner", "unsent", "unsent_bytes",
                 "after", "answered", "names_token", "last_byte", "kind")

    def __init__(self, sock, address):
        self.sock = sock
        self.address = address
        self.kind = None  # the server's queue of held connections it stands in
        self.owner = False  # one of its requests named the engine's token
        self.answered = False  # one of its requests was answered
        self.unsent = None  # the answer's pieces not yet taken by the client (while writing)
        self.unsent_bytes = 0
        self.after = None  # while writing: what the connection does once the answer is out
        self.read_next(b"")

    def read_next(self, buffer, closing=False):
        self.buffer = bytearray(buffer)
        self.since = time.monotonic()  # waiting for a request (or for the client to take the answer) since
        self.begun = self.since if buffer else None  # the head's first byte came
        self.last_byte = self.begun  # and its last one so far
        self.closing = closing  # answered for the last time: what comes is dropped
        self.unsent, self.unsent_bytes, self.after = None, 0, None
        self.names_token = False  # the head read so far holds the engine's token as it is written

    def stranger(self):
        """Whether the connection has shown it is not the owner's: answered without the token and
        not naming it in what it sends now."""
        return self.answered and not self.owner and not self.names_token

    def room_kind(self):
        """Which of the held connections it is, in the order they are given up for a new one: one that
        has shown it is not the owner's and is closing, idle after its answer, taking its answer or
        sending its next request; one waiting for its first request; one of the owner's."""
        if self.stranger():
            if self.closing:
                return KIND_CLOSING
            if self.unsent is not None:
                return KIND_TAKING
            return KIND_IDLE if self.begun is None else KIND_SENDING
        return KIND_OWNER if self.answered or self.names_token else KIND_FIRST


KIND_CLOSING, KIND_IDLE, KIND_TAKING, KIND_SENDING, KIND_FIRST, KIND_OWNER = range(6)
STRANGER_KINDS = (KIND_CLOSING, KIND_IDLE, KIND_TAKING, KIND_SENDING)


# The reading thread's counts at the end, by name: connections accepted, ended before they were held, held;
# times room was made by reading connections, the most read for it; requests with the token answered, those of
# them that waited while a worker took a request without it, the most such for one
READING_COUNTS = ("accepted", "ended at once", "held", "room made", "most read", "owner answered",
                  "owner after others", "most others before owner")


class _WorkQueue:
    """Complete requests for the workers: those that name the engine's token first. The others wait
    in their order and are answered OTHERS_AT_ONCE at a time, a new one only while the reading thread
    has nothing to do (the engine's threads share one interpreter: answering them while connections
    wait to be read would make every step of the reading thread wait its turn, and so the owner's
    requests behind them); the one waiting longest can be taken out for a new connection.

    Each item goes with the number of requests without the token taken before it came: an item
    taken comes with the number of those taken while it waited."""

    def __init__(self):
        self._owner = collections.deque()  # (item, others taken before it came)
        self._others = collections.deque()
        self._others_answered = 0  # by workers now
        self._others_taken = 0  # by workers, ever
        self._reader_idle = True
        self._ready = threading.Condition(threading.Lock())

    def reader_idle(self, idle):
        """The reading thread waits for something to do (True), or has it (False)."""
        with self._ready:
            self._reader_idle = idle
            if idle and self._others:
                self._ready.notify_all()

    def put(self, item, owner):
        with self._ready:
            (self._owner if owner else self._others).append((item, self._others_taken))
            self._ready.notify_all()

    def stop(self, workers):
        """Makes each of the workers end once it takes its next item."""
        with self._ready:
            for _ in range(workers):
                self._owner.appendleft((None, self._others_taken))
            self._ready.notify_all()

    def get(self):
        """(the next item, whether it is the owner's, how many requests without the token workers took
        while it waited); an item without the token is done() once answered."""
        with self._ready:
            while not self._owner and not (self._others and self._reader_idle and
                                           self._others_answered < OTHERS_AT_ONCE):
                self._ready.wait()
            if self._owner:
                item, before = self._owner.popleft()
                return item, True, self._others_taken - before
            self._others_answered += 1
            item, before = self._others.popleft()
            self._others_taken += 1
            return item, False, self._others_taken - 1 - before

    def done(self):
        """An item without the token has been answered."""
        with self._ready:
            self._others_answered -= 1
            self._ready.notify_all()

    def take_longest_waiting_other(self):
        """The request without the token that waits longest, taken out; None when there is none."""
        with self._ready:
            return self._others.popleft()[0] if self._others else None


def finds_token(buffer, tokens, start=0):
    """Whether buffer (from start) holds one of tokens (bytes)."""
    return any(buffer.find(token, start) >= 0 for token in tokens)


def head_end(buffer, start=0):
    """Where the request head in buffer ends (after its empty line), -1 when it has not ended yet."""
    ends = []
    crlf = buffer.find(b"\r\n\r\n", start)
    if crlf >= 0:
        ends.append(crlf + 4)
    lf = buffer.find(b"\n\n", start)
    if lf >= 0:
        ends.append(lf + 2)
    return min(ends) if ends else -1


def send_some(sock, pieces):
    """Sends from the front of pieces (memoryviews) what the non-blocking socket takes now; returns
    the bytes sent. What was sent leaves pieces."""
    sent = 0
    try:
        while pieces:
            n = sock.send(pieces[0])
            sent += n
            if n < pieces[0].nbytes:
                pieces[0] = pieces[0][n:]
            else:
                pieces.popleft()
    except (BlockingIOError, InterruptedError):
        pass
    return sent


class _AnswerWriter(io.BufferedIOBase):
    """The answer's stream. What is written is kept; flush() sends what the client takes at once,
    and the server's reading thread writes the rest as the client reads: a client that does not
    read holds no worker."""

    def __init__(self, sock):
        self._sock = sock
        self.pending = collections.deque()

    def writable(self):
        return True

    def write(self, data):
        view = memoryview(data if isinstance(data, bytes) else bytes(data)).cast("B")
        if view.nbytes:
            self.pending.append(view)
        return view.nbytes

    def flush(self):
        try:
            send_some(self._sock, self.pending)
        except OSError:
            pass  # gone: the reading thread finds out and drops the connection

    def fileno(self):
        return self._sock.fileno()


class EngineHTTPServer(http.server.HTTPServer):
    """The engine's HTTP server on 127.0.0.1.

    One thread (serve_forever) reads the request heads of all connections at once and writes the
    answers that the clients did not take at once; a complete head goes to one of a few worker
    threads, which answers it; a connection kept alive comes back for its next request. Connections
    that send or read slowly or never hold no thread; the heads held at once, the answers waiting for
    their clients, the connections and the big requests answered at once are bounded, and the
    engine's owner, whose requests come whole and at once, is answered meanwhile. No client's doing
    ends the server: a fault in serving one connection drops that connection."""

    def __init__(self, engine, port):
        self.engine = engine
        self._held_conns = {}  # socket -> _Connection, held by the reading thread
        # the same, by kind (_Connection.room_kind), each in the order they came to it
        self._kinds = [collections.OrderedDict() for _ in range(KIND_OWNER + 1)]
        self._open = 0  # connections: held by the reading thread, waiting for a worker, being answered
        self._held = 0  # bytes of request heads held
        self._unsent = 0  # bytes of answers waiting for clients that never showed the token
        self._lock = threading.Lock()
        self._returned = collections.deque()  # (connection, unsent answer, bytes after the head or None)
        self._work = _WorkQueue()
        # the engine's token as the program writes it into its requests (and in capitals)
        self._tokens = tuple({engine.token.encode("utf-8", "replace"), engine.token.lower().encode("utf-8", "replace"),
                              engine.token.upper().encode("utf-8", "replace")})
        self._token_reach = max(len(token) for token in self._tokens)
        self._big = threading.BoundedSemaphore(BIG_AT_ONCE)
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._wake_w.setblocking(False)
        self._stop = threading.Event()
        self._stopped = threading.Event()
        self._workers = []
        self._next_expiry = 0.0
        self._accepting = True
        self._accept_again = 0.0  # while not accepting: when to try again
        self._dropped = 0
        self._dropped_said = 0.0
        # the largest unfinished heads, for the budget of bytes held: (without the token?, -bytes, n, connection),
        # an entry for each read; those that no longer tell a connection's state are passed over
        self._largest = []
        self._entries = 0
        # what the reading thread did, for the log line at its end: connections accepted, ended before
        # they were held, held; times room was made by reading connections, the most read for one
        self.counts = collections.Counter()
        # the owner's turn at the workers, for the same line: requests answered that showed the token,
        # those of them that waited while a worker took a request without it, the most such for one
        self.owner_turns = collections.Counter()
        # connections the system keeps for the reading thread to accept: a full queue would make a new
        # one wait for the system's retry (a second and more)
        self.request_queue_size = system_backlog()
        super().__init__((BIND_HOST, port), EngineRequestHandler)  # closes what is made above when it fails

    def reading_counts(self):
        """What the reading thread did and the owner's turns at the workers so far, by the names of
        READING_COUNTS (the log gets them at the end, in a sentence and as a JSON object)."""
        counts = self.counts
        with self._lock:
            turns = dict(self.owner_turns)
        return dict(zip(READING_COUNTS, (
            counts["accepted"], counts["ended at once"], counts["held"], counts["room made by reading"],
            counts["most read for room"], turns.get("answered", 0), turns.get("after others", 0),
            turns.get("most others before", 0))))

    def handle_error(self, request, client_address):
        # Into the engine's log, not onto stderr.
        log.exception("request from %s failed", client_address[0] if client_address else "?")

    # -- the reading thread ---------------------------------------------------
    def serve_forever(self, poll_interval=0.5):
        self._stopped.clear()
        self._workers = [threading.Thread(target=self._work_loop, name="http-%d" % n, daemon=True)
                         for n in range(WORKERS)]
        for worker in self._workers:
            worker.start()
        self.socket.setblocking(False)
        sel = selectors.DefaultSelector()
        sel.register(self.socket, selectors.EVENT_READ)
        sel.register(self._wake_r, selectors.EVENT_READ)
        try:
            while not self._stop.is_set():
                ready = sel.select(0)
                if not ready:
                    self._work.reader_idle(True)
                    ready = sel.select(poll_interval)
                    self._work.reader_idle(False)
                for key, _events in ready:
                    if key.fileobj is self.socket:
                        self._guarded(self._accept, sel)
                    elif key.fileobj is self._wake_r:
                        self._drain_wake()
                    elif self._held_conns.get(key.fileobj) is key.data:
                        # (not dropped or handed on earlier in this round)
                        self._guarded(self._serve, sel, key.data)
                self._guarded(self._take_back, sel)
                self._guarded(self._expire, sel)
                if not self._accepting and (self._open < MAX_CONNECTIONS or time.monotonic() >= self._accept_again):
                    self._accepting = True
                    sel.register(self.socket, selectors.EVENT_READ)
        finally:
            for conn in list(self._held_conns.values()):
                self._drop(sel, conn)
            sel.close()
            counts = self.reading_counts()
            log.info("connections: %d accepted, %d of them ended before they were held, %d held; room made by "
                     "reading connections %d times, at most %d read for it; %d requests with the token answered, "
                     "%d of them waited while a worker took one without it, at most %d such for one",
                     *(counts[name] for name in READING_COUNTS))
            log.info("reading counts: %s", json.dumps(counts, sort_keys=True))
            self._work.stop(len(self._workers))
            self._stopped.set()

    def _guarded(self, step, sel, conn=None):
        """One step of the reading thread; a fault in it drops the connection it served, never the server."""
        try:
            if conn is None:
                step(sel)
            else:
                step(sel, conn)
        except Exception:  # noqa: BLE001 - no client's doing may end the server
            log.exception("serving a connection failed")
            if conn is not None:
                self._give_up(sel, conn)

    def _give_up(self, sel, conn):
        """Closes a connection whose serving failed, wherever it stood."""
        if self._held_conns.get(conn.sock) is conn:
            self._drop(sel, conn)
        elif conn.sock.fileno() != -1:
            self._close(conn.sock)

    def _serve(self, sel, conn):
        if conn.unsent is not None:
            self._write(sel, conn)
        else:
            self._read(sel, conn)

    def shutdown(self):
        """Ends serve_forever and waits for it (from another thread)."""
        self._stop.set()
        self._wake()
        self._stopped.wait()

    def server_close(self):
        super().server_close()
        for sock in (self._wake_r, self._wake_w):
            sock.close()

    def _wake(self):
        try:
            self._wake_w.send(b"x")
        except OSError:
            pass  # full (it wakes anyway) or closed

    def _drain_wake(self):
        try:
            while self._wake_r.recv(4096):
                pass
        except OSError:
            pass

    def _count(self, connections=0, held=0, unsent=0):
        with self._lock:
            self._open += connections
            self._held += held
            self._unsent += unsent

    def _close(self, sock, held=0):
        try:
            sock.close()
        except OSError:
            pass
        self._count(-1, -held)

    def _release(self, sel, conn):
        """Takes a connection out of the reading thread's hands (dropped or handed to a worker)."""
        del self._held_conns[conn.sock]
        del self._kinds[conn.kind][conn.sock]
        conn.kind = None
        try:
            sel.unregister(conn.sock)
        except (KeyError, ValueError):
            pass
        if conn.unsent_bytes and not conn.owner:
            self._count(unsent=-conn.unsent_bytes)
        conn.unsent, conn.unsent_bytes = None, 0

    def _drop(self, sel, conn):
        """Closes a connection the reading thread holds, without (the rest of) an answer; one that is
        gone already stays gone."""
        if self._held_conns.get(conn.sock) is not conn:
            return
        self._release(sel, conn)
        self._close(conn.sock, len(conn.buffer or b""))

    def _dropped_one(self, why):
        self._dropped += 1
        now = time.monotonic()
        if now - self._dropped_said >= 60.0:
            log.warning("%d connections dropped (%s)", self._dropped, why)
            self._dropped, self._dropped_said = 0, now

    def _make_room(self, sel):
        """Gives up one connection for a new one; False when none can be given up (every connection
        is the owner's, being answered, or came just now). First a request without the token that
        waits for a worker (the worker is spared its answer); then a connection that has shown it is
        not the owner's: closing, idle after its answer, taking its answer, sending its next request,
        in that order, the one that came to it first; then of those waiting for their first request
        the one that came first, once what it has sent is read (a request that names the token goes
        on, one that does not is given up). The owner's are never given up. Whatever the engine
        holds, this reads a few connections at most."""
        if self._drop_waiting_stranger():
            return True  # (a worker is spared its answer)
        for kind in STRANGER_KINDS:
            if self._kinds[kind]:
                self._drop(sel, next(iter(self._kinds[kind].values())))
                return True
        first = self._kinds[KIND_FIRST]
        tried = []
        now = time.monotonic()
        for look in range(ROOM_TRIES):
            if not first:
                break
            conn = next(iter(first.values()))
            if conn in tried or now - conn.since < YOUNG:
                break  # (those after a young one are younger still)
            if look == 0:
                self.counts["room made by reading"] += 1
            self.counts["most read for room"] = max(self.counts["most read for room"], look + 1)
            got = self._read(sel, conn)
            if conn.sock.fileno() == -1:
                return True  # it had ended
            if self._held_conns.get(conn.sock) is not conn:
                # its request went to the workers: one without the token that waits there is given up
                if not conn.names_token and self._drop_waiting_stranger():
                    return True
                continue
            if conn.kind != KIND_FIRST:
                continue  # it named the token
            if got < PIECE:
                self._drop(sel, conn)  # it sends slowly, or not at all
                return True
            first.move_to_end(conn.sock)  # still coming quickly: looked at again later
            tried.append(conn)
        return False

    def _drop_waiting_stranger(self):
        """Gives up the request without the token that waits longest for a worker; False when none waits."""
        item = self._work.take_longest_waiting_other()
        if item is None:
            return False
        conn, _head, _rest, _oversize, held = item
        self._close(conn.sock, held)
        return True

    def _accept(self, sel):
        for _ in range(ACCEPTS_AT_ONCE):
            try:
                sock, address = self.socket.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError as exc:  # no file handle left, for one
                self._dropped_one("not accepted: %s" % exc)
                self._make_room(sel)
                return
            self._count(1)
            self.counts["accepted"] += 1
            try:
                sock.setblocking(False)
                # What it sent already is read now: one that has ended (reset, or closed without a
                # request) is never held and takes no other's place.
                data = self._receive(sock)
            except Exception:  # noqa: BLE001
                self._close(sock)
                raise
            if data == b"":
                self._close(sock)
                self.counts["ended at once"] += 1
                continue
            full = False
            while self._open > MAX_CONNECTIONS and not full:  # (one held past the bound while full goes too)
                full = not self._make_room(sel)
                if not full:
                    self._dropped_one("too many connections")
            conn = _Connection(sock, address)
            self.counts["held"] += 1
            try:
                self._hold(sel, conn, selectors.EVENT_READ)
            except Exception:  # noqa: BLE001 - e.g. closed by the peer at once
                if conn.kind is not None:
                    self._release(sel, conn)
                self._close(sock)
                raise
            if data:
                self._take(sel, conn, data)
                if conn.names_token and self._held_conns.get(conn.sock) is conn:
                    self._read(sel, conn)  # the rest of the owner's long request
            if full:
                # held (one past the bound) as it was accepted already; the next wait in the queue
                self._accepting = False
                self._accept_again = time.monotonic() + YOUNG
                sel.unregister(self.socket)
                return

    @staticmethod
    def _receive(sock, size=PIECE):
        """What the non-blocking socket has for us: bytes, b"" once it has ended, None when nothing came yet."""
        try:
            return sock.recv(size)
        except (BlockingIOError, InterruptedError):
            return None
        except OSError:
            return b""

    def _hold(self, sel, conn, events):
        """The reading thread takes the connection in hand (to read its next request or write its answer)."""
        self._held_conns[conn.sock] = conn
        self._file(conn)
        sel.register(conn.sock, events, conn)

    def _file(self, conn):
        """Puts a held connection among those of its kind (after its state changed), last of them
        when it comes new to it."""
        kind = conn.room_kind()
        if kind != conn.kind:
            if conn.kind is not None:
                del self._kinds[conn.kind][conn.sock]
            self._kinds[kind][conn.sock] = conn
            conn.kind = kind

    def _read_next(self, sel, conn, buffer=b"", closing=False):
        """The connection's next request head is read (buffer: what came after the last one)."""
        conn.read_next(b"", closing)
        self._hold(sel, conn, selectors.EVENT_READ)
        if buffer:
            self._take(sel, conn, buffer)

    def _read(self, sel, conn):
        """Reads what the connection sent, a piece (one that names the engine's token: all of its
        head that has come); returns how many bytes came."""
        got = 0
        while True:
            size = LONG_PIECE if conn.names_token and len(conn.buffer) >= PIECE else PIECE
            data = self._receive(conn.sock, size)
            if data is None:
                return got
            if not data:
                self._drop(sel, conn)
                return got
            self._take(sel, conn, data)
            got += len(data)
            if len(data) < size or not conn.names_token or self._held_conns.get(conn.sock) is not conn:
                return got

    def _take(self, sel, conn, data):
        """Adds what a held connection sent to its request head; a complete head goes to the workers."""
        if conn.closing:
            return
        conn.last_byte = time.monotonic()
        before = len(conn.buffer)
        start = max(0, before - 3)
        conn.buffer += data
        self._count(held=len(data))
        if not conn.names_token:  # looked for in what came, with the end of what came before
            conn.names_token = finds_token(conn.buffer, self._tokens, max(0, before - self._token_reach))
        if conn.begun is None:
            conn.begun = conn.last_byte
            self._file(conn)
        elif conn.names_token and conn.kind != KIND_OWNER:
            self._file(conn)
        end = head_end(conn.buffer, start)
        if end >= 0:
            self._dispatch(sel, conn, end)
        elif len(conn.buffer) > MAX_HEAD:
            self._dispatch(sel, conn, MAX_HEAD + 1, oversize=True)
        else:
            self._note_size(conn)
            while self._held > HEAD_BUDGET:
                # the largest of those without the token, while there are any
                largest = self._take_largest()
                if largest is None:
                    break
                self._drop(sel, largest)
                self._dropped_one("too many request bytes at once")

    def _note_size(self, conn):
        """Records the size of a held connection's unfinished head among the largest. Entries that tell
        an earlier state are passed over when they come to the top, and all are made anew once they
        are more than twice as many as the connections held: each read costs the same whatever is held."""
        self._entries += 1
        heapq.heappush(self._largest, (conn.names_token, -len(conn.buffer), self._entries, conn))
        if len(self._largest) > 2 * len(self._held_conns) + 64:
            self._largest = []
            for c in self._held_conns.values():
                if c.buffer and c.unsent is None and not c.closing:
                    self._entries += 1
                    self._largest.append((c.names_token, -len(c.buffer), self._entries, c))
            heapq.heapify(self._largest)

    def _take_largest(self):
        """The held connection with the largest unfinished head, those without the token first; None
        when none holds bytes."""
        while self._largest:
            names_token, size, _n, conn = heapq.heappop(self._largest)
            if (self._held_conns.get(conn.sock) is conn and conn.buffer is not None and len(conn.buffer) == -size
                    and conn.names_token == names_token and size):
                return conn
        return None

    def _dispatch(self, sel, conn, end, oversize=False):
        """Hands a complete head (or the start of one too long) to the workers."""
        self._release(sel, conn)
        held = len(conn.buffer)
        head, conn.buffer = conn.buffer, None  # handed on as it is, not copied
        rest = b"" if oversize else bytes(head[end:])
        del head[end:]
        self._work.put((conn, head, rest, oversize, held), conn.owner or conn.names_token)

    def _take_back(self, sel):
        while self._returned:
            conn, unsent, rest = self._returned.popleft()
            if self._stop.is_set():
                self._close(conn.sock)
            elif unsent:
                self._guarded(lambda sel_, conn_: self._write_rest(sel_, conn_, unsent, rest), sel, conn)
            else:
                self._guarded(lambda sel_, conn_: self._answered(sel_, conn_, rest), sel, conn)

    def _write_rest(self, sel, conn, unsent, rest):
        """Writes the rest of an answer as its client takes it; then the connection goes on (rest)."""
        conn.since = time.monotonic()
        conn.unsent, conn.after = unsent, rest
        conn.unsent_bytes = sum(piece.nbytes for piece in unsent)
        if not conn.owner:
            self._count(unsent=conn.unsent_bytes)
        self._hold(sel, conn, selectors.EVENT_WRITE)
        while self._unsent > UNSENT_BUDGET:
            largest = max((c for c in self._held_conns.values() if c.unsent_bytes and not c.owner),
                          key=lambda c: c.unsent_bytes, default=None)
            if largest is None:
                break
            self._drop(sel, largest)
            self._dropped_one("too many answers not taken at once")

    def _write(self, sel, conn):
        try:
            sent = send_some(conn.sock, conn.unsent)
        except OSError:
            self._drop(sel, conn)
            return
        conn.unsent_bytes -= sent
        if not conn.owner:
            self._count(unsent=-sent)
        if not conn.unsent:
            rest = conn.after
            self._release(sel, conn)
            self._answered(sel, conn, rest)

    def _answered(self, sel, conn, rest):
        """The answer is out: the connection's next request is read, or after its last answer it is
        closed once its client has read it (rest None)."""
        if rest is not None:
            self._read_next(sel, conn, rest)
            return
        try:
            conn.sock.shutdown(socket.SHUT_WR)  # the answer is whole: the client reads to its end
        except OSError:
            self._close(conn.sock)
            return
        self._read_next(sel, conn, closing=True)

    def _expire(self, sel):
        now = time.monotonic()
        if now < self._next_expiry:
            return
        self._next_expiry = now + 0.5
        for conn in list(self._held_conns.values()):
            if conn.unsent is not None:
                over = now - conn.since > SEND_TIME
            elif conn.closing:
                over = now - conn.since > LINGER_TIME
            elif conn.begun is not None:
                over = now - conn.begun > HEAD_TIME
            else:
                over = now - conn.since > IDLE_TIME
            if over:
                self._drop(sel, conn)

    # -- the workers ----------------------------------------------------------
    def _work_loop(self):
        while True:
            item, owner, others_before = self._work.get()
            if item is None:
                return
            try:
                self._work_on(item, others_before)
            finally:
                if not owner:
                    self._work.done()

    def _work_on(self, item, others_before=0):
        """Answers one complete request (a connection and its head); others_before: the requests
        without the token that workers took while it waited for one."""
        conn, head, rest, oversize, held = item
        handler = None  # no answer was made
        try:
            # (a long request without the token is refused unread: it takes no slot of the big ones)
            big = len(head) > BIG_REQUEST and conn.names_token
            if big:
                self._big.acquire()
            try:
                handler = self.RequestHandlerClass(conn.sock, conn.address, self, head, oversize,
                                                   conn.names_token)
            finally:
                if big:
                    self._big.release()
        except Exception:  # noqa: BLE001 - one broken request must not end a worker
            self.handle_error(conn.sock, conn.address)
        finally:
            head = None
        if handler is None or self._stop.is_set():
            self._close(conn.sock, held)
            self._wake()  # (there is room for a new connection)
            return
        if handler.token_shown:
            with self._lock:
                self.owner_turns["answered"] += 1
                self.owner_turns["after others"] += others_before > 0
                self.owner_turns["most others before"] = max(self.owner_turns["most others before"], others_before)
        conn.owner = conn.owner or handler.token_shown
        conn.answered = True
        self._count(held=-held)
        self._returned.append((conn, handler.wfile.pending, None if handler.close_connection else rest))
        self._wake()


class EngineRequestHandler(http.server.BaseHTTPRequestHandler):
    """Answers one request whose head the server has read already (head); the connection's own
    socket takes the answer."""

    server_version = "%s/%s" % (ENGINE_NAME, ENGINE_VERSION)
    protocol_version = "HTTP/1.1"

    def __init__(self, request, client_address, server, head=b"", oversize=False, names_token=True):
        self.head = head
        self.oversize = oversize
        self.names_token = names_token  # the head holds the engine's token as it is written
        super().__init__(request, client_address, server)

    def setup(self):
        self.connection = self.request
        # Headers and body go out as separate writes; without this a kept-alive
        # connection waits for the peer's delayed acknowledgement on every reply.
        try:
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, True)
        except OSError:
            pass
        self.rfile = io.BytesIO()  # the head to parse: made by take_long_query
        self.long_query = None
        self.unread_query = 0  # the length of a long query without the token, which is not read
        self.wfile = _AnswerWriter(self.connection)
        self.token_shown = False  # the request named the engine's token

    def handle(self):
        self.close_connection = True
        if self.oversize:
            self.refuse_head(414 if self.head.find(b"\n", 0, MAX_REQUEST_LINE + 1) < 0 else 431)
            return
        if not self.names_token:
            length = api_query_length(self.head)
            if length is not None:
                self.refuse_unread(length)
                return
        if not self.take_long_query():
            self.refuse_head(414)  # no document path is that long
            return
        self.head = None
        self.handle_one_request()

    def take_long_query(self):
        """Makes the head to parse; False for a long request line that is no request with a query.
        A long request line (the configuration and the order numbers in its query) goes to the
        standard parser without its query, which is kept aside as it is: the parser would copy it
        several times over. One whose head does not hold the engine's token is not even kept: only
        its length is."""
        head = self.head
        line_end = head.find(b"\n", 0, MAX_REQUEST_LINE + 1)
        if line_end <= BIG_REQUEST:
            self.rfile = io.BytesIO(bytes(head))
            return True
        first = head.find(b" ", 0, line_end)
        last = head.rfind(b" ", 0, line_end)
        mark = head.find(b"?", first + 1, last) if 0 < first < last else -1
        if mark < 0 or head.find(b" ", mark, last) >= 0 or head.find(b"\t", mark, last) >= 0:
            return False
        with memoryview(head) as view:
            if self.names_token:
                self.long_query = codecs.latin_1_decode(view[mark + 1:last])[0]
            else:
                self.long_query, self.unread_query = "", last - mark - 1
            self.rfile = io.BytesIO(bytes(view[:mark]) + bytes(view[last:]))
        return True

    def refuse_head(self, code):
        self.requestline = ""
        self.request_version = ""
        self.command = ""
        self.send_error(code)

    # Same as the standard handler, but with room for long request lines, and no body.
    def handle_one_request(self):
        try:
            self.raw_requestline = self.rfile.readline(MAX_REQUEST_LINE + 1)
            if len(self.raw_requestline) > MAX_REQUEST_LINE:
                self.refuse_head(414)
                return
            if not self.raw_requestline:
                self.close_connection = True
                return
            if not self.parse_request():
                return
            if self.headers.get("Transfer-Encoding") or (self.headers.get("Content-Length") or "0").strip() != "0":
                # The engine's requests carry everything in their address: a body is not read.
                self.send_error(413, "Anfragen mit Inhalt werden nicht angenommen.")
                return
            method = getattr(self, "do_" + self.command, None)
            if method is None:
                self.send_error(501, "Unsupported method (%r)" % self.command)
                return
            method()
            self.wfile.flush()
        except (TimeoutError, ConnectionError) as exc:
            self.log_error("connection ended: %s", exc)
            self.close_connection = True

    # Query strings carry the shop's credentials: log the path only. A request
    # line that could not be read has neither path nor method.
    def log_request(self, code="-", size="-"):
        path = (getattr(self, "path", None) or "")[:MAX_DOC_PATH].split("?", 1)[0]
        log.info("%s %s %s", shown(self.command or "-"), shown(path), code)

    def log_error(self, format, *args):  # noqa: A002 - standard signature
        log.warning("http: " + format, *args)

    def log_message(self, format, *args):  # noqa: A002
        pass

    def send_error(self, code, message=None, explain=None):
        # The standard error page repeats the request line; ours does not.
        self.log_request(code)
        if getattr(self, "request_version", "HTTP/0.9") == "HTTP/0.9":
            # A request line that could not be read: still a full answer with status line and headers.
            self.request_version = self.protocol_version
        body = ("<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Fehler %d</title></head>"
                "<body><h1>Fehler %d</h1><p>%s</p></body></html>"
                % (code, code, html.escape(message or self.responses.get(code, ("",))[0]))).encode("utf-8")
        self.send_response_only(code)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if self.long_query is not None:
            query, self.long_query = self.long_query, None
        if path in (API_PATH, API_PATH.rstrip("/")):
            self.handle_api(query)
        else:
            self.handle_doc(path, head_only=False)

    def do_HEAD(self):
        path = self.path.partition("?")[0]
        self.handle_doc(path, head_only=True)

    # -- API ---------------------------------------------------------------
    def send_json(self, status, document, close=False):
        text = dumps(document)
        try:
            body = text.encode("utf-8")
        except UnicodeEncodeError:
            # Half of a character (a lone surrogate, from a file or the shop) in the answer: sent
            # with U+FFFD in its place, never no answer at all.
            log.warning("answer with a lone surrogate sent with U+FFFD in its place")
            body = well_formed(text).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def refuse(self, status, function, code, message):
        self.send_json(status, {
            "_protocolVersion": PROTOCOL_VERSION,
            "_function": function,
            "_error": {"code": code, "message": message},
        })

    def refuse_unread(self, length):
        """The answer to a request for the API that does not name the engine's token, which is not read."""
        self.command, self.path, self.request_version, self.requestline = "GET", API_PATH, self.protocol_version, ""
        log.warning("request of %d characters refused before it was read: wrong token", length)
        self.send_json(403, {
            "_protocolVersion": PROTOCOL_VERSION,
            "_function": "",
            "_error": {"code": "invalid_token", "message": "Zugriff verweigert: ungültiges Token."},
        }, close=True)

    def handle_api(self, query):
        engine = self.server.engine
        if not self.names_token:
            # (a request line the look for the API's path did not find it in: refused unread all the same)
            self.refuse_unread(self.unread_query or len(query))
            return
        try:
            text = parse_data_parameter(query)
            params = json.loads(text) if text is not None else None
        except (UnicodeDecodeError, ValueError, RecursionError):
            params = None
        if not isinstance(params, dict):
            self.refuse(400, "", "bad_request", "Die Anfrage enthält kein gültiges JSON-Objekt im Parameter \"data\".")
            return
        function = params.get("_function")
        if not isinstance(function, str) or not function:
            self.refuse(400, "", "bad_request", "Die Anfrage nennt keine Funktion (\"_function\").")
            return
        if bad_text(function):
            self.refuse(400, "", "bad_request", "Der Funktionsname der Anfrage enthält ungültige Zeichen.")
            return
        if not same_token(params.get("_token"), engine.token):
            log.warning("request for '%s' refused: wrong token", shown(function))
            self.refuse(403, function, "invalid_token", "Zugriff verweigert: ungültiges Token.")
            return
        self.token_shown = True
        version = params.get("_protocolVersion")
        if isinstance(version, bool) or not isinstance(version, (int, float)) or version != PROTOCOL_VERSION:
            self.refuse(400, function, "protocol_version",
                        "Nicht unterstützte Protokollversion: %s" % json.dumps(version))
            return
        if bad_text(params):
            log.warning("request for '%s' refused: NUL or lone surrogate in its parameters", shown(function))
            self.send_json(200, reply_document(function, engine.token, INVALID_CHARACTERS))
            return
        engine.messenger.set_target(params.get("_ipcAddress"), params.get("_ipcPort"))
        for key in ("_protocolVersion", "_function", "_token", "_ipcAddress", "_ipcPort"):
            params.pop(key, None)
        result = engine.call(function, params)
        shutting_down = function == "_shutdown"
        self.send_json(200, reply_document(function, engine.token, result), close=shutting_down)
        if shutting_down:
            self.wfile.flush()  # out before the server stops (the program reads its answers at once)
            engine.begin_shutdown()

    # -- manual pages --------------------------------------------------------
    def handle_doc(self, path, head_only):
        engine = self.server.engine
        if len(path) > MAX_DOC_PATH:
            self.send_error(414)
            return
        try:
            rel = urllib.parse.unquote(path, errors="strict")
        except UnicodeDecodeError:
            self.send_error(400, "Ungültige Adresse.")
            return
        if rel in ("", "/", "/index.html"):
            rel = "/docs/manual/index.html"
        if not rel.startswith("/docs/"):
            self.send_error(404, "Diese Seite gibt es nicht.")
            return
        parts = [p for p in rel[len("/docs/"):].split("/") if p not in ("", ".")]
        if any(p == ".." or "\\" in p or "\x00" in p for p in parts):
            self.send_error(404, "Diese Seite gibt es nicht.")
            return
        root = os.path.realpath(engine.ctx.docs_dir)
        target = os.path.realpath(os.path.join(root, *parts))
        if target != root and not target.startswith(root + os.sep):
            self.send_error(404, "Diese Seite gibt es nicht.")
            return
        if os.path.isdir(target):
            if not rel.endswith("/"):
                self.send_response(301)
                self.send_header("Location", path + "/")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            target = os.path.join(target, "index.html")
        try:
            body = read_bounded(target, MAX_PAGE_BYTES)
        except (OSError, ValueError):
            self.send_error(404, "Diese Seite gibt es nicht.")
            return
        ctype = mimetypes.guess_type(target)[0] or "application/octet-stream"
        if ctype.startswith("text/") or ctype in ("application/javascript", "image/svg+xml"):
            ctype += "; charset=utf-8"
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head_only:
            self.wfile.write(body)


class Engine:
    def __init__(self, script_path, host, port, token):
        self.token = token
        self.messenger = Messenger(token)
        self.ctx = EngineContext(script_path, token, self.messenger, host, port)
        self.commands = load_commands()
        self.httpd = None
        self.pid_file = pid_file_path(self.ctx.script_path)
        self._shutdown_started = threading.Lock()
        self._serving = threading.Lock()  # guards httpd between its creation and a shutdown

    def call(self, function, params):
        handler = self.commands.get(function)
        if handler is None:
            log.warning("unknown function '%s'", shown(function))
            return "ERROR: Unbekannte Funktion \"%s\"." % function
        try:
            return handler(self.ctx, params)
        except CommandError as exc:
            log.warning("function '%s' failed: %s", shown(function), exc.message)
            return "ERROR: %s" % exc.message
        except Exception:  # noqa: BLE001 - a faulty command must not take the engine down
            log.exception("function '%s' raised", shown(function))
            return "ERROR: Interner Fehler bei \"%s\". Details stehen in der Logdatei der Engine." % function

    def clear_stale_files(self):
        """Temporary files that writes cut short by a crash left behind."""
        for folder in (self.ctx.program_dir, self.ctx.python_dir, os.path.join(self.ctx.python_dir, "download")):
            removed = clear_stale_temp_files(folder)
            if removed:
                log.info("%d stale temporary files removed from %s", removed, folder)
        # the export folder may be a share that answers slowly: the engine serves meanwhile
        self.ctx.background("export leftovers", clear_configured_export_leftovers, self.ctx)

    def serve(self):
        httpd = EngineHTTPServer(self, self.ctx.port)
        with self._serving:
            self.httpd = httpd
            ended_before = self.ctx.shutdown_requested.is_set()
        if ended_before:
            # The program ended (or a signal came) before the engine served: no pid file, no requests.
            httpd.server_close()
            self.messenger.close()
            log.info("engine stopped before it served")
            return
        self.clear_stale_files()
        self.ctx.port = self.httpd.server_address[1]
        try:
            write_pid_file(self.pid_file, os.getpid())
        except PidFileError:
            self.ctx.shutdown_requested.set()
            httpd.server_close()
            self.messenger.close()
            raise
        log.info("%s %s serving on %s:%d (pid %d)", ENGINE_NAME, ENGINE_VERSION, BIND_HOST, self.ctx.port, os.getpid())
        try:
            self.httpd.serve_forever(poll_interval=0.2)
        finally:
            self.ctx.run_cleanup()
            self.httpd.server_close()
            self.messenger.close()
            remove_pid_file(self.pid_file, os.getpid())
            log.info("engine stopped")

    def end_with_program(self, program_pid=None):
        """The engine ends when the program that started it has ended without "_shutdown" (a crash,
        a killed process), also when that happened before this watch began: it must not live on with
        the shop's keys and its token."""
        def gone():
            log.warning("the program that started the engine has ended; the engine ends too")
            self.begin_shutdown()
        return watch_parent(gone, program_pid=program_pid)

    def begin_shutdown(self):
        if not self._shutdown_started.acquire(blocking=False):
            return
        with self._serving:
            self.ctx.shutdown_requested.set()
            httpd = self.httpd
        if httpd is not None:
            threading.Thread(target=httpd.shutdown, name="shutdown", daemon=True).start()


def watch_parent(on_gone, interval=0.5, program_pid=None):
    """Calls on_gone (on a thread of its own) once the program that started this process has ended.

    program_pid is the program's process id as the program gave it: when that process is gone
    already (it ended before the watch began), on_gone is called at once. Without it the process's
    parent is watched, and nothing is watched when there is none any more (started by init)."""
    if program_pid is not None:
        wait = _program_wait(program_pid, on_gone, interval)
    else:
        parent = os.getppid()
        if parent <= 1:
            return None
        wait = _program_wait(parent, on_gone, interval)
    if wait is None:
        return None
    watcher = threading.Thread(target=wait, name="parent-watch", daemon=True)
    watcher.start()
    return watcher


def _program_wait(pid, on_gone, interval):
    """The watch's loop for the program with this process id (a function to run on a thread)."""
    if sys.platform == "win32":
        return _program_wait_windows(pid, on_gone)
    pause = threading.Event()
    if os.getppid() == pid:
        def wait():
            # An orphan is adopted by another process: its parent id changes. This cannot be fooled
            # by another process that gets the program's number later.
            while os.getppid() == pid:
                pause.wait(interval)
            on_gone()
        return wait

    def wait():
        # Not (or no longer) the parent: the program was gone before the watch began, or it started
        # the engine through a launcher. Then the process with its number is watched.
        while _process_exists(pid):
            pause.wait(interval)
        on_gone()
    return wait


def _process_exists(pid):
    """Whether the process runs; one that has ended but was not yet collected by its parent does not."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:
        pass  # exists, but belongs to another account
    try:
        with open("/proc/%d/stat" % pid, "rb") as fh:
            state = fh.read().rpartition(b")")[2].split()[:1]
        return state not in ([b"Z"], [b"X"])
    except OSError:
        return True  # no /proc here: the signal test has to do


def _program_wait_windows(pid, on_gone):
    import ctypes
    from ctypes import wintypes
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.OpenProcess.restype = wintypes.HANDLE
    kernel32.OpenProcess.argtypes = (wintypes.DWORD, wintypes.BOOL, wintypes.DWORD)
    kernel32.WaitForSingleObject.restype = wintypes.DWORD
    kernel32.WaitForSingleObject.argtypes = (wintypes.HANDLE, wintypes.DWORD)
    kernel32.GetProcessTimes.argtypes = (wintypes.HANDLE, ctypes.POINTER(wintypes.FILETIME),
                                         ctypes.POINTER(wintypes.FILETIME), ctypes.POINTER(wintypes.FILETIME),
                                         ctypes.POINTER(wintypes.FILETIME))
    kernel32.GetCurrentProcess.restype = wintypes.HANDLE
    synchronize, query_limited, infinite, signalled = 0x00100000, 0x1000, 0xFFFFFFFF, 0

    def created(handle):
        times = [wintypes.FILETIME() for _ in range(4)]
        if not kernel32.GetProcessTimes(handle, *[ctypes.byref(t) for t in times]):
            return None
        return (times[0].dwHighDateTime << 32) | times[0].dwLowDateTime

    handle = kernel32.OpenProcess(synchronize | query_limited, False, pid)
    if not handle:
        def wait():
            on_gone()  # gone before the watch began
        return wait
    # A process started after this one is not the program that started it, but one that got its
    # number after the program had ended.
    theirs, ours = created(handle), created(kernel32.GetCurrentProcess())
    if theirs is not None and ours is not None and theirs > ours:
        def wait():
            on_gone()
        return wait

    def wait():
        if kernel32.WaitForSingleObject(handle, infinite) == signalled:
            on_gone()
    return wait


class LogStream:
    """Stands in for stderr: whatever is written there goes, line by line, into the log.
    What the log itself writes here while it handles a line is dropped, so a failing log
    cannot feed on itself."""

    def __init__(self, logger):
        self.logger = logger
        self.pending = ""
        self.lock = threading.Lock()
        self.inside = threading.local()

    def _log(self, line):
        if getattr(self.inside, "active", False):
            return
        self.inside.active = True
        try:
            self.logger.warning("%s", line.rstrip())
        except Exception:  # noqa: BLE001 - a line that cannot be logged is dropped
            pass
        finally:
            self.inside.active = False

    def write(self, text):
        with self.lock:
            lines = (self.pending + str(text)).split("\n")
            self.pending = lines.pop()
        for line in lines:
            if line.strip():
                self._log(line)
        return len(text)

    def flush(self):
        with self.lock:
            line, self.pending = self.pending, ""
        if line.strip():
            self._log(line)

    def isatty(self):
        return False


def setup_logging(logs_dir):
    """The engine's log file; once it is open, stderr goes there too."""
    if log_to_file(logs_dir, "engine.log", "%(asctime)s %(levelname)s %(name)s: %(message)s"):
        sys.stderr = LogStream(logging.getLogger("quorix.stderr"))


def program_pid_from(environ):
    """The program's process id from the environment (removed there), None when not given."""
    text = environ.pop(PROGRAM_PID_VARIABLE, "").strip()
    if not text.isdigit() or not 0 < int(text) < 2 ** 32:
        return None
    return int(text)


def signal_handler(engine):
    """What a signal to end does: the engine's shutdown begins on a thread of its own, not on the
    interrupted one, which may hold the lock that begin_shutdown takes (in serve())."""
    def on_signal(signum, frame):
        threading.Thread(target=engine.begin_shutdown, name="signal-shutdown", daemon=True).start()
        if engine.httpd is None:
            raise SystemExit(0)
    return on_signal


def main(argv):
    # Tools and tests may still give the token as the last argument; the program never does.
    if len(argv) < 3:
        sys.stderr.write("usage: main.py host port [token]   (token else in %s)\n" % TOKEN_VARIABLE)
        return 2
    script, host, port_text = argv[0], argv[1], argv[2]
    # Taken out of the environment, so the processes the engine starts do not inherit them.
    given_token = os.environ.pop(TOKEN_VARIABLE, "")
    program_pid = program_pid_from(os.environ)
    token = argv[3] if len(argv) > 3 else given_token
    try:
        port = int(port_text)
        if not 0 <= port <= 65535:
            raise ValueError
    except ValueError:
        sys.stderr.write("invalid port: %s\n" % port_text)
        return 2
    if not token:
        sys.stderr.write("missing token\n")
        return 2
    engine = Engine(script, host, port, token)
    setup_logging(engine.ctx.logs_dir)
    if host not in (BIND_HOST, "localhost"):
        log.warning("host %s requested; the engine listens on %s only", host, BIND_HOST)
    engine.end_with_program(program_pid)

    for name in ("SIGTERM", "SIGINT", "SIGBREAK"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), signal_handler(engine))
    try:
        engine.serve()
    except PidFileError as exc:
        # (the program shows the engine's output when it ends before it is ready)
        log.error("%s", exc)
        sys.__stderr__.write("%s\n" % exc)
        return 1
    except OSError as exc:
        log.error("cannot serve on %s:%d: %s", BIND_HOST, port, exc)
        sys.__stderr__.write("cannot serve on %s:%d: %s\n" % (BIND_HOST, port, exc))
        # the program chose the port free a moment ago; it starts the engine again on another
        return PORT_TAKEN_EXIT if exc.errno == errno.EADDRINUSE else 1
    return 0
