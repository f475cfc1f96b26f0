#!/usr/bin/env python3
"""Compares krx diff/apply with xdelta3, bsdiff and zstd on real file pairs.

The pairs are the files that two versions of the same Debian package both
ship and that changed between them, unpacked by bench/fetch.sh into
bench/data/unpacked/PACKAGE/VERSION/: the largest ELF files (shared
libraries and programs) of each package and its largest text files (SQL,
Python, zone data), and three made from them: a
program of about 140 KB with a few bytes changed, an identical pair, and
the concatenations of all OLD and all NEW files (larger than the 16 MiB a
KRX jump reaches). For every pair and every tool the script measures the
patch size raw and compressed with `zstd -19`, the time to make the patch
and the time to apply it, and checks that the applied result equals NEW.
"krx" is the KRX file, "krx-compact" its compact form (what a kit stores;
its apply time is expand plus apply). A second table sets the stored size
against the best of the peers pair by pair and by kind of pair (programs,
programs past 16 MiB, text, a few bytes changed), a third sets krx's apply time
against zstd's and against a plain `cp` of NEW (the least a tool that
writes NEW can take) on the pairs of 1 MB or more, and a fourth gives the
size of the demo kit, raw and compact. The tables go to standard output and
to bench/results/. Apply times include process start-up; krx's also the
fsync of NEW and of its directory, which zstd and cp do not do, so they
depend on the file system of the work directory (--work-dir, the system's
temporary directory unless given; the report names its type).

Usage: bench/run.py [--krx PATH] [--pack PATH] [--demo DIR] [--max-pairs N]
                    [--per-package N] [--text-per-package N]
                    [--large-limit BYTES] [--work-dir DIR]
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
PEERS = ("xdelta3", "bsdiff", "zstd")
JUMP_REACH = 16 << 20
APPLY_TABLE_MIN = 1_000_000
RUNS = 3


def tools(krx):
    """Each tool as (name, make command, apply command) over the paths o, n, p, out."""
    return [
        ("krx", lambda o, n, p: [krx, "diff", "--quiet", o, n, p],
         lambda o, p, out: [krx, "apply", "--quiet", p, o, out]),
        ("krx-compact", lambda o, n, p: [krx, "diff", "--quiet", "--compact", o, n, p],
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


def is_text(path):
    """Printable ASCII or UTF-8 in the first 8 KiB, and no NUL."""
    with open(path, "rb") as f:
        head = f.read(8192)
    if b"\0" in head:
        return False
    try:
        head.decode("utf-8")
    except UnicodeDecodeError as e:
        return e.start >= len(head) - 3  # a character cut at the end of the sample
    return True


def find_pairs(data, per_package, text_per_package):
    """The largest distinct changed ELF and text files of each package."""
    pairs = []
    if not (data / "unpacked").is_dir():
        return pairs
    for pkg in sorted(p for p in (data / "unpacked").iterdir() if p.is_dir()):
        old_root, new_root = pkg / "old", pkg / "new"
        if not old_root.is_dir() or not new_root.is_dir():
            continue
        seen, found = set(), {"elf": [], "text": []}
        for new_file in new_root.rglob("*"):
            if new_file.is_symlink() or not new_file.is_file():
                continue
            rel = new_file.relative_to(new_root)
            old_file = old_root / rel
            if not old_file.is_file() or old_file.is_symlink():
                continue
            if new_file.stat().st_size < MIN_SIZE:
                continue
            kind = "elf" if is_elf(new_file) else "text" if is_text(new_file) else None
            if kind is None:
                continue
            digest = hashlib.sha1(new_file.read_bytes()).hexdigest()
            if digest in seen or old_file.read_bytes() == new_file.read_bytes():
                continue
            seen.add(digest)
            found[kind].append((new_file.stat().st_size, f"{pkg.name}:{rel.name}", old_file, new_file))
        for kind, limit in (("elf", per_package), ("text", text_per_package)):
            found[kind].sort(reverse=True)
            pairs += [(name, o, n) for _, name, o, n in found[kind][:limit]]
    return pairs


def made_pairs(pairs, work, large_limit):
    """The few-changed-bytes, identical and large pairs, written under work."""
    made = []
    programs = sorted((abs(n.stat().st_size - 140_000), n) for _, _, n in pairs if is_elf(n))
    if programs:
        source = programs[0][1]
        data = bytearray(source.read_bytes())
        for at in (len(data) // 7, len(data) // 2 + 1, len(data) * 5 // 6 + 3):
            data[at] ^= 0x5A
        changed = work / "few-bytes.new"
        changed.write_bytes(bytes(data))
        made.append((f"few bytes:{source.name}", source, changed))
    mid = sorted((abs(n.stat().st_size - 1_000_000), n) for _, _, n in pairs if is_elf(n))
    if mid:
        # A copy: zstd refuses one file as both its input and its reference.
        same = work / "identical.old"
        same.write_bytes(mid[0][1].read_bytes())
        made.append((f"identical:{mid[0][1].name}", same, mid[0][1]))
    old_all, new_all = work / "large.old", work / "large.new"
    with open(old_all, "wb") as old_out, open(new_all, "wb") as new_out:
        for _, o, n in pairs:
            if new_out.tell() + n.stat().st_size > large_limit:
                break
            old_out.write(o.read_bytes())
            new_out.write(n.read_bytes())
    if old_all.stat().st_size > JUMP_REACH:
        made.append(("large:all concatenated", old_all, new_all))
    return made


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
    if patch.exists():
        patch.unlink()
    encode = run(make(str(old), str(new), str(patch)))
    applies = []
    for _ in range(RUNS):
        if out.exists():
            out.unlink()
        applies.append(run(apply(str(old), str(patch), str(out))))
    if out.read_bytes() != new.read_bytes():
        raise SystemExit(f"{tname} did not rebuild {name}")
    return {"raw": patch.stat().st_size, "z": zstd_size(patch), "encode": encode, "apply": min(applies)}


def copy_time(pair, work):
    """A plain copy of NEW, timed as the applies are: the floor for writing NEW."""
    out = work / "cp.out"
    times = []
    for _ in range(RUNS):
        if out.exists():
            out.unlink()
        times.append(run(["cp", str(pair[2]), str(out)]))
    return min(times)


def file_system(path):
    """The type of the file system that holds path, as mount names it (ext4, tmpfs)."""
    for cmd in (["findmnt", "-n", "-o", "FSTYPE", "--target", str(path)],
                ["stat", "-f", "-c", "%T", str(path)]):
        try:
            out = subprocess.run(cmd, capture_output=True, text=True)
        except FileNotFoundError:
            continue
        if out.returncode == 0 and out.stdout.strip():
            return out.stdout.split()[-1]  # the uppermost of stacked mounts
    return "unknown"


def apply_against_floor(rows, copies, work_fs):
    """krx's apply time against zstd's and against cp of NEW, pairs of 1 MB or more."""
    big = [(pair, size, res) for pair, size, res in rows if size >= APPLY_TABLE_MIN]
    if not big:
        return [f"(no pair of {APPLY_TABLE_MIN} bytes or more to time applies on)"]
    lines = ["| pair | NEW bytes | krx apply ms | zstd apply ms | cp of NEW ms | krx / zstd | krx / cp |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    to_zstd, to_cp = [], []
    for pair, size, res in big:
        krx, zstd, cp = res["krx"]["apply"], res["zstd"]["apply"], copies[pair]
        to_zstd.append(krx / zstd)
        to_cp.append(krx / cp)
        lines.append(f"| {pair} | {size} | {1000 * krx:.1f} | {1000 * zstd:.1f} | {1000 * cp:.1f} | "
                     f"{krx / zstd:.2f} | {krx / cp:.2f} |")
    lines += ["", f"Apply on {len(big)} pairs of {APPLY_TABLE_MIN} bytes or more, in a work directory on "
                  f"{work_fs}: krx / zstd median {statistics.median(to_zstd):.2f}, "
                  f"krx / cp of NEW median {statistics.median(to_cp):.2f} "
                  f"(times the least of {RUNS} runs each)."]
    return lines


def pair_kind(size, path):
    """Where a real pair's bytes sit: past a jump's reach, text, a few bytes, or a program."""
    if size > JUMP_REACH:
        return "past 16 MiB"
    return "text" if not is_elf(path) else "program"


def stored_against_peers(rows, paths):
    """The compact form's size beside the smallest peer patch, pair by pair and by kind."""
    lines = ["| pair | NEW bytes | KRX bytes | stored bytes | best peer | its bytes | stored / best |",
             "|---|---:|---:|---:|---|---:|---:|"]
    ratios, by_kind = [], {}
    for pair, size, res in rows:
        best = min(PEERS, key=lambda n: res[n]["raw"])
        stored, best_size = res["krx-compact"]["raw"], res[best]["raw"]
        ratio = stored / best_size
        lines.append(f"| {pair} | {size} | {res['krx']['raw']} | {stored} | {best} | {best_size} | {ratio:.3f} |")
        if ":" in pair and pair.split(":")[0] in ("few bytes", "identical", "large"):
            continue
        ratios.append((ratio, pair, stored, best_size))
        kind = "patch under 200 bytes" if best_size < 200 else pair_kind(size, paths[pair])
        by_kind.setdefault(kind, []).append((ratio, pair, stored, best_size))
    if ratios:
        lines += ["", "| real pairs | count | median stored / best | total stored | total best | total ratio | worst |",
                  "|---|---:|---:|---:|---:|---:|---|"]
        for kind, group in [("all", ratios)] + sorted(by_kind.items()):
            stored_total = sum(g[2] for g in group)
            best_total = sum(g[3] for g in group)
            worst = max(group)
            lines.append(f"| {kind} | {len(group)} | {statistics.median(g[0] for g in group):.3f} | "
                         f"{stored_total} | {best_total} | {stored_total / best_total:.3f} | "
                         f"{worst[0]:.3f} ({worst[1]}) |")
    return lines


