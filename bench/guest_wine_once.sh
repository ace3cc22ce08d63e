#!/usr/bin/env bash
# Once, not in CI (many minutes under TCG): the shipped Windows command line under Wine in the guest,
# through Wine's own HID stack (hid.dll, hidclass.sys, winebus.sys on its hidraw back end) onto the
# guest kernel's hidraw node of a unit on its USB bus (tools/guest/run-in-guest.sh, usbredir-unit).
# The shipped bootloader-cli.exe and hidapi.dll, unchanged, beside the test-only cfgmgr32.dll that
# Wine 8.0 needs (tests/windows/real_hid/wine_hid.sh); a fresh Wine prefix on the guest's tmpfs.
# Runs list, list --json, version and program main; prints the time of each (Wine's start included),
# of a Wine session doing nothing, of the boot and of the prefix, and checks the unit's records byte for byte against the main image.
# Usage: bench/guest_wine_once.sh WINDOWS_DIST_DIR [BUILD_DIR]
#   WINDOWS_DIST_DIR: a folder made by packaging/windows/build.sh (bootloader-cli.exe, hidapi.dll)
#   BUILD_DIR: the Linux build with tools/usbredir/usbredir-unit (default build)
set -euo pipefail

if [[ "${1:-}" == --in-guest ]]; then
    # ---- inside the guest ----
    source_dir=$2
    # The program folder on the guest's own disk (tmpfs), as an installed program would be.
    program=/tmp/program
    cp -r "$3" "$program"
    fail() { echo "FAIL: $*"; exit 1; }
    figure() { echo "figure: $1=$2"; }
    now_ms() { echo $(($(date +%s%N) / 1000000)); }
    figure guest_boot_s "$(cut -d' ' -f1 /proc/uptime)"
    node=
    for _ in $(seq 1 600); do
        for hid in /sys/class/hidraw/hidraw*/device; do
            [[ "$(cat "$hid/../../serial" 2> /dev/null)" == WINE ]] && node=/dev/$(basename "$(dirname "$hid")")
        done
        [[ -n "$node" && -e "$node" ]] && break
        sleep 0.1
    done
    [[ -n "$node" && -e "$node" ]] || fail "the guest's kernel made no hidraw node for the unit WINE (console.txt has the kernel's log)"
    figure hidraw_node_uptime_s "$(cut -d' ' -f1 /proc/uptime)"
    echo "the unit is $node"

    # Wine's framework needs an X display for its hidden message window, even for the command line.
    Xvfb :7 -screen 0 1024x768x24 -nolisten tcp > /tmp/xvfb.log 2>&1 &
    export DISPLAY=:7 HOME=/root WINEPREFIX=/tmp/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;cfgmgr32=n'
    for _ in $(seq 1 600); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.2; done
    xdpyinfo > /dev/null 2>&1 || fail "Xvfb did not start: $(tail -n 3 /tmp/xvfb.log)"
    source "$source_dir/tests/windows/real_hid/wine_hid.sh"

    start=$(now_ms)
    msg=$(create_hid_prefix) || fail "$msg"
    figure wine_prefix_ms $(($(now_ms) - start))

    # Runs the command line once, Wine's start included; output (CR LF made LF) in NAME.out and NAME.err.
    # Usage: run_cli NAME ARGUMENTS...
    run_cli() {
        local name=$1 status=0 start
        shift
        start=$(now_ms)
        WINEDEBUG=fixme-all timeout 1500 wine "$program/bootloader-cli.exe" "$@" > "$name.raw" 2> "$name.err" || status=$?
        figure "wine_cli_${name}_ms" $(($(now_ms) - start))
        # Each run starts its own Wine session (wineserver, winebus and the node's open included).
        wineserver -w
        tr -d '\r' < "$name.raw" > "$name.out"
        echo "-- bootloader-cli.exe $* (status $status):"
        cat "$name.out"
        [[ $status -ne 124 ]] || fail "bootloader-cli.exe $* did not end within 1500 s"
        [[ $status -eq 0 ]] || fail "bootloader-cli.exe $* ended with status $status: $(tail -n 5 "$name.err")"
    }

    # Wine's start and end alone, for comparison: a session with cmd.exe doing nothing.
    start=$(now_ms)
    wine cmd /c exit > /dev/null 2>&1 || fail "Wine could not run cmd.exe in its new prefix"
    wineserver -w
    figure wine_session_alone_ms $(($(now_ms) - start))

    run_cli list list
    awk -F '\t' 'index(tolower($1), "\\\\?\\hid#vid_04d8&pid_003c") == 1 && $2 == "WINE" { found = 1 } END { exit !found }' \
        list.out || fail "list shows no \\\\?\\hid#vid_04d8&pid_003c... path with the serial WINE"
    run_cli list_json list --json
    grep -F '"serial": "WINE"' list_json.out | grep -qiF 'hid#vid_04d8&pid_003c' ||
        fail "list --json has no unit line with the serial WINE and its Windows path"
    run_cli version version
    grep -q . version.out || fail "version printed nothing"
    run_cli program_main program main
    exit 0
