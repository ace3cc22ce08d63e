#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The shipped hidapi.dll, unchanged, through Wine's own HID stack (hid.dll, hidclass.sys, winebus.sys
# on its hidraw back end) to units emulated as /dev/hidraw nodes (build/tools/hidraw/emulated-unit).
# Wine 8.0 lacks four configuration-manager calls that hidapi lists units with, so a test-only
# cfgmgr32.dll (real_hid/cfgmgr32_standin.c) is cross-built here and put beside the program; Wine's
# SDL back end for HID is turned off in the prefix, or its hidraw back end never starts. The prefix is
# the one WINDOWS_TEST_PREFIX names, if set (wine_prefix.sh), else a fresh one.
#
# The window programs the main image through its buttons: the unit must hold the image byte for
# byte, and every report must have reached the node at the output report length + 1 (129 bytes).
# A unit unplugged after request 100: no report reaches it after that, and the window still closes.
# When bootloader-cli.exe is in the dist folder (or REAL_HID_CLI names it): list, program FILE,
# program front --serial SIM-1 among two units (the other never written) and program main --all on
# two units at once (each emulated node is a unit of its own), and a unit unplugged mid-run.
#
# Usage: real_hid_test.sh <folder made by packaging/windows/build.sh> <main image file> <front image file>
# Needs: wine, mingw-w64 (x86_64-w64-mingw32-gcc, -objdump), xvfb-run, xdotool, and the runner
# (EMULATED_UNIT, default build/tools/hidraw/emulated-unit).
set -euo pipefail

dist=$(realpath "$1")
main_image=$(realpath "$2")
front_image=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runner=$(realpath "${EMULATED_UNIT:-$root/build/tools/hidraw/emulated-unit}")
cli=${REAL_HID_CLI:-$dist/bootloader-cli.exe}

if [[ -z "${REAL_HID_DISPLAY_READY:-}" ]]; then
    export REAL_HID_DISPLAY_READY=1
    exec xvfb-run -a -s '-screen 0 1024x768x24' "$0" "$@"
fi

fail() {
    echo "FAIL: $*" >&2
    [[ -n "${progress:-}" && -f "${progress:-}" ]] && echo "unit progress: $(tr '\n' ' ' < "$progress")" >&2
    [[ -n "${summary:-}" && -f "${summary:-}" ]] && echo "unit summary: $(tr '\n' ' ' < "$summary")" >&2
    exit 1
}

# shellcheck source=../ui/panel_session.sh
source "$here/../ui/panel_session.sh"
# shellcheck source=real_hid/wine_hid.sh
source "$here/real_hid/wine_hid.sh"

work=$(mktemp -d)
app=
# The prefix is this test's own, or CI's shared one used by one test at a time: ending its wineserver
# touches no one else's Wine.
export WINEPREFIX=${WINDOWS_TEST_PREFIX:-$work/prefix} WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;cfgmgr32=n'
cleanup() {
    [[ -n "$app" ]] && kill "$app" 2>/dev/null || true
    end_prefix_processes
    rm -rf "$work"
}
trap cleanup EXIT

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
test_start=$(now_ms)
[[ -x "$runner" ]] || fail "no emulated-unit runner at $runner (cmake --build build --target emulated_unit)"

# --- The program folder: the shipped files and the stand-in cfgmgr32.dll -------------------------

mkdir "$work/program" "$work/standin"
cp "$dist/bootloader.exe" "$dist/hidapi.dll" "$work/program/"
# The simulated unit's hidapi.dll would answer by itself and never touch Wine's HID stack.
cmp -s "$dist/hidapi.dll" "$dist/simulated-unit/hidapi.dll" &&
    fail "$dist/hidapi.dll is the simulated unit's stand-in, not the real library"

msg=$(build_cfgmgr32_standin "$work/program" "$work/standin") || fail "$msg"

# --- The prefix, with winebus' SDL back end off ------------------------------------------------------

