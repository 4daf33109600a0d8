#!/usr/bin/env python3
"""Emphasis in long paragraphs against commonmark.js 0.29.3.

  emphasis_differential.py --batch PATH [--oracle-dir DIR] [--count N]
                           [--seed N] [--lines MIN-MAX] [--jobs N]

Makes random paragraphs of German text (from a seed: every run sees the same
ones) with "*" and "_" runs of every length, words with a gender star
(Kund*innen), quotes („“ «» ‹› "") and some links, code spans and brackets,
converts each with markdown_batch (this converter) and with commonmark.js
0.29.3, and compares the HTML. commonmark.js is used as a program only: npm
installs it into the oracle folder (default: a scratch folder under the
system's temporary folder, never into the repository) when it is not there.
Every line keeps the paragraph going (nothing on it opens a block). An
image's alt text is written on one line by this converter (commonmark.js
keeps its line endings); that is the one difference allowed.
Prints the number of documents and of differences, and the first few
differing documents. Exit status: 0 no difference, 1 differences, 2 no
commonmark.js (no node, npm or network).
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from differential import Ours  # noqa: E402

ORACLE_PACKAGE = "commonmark@0.29.3"

# Reads documents as markdown_batch does ("<length>\n<bytes>") and answers
# each with "<length>\n<html>".
ORACLE_SCRIPT = r"""
const cm = require("commonmark");
const parser = new cm.Parser(), renderer = new cm.HtmlRenderer();
let input = Buffer.alloc(0);
process.stdin.on("data", (chunk) => {
  input = Buffer.concat([input, chunk]);
  for (;;) {
    const nl = input.indexOf(10);
    if (nl < 0) return;
    const n = parseInt(input.subarray(0, nl).toString(), 10);
    if (input.length < nl + 1 + n) return;
    const md = input.subarray(nl + 1, nl + 1 + n).toString("utf8");
    input = input.subarray(nl + 1 + n);
    const html = Buffer.from(renderer.render(parser.parse(md)), "utf8");
    process.stdout.write(html.length + "\n");
    process.stdout.write(html);
  }
});
"""

WORDS = ("Neu für und Händler Kunden Preis Angebot gilt jeden Bestellung Versand Lieferung heute Rabatt Größe "
         "Farbe Qualität über Straße schön Woche Kund Mitarbeiter Lehrer Freund Nutzer Bürger Gäste alle nur "
         "noch ab bis im am zum mit ohne ist sind wird wurde hier dort Artikel").split()
STARRED = ["Kund*innen", "Händler*innen", "Mitarbeiter*innen", "Lehrer*innen", "Nutzer*innen", "Preis*", "*Neu",
           "Bürger*innen", "Freund*in", "Gäste*", "a*b", "x*y*z"]
UNDERSCORED = ["Top_Angebot", "snake_case_name", "Kund_innen", "_Neu", "Preis_", "a_b"]
QUOTES = [("„", "“"), ("«", "»"), ("‹", "›"), ("\"", "\""), ("'", "'"), ("‚", "‘"), ("»", "«"), ("(", ")")]
PUNCT = [".", ",", ";", ":", "!", "?", " –", "…"]
MIXED = ["*_", "_*", "**_", "_**"]


class Text:
    """One paragraph's mix: mostly "*" or mostly "_", few or many brackets."""

    def __init__(self, rng):
        self.r = rng
        self.under = rng.choice([0.5, 0.5, 0.1, 0.02, 0.9])
        self.brackets = rng.choice([0.05, 0.05, 0.0, 0.2, 0.5])

    def run(self):
        r = self.r
        if r.random() < 0.1:
            return r.choice(MIXED)
        return ("_" if r.random() < self.under else "*") * r.choice([1, 1, 1, 2, 2, 3, 4, 5, 6])

    def token(self):
        r = self.r
        x = r.random()
        if x < 0.40:
            return r.choice(WORDS)
        if x < 0.55:
            return r.choice(UNDERSCORED if r.random() < self.under else STARRED)
        if x < 0.65:   # a run before or after a word, or both
            k = r.randint(0, 2)
            return (self.run() if k != 1 else "") + r.choice(WORDS) + (self.run() if k != 0 else "")
        if x < 0.75:
            a, b = r.choice(QUOTES)
            return a + " ".join(self.token() for _ in range(r.randint(1, 3))) + b
        if x < 0.85:
            return self.run()
        if x < 0.90:
            a, b = r.choice(QUOTES)
            return r.choice([a + self.run(), self.run() + b, self.run() + a, b + self.run(), a, b])
        if x < 0.93:
            return "`" + r.choice(WORDS) + "`"
        if x < 0.93 + self.brackets / 2:
            return r.choice(["[", "!["]) + " ".join(self.token() for _ in range(r.randint(1, 3))) + "](/u)"
        if x < 0.93 + self.brackets:
            return r.choice(["[", "]", "![", "](/v)"])
        return r.choice(PUNCT).strip()

    def line(self):
        r = self.r
        s = ""
        for _ in range(r.randint(1, 10)):
            if s and r.random() < 0.85:
                s += " "
            s += self.token()
            if r.random() < 0.15:
                s += r.choice(PUNCT)
        s = s.strip()
        # Nothing that begins a block: a list item, a thematic break, a
        # heading, a quote, HTML, indented code, a setext underline.
        if (not s or s[0] in "#>-+=<|0123456789" or set(s.replace(" ", "")) <= set("*_-=")
                or (s[0] in "*_" and s[1:2] == " ")):
            s = "Text " + s
        return s


