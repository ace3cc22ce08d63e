#!/usr/bin/env bash
# Runs inside the QEMU guest (tools/guest/run-in-guest.sh), against units on the guest's USB bus that
# the guest's own kernel enumerated: xhci-hcd, usbcore, usbhid, hid-generic and hidraw between the
# tool and the unit. Every scenario runs, each failure is listed, and the status says whether any failed.
# The units, by serial number: SIM-0 and SIM-1 (a pair), UNPLUG (pulled out after its 100th request,
# back 3 s later), STALL (its OUT endpoint stalls), NEVER (its OUT endpoint never takes a transfer),
# WINDOW (for the window, with a progress file), SIM-OTHER (04D8:003D, not in its boot loader).
# Usage: guest_usb_scenarios.sh CLI WINDOW_PROGRAM BENCH MAIN_IMAGE FRONT_IMAGE UDEV_RULE UNITS_DIR PANEL_SESSION
set -uo pipefail

cli=$1
window_program=$2
bench=$3
main_image=$4
front_image=$5
rule=$6
units=$7
panel_session=$8

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
    return 1
}
pass() { echo "ok: $*"; }
figure() { echo "$1=$2" >> figures.txt; echo "figure: $1=$2"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
uptime_s() { cut -d' ' -f1 /proc/uptime; }
# A heading with the guest's uptime, so a slow part shows.
section() { echo "== $* (at $(uptime_s) s)"; }

figure script_started_uptime_s "$(uptime_s)"
all_units=(SIM-0 SIM-1 UNPLUG STALL NEVER WINDOW SIM-OTHER)

# The USB device (sysfs) of the unit with this serial number.
usb_device_of() {
    local serial
    for serial in /sys/bus/usb/devices/*/serial; do
        [[ "$(cat "$serial")" == "$1" ]] && { dirname "$serial"; return 0; }
    done
    return 1
}
# The hidraw node of the unit with this serial number.
node_of() {
    local device raw
    device=$(usb_device_of "$1") || return 1
    for raw in "$device"/*/*/hidraw/hidraw*; do
        [[ -e "$raw" ]] && { echo "/dev/$(basename "$raw")"; return 0; }
    done
    return 1
}
nodes_up() {
    local serial
    for serial in "$@"; do node_of "$serial" > /dev/null || return 1; done
}
wait_until() {
    local seconds=$1; shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}
# Leaves only these units attached to their drivers: the others are deauthorized (their hidraw nodes go).
only_units() {
    local serial device wanted
    for serial in "${all_units[@]}"; do
        device=$(usb_device_of "$serial") || continue
        wanted=0
        [[ " $* " == *" $serial "* ]] && wanted=1
        [[ "$(cat "$device/authorized")" == "$wanted" ]] || echo "$wanted" > "$device/authorized"
    done
    wait_until 20 nodes_up "$@" || fail "units $* have no hidraw node 20 s after being authorized"
    for serial in "${all_units[@]}"; do
        [[ " $* " == *" $serial "* ]] && continue
        wait_until 10 eval "! node_of $serial > /dev/null" || fail "$serial still has a node after being deauthorized"
    done
}
value() { sed -n "s/^$2=//p" "$1" 2> /dev/null; }
holds_image() { # UNIT_SERIAL IMAGE WHAT
    [[ -f "$units/$1.hex" ]] || { fail "$3: the unit wrote no received image"; return; }
    cmp -s "$units/$1.hex" "$2" && pass "$3: the unit holds $(basename "$2") byte for byte" \
        || fail "$3: the records received differ from $2: $(cmp "$units/$1.hex" "$2" 2>&1)"
}
run_cli() { # NAME TIMEOUT ARGS...: output in NAME.out, NAME.err; status in $status; time in $took_ms
    local name=$1 limit=$2
    shift 2
    local start
    start=$(now_ms)
    status=0
    timeout "$limit" "$cli" "$@" > "$name.out" 2> "$name.err" || status=$?
    took_ms=$(($(now_ms) - start))
}

section "enumeration"
wait_until 60 nodes_up "${all_units[@]}" || fail "not every unit got a hidraw node within 60 s: $(ls /dev/hidraw* 2>&1 | tr '\n' ' ')"
figure units_enumerated_uptime_s "$(uptime_s)"
dmesg | grep -E "hid-generic|new full-speed" | head -n 4
node=$(node_of SIM-0)
descriptor_bytes=$(wc -c < "/sys/class/hidraw/$(basename "$node")/device/report_descriptor")
[[ $descriptor_bytes -gt 0 ]] && pass "the kernel parsed a $descriptor_bytes-byte report descriptor for $node" \
    || fail "no report descriptor in sysfs"

section "udev rule"
if command -v udevadm > /dev/null; then
    mkdir -p /run/udev/rules.d
    cp "$rule" /run/udev/rules.d/
    for serial in SIM-0 SIM-OTHER; do
        raw=$(node_of "$serial")
        udevadm test --action=add "/sys/class/hidraw/$(basename "$raw")" > "udev-$serial.txt" 2>&1
        grep -E "70-bootloader.rules|uaccess" "udev-$serial.txt" | sed "s/^/  $serial: /" | head -n 5
    done
    grep -qE "^TAGS=.*:uaccess:" udev-SIM-0.txt && pass "udevadm test: the rule tags the boot loader's node uaccess" \
        || fail "udevadm test: no uaccess tag on the boot loader's node: $(grep -E 'TAGS|70-boot' udev-SIM-0.txt)"
    ! grep -qE "^TAGS=.*:uaccess:" udev-SIM-OTHER.txt && pass "udevadm test: the 04D8:003D node is not tagged" \
        || fail "udevadm test: the 04D8:003D node was tagged uaccess"
else
    fail "udevadm is not installed (Debian package udev): the udev rule cannot be tried against the guest's sysfs"
fi

section "list and version"
run_cli list 30 list
[[ $status -eq 0 ]] || fail "list ended with status $status: $(cat list.err)"
for serial in SIM-0 SIM-1 UNPLUG STALL NEVER WINDOW; do
    grep -qxF "$(node_of "$serial")"$'\t'"$serial"$'\tSimulated boot loader' list.out \
        || fail "list does not show $serial at $(node_of "$serial"): $(cat list.out)"
done
! grep -q SIM-OTHER list.out || fail "list shows the device outside its boot loader"
pass "list: $(wc -l < list.out) boot loaders with node, serial number and product, in ${took_ms} ms"
figure list_ms "$took_ms"
run_cli version 30 version --serial SIM-1
[[ $status -eq 0 ]] && grep -q "1\.5" version.out && pass "version: $(head -n 1 version.out) in ${took_ms} ms" \
    || fail "version ended with status $status: $(cat version.out version.err)"
figure version_ms "$took_ms"

section "program main, FILE"
run_cli main 120 program main --serial SIM-0
[[ $status -eq 0 ]] || fail "program main ended with status $status: $(tail -n 3 main.err main.out)"
[[ "$(tail -n 1 main.out)" == "Programming completed. Verification passed successfully." ]] \
    || fail "program main's last line: $(tail -n 1 main.out)"
holds_image SIM-0 "$main_image" "program main"
figure main_run_ms "$took_ms"
main_requests=$(value "$units/SIM-0.summary" requests)
figure main_run_requests "$main_requests"

# The built-in front image goes the same way through the kernel as main; a file, with --json, is new.
run_cli file 120 program "$front_image" --serial SIM-1 --json
[[ $status -eq 0 ]] || fail "program FILE --json ended with status $status: $(tail -n 3 file.err)"
tail -n 1 file.out | grep -F '"event": "result"' | grep -qF '"status": 0,' || fail "program FILE --json result: $(tail -n 1 file.out)"
holds_image SIM-1 "$front_image" "program $(basename "$front_image") --json"

section "unplug mid-run, replug found by --wait"
run_cli unplug 60 program main --serial UNPLUG
echo "cli-ended-after-unplug" > /dev/kmsg
[[ $status -eq 7 ]] || fail "after an unplug the tool ended with status $status (124: it hung): $(tail -n 3 unplug.err unplug.out)"
grep -q "partly programmed" unplug.out unplug.err || fail "the unit's state is not given: $(tail -n 3 unplug.err)"
disconnect_at=$(dmesg | grep "USB disconnect" | tail -n 1 | sed 's/^\[ *\([0-9.]*\)\].*/\1/')
ended_at=$(dmesg | grep "cli-ended-after-unplug" | tail -n 1 | sed 's/^\[ *\([0-9.]*\)\].*/\1/')
if [[ -n "$disconnect_at" && -n "$ended_at" ]]; then
    gap_ms=$(awk -v a="$disconnect_at" -v b="$ended_at" 'BEGIN { printf "%d", (b - a) * 1000 }')
    figure unplug_to_exit_ms "$gap_ms"
    ((gap_ms >= 0 && gap_ms <= 1000)) && pass "unplug: status 7, partly programmed, ended $gap_ms ms after the kernel's USB disconnect" \
        || fail "the tool ended $gap_ms ms after the kernel's USB disconnect"
else
    fail "no USB disconnect in the kernel's log: $(dmesg | tail -n 5)"
fi
run_cli replug 30 version --serial UNPLUG --wait 10
[[ $status -eq 0 ]] && pass "version --wait 10 found the unit plugged in again after ${took_ms} ms" \
    || fail "version --wait did not find the replugged unit: status $status $(cat replug.err)"

section "OUT endpoint that stalls, and one that never takes a transfer"
for serial in STALL NEVER; do
    run_cli "$serial" 120 program main --serial "$serial"
    figure "out_${serial,,}_ms" "$took_ms"
    figure "out_${serial,,}_status" "$status"
    echo "  $serial: status $status after $took_ms ms: $(tail -n 2 "$serial.err" "$serial.out" | tr '\n' ' ')"
    # QEMU's usb-redir completes an interrupt OUT transfer at once, whatever the device side answers:
    # the kernel's write succeeds, no answer comes, and the tool gives up after its version retries.
    if [[ $status -eq 4 ]] && grep -qF "the unit did not answer the version request" "$serial.err" \
        && grep -qF "The unit was not changed" "$serial.err" && ((took_ms < 60000)); then
        pass "$serial: no answer, status 4 after $took_ms ms, the unit left unchanged"
    else
        fail "$serial: status $status after $took_ms ms (124: it hung): $(cat "$serial.err")"
    fi
    # The node is free again: nothing holds it open.
    raw=$(node_of "$serial")
    holders=$(find /proc/[0-9]*/fd -lname "$raw" 2> /dev/null | wc -l)
    [[ $holders -eq 0 ]] && pass "$serial: $raw closed" || fail "$serial: $raw still open $holders time(s)"
done

section "a device outside its boot loader"
only_units SIM-OTHER
run_cli other 30 program main
[[ $status -eq 3 ]] || fail "with only 04D8:003D attached the tool ended with status $status"
grep -qF "Attached but not in its boot loader: $(node_of SIM-OTHER) (USB 04D8:003D, Simulated other device)" other.err \
    && pass "the 04D8:003D device is named: $(grep -F 'not in its boot loader' other.err)" \
    || fail "the device outside its boot loader is not named: $(cat other.err)"

section "program --all on two units"
only_units SIM-0 SIM-1
rm -f "$units/SIM-0.hex" "$units/SIM-1.hex"
run_cli all 180 program main --all
[[ $status -eq 0 ]] || fail "program main --all ended with status $status: $(tail -n 4 all.out all.err)"
holds_image SIM-0 "$main_image" "--all, first unit"
holds_image SIM-1 "$main_image" "--all, second unit"
figure all_two_units_ms "$took_ms"

section "the floor: a bare hidapi loop making the main run's round trips"
only_units SIM-1
if [[ -n "$main_requests" ]]; then
    start=$(now_ms)
    bench_out=$(timeout 120 "$bench" "$main_requests" 2>&1)
    bench_ms=$(($(now_ms) - start))
    echo "  $bench_out"
    figure bare_loop_ms "$bench_ms"
    figure bare_loop_round_trip "$(echo "$bench_out" | sed -n 's/^RESULT round_trip_us //p')"
fi

section "the window, through its buttons"
only_units WINDOW
export HOME=/root
window_check() {
    local wm_ready=/tmp/wm-ready display_log=/tmp/xvfb.log
    Xvfb :7 -screen 0 1024x768x24 -nolisten tcp > "$display_log" 2>&1 &
    local xvfb=$!
    export DISPLAY=:7
    wait_until 30 xdpyinfo > /dev/null 2>&1 || { fail "Xvfb did not start: $(cat "$display_log")"; kill $xvfb; return; }
    # openbox runs the startup command once it manages the screen; a window mapped before stays unmapped.
    openbox --sm-disable --startup "touch $wm_ready" > /tmp/openbox.log 2>&1 &
    wm=$!
    wait_until 60 test -f "$wm_ready" || { fail "openbox did not manage the screen within 60 s"; kill $wm $xvfb; return; }
    progress=$units/window-progress.txt
    summary=$units/WINDOW.summary
    (
        fail() {
            echo "FAIL: $*"
            # What the screen and the window looked like, for the results folder.
            import -window root window-failure.png 2> /dev/null
            [[ -n "${window:-}" ]] && xwininfo -id "$window" | grep -E "Absolute|Width|Height|Map State"
            xdotool getmouselocation
            exit 1
        }
        # shellcheck source=tests/ui/panel_session.sh
        source "$panel_session"
        "$window_program" > window-program.log 2>&1 &
        app=$!
        start=$(now_ms)
        find_window 60
        echo "figure: window_visible_ms=$(($(now_ms) - start))"
        # A click before the window has its final size and size hints can go nowhere.
        geometry() { xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
        has_size() { [[ "$(geometry)" == "600x400" ]] && xprop -id "$window" WM_NORMAL_HINTS | grep -q "minimum size: 600 by 400"; }
        wait_for 30 has_size || fail "the window is $(geometry), without its size hints"
        sleep 3
        # Under TCG a click on Connect soon after the window took its size has gone nowhere (2 runs in 6):
        # one more click, noted, if no request came.
        click 200 62
        if ! wait_for 15 version_requested; then
            import -window root window-first-click.png 2> /dev/null
            echo "NOTE: no request 15 s after Connect (window-first-click.png); Connect clicked once more"
            click 200 62
            wait_for 60 version_requested || fail "no request reached the unit after Connect, clicked twice"
        fi
        sleep 1
        click 300 62 # Load file
        sleep 1
        click 250 112 # Main firmware
        sleep 1
        click 400 62 # Program
        start=$(now_ms)
        wait_for 180 end_of_file_received || fail "the unit did not receive the end-of-file record within 180 s"
        echo "image sent in $(($(now_ms) - start)) ms"
        sleep 1
        wmctrl -i -c "$window"
        expect_clean_exit 60 "its window was closed"
    ) > window.txt 2>&1
    local window_status=$?
    cat window.txt
    sed -n 's/^figure: //p' window.txt >> figures.txt
    sed -n 's/^image sent in \([0-9]*\) ms$/window_program_to_eof_ms=\1/p' window.txt >> figures.txt
    [[ $window_status -eq 0 ]] || fail "the window run failed"
    holds_image WINDOW "$main_image" "the window"
    kill $wm $xvfb 2> /dev/null
    wait $wm $xvfb 2> /dev/null
}
window_check

section "$failures failure(s)"
figure script_ended_uptime_s "$(uptime_s)"
[[ $failures -eq 0 ]]
