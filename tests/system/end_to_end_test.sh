#!/usr/bin/env bash
# The real program programs the simulated unit from its buttons, the way a technician would:
# Connect, Load file, Main firmware, Program, then the close button. Runs on a private X display
# with a window manager. Checks that the unit received the main image byte for byte and that the
# program closed the device and ended cleanly.
# The unit is either the simulated unit's library, preloaded into the program only in place of
# hidapi, or the emulated-unit runner: the program then uses the system's hidapi on an emulated
# /dev/hidraw node, clicks Disconnect before the close button, and every report it wrote must have
# reached the node at the report descriptor's full length.
# Usage: end_to_end_test.sh <program> <simulated unit library | emulated-unit runner> <main image file> <folder for the screenshot>
set -euo pipefail

program=$1
unit=$2
expected_image=$3
outdir=${4:-.}
mkdir -p "$outdir"

if [[ -z "${END_TO_END_DISPLAY_READY:-}" ]]; then
    export END_TO_END_DISPLAY_READY=1
    exec xvfb-run -a -s '-screen 0 1024x768x24' "$0" "$@"
fi

# On failure the screen is kept beside the screenshot of a good run, to show where it stopped.
fail() {
    echo "FAIL: $*" >&2
    [[ -f "${progress:-}" ]] && echo "unit progress: $(tr '\n' ' ' < "$progress")" >&2
    import -window root "$outdir/end_to_end_test_failure.png" 2> /dev/null || true
    exit 1
}

source "$(dirname "$0")/../ui/panel_session.sh"

rm -f "$outdir/end_to_end_test_failure.png"
work=$(mktemp -d)
wm=
app=
trap end_session EXIT

start_window_manager || fail "the window manager did not start"

received="$work/received.hex"
summary="$work/summary.txt"
progress="$work/progress.txt"
writes="$work/writes.txt"

if [[ "$unit" == *.so ]]; then
    emulated=0
    launch=(env LD_PRELOAD="$unit")
else
    emulated=1
    launch=("$unit" --writes "$writes" --)
fi
SIMUNIT_HEX_OUT="$received" SIMUNIT_REPORT="$summary" SIMUNIT_PROGRESS="$progress" "${launch[@]}" "$program" &
app=$!

find_window 10

# The clicks below aim at window coordinates, so the window must have its real size first.
geometry() { xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
for _ in $(seq 1 40); do
    [[ "$(geometry)" == "600x400" ]] && break
    sleep 0.05
done
[[ "$(geometry)" == "600x400" ]] || fail "the window is $(geometry), expected 600x400; size hints: $(xprop -id "$window" WM_NORMAL_HINTS | tr '\n\t' '  ')"
# The program pins its size hints from a timer on its message thread: once they are there, the
# message loop runs and the panel takes clicks (an instrumented build can take seconds to get here).
for _ in $(seq 1 200); do
    xprop -id "$window" WM_NORMAL_HINTS | grep -q "program specified minimum size: 600 by 400" && break
    sleep 0.05
done
sleep 0.5

program_main_image 10 60 0.3

# Let the completion line reach the log before the picture is taken.
sleep 0.5
import -window root "$outdir/end_to_end_test.png" 2> /dev/null || echo "no screenshot taken"

# The log's last two lines, read off the screen as a technician reads them (white on black, at
# 50,150 in the window, 500 x 200).
import -window "$window" "$work/window.png" || fail "no picture of the window"
convert "$work/window.png" -crop 500x200+50+150 +repage -negate -scale 300% "$work/log.png"
tesseract "$work/log.png" "$work/log" --psm 6 > /dev/null 2>&1 || fail "the log could not be read off the screen"
last_two=$(sed '/^[[:space:]]*$/d' "$work/log.txt" | tail -n 2)
[[ "$last_two" == "Programming progress: 90%"$'\n'"Programming completed. Verification passed successfully." ]] \
    || fail "the log ends with: $(tr '\n' '|' <<< "$last_two")"

if [[ $emulated -eq 1 ]]; then
    # Disconnect closes the node: the unit writes its files when the program's file on it closes.
    click 200 62
    device_closed() { [[ "$(summary_value device_open)" == "0" ]]; }
    wait_for 5 device_closed || fail "the node was still open 5 s after Disconnect"
fi

# The close button: the program deletes any connection, which closes the device and writes the files.
wmctrl -i -c "$window"
expect_clean_exit 5 "its window was closed"
expect_unit_holds "$received" "$expected_image"
if [[ $emulated -eq 1 ]]; then
    [[ "$(summary_value erase_requests)" == 1 ]] || fail "the node received $(summary_value erase_requests) erase requests, expected 1"
    [[ -s "$writes" ]] || fail "the runner listed no writes"
    lengths=$(awk '{print $2}' "$writes" | sort -u | tr '\n' ' ')
    [[ "$lengths" == "129 " ]] || fail "reports reached the node with lengths $lengths, expected all 129"
    [[ $(wc -l < "$writes") -eq $(summary_value requests) ]] || fail "$(wc -l < "$writes") writes for $(summary_value requests) requests"
    echo "every one of $(wc -l < "$writes") reports reached the node at full length"
fi
echo "the unit received the main image; the program closed the device and ended cleanly"
