#!/usr/bin/env bash
# Cross-builds the Windows programs, checks what their files import and export, and runs both under
# Wine against the simulated unit's stand-in hidapi.dll.
set -euo pipefail
cd "$(dirname "$0")/../.."

tools/setup/install-packages.sh wine wine64
packaging/windows/build.sh
tests/windows/check_symbols.sh dist/windows
tests/windows/wine_smoke_test.sh dist/windows resources/vemox_DIGI_1_33_AES.hex
tests/windows/wine_cli_test.sh dist/windows resources/vemox_DIGI_1_33_AES.hex
