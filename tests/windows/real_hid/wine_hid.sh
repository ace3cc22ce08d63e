# shellcheck shell=bash source-path=SCRIPTDIR
# Sourced by the scripts that reach emulated units through Wine's own HID stack with the shipped
# hidapi.dll (tests/windows/real_hid_test.sh, msi_test.sh, bench/windows/round_trip_floor.sh). The
# caller exports WINEPREFIX (its own, or the one shared by CI's tests: ../wine_prefix.sh) and
# WINEDLLOVERRIDES='mscoree,mshtml=;cfgmgr32=n', and runs under an X display.

real_hid_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../wine_prefix.sh
source "$real_hid_dir/../wine_prefix.sh"

# Wine 8.0 lacks four configuration-manager calls that hidapi lists units with. They are ours
# (cfgmgr32_standin.c); every other export of Wine's own cfgmgr32 is forwarded to SetupAPI, where
# Wine implements them, read from the installed Wine so the list matches its version.
# Usage: build_cfgmgr32_standin <folder the dll goes to> <scratch folder>; prints the cause on failure.
build_cfgmgr32_standin() {
    local own_calls=(CM_Get_Device_Interface_PropertyW CM_Get_Device_Interface_List_SizeW
        CM_Get_Device_Interface_ListW CM_Locate_DevNodeW)
    local wine_cfgmgr32 def=$2/cfgmgr32.def
    wine_cfgmgr32=$(find /usr/lib /usr/lib64 /usr/local/lib /opt -path '*/x86_64-windows/cfgmgr32.dll' -print -quit 2>/dev/null || true)
    if [[ -z "$wine_cfgmgr32" ]]; then
        echo "Wine's 64-bit cfgmgr32.dll not found (install wine64)"
        return 1
    fi
    {
        echo "LIBRARY cfgmgr32.dll"
        echo "EXPORTS"
        printf '    %s\n' "${own_calls[@]}"
        x86_64-w64-mingw32-objdump -p "$wine_cfgmgr32" |
            sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] \([A-Za-z0-9_]*\)$/\1/p' |
            grep -vxF -f <(printf '%s\n' "${own_calls[@]}") |
            sed 's/.*/    &=setupapi.&/'
    } > "$def"
    # hidapi also resolves these two, and fails hid_init without them.
    local forwarded
    for forwarded in CM_Get_Parent CM_Get_DevNode_PropertyW; do
        if ! grep -qx "    $forwarded=setupapi.$forwarded" "$def"; then
            echo "$forwarded is not among the exports read from $wine_cfgmgr32"
            return 1
        fi
    done
    if ! x86_64-w64-mingw32-gcc -std=c11 -O2 -Wall -Wextra -Werror -shared -o "$1/cfgmgr32.dll" \
        "$real_hid_dir/cfgmgr32_standin.c" "$def" -lsetupapi -lole32; then
        echo "the stand-in cfgmgr32.dll did not build"
        return 1
    fi
}

# A fresh prefix with winebus' SDL back end off, or its hidraw back end never starts.
# Prints the cause on failure.
create_hid_prefix() {
    create_prefix && turn_off_sdl
}

# The prefix for a test through Wine's HID stack: a fresh one as above, or the shared one readied, its
# SDL back end turned off unless its registry says so already (a Wine session just to set it again
# takes seconds, and CI makes the shared one with create_hid_prefix).
# Prints the cause on failure.
ready_hid_prefix() {
    ready_prefix || return 1
    sdl_off_in_registry || turn_off_sdl
}

# The registry file is current once the prefix's server has ended.
sdl_off_in_registry() {
    awk '/^\[/ { inside = index($0, "[System\\\\CurrentControlSet\\\\Services\\\\winebus]") == 1 }
        inside && $0 == "\"Enable SDL\"=dword:00000000" { found = 1 }
        END { exit !found }' "$WINEPREFIX/system.reg" 2> /dev/null
}

turn_off_sdl() {
    if ! wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f \
        > /dev/null 2>&1; then
        echo "could not turn off winebus' SDL back end"
        return 1
    fi
    wineserver -w
}

# Wine's driver opens the units' nodes only if it starts under the runner (umockdev's preload and
# its environment), so no Wine process may be left from before; each session ends inside the
# runner too, or its driver outlives the nodes. A unit's node may become the driver's controlling
# terminal, whose hang-up at an unplug would end it: hence SIGHUP ignored.
# Usage: <runner> [options] -- sh -c "$in_wine_session" sh <program.exe> [arguments...]
# shellcheck disable=SC2034 # used by the scripts that source this file
in_wine_session='trap "" HUP; wine "$@"; s=$?; wineserver -k; exit $s'
fresh_session() {
    wineserver -k 2>/dev/null || true
    wineserver -w
}
