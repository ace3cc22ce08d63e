#!/usr/bin/env bash
# Builds the tool in Release and measures it: codec micro-benchmarks, whole programming runs against
# the simulated unit, message-thread responsiveness, and the real program on a private X display
# (start-up time, peak memory over a run, CPU while idle), the link through the stand-in library
# beside the system's hidapi on an emulated hidraw node, and batches of units programmed with --all.
# Prints one table; every figure is the median over several runs with the smallest and largest value.
# Usage: bench/run-benchmarks.sh [build folder, default build]
# Needs: cmake, ninja, Google Benchmark, xvfb-run, openbox, xdotool, wmctrl, python3, umockdev.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# --- The program on a display (run by this script under xvfb-run) ----------------------------------
if [[ "${1:-}" == "--program-part" ]]; then
    program=$2
    preload=$3
    results=$4
    bare=$5
    startup_runs=${STARTUP_RUNS:-5}
    run_runs=${PROGRAM_RUNS:-3}
    idle_seconds=${IDLE_SECONDS:-10}
    work=$(mktemp -d)
    wm=
    app=
    fail() { echo "$*" >&2; exit 1; }
    # The window tests' session: window manager, clicks, waits on the unit's progress file.
    # shellcheck source=../tests/ui/panel_session.sh
    source "$root/tests/ui/panel_session.sh"
    trap end_session EXIT
    start_window_manager || fail "the window manager did not start"

    now_ns() { date +%s%N; }
    window_name='^bootloader$'
    visible_window() { xdotool search --onlyvisible --name "$window_name" 2>/dev/null | head -n 1 || true; }
    # utime + stime of a process in clock ticks.
    cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
    ticks_per_second=$(getconf CLK_TCK)
    close_program() {
        wmctrl -i -c "$1" || true
        for _ in $(seq 1 100); do
            kill -0 "$app" 2>/dev/null || break
            sleep 0.05
        done
        kill -9 "$app" 2>/dev/null || true
        wait "$app" 2>/dev/null || true
        app=
    }
    # Waits for the program's window at its real size; prints its id.
    wait_window() {
        local window=
        for _ in $(seq 1 1000); do
            window=$(visible_window)
            [[ -n "$window" ]] && break
            sleep 0.01
        done
        echo "$window"
    }
    # Values are appended to the results file as "name<TAB>unit<TAB>value".
    record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >> "$results"; }

    # Start-up of the tool and of the framework's bare window, alternated.
    for _ in $(seq 1 "$startup_runs"); do
        for which in program floor; do
            if [[ $which == program ]]; then
                window_name='^bootloader$' label="program: start-up to visible window" binary=$program
            else
                window_name='^bare framework window$' label="floor: bare framework window, start-up to visible window" binary=$bare
            fi
            start=$(now_ns)
            "$binary" > /dev/null 2>&1 &
            app=$!
            window=$(wait_window)
            shown=$(now_ns)
            [[ -n "$window" ]] || { echo "$binary showed no window" >&2; exit 1; }
            record "$label" ms "$(( (shown - start) / 1000 ))e-3"
            sleep 0.3
            close_program "$window"
        done
    done
    window_name='^bootloader$'

    progress="$work/progress.txt"
    # Context switches of all the process's threads: each time one sleeps after waking counts.
    wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'; }
    # CPU over idle_seconds as a percentage of one core, and wake-ups a second; recorded under $1.
    record_idle() {
        local before after woken_before woken_after
        before=$(cpu_ticks "$app")
        woken_before=$(wakeups "$app")
        sleep "$idle_seconds"
        after=$(cpu_ticks "$app")
        woken_after=$(wakeups "$app")
        record "$1, CPU (${idle_seconds} s)" "% core" \
            "$(python3 -c "print(100.0 * ($after - $before) / $ticks_per_second / $idle_seconds)")"
        record "$1, wake-ups" "/s" "$(python3 -c "print(($woken_after - $woken_before) / $idle_seconds)")"
    }

    for _ in $(seq 1 "$run_runs"); do
        # The framework's floor first, then the tool, in the same round.
        window_name='^bare framework window$'
        "$bare" > /dev/null 2>&1 &
        app=$!
        window=$(wait_window)
        [[ -n "$window" ]] || { echo "the bare framework window did not show" >&2; exit 1; }
        sleep 0.5
        record_idle "floor: bare framework window, open"
        close_program "$window"
        window_name='^bootloader$'

        rm -f "$progress"
        LD_PRELOAD="$preload" SIMUNIT_PROGRESS="$progress" "$program" > /dev/null 2>&1 &
        app=$!
        window=$(wait_window)
        [[ -n "$window" ]] || { echo "the program showed no window" >&2; exit 1; }
        sleep 0.5

        record_idle "program: window open, not connected"

        click 200 62 # Connect
        wait_for 10 version_requested || { echo "no request reached the unit after Connect" >&2; exit 1; }
        sleep 1
        record_idle "program: connected and idle"

        click 300 62 # Load file
        sleep 0.3
        click 250 112 # Main firmware
        sleep 0.3
        click 400 62 # Program
        start=$(now_ns)
        wait_for 60 end_of_file_received || { echo "the unit did not receive the whole main image" >&2; exit 1; }
        record "program: main image sent (Program click to end-of-file record)" ms "$(( ($(now_ns) - start) / 1000 ))e-3"
        sleep 0.5
        record "program: peak resident memory over a whole run (VmHWM)" MiB \
            "$(awk '/^VmHWM:/ { print $2 / 1024 }' "/proc/$app/status")"
        close_program "$window"
    done
    exit 0
