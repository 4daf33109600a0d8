#!/usr/bin/env python3
"""Differential check of the Markdown converter against the cmark program.

  differential.py --batch PATH [--spec spec.txt] [--root DIR] [--seed N]
                  [--generated N] [--mutated N] [--jobs N]

Converts the CommonMark spec's examples, the project's own Markdown files and
a few thousand generated and mutated inputs (from a fixed seed, so that every
run sees the same ones) with markdown_batch (this converter) and with
`cmark --unsafe`, and compares the HTML byte for byte. The differences listed
in ACCEPTED below are allowed; any other one fails the run, which then prints
the smallest input it could cut the difference down to, with both outputs.
Exit status: 0 no other difference, 1 a difference or a converter failure.
"""
import argparse
import concurrent.futures
import os
import random
import re
import select
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conformance_examples import read_examples  # noqa: E402

SEED = 2029


# ---------------------------------------------------------------------------
# The differences that are no faults. Each is a rule of one of three kinds:
#   - an output rule rewrites both outputs before they are compared;
#   - an input rule lets any difference pass on an input it matches;
#   - a minimal-input rule lets a difference pass when the smallest input it
#     is cut down to matches.

def _no_form_feeds(md, ours, cmark):
    # A form feed or vertical tab is no whitespace of ours: "\f" is a
    # paragraph "<p>\f</p>" and "a\f" keeps it (as md4c); cmark drops it.
    if b"\f" not in md and b"\v" not in md:
        return ours, cmark
    strip = str.maketrans("", "", "\f\v")
    return ours.translate(strip), cmark.translate(strip)


def _apostrophe_in_urls(md, ours, cmark):
    # cmark writes "'" in an href or src as "&#x27;".
    return ours, cmark.replace("&#x27;", "'")


_EMPTY_INLINE_TITLE = re.compile(rb"\s(\"\"|''|\(\))\s*\)")


def _empty_inline_title(md, ours, cmark):
    # An inline link's empty title ([a](/u "")) has no characters and so no
    # title attribute; cmark writes title="". A definition's empty title is
    # written by both and stays compared where no inline one is in sight.
    if not _EMPTY_INLINE_TITLE.search(md):
        return ours, cmark
    return ours.replace(' title=""', ""), cmark.replace(' title=""', "")


_TAB_AT_LINE_END = re.compile(r"[ \t]*\t[ \t]*(?=\n|</p>|</h[1-6]>|<br />)")


def _tab_before_line_end(md, ours, cmark):
    # A tab before a line end stays in a paragraph (only spaces are trimmed
    # there); cmark drops it.
    if b"\t" not in md:
        return ours, cmark

    return _TAB_AT_LINE_END.sub("", ours), _TAB_AT_LINE_END.sub("", cmark)


def _replacement_runs(md, ours, cmark):
    # Invalid UTF-8 becomes U+FFFD (cmark copies the bytes, so it is given
    # the text repaired; see repaired()). How many U+FFFD stand for one bad
    # sequence is no matter.
    try:
        md.decode("utf-8")
        return ours, cmark
    except UnicodeDecodeError:
        pass

    def one(html):
        return re.sub("(?:%EF%BF%BD)+", "%EF%BF%BD", re.sub("\ufffd+", "\ufffd", html))
    return one(ours), one(cmark)


OUTPUT_RULES = [_no_form_feeds, _apostrophe_in_urls, _empty_inline_title, _tab_before_line_end,
                _replacement_runs]

_CONTAINER_RUN = re.compile(rb"^(?:[ \t]*(?:>|[-+*]|\d{1,9}[.)]))+", re.M)


def _deep_nesting(md):
    # Containers nest at most 64 deep here; deeper markers are text.
    return any(len(re.findall(rb">|[-+*]|\d{1,9}[.)]", m.group(0))) >= 60
               for m in _CONTAINER_RUN.finditer(md))


_PREFIX = re.compile(rb"(?:[ \t]*>[ \t]?|[ \t]*(?:[-+*]|\d{1,9}[.)])(?:[ \t]+|$))*")
_QUOTES = re.compile(rb"(?:[ \t]{0,3}>[ ]?)*")


