# Shared by the window tests that program the simulated unit through the real program's buttons.
# Source it after defining `fail`; set `app` (the program's process), `window` (its X window),
# `progress` and `summary` (the unit's SIMUNIT_PROGRESS and SIMUNIT_REPORT files) before use.

# A value from one of the unit's key=value files; line ends may be Windows'.
unit_value() { tr -d '\r' < "$1" 2>/dev/null | sed -n "s/^$2=//p" || true; }
progress_value() { unit_value "$progress" "$1"; }
summary_value() { unit_value "$summary" "$1"; }

# Polls `condition` every 50 ms for at most `seconds`; fails at once if the program ends.
wait_for() {
    local seconds=$1; shift
    for _ in $(seq 1 $(( seconds * 20 ))); do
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
    wait_for "$1" version_requested || fail "no request reached the unit after Connect"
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
