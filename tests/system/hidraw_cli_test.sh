#!/usr/bin/env bash
# The command-line tool as built, linking the system's hidapi, against units emulated as /dev/hidraw
# nodes: what it lists is what hidapi reads from sysfs, also for a user the node shuts out, whose
# open fails with the path, the system's reason and the fix; --serial picks the second of two units
# and programs it, a unit unplugged mid-run ends the run at once with the unplug status, also for a
# tool whose controlling terminal the node became, three units are programmed at once (each node a
# unit of its own), one silent unit fails alone, and --all --loop starts a new batch each time the
# programmed unit is pulled and a new one comes.
# Usage: hidraw_cli_test.sh <bootloader-cli> <emulated-unit runner> <front image file> <main image file>
set -euo pipefail

cli=$1
runner=$2
front_image=$3
main_image=$4

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
value() { sed -n "s/^$2=//p" "$1"; }

# Listing: path, serial number and product string of each of two units, tab-separated.
listing=$(SIMUNIT_DEVICES=two timeout 30 "$runner" -- "$cli" list) || fail "list ended with status $?"
expected=$(printf '/dev/hidraw0\tSIM-0\tSimulated boot loader\n/dev/hidraw1\tSIM-1\tSimulated boot loader')
[[ "$listing" == "$expected" ]] || fail "list printed:
$listing
expected:
$expected"

# A user whom the node shuts out, as without a udev rule, still sees the unit listed. Starting the
# tool as another user takes root.
if [[ $(id -u) -eq 0 ]]; then
    listing=$(timeout 30 "$runner" --program-user nobody -- "$cli" list) || fail "list as nobody ended with status $?"
    [[ "$listing" == "$(printf '/dev/hidraw0\tSIM-0\tSimulated boot loader')" ]] || fail "list as nobody printed:
$listing"
    # Opening it fails at once with the path, the system's reason and how to get access; nothing is sent.
    status=0
    timeout 30 "$runner" --program-user nobody --writes "$work/denied-writes.txt" -- "$cli" program main --json \
        > "$work/denied.json" 2> "$work/denied.txt" || status=$?
    [[ $status -eq 3 ]] || fail "an open refused for lack of permission ended with status $status: $(cat "$work/denied.txt")"
    grep -qF "Cannot open the unit at /dev/hidraw0: Failed to open a device with path '/dev/hidraw0': Permission denied" \
        "$work/denied.txt" || fail "no path and reason: $(cat "$work/denied.txt")"
    grep -qF "/usr/lib/udev/rules.d/70-bootloader.rules" "$work/denied.txt" || fail "no fix named: $(cat "$work/denied.txt")"
    grep -qF "unplug the unit and plug it in again" "$work/denied.txt" || fail "no re-plug advice: $(cat "$work/denied.txt")"
    tail -n 1 "$work/denied.json" | grep -qF '"reason": "open_failed"' || fail "JSON result: $(tail -n 1 "$work/denied.json")"
    tail -n 1 "$work/denied.json" | grep -qF '"unit_state": "untouched"' || fail "JSON result: $(tail -n 1 "$work/denied.json")"
    [[ ! -s "$work/denied-writes.txt" ]] || fail "reports were sent to a unit that was never opened"
else
    echo "not root: list as a user without access to the node left out" >&2
fi

# The second unit, chosen by its serial number, is programmed with the front image; the first is
# never written to. The received image is named after the node, which must land in $work itself.
status=0
SIMUNIT_DEVICES=two SIMUNIT_HEX_OUT="$work/{device}.hex" SIMUNIT_REPORT="$work/summary.txt" \
    timeout 60 "$runner" --writes "$work/writes.txt" -- "$cli" program front --serial SIM-1 > "$work/program.txt" 2>&1 \
    || status=$?
[[ $status -eq 0 ]] || fail "program front --serial SIM-1 ended with status $status: $(cat "$work/program.txt")"
[[ "$(value "$work/summary.txt" opened_path)" == /dev/hidraw1 ]] || fail "opened $(value "$work/summary.txt" opened_path)"
[[ -f "$work/dev-hidraw1.hex" ]] || fail "no dev-hidraw1.hex among: $(ls "$work")"
cmp -s "$work/dev-hidraw1.hex" "$front_image" || fail "the second unit's records differ from $front_image"
! grep -q '^/dev/hidraw0 ' "$work/writes.txt" || fail "the first unit was written to"
[[ "$(tail -n 1 "$work/program.txt")" == "Programming completed. Verification passed successfully." ]] \
    || fail "last line: $(tail -n 1 "$work/program.txt")"

# Unplugged after the 100th request: reads and writes fail and the node is gone, so the tool ends at
# once with the unplug status (not after 10 s of retries) and says what is left in the unit.
status=0
start=$(date +%s%N)
SIMUNIT_UNPLUG_AFTER=100 timeout 60 "$runner" -- "$cli" program main > "$work/unplug.txt" 2>&1 || status=$?
took_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[[ $status -eq 7 ]] || fail "after an unplug the tool ended with status $status (124: it hung): $(tail -n 3 "$work/unplug.txt")"
grep -q "The unit was unplugged (/dev/hidraw0 is no longer listed)" "$work/unplug.txt" || fail "no unplug message: $(tail -n 3 "$work/unplug.txt")"
grep -q "partly programmed" "$work/unplug.txt" || fail "the unit's state is not given: $(tail -n 3 "$work/unplug.txt")"
# 100 requests take well under a second here; the rest is noticing the unplug.
[[ $took_ms -le 4000 ]] || fail "the unplugged run took $took_ms ms"