prefix_start=$(now_ms)
msg=$(ready_hid_prefix) || fail "$msg"
prefix_ms=$(( $(now_ms) - prefix_start ))
prefix_kind="fresh prefix"
if in_shared_prefix; then prefix_kind="shared prefix readied"; fi
echo "$prefix_kind: $prefix_ms ms"

# The unit's files for one run, in a folder of their own.
use_run_folder() {
    run_dir=$work/$1
    mkdir -p "$run_dir"
    received=$run_dir/received.hex
    summary=$run_dir/summary.txt
    progress=$run_dir/progress.txt
    writes=$run_dir/writes.txt
}

# Every line of a --writes file for `node`: `count` reports, each the output report length + 1
# bytes, report number 0 first (hidapi on Windows always writes the whole report).
# Usage: expect_writes <writes file> <node> <count>
expect_writes() {
    [[ -f "$1" ]] || fail "the runner wrote no list of writes"
    local sent
    sent=$(grep -c "^$2 " "$1" || true)
    [[ "$sent" -eq "$3" ]] || fail "$2 received $sent reports, expected $3"
    local wrong
    wrong=$(awk -v node="$2" '$1 == node && ($2 != 129 || length($3) != 258 || substr($3, 1, 2) != "00") {
        print; if (++shown == 3) exit }' "$1")
    [[ -z "$wrong" ]] || fail "reports to $2 not 129 bytes with report number 0: $(cut -c1-80 <<< "$wrong")"
}

# Requests a whole run of an image takes: version, erase, and one per two records.
requests_for() { echo $(( 2 + ($(grep -c . "$1") + 1) / 2 )); }

# --- The window ----------------------------------------------------------------------------------

# Starts the window under the runner (the unit set up through SIMUNIT_* variables) and waits for it
# to show. Wine's DXGI now and then faults at start before the first window (see wine_smoke_test.sh):
# such a start is tried again, at most three times.
start_window() {
    local attempt
    for attempt in 1 2 3 4; do
        fresh_session
        rm -f "$progress" "$summary" "$received" "$writes"
        "$runner" --writes "$writes" -- sh -c "$in_wine_session" sh "$work/program/bootloader.exe" \
            > "$run_dir/wine.log" 2>&1 &
        app=$!
        for _ in $(seq 1 1200); do
            kill -0 "$app" 2>/dev/null || break
            xdotool search --onlyvisible --name '^bootloader$' > /dev/null 2>&1 && break
            sleep 0.05
        done
        kill -0 "$app" 2>/dev/null && break
        cat "$run_dir/wine.log" >&2
        if [[ $attempt -lt 4 && ! -f "$progress" ]] && grep -q "Unhandled page fault" "$run_dir/wine.log"; then
            echo "Wine faulted at start (attempt $attempt); starting the program again"
            app=
            continue
        fi
        fail "the program ended before showing its window"
    done
    find_window 60
    # Let the message loop settle before the first click.
    sleep 1
}

close_window() {
    # Without a window manager xdotool complains about the input focus; the key arrives regardless.
    xdotool key --window "$window" alt+F4 2> /dev/null
    expect_clean_exit 30 "Alt+F4"
}

window_main_image() {
    use_run_folder window
    local start
    start=$(now_ms)
    SIMUNIT_HEX_OUT=$received SIMUNIT_REPORT=$summary SIMUNIT_PROGRESS=$progress start_window
    echo "window shown $(( $(now_ms) - start )) ms after its start"
    program_main_image 30 120 0.5
    sleep 0.5
    close_window
    window_ms=$(( $(now_ms) - start ))
    [[ "$(summary_value erase_requests)" == "1" ]] || fail "the unit was erased $(summary_value erase_requests) times, expected once"
    [[ "$(summary_value record_checksum_errors)" == "0" ]] || fail "records with checksum errors arrived"
    # Wine's driver holds the node for the whole session: one open and one close.
    expect_unit_holds "$received" "$main_image"
    expect_writes "$writes" /dev/hidraw0 "$(requests_for "$main_image")"
    [[ "$(summary_value requests)" -eq "$(requests_for "$main_image")" ]] ||
        fail "the unit counted $(summary_value requests) requests"
    echo "window: the unit holds the main image byte for byte, every report 129 bytes ($window_ms ms)"
}

