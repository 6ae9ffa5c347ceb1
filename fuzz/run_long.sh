#!/usr/bin/env bash
# A long run of one fuzz target with several workers.
# Usage: fuzz/run_long.sh <decompress|compress|avi|negotiate|decode|stream> [seconds, default 3600] [workers, default 2]
# The corpus grows in fuzz-out/<target>/corpus (seeded from fuzz/corpus/<target>);
# inputs that fail land in fuzz-out/<target>/ as crash-*, leak-*, oom-* or timeout-*.
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
seconds=${2:-3600}
workers=${3:-2}
out=fuzz-out/$target
mkdir -p "$out/corpus"
exec build/fuzz/fuzz/orvx_fuzz_"$target" -fork="$workers" -ignore_crashes=1 \
  -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=30 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "fuzz/corpus/$target"
