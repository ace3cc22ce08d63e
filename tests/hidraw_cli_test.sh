#!/usr/bin/env bash
# The command-line tool as built, linking the system's hidapi, against units emulated as /dev/hidraw
# nodes: what it lists is what hidapi reads from sysfs, also for a user the node shuts out, --serial
# picks the second of two units and programs it, a unit unplugged mid-run ends the run with the
# no-response line, without a hang, and --all --loop starts a new batch each time the programmed
# unit is pulled and a new one comes.
# Usage: hidraw_cli_test.sh <bootloader-cli> <emulated-unit runner> <front image file>
set -euo pipefail

cli=$1
runner=$2
front_image=$3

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
else
    echo "not root: list as a user without access to the node left out" >&2
fi

# The second unit, chosen by its serial number, is programmed with the front image; the first is
# never written to.
status=0
SIMUNIT_DEVICES=two SIMUNIT_HEX_OUT="$work/front.hex" SIMUNIT_REPORT="$work/summary.txt" \
    timeout 60 "$runner" --writes "$work/writes.txt" -- "$cli" program front --serial SIM-1 > "$work/program.txt" 2>&1 \
    || status=$?
[[ $status -eq 0 ]] || fail "program front --serial SIM-1 ended with status $status: $(cat "$work/program.txt")"
[[ "$(value "$work/summary.txt" opened_path)" == /dev/hidraw1 ]] || fail "opened $(value "$work/summary.txt" opened_path)"
cmp -s "$work/front.hex" "$front_image" || fail "the second unit's records differ from $front_image"
! grep -q '^/dev/hidraw0 ' "$work/writes.txt" || fail "the first unit was written to"
[[ "$(tail -n 1 "$work/program.txt")" == "Programming completed. Verification passed successfully." ]] \
    || fail "last line: $(tail -n 1 "$work/program.txt")"

# Unplugged after the 100th request: the tool reports no response after its attempts (3 × 5 s),
# exits with status 4, and the runner sees it end well within the guard.
status=0
start=$(date +%s)
SIMUNIT_UNPLUG_AFTER=100 timeout 60 "$runner" -- "$cli" program main > "$work/unplug.txt" 2>&1 || status=$?
took=$(( $(date +%s) - start ))
[[ $status -eq 4 ]] || fail "after an unplug the tool ended with status $status (124: it hung): $(tail -n 3 "$work/unplug.txt")"
grep -qx "There was no response from device" "$work/unplug.txt" || fail "no no-response line: $(tail -n 3 "$work/unplug.txt")"
[[ $took -le 30 ]] || fail "the unplugged run took $took s"

# No unit at all: nothing to open.
status=0
SIMUNIT_DEVICES=none timeout 30 "$runner" -- "$cli" version > "$work/none.txt" 2>&1 || status=$?
[[ $status -eq 3 ]] || fail "with no unit the tool ended with status $status: $(cat "$work/none.txt")"

# Batches: each unit is pulled once the tool lets go of it and a new one (a new node) comes 3 s later;
# Ctrl-C while the third is awaited ends the loop with status 0 after two whole batches. The emulated
# units share one boot loader, so a batch here holds one unit.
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

echo "list, --serial, program front, an unplug, no unit and --all --loop all behaved through the system's hidapi"
