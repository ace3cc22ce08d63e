#!/usr/bin/env bash
# The browser page and its WebAssembly core in Debian's Chromium against a fake WebHID unit answered
# by the simulated unit's model. Builds the web module (emscripten) when needed, installs the
# pinned Playwright and axe-core from the committed lockfile, and runs web/tests.
# Usage: web_browser_test.sh SOURCE_DIR WEB_BUILD_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
web_build=$2

# Debian's emcc finds its JavaScript helpers only here.
export NODE_PATH=/usr/share/nodejs
[[ -f "$web_build/build.ninja" ]] || nice emcmake cmake -S "$source_dir/web" -B "$web_build" -G Ninja > /dev/null
nice cmake --build "$web_build" -j2
web_build=$(cd "$web_build" && pwd)

cd "$source_dir/web/tests"
# The browser is Debian's chromium, never a download.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --no-audit --no-fund --loglevel=error

# Chromium writes its configuration folder even with a temporary profile.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
export PLAYWRIGHT_OUTPUT_DIR=$work/results
export ROOT_DIR=$source_dir WEB_BUILD_DIR=$web_build
exec nice npx --no-install playwright test
