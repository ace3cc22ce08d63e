#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The Windows command line beside the floor under it, both under Wine through its own HID stack
# (the shipped hidapi.dll, unchanged) to a unit emulated as a hidraw node, in the same prefix and
# run, round after round:
#   tool   bootloader-cli.exe program main, the whole Wine session timed from outside;
#   floor  bare_round_trips.exe (C, on the same hidapi.dll) writing the requests the tool sent in
#          the first round (all after the version request) and reading each answer with a
#          blocking read, in one loop (with a read queued before each write, as the tool's port
#          queues one); it times its own loop. Then, in the same session, the same requests in a
#          loop that polls (reads that do not block, a 1 ms rest on a native event between them),
#          as the window's worker does.
#   start  bootloader-cli.exe version: the tool's own start under Wine (the unit opened and its
#          version asked), which the bare program does not have.
# Wine's start is a round's floor session less its two loops; the tool's time less that start, over
# the floor's loop, is the figure printed with its spread ("times the floor"); so is the tool's time
# less its own start, over the floor's loop. Every programming run must leave the unit holding the
# main image byte for byte. First, the worker's 1 ms rest on its own under Wine
# beside Sleep (1) and the condition variable it replaced (rest_cost.cpp).
#
# Usage: bench/windows/round_trip_floor.sh <folder made by packaging/windows/build.sh> <main image> [rounds, default 5]
# Needs: wine, mingw-w64, the runner (EMULATED_UNIT, default build/tools/hidraw/emulated-unit,
# `cmake --build build --target emulated_unit`) and hidapi's header from packaging/windows/build.sh
# (HIDAPI_INCLUDE, default build-windows/deps/include/hidapi). About 35 s a round plus 40 s.
# Run by hand: neither CI nor bench/run-benchmarks.sh runs it. Once tools/ci/windows-test.sh has run,
# all it needs is in place, so from the repository's folder:
#   bench/windows/round_trip_floor.sh dist/windows resources/vemox_DIGI_1_33_AES.hex
set -euo pipefail

dist=$(realpath "$1")
main_image=$(realpath "$2")
rounds=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runner=$(realpath "${EMULATED_UNIT:-$root/build/tools/hidraw/emulated-unit}")
hidapi_include=${HIDAPI_INCLUDE:-$root/build-windows/deps/include/hidapi}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || fail "rounds must be a positive number, not '$rounds'"
[[ -x "$runner" ]] || fail "no emulated-unit runner at $runner (cmake --build build --target emulated_unit)"
[[ -f "$hidapi_include/hidapi.h" ]] || fail "no hidapi.h in $hidapi_include (run packaging/windows/build.sh or set HIDAPI_INCLUDE)"
cmp -s "$dist/hidapi.dll" "$dist/simulated-unit/hidapi.dll" &&
    fail "$dist/hidapi.dll is the simulated unit's stand-in, not the real library"

work=$(mktemp -d)
# The prefix is private to this run, so ending its wineserver touches no one else's Wine.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;cfgmgr32=n'
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=../../tests/windows/real_hid/wine_hid.sh
source "$root/tests/windows/real_hid/wine_hid.sh"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# --- The programs ----------------------------------------------------------------------------------

program=$work/program
mkdir "$program" "$work/standin"
cp "$dist/bootloader-cli.exe" "$dist/hidapi.dll" "$program/"
msg=$(build_cfgmgr32_standin "$program" "$work/standin") || fail "$msg"
x86_64-w64-mingw32-gcc -std=c11 -O2 -Wall -Wextra -Werror -I"$hidapi_include" -o "$program/bare_round_trips.exe" \
    "$here/bare_round_trips.c" "$program/hidapi.dll" || fail "bare_round_trips.exe did not build"
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -Werror -static -I"$root" -o "$work/rest_cost.exe" \
    "$here/rest_cost.cpp" "$root/engine/WorkerRest.cpp" -lwinmm || fail "rest_cost.exe did not build"

msg=$(create_hid_prefix) || fail "$msg"

echo "one 1 ms rest under Wine ($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)):"
wine "$work/rest_cost.exe" 500 | tr -d '\r' | sed 's/^/  /'
wineserver -w

# --- The rounds ------------------------------------------------------------------------------------

# Runs one program under the runner in a fresh Wine session; its wall time in `session_ms`, its
# output in $run/out.txt, the unit's image in $run/dev-hidraw0.hex, the reports it took in $run/writes.txt.
# Usage: session <run folder> <program.exe> [arguments...]
session() {
    run=$1
    shift
    mkdir -p "$run"
    fresh_session
    local start status=0
    start=$(now_ms)
    SIMUNIT_HEX_OUT="$run/{device}.hex" timeout 300 "$runner" --writes "$run/writes.txt" -- \
        sh -c "$in_wine_session" sh "$@" > "$run/raw.txt" 2> "$run/err.txt" || status=$?
    session_ms=$(( $(now_ms) - start ))
    tr -d '\r' < "$run/raw.txt" > "$run/out.txt"
    [[ $status -eq 0 ]] || fail "$(basename "$1") $2 ended with status $status: $(tail -n 3 "$run/out.txt" "$run/err.txt")"
}
holds_main_image() {
    cmp -s "$run/dev-hidraw0.hex" "$main_image" || fail "after $1 the unit does not hold the main image"
}

