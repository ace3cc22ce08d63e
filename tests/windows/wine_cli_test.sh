#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The Windows command line under Wine, unpacked from the zip into a folder whose name has spaces,
# '#', '&', braces and a non-ASCII letter, with the simulated unit's stand-in hidapi.dll beside it:
# list, version, program (built in, a file, standard input), check, --json, a Windows device path,
# --record, and program --all with two units, a thread each in the one process, a failing unit's status taken
# up, and Ctrl-C stopping every unit. Judged by what the program printed and what each unit received.
# Runs in the prefix WINDOWS_TEST_PREFIX names, if set (wine_prefix.sh), else in a fresh one.
# Usage: wine_cli_test.sh <folder made by packaging/windows/build.sh> <main image file>
set -euo pipefail

dist=$(realpath "$1")
expected_image=$(realpath "$2")

# shellcheck source=wine_prefix.sh
source "$(dirname "$0")/wine_prefix.sh"

work=$(mktemp -d)
export WINEPREFIX=${WINDOWS_TEST_PREFIX:-$work/prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    end_prefix_processes
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

started=$(date +%s)
msg=$(ready_prefix) || fail "$msg"

# What a user copies to the PC, then the stand-in over the real library.
folder="$work/Prüfplatz #1 & {Linie 2}"
mkdir -p "$folder"
unzip -q "$dist/bootloader-windows-x64.zip" -d "$folder"
for file in bootloader.exe bootloader-cli.exe hidapi.dll; do
    [[ -f "$folder/$file" ]] || fail "the zip holds no $file"
done
cp "$dist/simulated-unit/hidapi.dll" "$folder/"
program="$folder/bootloader-cli.exe"
windows_work=$(winepath -w "$work")

# Runs the program as `cli NAME [VARIABLE=value...] -- ARGUMENTS...` with standard input from
# $input (default: none); its output goes to $work/NAME.out and .err, its status to `status`, and
# its units write their files ({device}.hex, {device}.txt) into $work/NAME/.
# Now and then Wine faults while it starts a process, before the program has done anything; such a
# start is tried again, at most three times. A fault after the program wrote or a unit was opened fails.
cli() {
    local name=$1
    shift
    local settings=()
    while [[ $1 != -- ]]; do
        settings+=("$1")
        shift
    done
    shift
    for attempt in 1 2 3 4; do
        run_started=$(date +%s)
        rm -rf "${work:?}/$name"
        mkdir "$work/$name"
        status=0
        env SIMUNIT_HEX_OUT="$windows_work\\$name\\{device}.hex" SIMUNIT_REPORT="$windows_work\\$name\\{device}.txt" \
            "${settings[@]}" wine "$program" "$@" < "${input:-/dev/null}" > "$work/$name.out" 2> "$work/$name.err" ||
            status=$?
        if [[ $attempt -lt 4 && $status -ne 0 && ! -s "$work/$name.out" && -z "$(ls "$work/$name")" ]] &&
            grep -q "Unhandled page fault" "$work/$name.err"; then
            echo "Wine faulted at the start of $name (attempt $attempt); starting it again"
            wineserver -w
            continue
        fi
        echo "$name: status $status in $(( $(date +%s) - run_started )) s"
        return 0
    done
}

# The run's output for a failure message.
shown() { echo "status $status; stdout: $(cat "$work/$1.out"); stderr: $(cat "$work/$1.err")"; }
expect_status() { [[ $status -eq $2 ]] || fail "$1: expected status $2; $(shown "$1")"; }
# The program's stdout and stderr are in text mode: lines end in CR LF.
has_line() { tr -d '\r' < "$work/$1.$2" | grep -qxF -- "$3"; }
has_line_starting() { tr -d '\r' < "$work/$1.$2" | grep -q "^$3"; }
# The unit writes its records with CR LF; the images may have either.
same_records() { cmp -s <(tr -d '\r' < "$1") <(tr -d '\r' < "$2"); }
expect_received() {
    local received="$work/$1/$2.hex"
    [[ -f "$received" ]] || fail "$1: $2 received no image; $(shown "$1")"
    same_records "$received" "$3" || fail "$1: $2 received other records than $3"
    local summary="$work/$1/$2.txt"
    tr -d '\r' < "$summary" | grep -qx 'device_open=0' || fail "$1: $2 was left open: $(tr '\n' ' ' < "$summary")"
}

cli list -- list
expect_status list 0
has_line_starting list out $'sim:0\tSIM-0\t' || fail "list: no line for sim:0; $(shown list)"

cli version -- version
expect_status version 0
has_line_starting version out 'Bootloader Firmware Version: ' || fail "version: no version line; $(shown version)"

cli main -- program main
expect_status main 0
expect_received main sim-0 "$expected_image"
echo "program main: the unit received every record of the main image ($(( $(date +%s) - started )) s into the test)"

# Under Wine the whole image takes about 9 s; the runs below are about other things and send a short
# one: the main image's first 60 lines and its end-of-file record. A file named with spaces and
# letters outside the ANSI code page: only a wide path opens it.
image_file="$work/Bild für Linie 2.hex"
(head -n 60 "$expected_image" && tail -n 1 "$expected_image") > "$image_file"
cli file -- program "$(winepath -w "$image_file")"
expect_status file 0
expect_received file sim-0 "$image_file"

input="$image_file" cli stdin -- program -
expect_status stdin 0
expect_received stdin sim-0 "$image_file"

# Standard input is read as bytes: in text mode the C runtime would end it at the Ctrl-Z (0x1A).
sed '3s/^:/:\x1a/' "$expected_image" > "$work/ctrl-z.hex"
input="$work/ctrl-z.hex" cli ctrl-z -- check -
expect_status ctrl-z 5
has_line ctrl-z err 'standard input:3: not a record: byte 0x1A at column 2 is no hex digit' ||
    fail "ctrl-z: standard input was not read as bytes; $(shown ctrl-z)"

printf ':10000000FFFF\r\n:00000001FF\r\n' > "$work/broken.hex"
cli check -- check "$(winepath -w "$work/broken.hex")"
expect_status check 5
grep -q ':1: the byte count says 16 data bytes, the record holds 1' "$work/check.err" ||
    fail "check: the fault is not named with its line; $(shown check)"
[[ -z "$(ls "$work/check")" ]] || fail "check: a unit was opened"

cli json -- program "$(winepath -w "$image_file")" --json
expect_status json 0
tr -d '\r' < "$work/json.out" | python3 -c '
import json, sys
lines = [json.loads(line) for line in sys.stdin]
assert lines, "no lines"
assert all(isinstance(line, dict) and "event" in line for line in lines), "a line without an event"
assert lines[-1]["event"] == "result" and lines[-1]["reason"] == "completed", lines[-1]
assert any(line["event"] == "completed" for line in lines), "no completed event"
' || fail "json: the lines are not the expected JSON objects; $(shown json)"
expect_received json sim-0 "$image_file"

# A Windows device path arrives whole: no unit has it, and the message names it character for character.
device_path='\\?\hid#vid_04d8&pid_003c#7&2f3a5b1c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}'
cli path -- version --path "$device_path" --wait 0
expect_status path 3
grep -qF "No unit found with path $device_path (" "$work/path.err" || fail "path: the path did not arrive whole; $(shown path)"

# A thread a unit in the one process, each unit writing its own files through the stand-in. The short
# image: two whole main images at once go through Wine's own HID stack in real_hid_test.sh.
# Each unit's result goes into one record file, through the Windows file calls.
batch_started=$(date +%s)
cli all SIMUNIT_DEVICES=2 -- program "$(winepath -w "$image_file")" --all --record "$windows_work\\records.jsonl"
expect_status all 0
for unit in 0 1; do
    has_line_starting all out "SIM-$unit"$'\tprogrammed\t' || fail "all: SIM-$unit not programmed; $(shown all)"
    has_line all out "[SIM-$unit] Device connected" ||
        fail "all: no line of SIM-$unit; $(shown all)"
    expect_received all "sim-$unit" "$image_file"
done
echo "program FILE --all: both units received the image in $(( $(date +%s) - batch_started )) s"
python3 - "$work/records.jsonl" "$(sha256sum "$image_file" | cut -d' ' -f1)" "$(winepath -w "$image_file")" <<'PYTHON' ||
import json, sys
with open(sys.argv[1], encoding="utf-8") as record:
    text = record.read()
lines = [json.loads(line) for line in text.splitlines()]
assert text.endswith("\n") and len(lines) == 2, text
assert sorted(line["serial"] for line in lines) == ["SIM-0", "SIM-1"], lines
for line in lines:
    assert line["status"] == 0 and line["image"]["sha256"] == sys.argv[2], line
    assert line["image"]["name"].lower() == sys.argv[3].lower(), line["image"]["name"]
PYTHON
    fail "all: the record file does not hold one whole line per unit: $(cat "$work/records.jsonl")"

# A record that cannot be kept costs no unit.
cli norecord -- program "$(winepath -w "$image_file")" --record "$windows_work\\none\\records.jsonl"
expect_status norecord 8
grep -q "no unit was touched" "$work/norecord.err" || fail "norecord: no message; $(shown norecord)"
[[ -z "$(ls "$work/norecord")" ]] || fail "norecord: a unit was opened"

# A unit that does not answer fails alone, and its status becomes the run's.
cli silent SIMUNIT_DEVICES=2 SIMUNIT_SILENT=3 SIMUNIT_SILENT_DEVICE=sim:1 -- program "$(winepath -w "$image_file")" --all
expect_status silent 4
has_line_starting silent out $'SIM-0\tprogrammed\t' || fail "silent: SIM-0 not programmed; $(shown silent)"
has_line_starting silent out $'SIM-1\tfailed: no response from the unit (status 4)\t' ||
    fail "silent: SIM-1's status not passed on; $(shown silent)"
expect_received silent sim-0 "$image_file"

# Ctrl-C to the tool: every unit's thread stops and closes its unit, and the batch ends with 130.
mkdir "$work/interrupt"
SIMUNIT_DEVICES=2 SIMUNIT_DELAY_MS=5 SIMUNIT_REPORT="$windows_work\\interrupt\\{device}.txt" \
    wine "$program" program main --all < /dev/null > "$work/interrupt.out" 2> "$work/interrupt.err" &
tool=$!
for _ in $(seq 1 600); do
    [[ $(grep -c 'Programming progress' "$work/interrupt.out") -ge 2 ]] && break
    kill -0 "$tool" 2> /dev/null || break
    sleep 0.05
done
kill -INT "$tool" 2> /dev/null || true
status=0
wait "$tool" || status=$?
expect_status interrupt 130
for unit in 0 1; do
    has_line_starting interrupt out "SIM-$unit"$'\tinterrupted (status 130)\t' ||
        fail "interrupt: SIM-$unit was not interrupted; $(shown interrupt)"
    summary="$work/interrupt/sim-$unit.txt"
    [[ -f "$summary" ]] || fail "interrupt: SIM-$unit was not closed; $(shown interrupt)"
    tr -d '\r' < "$summary" | grep -qx 'device_open=0' || fail "interrupt: SIM-$unit left open"
    tr -d '\r' < "$summary" | grep -qx 'eof_received=0' || fail "interrupt: SIM-$unit got the whole image"
done

echo "the command line listed, programmed from the built-in image, a file and standard input, checked," \
     "wrote JSON, programmed and interrupted two units at once under Wine in $(( $(date +%s) - started )) s"