def _width(prefix):
    column = 0
    for c in prefix:
        column = column + 4 - column % 4 if c == 9 else column + 1
    return column


def _lazy_line_with_whitespace(md):
    # A line that continues a paragraph without continuing all the
    # containers around it (a lazy line) and begins with whitespace. Told
    # roughly: a line indented less than the content of the last container
    # opened, or inside fewer quotes.
    column = quotes = None
    for line in md.split(b"\n"):
        if not line.strip(b" \t>"):
            column = None
            continue
        prefix = _PREFIX.match(line).group(0)
        q = _QUOTES.match(line).group(0)
        rest = line[len(q):]
        if column is not None:
            indent = _width(line[:len(line) - len(rest.lstrip(b" \t"))])
            if (q.count(b">") < quotes or indent < column) and rest[:1] in (b" ", b"\t"):
                return True
        if re.search(rb"[-+*>]|\d[.)]", prefix):
            column, quotes = _width(prefix), prefix.count(b">")
            if len(prefix) == len(line) and not prefix.endswith(b">"):
                column += 1   # an item empty on its first line: its content comes one column on
    return False


_FENCE = re.compile(rb"[ \t>]*(`{3,}|~{3,})")
_LIST_ITEM = re.compile(rb"[ \t>]*(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)")
_LINE_ON_ITS_OWN = re.compile(rb"[ \t>]*(?:#{1,6}(?:[ \t]|$)|<[A-Za-z/!?]|```+[^`]*$|~~~)")


def _without_unmatched_backtick_strings(md, own_lines=True):
    """md with each backtick string that no later string of its length
    closes escaped, or None when it has none. cmark (0.30.2) leaves a code
    span text when a string before it found no closer (its searches lower
    its memo of where strings of a length were seen last: "``a`b`" keeps
    "`b`" text); CommonMark's rule, md4c and ours make it a span. With the
    unmatched strings escaped, which leaves them text, cmark makes the
    spans too. Paragraphs are told roughly: lines up to a blank line; with
    own_lines, a line that may be a heading, an HTML block or a fence
    stands alone and is left as it is."""
    groups, current = [], []
    fence = None   # the fence of an open code block: its lines are code
    for line in md.split(b"\n"):
        if own_lines:
            opened = _FENCE.match(line)
            if fence is not None:
                if opened and opened.group(1)[:1] == fence[:1] and len(opened.group(1)) >= len(fence) \
                        and not line[opened.end():].strip(b" \t"):
                    fence = None
                groups.append(([line], False))
                continue
            if opened and not (opened.group(1)[:1] == b"`" and b"`" in line[opened.end():]):
                fence = opened.group(1)
                if current:
                    groups.append((current, True))
                groups.append(([line], False))
                current = []
                continue
        if not line.strip(b" \t>") or (own_lines and _LINE_ON_ITS_OWN.match(line)):
            if current:
                groups.append((current, True))
            groups.append(([line], False))
            current = []
        elif own_lines and _LIST_ITEM.match(line) and current:
            groups.append((current, True))
            current = [line]
        else:
            current.append(line)
    if current:
        groups.append((current, True))
    lines, changed = [], False
    for group, paragraph in groups:
        text = b"\n".join(group)
        if paragraph:
            runs = list(re.finditer(rb"`+", text))
            lengths = [len(m.group(0)) for m in runs]
            out, last, i = b"", 0, 0
            while i < len(runs):
                # A backslash before a string escapes its first backtick
                # when it opens; a closer takes no escape.
                start = runs[i].start()
                backslashes = len(text[:start]) - len(text[:start].rstrip(b"\\"))
                skip = backslashes % 2
                n = lengths[i] - skip
                if n > 0 and n in lengths[i + 1:]:
                    i = lengths.index(n, i + 1) + 1   # a span: the next string of its length closes it
                    continue
                if n > 0:
                    out += text[last:start + skip] + b"\\`" * n
                    last = runs[i].end()
                    changed = True
                i += 1
            text = out + text[last:]
        lines.append(text)
    return b"\n".join(lines) if changed else None


