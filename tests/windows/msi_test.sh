#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The Windows installer (bootloader-<version>-x64.msi, packaging/windows/msi.sh) read with msiinfo, then
# installed, upgraded and removed silently by Wine's msiexec in one fresh prefix:
# - an older build (made here, version 0.1.0) is installed, then the one given replaces it: one entry
#   under installed programs with the name, version and publisher the package carries; the three files
#   in Program Files byte for byte, a Start menu shortcut, the install folder on the machine's PATH;
# - the installed programs run: bootloader-cli.exe --version found through PATH in a new console,
#   list and program main from the install folder through Wine's own HID stack to an emulated unit (as
#   real_hid_test.sh sets it up), and the window started from its Start menu shortcut;
# - another build of the same version replaces it; the older build is refused as a downgrade;
# - removal leaves no file, shortcut, PATH entry or registry entry of ours, and neither does an install
#   that fails at its last step (a copy of the package with an action that fails, made here), nor a
#   removal after it.
# Usage: msi_test.sh <folder made by packaging/windows/build.sh> <main image file>
# Needs: wine, msitools, mingw-w64, imagemagick, xvfb-run, xdotool, and the emulated units' runner
# (EMULATED_UNIT, default build/tools/hidraw/emulated-unit).
set -euo pipefail

dist=$(realpath "$1")
main_image=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runner=$(realpath "${EMULATED_UNIT:-$root/build/tools/hidraw/emulated-unit}")

# The window and the command line's message loop need an X display under Wine.
if [[ -z "${MSI_TEST_DISPLAY_READY:-}" ]]; then
    export MSI_TEST_DISPLAY_READY=1
    exec xvfb-run -a -s '-screen 0 1024x768x24' "$0" "$@"
fi

work=$(mktemp -d)
app=
# winemenubuilder would copy the shortcut into the desktop's menu of the user running the test.
wine_dlls='mscoree,mshtml=;winemenubuilder.exe=d'
# A fresh prefix of its own even in CI, never the one the other tests share (WINDOWS_TEST_PREFIX): this
# is an install onto a machine that never had the tool, judged by everything in the prefix (files,
# registry, PATH) before and after.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=$wine_dlls
cleanup() {
    [[ -n "$app" ]] && kill -9 "$app" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# shellcheck source=../ui/panel_session.sh
source "$here/../ui/panel_session.sh"
# shellcheck source=real_hid/wine_hid.sh
source "$here/real_hid/wine_hid.sh"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
test_start=$(now_ms)
[[ -x "$runner" ]] || fail "no emulated-unit runner at $runner (cmake --build build --target emulated_unit)"

# --- The package, read with msiinfo --------------------------------------------------------------

msi=$(find "$dist" -maxdepth 1 -name 'bootloader-*-x64.msi')
[[ -n "$msi" && $(wc -l <<< "$msi") -eq 1 ]] || fail "not one bootloader-<version>-x64.msi in $dist: $(ls "$dist")"
# A table's rows without its three header lines, line ends made LF.
rows() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }
# A column of the rows whose first column is the key.
cell() { rows "$1" "$2" | awk -F '\t' -v key="$3" -v column="$4" '$1 == key { print $column }'; }
property() { cell "$1" Property "$2" 2; }

version=$(property "$msi" ProductVersion)
[[ "$(basename "$msi")" == "bootloader-$version-x64.msi" ]] || fail "$(basename "$msi") does not carry its version $version"
product_name=$(property "$msi" ProductName)
publisher=$(property "$msi" Manufacturer)
[[ -n "$product_name" && -n "$publisher" ]] || fail "the package has no name or publisher"
# Per machine, 64-bit, and every component in the 64-bit view (attribute 256).
[[ "$(property "$msi" ALLUSERS)" == "1" ]] || fail "the package is not per machine (ALLUSERS is '$(property "$msi" ALLUSERS)')"
msiinfo suminfo "$msi" | grep -qx 'Template: x64;1033' || fail "the package is not an x64 package: $(msiinfo suminfo "$msi")"
rows "$msi" Component | awk -F '\t' '!(int($4 / 256) % 2) { print; bad = 1 } END { exit bad }' ||
    fail "components outside the 64-bit view"
