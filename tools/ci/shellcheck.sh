#!/usr/bin/env bash
# Fails when ShellCheck warns about any of our shell scripts (*.sh, and the others by their first
# line), and names each finding. .shellcheckrc lets it follow the files a script sources.
set -euo pipefail
cd "$(dirname "$0")/../.."

tools/setup/install-packages.sh shellcheck

scripts=()
while IFS= read -r -d '' file; do
    if [[ "$file" == *.sh ]] || head -n 1 "$file" | grep -qE '^#!.*\b(ba|da)?sh\b'; then
        scripts+=("$file")
    fi
done < <(git ls-files -z)

shellcheck --severity=warning --format=gcc "${scripts[@]}"
echo "All ${#scripts[@]} shell scripts pass ShellCheck."
