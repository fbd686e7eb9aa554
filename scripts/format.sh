#!/usr/bin/env bash
# Formats the C++ sources with the repository's .clang-format.
#   scripts/format.sh           rewrites the files that differ
#   scripts/format.sh --check   only lists them and fails when there is any
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- 'src/*.h' 'src/*.cpp' 'tests/*.h' \
    'tests/*.cpp' 'bench/*.h' 'bench/*.cpp' 'tools/*.h' 'tools/*.cpp' | sort -u)
[ ${#files[@]} -gt 0 ] || exit 0
if [ "${1:-}" = "--check" ]; then
    mapfile -t differ < <(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -I{} \
        sh -c '[ ! -f "$1" ] || clang-format --style=file "$1" | cmp -s - "$1" || echo "$1"' _ {})
    if [ ${#differ[@]} -gt 0 ]; then
        printf 'format: not formatted: %s\n' "${differ[@]}" >&2
        echo "format: run scripts/format.sh" >&2
        exit 1
    fi
    echo "format: ${#files[@]} files checked"
else
    existing=()
    for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
    printf '%s\0' "${existing[@]}" | xargs -0 -P "$(nproc)" -n 20 clang-format --style=file -i
fi