requests=$work/requests.txt
results=$work/results.txt
: > "$results"
for round in $(seq 1 "$rounds"); do
    session "$work/start-$round" "$program/bootloader-cli.exe" version
    version_ms=$session_ms
    session "$work/tool-$round" "$program/bootloader-cli.exe" program main
    holds_main_image "the tool's run"
    tool_ms=$session_ms
    if [[ $round -eq 1 ]]; then
        # What the tool sent after asking for the version: the erase and every program request, each
        # once (the tool repeats a request whose answer does not come).
        awk '$1 == "/dev/hidraw0" { print $3 }' "$run/writes.txt" | uniq | tail -n +2 > "$requests"
    fi
    session "$work/floor-$round" "$program/bare_round_trips.exe" "Z:${requests//\//\\}" shaped
    holds_main_image "the floor's run"
    # Each request once a loop, or again after a second without its answer (Wine now and then loses one).
    cmp -s <(awk '$1 == "/dev/hidraw0" { print $3 }' "$run/writes.txt" | uniq) <(cat "$requests" "$requests") ||
        fail "the floor did not send the tool's requests, twice"
    resent=$(awk '$1 == "resent" { print $2 }' "$run/out.txt")
    [[ "$resent" == 0 ]] || echo "round $round: the floor sent $resent requests again after a second without an answer"
    stray=$(awk '$1 == "stray" { print $2 }' "$run/out.txt")
    [[ "$stray" == 0 ]] || echo "round $round: the floor found $stray answers before their request went out"
    loop_ms=$(awk '$1 == "loop_ms" { print $2 }' "$run/out.txt")
    median_ms=$(awk '$1 == "median_ms" { print $2 }' "$run/out.txt")
    trips=$(awk '$1 == "round_trips" { print $2 }' "$run/out.txt")
    shaped_ms=$(awk '$1 == "shaped_loop_ms" { print $2 }' "$run/out.txt")
    [[ -n "$loop_ms" && -n "$trips" && -n "$shaped_ms" ]] || fail "the floor printed no times: $(cat "$run/out.txt")"
    echo "$round $tool_ms $session_ms $loop_ms $median_ms $trips $shaped_ms $version_ms" >> "$results"
    awk '{ start = $3 - $4 - $7; printf "round %d: tool %d ms (version %d ms), floor session %d ms, floor loop %.0f ms (%d round trips, median %.2f ms), polling loop %.0f ms, Wine start %.0f ms: %.2f x the floor\n", $1, $2, $8, $3, $4, $6, $5, $7, start, ($2 - start) / $4 }' <<< "$round $tool_ms $session_ms $loop_ms $median_ms $trips $shaped_ms $version_ms"
done

python3 - "$results" <<'PYTHON'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def spread(values, unit=""):
    return f"{statistics.median(values):.2f}{unit} ({min(values):.2f}-{max(values):.2f})"
trips = int(rows[0][5])
starts = [float(r[2]) - float(r[3]) - float(r[6]) for r in rows]
tool = [float(r[1]) - s for r, s in zip(rows, starts)]
floor = [float(r[3]) for r in rows]
polling = [float(r[6]) for r in rows]
own_start = [float(r[7]) for r in rows]
programming = [float(r[1]) - v for r, v in zip(rows, own_start)]
print(f"{len(rows)} rounds, {trips} round trips a run (the tool's one more: its version request):")
print(f"  tool, less Wine's start:  {spread([t / (trips + 1) for t in tool], ' ms')} a round trip")
print(f"  floor loop:               {spread([f / trips for f in floor], ' ms')} a round trip")
print(f"  polling loop, 1 ms rests: {spread([p / trips for p in polling], ' ms')} a round trip")
print(f"  Wine's start:             {spread([s / 1000 for s in starts], ' s')}")
print(f"  the tool's own start:     {spread([v / 1000 for v in own_start], ' s')} (bootloader-cli version)")
print(f"  tool, less its own start: {spread([p / trips for p in programming], ' ms')} a round trip")
print(f"  tool over floor:          {spread([t / f for t, f in zip(tool, floor)], ' x')}")
print(f"  tool less its own start over floor: {spread([p / f for p, f in zip(programming, floor)], ' x')}")
print(f"  polling loop over floor:  {spread([p / f for p, f in zip(polling, floor)], ' x')}")
PYTHON
