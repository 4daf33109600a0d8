"""A small client for the shop's REST API (WooCommerce v3) and the WordPress REST API."""
import base64
import html
import http.client
import ipaddress
import json
import logging
import re
import select
import socket
import ssl
import threading
import urllib.error
import urllib.parse
import urllib.request

from .files import UnusableFile, parse_json_in_turns
from .reasons import german_number, reason, shop_text

log = logging.getLogger("quorix.shop")

USER_AGENT = "Quorix-Engine"

# Methods whose request may be sent twice: the second has the effect of the first alone.
IDEMPOTENT = ("GET", "HEAD", "PUT")

# The most one answer of the shop may hold: a larger one is not read, so that a shop (or what answers
# in its place) cannot fill the engine's memory; its values are bounded as its bytes are (a value for
# each 16 bytes), and it is parsed in turns, so that the engine answers its other requests meanwhile.
# A page of 100 orders as WordPress writes it, each with every field, 20 lines with their meta data
# and 40 entries of meta data of its own, is 2.9 MB; of 50 lines, 6 MB; of 100 lines with 6 entries
# each and 60 of its own, 14 MB (tests/python/shoppages.py).
MAX_ANSWER_BYTES = 32 * 1024 * 1024
# The sync jobs' pages of products hold each product's description and every meta data kept with it
# (where a page builder keeps its layout).
MAX_SESSION_ANSWER_BYTES = 64 * 1024 * 1024
_READ_CHUNK = 64 * 1024


class ShopError(Exception):
    """A failed shop request, with a code and a German text for the user."""

    def __init__(self, code, message, detail="", item_id=None, orders=()):
        super().__init__(message)
        self.code = code
        self.message = message
        self.detail = detail
        self.item_id = item_id  # the entry of a list answer that the error is about, when known
        # the numbers of the orders the message asks the user to deal with, in the order it names them
        self.orders = list(orders)


def is_loopback_host(host):
    """Whether a host name or address means this computer (nothing sent there leaves it):
    "localhost" or a loopback address, also as an IPv4-mapped IPv6 address. The program's page
    bridge follows the same rule (tests/common/loopback_urls.json holds the cases of both)."""
    host = (host or "").strip("[]").lower()
    if host == "localhost":
        return True
    try:
        address = ipaddress.ip_address(host)
    except ValueError:
        return False
    return (getattr(address, "ipv4_mapped", None) or address).is_loopback


def normalise_base_url(url):
    url = (url or "").strip()
    if not url:
        raise ShopError("config", "Es ist keine Shop-Adresse (URL) eingetragen.")
    if any(ch.isspace() for ch in url):
        # no request can carry it; refused here, it is not taken for a shop that does not answer
        raise ShopError("config", "Die Shop-Adresse \"%s\" enthält ein Leerzeichen. Bitte tragen Sie die Shop-Adresse "
                        "ohne Leerzeichen ein." % _quoted_address(url))
    parts = urllib.parse.urlsplit(url)
    if parts.scheme.lower() not in ("http", "https") or not parts.netloc:
        raise ShopError("config", "Die Shop-Adresse \"%s\" ist ungültig. Sie muss mit https:// beginnen."
                        % _quoted_address(url))
    # The credentials go with every request: unencrypted only to this computer.
    if parts.scheme.lower() == "http" and not is_loopback_host(parts.hostname):
        raise ShopError("insecure_address", "Die Shop-Adresse \"%s\" beginnt mit http://. Die Zugangsdaten werden "
                        "nur verschlüsselt gesendet, deshalb wurde nichts an den Shop geschickt. Bitte tragen Sie die "
                        "Shop-Adresse mit https:// ein." % _quoted_address(url))
    return urllib.parse.urlunsplit((parts.scheme.lower(), parts.netloc, _site_path(parts.path), "", ""))


def _site_path(path):
    """The path of the WordPress site of an address. An address copied from the REST API's
    documentation or a browser ("https://shop.de/wp-json/wc/v3") names the API under the site; the
    API's own path is added to every request, so the site's path ends before "wp-json", the root
    of the REST API that WordPress keeps for itself."""
    segments = path.rstrip("/").split("/")
    lowered = [segment.lower() for segment in segments]
    if "wp-json" in lowered:
        segments = segments[:lowered.index("wp-json")]
    return "/".join(segments).rstrip("/")


