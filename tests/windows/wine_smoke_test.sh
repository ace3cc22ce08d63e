#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The Windows program under Wine, with the simulated unit's stand-in hidapi.dll beside it, on a
# private X display: Connect, Load file, Main firmware, Program, then Alt+F4. Wine stops repainting
# the window after its first paint, so the run is judged by what the unit received, not by the screen:
# the erase and every record of the main image in order, the device closed, and a clean exit.
# Runs in the prefix WINDOWS_TEST_PREFIX names, if set (wine_prefix.sh), else in a fresh one.
# Usage: wine_smoke_test.sh <folder made by packaging/windows/build.sh> <main image file>
set -euo pipefail

dist=$(realpath "$1")
expected_image=$(realpath "$2")

if [[ -z "${WINE_SMOKE_DISPLAY_READY:-}" ]]; then
    export WINE_SMOKE_DISPLAY_READY=1
    exec xvfb-run -a -s '-screen 0 1024x768x24' "$0" "$@"
fi

fail() {
    echo "FAIL: $*" >&2
    [[ -f "$work/progress.txt" ]] && echo "unit progress: $(tr '\n' ' ' < "$work/progress.txt")" >&2
    [[ -f "$work/summary.txt" ]] && echo "unit summary: $(tr '\n' ' ' < "$work/summary.txt")" >&2
    exit 1
}

# shellcheck source=../ui/panel_session.sh
source "$(dirname "$0")/../ui/panel_session.sh"
# shellcheck source=wine_prefix.sh
source "$(dirname "$0")/wine_prefix.sh"

work=$(mktemp -d)
app=
export WINEPREFIX=${WINDOWS_TEST_PREFIX:-$work/prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    [[ -n "$app" ]] && kill -9 "$app" 2>/dev/null || true
    end_prefix_processes
    rm -rf "$work"
}
trap cleanup EXIT

started=$(date +%s)
msg=$(ready_prefix) || fail "$msg"

mkdir "$work/program"
cp "$dist/bootloader.exe" "$work/program/"
cp "$dist/simulated-unit/hidapi.dll" "$work/program/"

# The unit writes its files through Windows paths.
received="$work/received.hex"
summary="$work/summary.txt"
progress="$work/progress.txt"
start_program() {
    SIMUNIT_HEX_OUT=$(winepath -w "$received") SIMUNIT_REPORT=$(winepath -w "$summary") \
    SIMUNIT_PROGRESS=$(winepath -w "$progress") \
        wine "$work/program/bootloader.exe" 2> "$work/wine.log" &
    app=$!
}

# Now and then Wine's DXGI cannot create its factory while the framework enumerates the display
# adapters at start, the framework does not check for that, and the program faults before its first
# window or request. That is this stand-in for Windows, not the program, so such a start is tried
# again, at most three times; any other early end, or a fourth, still fails.
for attempt in 1 2 3 4; do
    start_program
    for _ in $(seq 1 1200); do
        kill -0 "$app" 2>/dev/null || break
        xdotool search --onlyvisible --name '^bootloader$' > /dev/null 2>&1 && break
        sleep 0.05
    done
    kill -0 "$app" 2>/dev/null && break
    cat "$work/wine.log" >&2
    if [[ $attempt -lt 4 && ! -f "$progress" ]] && grep -q "Unhandled page fault" "$work/wine.log"; then
        echo "Wine faulted at start (attempt $attempt); starting the program again"
        app=
        wineserver -w
        continue
    fi
    fail "the program ended before showing its window"
done

find_window 60
geometry=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[[ "$geometry" == "600x400" ]] || fail "the window is $geometry, expected 600x400"
echo "window shown $(( $(date +%s) - started )) s after the start of the test"
# Let the message loop settle before the first click.
sleep 1

program_main_image 20 120 0.5
sleep 0.5

# Without a window manager xdotool complains about the input focus; the key arrives regardless.
xdotool key --window "$window" alt+F4 2> /dev/null
expect_clean_exit 20 "Alt+F4"
[[ "$(summary_value erase_requests)" == "1" ]] || fail "the unit was erased $(summary_value erase_requests) times, expected once"
[[ "$(summary_value record_checksum_errors)" == "0" ]] || fail "records with checksum errors arrived"
expect_unit_holds "$received" "$expected_image"
echo "the unit was erased and received every record of the main image in order; the program closed the device and ended cleanly"
