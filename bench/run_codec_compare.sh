#!/usr/bin/env bash
# The codec beside general-purpose compressors, on the natural-frame corpus
# (bench/make_corpus.sh) and on every level of the footage corpus
# (bench/make_footage.sh: photographs and screens with a noise ladder, an
# analog-capture-like SD set): per set, format and method the ratio and the
# encode and decode speed of raw frame, with memcpy, lz4 and zstd level 1 on
# the same frames in the same process, one thread, every frame checked to
# round-trip before it is timed; and per method the ratio with the built-in
# tables, with tables fitted to each still and at the residual entropy
# (orvx_bench_sizes).
#
#   bench/run_codec_compare.sh [repetitions]     (default 5)
#
# ORVX_COMPARE_SETS (default: "corpus" and every footage level) picks the
# sets, e.g. ORVX_COMPARE_SETS="photo_s0 photo_s4". Builds the release preset
# and the corpora when they are missing, runs orvx_bench_compare pinned to
# one processor (ORVX_BENCH_CPU, default the last one) once per set, and
# prints the medians as tables (speeds also as multiples of zstd level 1),
# then each figure across the sets. Writes docs/codec_compare.md and
# docs/codec_compare.svg (ratio against decode speed, a row per corpus) and
# keeps the raw JSON in build/release/codec_compare/. The repetitions of all
# cases of a set run in a random interleaved order, so that a change of load
# on a shared machine spreads over every case; compare the multiples, not
# the MB/s. On the footage sets the _rows variants are left out and the
# _noisy ones (general/noisy_source) run beside the default proposal.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=${1:-5}
cpu=${ORVX_BENCH_CPU:-$(($(nproc) - 1))}
footage_levels="photo_s0 photo_s1 photo_s2 photo_s4 screen_s0 screen_s1 screen_s2 screen_s4 capture_sd"
sets=${ORVX_COMPARE_SETS:-corpus $footage_levels}

bench/make_corpus.sh >/dev/null
bench/make_footage.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target orvx_bench_compare orvx_bench_sizes >/dev/null

results=build/release/codec_compare
mkdir -p "$results"
args=()
for set in $sets; do
  if [[ $set == corpus ]]; then
    dir=bench/corpus
    filter='BM_(Memcpy|Zstd1|Lz4|Compress/[a-z0-9]+_[a-z_]+/|Decompress/[a-z0-9]+_[a-z_]+/)'
  else
    dir=bench/footage/$set
    filter='BM_(Memcpy|Zstd1|Lz4|Compress/[a-z0-9]+_[a-z]+(_plain)?(_noisy)?/|Decompress/[a-z0-9]+_[a-z]+(_plain)?(_noisy)?/)'
  fi
  [[ -f $dir/MANIFEST ]] || { echo "run_codec_compare: no set $set ($dir)" >&2; exit 1; }
  echo "run_codec_compare: $set" >&2
  ORVX_CORPUS=$dir taskset -c "$cpu" build/release/bench/orvx_bench_compare \
    --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$results/$set.json" --benchmark_out_format=json >/dev/null 2>&1
  ORVX_CORPUS=$dir build/release/bench/orvx_bench_sizes >"$results/$set.sizes.json"
  args+=("$set=$results/$set.json,$results/$set.sizes.json")
done

mkdir -p docs
python3 bench/compare_report.py --md docs/codec_compare.md --svg docs/codec_compare.svg "${args[@]}"
