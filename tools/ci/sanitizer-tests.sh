#!/usr/bin/env bash
# Builds the tests with a sanitizer in a folder of its own (CMakePresets.json: asan, tsan) and runs
# those a sanitizer can see into: every test but the checks of the tree and the builds, the browser
# page, the guest kernel and the guides, which the release build runs.
# Usage: tools/ci/sanitizer-tests.sh asan|tsan
set -euo pipefail
cd "$(dirname "$0")/../.."

preset=${1:?usage: sanitizer-tests.sh asan|tsan}

cmake --preset "$preset" > /dev/null
cmake --build --preset "$preset"

ctest_cmd=(ctest --preset "$preset")
if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s '-screen 0 1024x768x24' "${ctest_cmd[@]}"
fi
exec "${ctest_cmd[@]}"
