#!/usr/bin/env bash
# The Windows programs (the window and the command line) must run from their own folder on a PC that
# has no MinGW: each may import only system DLLs and hidapi.dll, and each hidapi.dll shipped (the real
# one and the simulated unit's stand-in) must export every hidapi function either program imports, or
# Windows refuses to start it.
# Usage: check_symbols.sh <folder made by packaging/windows/build.sh>
set -euo pipefail

dist=$1
objdump=x86_64-w64-mingw32-objdump
fail() { echo "FAIL: $*" >&2; exit 1; }

imported_dlls() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u; }

# Functions imported from one DLL: the lines after its "DLL Name" up to the next blank line.
imported_from() {
    "$objdump" -p "$1" | awk -v dll="$2" '
        tolower($0) ~ "dll name: " dll "$" { inside = 1; next }
        inside && /^[[:space:]]*$/ { inside = 0 }
        inside && NF >= 3 && $1 ~ /^[0-9a-f]+$/ { print $NF }' | sort -u
}

exported() {
    "$objdump" -p "$1" | awk '
        /\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
        inside && /^[[:space:]]*$/ { inside = 0 }
        inside { print $NF }' | sort -u
}

# The runtimes that come with MinGW and are not on a Windows PC.
runtime_dlls='^(libstdc\+\+-6|libgcc_s_.*|libwinpthread-1|libgomp-1|libssp-0|libatomic-1)\.dll$'

programs=("$dist/bootloader.exe" "$dist/bootloader-cli.exe")
for binary in "${programs[@]}" "$dist/hidapi.dll" "$dist/simulated-unit/hidapi.dll"; do
    [[ -f "$binary" ]] || fail "missing $binary"
    dlls=$(imported_dlls "$binary")
    [[ -n "$dlls" ]] || fail "$binary: no imports found (objdump output not understood)"
    if grep -E "$runtime_dlls" <<< "$dlls"; then
        fail "$binary imports a MinGW runtime DLL (above)"
    fi
done

system_dlls='advapi32\.dll|comdlg32\.dll|dxgi\.dll|gdi32\.dll|imm32\.dll|kernel32\.dll|msvcrt\.dll|ole32\.dll|oleaut32\.dll|shell32\.dll|shlwapi\.dll|user32\.dll|version\.dll|wininet\.dll|winmm\.dll|ws2_32\.dll|wsock32\.dll|rpcrt4\.dll|uuid\.dll|winspool\.drv'
for program in "${programs[@]}"; do
    name=$(basename "$program")
    program_dlls=$(imported_dlls "$program")
    unexpected=$(grep -vxE "hidapi\.dll|$system_dlls" <<< "$program_dlls" || true)
    [[ -z "$unexpected" ]] || fail "$name imports DLLs that are neither system DLLs nor hidapi: $unexpected"
    grep -qx 'hidapi.dll' <<< "$program_dlls" || fail "$name does not import hidapi.dll"

    needed=$(imported_from "$program" hidapi.dll)
    [[ -n "$needed" ]] || fail "$name: no functions found imported from hidapi.dll"
    grep -qvx 'hid_[a-z_]*' <<< "$needed" && fail "$name imports unexpected names from hidapi.dll: $(grep -vx 'hid_[a-z_]*' <<< "$needed")"
    for dll in "$dist/hidapi.dll" "$dist/simulated-unit/hidapi.dll"; do
        missing=$(comm -23 <(echo "$needed") <(exported "$dll"))
        [[ -z "$missing" ]] || fail "$dll does not export what $name imports: $missing"
    done

    echo "$name imports $(wc -l <<< "$program_dlls") DLLs, none from MinGW;" \
         "both hidapi.dll export the $(wc -l <<< "$needed") functions it imports: $(tr '\n' ' ' <<< "$needed")"
done