[[ "$(rows "$msi" File | cut -f 3 | sort | tr '\n' ' ')" == "bootloader-cli.exe bootloader.exe hidapi.dll " ]] ||
    fail "the package does not hold exactly the three files: $(rows "$msi" File | cut -f 3 | tr '\n' ' ')"
# The icon of the shortcut and of the entry under installed programs is a Windows icon with the usual sizes.
icon=$(property "$msi" ARPPRODUCTICON)
[[ -n "$icon" && "$(rows "$msi" Shortcut | cut -f 9)" == "$icon" ]] || fail "the shortcut does not carry the product's icon '$icon'"
(cd "$work" && msiinfo extract "$msi" "Icon.$icon" > icon.ico) || fail "the package holds no icon $icon"
icon_sizes=$(identify -format '%w ' "$work/icon.ico" 2> /dev/null || true)
for size in 16 32 48 256; do
    [[ " $icon_sizes" == *" $size "* ]] || fail "the icon has no ${size}x$size image (it has: $icon_sizes)"
done
# A downgrade is refused with a message that says what to do.
downgrade_message=$(cell "$msi" LaunchCondition "NOT WIX_DOWNGRADE_DETECTED" 2)
[[ "$downgrade_message" == *"newer version"*"remove"* ]] || fail "no downgrade refusal that says what to do: '$downgrade_message'"
# wixl writes neither of these; msi.sh adds them.
for action in WriteEnvironmentStrings RemoveEnvironmentStrings; do
    [[ -n "$(cell "$msi" InstallExecuteSequence "$action" 3)" ]] || fail "the package does not carry out $action"
done
echo "msiinfo: $product_name $version by $publisher, per machine, x64, three files, icon, downgrade refusal"

# What msi.sh refuses, with the cause: versions Windows Installer cannot compare, a file missing.
mkdir "$work/two-files"
cp "$dist/bootloader.exe" "$dist/bootloader-cli.exe" "$work/two-files/"
while IFS='|' read -r folder refused_version expected; do
    status=0
    "$root/packaging/windows/msi.sh" "$folder" "$refused_version" "$work/refused.msi" > "$work/refused.log" 2>&1 || status=$?
    [[ $status -ne 0 && ! -e "$work/refused.msi" ]] && grep -qF "$expected" "$work/refused.log" ||
        fail "msi.sh $folder $refused_version: status $status, expected a failure saying '$expected': $(cat "$work/refused.log")"
done << EOF_CASES
$dist|1.33|is not one Windows Installer takes
$dist|256.0.0|is not one Windows Installer takes
$dist|1.0.65536|is not one Windows Installer takes
$dist|1.0.0-rc1|is not one Windows Installer takes
$work/two-files|$version|holds no hidapi.dll
EOF_CASES
echo "msi.sh refuses versions Windows Installer cannot compare and a folder without one of the files"

# An older build, another build of this version, and one whose install fails at its last step (a
# deferred error action just before InstallFinalize, after files, shortcut, registry and PATH).
"$root/packaging/windows/msi.sh" "$dist" 0.1.0 "$work/older.msi" > /dev/null
"$root/packaging/windows/msi.sh" "$dist" "$version" "$work/rebuild.msi" > /dev/null
cp "$work/rebuild.msi" "$work/failing.msi"
msibuild "$work/failing.msi" \
    -q "INSERT INTO CustomAction (Action, Type, Target) VALUES ('FailOnPurpose', 1043, 'This install fails on purpose')" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('FailOnPurpose', 6590)" ||
    fail "msibuild could not make the failing package"
upgrade_code=$(property "$msi" UpgradeCode)
for package in "$work/older.msi" "$work/rebuild.msi"; do
    [[ "$(property "$package" UpgradeCode)" == "$upgrade_code" ]] || fail "$(basename "$package") has another upgrade code"
done
[[ $(for package in "$msi" "$work/older.msi" "$work/rebuild.msi"; do property "$package" ProductCode; done | sort -u | wc -l) -eq 3 ]] ||
    fail "two builds share a product code"

# --- Wine: a fresh prefix, and what to look at in it ---------------------------------------------

