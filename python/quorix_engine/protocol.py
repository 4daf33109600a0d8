"""Request/reply/message formats shared by the engine and its tests."""
import hashlib
import hmac
import json
import logging
import math
import re
import socket
import threading

from . import PROTOCOL_VERSION

log = logging.getLogger("quorix.protocol")


def token_proof(text, token):
    """Hex MD5 of text followed directly by the token (the proof in replies and messages)."""
    return hashlib.md5((str(text) + str(token)).encode("utf-8")).hexdigest()


def same_token(given, token):
    """Constant-time, case-insensitive comparison of a received token with the engine's own."""
    if not isinstance(given, str) or not given or not token:
        return False
    return hmac.compare_digest(given.lower().encode("utf-8", "surrogatepass"),
                               token.lower().encode("utf-8", "surrogatepass"))


def reply_document(function, token, result):
    return {
        "_protocolVersion": PROTOCOL_VERSION,
        "_function": function,
        "_token": token_proof(function, token),
        "_result": result,
    }


# Half of a character, such as the JSON escape \ud800 alone: JSON text can hold one, UTF-8 cannot
_LONE_SURROGATE = re.compile("[\ud800-\udfff]")


def well_formed(text):
    """The text with each lone surrogate replaced by U+FFFD, so that UTF-8 can carry it."""
    return _LONE_SURROGATE.sub("\ufffd", text)


def message_document(sender, msg, token, extra=None):
    """extra: members sent beside the message's own (a job's name), never in place of them."""
    if not isinstance(msg, str):
        msg = dumps(msg)
    msg = well_formed(msg)  # what the proof is made of is what is sent
    doc = dict(extra or {})
    doc.update({
        "_protocolVersion": PROTOCOL_VERSION,
        "_msg": msg,
        "_sender": sender,
        "_token": token_proof(msg, token),
    })
    return doc


def dumps(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))


# The most one datagram may carry (UDP over IPv4 takes 65,507 bytes), with room to spare.
MAX_DATAGRAM = 60000
SHORTENED = " … [gekürzt: Der Text hatte %s Zeichen, zu viele für eine Nachricht an Quorix.]"


def datagram(sender, msg, token, extra=None):
    """The datagram of one message. A message too long for one datagram (a shop's error page as its
    message) has its longest texts shortened until it fits, each saying that it was and how long it
    was; None when even that does not make it fit."""
    data = dumps(message_document(sender, msg, token, extra)).encode("utf-8")
    if len(data) <= MAX_DATAGRAM:
        return data
    box, rebuild = _editable(msg)
    data = dumps(message_document(sender, rebuild(box), token, extra)).encode("utf-8")  # as it is measured below
    shortened = {}  # (id of the container, key) -> (the text's length before, the part of it kept)

    def kept_of(slot):
        return shortened.get((id(slot[0]), slot[1]), (None, slot[0][slot[1]]))[1]

    for _round in range(100):
        if len(data) <= MAX_DATAGRAM:
            if shortened:
                log.warning("message '%s' shortened to fit one datagram", sender)
            return data
        slots = _text_slots(box)
        container, key = max(slots, key=lambda slot: len(kept_of(slot)), default=(None, None))
        if container is None or not kept_of((container, key)):
            return None
        kept = kept_of((container, key))
        length = shortened.get((id(container), key), (len(kept), None))[0]
        note = SHORTENED % _grouped(length)
        # A character cut saves about the bytes an average one takes in the datagram.
        per_char = max(1.0, len(dumps(dumps(kept)).encode("utf-8")) / len(kept))
        excess = len(data) - MAX_DATAGRAM + len(dumps(dumps(note)).encode("utf-8"))
        kept = kept[:max(0, len(kept) - math.ceil(excess / per_char))]
        shortened[(id(container), key)] = (length, kept)
        container[key] = kept + note
        data = dumps(message_document(sender, rebuild(box), token, extra)).encode("utf-8")
    return None


def _grouped(number):
    return "{:,}".format(number).replace(",", ".")


def _editable(msg):
    """(a container holding msg's texts, a function making the message from it again)."""
    if isinstance(msg, str):
        try:
            parsed = json.loads(msg)
        except (ValueError, RecursionError):
            parsed = None
        if isinstance(parsed, (dict, list)):  # a message that is the JSON text of an object
            return parsed, lambda box: json.dumps(box, ensure_ascii=False)
        return [msg], lambda box: box[0]
    return json.loads(dumps(msg)), lambda box: box


def _text_slots(value):
    """(container, key) of every text in value's containers (values, not keys)."""
    slots, pending = [], [value]
    while pending:
        item = pending.pop()
        if not isinstance(item, (dict, list)):
            continue
        entries = item.items() if isinstance(item, dict) else enumerate(item)
        for key, member in entries:
            if isinstance(member, str):
                slots.append((item, key))
            elif isinstance(member, (dict, list)):
                pending.append(member)
    return slots


class SignedDatagrams:
    """Sends engine messages, each with the proof of the token, as UDP datagrams. A message
    that cannot be sent is lost: send() says so by its result, never by an exception."""

    def __init__(self, token):
        self._token = token
        self._lock = threading.Lock()
        self._sock = None

    def send_to(self, target, sender, msg, extra=None):
        """Sends one message to target (host, port); False when it could not be sent."""
        data = datagram(sender, msg, self._token, extra)
        if data is None:
            log.error("message '%s' too long for a datagram, not sent", sender)
            return False
        family = socket.AF_INET6 if ":" in target[0] else socket.AF_INET
        try:
            with self._lock:
                if self._sock is None or self._sock.family != family:
                    if self._sock is not None:
                        self._sock.close()
                    self._sock = socket.socket(family, socket.SOCK_DGRAM)
                self._sock.sendto(data, target)
            return True
        except OSError as exc:
            log.debug("message '%s' not sent: %s", sender, exc)
            return False

    def close(self):
        with self._lock:
            if self._sock is not None:
                self._sock.close()
                self._sock = None


class Messenger:
    """Sends UDP messages to the address that the latest request announced."""

    def __init__(self, token):
        self._lock = threading.Lock()
        self._target = None
        self._datagrams = SignedDatagrams(token)

    def set_target(self, address, port):
        try:
            port = int(port)
        except (TypeError, ValueError):
            return
        if not isinstance(address, str) or not address or not 0 < port < 65536:
            return
        with self._lock:
            self._target = (address, port)

    @property
    def target(self):
        with self._lock:
            return self._target

    def send(self, sender, msg, extra=None):
        """Sends one message (extra: members beside it); returns False when no address is known or
        sending failed."""
        target = self.target
        if target is None:
            log.warning("message '%s' dropped: no message address announced yet", sender)
            return False
        if not self._datagrams.send_to(target, sender, msg, extra):
            log.error("message '%s' not sent to %s:%s", sender, target[0], target[1])
            return False
        return True

    def close(self):
        self._datagrams.close()
