#!/bin/sh
# Without a display the program names the reason on stderr, exits with status 101 and writes nothing.
set -u
program=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home" "$scratch/tmp"

env -i PATH="$PATH" HOME="$scratch/home" TMPDIR="$scratch/tmp" "$program" >"$scratch/out" 2>"$scratch/err"
status=$?

fail() { echo "FAIL: $*"; echo "--- stderr:"; cat "$scratch/err"; exit 1; }
[ "$status" -eq 101 ] || fail "exit status $status, expected 101"
grep -qi "display" "$scratch/err" || fail "stderr does not give the reason"
[ ! -s "$scratch/out" ] || fail "wrote to stdout"
written=$(find "$scratch/home" "$scratch/tmp" -mindepth 1)
[ -z "$written" ] || fail "wrote files: $written"
echo "ok: status 101, reason: $(cat "$scratch/err")"