# The advice of a failed request that may work later; a caller for whom trying again is not the
# answer (a status the shop did not set) leaves it out.
TRY_LATER = "Bitte versuchen Sie es später noch einmal."


# What of a shop's message is read and shown: a box shows a few lines, and a message of megabytes
# (an error page, or markup built to be costly) costs no more than these characters.
MESSAGE_CHARS = 4000
# Tags that break a line (a blank in the text); what scripts and styles hold is left out.
_BREAKING = frozenset(("p", "br", "div", "li", "ul", "ol", "tr", "td", "th", "h1", "h2", "h3", "h4", "h5", "h6",
                       "title", "pre", "blockquote", "table", "hr"))
_HIDDEN = ("script", "style")
_TAG_NAME = re.compile(r"</?([A-Za-z][^\s/>]*)")
_HIDDEN_END = {name: re.compile(r"</%s[\s/>]" % name, re.IGNORECASE) for name in _HIDDEN}


def _markup_text(value):
    """The text of a piece of HTML in one pass: tags, comments and declarations dropped (a tag that
    breaks a line gives a blank), what scripts and styles hold left out, character references read.
    A "<" that begins no tag is text; so is one whose tag never ends (and all after it). Each search
    either moves past what it found or ends the pass, so that the time is linear in the length."""
    parts, pos, size = [], 0, len(value)
    while pos < size:
        lt = value.find("<", pos)
        if lt < 0:
            parts.append(value[pos:])
            break
        parts.append(value[pos:lt])
        following = value[lt + 1:lt + 2]
        if not following or not (following.isascii() and following.isalpha() or following in "/!?"):
            parts.append("<")
            pos = lt + 1
            continue
        if value.startswith("<!--", lt):
            close = value.find("-->", lt + 4)
            if close < 0:
                break  # a comment without end: the rest is in it
            pos = close + 3
            continue
        gt = value.find(">", lt + 1)
        if gt < 0:
            parts.append(value[lt:])  # a tag that never ends: shown as it came
            break
        pos = gt + 1
        name = _TAG_NAME.match(value, lt, gt)
        if name is None:
            continue  # a declaration (<!DOCTYPE …>, <![CDATA[…]>) or processing instruction
        tag = name.group(1).lower()
        if tag in _BREAKING:
            parts.append(" ")
        elif tag in _HIDDEN and value[lt + 1] != "/" and value[gt - 1] != "/":
            end = _HIDDEN_END[tag].search(value, pos)
            if end is None:
                break  # a script without end: the rest is in it
            close = value.find(">", end.end() - 1)
            pos = size if close < 0 else close + 1
    return html.unescape("".join(parts))


def message_text(value):
    """A shop's message as the user reads it: its first MESSAGE_CHARS characters as text, not markup
    ("<p>Fehler &amp; mehr</p>" is "Fehler & mehr", the line breaks of the markup blanks), on one
    line with its control characters shown (shop_text). Linear in its length whatever it holds."""
    value = "" if value is None else str(value)
    cut = len(value) > MESSAGE_CHARS
    value = value[:MESSAGE_CHARS]
    if "<" in value or "&" in value:
        value = re.sub(r"[ \t\r\n\f\v]+", " ", _markup_text(value)).strip()
    return shop_text(value + (" …" if cut else ""))


def _status_text(status, body_message):
    texts = {
        400: "Der Shop hat die Anfrage abgelehnt (HTTP 400).",
        401: "Zugriff verweigert (HTTP 401): Die Zugangsdaten sind falsch oder haben keine Berechtigung.",
        403: "Zugriff verboten (HTTP 403): Die Zugangsdaten haben nicht die nötigen Rechte.",
        404: "Nicht gefunden (HTTP 404): Unter dieser Adresse antwortet keine WooCommerce REST API. "
             "Bitte prüfen Sie die URL und die Permalink-Einstellungen in WordPress.",
        429: "Der Shop meldet zu viele Anfragen (HTTP 429). " + TRY_LATER,
    }
    text = texts.get(status)
    if text is None and 300 <= status < 400:
        text = ("Der Shop hat die Anfrage an eine andere Adresse weitergeleitet (HTTP %d). Bitte tragen Sie die "
                "Shop-Adresse so ein, wie der Shop sie selbst verwendet (zum Beispiel mit https://)." % status)
    if text is None:
        if status >= 500:
            text = "Der Shop meldet einen Serverfehler (HTTP %d). %s" % (status, TRY_LATER)
        else:
            text = "Der Shop hat mit HTTP %d geantwortet." % status
    if body_message:
        text += " Meldung des Shops: " + body_message
    return text


