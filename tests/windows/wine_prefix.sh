# shellcheck shell=bash
# Sourced by the Windows tests that run programs under Wine. Making a prefix takes 10-40 s, so CI's
# Windows stage (tools/ci/windows-test.sh) makes one and names it in WINDOWS_TEST_PREFIX, and the tests
# that need no fresh prefix of their own run in it one after another; run alone, a test makes a
# private one. Not WINEPREFIX itself: one set in a user's shell names their own Wine, whose processes
# these tests end. The caller exports WINEPREFIX=${WINDOWS_TEST_PREFIX:-<its own folder>/prefix} and
# WINEDLLOVERRIDES with mscoree and mshtml off (else wineboot offers to install Mono and Gecko).

# True when WINEPREFIX is the prefix shared by CI's tests.
in_shared_prefix() { [[ -n "${WINDOWS_TEST_PREFIX:-}" && "$WINEPREFIX" == "$WINDOWS_TEST_PREFIX" ]]; }

# Makes a fresh prefix at WINEPREFIX. Prints the cause on failure.
create_prefix() {
    # A file, not a pipe: the processes wineboot leaves running would hold a pipe open.
    local output
    output=$(mktemp)
    if ! wineboot --init > "$output" 2>&1; then
        echo "wine could not create its prefix (wineboot --init failed): $(tail -n 5 "$output")"
        rm -f "$output"
        return 1
    fi
    rm -f "$output"
    wineserver -w
}

# Readies WINEPREFIX for a test: makes the private prefix, or, in the shared one, ends whatever an
# earlier test left running there (its Wine programs would still see that test's X display).
# Prints the cause on failure.
ready_prefix() {
    if in_shared_prefix; then
        if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
            echo "WINDOWS_TEST_PREFIX names no Wine prefix: $WINEPREFIX"
            return 1
        fi
        end_prefix_processes
        return 0
    fi
    create_prefix
}

# On the way out: ends every process in the prefix and waits for its server to go, so the next test
# in a shared prefix starts a server of its own, with its own environment and display.
end_prefix_processes() {
    wineserver -k 2> /dev/null || true
    wineserver -w 2> /dev/null || true
}
