"""German words for the causes behind a failed connection, file or database access,
German number and date forms for the texts the user reads (console lines, messages), and a
shop's texts made fit to be shown there.

The system's own error texts are English ("[Errno 111] Connection refused"); the user gets
a German cause, and only a cause this module does not know keeps its technical text, in
brackets after the German words.
"""
import datetime
import errno
import http.client
import re
import socket
import sqlite3
import ssl
from decimal import ROUND_HALF_UP, Decimal, InvalidOperation

# Exception classes first: on Windows a refused connection carries a WinSock error number,
# but it is the same class there.
_CLASSES = (
    (ConnectionRefusedError, "Verbindung abgelehnt"),
    (ConnectionResetError, "Verbindung von der Gegenstelle getrennt"),
    (ConnectionAbortedError, "Verbindung abgebrochen"),
    (BrokenPipeError, "Verbindung unterbrochen"),
    (TimeoutError, "Zeitüberschreitung"),
    (socket.gaierror, "Rechnername nicht gefunden"),
    (FileNotFoundError, "Datei oder Ordner nicht gefunden"),
    (PermissionError, "keine Zugriffsberechtigung"),
    (IsADirectoryError, "an dieser Stelle liegt ein Ordner"),
    (NotADirectoryError, "ein Teil des Pfads ist kein Ordner"),
    (FileExistsError, "die Datei existiert bereits"),
)
_NUMBERS = {
    errno.EHOSTUNREACH: "Rechner nicht erreichbar",
    errno.ENETUNREACH: "Netzwerk nicht erreichbar",
    errno.ENOSPC: "kein freier Speicherplatz",
    errno.EFBIG: "die Datei ist zu groß für das Laufwerk",
    errno.EROFS: "Laufwerk schreibgeschützt",
    errno.EADDRNOTAVAIL: "Adresse nicht verfügbar",
}
if hasattr(errno, "EDQUOT"):
    _NUMBERS[errno.EDQUOT] = "Speicherkontingent erschöpft"
_CERTIFICATE = {  # OpenSSL's verification results
    10: "das Zertifikat des Shops ist abgelaufen",
    18: "das Zertifikat des Shops ist selbst signiert",
    19: "das Zertifikat des Shops stammt von einer unbekannten Stelle",
    20: "das Zertifikat des Shops stammt von einer unbekannten Stelle",
    21: "das Zertifikat des Shops stammt von einer unbekannten Stelle",
    62: "das Zertifikat des Shops gilt für eine andere Adresse",
}
_SQLITE = (
    ("file is not a database", "die Datei ist keine Datenbank"),
    ("database disk image is malformed", "die Datenbank ist beschädigt"),
    ("unable to open database file", "die Datei lässt sich nicht öffnen"),
    ("no such table", "die Artikeltabelle fehlt"),
    ("no such column", "eine Spalte der Artikeltabelle fehlt"),
    ("database is locked", "die Datenbank ist gesperrt"),
)


def _technical(exc):
    detail = getattr(exc, "strerror", None) or str(exc) or type(exc).__name__
    return "technische Angabe: %s" % detail


def reason(exc):
    """Why a system call failed, in German: "Verbindung abgelehnt", "kein freier Speicherplatz", …
    A cause without German words is given as "technische Angabe: …"."""
    if isinstance(exc, ssl.SSLCertVerificationError):
        return _CERTIFICATE.get(exc.verify_code, "das Zertifikat des Shops ist nicht vertrauenswürdig")
    if isinstance(exc, ssl.SSLError):
        return "TLS-Fehler, technische Angabe: %s" % (exc.reason or exc.strerror or exc)
    if isinstance(exc, socket.timeout):
        return "Zeitüberschreitung"
    if isinstance(exc, sqlite3.Error):
        text = str(exc)
        for start, words in _SQLITE:
            if text.startswith(start):
                return words
        return _technical(exc)
    for cls, words in _CLASSES:
        if isinstance(exc, cls):
            return words
    if isinstance(exc, OSError) and exc.errno in _NUMBERS:
        return _NUMBERS[exc.errno]
    if isinstance(exc, http.client.HTTPException):
        return "keine gültige HTTP-Antwort"
    return _technical(exc)


def with_reason(text, exc):
    """text (a German sentence without its full stop) followed by the cause in brackets."""
    return "%s (%s)." % (text, reason(exc))


def german_number(value, decimals=None):
    """12 -> "12", 12.5 -> "12,5"; with decimals rounded half up: (9.9, 2) -> "9,90". A decimal
    comma, no thousands separator, never "-0". A value that is no number comes back as its text."""
    if isinstance(value, bool):
        return "ja" if value else "nein"
    if not isinstance(value, Decimal):
        try:
            # a float's shortest text (8.32, not 8.3200000000000002842...) taken as exact
            value = Decimal(repr(value) if isinstance(value, float) else str(value).strip())
        except InvalidOperation:
            return "" if value is None else str(value)
    if not value.is_finite():
        return str(value)
    if decimals is not None:
        value = value.quantize(Decimal(1).scaleb(-decimals), rounding=ROUND_HALF_UP)
    elif value == value.to_integral_value():
        value = value.quantize(Decimal(1))
    else:
        value = value.normalize()
    if value == 0:
        value = abs(value)
    return format(value, "f").replace(".", ",")


def german_time(value):
    """"2026-01-05T10:00:00" -> "05.01.2026 10:00:00"; a text that is no time stamp stays as it is."""
    try:
        return datetime.datetime.fromisoformat(str(value)).strftime("%d.%m.%Y %H:%M:%S")
    except ValueError:
        return str(value)


# What a shop's text must not bring raw into a box, a console or a log: control characters (a line
# break there starts a line that reads like the program's own, ESC steers a terminal, NUL ends a
# text for many readers), direction marks (U+202E shows the rest of a line reversed) and the
# Unicode line and paragraph separators.
_UNFIT = re.compile("[\x00-\x1f\x7f-\x9f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069]")


def _pictured(match):
    char = match.group()
    if char < " ":
        return chr(0x2400 + ord(char))  # its control picture: ␍ ␊ ␛ ␀ ␇ …
    return "\u2421" if char == "\x7f" else "\ufffd"


def shop_text(value):
    """A text that came from a shop (an error message, a name), as the user and the logs get it:
    on one line, each control character shown as its symbol (␍␊ for a line break, ␛, ␀, ␇ …),
    each direction mark and other such character replaced by U+FFFD."""
    return _UNFIT.sub(_pictured, "" if value is None else str(value))


def escaped_line(text):
    """text with what shop_text keeps from a box escaped for a log line instead (\\r, \\x1b,
    \\u202e …): the log shows exactly what came, and nothing of it starts a line or turns one."""
    return _UNFIT.sub(lambda m: repr(m.group())[1:-1], text)
