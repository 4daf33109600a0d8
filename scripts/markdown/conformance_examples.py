#!/usr/bin/env python3
"""Runs the examples of the CommonMark spec through markdown-to-html.

  conformance_examples.py --program PATH --spec spec.txt [--known known_failures.txt] [--pattern N] [--jobs N]

Both outputs are compared after HTML normalisation (whitespace around block
tags, attribute order, character references). Examples listed in the known
failures file may fail; any other failing example fails the run, and so does
a listed example that passes (the list must be kept current). The examples
run side by side (--jobs, default: the processors), each in a process of its
own; the report keeps their order.
Exit status: 0 pass, 1 failure, 77 spec file missing (test skipped).
"""
import argparse
import concurrent.futures
import html
import os
import re
import subprocess
import sys
from html.entities import name2codepoint
from html.parser import HTMLParser

SKIP = 77

BLOCK_TAGS = {
    "article", "header", "aside", "hgroup", "blockquote", "hr", "iframe", "body", "li", "map",
    "button", "object", "canvas", "ol", "caption", "output", "col", "p", "colgroup", "pre", "dd",
    "progress", "div", "section", "dl", "table", "td", "dt", "tbody", "embed", "textarea",
    "fieldset", "tfoot", "figcaption", "th", "figure", "thead", "footer", "tr", "form", "ul",
    "h1", "h2", "h3", "h4", "h5", "h6", "video", "script", "style",
}
WHITESPACE = re.compile(r"\s+")


class Normaliser(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.last = "starttag"
        self.last_tag = ""
        self.in_pre = False
        self.out = []

    def text(self):
        return "".join(self.out)

    def rstrip_output(self):
        s = self.text().rstrip()
        self.out = [s]

    def handle_data(self, data):
        after_tag = self.last in ("endtag", "starttag")
        after_block = after_tag and self.last_tag in BLOCK_TAGS
        if after_tag and self.last_tag == "br":
            data = data.lstrip("\n")
        if not self.in_pre:
            data = WHITESPACE.sub(" ", data)
        if after_block and not self.in_pre:
            data = data.lstrip() if self.last == "starttag" else data.strip()
        self.out.append(data)
        self.last = "data"

    def handle_starttag(self, tag, attrs):
        if tag == "pre":
            self.in_pre = True
        if tag in BLOCK_TAGS:
            self.rstrip_output()
        parts = ["<" + tag]
        for k, v in sorted(attrs, key=lambda a: (a[0], a[1] or "")):
            parts.append(" " + k)
            if v is not None:
                parts.append('="' + html.escape(v, quote=True) + '"')
        parts.append(">")
        self.out.append("".join(parts))
        self.last_tag = tag
        self.last = "starttag"

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        self.last = "endtag"

    def handle_endtag(self, tag):
        if tag == "pre":
            self.in_pre = False
        elif tag in BLOCK_TAGS:
            self.rstrip_output()
        self.out.append("</" + tag + ">")
        self.last_tag = tag
        self.last = "endtag"

    def handle_comment(self, data):
        self.out.append("<!--" + data + "-->")
        self.last = "comment"

    def handle_decl(self, data):
        self.out.append("<!" + data + ">")
        self.last = "decl"

    def unknown_decl(self, data):
        self.out.append("<!" + data + ">")
        self.last = "decl"

    def handle_pi(self, data):
        self.out.append("<?" + data + ">")
        self.last = "pi"

    def char(self, c, fallback):
        self.out.append({"<": "&lt;", ">": "&gt;", "&": "&amp;", '"': "&quot;"}.get(c, c)
                        if c is not None else fallback)
        self.last = "ref"

    def handle_entityref(self, name):
        cp = name2codepoint.get(name)
        self.char(chr(cp) if cp is not None else None, "&" + name + ";")

    def handle_charref(self, name):
        try:
            cp = int(name[1:], 16) if name.startswith(("x", "X")) else int(name)
            c = chr(cp)
        except (ValueError, OverflowError):
            c = None
        self.char(c, "&#" + name + ";")


def normalise(text):
    p = Normaliser()
    p.feed(text)
    p.close()
    return p.text().strip()


def read_examples(path):
    examples = []
    fence = "`" * 32
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines(keepends=True)
    state = 0
    md, out = [], []
    number = 0
    section = ""
    for line in lines:
        stripped = line.rstrip("\n")
        if state == 0 and stripped.startswith(fence + " example"):
            state, md, out = 1, [], []
        elif state == 1 and stripped == ".":
            state = 2
        elif state == 2 and stripped == fence:
            number += 1
            examples.append((number, section, "".join(md).replace("→", "\t"),
                             "".join(out).replace("→", "\t")))
            state = 0
        elif state == 1:
            md.append(line)
        elif state == 2:
            out.append(line)
        elif line.startswith("#"):
            section = line.lstrip("#").strip()
    return examples


def read_known(path):
    known = {}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    num, _, reason = line.partition(" ")
                    known[int(num)] = reason.strip()
    return known


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--spec", required=True)
    ap.add_argument("--known")
    ap.add_argument("--pattern", type=int)
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = ap.parse_args()
    if not os.path.exists(args.spec):
        print(f"spec file {args.spec} not available: skipped")
        return SKIP
    examples = read_examples(args.spec)
    known = read_known(args.known)
    failed, unexpected, fixed = [], [], []
    chosen = [e for e in examples if not args.pattern or e[0] == args.pattern]

    def convert(md):
        # the bound only ends a converter that hangs; a busy machine never reaches it
        return subprocess.run([args.program], input=md.encode(), stdout=subprocess.PIPE, timeout=300)

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        runs = list(pool.map(convert, [md for _n, _s, md, _e in chosen]))
    for (number, section, md, expected), r in zip(chosen, runs):
        actual = r.stdout.decode("utf-8", "replace")
        ok = r.returncode == 0 and normalise(actual) == normalise(expected)
        if not ok:
            failed.append(number)
            if number not in known:
                unexpected.append(number)
                print(f"FAIL example {number} ({section})")
                print("  markdown:", repr(md))
                print("  expected:", repr(expected))
                print("  actual:  ", repr(actual))
        elif number in known:
            fixed.append(number)
    total = len(examples) if not args.pattern else 1
    print(f"{total - len(failed)} of {total} examples pass; "
          f"{len(failed) - len(unexpected)} known failures")
    if fixed:
        print("listed as known failures but pass now (remove them from the list):",
              " ".join(map(str, fixed)))
    if len(examples) != 649 and not args.pattern:
        print(f"expected 649 examples, found {len(examples)}")
        return 1
    return 1 if unexpected or fixed else 0


if __name__ == "__main__":
    sys.exit(main())
