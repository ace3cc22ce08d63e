#!/usr/bin/env bash
# The browser page and its WebAssembly core in Debian's Chromium against a fake WebHID unit answered
# by the simulated unit's model. Builds the web module (emscripten) when needed and runs web/tests with
# the pinned Playwright and axe-core that tools/setup/fetch-for-tests.sh installed from the committed
# lockfile into web/tests/node_modules; it downloads nothing itself.
# Usage: web_browser_test.sh SOURCE_DIR WEB_BUILD_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
web_build=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
# Before the build, so a missing install shows at once. The set-up stamps the install with the
# hashes of the package files it came from.
[[ -f "$source_dir/web/tests/node_modules/.package-lock.sha256" ]] \
    || fail "no npm packages installed in web/tests/node_modules: run tools/setup/fetch-for-tests.sh"
(cd "$source_dir/web/tests" && sha256sum --status -c node_modules/.package-lock.sha256 2> /dev/null) \
    || fail "web/tests/node_modules was installed from another package.json or package-lock.json: run tools/setup/fetch-for-tests.sh"

# Debian's emcc finds its JavaScript helpers only here.
export NODE_PATH=/usr/share/nodejs
[[ -f "$web_build/build.ninja" ]] || nice emcmake cmake -S "$source_dir/web" -B "$web_build" -G Ninja > /dev/null
nice cmake --build "$web_build" -j2
web_build=$(cd "$web_build" && pwd)

cd "$source_dir/web/tests"
# Chromium writes its configuration folder even with a temporary profile.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
export PLAYWRIGHT_OUTPUT_DIR=$work/results
export ROOT_DIR=$source_dir WEB_BUILD_DIR=$web_build
exec nice node_modules/.bin/playwright test
