# shellcheck shell=bash
# What the guest boots, in one place for the runner (run-in-guest.sh) and for the set-up that fetches
# it (tools/setup/fetch-for-tests.sh): the kernel package linux-image-amd64 depends on today, kept as
# PACKAGE.deb in .cache/guest of this clone (ignored by git). Sourced; reads apt's local lists only.

# The two names are read by the scripts that source this file, where ShellCheck does not look.
# shellcheck disable=SC2034
{
    guest_kernel_cache=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/.cache/guest
    guest_kernel_fetch_command=tools/setup/fetch-for-tests.sh
}

# The package's name, or nothing when apt's lists do not know linux-image-amd64.
guest_kernel_package() {
    apt-cache depends linux-image-amd64 2> /dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1
}
