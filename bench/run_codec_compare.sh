#!/usr/bin/env bash
# The codec beside general-purpose compressors on the natural-frame corpus:
# per format and method the ratio and the encode and decode speed of raw frame,
# with memcpy, lz4 and zstd level 1 on the same frames in the same process,
# one thread, every frame checked to round-trip before it is timed.
#
#   bench/run_codec_compare.sh [repetitions]     (default 5)
#
# Builds the release preset and the corpus when they are missing, runs
# orvx_bench_compare pinned to one processor (ORVX_BENCH_CPU, default the
# last one), and prints the medians as tables (speeds also as multiples of
# zstd level 1). Writes docs/codec_compare.md and docs/codec_compare.svg
# (ratio against decode speed at 1920x1080) and keeps the raw JSON in
# build/release/codec_compare.json. The repetitions of all cases run in a
# random interleaved order, so that a change of load on a shared machine
# spreads over every case; compare the multiples, not the MB/s.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=${1:-5}
cpu=${ORVX_BENCH_CPU:-$(($(nproc) - 1))}

bench/make_corpus.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target orvx_bench_compare >/dev/null

json=build/release/codec_compare.json
filter='BM_(Memcpy|Zstd1|Lz4|Compress/[a-z0-9]+_[a-z_]+/|Decompress/[a-z0-9]+_[a-z_]+/)'
taskset -c "$cpu" build/release/bench/orvx_bench_compare \
  --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>&1

mkdir -p docs
python3 bench/compare_report.py "$json" --md docs/codec_compare.md --svg docs/codec_compare.svg
