"""A small client for the shop's REST API (WooCommerce v3) and the WordPress REST API."""
import base64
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

from .reasons import german_number, reason

log = logging.getLogger("quorix.shop")

USER_AGENT = "Quorix-Engine"

# Methods whose request may be sent twice: the second has the effect of the first alone.
IDEMPOTENT = ("GET", "HEAD", "PUT")


class ShopError(Exception):
    """A failed shop request, with a code and a German text for the user."""

    def __init__(self, code, message, detail="", item_id=None):
        super().__init__(message)
        self.code = code
        self.message = message
        self.detail = detail
        self.item_id = item_id  # the entry of a list answer that the error is about, when known


def is_loopback_host(host):
    """Whether a host name or address means this computer (nothing sent there leaves it)."""
    host = (host or "").strip("[]").lower()
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def normalise_base_url(url):
    url = (url or "").strip()
    if not url:
        raise ShopError("config", "Es ist keine Shop-Adresse (URL) eingetragen.")
    parts = urllib.parse.urlsplit(url)
    if parts.scheme.lower() not in ("http", "https") or not parts.netloc:
        raise ShopError("config", "Die Shop-Adresse \"%s\" ist ungültig. Sie muss mit https:// beginnen." % url)
    # The credentials go with every request: unencrypted only to this computer.
    if parts.scheme.lower() == "http" and not is_loopback_host(parts.hostname):
        raise ShopError("insecure_address", "Die Shop-Adresse \"%s\" beginnt mit http://. Die Zugangsdaten werden "
                        "nur verschlüsselt gesendet, deshalb wurde nichts an den Shop geschickt. Bitte tragen Sie die "
                        "Shop-Adresse mit https:// ein." % url)
    return urllib.parse.urlunsplit((parts.scheme.lower(), parts.netloc, parts.path.rstrip("/"), "", ""))


def _status_text(status, body_message):
    texts = {
        400: "Der Shop hat die Anfrage abgelehnt (HTTP 400).",
        401: "Zugriff verweigert (HTTP 401): Die Zugangsdaten sind falsch oder haben keine Berechtigung.",
        403: "Zugriff verboten (HTTP 403): Die Zugangsdaten haben nicht die nötigen Rechte.",
        404: "Nicht gefunden (HTTP 404): Unter dieser Adresse antwortet keine WooCommerce REST API. "
             "Bitte prüfen Sie die URL und die Permalink-Einstellungen in WordPress.",
        429: "Der Shop meldet zu viele Anfragen (HTTP 429). Bitte versuchen Sie es später noch einmal.",
    }
    text = texts.get(status)
    if text is None and 300 <= status < 400:
        text = ("Der Shop hat die Anfrage an eine andere Adresse weitergeleitet (HTTP %d). Bitte tragen Sie die "
                "Shop-Adresse so ein, wie der Shop sie selbst verwendet (zum Beispiel mit https://)." % status)
    if text is None:
        if status >= 500:
            text = "Der Shop meldet einen Serverfehler (HTTP %d). Bitte versuchen Sie es später noch einmal." % status
        else:
            text = "Der Shop hat mit HTTP %d geantwortet." % status
    if body_message:
        text += " Meldung des Shops: " + body_message
    return text


def _body_message(raw):
    """The "message" of a shop's error answer, or "" where the answer has none."""
    try:
        doc = json.loads(raw.decode("utf-8"))
    except (ValueError, RecursionError):
        return ""
    return str(doc.get("message") or "") if isinstance(doc, dict) else ""


def _unreachable(cause):
    return ShopError("connection", "Der Shop ist nicht erreichbar (%s)." % reason(cause))


def _timeout_error(timeout):
    return ShopError("timeout", "Der Shop hat nicht rechtzeitig geantwortet (Zeitüberschreitung nach %s %s)."
                     % (german_number(timeout), "Sekunde" if timeout == 1 else "Sekunden"))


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