fi

# --- Build ---------------------------------------------------------------------------------------
build=${1:-build}
[[ "$build" = /* ]] || build="$root/$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBOOTLOADER_BENCHMARKS=ON > /dev/null
cmake --build "$build" --target codec_bench programming_run_bench responsiveness_bench \
    bootloader simulated_unit_preload round_trip_bench bootloader-cli emulated_unit bare_window > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results="$work/results.tsv"
: > "$results"

# --- Micro-benchmarks ----------------------------------------------------------------------------
echo "codec micro-benchmarks..." >&2
"$build/bench/codec_bench" --benchmark_repetitions=5 --benchmark_format=json \
    --benchmark_out="$work/codec.json" --benchmark_out_format=json > /dev/null
python3 - "$work/codec.json" >> "$results" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
names = {
    "crc16PerByte/45": ("codec: crc16, 45 bytes (program request body)", "ns/byte", "bytes"),
    "crc16PerByte/4096": ("codec: crc16, 4096 bytes", "ns/byte", "bytes"),
    "encodeLongestProgramRequest": ("codec: encodeReport, longest program request", "ns/report", None),
    "decodeAnswerStream": ("codec: FrameDecoder::decodeChunk, 64-byte answer reports", "ns/byte", "bytes"),
    "nextRecordMainImage": ("reader: nextRecord, main image", "ns/record", "items"),
    "loadImage/0": ("reader: loadImage main (line counting)", "us/load", None),
    "loadImage/1": ("reader: loadImage front (line counting)", "us/load", None),
    "countLinesOnBytes/0": ("reader: newline count on the bytes, main (reference)", "us/load", None),
    "countLinesOnBytes/1": ("reader: newline count on the bytes, front (reference)", "us/load", None),
}
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
for b in runs:
    name = b.get("run_name", b["name"])
    if name not in names:
        continue
    label, unit, per = names[name]
    ns = b["real_time"] * scale[b["time_unit"]]
    if per == "bytes":
        value = 1e9 / b["bytes_per_second"]
    elif per == "items":
        value = 1e9 / b["items_per_second"]
    elif unit.startswith("us"):
        value = ns / 1e3
    else:
        value = ns
    print(f"{label}\t{unit}\t{value}")
PY

# --- Whole runs ----------------------------------------------------------------------------------
echo "whole programming runs..." >&2
"$build/bench/programming_run_bench" 5 | tee "$work/runs.txt" >&2
python3 - "$work/runs.txt" >> "$results" <<'PY'
import re, sys
triple = re.compile(r"([\d.]+) \[\s*([\d.]+) \.\.\s*([\d.]+)\]")
columns = [("total", "ms"), ("requests/s", "1/s"), ("total / bus floor", "x"),
           ("answer->request median", "us"), ("answer->request p99", "us"), ("request->answer median", "us")]
for line in open(sys.argv[1]):
    m = re.match(r"(main|front)\s+(at once|1 ms frames)\s+(\d+)", line)
    if not m:
        continue
    for (name, unit), (med, lo, hi) in zip(columns, triple.findall(line)):
        print(f"run: {m.group(1)}, unit {m.group(2)}, {m.group(3)} requests: {name}\t{unit}\t{med}\t{lo}\t{hi}\t5")
PY

# --- Responsiveness ------------------------------------------------------------------------------
echo "message-thread responsiveness..." >&2
"$build/bench/responsiveness_bench" 5 | tee "$work/responsiveness.txt" >&2
awk '/^RESULT whole_run_main/ { printf "responsiveness: largest 10 ms timer gap, whole main run\tms\t%s\t%s\t%s\t5\n", $3, $4, $5 }
     /^RESULT blocked_write_5s/ { printf "responsiveness: largest 10 ms timer gap, write blocked 5 s\tms\t%s\t%s\t%s\t5\n", $3, $4, $5 }' \
    "$work/responsiveness.txt" >> "$results"

# --- The link: the stand-in library beside the system's hidapi on an emulated hidraw node ----------
echo "link round trips and command-line runs, stand-in and emulated node..." >&2
# Both are read through the nameref below, which ShellCheck does not follow.
# shellcheck disable=SC2034
standin=(env LD_PRELOAD="$build/tools/simunit/libsimulated-unit.so")
# shellcheck disable=SC2034
node=("$build/tools/hidraw/emulated-unit" --)
for _ in 1 2 3; do
    for front in standin node; do
        declare -n launch=$front
        label=$([[ $front == standin ]] && echo "stand-in library" || echo "hidapi on an emulated node")
        "${launch[@]}" "$build/bench/round_trip_bench" 1000 | awk -v label="$label" '/^RESULT round_trip_us/ {
            printf "link: round trip (write, answer read), %s, median\tus\t%s\n", label, $3
            printf "link: round trip (write, answer read), %s, p99\tus\t%s\n", label, $4 }' >> "$results"
        start=$(date +%s%N)
        "${launch[@]}" "$build/cli/bootloader-cli" program main > /dev/null
        printf 'link: bootloader-cli program main, %s\tms\t%s\n' "$label" "$(( ($(date +%s%N) - start) / 1000 ))e-3" >> "$results"
        unset -n launch
    done
done

# --- A batch: --all programs every unit at once, a thread each, units at the bus's frame timing ---
echo "batches of 1, 2 and 4 units with --all..." >&2
for _ in 1 2 3; do
    declare -A batch_ms=()
    for units in 1 2 4; do
        start=$(date +%s%N)
        env LD_PRELOAD="$build/tools/simunit/libsimulated-unit.so" SIMUNIT_FRAME_TIMING=1 SIMUNIT_DEVICES=$units \
            "$build/cli/bootloader-cli" program main --all > /dev/null
        batch_ms[$units]=$(( ($(date +%s%N) - start) / 1000000 ))
        printf 'batch: bootloader-cli program main --all, %s unit(s)\tms\t%s\n' "$units" "${batch_ms[$units]}" >> "$results"
    done
    for units in 2 4; do
        printf 'batch: %s units against 1, same round\tx\t%s\n' "$units" \
            "$(python3 -c "print(round(${batch_ms[$units]} / ${batch_ms[1]}, 2))")" >> "$results"
    done
    unset batch_ms
done

# --- The program ---------------------------------------------------------------------------------
echo "the program on a private display..." >&2
xvfb-run -a -s '-screen 0 1024x768x24' "$0" --program-part \
    "$build/app/bootloader_artefacts/Release/bootloader" "$build/tools/simunit/libsimulated-unit.so" "$results" \
    "$build/bench/bare_window_artefacts/Release/bare_window"

# --- Table ---------------------------------------------------------------------------------------
python3 - "$results" <<'PY'
import statistics, sys
rows, order = {}, []
for line in open(sys.argv[1]):
    fields = line.rstrip("\n").split("\t")
    key = (fields[0], fields[1])
    if key not in rows:
        rows[key] = []
        order.append(key)
    if len(fields) == 6:   # already folded: median, min, max, runs
        rows[key].append(tuple(float(v) for v in fields[2:]))
    else:
        rows[key].append(float(fields[2]))
def fmt(v):
    return f"{v:.3g}" if abs(v) < 100 else f"{v:.0f}"
width = max(len(k[0]) for k in order)
print(f"{'figure':<{width}}  {'unit':<9} {'median':>9}  min .. max")
for key in order:
    values = rows[key]
    if isinstance(values[0], tuple):
        med, lo, hi, runs = values[0]
        count = f"  ({runs:.0f} runs)"
    else:
        med, lo, hi = statistics.median(values), min(values), max(values)
        count = f"  ({len(values)} runs)"
    print(f"{key[0]:<{width}}  {key[1]:<9} {fmt(med):>9}  {fmt(lo)} .. {fmt(hi)}{count}")
PY
