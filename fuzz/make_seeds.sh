#!/usr/bin/env bash
# Rebuilds the seed corpora in fuzz/corpus/ from the codec's own output.
# Usage: fuzz/make_seeds.sh [build directory, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cmake --build "$build" --target orvx_fuzz_seeds
rm -rf fuzz/corpus
"$build/fuzz/orvx_fuzz_seeds" fuzz/corpus
