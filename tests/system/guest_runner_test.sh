#!/usr/bin/env bash
# The guest runner without what it needs: each missing piece fails the run with status 125 and names
# the cause, before any guest boots; none passes by skipping. Each case runs with a PATH of this
# machine's commands (/usr/bin) less one, or with one replaced by a stand-in that fails as a machine
# without it would; the last ones with a cache that lacks the kernel package or holds a broken one.
# Usage: guest_runner_test.sh
set -euo pipefail

runner=$(cd "$(dirname "$0")/../.." && pwd)/tools/guest/run-in-guest.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
echo 'echo the script ran' > "$work/script.sh"

# A bin folder with every command of this machine, changed by NAME REPLACEMENT pairs: NAME left out,
# or, when REPLACEMENT (a script body) is given, NAME is that script.
bin_with() {
    local bin
    bin=$(mktemp -d "$work/bin.XXXXXX")
    ln -s /usr/bin/* "$bin/"
    while [[ $# -ge 2 ]]; do
        rm "$bin/$1"
        if [[ -n "$2" ]]; then
            printf '#!/bin/sh\n%s\n' "$2" > "$bin/$1"
            chmod +x "$bin/$1"
        fi
        shift 2
    done
    echo "$bin"
}

# Runs the runner with this PATH and cache folder: it must end with status 125 before the script
# ran, saying EXPECTED.
expect_refusal() { # WHAT PATH CACHE EXPECTED
    local what=$1 path=$2 cache=$3 expected=$4 status=0
    rm -rf "$work/results"
    PATH=$path "$runner" --cache "$cache" --results "$work/results" -- "$work/script.sh" > "$work/out.txt" 2>&1 || status=$?
    [[ $status -eq 125 ]] || fail "$what: the runner ended with status $status: $(cat "$work/out.txt")"
    grep -qF "$expected" "$work/out.txt" || fail "$what: the runner said: $(cat "$work/out.txt")"
    ! grep -q "the script ran" "$work/results/guest-output.txt" 2> /dev/null || fail "$what: the script ran"
    echo "ok: $what: $(tail -n 1 "$work/out.txt")"
}

cases=(
    "qemu-system-x86_64||qemu-system-x86_64 is not installed (Debian package qemu-system-x86"
    "apt-cache|exit 100|apt-cache does not know linux-image-amd64: run apt-get update, then tools/setup/fetch-for-tests.sh"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name replacement expected <<< "$entry"
    # An empty cache: the kernel would be needed.
    expect_refusal "without $name" "$(bin_with "$name" "$replacement")" "$work/cache-$name" "$expected"
done

# The kernel package: named by a stand-in apt-cache, so that the cases need no apt lists; apt-get,
# should the runner try to download after all, leaves a mark.
package=linux-image-0.0-0-amd64
kernel_bin=$(bin_with apt-cache "printf 'linux-image-amd64\n  Depends: $package\n'" \
    apt-get "touch '$work/apt-get-ran'; exit 100")
expect_refusal "without the kernel package" "$kernel_bin" "$work/cache-empty" \
    "the kernel package $package is not in $work/cache-empty: tools/setup/fetch-for-tests.sh fetches it"
[[ ! -e "$work/apt-get-ran" ]] || fail "without the kernel package the runner ran apt-get"
mkdir -p "$work/cache-broken"
echo 'not a package' > "$work/cache-broken/$package.deb"
expect_refusal "with a broken kernel package" "$kernel_bin" "$work/cache-broken" \
    "dpkg-deb could not unpack $work/cache-broken/$package.deb"
[[ ! -e "$work/apt-get-ran" ]] || fail "with a broken kernel package the runner ran apt-get"
