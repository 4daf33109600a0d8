"""Request/reply/message formats shared by the engine and its tests."""
import hashlib
import hmac
import json
import logging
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


def message_document(sender, msg, token):
    if not isinstance(msg, str):
        msg = dumps(msg)
    msg = well_formed(msg)  # what the proof is made of is what is sent
    return {
        "_protocolVersion": PROTOCOL_VERSION,
        "_msg": msg,
        "_sender": sender,
        "_token": token_proof(msg, token),
    }


def dumps(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))


class SignedDatagrams:
    """Sends engine messages, each with the proof of the token, as UDP datagrams. A message
    that cannot be sent is lost: send() says so by its result, never by an exception."""

    def __init__(self, token):
        self._token = token
        self._lock = threading.Lock()
        self._sock = None

    def send_to(self, target, sender, msg):
        """Sends one message to target (host, port); False when it could not be sent."""
        data = dumps(message_document(sender, msg, self._token)).encode("utf-8")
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

    def send(self, sender, msg):
        """Sends one message; returns False when no address is known or sending failed."""
        target = self.target
        if target is None:
            log.warning("message '%s' dropped: no message address announced yet", sender)
            return False
        if not self._datagrams.send_to(target, sender, msg):
            log.error("message '%s' not sent to %s:%s", sender, target[0], target[1])
            return False
        return True

    def close(self):
        self._datagrams.close()