INPUT_RULES = [
    # CommonMark 0.30 (cmark) opens an HTML block of type 1 with <textarea>;
    # 0.29 (ours) does not.
    ("textarea", lambda md: re.search(rb"(?i)textarea", md) is not None),
    ("nesting limit", _deep_nesting),
    # A blank line after an item that is a thematic break separates it from
    # the next item: the list is loose ("1. ---\n\n1. A", as md4c); cmark
    # keeps it tight.
    ("thematic break item", lambda md: re.search(
        rb"(?m)^[ \t>]*(?:(?:[-+*]|\d{1,9}[.)])[ \t]+|[ \t]+)(?:(?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,})\n[ \t>]*$",
        md) is not None and re.search(rb"(?m)^[ \t>]*(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)", md) is not None),
    # A link reference definition is a block of its list item: a blank line
    # between it and another block makes the list loose ("- b\n\n  [f]: /l",
    # "- [f]: /l\n\n  c", as md4c); cmark leaves the definitions out.
    ("definition in list item", lambda md: re.search(
        rb"(?m)^(?:[ \t>]*(?:[-+*]|\d{1,9}[.)]))?[ \t]+\[[^\]\n]*\]:", md) is not None
        and re.search(rb"(?m)^[ \t>]*(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)", md) is not None),
    # A title followed by more text on its line is no title, and the
    # definition ends before it ("[foo]:l\n''[foo]"); cmark takes it.
    ("text after a title", lambda md: re.search(rb"\]:(?:[^\n]*\n){1,2}[ \t>]*[\"'(]", md) is not None),
    # A backslash before a title's quote escapes it: that quote never
    # closes the title ([a](/u "\") is no link), as md4c; cmark closes it
    # there when no later quote does.
    ("escaped quote ending a title", lambda md: re.search(
        rb"(?m)(?:\]\(|\]:)[^\n]*?\s[\"'(][^\n]*?\\[\"')]", md) is not None),
    # Character references in autolinks are kept as written ("<http://a&amp;b>").
    ("reference in autolink", lambda md: re.search(
        rb"<(?:[A-Za-z][A-Za-z0-9.+-]{1,31}:[^<>\x00-\x20]*|[^<>@\s]+@[^<>\s]*)&", md) is not None),
    # The same tab before a line end in an image's description, whose alt
    # text has a space for the line end.
    ("tab before a line end in alt text", lambda md: re.search(rb"!\[[^\x00]{0,200}?\t[ \t]*\n", md) is not None),
    # A lazy continuation line loses its leading whitespace like any
    # paragraph line, also inside a code span, raw HTML, a title or after a
    # hard break ("> `a\n  b`"); cmark keeps it.
    ("lazy line with whitespace", _lazy_line_with_whitespace),
    # A list item that is empty on its first line ends at the next blank
    # line, indented or not ("-\n    \n  foo", as md4c); cmark goes on.
    ("empty item, indented blank line", lambda md: re.search(
        rb"(?m)^[ \t>]*(?:[-+*]|\d{1,9}[.)])[ \t]*\n[ \t>]*[ \t]\n", md) is not None),
    # A tab only partly used by a container marker before a code fence: the
    # fence's indentation is counted in columns (ours), in characters
    # (cmark) or not at all (md4c), so the code lines keep different
    # whitespace (">\t```\n>\t").
    ("tab before a code fence", lambda md: re.search(
        rb"(?m)^[ \t]*(?:>|[-+*]|\d{1,9}[.)])[^\n]*\t[ \t]*(?:```|~~~)", md) is not None),
]

MINIMAL_RULES = [
    # Underscore emphasis between punctuation follows the rules here
    # ("_(__)_" is "<em>(__)</em>"); cmark leaves such runs unmatched.
    ("underscore emphasis", re.compile(rb"_+[!-/:-@\[-`{-~]+_+[!-/:-@\[-`{-~]*_+")),
]


def repaired(md):
    """The input as cmark gets it: invalid UTF-8 replaced by U+FFFD, as ours
    does (cmark copies the bytes)."""
    return md.decode("utf-8", "replace").encode("utf-8")


