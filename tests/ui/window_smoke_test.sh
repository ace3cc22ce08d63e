#!/usr/bin/env bash
# Starts the real program on a private X display with a window manager, checks its window
# and closes it the way a user would, expecting a clean exit.
# Usage: window_smoke_test.sh <program> <folder for the screenshot>
set -euo pipefail

program=$1
outdir=${2:-.}

if [[ -z "${SMOKE_TEST_DISPLAY_READY:-}" ]]; then
    export SMOKE_TEST_DISPLAY_READY=1
    exec xvfb-run -a -s '-screen 0 1024x768x24' "$0" "$@"
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

openbox --sm-disable > /dev/null 2>&1 &
wm=$!
app=
# The program goes before its display does, so it never dies of a lost X connection.
trap '[[ -n "$app" ]] && kill -9 $app 2>/dev/null; kill $wm 2>/dev/null || true' EXIT
sleep 0.5

start=$(date +%s%N)
# The command line is ignored: give it some.
"$program" --some-option ignored-argument &
app=$!

window=
for _ in $(seq 1 200); do
    window=$(xdotool search --onlyvisible --name '^bootloader$' 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] && break
    kill -0 $app 2>/dev/null || fail "the program ended before showing its window"
    sleep 0.05
done
[[ -n "$window" ]] || fail "no visible window titled bootloader"
echo "window visible after $(( ($(date +%s%N) - start) / 1000000 )) ms"

geometry() { xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
for _ in $(seq 1 60); do
    [[ "$(geometry)" == "600x400" ]] && break
    sleep 0.05
done
sleep 0.5
[[ "$(geometry)" == "600x400" ]] || fail "client area is $(geometry), expected 600x400"
[[ "$(xdotool getwindowname "$window")" == "bootloader" ]] || fail "wrong title"

# Not resizable: the size hints pin minimum and maximum to the content, and a resize request is refused.
# The program restores these hints on a timer after the framework has replaced them; give a slow
# (instrumented) build time to do so.
for _ in $(seq 1 100); do
    xprop -id "$window" WM_NORMAL_HINTS | grep -q "program specified minimum size: 600 by 400" && break
    sleep 0.05
done
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q "program specified minimum size: 600 by 400" <<< "$hints" || fail "no minimum size hint: $hints"
grep -q "program specified maximum size: 600 by 400" <<< "$hints" || fail "no maximum size hint: $hints"
xdotool windowsize "$window" 800 600
sleep 0.5
[[ "$(geometry)" == "600x400" ]] || fail "the window was resized to $(geometry)"

import -window root "$outdir/window_smoke_test.png" 2> /dev/null || true

# The close button: the window manager asks the program to close its window.
wmctrl -i -c "$window"
status=0
for _ in $(seq 1 100); do
    kill -0 $app 2>/dev/null || break
    sleep 0.05
done
kill -0 $app 2>/dev/null && { kill -9 $app; fail "the program did not end after its window was closed"; }
wait $app || status=$?
app=
[[ $status -eq 0 ]] || fail "exit status $status"
echo "closed cleanly"