prefix_start=$(now_ms)
msg=$(create_hid_prefix) || fail "$msg"
prefix_ms=$(( $(now_ms) - prefix_start ))
mkdir "$work/standin"
msg=$(build_cfgmgr32_standin "$work/standin" "$work/standin") || fail "$msg"

drive_c=$WINEPREFIX/drive_c
install_dir="$drive_c/Program Files/bootloader"
windows_install_dir='C:\Program Files\bootloader'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'

# Installs or removes silently: msiexec <what> <.msi file> <log name>; status in msi_status (Wine
# passes on its low byte: 1603, a failed install, arrives as 67).
msiexec() {
    local start
    start=$(now_ms)
    msi_status=0
    wine msiexec "$1" "$(winepath -w "$2")" /qn /l*v "$(winepath -w "$work/$3.log")" > /dev/null 2>&1 || msi_status=$?
    echo "msiexec $1 $(basename "$2"): status $msi_status ($(( $(now_ms) - start )) ms)"
}
# One line per entry of ours under installed programs (the 64-bit view): key, version, publisher.
our_entries() {
    wine reg query "$uninstall_key" /s /reg:64 2> /dev/null | tr -d '\r' |
        awk -v name="$product_name" '
            /^HKEY_/ { if (display == name) print key "\t" version "\t" publisher; key = $0; display = version = publisher = "" }
            $1 == "DisplayName" { sub(/^ *DisplayName +REG_SZ +/, ""); display = $0 }
            $1 == "DisplayVersion" { version = $3 }
            $1 == "Publisher" { sub(/^ *Publisher +REG_SZ +/, ""); publisher = $0 }
            END { if (display == name) print key "\t" version "\t" publisher }'
}
# The one entry of ours, with this version and publisher, under this package's product code.
expect_one_entry() {
    local entries
    entries=$(our_entries)
    [[ $(grep -c . <<< "$entries") -eq 1 ]] || fail "$1: not one entry under installed programs: $entries"
    [[ "$entries" == *"\\$(property "$2" ProductCode)"$'\t'"$(property "$2" ProductVersion)"$'\t'"$publisher" ]] ||
        fail "$1: the entry is not $(basename "$2")'s: $entries"
}
path_entries() {
    wine reg query "$environment_key" /v PATH 2> /dev/null | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p' | tr ';' '\n'
}
# Wine puts an all-users package's shortcuts into the user's Start menu (Windows into ProgramData's).
shortcuts() { find "$drive_c" -path '*/Start Menu/Programs/*' -iname 'bootloader*' 2> /dev/null; }

# Nothing of ours in the prefix: no file or folder named after the tool, no uninstall entry, no key or
# value naming it, and PATH as before (Wine leaves an empty entry where ours was: not counted).
expect_nothing_left() {
    local left
    left=$(find "$drive_c" -iname '*bootloader*' 2> /dev/null || true)
    [[ -z "$left" ]] || fail "$1: files left: $left"
    [[ -z "$(our_entries)" ]] || fail "$1: entries left under installed programs: $(our_entries)"
    wineserver -w
    left=$(grep -il 'bootloader' "$WINEPREFIX"/*.reg || true)
    [[ -z "$left" ]] || fail "$1: registry entries left: $(grep -i 'bootloader' "$WINEPREFIX"/*.reg | head -n 5)"
    [[ "$(path_entries | grep -v '^$')" == "$path_before" ]] || fail "$1: PATH is not as before: $(path_entries | tr '\n' ';')"
}

files_before=$(cd "$drive_c" && find . -type f | sort)
path_before=$(path_entries | grep -v '^$')

# --- Install, upgrade --------------------------------------------------------------------------------

msiexec /i "$work/older.msi" older
[[ $msi_status -eq 0 ]] || fail "the older build did not install (status $msi_status)"
expect_one_entry "the older build" "$work/older.msi"

msiexec /i "$msi" upgrade
[[ $msi_status -eq 0 ]] || fail "$(basename "$msi") did not install over the older build (status $msi_status)"
expect_one_entry "after the upgrade" "$msi"
[[ "$(ls "$install_dir" | tr '\n' ' ')" == "bootloader-cli.exe bootloader.exe hidapi.dll " ]] ||
    fail "the install folder holds: $(ls "$install_dir" | tr '\n' ' ')"
for file in bootloader.exe bootloader-cli.exe hidapi.dll; do
    cmp -s "$install_dir/$file" "$dist/$file" || fail "the installed $file is not the one in $dist"
done
shortcut=$(shortcuts)
[[ $(grep -c . <<< "$shortcut") -eq 1 && "$shortcut" == */bootloader.lnk ]] || fail "not one bootloader.lnk in the Start menu: $shortcut"
location=$(wine reg query "$(our_entries | cut -f 1)" /v InstallLocation /reg:64 2> /dev/null | tr -d '\r' |
    sed -n 's/^ *InstallLocation *REG_SZ *//p')
