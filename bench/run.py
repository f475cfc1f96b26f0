#!/usr/bin/env python3
"""Compares krx diff/apply with xdelta3, bsdiff and zstd on real file pairs.

The pairs are the ELF files (shared libraries and programs) that two
versions of the same Debian package both ship, unpacked by bench/fetch.sh
into bench/data/unpacked/PACKAGE/VERSION/. For every pair and every tool the
script measures the patch size raw and compressed with `zstd -19` (what a
kit would carry), the time to make the patch and the time to apply it, and
checks that the applied result equals NEW. The table goes to standard
output and to bench/results/.

Usage: bench/run.py [--krx PATH] [--max-pairs N] [--per-package N]
"""
import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
MIN_SIZE = 64 * 1024


def tools(krx):
    """Each tool as (name, make command, apply command) over the paths o, n, p, out."""
    return [
        ("krx", lambda o, n, p: [krx, "diff", "--quiet", o, n, p],
         lambda o, p, out: [krx, "apply", "--quiet", p, o, out]),
        ("xdelta3", lambda o, n, p: ["xdelta3", "-9", "-e", "-f", "-s", o, n, p],
         lambda o, p, out: ["xdelta3", "-d", "-f", "-s", o, p, out]),
        ("bsdiff", lambda o, n, p: ["bsdiff", o, n, p],
         lambda o, p, out: ["bspatch", o, out, p]),
        ("zstd", lambda o, n, p: ["zstd", "-19", "--long=27", "-q", "-f", f"--patch-from={o}", n, "-o", p],
         lambda o, p, out: ["zstd", "-d", "--long=27", "-q", "-f", f"--patch-from={o}", p, "-o", out]),
    ]


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def find_pairs(data, per_package):
    """Largest distinct ELF files present in both versions of each package."""
    pairs = []
    for pkg in sorted(p for p in (data / "unpacked").iterdir() if p.is_dir()):
        old_root, new_root = pkg / "old", pkg / "new"
        if not old_root.is_dir() or not new_root.is_dir():
            continue
        seen, found = set(), []
        for new_file in new_root.rglob("*"):
            if new_file.is_symlink() or not new_file.is_file():
                continue
            rel = new_file.relative_to(new_root)
            old_file = old_root / rel
            if not old_file.is_file() or old_file.is_symlink():
                continue
            if new_file.stat().st_size < MIN_SIZE or not is_elf(new_file):
                continue
            digest = hashlib.sha1(new_file.read_bytes()).hexdigest()
            if digest in seen or old_file.read_bytes() == new_file.read_bytes():
                continue
            seen.add(digest)
            found.append((new_file.stat().st_size, f"{pkg.name}:{rel.name}", old_file, new_file))
        found.sort(reverse=True)
        pairs += [(name, o, n) for _, name, o, n in found[:per_package]]
    return pairs


def run(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def zstd_size(path):
    out = subprocess.run(["zstd", "-19", "-q", "-c", path], check=True, capture_output=True)
    return len(out.stdout)


def measure(pair, tool, work):
    name, old, new = pair
    tname, make, apply = tool
    patch, out = work / f"{tname}.patch", work / f"{tname}.out"
    encode = run(make(str(old), str(new), str(patch)))
    applies = []
    for _ in range(3):
        if out.exists():
            out.unlink()
        applies.append(run(apply(str(old), str(patch), str(out))))
    if out.read_bytes() != new.read_bytes():
        raise SystemExit(f"{tname} did not rebuild {name}")
    return {"raw": patch.stat().st_size, "z": zstd_size(patch), "encode": encode, "apply": min(applies)}


def percent(part, whole):
    return 100.0 * part / whole if whole else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--krx", default=str(HERE.parent / "build" / "bin" / "krx"))
    ap.add_argument("--max-pairs", type=int, default=20)
    ap.add_argument("--per-package", type=int, default=3)
    args = ap.parse_args()

    pairs = find_pairs(HERE / "data", args.per_package)[: args.max_pairs]
    if not pairs:
        raise SystemExit("no pairs: run bench/fetch.sh first")
    all_tools = tools(args.krx)
    names = [t[0] for t in all_tools]
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for pair in pairs:
            size = pair[2].stat().st_size
            results = {t[0]: measure(pair, t, Path(tmp)) for t in all_tools}
            rows.append((pair[0], size, results))
            print(f"measured {pair[0]} ({size} bytes)", file=sys.stderr)

    lines = ["| pair | NEW bytes | " + " | ".join(f"{n} raw % | {n} zstd % | {n} make s | {n} apply ms" for n in names) + " |",
             "|---|---:|" + "---:|" * (4 * len(names))]
    for pair, size, res in rows:
        cells = []
        for n in names:
            r = res[n]
            cells += [f"{percent(r['raw'], size):.2f}", f"{percent(r['z'], size):.2f}",
                      f"{r['encode']:.2f}", f"{1000 * r['apply']:.1f}"]
        lines.append(f"| {pair} | {size} | " + " | ".join(cells) + " |")

    total_new = sum(size for _, size, _ in rows)
    lines += ["", "| tool | median raw % | median zstd % | total zstd bytes | total make s | total apply ms |",
              "|---|---:|---:|---:|---:|---:|"]
    for n in names:
        raw = statistics.median(percent(r[n]["raw"], s) for _, s, r in rows)
        z = statistics.median(percent(r[n]["z"], s) for _, s, r in rows)
        zt = sum(r[n]["z"] for _, _, r in rows)
        enc = sum(r[n]["encode"] for _, _, r in rows)
        app = sum(r[n]["apply"] for _, _, r in rows)
        lines.append(f"| {n} | {raw:.2f} | {z:.2f} | {zt} | {enc:.2f} | {1000 * app:.0f} |")
    lines.append("")
    lines.append(f"{len(rows)} pairs, {total_new} bytes of NEW in all.")
    report = "\n".join(lines)
    print(report)
    results = HERE / "results"
    results.mkdir(exist_ok=True)
    (results / time.strftime("bench-%Y%m%d-%H%M%S.md")).write_text(report + "\n")


if __name__ == "__main__":
    main()