# ---------------------------------------------------------------------------
# The two converters.

class Ours:
    """markdown_batch, kept running; converts one document at a time."""

    def __init__(self, path):
        self.path = path
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen([self.path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def _read(self, n, timeout):
        out = b""
        fd = self.proc.stdout.fileno()
        while len(out) < n:
            ready, _, _ = select.select([fd], [], [], timeout)
            if not ready:
                raise TimeoutError("markdown_batch gave no answer within %d s" % timeout)
            chunk = os.read(fd, n - len(out))
            if not chunk:
                raise EOFError("markdown_batch ended (exit status %s)" % self.proc.wait())
            out += chunk
        return out

    def _read_line(self, timeout):
        line = b""
        while not line.endswith(b"\n"):
            line += self._read(1, timeout)
        return line[:-1]

    def convert(self, md, timeout=300):
        """The HTML, or raises RuntimeError on a failure of the converter (the bound only ends one that hangs:
        a sanitized build on a busy machine takes a small part of it)."""
        if self.proc is None or self.proc.poll() is not None:
            self.start()
        try:
            self.proc.stdin.write(b"%d\n" % len(md) + md)
            self.proc.stdin.flush()
            head = self._read_line(timeout)
            error = head.startswith(b"E")
            body = self._read(int(head[1:] if error else head), timeout)
        except (OSError, EOFError, TimeoutError, ValueError) as e:
            self.proc.kill()
            self.proc.wait()
            self.proc = None
            raise RuntimeError(str(e))
        if error:
            raise RuntimeError(body.decode("utf-8", "replace"))
        return body.decode("utf-8")


def cmark(md):
    r = subprocess.run(["cmark", "--unsafe"], input=repaired(md), stdout=subprocess.PIPE, timeout=300)
    return r.stdout.decode("utf-8", "replace")


def normalised(md, ours, theirs):
    for rule in OUTPUT_RULES:
        ours, theirs = rule(md, ours, theirs)
    return ours, theirs


def input_rule(md):
    for name, matches in INPUT_RULES:
        if matches(md):
            return name
    return None


# ---------------------------------------------------------------------------
# Inputs.

WORDS = ["a", "b", "foo", "bar", "x y", "Stra\u00dfe", "\u00e4", "1", "2.", "#", "-", "+", "=", "|", "~"]
DESTINATIONS = ["/u", "<a b>", "<>", "http://x.y/z?q=1&r=2", "a(b)c", "/f%20g", "%", "\u00e4",
                "\\(", "b)c", "", "/u'v", "<a\\>b>", "a\\_b", "&amp;", "(x"]
TITLES = ["", "", ' "t"', " 't'", " (t)", ' "a\\"b"', ' ""', " ''", " '", ' "x\ny"', " (a(b)"]
LABELS = ["a", "A", "foo bar", "Foo  Bar", "x\\]", "\u00df", "SS", "b", "", " "]
HTML_INLINE = ["<span>", "</b>", '<a href="x">', "<!-- c -->", "<?p?>", "<!X y>", "<![CDATA[z]]>",
               "<b/>", "<i x=y>", "<x-y>", "</>", "<a\nb>", "<!-->", "<1>"]
ENTITIES = ["&amp;", "&copy;", "&#35;", "&#x41;", "&bogus;", "&", "&#;", "&#0;", "&nbsp;", "&quot;"]
SPECIALS = list("!*_[]()<>&\\`\"'#=-+.~|{}:")


def gen_inline(rng, depth=0):
    parts = []
    for _ in range(rng.randint(1, 6)):
        k = rng.random()
        if k < 0.25:
            parts.append(rng.choice(WORDS))
        elif k < 0.32:
            parts.append(" ")
        elif k < 0.44 and depth < 3:
            d = rng.choice(["*", "_", "**", "__", "***", "_", "*"])
            close = d if rng.random() < 0.8 else rng.choice(["*", "_", "**", ""])
            lead = rng.choice(["", "", " ", "a", "("])
            trail = rng.choice(["", "", " ", "a", ")"])
            parts.append(lead + d + gen_inline(rng, depth + 1) + close + trail)
        elif k < 0.50:
            n = rng.choice([1, 1, 2, 3])
            m = n if rng.random() < 0.8 else rng.choice([1, 2])
            body = rng.choice(["a", " b ", "`", "a`b", "  ", "x\ny", "*a*", "<b>"])
            parts.append("`" * n + body + "`" * m)
        elif k < 0.60 and depth < 3:
            text = gen_inline(rng, depth + 1)
            dest = rng.choice(DESTINATIONS)
            title = rng.choice(TITLES)
            space = rng.choice(["", "", " ", "\n"])
            parts.append(rng.choice(["", "", "!"]) + "[" + text + "](" + space + dest + title + ")")
        elif k < 0.66:
            label = rng.choice(LABELS)
            parts.append("[" + rng.choice([label, gen_inline(rng, depth + 1)]) + "]"
                         + rng.choice(["", "[]", "[" + label + "]"]))
        elif k < 0.70:
            parts.append(rng.choice(["<http://a.b/c>", "<a@b.co>", "<ftp://x>", "<http://a b>",
                                     "<mailto:x@y>", "<a.b-c@d>", "<http://\u00e4>"]))
        elif k < 0.76:
            parts.append(rng.choice(HTML_INLINE))
        elif k < 0.82:
            parts.append(rng.choice(ENTITIES))
        elif k < 0.87:
            parts.append("\\" + rng.choice(SPECIALS + ["a", "\n"]))
        elif k < 0.95:
            parts.append(rng.choice(SPECIALS))
        else:
            parts.append(rng.choice(["  \n", "\\\n", "\n", " \n", "\t\n"]))
    return "".join(parts)


def gen_block(rng, depth=0):
    k = rng.random()
    if k < 0.25:
        return "\n".join(gen_inline(rng) for _ in range(rng.randint(1, 3)))
    if k < 0.32:
        return rng.choice(["#", "##", "###", "#######", " #", "    #"]) + rng.choice([" ", "", "\t"]) \
            + gen_inline(rng) + rng.choice(["", " ##", "#", " # "])
    if k < 0.38:
        return gen_inline(rng) + "\n" + rng.choice(["===", "---", "- - -", "==  ", "--", " ===", "=\t"])
    if k < 0.42:
        return rng.choice(["***", "---", "___", " * * *", "- - -  ", "_____", "**", "-\t-\t-"])
    if k < 0.48:
        fence = rng.choice(["```", "~~~", "````", "``"])
        info = rng.choice(["", "c", " a b", "a`b", "&amp;x", "\\*x"])
        lines = "\n".join(rng.choice(["code", "", "  x", "<b>", "```", "~~~"]) for _ in range(rng.randint(0, 3)))
        closing = rng.choice([fence, fence, fence + "`", "", " " + fence, fence[:-1]])
        return fence + info + "\n" + lines + "\n" + closing
    if k < 0.52:
        return "\n".join(rng.choice(["    code", "\tcode", "    ", "      x", ""]) for _ in range(rng.randint(1, 3)))
    if k < 0.60:
        start = rng.choice(["<div>", "<div", "</div>", "<!-- x", "<pre>", "<script>", "<?x", "<!X",
                            "<![CDATA[", "<span a='1'>", "</span>", "<table><tr>", "<style"])
        end = rng.choice(["", "</div>", "-->", "</pre>", "</script>", "?>", ">", "]]>", "</style>"])
        body = "\n".join(rng.choice(["x", "*a*", "", "  ", "b"]) for _ in range(rng.randint(0, 2)))
        return start + "\n" + body + ("\n" + end if end else "")
    if k < 0.70 and depth < 3:
        inner = gen_block(rng, depth + 1).split("\n")
        marker = rng.choice(["> ", ">", " > ", ">\t"])
        return "\n".join((marker if rng.random() < 0.85 else "") + line for line in inner)
    if k < 0.85 and depth < 3:
        marker = rng.choice(["- ", "* ", "+ ", "1. ", "2) ", "10. ", "-\t", "1.  ", "-    "])
        items = []
        for _ in range(rng.randint(1, 3)):
            inner = gen_block(rng, depth + 1).split("\n")
            indent = " " * rng.choice([len(marker), len(marker), 1, 2, 4])
            items.append(marker + ("\n" + indent).join(inner))
        return rng.choice(["\n", "\n\n"]).join(items)
    if k < 0.93:
        label = rng.choice(LABELS)
        return "[" + label + "]:" + rng.choice([" ", "", "\n"]) + rng.choice(DESTINATIONS) \
            + rng.choice(TITLES + [" 't' x", "\n't'", "\n'a\n\nb'"])
    return rng.choice(["", " ", "\t"])


def gen_document(rng):
    return rng.choice(["\n", "\n\n", "\n\n"]).join(gen_block(rng) for _ in range(rng.randint(1, 5)))


TOKENS = ["\n", "\n\n", "> ", "- ", "1. ", "    ", "\t", "*", "_", "`", "[", "]", "(", ")", "<", ">", "&",
          "\\", "!", "#", "=", "---", "```", "<div>", "]:", "\"", "'", " ", "  ", "***", "[a]", "]("]


def mutate(rng, text):
    """text (str) with a few random edits; now and then bytes that are no UTF-8."""
    s = text
    for _ in range(rng.randint(1, 4)):
        if not s:
            s = rng.choice(TOKENS)
            continue
        i = rng.randrange(len(s) + 1)
        k = rng.random()
        if k < 0.35:
            s = s[:i] + rng.choice(TOKENS) + s[i:]
        elif k < 0.6:
            s = s[:i] + s[i + rng.randint(1, 8):]
        elif k < 0.75:
            j = min(len(s), i + rng.randint(1, 20))
            s = s[:j] + s[i:j] + s[j:]
        elif k < 0.9:
            lines = s.split("\n")
            a, b = rng.randrange(len(lines)), rng.randrange(len(lines))
            lines[a], lines[b] = lines[b], lines[a]
            s = "\n".join(lines)
        else:
            lines = s.split("\n")
            a = rng.randrange(len(lines))
            lines[a] = rng.choice(["> ", "- ", "  ", "    ", "1. ", "\t"]) + lines[a]
            s = "\n".join(lines)
    data = s.encode("utf-8")
    if rng.random() < 0.05:
        i = rng.randrange(len(data) + 1)
        data = data[:i] + rng.choice([b"\xff", b"\xc3", b"\x00", b"\xed\xa0\x80", b"\xe2\x82", b"\r"]) + data[i:]
    return data


def chunks(text, size=1500):
    """Pieces of a long text, cut at blank lines."""
    out, cur = [], ""
    for para in text.split("\n\n"):
        cur = cur + "\n\n" + para if cur else para
        if len(cur) >= size:
            out.append(cur)
            cur = ""
    if cur:
        out.append(cur)
    return out


def project_files(root):
    try:
        names = subprocess.run(["git", "-C", root, "ls-files", "*.md"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, check=True).stdout.decode().split()
    except (OSError, subprocess.CalledProcessError):
        names = []
        for d, _, files in os.walk(root):
            if "/build" in d or "/.git" in d:
                continue
            names += [os.path.relpath(os.path.join(d, f), root) for f in files if f.endswith(".md")]
    out = []
    for name in sorted(names):
        with open(os.path.join(root, name), "rb") as f:
            out.append((name, f.read()))
    return out


def inputs(args):
    rng = random.Random(args.seed)
    found = []
    sources = []
    if args.spec and os.path.exists(args.spec):
        for number, _, md, _ in read_examples(args.spec):
            found.append(("spec example %d" % number, md.encode("utf-8")))
            sources.append(md)
        with open(args.spec, "rb") as f:
            found.append(("spec.txt", f.read()))
    else:
        print("spec file not available: the spec's examples are left out")
    for name, data in project_files(args.root):
        found.append((name, data))
        sources += chunks(data.decode("utf-8", "replace"))
    for i in range(args.generated):
        found.append(("generated %d" % i, gen_document(rng).encode("utf-8")))
    for i in range(args.mutated):
        base = rng.choice(sources) if sources and rng.random() < 0.6 else gen_document(rng)
        found.append(("mutated %d" % i, mutate(rng, base)))
    return found


# ---------------------------------------------------------------------------
# Comparing and cutting down.

def compare(md, ours):
    """(failure, rule): failure is None when md converts alike or differs
    only as the input rule named by rule accepts, else a short reason."""
    try:
        mine = ours.convert(md)
    except RuntimeError as e:
        return "converter failed: %s" % e, None
    a, b = normalised(md, mine, cmark(md))
    if a == b:
        return None, None
    for own_lines in (True, False):
        escaped = _without_unmatched_backtick_strings(md, own_lines)
        if escaped is not None and a == normalised(escaped, mine, cmark(escaped))[1]:
            return None, "code span after an unmatched backtick string"
    rule = input_rule(md)
    return (None, rule) if rule else ("differs", None)


class Checker:
    def minimise(self, md, ours):
        """The smallest input cut from md (lines first, then characters)
        that still shows an unaccepted difference."""
        def fails(candidate):
            return compare(candidate, ours)[0] is not None
        for unit in ("lines", "bytes"):
            parts = md.split(b"\n") if unit == "lines" else [md[i:i + 1] for i in range(len(md))]
            joiner = b"\n" if unit == "lines" else b""
            n = 2
            while len(parts) >= 2:
                size = max(1, len(parts) // n)
                reduced = False
                for start in range(0, len(parts), size):
                    candidate = parts[:start] + parts[start + size:]
                    if candidate and fails(joiner.join(candidate)):
                        parts = candidate
                        n = max(n - 1, 2)
                        reduced = True
                        break
                if not reduced:
                    if size == 1:
                        break
                    n = min(len(parts), n * 2)
            md = joiner.join(parts)
        return md


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--batch", required=True, help="markdown_batch")
    ap.add_argument("--spec")
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    ap.add_argument("--seed", type=int, default=SEED)
    ap.add_argument("--generated", type=int, default=2500)
    ap.add_argument("--mutated", type=int, default=2500)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--show", type=int, default=3, help="differences to print")
    ap.add_argument("--cut", type=int, default=40, help="differences to cut down at most")
    args = ap.parse_args()

    todo = inputs(args)
    checker = Checker()
    converters = [Ours(args.batch) for _ in range(args.jobs)]
    free = list(converters)
    lock = threading.Lock()
    accepted = {}

    def check(item):
        name, md = item
        with lock:
            ours = free.pop()
        try:
            failure, rule = compare(md, ours)
            if rule:
                with lock:
                    accepted[rule] = accepted.get(rule, 0) + 1
            return name, md, failure
        finally:
            with lock:
                free.append(ours)

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for name, md, reason in pool.map(check, todo):
            if reason:
                failures.append((name, md, reason))

    ours = converters[0]
    shown = 0
    unexplained = 0
    budget = args.cut   # cutting down costs some hundred conversions each
    for name, md, reason in failures:
        if reason != "differs":
            print("FAIL %s: %s\n  input: %r" % (name, reason, md))
            unexplained += 1
            continue
        if budget == 0:
            unexplained += 1
            continue
        budget -= 1
        small = checker.minimise(md, ours)
        minimal = next((n for n, pattern in MINIMAL_RULES if pattern.search(small)), None)
        if minimal:
            accepted[minimal] = accepted.get(minimal, 0) + 1
            continue
        unexplained += 1
        if shown < args.show:
            shown += 1
            print("DIFFERENCE %s, cut down to:\n  input: %r\n  ours:  %r\n  cmark: %r"
                  % (name, small, ours.convert(small), cmark(small)))
    for c in converters:
        if c.proc:
            c.proc.stdin.close()
            c.proc.wait()
    print("%d inputs compared with cmark; accepted differences: %s"
          % (len(todo), ", ".join("%s %d" % kv for kv in sorted(accepted.items())) or "none"))
    if unexplained:
        print("%d inputs differ otherwise" % unexplained)
        return 1
    print("no other difference")
    return 0


if __name__ == "__main__":
    sys.exit(main())