def _body_message(raw, limit=MAX_ANSWER_BYTES):
    """The "message" of a shop's error answer, or "" where the answer has none."""
    try:
        doc = parse_json_in_turns(raw, limit)
    except (ValueError, RecursionError):
        return ""
    return message_text(doc.get("message") or "") if isinstance(doc, dict) else ""


def _answer_json(raw, shop, limit=MAX_ANSWER_BYTES):
    """The JSON value of a shop's answer (parse_json_in_turns: its values bounded as its bytes are);
    ShopError for one that is no JSON, holds more values than an answer may or nests too deep to be read."""
    try:
        return parse_json_in_turns(raw, limit)
    except UnusableFile as exc:
        raise ShopError("too_large", "Die Antwort des Shops %s wurde nicht gelesen: %s Beim Abruf von Listen hilft es, "
                        "den Abruf einzuschränken." % (shop, exc.cause)) from None
    except ValueError:
        raise ShopError("invalid_response", "Der Shop hat keine gültige JSON-Antwort geliefert. "
                        "Möglicherweise stört ein Plugin oder eine Fehlermeldung von PHP die Ausgabe.") from None
    except RecursionError:
        entry = deepest_entry_id(raw.decode("utf-8-sig", "replace"))
        where = "für den Eintrag mit der ID %s " % entry if entry else ""
        raise ShopError("too_deep", "Der Shop hat %sDaten geliefert, die zu tief verschachtelt sind, um sie "
                        "zu lesen." % where, item_id=entry) from None


def _unreachable(cause):
    return ShopError("connection", "Der Shop ist nicht erreichbar (%s)." % reason(cause))


def shown_address(base_url):
    """The shop's address as the user entered it, without any credentials in it."""
    parts = urllib.parse.urlsplit(base_url)
    if not parts.netloc:
        # no "scheme://": its host part ends at the first "/", its user info at the last "@" before that
        head, slash, tail = base_url.partition("/")
        return head.rpartition("@")[2] + slash + tail
    host = parts.hostname or ""
    if ":" in host:
        host = "[%s]" % host
    try:
        port = parts.port
    except ValueError:
        port = None
    return "%s://%s%s%s" % (parts.scheme, host, ":%d" % port if port else "", parts.path)


def _quoted_address(url):
    """An address a message quotes: as entered, without the user info it may carry."""
    return shown_address(url) if "@" in url else url


def _timeout_error(timeout, shop):
    return ShopError("timeout", "Der Shop %s hat nicht rechtzeitig geantwortet (Zeitüberschreitung nach %s %s)."
                     % (shop, german_number(timeout), "Sekunde" if timeout == 1 else "Sekunden"))


