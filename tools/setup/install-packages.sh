#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when any is missing.
# With --program first, only what building and running the program (and its package) needs: no
# GoogleTest, Google Benchmark, browser or X test tools. Further packages a caller needs can be
# given as arguments.
set -euo pipefail

program_only=0
if [[ "${1:-}" == "--program" ]]; then
    program_only=1
    shift
fi

# The program, its package's icons (ImageMagick) and the emulated unit (umockdev). The tests add the
# unit on an emulated USB bus and the QEMU guest that runs the tool on Debian's own kernel.
packages=(
    g++ cmake ninja-build pkg-config ccache
    juce-modules-source libhidapi-dev libhidapi-hidraw0
    libfreetype-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxrender-dev
    libpng-dev libjpeg-dev zlib1g-dev fonts-dejavu-core imagemagick
    umockdev libumockdev-dev
)
if [[ $program_only -eq 0 ]]; then
    packages+=(
        libgtest-dev libgmock-dev libbenchmark-dev
        xvfb xauth xdotool x11-utils openbox wmctrl tesseract-ocr tesseract-ocr-eng
        srecord python3-intelhex python3-jsonschema sqlite3 jq optipng
        chromium emscripten
        qemu-system-x86 busybox-static libusbredirparser-dev udev
    )
    # npm comes with Debian's npm package, or bundled with a Node.js from elsewhere that conflicts with it.
    command -v npm > /dev/null || packages+=(npm)
fi
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
