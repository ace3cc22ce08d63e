#!/usr/bin/env bash
# Builds the Windows installer from the three shipped files with wixl (msitools), from
# bootloader.wxs beside this script:
#   msi.sh <folder with bootloader.exe, bootloader-cli.exe, hidapi.dll> <version> <output .msi>
# The version is the project's (build.sh reads it from CMake). Two things wixl cannot write are
# added to its database afterwards with msibuild:
# - the PATH entry: the install folder appended to the system PATH and taken out again on removal
#   (the Environment table and the two actions that carry it out);
# - another build of the same version replaces the installed one, as a newer version does, instead of
#   being installed beside it (wixl's upgrade row leaves its own version out).
set -euo pipefail

fail() {
    echo "msi.sh: $*" >&2
    exit 1
}

[[ $# -eq 3 ]] || fail "usage: msi.sh <program folder> <version> <output .msi>"
here=$(cd "$(dirname "$0")" && pwd)
programs=$(realpath "$1")
version=$2
output=$(realpath -m "$3")

for file in bootloader.exe bootloader-cli.exe hidapi.dll; do
    [[ -f "$programs/$file" ]] || fail "$programs holds no $file: build it first (packaging/windows/build.sh)"
done
# Windows Installer compares three fields: the first two at most 255, the third at most 65535.
[[ "$version" =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,5})$ ]] &&
    ((BASH_REMATCH[1] <= 255 && BASH_REMATCH[2] <= 255 && BASH_REMATCH[3] <= 65535)) ||
    fail "version '$version' is not one Windows Installer takes: major.minor.patch, at most 255.255.65535"
for tool in wixl msibuild msiinfo convert cmake; do
    command -v "$tool" > /dev/null || fail "$tool is not installed (tools/setup/install-packages.sh wixl msitools)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The icon of the Start menu entry and of the installed program's entry: the tool's drawing at the
# sizes Windows shows, 256 for large icon views.
icon_sizes=(16 24 32 48 256)
pngs=()
for size in "${icon_sizes[@]}"; do
    cmake -DCONVERT="$(command -v convert)" -DMVG="$here/../bootloader.mvg" -DSIZE="$size" \
        -DOUT="$work/icon-$size.png" -P "$here/../RenderIcon.cmake"
    pngs+=("$work/icon-$size.png")
done
convert "${pngs[@]}" "$work/bootloader.ico"

# wixl looks for files relative to the source's folder only.
relative() { realpath -m --relative-to="$here" "$1"; }
wixl --arch x64 -D Version="$version" -D ProgramFolder="$(relative "$programs")" \
    -D IconFile="$(relative "$work/bootloader.ico")" -o "$work/bootloader.msi" "$here/bootloader.wxs" ||
    fail "wixl could not build the installer from $here/bootloader.wxs"

# The installed folder at the end of the machine's PATH: '=' sets it on install, '-' removes it on
# removal, '*' makes it the system's variable, '[~];' keeps what PATH held before.
printf 'Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\n%s\n' \
    $'PathEntry\t=-*PATH\t[~];[INSTALLDIR]\tCommandLine' > "$work/Environment.idt"
# msiinfo writes the table as an .idt file, lines ending in CR LF.
upgrade_code=$(msiinfo export "$work/bootloader.msi" Property | tr -d '\r' | awk -F '\t' '$1 == "UpgradeCode" { print $2 }')
[[ -n "$upgrade_code" ]] || fail "the installer wixl built has no UpgradeCode"
# The upgrade row's attributes are part of its key, so it is replaced rather than updated: 1 carries
# the feature states over, 512 includes the maximum, this version.
msibuild "$work/bootloader.msi" -i "$work/Environment.idt" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)" \
    -q "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'" \
    -q "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')" ||
    fail "msibuild could not add the PATH entry and the upgrade row to the installer"

mkdir -p "$(dirname "$output")"
mv "$work/bootloader.msi" "$output"
echo "installer: $output"
