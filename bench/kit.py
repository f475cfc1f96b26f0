#!/usr/bin/env python3
"""How long the demo kit takes to update an installation, against copying it.

Every repetition lays a fresh copy of the Vantrel 1.5.0 installation, starts
its program `VTRLSETP.EXE --hold` (so the kit finds the installation through
the loaded VTRLMD02.DLL and must replace modules in use, as in
demo/run-demo.sh), and times `trevik-demo /U` run from / without a terminal.
The result is checked against the 1.5.1 tree byte for byte. Beside it, the
same repetition times `cp -a` of the 1.5.0 tree followed by `sync` of every
copied file: the least a tool that writes the same files durably must do.

The kit looks at every process's /proc/PID/maps to find the installation and
to tell which modules are in use, so its run time grows with the number of
processes. The second measurement starts --idle more processes (`sleep`),
times the kit again the same way, and ends them all whatever happens.

Where strace is installed, one more run of each counts the calls that wait
for the disk (fsync, fdatasync, syncfs), since they are most of the kit's
time beside the copy.

The medians and their ratios go to standard output and to bench/results/.

Usage: bench/kit.py [--build DIR] [--runs N] [--idle N]
"""
import argparse
import filecmp
import os
import shutil
import signal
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
PRODUCT_MODULE = "VTRLMD02.DLL"


def process_count():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())