[[ "$location" == "$windows_install_dir\\" ]] || fail "the entry gives the install location as '$location'"
path_entries | grep -qixF "$windows_install_dir\\" || fail "the install folder is not on PATH: $(path_entries | tr '\n' ';')"
echo "installed: one entry ($version, $publisher, $location), the three files, the Start menu shortcut, the folder on PATH"

# --- The installed programs --------------------------------------------------------------------------

# Found through PATH by a console started afresh, from a folder of its own. Wine's msiexec left the
# older build's separator behind (an empty entry), and Wine's cmd ends its search at an empty entry:
# those are dropped first, so the search can reach ours.
# reg has failed here once in CI, for no cause it printed: each failure is shown, and it gets two more
# tries once the prefix's processes have ended.
rewrite_path() {
    local value attempt
    value=$(path_entries | grep -v '^$' | paste -sd ';')
    for attempt in 1 2 3; do
        wine reg add "$environment_key" /v PATH /t REG_EXPAND_SZ /f /d "$value" > "$work/reg.log" 2>&1 && return 0
        echo "reg add PATH, try $attempt: failed: $(tr -d '\r' < "$work/reg.log" | tail -n 5)"
        wineserver -w
    done
    fail "could not rewrite PATH to '$value'"
}
rewrite_path
console_start=$(now_ms)
cli_version=$(cd "$work" && wine cmd /c bootloader-cli.exe --version 2> /dev/null | tr -d '\r')
[[ "$cli_version" == "bootloader-cli $version" ]] ||
    fail "bootloader-cli.exe --version through PATH printed '$cli_version', expected the package's version $version"
echo "a new console finds bootloader-cli.exe on PATH: $cli_version ($(( $(now_ms) - console_start )) ms)"

# From the install folder through Wine's HID stack, with the test-only cfgmgr32.dll beside it for the run.
cp "$work/standin/cfgmgr32.dll" "$install_dir/"
# Usage: installed_cli <name> -- <arguments...>; output in $work/<name>.out, status in cli_status.
installed_cli() {
    local name=$1 start
    shift 2
    fresh_session
    start=$(now_ms)
    cli_status=0
    mkdir -p "$work/$name"
    WINEDLLOVERRIDES="$wine_dlls;cfgmgr32=n" SIMUNIT_HEX_OUT="$work/$name/{device}.hex" \
        timeout 120 "$runner" -- sh -c "$in_wine_session" sh "$install_dir/bootloader-cli.exe" "$@" \
        > "$work/$name.out" 2> "$work/$name.err" || cli_status=$?
    tr -d '\r' < "$work/$name.out" > "$work/$name.txt"
    echo "installed bootloader-cli.exe $*: status $cli_status ($(( $(now_ms) - start )) ms)"
}
installed_cli list -- list
# Wine's bus driver adds the unit a moment after a fresh session starts; a list made before that finds
# none (status 3, done faster than a list that finds it). Once more, noted; the unit must be there then.
if [[ $cli_status -eq 3 ]]; then
    echo "NOTE: list found no unit in a fresh Wine session: $(cat "$work/list.err"); listed once more"
    installed_cli list -- list
