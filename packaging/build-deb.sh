#!/usr/bin/env bash
# Builds the tool (Release) and its Debian package, which it leaves in dist/.
# Usage: packaging/build-deb.sh [build folder, default build]
# Needs dpkg-dev for the package's library dependencies; installs it when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

folder=${1:-build}

tools/setup/install-packages.sh --program dpkg-dev

cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
# CPack installs from the whole build, so everything is brought up to date first.
cmake --build "$folder"

dist=$PWD/dist
mkdir -p "$dist"
(cd "$folder" && cpack -G DEB -D CPACK_OUTPUT_FILE_PREFIX="$dist" > /dev/null)
echo "dist/bootloader_$(sed -n 's/^project(bootloader VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)_$(dpkg --print-architecture).deb"
