#!/usr/bin/env python3
"""Writes a synthetic source tree for the tool benchmarks: about FILES files in FOLDERS
folders (four levels deep), with source-like text, deterministic for a given seed.

usage: make_corpus.py OUT_DIR [FILES] [FOLDERS]
"""
import os
import random
import sys

WORDS = ("alpha beta gamma delta request response handler buffer parse render index cache "
         "token stream config value result error status queue worker thread socket path").split()
KINDS = [(".h", "c"), (".c", "c"), (".py", "py"), (".js", "js"), (".md", "md"), (".txt", "md")]


def line(rng, kind):
    w = rng.sample(WORDS, 3)
    if kind == "c":
        return rng.choice([f"static int {w[0]}_{w[1]}(struct {w[2]} *p) {{",
                           f"    if (p->{w[0]} == NULL) return -1;  /* {w[1]} {w[2]} */",
                           f"    {w[0]}_{w[1]}(p, {rng.randint(0, 999)});", "}", f"#include \"{w[0]}.h\""])
    if kind == "py":
        return rng.choice([f"def {w[0]}_{w[1]}(self, {w[2]}):", f"    return self.{w[0]}[{w[1]!r}]",
                           f"    # TODO: {w[0]} {w[1]} {w[2]}", f"import {w[0]}"])
    if kind == "js":
        return rng.choice([f"export function {w[0]}{w[1].title()}({w[2]}) {{", f"  const {w[0]} = await {w[1]}();",
                           "}", f"// {w[0]} {w[1]} {w[2]}"])
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 12)))


def main():
    out = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    folders = int(sys.argv[3]) if len(sys.argv) > 3 else 5_000
    rng = random.Random(42)
    per_folder = max(1, files // folders)
    for f in range(folders):
        a, b, c = f % 10, (f // 10) % 10, f // 100
        folder = os.path.join(out, f"mod{a}", f"pkg{b}", f"part{c:02d}")
        os.makedirs(folder, exist_ok=True)
        for i in range(per_folder):
            ext, kind = KINDS[(f + i) % len(KINDS)]
            body = "\n".join(line(rng, kind) for _ in range(rng.randint(5, 40))) + "\n"
            with open(os.path.join(folder, f"{rng.choice(WORDS)}_{i}{ext}"), "w") as fh:
                fh.write(body)


if __name__ == "__main__":
    main()
