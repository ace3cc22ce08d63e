#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each one briefly from the seeds
# under tests/fuzz/corpus; any crash, sanitizer report, time-out or broken invariant fails the run.
# The seeds are copied to a temporary folder first, so the committed corpus never changes.
#
# Usage: tools/ci/fuzz-smoke.sh [seconds per target, default 20; 0 only builds]
#
# A longer session on one target, keeping what it learns in a corpus of your own:
#   tools/ci/fuzz-smoke.sh 0
#   mkdir -p ~/fuzz/simulated_unit && cp tests/fuzz/corpus/simulated_unit_fuzz/* ~/fuzz/simulated_unit/
#   build-fuzz/tests/fuzz/simulated_unit_fuzz -max_total_time=3600 -timeout=10 \
#       -print_final_stats=1 ~/fuzz/simulated_unit
# (the targets: the fuzz build preset in CMakePresets.json; add -jobs=N -workers=N to use more cores). A failing input is written as crash-*, timeout-* or leak-* in the current
# folder (here: build-fuzz/fuzz-artifacts/<target>/); run the target with that file alone to replay it.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-20}
folder=build-fuzz

# The usual build packages, then clang and its libFuzzer and sanitizer runtimes.
tools/setup/install-packages.sh clang libclang-rt-14-dev

# The whole project is configured with the address sanitizer too, as the fuzzing targets are.
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz
targets=()
for program in "$folder"/tests/fuzz/*_fuzz; do
    targets+=("$(basename "$program")")
done

[[ "$seconds" -gt 0 ]] || exit 0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One target's run from a copy of its seeds: its log in $work/TARGET.log, its status in
# $work/TARGET.status.
fuzz_one() {
    local target=$1 status=0
    local corpus=$work/$target artifacts=$PWD/$folder/fuzz-artifacts/$target
    mkdir -p "$corpus" "$artifacts"
    cp tests/fuzz/corpus/"$target"/* "$corpus"/
    "$folder/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" 2> "$work/$target.log" || status=$?
    echo "$status" > "$work/$target.status"
}

# Two at a time: each fuzzer keeps one core busy, and the machines running this have two.
running=0
for target in "${targets[@]}"; do
    if ((running == 2)); then
        wait -n || true
        running=$((running - 1))
    fi
    fuzz_one "$target" &
    running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
    echo "== $target: ${seconds}s"
    if [[ "$(cat "$work/$target.status" 2> /dev/null)" != 0 ]]; then
        tail -n 60 "$work/$target.log" 2> /dev/null || echo "$target did not start"
        failed+=("$target")
    else
        grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' "$work/$target.log" || true
    fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "Fuzz smoke run failed: ${failed[*]} (inputs under $folder/fuzz-artifacts/)"
    exit 1
fi
echo "Fuzz smoke run passed."
