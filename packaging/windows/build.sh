#!/usr/bin/env bash
# Cross-builds the Windows programs on Debian 12. Produces, under dist/windows/ (or the folder given
# as the argument):
#   bootloader.exe, bootloader-cli.exe  the window and the command line, ready to copy to a PC
#   hidapi.dll                          the USB HID library both load
#   bootloader-windows-x64.zip          the same three files in one archive
#   bootloader-<version>-x64.msi        the installer of the same three files (msi.sh)
#   simulated-unit/hidapi.dll           stand-in for hidapi.dll: put it beside the program to try it
#                                       without a unit (configured with the same SIMUNIT_* variables)
# The three files and the installer are signed when a code-signing certificate is given (sign.sh
# names the variables); without one they are left unsigned, and the build says so.
# hidapi, libpng and libjpeg are built from Debian's source packages with the same cross-compiler;
# their sources are fetched into build-windows/ and never committed.
# Usage: build.sh [output folder]
set -euo pipefail
dist=$(realpath -m "${1:-$(dirname "$0")/../../dist/windows}")
cd "$(dirname "$0")/../.."
root=$PWD

tools/setup/install-packages.sh mingw-w64 libz-mingw-w64-dev dpkg-dev zip wixl msitools osslsigncode

work=$root/build-windows
sources=$work/sources
deps=$work/deps
toolchain=$root/packaging/windows/mingw-w64.cmake
jobs=$(nproc)
mkdir -p "$sources" "$deps"

# Debian's source packages, fetched through a private apt configuration so that the machine's own
# sources and package lists stay as they are. apt checks every file against the signed archive index.
fetch_sources() {
    local apt=$work/apt
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
    local uri
    uri=$(grep -rhoE '^URIs:[[:space:]]*[^[:space:]]+/debian/?$' /etc/apt/sources.list.d/ 2>/dev/null | head -n 1 | awk '{print $2}' || true)
    [[ -n "$uri" ]] || uri=$(grep -hoE '^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?[^[:space:]]+/debian/?[[:space:]]' /etc/apt/sources.list 2>/dev/null | head -n 1 | awk '{print $NF}' || true)
    [[ -n "$uri" ]] || uri=http://deb.debian.org/debian
    cat > "$apt/sources.sources" <<EOF
Types: deb-src
URIs: $uri
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    local options=(-o "Dir::Etc::sourcelist=$apt/sources.sources" -o Dir::Etc::sourceparts=-
                   -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
                   -o APT::Sandbox::User=root -o Debug::NoLocking=1)
    apt-get "${options[@]}" update -qq
    (cd "$sources" && apt-get "${options[@]}" source --download-only -qq "$@")
}

# Unpacks a fetched source package with Debian's patches applied; prints the folder.
unpack() {
    local dsc folder
    dsc=$(ls "$sources"/"$1"_*.dsc | head -n 1)
    folder=$sources/$1
    if [[ ! -d "$folder" ]]; then
        dpkg-source --no-check -x "$dsc" "$folder" > /dev/null
    fi
    echo "$folder"
}

needed=()
ls "$sources"/hidapi_*.dsc > /dev/null 2>&1 || needed+=(hidapi)
ls "$sources"/libpng1.6_*.dsc > /dev/null 2>&1 || needed+=(libpng1.6)
ls "$sources"/libjpeg-turbo_*.dsc > /dev/null 2>&1 || needed+=(libjpeg-turbo)
[[ ${#needed[@]} -eq 0 ]] || fetch_sources "${needed[@]}"

# hidapi's Windows back end is one C file; the DLL loads hid.dll and cfgmgr32.dll at run time.
if [[ ! -f "$deps/bin/hidapi.dll" ]]; then
    src=$(unpack hidapi)
    mkdir -p "$deps/bin" "$deps/lib" "$deps/include/hidapi"
    x86_64-w64-mingw32-gcc-posix -O2 -shared -static-libgcc -I"$src/hidapi" -I"$src/windows" \
        "$src/windows/hid.c" -o "$deps/bin/hidapi.dll" -Wl,--out-implib,"$deps/lib/libhidapi.dll.a"
    x86_64-w64-mingw32-strip "$deps/bin/hidapi.dll"
    cp "$src/hidapi/hidapi.h" "$deps/include/hidapi/"
fi

# Static libpng and libjpeg: Debian's framework package leaves out the copies the framework bundles.
if [[ ! -f "$deps/lib/libpng16.a" && ! -f "$deps/lib/libpng.a" ]]; then
    src=$(unpack libpng1.6)
    cmake -S "$src" -B "$work/libpng" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -Wno-dev \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
        -DSKIP_INSTALL_FILES=ON > "$work/libpng.log"
    cmake --build "$work/libpng" -j "$jobs" >> "$work/libpng.log"
    cmake --install "$work/libpng" >> "$work/libpng.log"
fi
if [[ ! -f "$deps/lib/libjpeg.a" ]]; then
    src=$(unpack libjpeg-turbo)
    cmake -S "$src" -B "$work/libjpeg" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -Wno-dev \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF > "$work/libjpeg.log"
    cmake --build "$work/libjpeg" -j "$jobs" >> "$work/libjpeg.log"
    cmake --install "$work/libjpeg" >> "$work/libjpeg.log"
    # The framework includes jpegint.h, which is not installed, and declares its own `boolean`
    # through jconfig.h, where a guard for the Windows RPC headers would hide it.
    cp "$src/jpegint.h" "$deps/include/"
    sed -i '/#ifndef __RPCNDR_H__/,/#endif/{/#ifndef __RPCNDR_H__/d;/#endif/d}' "$deps/include/jconfig.h"
fi

# The programs and the stand-in DLL, from the same sources as on Linux.
# The windows preset in CMakePresets.json names the folders: build-windows/app, build-windows/deps.
app=$work/app
[[ -f "$app/CMakeCache.txt" ]] || cmake --preset windows
cmake --build --preset windows -j "$jobs"

# The project's one version, as CMake read it from project().
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$app/CMakeCache.txt")
[[ -n "$version" ]] || { echo "no project version in $app/CMakeCache.txt" >&2; exit 1; }

# Only what this script makes is removed: the folder may be one the caller chose.
rm -rf "$dist/simulated-unit"
rm -f "$dist"/{bootloader.exe,bootloader-cli.exe,hidapi.dll,bootloader-windows-x64.zip} "$dist"/bootloader-*-x64.msi
mkdir -p "$dist/simulated-unit"
x86_64-w64-mingw32-strip -o "$dist/bootloader.exe" "$app/app/bootloader_artefacts/Release/bootloader.exe"
x86_64-w64-mingw32-strip -o "$dist/bootloader-cli.exe" "$app/cli/bootloader-cli.exe"
cp "$deps/bin/hidapi.dll" "$dist/"
x86_64-w64-mingw32-strip -o "$dist/simulated-unit/hidapi.dll" "$app/tools/simunit/hidapi.dll"
# The files are signed before they go into the zip and the installer; the installer after it is built.
packaging/windows/sign.sh "$dist/bootloader.exe" "$dist/bootloader-cli.exe" "$dist/hidapi.dll"
(cd "$dist" && zip -q -X bootloader-windows-x64.zip bootloader.exe bootloader-cli.exe hidapi.dll)
packaging/windows/msi.sh "$dist" "$version" "$dist/bootloader-$version-x64.msi"
packaging/windows/sign.sh "$dist/bootloader-$version-x64.msi"
echo "Windows programs in $dist:"
ls -l "$dist" "$dist/simulated-unit"