def kit_size(pack, program, demo, store, work):
    kit = work / f"kit-{store}"
    subprocess.run([pack, "--kit", str(program), "--old", str(demo / "vantrel-1.5.0"),
                    "--new", str(demo / "vantrel-1.5.1"), "--scripts", str(demo / "vantrel-1.5.1"),
                    "--store", store, "--quiet", "--force", "-o", str(kit)], check=True)
    return kit.stat().st_size


def kit_sizes(pack, program, demo):
    """The demo kit in both forms: the program part and the payload apart."""
    if not (demo / "vantrel-1.5.0").is_dir() or not program.is_file():
        return [f"(no demo kit: build the demo releases into {demo})"]
    lines = ["| demo kit | whole bytes | program bytes | payload bytes |", "|---|---:|---:|---:|"]
    program_size = program.stat().st_size
    with tempfile.TemporaryDirectory() as tmp:
        for store in ("raw", "compact"):
            size = kit_size(pack, program, demo, store, Path(tmp))
            lines.append(f"| {store} | {size} | {program_size} | {size - program_size} |")
    return lines


def publish(lines, name):
    """Prints the report and keeps a dated copy in bench/results/."""
    report = "\n".join(lines)
    print(report)
    results = HERE / "results"
    results.mkdir(exist_ok=True)
    (results / time.strftime(f"{name}-%Y%m%d-%H%M%S.md")).write_text(report + "\n")


