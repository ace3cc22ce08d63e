#!/usr/bin/env bash
# Fetches what two tests would otherwise download as they run, so that no test's outcome depends on an
# archive or registry answering at that minute; the tests only check it is here and fail naming this
# script when it is not. Does nothing, and needs no network, when both are here and current:
#   - the kernel the guest boots (tools/guest/run-in-guest.sh): the package linux-image-amd64 depends on
#     in apt's lists today, as .cache/guest/PACKAGE.deb (older ones there are removed);
#   - the browser test's npm packages (tests/system/web_browser_test.sh): npm ci into web/tests/node_modules,
#     with node_modules/.package-lock.sha256 holding the hashes of the package files it came from.
# Apart from install-packages.sh, which installs Debian packages as root and also serves the program's
# own build: only the test suite needs these, and they are fetched as the user who runs it (root or sudo
# only to refresh apt's lists). Runs after install-packages.sh, which brings npm.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tools/guest/kernel-package.sh
source tools/guest/kernel-package.sh

fail() { echo "fetch-for-tests: $*" >&2; exit 1; }
scratch=()
trap 'rm -rf "${scratch[@]}"' EXIT

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
refresh_lists() {
    echo "Refreshing apt's package lists"
    "${sudo[@]}" apt-get update -qq
}

# Downloads PACKAGE as $guest_kernel_cache/PACKAGE.deb; its output goes to $download_log.
download_kernel() {
    local download
    download=$(mktemp -d "$guest_kernel_cache/download.XXXXXX")
    scratch+=("$download")
    download_log=$download/apt.log
    (cd "$download" && apt-get download "$1") > "$download_log" 2>&1 || return 1
    mv "$download"/*.deb "$guest_kernel_cache/$1.deb"
}

kernel() {
    local package entry
    package=$(guest_kernel_package) || true
    if [[ -z "$package" ]]; then
        refresh_lists
        package=$(guest_kernel_package) || true
        [[ -n "$package" ]] || fail "apt-cache does not know linux-image-amd64, even after apt-get update"
    fi
    [[ -f "$guest_kernel_cache/$package.deb" ]] && return 0

    mkdir -p "$guest_kernel_cache"
    echo "Fetching $package, the guest's kernel (about 70 MB), into $guest_kernel_cache"
    if ! download_kernel "$package"; then
        # Lists older than the archive name a kernel it no longer has: once more with fresh ones.
        refresh_lists
        package=$(guest_kernel_package) || true
        [[ -n "$package" ]] || fail "apt-cache does not know linux-image-amd64 after apt-get update"
        [[ -f "$guest_kernel_cache/$package.deb" ]] || download_kernel "$package" \
            || fail "apt-get download $package failed: $(tail -n 3 "$download_log")"
    fi
    # Only today's kernel is kept, with what the runner unpacked and built from it.
    for entry in "$guest_kernel_cache"/linux-image-* "$guest_kernel_cache"/initrd-linux-image-*; do
        [[ -e "$entry" ]] || continue
        case ${entry##*/} in
            "$package" | "$package.deb" | "initrd-$package-"*) ;;
            *) rm -rf "$entry" ;;
        esac
    done
}

npm_packages() {
    cd web/tests
    sha256sum --status -c node_modules/.package-lock.sha256 2> /dev/null && return 0
    command -v npm > /dev/null || fail "npm is not installed: tools/setup/install-packages.sh installs it"
    echo "Installing the browser test's npm packages (web/tests/package-lock.json) into web/tests/node_modules"
    # The browser is Debian's chromium, never a download.
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error \
        || fail "npm ci in web/tests failed (above)"
    sha256sum package.json package-lock.json > node_modules/.package-lock.sha256
}

kernel
(npm_packages)
