#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ source differs from what clang-format makes of it.
# Fix with: git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
set -euo pipefail
clang_format=${1:-clang-format}
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h')
((${#files[@]})) || { echo "check_format: no C++ sources found" >&2; exit 1; }
"$clang_format" --dry-run --Werror "${files[@]}"
echo "check_format: ${#files[@]} files formatted"