fi
[[ $cli_status -eq 0 ]] || fail "list ended with status $cli_status: $(cat "$work/list.txt" "$work/list.err")"
awk -F '\t' 'index(tolower($1), "\\\\?\\hid#vid_04d8&pid_003c") == 1 && $2 == "SIM-0" { found = 1 } END { exit !found }' \
    "$work/list.txt" || fail "list shows no unit with serial SIM-0: $(cat "$work/list.txt")"
installed_cli program -- program main --wait 10
[[ $cli_status -eq 0 ]] || fail "program main ended with status $cli_status: $(tail -n 3 "$work/program.txt" "$work/program.err")"
cmp -s "$work/program/dev-hidraw0.hex" "$main_image" || fail "the unit does not hold the main image: $(ls "$work/program")"
rm "$install_dir/cfgmgr32.dll"
echo "the installed command line listed the emulated unit and programmed the main image into it"

# The window, from its shortcut. start returns once it has opened the shortcut, so the run is taken
# as ended when the prefix's last process has (wineserver -w). Wine's DXGI now and then faults at start
# before the first window (see wine_smoke_test.sh), and the fault's report need not reach this log
# through start: any start that ends before a window shows is tried again, at most three times.
window_start=$(now_ms)
wineserver -w
for attempt in 1 2 3 4; do
    (wine start /unix "$shortcut" && wineserver -w) > "$work/window.log" 2>&1 &
    app=$!
    for _ in $(seq 1 1200); do
        kill -0 "$app" 2>/dev/null || break
        xdotool search --onlyvisible --name '^bootloader$' > /dev/null 2>&1 && break
        sleep 0.05
    done
    kill -0 "$app" 2>/dev/null && break
    app=
    [[ $attempt -lt 4 ]] || fail "the window started from its shortcut ended before showing: $(cat "$work/window.log")"
    echo "the window ended before showing (attempt $attempt): $(tr '\n' ' ' < "$work/window.log"); starting it again"
done
find_window 60
sleep 1
xdotool key --window "$window" alt+F4 2> /dev/null
expect_clean_exit 30 "Alt+F4"
echo "the window started from its Start menu shortcut and closed ($(( $(now_ms) - window_start )) ms)"

# --- Same version again, downgrade, removal, failed install --------------------------------------------

msiexec /i "$work/rebuild.msi" rebuild
[[ $msi_status -eq 0 ]] || fail "another build of $version did not install (status $msi_status)"
expect_one_entry "another build of the same version" "$work/rebuild.msi"

msiexec /i "$work/older.msi" downgrade
[[ $msi_status -eq 67 ]] || fail "the older build was not refused (status $msi_status, expected 1603 seen as 67)"
grep -q "WIX_DOWNGRADE_DETECTED = {" "$work/downgrade.log" || fail "the refusal is not the downgrade check's"
expect_one_entry "after the refused downgrade" "$work/rebuild.msi"
for file in bootloader.exe bootloader-cli.exe hidapi.dll; do
    cmp -s "$install_dir/$file" "$dist/$file" || fail "the refused downgrade changed $file"
done

msiexec /x "$work/rebuild.msi" removal
[[ $msi_status -eq 0 ]] || fail "removal ended with status $msi_status"
expect_nothing_left "after removal"
files_after=$(cd "$drive_c" && find . -type f | sort)
[[ "$files_after" == "$files_before" ]] ||
    fail "removal left files that were not there before: $(comm -13 <(echo "$files_before") <(echo "$files_after") | head)"

msiexec /i "$work/failing.msi" failing
[[ $msi_status -eq 67 ]] || fail "the failing package did not fail (status $msi_status)"
grep -q "FailOnPurpose.*Return value 0" "$work/failing.log" || fail "the install did not fail where it was made to"
expect_nothing_left "after a failed install"
# Nothing was registered, so there is nothing to remove (Windows says 1605, Wine 1603), and removal
# leaves nothing either.
msiexec /x "$work/failing.msi" removal-after-failure
[[ $msi_status -ne 0 ]] || fail "the failed install left a product that removal found"
expect_nothing_left "after removal following the failed install"
echo "another build of $version replaced it, the older build was refused, removal and a failed install left nothing"
echo "times: fresh prefix $prefix_ms ms, whole test $(( $(now_ms) - test_start )) ms"
