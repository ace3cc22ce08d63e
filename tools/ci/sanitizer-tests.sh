#!/usr/bin/env bash
# Builds the whole test suite with a sanitizer in its own folder and runs it through CTest.
# Usage: tools/ci/sanitizer-tests.sh address|thread
set -euo pipefail
cd "$(dirname "$0")/../.."

kind=${1:?usage: sanitizer-tests.sh address|thread}
folder=build-$kind

# ccache shares objects between clones in other folders when paths are taken relative to here.
export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=time_macros
# -O1 with line tables only: stack traces keep file and line, and the framework compiles in about
# 60 % of the time -O2 -g takes.
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOOTLOADER_SANITIZE="$kind" -DBUILD_TESTING=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" > /dev/null
cmake --build "$folder"

# Any report fails the run. The preloaded simulated unit is itself built with the sanitizer, so the
# runtime need not come first in LD_PRELOAD.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0
export LSAN_OPTIONS=suppressions=$PWD/tools/ci/lsan-suppressions.txt
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/ci/tsan-suppressions.txt

# The browser test runs WebAssembly built by emscripten, which no sanitizer build changes; ./test runs it.
# The guest test boots QEMU for minutes; ./test runs it once, against the release build.
ctest_cmd=(ctest --test-dir "$folder" --output-on-failure -j2 --timeout 900 -E '^(web_browser_test|guest_usb_test)$')
if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s '-screen 0 1024x768x24' "${ctest_cmd[@]}"
fi
exec "${ctest_cmd[@]}"
