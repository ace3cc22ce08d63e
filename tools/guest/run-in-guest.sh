#!/usr/bin/env bash
# Runs a script inside a QEMU guest that boots Debian's own kernel, so that programs of this machine
# meet a real Linux USB stack: the guest sees the host's root read-only (everything installed and
# built here runs there), a results folder read-write at its host path, and one USB device per
# --unit socket (QEMU's usb-redir device on an xHCI bus; the device side listens on the socket, e.g.
# tools/usbredir's usbredir-unit). No network card. Ends with the script's exit status; its output is
# in RESULTS/guest-output.txt and the guest's console in RESULTS/console.txt.
#
# usage: run-in-guest.sh [--cache DIR] --results DIR [--timeout SECONDS] [--memory MB] [--cpu MODEL] [--unit SOCKET]... -- SCRIPT [ARGS...]
#   --cache DIR    holds the kernel package as tools/setup/fetch-for-tests.sh fetched it (default
#                  .cache/guest of this clone), and the kernel and initramfs made from it
#   --results DIR  made empty, shared with the guest at the same path; SCRIPT runs with it as its folder
#   --cpu MODEL    QEMU's CPU model (default max); QEMU 7.2's TCG faults a user-mode IRETQ when the
#                  guest's kernel has SMAP on, as Wine's system calls return: Wine needs max,-smap
# Anything missing (QEMU, busybox-static, the kernel package) fails the run with its cause: status 125.
# It never downloads: a test's outcome must not hang on an archive answering at that minute.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/guest/kernel-package.sh
source "$here/kernel-package.sh"
cache=$guest_kernel_cache
results=
timeout_s=300
memory_mb=1024
cpu=max
units=()
while [[ $# -gt 0 ]]; do
    case $1 in
        --cache) cache=$2; shift 2 ;;
        --results) results=$2; shift 2 ;;
        --timeout) timeout_s=$2; shift 2 ;;
        --memory) memory_mb=$2; shift 2 ;;
        --cpu) cpu=$2; shift 2 ;;
        --unit) units+=("$2"); shift 2 ;;
        --) shift; break ;;
        *) echo "run-in-guest: unknown option $1" >&2; exit 125 ;;
    esac