# The same as a session leader without a terminal (as started by a service): hidapi opens the node
# without O_NOCTTY, so it becomes the tool's controlling terminal, and the unplug must not kill the
# tool with a hang-up (status 129).
status=0
SIMUNIT_UNPLUG_AFTER=100 timeout 60 "$runner" -- setsid -w "$cli" program main > "$work/leader.txt" 2>&1 || status=$?
[[ $status -eq 7 ]] || fail "a session leader's run unplugged ended with status $status: $(tail -n 3 "$work/leader.txt")"
grep -q "The unit was unplugged (/dev/hidraw0 is no longer listed)" "$work/leader.txt" \
    || fail "no unplug message for a session leader: $(tail -n 3 "$work/leader.txt")"

# Three units programmed at once: each node is a unit of its own, and each receives the version and
# erase requests and every program request of the main image, and holds the whole image.
main_requests=$(( 2 + ($(grep -c . "$main_image") + 1) / 2 ))
status=0
SIMUNIT_DEVICES=3 SIMUNIT_HEX_OUT="$work/three-{device}.hex" \
    timeout 120 "$runner" --writes "$work/three-writes.txt" -- "$cli" program main --all > "$work/three.txt" 2>&1 \
    || status=$?
[[ $status -eq 0 ]] || fail "program main --all with three units ended with status $status: $(grep -v '^\[' "$work/three.txt")"
for n in 0 1 2; do
    [[ -f "$work/three-dev-hidraw$n.hex" ]] || fail "no image received by /dev/hidraw$n among: $(ls "$work")"
    cmp -s "$work/three-dev-hidraw$n.hex" "$main_image" || fail "the records of /dev/hidraw$n differ from $main_image"
    [[ "$(grep -c "^/dev/hidraw$n " "$work/three-writes.txt")" -eq $main_requests ]] \
        || fail "/dev/hidraw$n received $(grep -c "^/dev/hidraw$n " "$work/three-writes.txt") reports, not $main_requests"
    grep -q "^SIM-$n"$'\t'"programmed"$'\t' "$work/three.txt" || fail "SIM-$n not programmed: $(grep -v '^\[' "$work/three.txt")"
done

# One of two units never answers the erase request: it fails alone with the no-response status,
# the other is programmed in full, and the batch ends with that status.
status=0
SIMUNIT_DEVICES=2 SIMUNIT_SILENT=2 SIMUNIT_SILENT_DEVICE=/dev/hidraw1 SIMUNIT_HEX_OUT="$work/silent-{device}.hex" \
    timeout 120 "$runner" -- "$cli" program main --all > "$work/silent.txt" 2>&1 || status=$?
[[ $status -eq 4 ]] || fail "a batch with one silent unit ended with status $status: $(grep -v '^\[' "$work/silent.txt")"
grep -q $'^SIM-0\tprogrammed\t' "$work/silent.txt" || fail "SIM-0 not programmed: $(grep -v '^\[' "$work/silent.txt")"
grep -q $'^SIM-1\tfailed: .*(status 4)' "$work/silent.txt" || fail "SIM-1 did not fail with status 4: $(grep -v '^\[' "$work/silent.txt")"
cmp -s "$work/silent-dev-hidraw0.hex" "$main_image" || fail "the records of /dev/hidraw0 differ from $main_image"

# No unit at all: nothing to open.
status=0
SIMUNIT_DEVICES=none timeout 30 "$runner" -- "$cli" version > "$work/none.txt" 2>&1 || status=$?
[[ $status -eq 3 ]] || fail "with no unit the tool ended with status $status: $(cat "$work/none.txt")"

# Batches: each unit is pulled once the tool lets go of it and a new one (a new node) comes 3 s later;
# Ctrl-C while the third is awaited ends the loop with status 0 after two whole batches. A batch here
# holds one unit, which comes back on each new node (its serial number names it).
status=0
SIMUNIT_DEVICES=1 "$runner" --unplug-on-close --replug-after-ms 3000 --writes "$work/batches.txt" -- \
    "$cli" program front --all --loop > "$work/loop.txt" 2>&1 &
runner_pid=$!
for _ in $(seq 1 600); do
    grep -q '^Batch 2 programmed' "$work/loop.txt" && break
    sleep 0.05
done
kill -INT "$runner_pid"
wait "$runner_pid" || status=$?
[[ $status -eq 0 ]] || fail "--all --loop ended with status $status: $(tail -n 5 "$work/loop.txt")"
[[ "$(grep -c $'^SIM-0\tprogrammed\t' "$work/loop.txt")" -eq 2 ]] || fail "not two batches: $(grep -v '^\[' "$work/loop.txt")"
# Each unit received the version and erase requests and every program request of the front image.
requests=$(( 2 + ($(grep -c . "$front_image") + 1) / 2 ))
for node in /dev/hidraw0 /dev/hidraw1; do
    [[ "$(grep -c "^$node " "$work/batches.txt")" -eq $requests ]] || fail "$node received $(grep -c "^$node " "$work/batches.txt") reports, not $requests"
done
! grep -q '^/dev/hidraw2 ' "$work/batches.txt" || fail "a third batch began"

echo "list, --serial, program front, an unplug, three units at once, a silent unit, no unit and --all --loop all behaved through the system's hidapi"
