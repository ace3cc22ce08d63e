#!/usr/bin/env bash
# Makes the docs' pictures from the real programs, so that they show what the programs show today:
#   window-rest.png         the window right after start
#   window-connected.png    after Connect: the boot loader's version in the log
#   window-loaded.png       after Load file, Main firmware
#   window-programming.png  half way through programming the main image
#   window-completed.png    after the whole run
#   window-failed.png       after the unit was unplugged mid-run
#   page.png                the browser page after a whole run, with its log and records
#   cli-progress.png        `bootloader-cli program main` on a terminal, half way through
# The window runs against the simulated unit on a private X display with a window manager, as the
# window tests drive it (tests/ui/panel_session.sh); the page in Debian's Chromium against the browser
# tests' fake WebHID unit; the command line on a pseudo-terminal. Each step waits for what the program
# shows (the log is read off the screen) and fails naming what did not appear.
# Usage: tools/docs/make-pictures.sh [OUTPUT_DIR]   (default docs/images)
# Builds the programs into BUILD_DIR (default build/) and the page into WEB_BUILD_DIR (default
# BUILD_DIR/web). Given all of BOOTLOADER_PROGRAM, BOOTLOADER_CLI and SIMUNIT_LIBRARY (as the test
# does, its build being done) it builds only the page.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
outdir=${1:-$root/docs/images}
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
build_dir=${BUILD_DIR:-$root/build}
web_build=${WEB_BUILD_DIR:-$build_dir/web}
main_image=$root/resources/vemox_DIGI_1_33_AES.hex

fail() {
    echo "FAIL: make-pictures: $*" >&2
    exit 1
}

mono_font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf

# Once, before the private display: the tools at hand, the programs and the page.
if [[ -z "${MAKE_PICTURES_DISPLAY_READY:-}" ]]; then
    missing=()
    for need in xvfb-run:xvfb openbox:openbox wmctrl:wmctrl xdotool:xdotool xwininfo:x11-utils xprop:x11-utils \
        import:imagemagick convert:imagemagick identify:imagemagick tesseract:tesseract-ocr script:bsdutils \
        node:nodejs chromium:chromium emcmake:emscripten python3:python3; do
        command -v "${need%%:*}" > /dev/null || missing+=("${need#*:} (for ${need%%:*})")
    done
    [[ -f "$mono_font" ]] || missing+=("fonts-dejavu-core (for $mono_font)")
    [[ ${#missing[@]} -eq 0 ]] || fail "missing Debian packages: ${missing[*]}"
    [[ -f "$root/web/tests/node_modules/.package-lock.sha256" ]] ||
        fail "no npm packages in web/tests/node_modules (the page is driven by the tests' Playwright): run tools/setup/fetch-for-tests.sh"
    if [[ -z "${BOOTLOADER_PROGRAM:-}" || -z "${BOOTLOADER_CLI:-}" || -z "${SIMUNIT_LIBRARY:-}" ]]; then
        [[ -f "$build_dir/build.ninja" ]] || cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
        cmake --build "$build_dir" --target bootloader bootloader-cli simulated_unit_preload
    fi
    # Debian's emcc finds its JavaScript helpers only here.
    export NODE_PATH=/usr/share/nodejs
    [[ -f "$web_build/build.ninja" ]] || emcmake cmake -S "$root/web" -B "$web_build" -G Ninja > /dev/null
    cmake --build "$web_build"

    # Always a display of our own, even on a desktop: its window manager and theme would change the
    # pictures (and their sizes).
    export MAKE_PICTURES_DISPLAY_READY=1
    exec xvfb-run -a -s '-screen 0 1024x768x24' "$0" "$outdir"
fi

program=${BOOTLOADER_PROGRAM:-$build_dir/app/bootloader_artefacts/Release/bootloader}
cli=${BOOTLOADER_CLI:-$build_dir/cli/bootloader-cli}
unit=${SIMUNIT_LIBRARY:-$build_dir/tools/simunit/libsimulated-unit.so}
for file in "$program" "$cli" "$unit" "$web_build/bootcore.wasm"; do
    [[ -f "$file" ]] || fail "$file is missing"
done
web_build=$(cd "$web_build" && pwd)

# shellcheck source=../../tests/ui/panel_session.sh
source "$root/tests/ui/panel_session.sh"

work=$(mktemp -d)
wm=
app=
trap end_session EXIT
progress=$work/progress.txt
summary=$work/summary.txt
started=$SECONDS

start_window_manager || fail "the window manager did not start"

# The window with its frame, as a desktop shows it; the frame's border and title bar are measured
# from the first picture, so that the log can be found in any later one.
border=
title=
snap() {
    import -frame -window "$window" "$1" 2> /dev/null || fail "no picture of the window could be taken"
    if [[ -z "$border" ]]; then
        local width height
        read -r width height < <(identify -format '%w %h\n' "$1")
        border=$(((width - 600) / 2))
        title=$((height - 400 - border))
    fi
}
same_pixels() { [[ "$(identify -format '%#' "$1")" == "$(identify -format '%#' "$2")" ]]; }

# The log's lines as a technician reads them off a picture (white on black, 500 x 200 at 50,150 of
# the client area), blank lines left out.
read_log() {
    convert "$1" -crop "500x200+$((border + 50))+$((title + 150))" +repage -negate -scale 300% "$work/log.png"
    tesseract "$work/log.png" "$work/log" --psm 6 > /dev/null 2>&1 || fail "the log could not be read off the screen"
    sed '/^[[:space:]]*$/d' "$work/log.txt"
}
last_log_line() { read_log "$1" | tail -n 1; }

# Takes picture NAME once the window has stopped changing and its log ends with LINE ("" for an
# empty log), within SECONDS.
capture() {
    local name=$1 line=$2 seconds=$3 shown="(the window never stopped changing)"
    local deadline=$((SECONDS + seconds))
    while ((SECONDS < deadline)); do
        kill -0 "$app" 2> /dev/null || fail "$name: the program ended"
        snap "$work/before.png"
        sleep 0.3
        snap "$work/$name"
        if same_pixels "$work/before.png" "$work/$name"; then
            shown="\"$(last_log_line "$work/$name")\""
            [[ "$shown" == "\"$line\"" ]] && return 0
        fi
    done
    fail "$name: the window's log did not come to end with \"$line\" within $seconds s; it ends with $shown"
}

# Clicks at window coordinates, then takes the pointer off the window so no button shows it.
press() {
    click "$1" "$2"
    xdotool mousemove 1015 760
}

geometry() { xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
full_size() { [[ "$(geometry)" == "600x400" ]]; }
hints_pinned() { xprop -id "$window" WM_NORMAL_HINTS | grep -q "program specified minimum size: 600 by 400"; }

# Starts the program with the simulated unit, configured by the SIMUNIT_* assignments given, and
# waits until it takes clicks.
start_program() {
    rm -f "$progress" "$summary"
    env LD_PRELOAD="$unit" SIMUNIT_PROGRESS="$progress" SIMUNIT_REPORT="$summary" "$@" "$program" &
    app=$!
    find_window 20
    wait_for 10 full_size || fail "the window is $(geometry), expected 600x400"
    # The program pins its size hints from a timer on its message thread: once they are there, its
    # message loop runs and the panel takes clicks.
    wait_for 20 hints_pinned || fail "the window did not pin its size hints within 20 s"
    xdotool mousemove 1015 760
}

# Connect, until the unit has been asked for its version: a click soon after the window took its size
# has now and then gone nowhere on a loaded machine, so once more if no request came.
connect() {
    press 200 62
    if ! wait_for 10 version_requested; then
        echo "NOTE: no request 10 s after Connect; Connect clicked once more"
        press 200 62
        if ! wait_for 10 version_requested; then
            snap "$work/connect.png"
            fail "no request reached the unit after Connect, clicked twice; the log reads: $(read_log "$work/connect.png" | tr '\n' '|')"
        fi
    fi
}

# Load file, then Main firmware once its button is there.
load_main() {
    snap "$work/unloaded.png"
    press 300 62
    local deadline=$((SECONDS + 10))
    snap "$work/menu.png"
    while same_pixels "$work/unloaded.png" "$work/menu.png"; do
        ((SECONDS < deadline)) || fail "no Main firmware button within 10 s of Load file"
        sleep 0.1
        snap "$work/menu.png"
    done
    press 250 112
}

requests_past() { [[ "$(progress_value requests)" -gt "$1" ]] 2> /dev/null; }
# Program, until the unit has the erase request.
program_image() {
    local before
    before=$(progress_value requests)
    press 400 62
    wait_for 10 requests_past "$before" || fail "no erase request reached the unit within 10 s of Program"
}

close_program() {
    wmctrl -i -c "$window"
    expect_clean_exit 10 "its window was closed"
}

# The run to the end, every program request answered 10 ms late so that the middle of the run lasts
# long enough to be caught.
start_program SIMUNIT_DELAY_BY_CODE=3:10
capture window-rest.png "" 20
connect
capture window-connected.png "Bootloader Firmware Version: 1.5" 20
load_main
capture window-loaded.png "Main hex file loaded successfully" 20
program_image
# Half way: the program is held still for the picture (a tenth of a second, far within any retry),
# so the log cannot move on while it is taken.
total=$(grep -c '^:' "$main_image")
records_past() { [[ "$(progress_value records_in_run)" -ge $(($1 * total / 100)) ]] 2> /dev/null; }
wait_for 60 records_past 55 || fail "the unit had not received 55% of the records 60 s after Program"
shown=
for _ in 1 2 3; do
    kill -STOP "$app"
    snap "$work/window-programming.png"
    kill -CONT "$app"
    shown=$(last_log_line "$work/window-programming.png")
    [[ "$shown" == "Programming progress: 50%" ]] && break
    records_past 60 && break
    sleep 0.2
done
[[ "$shown" == "Programming progress: 50%" ]] ||
    fail "window-programming.png: the log ends with \"$shown\", not \"Programming progress: 50%\", at 55% of the records"
wait_for 120 end_of_file_received || fail "the unit did not receive the end-of-file record within 120 s"
capture window-completed.png "Programming completed. Verification passed successfully." 20
close_program

# A unit pulled out after its 700th request, about a third of the way: the program requests run
# 2 ms late so that the log shows every tenth before the failure.
start_program SIMUNIT_DELAY_BY_CODE=3:2 SIMUNIT_UNPLUG_AFTER=700
connect
load_main
capture loaded.png "Main hex file loaded successfully" 20
program_image
# Three attempts at the unanswered request, five seconds apart, before the program gives up.
capture window-failed.png "There was no response from device" 40
close_program
echo "window: $((SECONDS - started)) s"

# The page, against the browser tests' fake unit.
page_started=$SECONDS
# Chromium writes its configuration folder even with a temporary profile.
XDG_CONFIG_HOME=$work/config ROOT_DIR=$root WEB_BUILD_DIR=$web_build \
    node "$root/tools/docs/page-picture.js" "$work/page.png" || fail "page.png: the page's run did not complete"
echo "page: $((SECONDS - page_started)) s"

# The command line on a pseudo-terminal (so that it draws its progress bar), its output played back
# to the middle of the run and set in a terminal's colours.
command=$(printf '%q ' env LD_PRELOAD="$unit" "$cli" program main)
(cd "$work" && script -qec "$command" /dev/null < /dev/null > "$work/cli.raw") ||
    fail "cli-progress.png: bootloader-cli program main failed: $(tr -d '\r' < "$work/cli.raw" | tail -n 3)"
"$root/tools/docs/terminal_screen.py" "$work/cli.raw" --stop-at-percent 55 > "$work/cli.txt" ||
    fail "cli-progress.png: no progress bar in the output of bootloader-cli program main"
[[ "$(tail -n 2 "$work/cli.txt" | head -n 1)" == "Programming progress: 50%" ]] ||
    fail "cli-progress.png: the line before the bar at 55% is \"$(tail -n 2 "$work/cli.txt" | head -n 1)\", not \"Programming progress: 50%\""
screen=$(cat "$work/cli.txt")
# Eighty columns wide, as a terminal is; ImageMagick takes % in a label as an escape.
prompt=$(printf '%-80s' '$ bootloader-cli program main')
convert -background '#1d1f21' -font "$mono_font" -pointsize 14 \
    \( -fill '#8ae234' label:"$prompt" \) \( -fill '#d3d7cf' label:"${screen//%/%%}" \) \
    -append -bordercolor '#1d1f21' -border 14x12 "$work/cli-progress.png" ||
    fail "cli-progress.png: ImageMagick could not set the text (is fonts-dejavu-core installed?)"

# Only once every picture is there: small, without the time stamps that would make each run's files
# differ, squeezed further when optipng is at hand.
pictures=(window-rest window-connected window-loaded window-programming window-completed window-failed page cli-progress)
for name in "${pictures[@]}"; do
    convert "$work/$name.png" -strip -depth 8 -define png:compression-level=9 "$work/$name.out.png"
    if command -v optipng > /dev/null; then
        optipng -quiet -o2 "$work/$name.out.png"
    fi
done
for name in "${pictures[@]}"; do
    mv "$work/$name.out.png" "$outdir/$name.png"
done
echo "${#pictures[@]} pictures in $outdir in $((SECONDS - started)) s"