done
fail() { echo "run-in-guest: $*" >&2; exit 125; }
[[ -n "$cache" && -n "$results" && $# -ge 1 ]] || fail "usage: run-in-guest.sh [--cache DIR] --results DIR [--timeout S] [--unit SOCKET]... -- SCRIPT [ARGS...]"
script=$(realpath "$1")
# Copied into the results: /tmp and the like are the guest's own, not the host's.
shift
[[ -f "$script" ]] || fail "no script $script"

qemu=$(command -v qemu-system-x86_64) || fail "qemu-system-x86_64 is not installed (Debian package qemu-system-x86; tools/setup/install-packages.sh installs it)"
busybox=/bin/busybox
[[ -x $busybox ]] && ! ldd "$busybox" > /dev/null 2>&1 || fail "no static busybox at /bin/busybox (Debian package busybox-static)"
for tool in apt-cache dpkg-deb gzip; do
    command -v "$tool" > /dev/null || fail "$tool is missing"
done
cache=$(realpath -m "$cache")
# Scratch folders of a run that ends early.
scratch=()
trap 'rm -rf "${scratch[@]}"' EXIT

# The kernel: the image package linux-image-amd64 depends on today, its vmlinuz and the modules the
# guest loads, dependencies first (hidraw and hiddev are built into Debian's kernel); unpacked from the
# fetched package once.
modules=(virtio_ring virtio_pci_modern_dev virtio_pci_legacy_dev virtio virtio_pci 9pnet 9pnet_virtio netfs fscache 9p
    usb-common usbcore xhci-hcd xhci-pci hid usbhid hid-generic)
package=$(guest_kernel_package) || true
[[ -n "$package" ]] || fail "apt-cache does not know linux-image-amd64: run apt-get update, then $guest_kernel_fetch_command"
kernel_dir=$cache/$package
if [[ ! -f "$kernel_dir/vmlinuz" ]]; then
    deb=$cache/$package.deb
    where=
    [[ "$cache" == "$guest_kernel_cache" ]] || where=" into $guest_kernel_cache"
    [[ -f "$deb" ]] || fail "the kernel package $package is not in $cache: $guest_kernel_fetch_command fetches it$where"
    unpack=$(mktemp -d "$cache/unpack.XXXXXX")
    scratch+=("$unpack")
    dpkg-deb -x "$deb" "$unpack/tree" 2> "$unpack/dpkg.log" \
        || fail "dpkg-deb could not unpack $deb ($(tail -n 1 "$unpack/dpkg.log")): delete it and run $guest_kernel_fetch_command"
    mkdir -p "$unpack/kernel/modules"
    cp "$unpack"/tree/boot/vmlinuz-* "$unpack/kernel/vmlinuz"
    for module in "${modules[@]}"; do
        file=$(find "$unpack/tree/lib/modules" -name "$module.ko" -o -name "${module//-/_}.ko" | head -n 1)
        [[ -n "$file" ]] || fail "$package has no module $module"
        cp "$file" "$unpack/kernel/modules/$module.ko"
    done
    # Another run may have unpacked it meanwhile; either copy will do.
    mv -T "$unpack/kernel" "$kernel_dir" 2> /dev/null || [[ -f "$kernel_dir/vmlinuz" ]] || fail "could not keep the kernel in $kernel_dir"
    rm -rf "$unpack"
fi

# The initramfs: busybox, the modules in load order, and /init; rebuilt when /init changes.
initrd=$cache/initrd-$package-$(sha1sum "$here/guest-init.sh" | cut -c1-12).gz
if [[ ! -f "$initrd" ]]; then
    tree=$(mktemp -d "$cache/initrd.XXXXXX")
    scratch+=("$tree")
    mkdir -p "$tree"/{bin,dev,proc,sys,lib/modules}
    cp "$busybox" "$tree/bin/busybox"
    cp "$here/guest-init.sh" "$tree/init"
    chmod 755 "$tree/init"
    cp "$kernel_dir"/modules/*.ko "$tree/lib/modules/"
    printf '%s\n' "${modules[@]}" > "$tree/modules.order"
    (cd "$tree" && find . | "$busybox" cpio -o -H newc 2> /dev/null | gzip -1 > "$initrd.tmp") || fail "could not build the initramfs"
    mv "$initrd.tmp" "$initrd"
    rm -rf "$tree"
fi

mkdir -p "$results"
results=$(realpath "$results")
find "$results" -mindepth 1 -maxdepth 1 -name 'guest-*' -exec rm -rf {} +
# The script runs from the results folder with its arguments as given here.
cp "$script" "$results/guest-script.sh"
{
    echo "cd $(printf '%q' "$results")"
    printf 'exec /bin/bash %q' "$results/guest-script.sh"
    printf ' %q' "$@"
    echo
} > "$results/guest-run.sh"

# Fifteen USB 2 ports: room for every unit a test plugs in.
usb=(-device "qemu-xhci,id=xhci,p2=15,p3=1")
index=0
for socket in "${units[@]}"; do
    [[ -S "$socket" ]] || fail "no device listening on $socket: start the device side first"
    usb+=(-chardev "socket,id=unit$index,path=$socket" -device "usb-redir,chardev=unit$index,bus=xhci.0")
    index=$((index + 1))
done

started=$(date +%s.%N)
status=0
timeout --kill-after=10 "$timeout_s" "$qemu" -M q35 -accel tcg -cpu "$cpu" -smp 1 -m "$memory_mb" -nodefaults -nic none \
    -display none -no-reboot -serial "file:$results/console.txt" -monitor none \
    -kernel "$kernel_dir/vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 quiet panic=-1 guest.results=$results" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$results,mount_tag=results,security_model=none,multidevs=remap" \
    "${usb[@]}" > "$results/qemu.txt" 2>&1 || status=$?
awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "guest_seconds=%.1f\n", b - a }' > "$results/timing.txt"
[[ $status -ne 124 && $status -ne 137 ]] || fail "the guest did not end within $timeout_s s (console: $results/console.txt)"
[[ $status -eq 0 ]] || fail "QEMU ended with status $status: $(tail -n 5 "$results/qemu.txt")"
[[ -f "$results/guest-status" ]] || fail "the guest ended without the script's status: $(tail -n 15 "$results/console.txt")"
exit "$(cat "$results/guest-status")"
