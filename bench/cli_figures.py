#!/usr/bin/env python3
"""The command line's own figures against the simulated unit on the USB bus's timing.

Prints, as median (smallest..largest) over the runs:
- a whole `program main` on one bus-timed unit, the process from start to end, against the bus floor
  (two 1 ms frames for every request: one for the request, one for its answer);
- `program main --all` with 8 bus-timed units against the same with 1;
- the same whole run with `--record` against one without (runs alternating);
- `bootloader-cli --version`, start to end;
- the peak of the summed resident memory of the tool and every process it starts, during --all
  with 8 units (sampled every 20 ms, in a run apart from the timed ones).

Usage: bench/cli_figures.py [build folder, default build] [runs, default 5]
The build folder needs cli/bootloader-cli and tools/simunit/libsimulated-unit.so.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
cli = os.path.join(build, "cli", "bootloader-cli")
preload = os.path.join(build, "tools", "simunit", "libsimulated-unit.so")
for path in (cli, preload):
    if not os.path.exists(path):
        sys.exit(f"missing {path}: build it first")


def env(units):
    e = dict(os.environ)
    e.update(LD_PRELOAD=os.path.abspath(preload), SIMUNIT_BUS_TIMING="1", SIMUNIT_DEVICES=str(units))
    return e


def children_of(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    kids.append(int(entry))
            except OSError:
                pass
    return kids


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def timed(args, environment, sample=False):
    """Wall milliseconds, the last JSON line, and the peak summed RSS in MiB when sampled."""
    start = time.monotonic()
    proc = subprocess.Popen(args, env=environment, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    peak = 0
    if sample:
        while proc.poll() is None:
            total = rss_kib(proc.pid) + sum(rss_kib(k) for k in children_of(proc.pid))
            peak = max(peak, total)
            time.sleep(0.02)
    out, _ = proc.communicate()
    ms = (time.monotonic() - start) * 1000.0
    if proc.returncode != 0:
        sys.exit(f"{' '.join(args)} ended with status {proc.returncode}")
    last = out.strip().splitlines()[-1] if out.strip() else "{}"
    return ms, last, peak / 1024.0


def summary(values, digits=1):
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}..{max(values):.{digits}f})"


one, floor_ratio, all1, all8, batch_ratio, version, peak, recorded = [], [], [], [], [], [], [], []
records = tempfile.NamedTemporaryFile(suffix=".jsonl")
for _ in range(runs):
    ms, last, _ = timed([cli, "program", "main", "--json"], env(1))
    result = json.loads(last)
    # The version request, the erase request, and one program request per two lines of the image.
    requests = 2 + (int(result["total"]) + 1) // 2
    one.append(ms)
    floor_ratio.append(ms / (2.0 * requests))
    recorded.append(timed([cli, "program", "main", "--json", "--record", records.name], env(1))[0])

    ms1, _, _ = timed([cli, "program", "main", "--all"], env(1))
    ms8, _, _ = timed([cli, "program", "main", "--all"], env(8))
    # Memory in a run of its own: the sampler's own work would slow the timed one.
    _, _, mib = timed([cli, "program", "main", "--all"], env(8), sample=True)
    all1.append(ms1)
    all8.append(ms8)
    batch_ratio.append(ms8 / ms1)
    peak.append(mib)

    for _ in range(5):
        ms, _, _ = timed([cli, "--version"], env(1))
        version.append(ms)

print(f"program main, one bus-timed unit, whole process      ms   {summary(one)}")
print(f"  against the bus floor ({requests} requests x 2 ms)      x    {summary(floor_ratio, 3)}")
print(f"program main --record FILE, one bus-timed unit        ms   {summary(recorded)}")
print(f"  against the same run without --record               x    "
      f"{statistics.median(recorded) / statistics.median(one):.3f}")
print(f"program main --all, 1 unit                            ms   {summary(all1)}")
print(f"program main --all, 8 units                           ms   {summary(all8)}")
print(f"  8 units against 1                                   x    {summary(batch_ratio, 3)}")
print(f"bootloader-cli --version                              ms   {summary(version)}")
print(f"peak resident memory, --all with 8 units (all procs)  MiB  {summary(peak)}")
