#!/usr/bin/env bash
# Fails when any C++ source of ours differs from what .clang-format makes of it, and names the files.
# The framework is not in this tree and generated sources live in build folders, so every tracked
# C++ file is ours. Fix with: clang-format -i $(git ls-files '*.h' '*.cpp')
set -euo pipefail
cd "$(dirname "$0")/../.."

# The style file is written for Debian 12's clang-format (14); another version may disagree.
tools/setup/install-packages.sh clang-format

mapfile -t sources < <(git ls-files '*.h' '*.hpp' '*.c' '*.cpp')
unformatted=()
for source in "${sources[@]}"; do
    clang-format --dry-run --Werror "$source" > /dev/null 2>&1 || unformatted+=("$source")
done

if [[ ${#unformatted[@]} -gt 0 ]]; then
    echo "Not formatted as .clang-format asks (clang-format -i <file> fixes it):"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
fi
echo "All ${#sources[@]} C++ sources are formatted."
