#!/usr/bin/env python3
"""A kit for a whole tree, against the archives a vendor could ship instead.

For each pair of trees (by default the two versions of Debian's ant that
tests/fixtures/debian-product.sh fetches, and tzdata from bench/fetch.sh when
it is there) it builds a kit with trevik-pack from a description without a
file list, and measures:

- the kit's payload: the kit's size less the kit program's;
- `tar | zstd -19` of what changed: every path of the new tree that the old
  one lacks or holds differently (files, links), as one archive;
- the sum of bsdiff patches: one per changed file, and for an added file its
  bsdiff from a file of one byte (bsdiff refuses an empty OLD);
- the kit's run (`KIT /U`, answering the installation's path) on a fresh copy
  of the old tree, the median of --runs, checked against the new tree with
  `diff -r --no-dereference` after each.

The table goes to standard output and to bench/results/.

Usage: bench/tree.py [--build DIR] [--runs N] [--pair NAME OLD NEW]...
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ left in the tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from run import publish  # noqa: E402

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

DESCRIPTION = """product = "{name}"
from = "old"
to = "new"
kit = "Kit"
level = "1"
support = "Report it."
maker = "Bench"
years = "2026"
"""


def changed_paths(old, new):
    """The paths of new (relative) that old lacks or holds differently, and
    the changed regular files among them that old holds too."""
    changed, patched = [], []
    for dirpath, dirnames, filenames in os.walk(new):
        for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
            path = Path(dirpath, name)
            rel = path.relative_to(new)
            before = Path(old, rel)
            if path.is_symlink():
                if not before.is_symlink() or os.readlink(before) != os.readlink(path):
                    changed.append(rel)
            elif not before.is_file() or before.is_symlink():
                changed.append(rel)
            elif not filecmp.cmp(before, path, shallow=False):
                changed.append(rel)
                patched.append(rel)
    return changed, patched


def tar_zstd(new, paths, work):
    listing = work / "paths"
    listing.write_text("".join(f"{p}\n" for p in paths))
    tar = subprocess.run(["tar", "-C", str(new), "--no-recursion", "-cf", "-", "-T", str(listing)],
                         check=True, capture_output=True).stdout
    return len(subprocess.run(["zstd", "-19", "-q", "-c"], input=tar, check=True,
                              capture_output=True).stdout)


def bsdiff_sum(old, new, paths, work):
    empty = work / "one-byte"
    empty.write_bytes(b"\n")
    total = 0
    for rel in paths:
        source = Path(old, rel)
        target = Path(new, rel)
        if target.is_symlink():
            continue
        patch = work / "patch"
        subprocess.run(["bsdiff", str(source if source.is_file() and not source.is_symlink() else empty),
                        str(target), str(patch)], check=True)
        total += patch.stat().st_size
    return total


def run_kit(kit, old, new, runs, work):
    times = []
    for _ in range(runs):
        install = work / "install"
        shutil.rmtree(install, ignore_errors=True)
        subprocess.run(["cp", "-a", f"{old}/.", str(install)], check=True)
        os.chmod(install, 0o755)
        start = time.perf_counter()
        run = subprocess.run([str(kit), "/U"], input=f"{install}\n", text=True, cwd="/",
                             capture_output=True)
        times.append(time.perf_counter() - start)
        if run.returncode != 0:
            sys.exit(f"tree.py: the kit failed on {old}:\n{run.stdout[-2000:]}")
        shutil.rmtree(install / "Kit")
        (install / "Trevik.Log").unlink()
        same = subprocess.run(["diff", "-r", "--no-dereference", str(install), str(new)],
                              capture_output=True)
        if same.returncode != 0:
            sys.exit(f"tree.py: the kit's tree differs from {new}:\n{same.stdout.decode()[:2000]}")
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pair", nargs=3, action="append", metavar=("NAME", "OLD", "NEW"))
    args = parser.parse_args()
    bin_dir = Path(args.build) / "bin"

    pairs = args.pair or []
    if not pairs:
        cache = HERE / "data" / "debian-product"
        subprocess.run([str(ROOT / "tests/fixtures/debian-product.sh"), str(cache)], check=True)
        pairs.append(("ant", cache / "old", cache / "new"))
        tz = HERE / "data" / "unpacked" / "tzdata"
        if (tz / "old").is_dir():
            pairs.append(("tzdata", tz / "old", tz / "new"))

    program = (bin_dir / "trevik").stat().st_size
    lines = ["| pair | paths changed | kit payload | tar \\| zstd -19 | sum of bsdiff | payload / zstd | payload / bsdiff | kit run (median) |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        for name, old, new in pairs:
            old, new = Path(old), Path(new)
            description = work / "product.toml"
            description.write_text(DESCRIPTION.format(name=name))
            kit = work / "kit"
            subprocess.run([str(bin_dir / "trevik-pack"), "-q", "-f", "--product", str(description),
                            "--old", str(old), "--new", str(new), "-o", str(kit)], check=True)
            payload = kit.stat().st_size - program
            changed, patched = changed_paths(old, new)
            zstd = tar_zstd(new, changed, work)
            bsdiff = bsdiff_sum(old, new, changed, work)
            seconds = run_kit(kit, old, new, args.runs, work)
            lines.append(f"| {name} | {len(changed)} | {payload:,} | {zstd:,} | {bsdiff:,} | "
                         f"{payload / zstd:.2f} | {payload / bsdiff:.2f} | {seconds * 1000:.0f} ms |")
    publish(lines, "tree")


if __name__ == "__main__":
    main()