window_unplugged() {
    use_run_folder unplug
    local start
    start=$(now_ms)
    SIMUNIT_UNPLUG_AFTER=100 SIMUNIT_HEX_OUT=$received SIMUNIT_REPORT=$summary SIMUNIT_PROGRESS=$progress start_window
    click 200 62 # Connect
    wait_for 30 version_requested || fail "no request reached the unit after Connect"
    sleep 1
    click 300 62 # Load file
    sleep 0.5
    click 250 112 # Main firmware
    sleep 0.5
    click 400 62 # Program
    unplugged() { [[ "$(progress_value requests)" -ge 100 ]] 2> /dev/null; }
    wait_for 60 unplugged || fail "the unit never reached request 100 ($(progress_value requests) requests)"
    # The window keeps trying for a while: none of it may reach the unit, and it must not hang.
    sleep 3
    [[ "$(progress_value requests)" -eq 100 ]] || fail "requests reached the unit after it was unplugged"
    kill -0 "$app" 2>/dev/null || fail "the program ended after the unplug"
    close_window
    expect_writes "$writes" /dev/hidraw0 100
    [[ "$(summary_value unplugged)" == "1" ]] || fail "the unit does not report itself unplugged"
    echo "window, unit unplugged after request 100: nothing more reached it, and the window closed ($(( $(now_ms) - start )) ms)"
}

# --- The command line (when bootloader-cli.exe is there) -------------------------------------------

# Runs the command line under the runner. Output (CR LF made LF) in $run_dir/out.txt, status in cli_status.
# A run still going after cli_limit seconds (default 120) has hung, unless cli_may_stall is set:
# then it is ended, and its status is 124.
# Usage: run_cli <run folder> [runner options...] -- <cli arguments...>
run_cli() {
    use_run_folder "$1"
    shift
    local options=()
    while [[ $1 != -- ]]; do options+=("$1"); shift; done
    shift
    fresh_session
    cli_status=0
    local start
    start=$(now_ms)
    SIMUNIT_HEX_OUT="$run_dir/{device}.hex" SIMUNIT_REPORT=$summary \
        timeout "${cli_limit:-120}" "$runner" "${options[@]}" --writes "$writes" -- sh -c "$in_wine_session" sh "$cli" "$@" \
        > "$run_dir/raw.txt" 2> "$run_dir/err.txt" || cli_status=$?
    cli_ms=$(( $(now_ms) - start ))
    tr -d '\r' < "$run_dir/raw.txt" > "$run_dir/out.txt"
    [[ $cli_status -ne 124 || -n "${cli_may_stall:-}" ]] || fail "bootloader-cli.exe $* hung"
}

# A Windows path for a file here: Wine maps the whole file system to drive Z:.
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }

cli_list() {
    SIMUNIT_DEVICES=two run_cli cli-list -- list
    [[ $cli_status -eq 0 ]] || fail "list ended with status $cli_status: $(cat "$run_dir/out.txt" "$run_dir/err.txt")"
    local serial
    for serial in SIM-0 SIM-1; do
        awk -F '\t' -v serial="$serial" 'index(tolower($1), "\\\\?\\hid#vid_04d8&pid_003c") == 1 && $2 == serial { found = 1 }
            END { exit !found }' "$run_dir/out.txt" ||
            fail "list shows no \\\\?\\hid#vid_04d8&pid_003c... path with serial $serial:
$(cat "$run_dir/out.txt")"
    done
    [[ "$(grep -c . "$run_dir/out.txt")" -eq 2 ]] || fail "list shows other lines than the two units:
$(cat "$run_dir/out.txt")"
    echo "command line: list shows both units by their Windows paths ($cli_ms ms)"
}

