#!/usr/bin/env bash
# Cross-builds the Windows programs, checks what their files import and export, runs both under
# Wine against the simulated unit's stand-in hidapi.dll, then with the shipped hidapi.dll through
# Wine's own HID stack against units emulated as hidraw nodes; last, the command line's speed beside
# the floor of that stack, as figures.
set -euo pipefail
cd "$(dirname "$0")/../.."

tools/setup/install-packages.sh wine wine64 mingw-w64
packaging/windows/build.sh
tests/windows/check_symbols.sh dist/windows
tests/windows/wine_smoke_test.sh dist/windows resources/vemox_DIGI_1_33_AES.hex
tests/windows/wine_cli_test.sh dist/windows resources/vemox_DIGI_1_33_AES.hex

# The emulated units' runner is a Linux program: the usual build, that target only.
export CCACHE_BASEDIR=$PWD CCACHE_SLOPPINESS=time_macros
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build --target emulated_unit
tests/windows/real_hid_test.sh dist/windows resources/vemox_DIGI_1_33_AES.hex resources/vemox_FRONT_1_33_AES.hex

# The installer: a release signed with a throwaway certificate, then installed, upgraded and removed under Wine.
tests/windows/sign_test.sh dist/windows build-windows/signed
tests/windows/msi_test.sh build-windows/signed resources/vemox_DIGI_1_33_AES.hex

# The worker's rest on Windows, under Wine.
tests/windows/worker_rest_test.sh

# The command line beside the floor of Wine's HID stack, two rounds: figures only. A benchmark, not a
# check: a round that fails stops it with its cause, and CI goes on.
bench/windows/round_trip_floor.sh dist/windows resources/vemox_DIGI_1_33_AES.hex 2 ||
    echo "the round-trip benchmark stopped early (its cause above): no figures from this run"
