#!/usr/bin/env bash
# The tool through a real Linux kernel: boots a QEMU guest with Debian's kernel once
# (tools/guest/run-in-guest.sh, the kernel package as tools/setup/fetch-for-tests.sh fetched it into
# .cache/guest; the test downloads nothing), with seven units on its USB bus, each the simulated unit behind
# usbredir-unit, and runs guest_usb_scenarios.sh there: list, version, program main / front / FILE
# byte for byte, an unplug mid-run and a replug, stalled and never-taking OUT endpoints, a device
# outside its boot loader, --all on two units, the bare hidapi floor, the window from its buttons,
# and the package's udev rule against the guest's sysfs. Prints the guest's output and figures.
# Usage: guest_usb_test.sh CLI WINDOW_PROGRAM ROUND_TRIP_BENCH USBREDIR_UNIT WORK_DIR MAIN_IMAGE FRONT_IMAGE
set -euo pipefail

# The guest sees the host's files at the same paths, but starts in the results folder.
cli=$(realpath "$1")
window_program=$(realpath "$2")
bench=$(realpath "$3")
device_program=$(realpath "$4")
mkdir -p "$5"
work=$(realpath "$5")
main_image=$(realpath "$6")
front_image=$(realpath "$7")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }

results=$work/results
units=$results/units
rm -rf "$results"
mkdir -p "$units"
# Unix socket paths are short; the build folder may not be.
sockets=$(mktemp -d /tmp/guest-usb.XXXXXX)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    rm -rf "$sockets"
}
trap cleanup EXIT

# One device program per kind of unit; the pair shares one.
start_units() { # NAME SOCKET_COUNT ENV... -- OPTIONS...
    local name=$1 count=$2
    shift 2
    local env=()
    while [[ $1 != -- ]]; do env+=("$1"); shift; done
    shift
    local socket_args=() i
    for ((i = 0; i < count; i++)); do socket_args+=("$sockets/$name-$i"); done
    env "${env[@]}" "$device_program" --out-dir "$units" "$@" "${socket_args[@]}" 2> "$units/$name.log" &
    pids+=($!)
}
start_units pair 2 SIMUNIT_DEVICES=two --
start_units unplug 1 SIMUNIT_UNPLUG_AFTER=100 -- --serial UNPLUG --replug-after-ms 3000
start_units stall 1 -- --serial STALL --out-endpoint stalls
start_units never 1 -- --serial NEVER --out-endpoint never
start_units window 1 SIMUNIT_PROGRESS="$units/window-progress.txt" -- --serial WINDOW
start_units other 1 SIMUNIT_DEVICES=otherpid --
unit_args=()
for socket in pair-0 pair-1 unplug-0 stall-0 never-0 window-0 other-0; do
    for _ in $(seq 1 100); do [[ -S "$sockets/$socket" ]] && break; sleep 0.05; done
    unit_args+=(--unit "$sockets/$socket")
done

status=0
started=$(date +%s%N)
timeout 900 "$source_dir/tools/guest/run-in-guest.sh" --results "$results" --timeout 780 \
    "${unit_args[@]}" -- "$source_dir/tests/system/guest_usb_scenarios.sh" \
    "$cli" "$window_program" "$bench" "$main_image" "$front_image" "$source_dir/packaging/70-bootloader.rules" \
    "$units" "$source_dir/tests/ui/panel_session.sh" || status=$?
total_s=$(( ($(date +%s%N) - started) / 1000000000 ))
# The runner ends with 125 on its own failures (a missing kernel package, QEMU...), before any guest boots.
[[ $status -ne 125 ]] || fail "the guest runner could not start the guest (status 125, its cause above)"

cat "$results/guest-output.txt" 2> /dev/null || echo "(no output from the guest)"
for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
pids=()
echo "== device side"
cat "$units"/*.log | grep -v "usbredir-unit: [0-9.]* [A-Z0-9-]* connect$" || true

# What the host side saw: the units whose OUT endpoint never took a transfer, and the device outside its
# boot loader, received no request at all.
host_failures=0
for serial in STALL NEVER SIM-OTHER; do
    requests=$(sed -n 's/^requests=//p' "$units/$serial.summary" 2> /dev/null)
    if [[ "$requests" == 0 ]]; then
        echo "ok: $serial received no request"
    else
        echo "FAIL: $serial received ${requests:-an unknown number of} requests"
        host_failures=$((host_failures + 1))
    fi
done

echo "== figures"
echo "whole_guest_run_s=$total_s"
cat "$results/timing.txt" "$results/figures.txt" 2> /dev/null || true
[[ $status -eq 0 ]] || fail "the guest run ended with status $status"
[[ $host_failures -eq 0 ]] || fail "$host_failures check(s) on the device side failed"
echo "every scenario passed through the guest's kernel"
