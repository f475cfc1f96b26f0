#!/usr/bin/env python3
"""Peak resident memory of `krx diff` and `krx diff --compact`.

Runs both on the pairs bench/run.py uses (found and made by its own
functions: the real pairs, a few-bytes pair, an identical pair and the
concatenation of all pairs, more than 16 MiB of OLD) under
`/usr/bin/time -f %M`, and sets the peak against OLD + NEW and against the
budget 4 x (OLD + NEW) + 16 MiB. The table goes to standard output and to
bench/results/.

Usage: bench/memory.py [--krx PATH] [--max-pairs N] [--per-package N]
                       [--text-per-package N] [--large-limit BYTES]
"""
import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.dont_write_bytecode = True  # no __pycache__ left in the tree
sys.path.insert(0, str(HERE))
from run import find_pairs, made_pairs, publish  # noqa: E402

MIB = 1 << 20
FORMS = (("krx diff", []), ("krx diff --compact", ["--compact"]))


def budget(total):
    return 4 * total + 16 * MIB


def peak_bytes(krx, options, old, new, patch):
    """The peak resident set of one diff, as GNU time reports it (KiB)."""
    if patch.exists():
        patch.unlink()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", krx, "diff", "--quiet", *options,
                           str(old), str(new), str(patch)], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"krx diff failed on {old}: {done.stderr.strip()}")
    return int(done.stderr.strip().splitlines()[-1]) * 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--krx", default=str(HERE.parent / "build" / "bin" / "krx"))
    ap.add_argument("--max-pairs", type=int, default=40)
    ap.add_argument("--per-package", type=int, default=4, help="ELF files a package gives at most")
    ap.add_argument("--text-per-package", type=int, default=2, help="text files a package gives at most")
    ap.add_argument("--large-limit", type=int, default=48 << 20)
    args = ap.parse_args()
    if not os.access("/usr/bin/time", os.X_OK):
        raise SystemExit("GNU time is missing: apt-get install time")

    pairs = find_pairs(HERE / "data", args.per_package, args.text_per_package)[: args.max_pairs]
    if not pairs:
        raise SystemExit("no pairs: run bench/fetch.sh first")
    lines = ["| pair | OLD + NEW MiB | " + " | ".join(
        f"{name} peak MiB | peak / (OLD+NEW) | margin MiB | peak / budget" for name, _ in FORMS) + " |",
             "|---|---:|" + "---:|" * (4 * len(FORMS))]
    worst = {name: (0.0, "") for name, _ in FORMS}
    worst_ratio = {name: (0.0, "") for name, _ in FORMS}
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        for pair, old, new in pairs + made_pairs(pairs, work, args.large_limit):
            total = old.stat().st_size + new.stat().st_size
            cells = []
            for name, options in FORMS:
                peak = peak_bytes(args.krx, options, old, new, work / "patch")
                share = peak / budget(total)
                cells += [f"{peak / MIB:.1f}", f"{peak / total:.2f}",
                          f"{(budget(total) - peak) / MIB:.1f}", f"{share:.2f}"]
                worst[name] = max(worst[name], (share, pair))
                worst_ratio[name] = max(worst_ratio[name], (peak / total, pair))
            lines.append(f"| {pair} | {total / MIB:.1f} | " + " | ".join(cells) + " |")
            print(f"measured {pair}", file=sys.stderr)
    lines.append("")
    lines.append("Budget: 4 x (OLD + NEW) + 16 MiB; margin = budget - peak.")
    for name, _ in FORMS:
        lines.append(f"{name}: worst peak / budget {worst[name][0]:.2f} ({worst[name][1]}); "
                     f"worst peak / (OLD + NEW) {worst_ratio[name][0]:.2f} ({worst_ratio[name][1]}).")
    publish(lines, "memory")


if __name__ == "__main__":
    main()
