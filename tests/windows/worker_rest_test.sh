#!/usr/bin/env bash
# The worker's rest on Windows: the same cases as on Linux (tests/engine/WorkerRestEventTests.cpp), built
# with the cross-compiler against GoogleTest's sources and run under Wine, where the rest waits on
# a native event.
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

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k 2>/dev/null || true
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

wineboot --init > /dev/null 2>&1 || fail "wine could not create its prefix"
wineserver -w
wine "$work/worker_rest_tests.exe" --gtest_brief=1 || fail "the worker rest tests failed under Wine"
