#!/bin/busybox sh
# busybox's ash: ShellCheck checks it as dash, the nearest shell it knows.
# shellcheck shell=dash
# /init of the guest's initramfs: loads the few modules the guest needs (virtio and 9p for the shared
# folders, xHCI and USB HID for the unit), mounts the host's root read-only with tmpfs over the places
# programs write to, mounts the results share at its host path, runs the test script there and powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in $(cat /modules.order); do
    insmod "/lib/modules/$module.ko" || echo "guest: insmod $module failed"
done

results=$(sed -n 's/.*guest.results=\([^ ]*\).*/\1/p' /proc/cmdline)
mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288,cache=loose,ro hostroot /host || echo "guest: no host root"
for place in tmp run root var/tmp var/log home var/lib/xkb; do
    # A project checked out in one of these places (a clone under /tmp) stays visible, read-only.
    kept=
    case "$results/" in
        /$place/*/*)
            kept=${results#/$place/}
            kept=${kept%%/*}
            mkdir -p /kept
            mount -o bind "/host/$place/$kept" /kept
            ;;
    esac
    mount -t tmpfs tmpfs "/host/$place"
    if [ -n "$kept" ]; then
        mkdir -p "/host/$place/$kept"
        mount -o move /kept "/host/$place/$kept"
    fi
done
mount -t devtmpfs devtmpfs /host/dev
mkdir -p /host/dev/pts /host/dev/shm
mount -t devpts devpts /host/dev/pts
mount -t tmpfs tmpfs /host/dev/shm
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 results "/host$results" || echo "guest: no results share"

# The host's clock is the guest's: timestamps in the results compare with the host's.
chroot /host /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root TMPDIR=/tmp \
    /bin/bash "$results/guest-run.sh" > "/host$results/guest-output.txt" 2>&1
echo $? > "/host$results/guest-status"
sync
umount "/host$results"
poweroff -f