def paragraph(rng, lines):
    text = Text(rng)
    return "\n".join(text.line() for _ in range(rng.randint(*lines)))


def oracle_command(folder):
    """node with the script in folder, installing commonmark.js there first when needed; None without it."""
    if not shutil.which("node"):
        return None
    if not os.path.isdir(os.path.join(folder, "node_modules", "commonmark")):
        if not shutil.which("npm"):
            return None
        os.makedirs(folder, exist_ok=True)
        done = subprocess.run(["npm", "install", "--prefix", folder, "--silent", "--no-save", ORACLE_PACKAGE],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        if done.returncode != 0:
            return None
    script = os.path.join(folder, "batch.js")
    with open(script, "w") as f:
        f.write(ORACLE_SCRIPT)
    return script


class Oracle(Ours):
    """commonmark.js through the script, kept running like markdown_batch."""

    def start(self):
        self.proc = subprocess.Popen(["node", self.path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)


ALT = re.compile(r'alt="[^"]*"')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--batch", required=True, help="markdown_batch of this build")
    ap.add_argument("--oracle-dir", default=os.path.join(tempfile.gettempdir(), "quorix-commonmark-js-0.29.3"))
    ap.add_argument("--count", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=2029)
    ap.add_argument("--lines", default="100-160", help="lines per paragraph, MIN-MAX")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--show", type=int, default=3)
    args = ap.parse_args()
    lines = tuple(int(v) for v in args.lines.split("-"))

    script = oracle_command(args.oracle_dir)
    if not script:
        print("commonmark.js 0.29.3 not available (node, npm or the network is missing)")
        return 2

    def check(first):
        ours, oracle = Ours(args.batch), Oracle(script)
        out = []
        for i in range(first, args.count, args.jobs):
            md = paragraph(random.Random("%d/%d" % (args.seed, i)), lines).encode("utf-8")
            want = ALT.sub(lambda m: m.group(0).replace("\n", " "), oracle.convert(md))
            try:
                got = ours.convert(md)
            except RuntimeError as e:
                got = "failure: %s" % e
            if got != want:
                out.append((i, md, want, got))
        for c in (ours, oracle):
            if c.proc:
                c.proc.stdin.close()
                c.proc.wait()
        return out

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        differ = sorted(d for part in pool.map(check, range(args.jobs)) for d in part)
    for i, md, want, got in differ[:args.show]:
        print("DIFFERENCE document %d\n  input: %r\n  commonmark.js: %r\n  this: %r" % (i, md, want, got))
    print("%d paragraphs of %d to %d lines; %d differ from commonmark.js 0.29.3" %
          (args.count, lines[0], lines[1], len(differ)))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
