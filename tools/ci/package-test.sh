#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, programs an emulated unit through the
# installed program and removes the package again (tests/package_test.sh). Needs root or sudo.
# Usage: tools/ci/package-test.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/../.."

folder=${1:-build}

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
tools/setup/install-packages.sh dpkg-dev desktop-file-utils

# ccache shares objects between clones in other folders when paths are taken relative to here.
export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=time_macros
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBOOTLOADER_PACKAGE_TEST=ON > /dev/null
# The test stays out of later plain test runs of this folder, which need not run as root.
trap 'cmake -S . -B "$folder" -DBOOTLOADER_PACKAGE_TEST=OFF > /dev/null' EXIT
cmake --build "$folder"
"${sudo[@]}" ctest --test-dir "$folder" --output-on-failure -R '^package_test$'
