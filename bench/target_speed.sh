#!/usr/bin/env bash
# Coding speed of the Windows builds against the native one: the coder timing
# tool (bench/timing/coder_timing.cpp) built natively and with MinGW for i686
# and x86_64, run under Wine, one after the other on one processor, ROUNDS
# times in turn. Prints per method the best encode and decode MB/s of raw
# frame of each build and how many times slower than native each Windows
# build is (the 32-bit build should stay within 1.5x).
#
#   bench/target_speed.sh [ROUNDS] [REPETITIONS]   (defaults: 3 rounds, 5 repetitions)
#
# ORVX_BENCH_CPU picks the processor (default: the last one), ORVX_CORPUS
# the frames (default bench/corpus; e.g. bench/footage/photo_s4 for a level
# of the footage corpus), ORVX_SIZE one size of still (e.g. 1920x1080; default
# every size the corpus has). Builds the presets and the corpora when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
reps=${2:-5}
cpu=${ORVX_BENCH_CPU:-$(($(nproc) - 1))}
corpus_dir=${ORVX_CORPUS:-bench/corpus}
bench/make_corpus.sh >/dev/null
[[ $corpus_dir == bench/corpus ]] || bench/make_footage.sh >/dev/null
[[ -d $corpus_dir ]] || { echo "target_speed: no corpus $corpus_dir" >&2; exit 1; }
for preset in release mingw-i686 mingw-x86_64; do
  [[ -f build/$preset/CMakeCache.txt ]] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target orvx_coder_timing >/dev/null
  if [[ $preset == mingw-* ]]; then
    # The Wine prefix of the test suites (no driver is needed here).
    cmake --build --preset "$preset" --target orvalix >/dev/null
    build/$preset/tests/wine/orvx_wine.sh setup build/$preset/driver/orvalix.dll >/dev/null
  fi
done
corpus="Z:$(cd "$corpus_dir" && pwd | tr / '\\')"
results=$(mktemp -d /tmp/orvx_target_speed.XXXXXX)
trap 'rm -rf "$results"' EXIT
for ((r = 0; r < rounds; ++r)); do
  taskset -c "$cpu" build/release/bench/timing/orvx_coder_timing "$corpus_dir" "$reps" \
    ${ORVX_SIZE:+"$ORVX_SIZE"} >>"$results/native"
  for preset in mingw-i686 mingw-x86_64; do
    ORVX_WINE_TIMEOUT=1200 taskset -c "$cpu" build/$preset/tests/wine/orvx_wine.sh run \
      "build/$preset/bench/timing/orvx_coder_timing.exe" "$corpus" "$reps" ${ORVX_SIZE:+"$ORVX_SIZE"} \
      >>"$results/$preset"
  done
done
python3 - "$results" <<'PY'
import os, sys
def best(path):
    # Rows keyed by (still size, method); "== WxH: ... ==" opens each size.
    rows, size = {}, "?"
    for line in open(path):
        f = line.split()
        if f and f[0] == "==":
            size = f[1].rstrip(":")
        elif len(f) in (6, 8) and f[1][0].isdigit():
            enc, dec = float(f[4]), float(f[5])
            old = rows.get((size, f[0]), (0.0, 0.0))
            rows[(size, f[0])] = (max(old[0], enc), max(old[1], dec))
    return rows
d = sys.argv[1]
nat, i686, x64 = (best(os.path.join(d, n)) for n in ("native", "mingw-i686", "mingw-x86_64"))
print("best MB/s of raw frame; native / Windows build = times slower")
last = None
for (size, m), (ne, nd) in nat.items():
    if size != last:
        last = size
        print("%s stills" % size)
        print("%-18s %9s %9s %9s %6s %6s | %9s %9s %9s %6s %6s" % (
            "method", "enc nat", "enc i686", "enc x64", "i686", "x64",
            "dec nat", "dec i686", "dec x64", "i686", "x64"))
    ie, id_ = i686.get((size, m), (0, 0))
    xe, xd = x64.get((size, m), (0, 0))
    ratio = lambda a, b: "%6.2f" % (a / b) if b else "     -"
    print("%-18s %9.0f %9.0f %9.0f %s %s | %9.0f %9.0f %9.0f %s %s" % (
        m, ne, ie, xe, ratio(ne, ie), ratio(ne, xe), nd, id_, xd, ratio(nd, id_), ratio(nd, xd)))
PY
