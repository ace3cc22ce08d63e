#!/usr/bin/env bash
# Builds the Debian package, holds it to Debian's standards (lintian: no error or warning; the AppStream
# metadata: no error or warning from appstreamcli), then installs it on this machine, programs an emulated
# unit through the installed program and removes the package again (tests/system/package_test.sh). Needs root
# or sudo.
# Usage: tools/ci/package-test.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/../.."

folder=${1:-build}

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
tools/setup/install-packages.sh lintian appstream dpkg-dev desktop-file-utils

cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DBOOTLOADER_PACKAGE_TEST=ON > /dev/null
# The test stays out of later plain test runs of this folder, which need not run as root.
work=$(mktemp -d)
trap 'rm -rf "$work"; cmake -S . -B "$folder" -DBOOTLOADER_PACKAGE_TEST=OFF > /dev/null' EXIT
cmake --build "$folder"

# The package goes to a folder of its own: dist/ is left to packaging/build-deb.sh.
(cd "$folder" && cpack -G DEB -D CPACK_OUTPUT_FILE_PREFIX="$work" > /dev/null)
deb=$(ls "$work"/bootloader_*.deb)

# Its newest Debian changelog entry is for the version it carries.
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [[ "$changelog_version" != "$version" ]]; then
    echo "FAIL: packaging/debian/changelog's newest entry is $changelog_version, the package is $version" >&2
    exit 1
fi

# lintian: errors and warnings fail; info tags are shown for the log. Its note about running as root is
# left out.
echo "lintian $(lintian --version | sed 's/^Lintian v//') on $(basename "$deb"):"
status=0
report=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<< "$report" || true
if [[ $status -ne 0 ]] || grep -q '^[EW]: ' <<< "$report"; then
    echo "FAIL: lintian reports errors or warnings (exit status $status)" >&2
    exit 1
fi

# The AppStream metadata as installed; appstreamcli fails on errors and warnings, and lines starting with
# E: or W: are checked as well, so a later version's exit status cannot let one through.
mkdir "$work/tree"
dpkg-deb -x "$deb" "$work/tree"
for metainfo in "$work"/tree/usr/share/metainfo/*.metainfo.xml; do
    [[ -f "$metainfo" ]] || { echo "FAIL: the package carries no AppStream metainfo file" >&2; exit 1; }
    id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
    [[ "$(basename "$metainfo")" == "$id.metainfo.xml" ]] || { echo "FAIL: $metainfo holds the id '$id'" >&2; exit 1; }
    echo "appstreamcli validate $(basename "$metainfo"):"
    status=0
    report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || status=$?
    echo "$report"
    if [[ $status -ne 0 ]] || grep -q '^[EW]:' <<< "$report"; then
        echo "FAIL: appstreamcli reports errors or warnings in $(basename "$metainfo")" >&2
        exit 1
    fi
done

"${sudo[@]}" ctest --test-dir "$folder" --output-on-failure -R '^package_test$'