def foreign_holders(own):
    """Processes other than own that have a VTRLMD02.DLL mapped: the kit would
    take the first one it finds, so a run must not start while one is there."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in own:
            continue
        try:
            with open(f"/proc/{name}/maps") as maps:
                if PRODUCT_MODULE in maps.read():
                    found.append(int(name))
        except OSError:
            pass
    return found


def wait_alone(own, limit=60.0):
    deadline = time.monotonic() + limit
    while foreign_holders(own):
        if time.monotonic() > deadline:
            raise SystemExit(f"another process keeps a {PRODUCT_MODULE} loaded; stop it and run again")
        time.sleep(0.5)


def hold(install):
    """Starts the installed program holding its modules; returns it once they are loaded."""
    product = subprocess.Popen([str(install / "VTRLSETP.EXE"), "--hold"], stdout=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, text=True)
    for line in product.stdout:
        if line.startswith("holding modules"):
            return product
    product.wait()
    raise SystemExit(f"VTRLSETP.EXE stopped before holding its modules (exit {product.returncode})")


def stop(product):
    if product.poll() is None:
        product.send_signal(signal.SIGTERM)
    product.wait()
    product.stdout.close()


def same_tree(got, want):
    for path in want.iterdir():
        if not filecmp.cmp(got / path.name, path, shallow=False):
            return False
    return True


def disk_waits(command, work):
    """The number of fsync, fdatasync and syncfs calls that command makes, or None without strace."""
    if shutil.which("strace") is None:
        return None
    counts = work / "strace.txt"
    subprocess.run(["strace", "-f", "-c", "-e", "trace=fsync,fdatasync,syncfs", "-o", str(counts), *command],
                   check=True, capture_output=True, cwd="/")
    total = 0
    for line in counts.read_text().splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[-1] in ("fsync", "fdatasync", "syncfs"):
            total += int(fields[3])
    return total


def time_kit(kit, old, new, work, counted=False):
    install = work / "Vantrel"
    shutil.rmtree(install, ignore_errors=True)
    subprocess.run(["cp", "-a", str(old), str(install)], check=True)
    product = hold(install)
    try:
        wait_alone({product.pid})
        if counted:
            return disk_waits([str(kit), "/U"], work)
        start = time.perf_counter()
        done = subprocess.run([str(kit), "/U"], cwd="/", stdin=subprocess.DEVNULL, capture_output=True)
        elapsed = time.perf_counter() - start
    finally:
        stop(product)
    if done.returncode != 0 or not same_tree(install, new):
        raise SystemExit(f"the kit did not update {install} (exit {done.returncode}):\n"
                         + done.stdout.decode(errors="replace")[-2000:])
    return elapsed


def time_copy(old, work):
    copy = work / "copy"
    shutil.rmtree(copy, ignore_errors=True)
    start = time.perf_counter()
    subprocess.run(["cp", "-a", str(old), str(copy)], check=True)
    subprocess.run(["sync", *sorted(str(p) for p in copy.iterdir()), str(copy)], check=True)
    return time.perf_counter() - start


def idle_processes(count):
    """count processes that only sleep; the caller ends them."""
    started = []
    try:
        for _ in range(count):
            started.append(subprocess.Popen(["sleep", "600"], stdin=subprocess.DEVNULL))
    except BaseException:
        end(started)
        raise
    return started


def end(processes):
    for p in processes:
        if p.poll() is None:
            p.kill()
    for p in processes:
        p.wait()


def ms(seconds):
    return f"{1000 * seconds:.1f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(HERE.parent / "build"), help="the build directory")
    ap.add_argument("--runs", type=int, default=11, help="repetitions of each measurement")
    ap.add_argument("--idle", type=int, default=2000, help="idle processes for the second measurement")
    args = ap.parse_args()

    build = Path(args.build).resolve()
    kit = build / "bin" / "trevik-demo"
    old, new = build / "demo" / "vantrel-1.5.0", build / "demo" / "vantrel-1.5.1"
    if not kit.is_file() or not (old / "VTRLSETP.EXE").is_file():
        raise SystemExit(f"no demo kit or 1.5.0 tree in {build}: build trevik-demo-kit and vantrel-demo")
    tree_bytes = sum(p.stat().st_size for p in old.iterdir())

    kit_times, copy_times, idle_times = [], [], []
    with tempfile.TemporaryDirectory(prefix="trevik-bench-") as tmp:
        work = Path(tmp)
        # Alternating the two keeps a passing load from falling on one side only.
        for _ in range(args.runs):
            kit_times.append(time_kit(kit, old, new, work))
            copy_times.append(time_copy(old, work))
        kit_waits = time_kit(kit, old, new, work, counted=True)
        copy = work / "copy"
        shutil.rmtree(copy, ignore_errors=True)
        subprocess.run(["cp", "-a", str(old), str(copy)], check=True)
        copy_waits = disk_waits(["sync", *sorted(str(p) for p in copy.iterdir()), str(copy)], work)
        base_processes = process_count()
        idle = idle_processes(args.idle)
        try:
            busy_processes = process_count()
            for _ in range(args.runs):
                idle_times.append(time_kit(kit, old, new, work))
        finally:
            end(idle)

    kit_med, copy_med, idle_med = (statistics.median(t) for t in (kit_times, copy_times, idle_times))
    lines = [
        f"Demo installation: {len(list(old.iterdir()))} files, {tree_bytes} bytes; {args.runs} runs each.",
        "",
        "| measurement | median ms | min ms | max ms |",
        "|---|---:|---:|---:|",
        f"| kit run (trevik-demo /U), {base_processes} processes | {ms(kit_med)} | {ms(min(kit_times))} | {ms(max(kit_times))} |",
        f"| cp -a + sync of the files | {ms(copy_med)} | {ms(min(copy_times))} | {ms(max(copy_times))} |",
        f"| kit run, {busy_processes} processes | {ms(idle_med)} | {ms(min(idle_times))} | {ms(max(idle_times))} |",
        "",
        f"Kit / copy: {kit_med / copy_med:.2f} (goal: at most 3).",
        f"Kit with {busy_processes} processes / with {base_processes}: {idle_med / kit_med:.2f} (goal: at most 2).",
    ]
    if kit_waits is not None:
        lines.append(f"Calls that wait for the disk (fsync, fdatasync, syncfs): kit {kit_waits}, "
                     f"sync of the copy {copy_waits}.")
    publish(lines, "kit")


if __name__ == "__main__":
    main()
