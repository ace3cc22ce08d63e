#!/usr/bin/env bash
# Installs the Debian package on this machine, checks what it put where, programs an emulated unit
# (a /dev/hidraw node answered by the simulated unit) through the installed program's window and the
# system's hidapi, then removes the package and checks nothing is left.
# Needs root: it installs a package. It refuses to run when a bootloader package is installed already,
# so it never replaces or removes one it did not install.
# Usage: package_test.sh <package file, or the build folder to make it from> <emulated-unit runner>
#                        <main image file> <folder for the screenshot>
set -euo pipefail

source=$1
unit=$2
expected_image=$3
outdir=${4:-.}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$outdir"

fail() { echo "FAIL: $*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || fail "run as root: the test installs and removes the bootloader package"
for tool in apt-get dpkg dpkg-deb desktop-file-validate; do
    command -v "$tool" > /dev/null || fail "$tool is missing (packages dpkg, apt, desktop-file-utils)"
done
if dpkg-query -W -f='${Status}' bootloader 2> /dev/null | grep -q 'installed'; then
    fail "a bootloader package is installed already; remove it first"
fi

work=$(mktemp -d)
installed=0
cleanup() {
    if [[ $installed -eq 1 ]]; then
        dpkg --purge bootloader > /dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

if [[ -d "$source" ]]; then
    (cd "$source" && cpack -G DEB -D CPACK_OUTPUT_FILE_PREFIX="$work" > /dev/null)
    deb=$(ls "$work"/bootloader_*.deb)
else
    deb=$(cd "$(dirname "$source")" && pwd)/$(basename "$source")
fi
[[ -f "$deb" ]] || fail "no package at $deb"
echo "package: $deb"

# The scan of linked libraries found hidapi and the display libraries.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libhidapi-hidraw0 libx11-6 libfreetype6 libxext6; do
    [[ ", $depends," == *", $library"[\ ,]* ]] || fail "Depends lacks $library: $depends"
done

installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" > "$work/apt.log" 2>&1 \
    || { cat "$work/apt.log" >&2; fail "apt-get could not install the package"; }
[[ "$(dpkg-query -W -f='${Status}' bootloader)" == "install ok installed" ]] || fail "the package is not installed"
dpkg -L bootloader > "$work/files.txt"

# The program, the desktop entry, the icon; no test tool.
[[ -x /usr/bin/bootloader ]] || fail "/usr/bin/bootloader missing or not executable"
[[ "$(command -v bootloader)" == /usr/bin/bootloader ]] || fail "bootloader is not found on PATH as /usr/bin/bootloader"
entry=/usr/share/applications/bootloader.desktop
[[ -f "$entry" ]] || fail "$entry missing"
desktop-file-validate "$entry" || fail "$entry does not validate"
entry_value() { sed -n "s/^$1=//p" "$entry"; }
[[ "$(entry_value Exec)" == bootloader ]] || fail "the desktop entry starts '$(entry_value Exec)'"
icon=$(entry_value Icon)
icon_file=/usr/share/icons/hicolor/scalable/apps/$icon.svg
[[ -f "$icon_file" ]] || fail "no icon $icon_file for the entry's Icon=$icon"
grep -q '<svg' "$icon_file" || fail "$icon_file is no SVG"
grep "^/usr/share/icons/hicolor/.*/apps/$icon\.png$" "$work/files.txt" > "$work/pngs.txt" || true
while read -r png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    [[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] || fail "$png is no PNG"
    width=$(od -An -tu1 -j16 -N8 "$png" | awk '{print ($1*16777216 + $2*65536 + $3*256 + $4) "x" ($5*16777216 + $6*65536 + $7*256 + $8)}')
    [[ "$width" == "$size" ]] || fail "$png is $width, its folder says $size"
done < "$work/pngs.txt"
! grep -qi 'simulated\|simunit' "$work/files.txt" || fail "the package carries the simulated unit: $(grep -i simul "$work/files.txt")"

# Debian's documentation and the AppStream metadata, read from the package itself: some container images
# keep dpkg from unpacking /usr/share/doc and /usr/share/man.
dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's:^\./:/:' > "$work/contents.txt"
for file in /usr/share/doc/bootloader/copyright /usr/share/doc/bootloader/changelog.gz \
        /usr/share/doc/bootloader/changelog.Debian.gz /usr/share/man/man1/bootloader.1.gz \
        /usr/share/man/man1/bootloader-cli.1.gz; do
    grep -qx "$file" "$work/contents.txt" || fail "the package lacks $file"
done
grep -q '^/usr/share/metainfo/[^/]*\.metainfo\.xml$' "$work/contents.txt" || fail "the package lacks AppStream metainfo"
page_text() {
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/man/man1/$1.1.gz" | gzip -dc > "$work/$1.1"
    # Into a pipe man leaves out bold and underline; without hyphenation every word stays whole.
    LC_ALL=C.UTF-8 MANROFFOPT=-rHY=0 MANWIDTH=100 man --warnings -E UTF-8 -l "$work/$1.1" 2> "$work/$1.warnings"
    [[ ! -s "$work/$1.warnings" ]] || fail "$1(1) renders with warnings: $(cat "$work/$1.warnings")"
}
if command -v man > /dev/null; then
    page_text bootloader > /dev/null
    # The command line's manual page describes every command, option and exit status its --help names.
    cli_page=$(page_text bootloader-cli)
    help=$(/usr/bin/bootloader-cli --help)
    for word in list version program check $(grep -o -E -- '--[a-z]+' <<< "$help" | sort -u); do
        grep -q -e "$word" <<< "$cli_page" || fail "bootloader-cli(1) does not describe $word"
    done
    exit_section=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<< "$cli_page")
    for status in $(sed -n '/^Exit status:/,$s/^  \([0-9]\+\) .*/\1/p' <<< "$help"); do
        grep -q -E "^ +$status( |$)" <<< "$exit_section" || fail "bootloader-cli(1) does not describe exit status $status"
    done
else
    echo "man is missing: the manual pages are not rendered"
fi

# The udev rule: applied before the seat's rules turn tags into access, and matching the unit's
# hidraw node by its USB parent.
rule=$(grep '^/usr/lib/udev/rules\.d/.*\.rules$' "$work/files.txt" || true)
[[ $(wc -w <<< "$rule") -eq 1 ]] || fail "expected one rules file under /usr/lib/udev/rules.d, found: $rule"
[[ "$(printf '%s\n' "$(basename "$rule")" 73-seat-late.rules | LC_ALL=C sort | head -n 1)" != 73-seat-late.rules ]] \
    || fail "$(basename "$rule") is read after 73-seat-late.rules, so its uaccess tag has no effect"
mapfile -t lines < <(grep -v '^[[:space:]]*\(#\|$\)' "$rule")
[[ ${#lines[@]} -eq 1 ]] || fail "expected one rule in $rule, found ${#lines[@]}"
declare -A keys=()
IFS=',' read -ra pairs <<< "${lines[0]}"
for pair in "${pairs[@]}"; do
    pair=$(sed 's/^[[:space:]]*//; s/[[:space:]]*$//' <<< "$pair")
    [[ "$pair" =~ ^([A-Za-z_]+(\{[A-Za-z_]+\})?)[[:space:]]*(==|!=|\+=|-=|:=|=)[[:space:]]*\"([^\"]*)\"$ ]] \
        || fail "cannot read '$pair' in $rule"
    keys["${BASH_REMATCH[1]} ${BASH_REMATCH[3]}"]=${BASH_REMATCH[4]}
done
expect_key() {
    [[ "${keys[$1 $2]-}" == "$3" ]] || fail "$rule: expected $1$2\"$3\", found '${keys[$1 $2]-nothing}'"
}
expect_key SUBSYSTEM '==' hidraw
expect_key SUBSYSTEMS '==' usb
expect_key 'ATTRS{idVendor}' '==' 04d8
expect_key 'ATTRS{idProduct}' '==' 003c
expect_key TAG '+=' uaccess
[[ ${#keys[@]} -eq 5 ]] || fail "$rule has keys beyond the expected five: ${!keys[*]}"
if command -v udevadm > /dev/null && udevadm verify --help > /dev/null 2>&1; then
    udevadm verify "$rule" || fail "udevadm verify rejects $rule"
fi

# The installed program, as it is, programs a whole image from its window through the node.
"$here/end_to_end_test.sh" /usr/bin/bootloader "$unit" "$expected_image" "$outdir" \
    || fail "the installed program did not program the emulated unit"

# Removal leaves nothing behind.
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q bootloader > "$work/apt.log" 2>&1 \
    || { cat "$work/apt.log" >&2; fail "apt-get could not remove the package"; }
dpkg --purge bootloader > /dev/null
installed=0
status=$(dpkg-query -W -f='${Status}' bootloader 2> /dev/null || true)
[[ -z "$status" || "$status" == "unknown ok not-installed" ]] || fail "after removal the package is '$status'"
while read -r path; do
    [[ -d "$path" ]] && continue
    [[ -e "$path" ]] && fail "$path is still there after removal"
done < "$work/files.txt"
echo "the package installed, worked from its window and left nothing behind"
