"""The program's field cipher: RC4 over the UTF-8 bytes, Base64 in lines of 76 characters."""
import base64
import binascii


def rc4(data, key):
    if not key:
        raise ValueError("empty cipher key")
    s = list(range(256))
    j = 0
    klen = len(key)
    for i in range(256):
        j = (j + s[i] + key[i % klen]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray(len(data))
    i = j = 0
    for m, byte in enumerate(data):
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out[m] = byte ^ s[(s[i] + s[j]) & 0xFF]
    return bytes(out)


def encrypt(text, key):
    b64 = base64.b64encode(rc4(text.encode("utf-8"), key.encode("utf-8"))).decode("ascii")
    return "\r\n".join(b64[i:i + 76] for i in range(0, len(b64), 76))


def decrypt(stored, key):
    """Clear text of a stored value; raises ValueError when it is no Base64 text."""
    compact = "".join(stored.split())
    try:
        raw = base64.b64decode(compact, validate=True)
    except (binascii.Error, ValueError) as exc:
        raise ValueError("not an enciphered value") from exc
    return rc4(raw, key.encode("utf-8")).decode("utf-8", errors="replace")