def _too_large_error(shop, limit):
    return ShopError("too_large", "Die Antwort des Shops %s ist größer als %d MB und wurde deshalb nicht gelesen. "
                     "Bitte prüfen Sie die Shop-Adresse; beim Abruf von Listen hilft es, den Abruf einzuschränken."
                     % (shop, limit // (1024 * 1024)))


class Deadline:
    """The whole time one request may take, from its connection to the last byte of the answer.

    The socket time-out bounds each single read only: a shop that sends one byte every few seconds
    would keep a request alive for ever. When the time is over, the request's connection is shut
    down, which ends any read in progress; `expired` then tells the failure from a broken one."""

    def __init__(self, seconds):
        self.seconds = seconds
        self.expired = False
        self._done = False
        self._lock = threading.Lock()
        self._sockets = []
        self._timer = threading.Timer(seconds, self._expire)
        self._timer.daemon = True

    def __enter__(self):
        self._timer.start()
        return self

    def __exit__(self, *exc):
        self._timer.cancel()
        with self._lock:
            self._done = True  # a timer already running shuts nothing any more
            self._sockets = []
        return False

    def watch(self, sock):
        """Shuts `sock` down when the time is over (at once when it is over already)."""
        with self._lock:
            if not self.expired:
                self._sockets.append(sock)
                return
        _shut(sock)

    def _expire(self):
        with self._lock:
            if self._done:
                return
            self.expired = True
            sockets, self._sockets = self._sockets, []
        for sock in sockets:
            _shut(sock)


def _shut(sock):
    try:
        # the plain socket's shutdown: a TLS socket's own would tear down its state under a reader
        socket.socket.shutdown(sock, socket.SHUT_RDWR)
    except (OSError, ValueError, TypeError):
        pass


def read_answer(resp, shop, limit=MAX_ANSWER_BYTES):
    """The whole body of an answer, refused (ShopError "too_large") when it holds more than limit
    bytes: one announced as larger is not read at all, one that goes on is read no further."""
    try:
        announced = int(resp.headers.get("Content-Length") or -1)
    except (TypeError, ValueError):
        announced = -1
    if announced > limit:
        raise _too_large_error(shop, limit)
    parts, total = [], 0
    while True:
        chunk = resp.read(_READ_CHUNK)
        if not chunk:
            return b"".join(parts)
        total += len(chunk)
        if total > limit:
            raise _too_large_error(shop, limit)
        parts.append(chunk)


def _ssl_error(cause):
    return ShopError("ssl", "Die sichere Verbindung zum Shop ist fehlgeschlagen (%s). Bitte prüfen Sie das "
                     "Zertifikat des Shops." % reason(cause))


def get_all_pages(request, path, query=None, per_page=100, limit_pages=1000, on_page=None, too_many_hint=""):
    """Every item of a paged list, read by request(method, path, query) -> (data, headers);
    on_page(page, items so far) after each page. More than limit_pages pages are an error
    (ending with too_many_hint), not a list cut off."""
    items = []
    page = 1
    while True:
        q = dict(query or {})
        q.update({"per_page": per_page, "page": page})
        data, headers = request("GET", path, q)
        if not isinstance(data, list):
            raise ShopError("invalid_response", "Der Shop hat statt einer Liste etwas anderes geliefert.")
        items.extend(data)
        if on_page is not None:
            on_page(page, len(items))
        try:
            total_pages = int(headers.get("X-WP-TotalPages") or 0)
        except ValueError:
            total_pages = 0
        if not data or (total_pages and page >= total_pages) or (not total_pages and len(data) < per_page):
            return items
        if page >= limit_pages:
            # a list cut off here would pass for the whole list
            raise ShopError("too_many", "Der Shop hat mehr als %d Einträge geliefert.%s" % (len(items), too_many_hint))
        page += 1


def _public_address(url):
    """The scheme and host (and port) of an http or https address, for reading what it serves to everyone."""
    parts = urllib.parse.urlsplit((url or "").strip())
    if parts.scheme.lower() not in ("http", "https") or not parts.hostname or "@" in parts.netloc:
        raise ShopError("config", "Die Adresse \"%s\" ist ungültig." % _quoted_address(url))
    return urllib.parse.urlunsplit((parts.scheme.lower(), parts.netloc, parts.path.rstrip("/"), "", ""))


def _origin(url):
    """(scheme, host, port) of an address, the port filled in from the scheme."""
    parts = urllib.parse.urlsplit(url)
    scheme = parts.scheme.lower()
    try:
        port = parts.port
    except ValueError:
        port = -1
    return scheme, (parts.hostname or "").lower(), port or {"http": 80, "https": 443}.get(scheme)


class _ReadsOnlyRedirects(urllib.request.HTTPRedirectHandler):
    """Follows a redirect for a read only. urllib would turn a redirected POST into a GET
    without its body, which the shop answers with success although nothing was changed.

    The credentials go only where the shop's own address is, and an answer counts only from
    the address that received them: a redirect to another scheme, host or port is not followed
    (what answered there never saw the credentials, so its success or its list of orders would
    not be the shop's), nor is one from https to plain http."""

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        if req.get_method() not in ("GET", "HEAD"):
            return None  # the redirect answer itself becomes the HTTP error
        old, new = _origin(req.full_url), _origin(newurl)
        if new[0] not in ("http", "https") or (old[0] == "https" and new[0] != "https"):
            fp.close()
            raise ShopError("insecure_redirect", "Der Shop hat die Anfrage von der sicheren Adresse %s an die "
                            "unsichere Adresse %s weitergeleitet. Aus Sicherheitsgründen wurde sie dorthin nicht "
                            "gesendet. Bitte prüfen Sie die Shop-Adresse und die Weiterleitungen des Shops."
                            % (_shown_origin(old), _shown_origin(new)))
        if new != old:
            fp.close()
            log.info("redirect to another address (%s) not followed", _shown_origin(new))
            raise ShopError("redirect", "Der Shop hat die Anfrage an die Adresse %s weitergeleitet. Die Zugangsdaten "
                            "werden nur an die eingetragene Shop-Adresse %s gesendet, deshalb wurde die Anfrage dort "
                            "nicht ausgeführt. Bitte tragen Sie die Shop-Adresse so ein, wie der Shop sie selbst "
                            "verwendet." % (_shown_origin(new), _shown_origin(old)))
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def _shown_origin(origin):
    scheme, host, port = origin
    return "%s://%s:%s" % (scheme, host, port) if port else "%s://%s" % (scheme, host)


# Scanning a JSON text for the entry that nests deepest: strings (skipped whole) and brackets.
_JSON_TOKEN = re.compile(r'"(?:[^"\\]|\\.)*"|[\[{]+|[\]}]+')
_ID_VALUE = re.compile(r'\s*:\s*"?(\d{1,18})\b')


def deepest_entry_id(text):
    """The "id" of the entry of a JSON list (or of the single object) that nests deepest;
    None when it has none. Linear in the text, without parsing it."""
    top_is_list = text.lstrip("\ufeff \t\r\n")[:1] == "["
    entry_depth = 2 if top_is_list else 1
    depth, entry, deepest, deepest_entry = 0, -1, 0, None
    ids = {}
    for match in _JSON_TOKEN.finditer(text):
        token = match.group()
        if token[0] == '"':
            if depth == entry_depth and token == '"id"' and entry not in ids:
                value = _ID_VALUE.match(text, match.end())
                if value:
                    ids[entry] = value.group(1)
        elif token[0] in "[{":
            if depth < entry_depth <= depth + len(token):
                entry += 1
            depth += len(token)
            if depth > deepest:
                deepest, deepest_entry = depth, entry
        else:
            depth -= len(token)
    return ids.get(deepest_entry)


class WatchedHTTPHandler(urllib.request.HTTPHandler):
    """Hands each connection it opens to the request's deadline."""

    def __init__(self, deadline):
        super().__init__()
        self._deadline = deadline

    def http_open(self, req):
        return self.do_open(_watched(http.client.HTTPConnection, self._deadline), req)


class WatchedHTTPSHandler(urllib.request.HTTPSHandler):
    def __init__(self, context, deadline):
        super().__init__(context=context)
        self._deadline = deadline

    def https_open(self, req):
        return self.do_open(_watched(http.client.HTTPSConnection, self._deadline), req, context=self._context)


def _watched(connection_class, deadline):
    class Watched(connection_class):
        def connect(self):
            super().connect()
            deadline.watch(self.sock)
    return Watched


class ShopClient:
    def __init__(self, base_url, user, password, timeout=60.0, api_path="/wp-json/wc/v3"):
        self.base_url = normalise_base_url(base_url)
        self.shop = shown_address(self.base_url)
        self.api_path = api_path
        self.timeout = timeout
        token = base64.b64encode(("%s:%s" % (user or "", password or "")).encode("utf-8")).decode("ascii")
        self._auth = "Basic " + token
        self._context = ssl.create_default_context()

    def _opener(self, deadline):
        return urllib.request.build_opener(WatchedHTTPHandler(deadline),
                                           WatchedHTTPSHandler(self._context, deadline), _ReadsOnlyRedirects())

    def url(self, path, query=None):
        url = self.base_url + self.api_path + path
        if query:
            url += "?" + urllib.parse.urlencode(query)
        return url

    def request(self, method, path, query=None, body=None):
        """(decoded JSON, response headers); raises ShopError on every failure."""
        data = None
        headers = {"Authorization": self._auth, "Accept": "application/json", "User-Agent": USER_AGENT}
        if body is not None:
            data = json.dumps(body).encode("utf-8")
            headers["Content-Type"] = "application/json; charset=utf-8"
        req = urllib.request.Request(self.url(path, query), data=data, method=method, headers=headers)
        # The address carries no credentials (they go in the header); still only the path is logged.
        log.info("%s %s", method, self.api_path + path)
        with Deadline(self.timeout) as deadline:
            try:
                with self._opener(deadline).open(req, timeout=self.timeout) as resp:
                    raw = read_answer(resp, self.shop)
                    headers_in = resp.headers
            except urllib.error.HTTPError as exc:
                try:
                    raw = read_answer(exc, self.shop)
                except (OSError, ValueError, ShopError, http.client.HTTPException):
                    raw = b""
                finally:
                    exc.close()
                if deadline.expired:
                    raise _timeout_error(self.timeout, self.shop) from None
                raise ShopError(exc.code, _status_text(exc.code, _body_message(raw))) from None
            except ShopError:
                raise
            except urllib.error.URLError as exc:
                cause = exc.reason
                if deadline.expired or isinstance(cause, (socket.timeout, TimeoutError)):
                    raise _timeout_error(self.timeout, self.shop) from None
                if isinstance(cause, ssl.SSLError):
                    raise _ssl_error(cause) from None
                raise _unreachable(cause) from None
            except (socket.timeout, TimeoutError):
                raise _timeout_error(self.timeout, self.shop) from None
            except (OSError, ValueError, http.client.HTTPException) as exc:
                if deadline.expired:
                    raise _timeout_error(self.timeout, self.shop) from None
                raise _unreachable(exc) from None
            if deadline.expired:
                # the answer was cut off by the deadline (the shut connection looked like its end)
                raise _timeout_error(self.timeout, self.shop)
        return _answer_json(raw, self.shop), headers_in

    def get_all(self, path, query=None, per_page=100, limit_pages=1000, on_page=None, on_answer=None):
        """Every item of a paged list; on_page(page, items so far) after each page, on_answer(headers)
        with the headers of each answer as it arrives."""
        def request(method, path, query):
            answer = self.request(method, path, query)
            if on_answer is not None:
                on_answer(answer[1])
            return answer

        return get_all_pages(request, path, query, per_page, limit_pages, on_page,
                             too_many_hint=" Bitte schränken Sie den Abruf ein, zum Beispiel mit einem Abholdatum.")


# -- the sync jobs' connection ---------------------------------------------------------------

class ShopSession:
    """One kept-alive connection for the many requests of a sync pass.

    Redirects are not followed (a 3xx answer is an error naming it). abort(), called from
    another thread, ends a pending request at once and refuses every later one. Without
    credentials (credentials False) it sends no access data, and reads what the shop serves
    to everyone (its media files at another address) over plain http too."""

    def __init__(self, base_url, user, password, timeout=60.0, api_path="/wp-json/wc/v3", credentials=True):
        # no access data goes over plain http but to this computer; what everyone may read, any way
        self.base_url = normalise_base_url(base_url) if credentials else _public_address(base_url)
        self.shop = shown_address(self.base_url)
        parts = urllib.parse.urlsplit(self.base_url)
        self._https = parts.scheme == "https"
        self._host, self._port = parts.hostname, parts.port
        self._prefix = parts.path + api_path
        self.api_path = api_path
        self.timeout = timeout
        token = base64.b64encode(("%s:%s" % (user or "", password or "")).encode("utf-8")).decode("ascii")
        self._auth = "Basic " + token if credentials else None
        self._context = ssl.create_default_context() if self._https else None
        self._conn = None
        self._lock = threading.Lock()
        self._aborted = False
        self.requests = 0  # requests sent, for the job's figures

    def abort(self):
        with self._lock:
            self._aborted = True
            conn = self._conn
        sock = getattr(conn, "sock", None)
        if sock is not None:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        with self._lock:
            conn, self._conn = self._conn, None
        if conn is not None:
            conn.close()

    def _connection(self):
        with self._lock:
            if self._aborted:
                raise ShopError("stopped", "Die Anfrage an den Shop wurde abgebrochen.")
            if self._conn is None:
                if self._https:
                    self._conn = http.client.HTTPSConnection(self._host, self._port, timeout=self.timeout,
                                                             context=self._context)
                else:
                    self._conn = http.client.HTTPConnection(self._host, self._port, timeout=self.timeout)
                return self._conn, False
            return self._conn, True

    @staticmethod
    def _closed_by_shop(conn):
        """Whether the shop has closed (or written on) an idle kept-alive connection."""
        sock = conn.sock
        if sock is None:
            return False  # http.client opens a new one for the request
        try:
            return bool(select.select([sock], [], [], 0)[0])
        except (OSError, ValueError):
            return True

    def _drop(self, conn):
        with self._lock:
            if self._conn is conn:
                self._conn = None
        conn.close()

    def request(self, method, path, query=None, body=None, raw=None, headers=None):
        """(decoded JSON, response headers); raises ShopError on every failure. raw: bytes sent as they are."""
        target = self._prefix + path + ("?" + urllib.parse.urlencode(query) if query else "")
        sent = {"Accept": "application/json"}
        data = raw
        if body is not None:
            data = json.dumps(body).encode("utf-8")
            sent["Content-Type"] = "application/json; charset=utf-8"
        sent.update(headers or {})
        log.info("%s %s", method, self.api_path + path)
        status, payload, headers_in = self._exchange(method, target, data, sent, MAX_SESSION_ANSWER_BYTES)
        if status >= 300:
            raise ShopError(status, _status_text(status, _body_message(payload, MAX_SESSION_ANSWER_BYTES)))
        return _answer_json(payload, self.shop, MAX_SESSION_ANSWER_BYTES), headers_in

    def fetch(self, url, limit):
        """The bytes of a file the shop serves at url, an address of its own (an upload in its media
        library); None when it holds more than limit bytes. Raises ShopError as request does, with the
        HTTP status as the code when the shop does not serve it; ValueError for an address elsewhere."""
        if _origin(url) != _origin(self.base_url):
            raise ValueError("not the shop's own address")
        parts = urllib.parse.urlsplit(url)
        target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
        log.info("GET %s", parts.path)
        try:
            status, payload, _ = self._exchange("GET", target, None, {"Accept": "*/*"}, limit)
        except ShopError as exc:
            if exc.code == "too_large":
                return None
            raise
        if status >= 300:
            raise ShopError(status, _status_text(status, ""))
        return payload

    def _exchange(self, method, target, data, headers, limit):
        """(status, body, headers) of one request to target (a path on the shop's address); raises
        ShopError when no whole answer comes."""
        sent = {"User-Agent": USER_AGENT}
        if self._auth:
            sent["Authorization"] = self._auth
        sent.update(headers)
        repeatable = method.upper() in IDEMPOTENT
        for attempt in (1, 2):
            conn, reused = self._connection()
            if reused and not repeatable and self._closed_by_shop(conn):
                # Such a request is never sent twice: it goes on a new connection rather than one the
                # shop has closed already.
                self._drop(conn)
                conn, reused = self._connection()
            deadline = Deadline(self.timeout)
            try:
                with deadline:
                    self.requests += 1
                    if conn.sock is None:
                        conn.connect()
                    deadline.watch(conn.sock)
                    conn.request(method, target, body=data, headers=sent)
                    resp = conn.getresponse()
                    try:
                        payload = read_answer(resp, self.shop, limit)
                    except ShopError:
                        self._drop(conn)  # the rest of the answer is never read from it
                        raise
                    status, headers_in = resp.status, resp.headers
                    if deadline.expired:
                        raise TimeoutError()
                if resp.will_close or deadline.expired:
                    # the time ran out just after the answer was read: the connection is shut down
                    self._drop(conn)
                return status, payload, headers_in
            except ShopError:
                raise
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError) as exc:
                self._drop(conn)
                if self._aborted:
                    raise ShopError("stopped", "Die Anfrage an den Shop wurde abgebrochen.") from None
                if deadline.expired:
                    raise _timeout_error(self.timeout, self.shop) from None
                if reused and attempt == 1 and repeatable:
                    # The shop closed the idle connection, maybe before the request reached it. A change
                    # that is not repeatable may have been carried out already, so it is not sent again.
                    continue
                raise _unreachable(exc) from None
            except (socket.timeout, TimeoutError):
                self._drop(conn)
                if self._aborted:
                    raise ShopError("stopped", "Die Anfrage an den Shop wurde abgebrochen.") from None
                raise _timeout_error(self.timeout, self.shop) from None
            except ssl.SSLError as exc:
                self._drop(conn)
                if self._aborted:
                    raise ShopError("stopped", "Die Anfrage an den Shop wurde abgebrochen.") from None
                if deadline.expired:
                    raise _timeout_error(self.timeout, self.shop) from None
                raise _ssl_error(exc) from None
            except (OSError, ValueError, http.client.HTTPException) as exc:
                self._drop(conn)
                if self._aborted:
                    raise ShopError("stopped", "Die Anfrage an den Shop wurde abgebrochen.") from None
                if deadline.expired:
                    raise _timeout_error(self.timeout, self.shop) from None
                raise _unreachable(exc) from None
        raise AssertionError("unreachable")

    def get_all(self, path, query, per_page=100, limit_pages=100):
        """Every item of a paged list."""
        return get_all_pages(self.request, path, query, per_page, limit_pages)