cli_program_file() {
    run_cli cli-program -- program "$(windows_path "$main_image")"
    [[ $cli_status -eq 0 ]] || fail "program FILE ended with status $cli_status: $(tail -n 3 "$run_dir/out.txt" "$run_dir/err.txt")"
    [[ -f "$run_dir/dev-hidraw0.hex" ]] || fail "the unit wrote no received image"
    cmp -s "$run_dir/dev-hidraw0.hex" "$main_image" || fail "the image the unit received differs from $main_image"
    expect_writes "$writes" /dev/hidraw0 "$(requests_for "$main_image")"
    echo "command line: program FILE left the unit holding the image byte for byte ($cli_ms ms)"
}

# Wine's driver opens and reads every unit's node from its start; each node answers from a unit of its
# own, so only the chosen one may be written to.
cli_program_serial() {
    SIMUNIT_DEVICES=two run_cli cli-serial -- program front --serial SIM-1
    [[ $cli_status -eq 0 ]] || fail "program front --serial SIM-1 ended with status $cli_status: $(tail -n 3 "$run_dir/out.txt" "$run_dir/err.txt")"
    ! grep -q '^/dev/hidraw0 ' "$writes" || fail "the first unit was written to"
    [[ -f "$run_dir/dev-hidraw1.hex" ]] || fail "the second unit wrote no received image: $(ls "$run_dir")"
    cmp -s "$run_dir/dev-hidraw1.hex" "$front_image" || fail "the second unit's image differs from $front_image"
    expect_writes "$writes" /dev/hidraw1 "$(requests_for "$front_image")"
    echo "command line: --serial SIM-1 programmed the second unit only ($cli_ms ms)"
}

cli_program_all() {
    SIMUNIT_DEVICES=two run_cli cli-all -- program main --all
    [[ $cli_status -eq 0 ]] || fail "program main --all ended with status $cli_status: $(tail -n 5 "$run_dir/out.txt" "$run_dir/err.txt")"
    local node
    for node in hidraw0 hidraw1; do
        cmp -s "$run_dir/dev-$node.hex" "$main_image" || fail "/dev/$node does not hold the main image"
        expect_writes "$writes" "/dev/$node" "$(requests_for "$main_image")"
    done
    echo "command line: --all programmed both units ($cli_ms ms)"
}

# Through Windows' stack the tool also sees the unit leave the list once its reads fail.
cli_program_unplugged() {
    SIMUNIT_UNPLUG_AFTER=100 run_cli cli-unplug -- program main
    [[ $cli_status -eq 7 ]] || fail "after an unplug the command line ended with status $cli_status: $(tail -n 3 "$run_dir/out.txt" "$run_dir/err.txt")"
    grep -q "partly programmed" "$run_dir/err.txt" || fail "the unit's state is not given: $(tail -n 3 "$run_dir/err.txt")"
    [[ "$(grep -c '^/dev/hidraw0 ' "$writes")" -eq 100 ]] || fail "not exactly 100 reports before the unplug"
    echo "command line: a unit unplugged after request 100 ended the run with the unplug status ($cli_ms ms)"
}

# --- The runs ------------------------------------------------------------------------------------

window_main_image
window_unplugged
if [[ -f "$cli" ]]; then
    cp "$cli" "$work/program/"
    cli=$work/program/$(basename "$cli")
    cli_list
    cli_program_file
    cli_program_serial
    cli_program_all
    cli_program_unplugged
else
    echo "note: no bootloader-cli.exe at $cli: the command-line runs are left out"
fi
echo "times: $prefix_kind $prefix_ms ms, window run $window_ms ms, whole test $(( $(now_ms) - test_start )) ms"
echo "the shipped hidapi.dll worked through Wine's HID stack as described above"
