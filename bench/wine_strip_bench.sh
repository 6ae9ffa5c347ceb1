#!/usr/bin/env bash
# Speed-up of whole frames in strips over one strip under Wine, through the
# compression manager (msvfw32): the MinGW timing host bench/wine/strip_timing.cpp
# compresses and decompresses the corpus stills at 720x480 and 1920x1080 for
# N = 0 (whole frames), 1, 2, 4, 8 and the processor count, beside a memcpy
# of the same frames in the same process, and prints the medians.
#
#   bench/wine_strip_bench.sh [mingw-x86_64|mingw-i686] [ROUNDS]   (defaults: mingw-x86_64, 15)
#
# Builds the preset (DLL, Wine prefix, host) and the corpus when missing.
# The figures are as noisy as the machine is busy.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-mingw-x86_64}
rounds=${2:-15}
bench/make_corpus.sh >/dev/null
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" >/dev/null
dir=build/$preset
"$dir/tests/wine/orvx_wine.sh" setup "$dir/driver/orvalix.dll" >/dev/null
ncpu=$(nproc)
[[ $ncpu -gt 32 ]] && ncpu=32
counts="0 1 2 4 8"
[[ " $counts " == *" $ncpu "* ]] || counts="$counts $ncpu"
corpus="Z:$(cd bench/corpus && pwd | tr / '\\')"
results=$(mktemp /tmp/orvx_wine_strips.XXXXXX)
trap 'rm -f "$results"' EXIT
for size in 720x480 1920x1080; do
  for kind in yuy2 rgb24 rgb32; do
    # shellcheck disable=SC2086
    ORVX_WINE_TIMEOUT=1200 "$dir/tests/wine/orvx_wine.sh" run "$dir/bench/wine/orvx_strip_timing.exe" \
      "$corpus" "$kind" "$size" "$rounds" $counts | tee -a "$results"
  done
done
# Tiny frames, where the time per frame is mostly the hand-off to the workers.
# shellcheck disable=SC2086
ORVX_WINE_TIMEOUT=1200 "$dir/tests/wine/orvx_wine.sh" run "$dir/bench/wine/orvx_strip_timing.exe" \
  "$corpus" yuy2 64x32 "$((rounds * 20))" $counts | sed 's/^/handoff /' | tee -a "$results"
python3 - "$results" "$preset" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) == 6 and f[2].isdigit():
        rows[(f[0], f[1], int(f[2]))] = tuple(map(float, f[3:]))
print("%s under Wine: median MB/s of raw frames; speed-up = MB/s at N / MB/s at N=1" % sys.argv[2])
for (kind, size) in sorted({(k, s) for k, s, _ in rows}, key=lambda x: (x[1], x[0])):
    counts = sorted(n for k, s, n in rows if (k, s) == (kind, size))
    base = rows.get((kind, size, 1))
    for i, d in ((0, "compress"), (1, "decompress")):
        cells = []
        for n in counts:
            r = rows[(kind, size, n)]
            label = "whole" if n == 0 else "N=%d" % n
            cells.append("%s %.0f (%.2fx)" % (label, r[i], r[i] / base[i]) if base else "%s %.0f" % (label, r[i]))
        memcpy = rows[(kind, size, counts[0])][2]
        print("%-10s %-5s %-9s memcpy %.0f | %s" % (d, kind, size, memcpy, " | ".join(cells)))
# A 64x32 YUY2 frame is 4096 bytes: microseconds per frame from its MB/s.
tiny = {}
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) == 7 and f[0] == "handoff":
        tiny[int(f[3])] = (4096 / float(f[4]), 4096 / float(f[5]))
if tiny:
    print("64x32 YUY2 frame, us per frame (compress / decompress): " + ", ".join(
        "%s %.0f / %.0f" % ("whole" if n == 0 else "N=%d" % n, c, d) for n, (c, d) in sorted(tiny.items())))
PY
