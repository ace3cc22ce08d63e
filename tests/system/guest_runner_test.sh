#!/usr/bin/env bash
# The guest runner without what it needs: each missing piece fails the run with status 125 and names
# the cause, before any guest boots; none passes by skipping. Each case runs with a PATH of this
# machine's commands (/usr/bin) less one, or with one replaced by a stand-in that fails as a machine without it would.
# Usage: guest_runner_test.sh
set -euo pipefail

runner=$(cd "$(dirname "$0")/../.." && pwd)/tools/guest/run-in-guest.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
echo 'echo the script ran' > "$work/script.sh"

# A bin folder with every command of this machine except NAME, and REPLACEMENT (a script body) as NAME if given.
bin_without() {
    local bin=$work/bin-$1
    rm -rf "$bin"
    mkdir -p "$bin"
    ln -s /usr/bin/* "$bin/"
    rm "$bin/$1"
    if [[ -n "${2:-}" ]]; then
        printf '#!/bin/sh\n%s\n' "$2" > "$bin/$1"
        chmod +x "$bin/$1"
    fi
    echo "$bin"
}

cases=(
    "qemu-system-x86_64||qemu-system-x86_64 is not installed (Debian package qemu-system-x86"
    "apt-cache|exit 100|apt-cache does not know linux-image-amd64: run apt-get update"
    "apt-get|echo 'E: Unable to locate package' >&2; exit 100|failed: E: Unable to locate package"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name replacement expected <<< "$entry"
    status=0
    # An empty cache: the kernel must be fetched.
    PATH=$(bin_without "$name" "$replacement") "$runner" --cache "$work/cache-$name" --results "$work/results" \
        -- "$work/script.sh" > "$work/out.txt" 2>&1 || status=$?
    [[ $status -eq 125 ]] || fail "without $name the runner ended with status $status: $(cat "$work/out.txt")"
    grep -qF "$expected" "$work/out.txt" || fail "without $name the runner said: $(cat "$work/out.txt")"
    ! grep -q "the script ran" "$work/results/guest-output.txt" 2> /dev/null || fail "without $name the script ran"
    echo "ok: without $name: $(tail -n 1 "$work/out.txt")"
done