def percent(part, whole):
    return 100.0 * part / whole if whole else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--krx", default=str(HERE.parent / "build" / "bin" / "krx"))
    ap.add_argument("--pack", default=None, help="trevik-pack (default: beside krx)")
    ap.add_argument("--demo", default=None, help="the demo releases (default: BUILD/demo)")
    ap.add_argument("--max-pairs", type=int, default=60)
    ap.add_argument("--per-package", type=int, default=4, help="ELF files a package gives at most")
    ap.add_argument("--text-per-package", type=int, default=2, help="text files a package gives at most")
    ap.add_argument("--large-limit", type=int, default=48 << 20)
    ap.add_argument("--work-dir", default=None, help="where patches and outputs are written")
    args = ap.parse_args()

    pairs = find_pairs(HERE / "data", args.per_package, args.text_per_package)[: args.max_pairs]
    if not pairs:
        raise SystemExit("no pairs: run bench/fetch.sh first")
    all_tools = tools(args.krx)
    names = [t[0] for t in all_tools]
    rows, copies = [], {}
    with tempfile.TemporaryDirectory(dir=args.work_dir) as tmp:
        work_fs = file_system(tmp)
        pairs += made_pairs(pairs, Path(tmp), args.large_limit)
        for pair in pairs:
            size = pair[2].stat().st_size
            results = {t[0]: measure(pair, t, Path(tmp)) for t in all_tools}
            if size >= APPLY_TABLE_MIN:
                copies[pair[0]] = copy_time(pair, Path(tmp))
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
    lines += [""] + stored_against_peers(rows, {name: n for name, _, n in pairs})
    lines += [""] + apply_against_floor(rows, copies, work_fs)
    bin_dir = Path(args.krx).resolve().parent
    demo = Path(args.demo) if args.demo else bin_dir.parent / "demo"
    pack = args.pack or str(bin_dir / "trevik-pack")
    lines += [""] + kit_sizes(pack, bin_dir / "trevik", demo)
    publish(lines, "bench")


if __name__ == "__main__":
    main()
