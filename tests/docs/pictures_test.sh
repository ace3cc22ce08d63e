#!/usr/bin/env bash
# The docs' pictures can still be made from the real programs: tools/docs/make-pictures.sh, run into a
# temporary folder, makes each picture that docs/images holds, none of them blank (one colour) and each
# the same size as the committed one. A picture whose pixels differ from the committed one is only
# noted: the page shows the version, and the pictures are made again when the programs change.
# Usage: pictures_test.sh SOURCE_DIR BUILD_DIR PROGRAM CLI SIMUNIT_LIBRARY
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$2

fail() { echo "FAIL: $*" >&2; exit 1; }

committed=$source_dir/docs/images
pictures=(window-rest window-connected window-loaded window-programming window-completed window-failed page cli-progress)
for name in "${pictures[@]}"; do
    [[ -f "$committed/$name.png" ]] || fail "docs/images/$name.png is not there: run tools/docs/make-pictures.sh"
done

# Kept when the test fails, to be looked at.
made=$(mktemp -d)
keep=0
trap '[[ $keep -eq 1 ]] || rm -rf "$made"' EXIT
keep=1
BUILD_DIR=$build_dir WEB_BUILD_DIR=$build_dir/web BOOTLOADER_PROGRAM=$3 BOOTLOADER_CLI=$4 SIMUNIT_LIBRARY=$5 \
    "$source_dir/tools/docs/make-pictures.sh" "$made" || fail "make-pictures.sh failed; what it made is in $made"

for name in "${pictures[@]}"; do
    picture=$made/$name.png
    [[ -f "$picture" ]] || fail "$name.png was not made (in $made)"
    colours=$(identify -format '%k' "$picture") || fail "$name.png is not a picture ImageMagick can read (in $made)"
    [[ "$colours" -gt 1 ]] || fail "$name.png is blank: one colour (in $made)"
    size=$(identify -format '%wx%h' "$picture")
    expected=$(identify -format '%wx%h' "$committed/$name.png")
    [[ "$size" == "$expected" ]] || fail "$name.png is $size, the committed docs/images/$name.png $expected (in $made)"
    differing=$(compare -metric AE "$picture" "$committed/$name.png" null: 2>&1 || true)
    [[ "$differing" == "0" ]] || echo "NOTE: $name.png differs from the committed one in $differing pixels"
    echo "$name.png: $size, $colours colours"
done
keep=0
echo "all ${#pictures[@]} pictures made, none blank, each the size of the committed one"
