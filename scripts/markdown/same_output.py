#!/usr/bin/env python3
"""Byte-for-byte comparison of two builds of the Markdown converter.

  same_output.py --batch PATH --base PATH [--spec spec.txt] [--root DIR]
                 [--generated N] [--mutated N] [--jobs N]

Converts a broad corpus with two markdown_batch programs (this build and
another one, for instance one built from the commit before a change) and
compares their HTML byte for byte: the inputs of differential.py (the spec's
examples, the project's Markdown files, generated and mutated documents;
here by default ten times as many), documents of the adversarial patterns of
the benches at a few sizes, and long documents made of many of the others.
A failure of either converter counts as its answer. Prints the inputs that
differ (the first few with both outputs). Exit status: 0 when every input
gives the same answer, 1 otherwise.
"""
import argparse
import concurrent.futures
import os
import random
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import differential  # noqa: E402

# The units of the memory and linear-time benches' adversarial inputs.
PATTERNS = ["[", "*a", "*a ", "<", "`", "` ", "[a](", "[l#]: /u#\n", "[l#]\n", "a\n", "a\\\n", "a  \n",
            "|a|b|\n", "> a\n", "- a\n", "-\n", "- + * - + * a\n", "_a", "**a", "a*", "![a](", "<a ", "<!--",
            "<?", "<![CDATA[", "&amp;", "\\*", "``a`", "> - ", "1. ", "    a\n", "```\n", "<div>\n",
            "[a]: <", "[![a](b)](", "*_", "**_a_**", "\t- a\n", "a\n===\n", "# a #\n"]


def pattern_documents():
    out = []
    for unit in PATTERNS:
        for count in (1, 2, 3, 7, 64, 1000):
            if "#" in unit:
                text = "".join(unit.replace("#", str(k)) for k in range(count))
            else:
                text = unit * count
            out.append(("pattern %r x %d" % (unit, count), text.encode("utf-8")))
    return out


# Documents past the sizes that the converter keeps in small fields.
LARGE = [
    "a" * 70000,
    "x " * 40000 + "\n" + "y" * 70000 + "\nz",
    "    " + "c" * 9000 + "\n\tb\n",
    "```\n" + "d" * 70000 + "\n```\n",
    "`" + "e " * 40000 + "`",
    "*" * 200 + "a" + "*" * 150,
    "**" + "f" * 70000 + "**" + "g" * 10 + "*",
    "[" + "h" * 70000 + "](/u)",
    "> " + "i" * 70000 + "\n> j\n" * 3,
]


def large_documents():
    return [("large %d" % i, text.encode("utf-8")) for i, text in enumerate(LARGE)]


def long_documents(docs, rng, count):
    out = []
    for i in range(count):
        parts = [rng.choice(docs)[1] for _ in range(rng.randint(20, 200))]
        out.append(("long %d" % i, b"\n\n".join(parts) if rng.random() < 0.5 else b"\n".join(parts)))
    return out


def answer(converter, md):
    try:
        return b"H" + converter.convert(md).encode("utf-8")
    except RuntimeError as e:
        return b"E" + str(e).encode("utf-8")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--batch", required=True, help="markdown_batch of this build")
    ap.add_argument("--base", required=True, help="markdown_batch of the build to compare with")
    ap.add_argument("--spec")
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    ap.add_argument("--seed", type=int, default=differential.SEED)
    ap.add_argument("--generated", type=int, default=25000)
    ap.add_argument("--mutated", type=int, default=25000)
    ap.add_argument("--long", type=int, default=300)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--show", type=int, default=3)
    args = ap.parse_args()

    todo = differential.inputs(args) + pattern_documents() + large_documents()
    todo += long_documents(todo, random.Random(args.seed), args.long)
    pairs = [(differential.Ours(args.batch), differential.Ours(args.base)) for _ in range(args.jobs)]
    free = list(pairs)
    lock = threading.Lock()

    def check(item):
        name, md = item
        with lock:
            pair = free.pop()
        try:
            return name, md, answer(pair[0], md), answer(pair[1], md)
        finally:
            with lock:
                free.append(pair)

    differ = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for name, md, ours, base in pool.map(check, todo):
            if ours == base:
                continue
            differ += 1
            if differ <= args.show:
                print("DIFFERENCE %s\n  input: %r\n  this:  %r\n  base:  %r" % (name, md[:2000], ours[:2000], base[:2000]))
            else:
                print("DIFFERENCE %s" % name)
    for pair in pairs:
        for c in pair:
            if c.proc:
                c.proc.stdin.close()
                c.proc.wait()
    print("%d inputs compared; %d differ" % (len(todo), differ))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
