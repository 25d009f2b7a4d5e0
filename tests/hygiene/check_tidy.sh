#!/usr/bin/env bash
# Fails, naming each finding, when clang-tidy (the checks in .clang-tidy files) finds fault with the
# project's C++ sources that a build compiles, as its compile_commands.json lists them. Generated
# sources are left out, and so are the files a Linux build does not compile (the Windows ones, the
# fuzz targets of their own clang build). One job a core unless JOBS says otherwise.
# Usage: check_tidy.sh <run-clang-tidy> <clang-tidy> <build directory> [source path regex]
# By hand, on some files: tests/hygiene/check_tidy.sh run-clang-tidy-16 clang-tidy-16 build 'src/installer/.*'
set -euo pipefail
(($# >= 3)) || { echo "usage: check_tidy.sh <run-clang-tidy> <clang-tidy> <build directory> [source path regex]" >&2; exit 2; }
run_clang_tidy=$1 clang_tidy=$2 build=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
filter="^$root/(${4:-(src|tests|bench|tools)/.*\.cpp})$"
[ -f "$build/compile_commands.json" ] || { echo "check_tidy: no $build/compile_commands.json" >&2; exit 1; }
log="$build/clang-tidy.log"
# clang 16 names C++23 c++2b, and reports its concepts as older than libstdc++ 12 asks of them before
# it declares std::expected (they are enough for it). Its own compiler warnings are left to the
# build's g++ (-w): they differ from g++'s, and only the checks are asked for here.
if ! "$run_clang_tidy" -clang-tidy-binary "$clang_tidy" -p "$build" -j "${JOBS:-$(nproc)}" -quiet \
  -extra-arg=-std=c++2b -extra-arg=-w \
  -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L "$filter" >"$log" 2>&1; then
  # A header's findings come once for every file that includes it.
  findings=$(grep -E '^[^ ].*:[0-9]+:[0-9]+: (error|warning): ' "$log" | sort -u || true)
  if [ -n "$findings" ]; then
    echo "$findings"
    echo "check_tidy: $(grep -c . <<<"$findings") finding(s); clang-tidy's whole output is in $log" >&2
  else
    grep -E -A3 'Stack dump|Error while processing|^Traceback' "$log" >&2 || tail -n 20 "$log" >&2
    echo "check_tidy: clang-tidy failed without a finding; its whole output is in $log" >&2
  fi
  exit 1
fi
echo "check_tidy: the sources matching $filter are clean"
