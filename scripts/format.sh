#!/usr/bin/env bash
# Formats the C and C++ sources with the tree's .clang-format:
#   scripts/format.sh          rewrite every tracked source in place
#   scripts/format.sh --check  list the files that differ, exit 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
    bad=0
    for f in "${files[@]}"; do
        if ! "$fmt" "$f" | cmp -s - "$f"; then echo "$f"; bad=1; fi
    done
    exit $bad
fi
"$fmt" -i "${files[@]}"