class ShopClient:
    def __init__(self, base_url, user, password, timeout=60.0, api_path="/wp-json/wc/v3"):
        self.base_url = normalise_base_url(base_url)
        self.api_path = api_path
        self.timeout = timeout
        token = base64.b64encode(("%s:%s" % (user or "", password or "")).encode("utf-8")).decode("ascii")
        self._auth = "Basic " + token
        self._context = ssl.create_default_context()
        self._opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=self._context),
                                                   _ReadsOnlyRedirects())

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
        try:
            with self._opener.open(req, timeout=self.timeout) as resp:
                raw = resp.read()
                headers_in = resp.headers
        except urllib.error.HTTPError as exc:
            try:
                raw = exc.read()
            except OSError:
                raw = b""
            raise ShopError(exc.code, _status_text(exc.code, _body_message(raw))) from None
        except urllib.error.URLError as exc:
            cause = exc.reason
            if isinstance(cause, (socket.timeout, TimeoutError)):
                raise _timeout_error(self.timeout) from None
            if isinstance(cause, ssl.SSLError):
                raise _ssl_error(cause) from None
            raise _unreachable(cause) from None
        except (socket.timeout, TimeoutError):
            raise _timeout_error(self.timeout) from None
        except (OSError, ValueError, http.client.HTTPException) as exc:
            raise _unreachable(exc) from None
        try:
            return json.loads(raw.decode("utf-8-sig")), headers_in
        except (UnicodeDecodeError, ValueError):
            raise ShopError("invalid_response", "Der Shop hat keine gültige JSON-Antwort geliefert. "
                            "Möglicherweise stört ein Plugin oder eine Fehlermeldung von PHP die Ausgabe.") from None
        except RecursionError:
            entry = deepest_entry_id(raw.decode("utf-8-sig", "replace"))
            where = "für den Eintrag mit der ID %s " % entry if entry else ""
            raise ShopError("too_deep", "Der Shop hat %sDaten geliefert, die zu tief verschachtelt sind, um sie "
                            "zu lesen." % where, item_id=entry) from None

    def get_all(self, path, query=None, per_page=100, limit_pages=1000, on_page=None):
        """Every item of a paged list; on_page(page, items so far) after each page."""
        return get_all_pages(self.request, path, query, per_page, limit_pages, on_page,
                             too_many_hint=" Bitte schränken Sie den Abruf ein, zum Beispiel mit einem Abholdatum.")


# -- the sync jobs' connection ---------------------------------------------------------------

class ShopSession:
    """One kept-alive connection for the many requests of a sync pass.

    Redirects are not followed (a 3xx answer is an error naming it). abort(), called from
    another thread, ends a pending request at once and refuses every later one."""

    def __init__(self, base_url, user, password, timeout=60.0, api_path="/wp-json/wc/v3"):
        self.base_url = normalise_base_url(base_url)
        parts = urllib.parse.urlsplit(self.base_url)
        self._https = parts.scheme == "https"
        self._host, self._port = parts.hostname, parts.port
        self._prefix = parts.path + api_path
        self.api_path = api_path
        self.timeout = timeout
        token = base64.b64encode(("%s:%s" % (user or "", password or "")).encode("utf-8")).decode("ascii")
        self._auth = "Basic " + token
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
        sent = {"Authorization": self._auth, "Accept": "application/json", "User-Agent": USER_AGENT}
        data = raw
        if body is not None:
            data = json.dumps(body).encode("utf-8")
            sent["Content-Type"] = "application/json; charset=utf-8"
        sent.update(headers or {})
        log.info("%s %s", method, self.api_path + path)
        repeatable = method.upper() in IDEMPOTENT
        for attempt in (1, 2):
            conn, reused = self._connection()
            if reused and not repeatable and self._closed_by_shop(conn):
                # Such a request is never sent twice: it goes on a new connection rather than one the
                # shop has closed already.
                self._drop(conn)
                conn, reused = self._connection()
            try:
                self.requests += 1
                conn.request(method, target, body=data, headers=sent)
                resp = conn.getresponse()
                payload = resp.read()
                status, headers_in = resp.status, resp.headers
                if resp.will_close:
                    self._drop(conn)
                break
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError) as exc:
                self._drop(conn)
                if self._aborted:
                    raise ShopError("stopped", "Die Anfrage an den Shop wurde abgebrochen.") from None
                if reused and attempt == 1 and repeatable:
                    # The shop closed the idle connection, maybe before the request reached it. A change
                    # that is not repeatable may have been carried out already, so it is not sent again.
                    continue
                raise _unreachable(exc) from None
            except (socket.timeout, TimeoutError):
                self._drop(conn)
                raise _timeout_error(self.timeout) from None
            except ssl.SSLError as exc:
                self._drop(conn)
                raise _ssl_error(exc) from None
            except (OSError, ValueError, http.client.HTTPException) as exc:
                self._drop(conn)
                if self._aborted:
                    raise ShopError("stopped", "Die Anfrage an den Shop wurde abgebrochen.") from None
                raise _unreachable(exc) from None
        if status >= 300:
            raise ShopError(status, _status_text(status, _body_message(payload)))
        try:
            return json.loads(payload.decode("utf-8-sig")), headers_in
        except (UnicodeDecodeError, ValueError, RecursionError):
            raise ShopError("invalid_response", "Der Shop hat keine gültige JSON-Antwort geliefert. "
                            "Möglicherweise stört ein Plugin oder eine Fehlermeldung von PHP die Ausgabe.") from None

    def get_all(self, path, query, per_page=100, limit_pages=100):
        """Every item of a paged list."""
        return get_all_pages(self.request, path, query, per_page, limit_pages)
