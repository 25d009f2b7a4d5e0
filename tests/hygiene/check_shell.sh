#!/usr/bin/env bash
# Fails, naming each finding, when ShellCheck finds fault with the shell scripts given, or with every
# tracked one when none are given: *.sh files and files whose first line starts sh or bash (the
# check's own samples left out).
# Usage: check_shell.sh <shellcheck> [script...]
set -euo pipefail
shellcheck=${1:?usage: check_shell.sh <shellcheck> [script...]}
shift
files=("$@")
if ((${#files[@]} == 0)); then
  mapfile -t files < <(git ls-files -z -- ':(exclude)tests/hygiene/*_sample/*' ':(exclude)ui/*' |
    xargs -0 awk 'FILENAME ~ /\.sh$/ || (FNR == 1 && /^#!( *\/usr)?\/bin\/(env +)?(ba)?sh( |$)/) { print FILENAME } { nextfile }')
fi
((${#files[@]})) || { echo "check_shell: no shell scripts found" >&2; exit 1; }
if ! found=$("$shellcheck" --format=gcc -- "${files[@]}"); then
  echo "$found"
  echo "check_shell: $(grep -c . <<<"$found") finding(s) in ${#files[@]} scripts" >&2
  exit 1
fi
echo "check_shell: ${#files[@]} scripts clean"