fi

# ---- on the host ----
source_dir=$(cd "$(dirname "$0")/.." && pwd)
[[ $# -ge 1 ]] || { echo "usage: bench/guest_wine_once.sh WINDOWS_DIST_DIR [BUILD_DIR]" >&2; exit 2; }
dist=$(realpath "$1")
build=$(realpath "${2:-$source_dir/build}")
main_image=$source_dir/resources/vemox_DIGI_1_33_AES.hex
for file in bootloader-cli.exe hidapi.dll; do
    [[ -f "$dist/$file" ]] || { echo "no $file in $dist: run packaging/windows/build.sh" >&2; exit 1; }
done
# The simulated unit's hidapi.dll would answer by itself and never reach the guest's kernel.
if cmp -s "$dist/hidapi.dll" "$dist/simulated-unit/hidapi.dll"; then
    echo "$dist/hidapi.dll is the simulated unit's stand-in, not the real library" >&2
    exit 1
fi
redir_unit=$build/tools/usbredir/usbredir-unit
[[ -x "$redir_unit" ]] || { echo "no $redir_unit: cmake --build $build --target usbredir_unit_program" >&2; exit 1; }

results=$build/guest-wine
units=$results/units
program=$results/program
rm -rf "$results"
mkdir -p "$units" "$program" "$results/standin"
# The program folder: the shipped files, and the stand-in built here (the guest's /usr is read-only).
cp "$dist/bootloader-cli.exe" "$dist/hidapi.dll" "$program/"
source "$source_dir/tests/windows/real_hid/wine_hid.sh"
msg=$(build_cfgmgr32_standin "$program" "$results/standin") || { echo "$msg" >&2; exit 1; }

sockets=$(mktemp -d /tmp/guest-wine.XXXXXX)
"$redir_unit" --serial WINE --out-dir "$units" "$sockets/unit" 2> "$units/unit.log" &
unit=$!
trap 'kill $unit 2> /dev/null || true; rm -rf "$sockets"' EXIT
for _ in $(seq 1 100); do [[ -S "$sockets/unit" ]] && break; sleep 0.05; done
start=$(date +%s)
status=0
"$source_dir/tools/guest/run-in-guest.sh" --results "$results" --timeout 3000 --memory 3072 --cpu max,-smap \
    --unit "$sockets/unit" -- "$0" --in-guest "$source_dir" "$program" || status=$?
cat "$results/guest-output.txt" 2> /dev/null || true
echo "figure: whole_boot_s=$(($(date +%s) - start))"
[[ $status -eq 0 ]] || { echo "FAIL: the guest's run ended with status $status" >&2; exit "$status"; }
if ! cmp -s "$units/WINE.hex" "$main_image"; then
    echo "FAIL: the unit does not hold the main image: $(ls "$units"; cat "$units/WINE.summary" 2> /dev/null)" >&2
    exit 1
fi
echo "ok: the unit holds the main image byte for byte, through Wine's HID stack on the guest kernel's hidraw node"
