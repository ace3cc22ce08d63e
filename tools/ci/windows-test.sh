#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Cross-builds the Windows programs, checks what their files import and export, runs both under
# Wine against the simulated unit's stand-in hidapi.dll, then with the shipped hidapi.dll through
# Wine's own HID stack against units emulated as hidraw nodes; then the signed installer and the
# worker's rest. The command line's speed beside the floor of that stack is a benchmark, run by hand:
# bench/windows/round_trip_floor.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."

tools/setup/install-packages.sh wine wine64 mingw-w64
packaging/windows/build.sh
tests/windows/check_symbols.sh dist/windows

# One Wine prefix, made once, for every test below but the installer's, which installs into a fresh
# prefix of its own: making one takes 10-40 s. The tests take turns in it, and each ends the prefix's
# processes and removes its own files before the next starts (tests/windows/wine_prefix.sh).
shared=$(mktemp -d)
export WINDOWS_TEST_PREFIX=$shared/prefix
trap 'WINEPREFIX=$WINDOWS_TEST_PREFIX wineserver -k 2> /dev/null || true; rm -rf "$shared"' EXIT
# shellcheck source=../../tests/windows/real_hid/wine_hid.sh
source tests/windows/real_hid/wine_hid.sh
started=$SECONDS
msg=$(export WINEPREFIX=$WINDOWS_TEST_PREFIX WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='; create_hid_prefix) ||
    { echo "FAIL: $msg" >&2; exit 1; }
echo "the tests' Wine prefix made in $((SECONDS - started)) s"

tests/windows/wine_smoke_test.sh dist/windows resources/vemox_DIGI_1_33_AES.hex
tests/windows/wine_cli_test.sh dist/windows resources/vemox_DIGI_1_33_AES.hex

# The emulated units' runner is a Linux program: the usual build, that target only.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build --target emulated_unit
tests/windows/real_hid_test.sh dist/windows resources/vemox_DIGI_1_33_AES.hex resources/vemox_FRONT_1_33_AES.hex

# The installer: a release signed with a throwaway certificate, then installed, upgraded and removed under Wine.
tests/windows/sign_test.sh dist/windows build-windows/signed
tests/windows/msi_test.sh build-windows/signed resources/vemox_DIGI_1_33_AES.hex

# The worker's rest on Windows, under Wine.
tests/windows/worker_rest_test.sh
