#!/bin/sh
# run_fuzzer.sh <fuzzer> <seconds> <work corpus> <seed corpus>
# Runs one libFuzzer target for a fixed time over the kept seeds and prints how many inputs it ran.
set -eu
fuzzer=$1 seconds=$2 work=$3 seeds=$4
mkdir -p "$work"
exec "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/../$(basename "$fuzzer")-" "$work" "$seeds"
