# shellcheck shell=bash
# Shared by the window tests that program the simulated unit through the real program's buttons,
# and by the benchmarks that time the program on a display.
# Source it after defining `fail`; set `app` (the program's process), `window` (its X window),
# `progress` and `summary` (the unit's SIMUNIT_PROGRESS and SIMUNIT_REPORT files) before use.

# A desktop has its window manager running before the tool starts: starts one (its process in `wm`)
# and waits until it manages the screen, up to 30 s: under a loaded machine openbox has taken over
# 5 s. One that ended without taking the screen is started once more. Fails, with what the window
# manager said, if it never does.
start_window_manager() {
    local log attempt deadline
    log=$(mktemp)
    for attempt in 1 2; do
        openbox --sm-disable > /dev/null 2>> "$log" &
        wm=$!
        deadline=$((SECONDS + 30))
        while ((SECONDS < deadline)); do
            if wmctrl -m > /dev/null 2>&1; then
                rm -f "$log"
                return 0
            fi
            kill -0 "$wm" 2> /dev/null || break
            sleep 0.05
        done
        kill -0 "$wm" 2> /dev/null && break
    done
    echo "window manager (attempt $attempt): $(tr '\n' ' ' < "$log")" >&2
    rm -f "$log"
    return 1
}

# On the way out: the program goes before its window manager, then the folder `work` (if set).
end_session() {
    [[ -n "${app:-}" ]] && kill -9 "$app" 2>/dev/null || true
    [[ -n "${wm:-}" ]] && kill "$wm" 2>/dev/null || true
    [[ -n "${work:-}" ]] && rm -rf "$work"
    return 0
}

# A value from one of the unit's key=value files; line ends may be Windows'.
unit_value() { tr -d '\r' < "$1" 2>/dev/null | sed -n "s/^$2=//p" || true; }
# `progress` and `summary` are the sourcing script's (see the top).
# shellcheck disable=SC2154
progress_value() { unit_value "$progress" "$1"; }
# shellcheck disable=SC2154
summary_value() { unit_value "$summary" "$1"; }

# Sets `window` to the program's visible window titled bootloader, waiting up to `seconds`.
find_window() {
    window=
    local deadline=$((SECONDS + $1))
    while ((SECONDS < deadline)); do
        window=$(xdotool search --onlyvisible --name '^bootloader$' 2>/dev/null | head -n 1 || true)
        [[ -n "$window" ]] && return 0
        kill -0 "$app" 2>/dev/null || fail "the program ended before showing its window"
        sleep 0.05
    done
    fail "no visible window titled bootloader within $1 s"
}

# Polls `condition` every 50 ms for at most `seconds` by the clock (on a slow machine, such as an
# emulated one, the polls themselves take time); fails at once if the program ends.
wait_for() {
    local seconds=$1; shift
    local deadline=$((SECONDS + seconds))
    while ((SECONDS < deadline)); do
        "$@" && return 0
        kill -0 "$app" 2>/dev/null || fail "the program ended while waiting for: $*"
        sleep 0.05
    done
    return 1
}
version_requested() { [[ "$(progress_value requests)" -ge 1 ]] 2> /dev/null; }
end_of_file_received() { [[ "$(progress_value eof_received)" == "1" ]]; }

# Window coordinates of the buttons' centres.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

# Connect, Load file, Main firmware, Program, then waits until the unit has the end-of-file record.
# Usage: program_main_image <seconds for the first request> <seconds for the whole image> <pause between clicks>
program_main_image() {
    local pause=$3
    click 200 62 # Connect
    # A click soon after the window took its size has now and then gone nowhere on a loaded machine
    # (an instrumented build at the start of a test run): one more, noted, if no request came.
    if ! wait_for "$1" version_requested; then
        echo "NOTE: no request $1 s after Connect; Connect clicked once more"
        click 200 62
        wait_for "$1" version_requested || fail "no request reached the unit after Connect, clicked twice"
    fi
    # The watchdog enables "Load file" on its first tick after the device opened.
    sleep 1
    click 300 62 # Load file
    sleep "$pause"
    click 250 112 # Main firmware
    sleep "$pause"
    click 400 62 # Program
    local start
    start=$(date +%s%N)
    wait_for "$2" end_of_file_received ||
        fail "the unit did not receive the end-of-file record within $2 s ($(progress_value records_in_run) records)"
    echo "image sent in $(( ($(date +%s%N) - start) / 1000000 )) ms"
}

# After the program was asked to close: it must end within `seconds`, with exit status 0.
# Usage: expect_clean_exit <seconds> <how it was closed, for the message>
expect_clean_exit() {
    for _ in $(seq 1 $(( $1 * 20 ))); do
        kill -0 "$app" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$app" 2>/dev/null && fail "the program did not end after $2"
    local status=0
    wait "$app" || status=$?
    app=
    [[ $status -eq 0 ]] || fail "exit status $status"
}

# What the unit wrote once the program closed it: closed once, not left open, and the records
# received since the last erase equal to the image file, byte for byte.
# Usage: expect_unit_holds <the unit's SIMUNIT_HEX_OUT file> <image file>
expect_unit_holds() {
    [[ -f "$summary" ]] || fail "the unit wrote no summary"
    [[ "$(summary_value device_open)" == "0" ]] || fail "device still open at the end: $(tr '\n' ' ' < "$summary")"
    [[ "$(summary_value closes)" == "1" ]] || fail "device closed $(summary_value closes) times, expected once"
    [[ -f "$1" ]] || fail "the unit wrote no received image"
    cmp -s "$1" "$2" || fail "the records received differ from $2: $(cmp "$1" "$2" 2>&1 || true)"
}
