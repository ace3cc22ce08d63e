#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The worker's rest on Windows: the same cases as on Linux (tests/engine/WorkerRestEventTests.cpp), built
# with the cross-compiler against GoogleTest's sources and run under Wine, where the rest waits on
# a native event.
# Runs in the prefix WINDOWS_TEST_PREFIX names, if set (wine_prefix.sh), else in a fresh one.
# Usage: worker_rest_test.sh
# Needs: wine, mingw-w64, GoogleTest's sources (libgtest-dev, /usr/src/googletest).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
gtest=${GTEST_SOURCE:-/usr/src/googletest/googletest}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[[ -n "${GTEST_SOURCE:-}" ]] || "$root/tools/setup/install-packages.sh" --program libgtest-dev
[[ -f "$gtest/src/gtest-all.cc" ]] || fail "no GoogleTest sources in $gtest (install libgtest-dev)"

# shellcheck source=wine_prefix.sh
source "$root/tests/windows/wine_prefix.sh"

work=$(mktemp -d)
export WINEPREFIX=${WINDOWS_TEST_PREFIX:-$work/prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    end_prefix_processes
    rm -rf "$work"
}
trap cleanup EXIT

compiler=(x86_64-w64-mingw32-g++-posix)
command -v ccache > /dev/null && compiler=(ccache "${compiler[@]}")
flags=(-std=c++17 -O1 -I"$gtest/include" -I"$gtest" -I"$root" -I"$root/tests")
# GoogleTest on its own, so an edit of the cases recompiles only them.
"${compiler[@]}" "${flags[@]}" -c "$gtest/src/gtest-all.cc" -o "$work/gtest-all.o" ||
    fail "GoogleTest did not build for Windows"
"${compiler[@]}" "${flags[@]}" -Wall -Wextra -Werror -static -o "$work/worker_rest_tests.exe" \
    "$root/tests/engine/WorkerRestEventTests.cpp" "$root/engine/WorkerRest.cpp" "$work/gtest-all.o" "$gtest/src/gtest_main.cc" ||
    fail "the worker rest tests did not build for Windows"

msg=$(ready_prefix) || fail "$msg"
wine "$work/worker_rest_tests.exe" --gtest_brief=1 || fail "the worker rest tests failed under Wine"
