#!/usr/bin/env bash
# Speed-up of whole frames in strips over one strip under Wine, through the
# compression manager (msvfw32): the MinGW timing host bench/wine/strip_timing.cpp
# compresses and decompresses the corpus stills at 720x480, 1920x1080 and
# 3840x2160 for N = 0 (whole frames), 1, 2, 4, 8 and the processor count,
# beside a memcpy of the same frames in the same process, and prints the
# medians. Then the processor time of the process per frame (GetProcessTimes)
# with eight strips and one per processor, back to back and at a capture
# host's pace (a frame every 40 ms, three runs of 50 frames; eight strips),
# with workers that spin between frames against workers that sleep. The
# system counts processor time in ticks of 10 to 16 ms, so the figures per
# frame are as fine as the number of frames allows.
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
# The same strips with workers that never spin.
sleeping="8s"
[[ $ncpu != 8 ]] && sleeping="$sleeping ${ncpu}s"
corpus="Z:$(cd bench/corpus && pwd | tr / '\\')"
results=$(mktemp /tmp/orvx_wine_strips.XXXXXX)
trap 'rm -f "$results"' EXIT
timing() {
  ORVX_WINE_TIMEOUT=1200 "$dir/tests/wine/orvx_wine.sh" run "$dir/bench/wine/orvx_strip_timing.exe" "$@"
}
for size in 720x480 1920x1080 3840x2160; do
  for kind in yuy2 rgb24 rgb32; do
    # The largest frames take a few rounds less.
    r=$rounds
    [[ $size == 3840x2160 ]] && r=$(((rounds + 2) / 3))
    # shellcheck disable=SC2086
    timing "$corpus" "$kind" "$size" "$r" $counts $sleeping | tee -a "$results"
    if [[ $size != 720x480 ]]; then
      timing "$corpus" "$kind" "$size" 3 cadence 8 8s | tee -a "$results"
    fi
  done
done
# Tiny frames, where the time per frame is mostly the hand-off to the workers.
# shellcheck disable=SC2086
timing "$corpus" yuy2 64x32 "$((rounds * 20))" $counts | sed 's/^/handoff /' | tee -a "$results"
python3 - "$results" "$preset" <<'PY'
import sys
rows, cadence = {}, {}
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) == 9 and f[2].isdigit():
        rows[(f[0], f[1], int(f[2]), f[3])] = tuple(map(float, f[4:]))
    elif len(f) == 7 and f[0] == "cadence":
        cadence[(f[1], f[2], int(f[3]), f[4])] = tuple(map(float, f[5:]))
def size_key(s):
    w, h = s.split("x")
    return int(w) * int(h)
print("%s under Wine: median MB/s of raw frames; speed-up = MB/s at N / MB/s at N=1" % sys.argv[2])
pairs = sorted({(k, s) for k, s, _, w in rows if w == "spin"}, key=lambda x: (size_key(x[1]), x[0]))
for (kind, size) in pairs:
    counts = sorted(n for k, s, n, w in rows if (k, s, w) == (kind, size, "spin"))
    base = rows.get((kind, size, 1, "spin"))
    for i, d in ((0, "compress"), (1, "decompress")):
        cells = []
        for n in counts:
            r = rows[(kind, size, n, "spin")]
            label = "whole" if n == 0 else "N=%d" % n
            cells.append("%s %.0f (%.2fx)" % (label, r[i], r[i] / base[i]) if base else "%s %.0f" % (label, r[i]))
        memcpy = rows[(kind, size, counts[0], "spin")][2]
        print("%-10s %-5s %-9s memcpy %.0f | %s" % (d, kind, size, memcpy, " | ".join(cells)))
def pair(spin, sleep):
    return "%.2f / %.2f (%+.1f%%)" % (spin / 1e3, sleep / 1e3, 100.0 * (spin / sleep - 1.0)) if sleep else "-"
print()
print("processor time of the process per frame, ms: spinning / sleeping workers (spin over sleep)")
for (kind, size) in pairs:
    for i, d in ((0, "compress"), (1, "decompress")):
        cells = []
        for n in sorted(n for k, s, n, w in rows if (k, s, w) == (kind, size, "sleep")):
            spin, sleep = rows.get((kind, size, n, "spin")), rows[(kind, size, n, "sleep")]
            if spin:
                cells.append("N=%d back to back %s MB/s %.0f / %.0f" % (
                    n, pair(spin[3 + i], sleep[3 + i]), spin[i], sleep[i]))
        for n in sorted(n for k, s, n, w in cadence if (k, s, w) == (kind, size, "sleep")):
            spin, sleep = cadence.get((kind, size, n, "spin")), cadence[(kind, size, n, "sleep")]
            if spin:
                cells.append("N=%d every 40 ms %s" % (n, pair(spin[i], sleep[i])))
        if cells:
            print("%-10s %-5s %-9s | %s" % (d, kind, size, " | ".join(cells)))
# A 64x32 YUY2 frame is 4096 bytes: microseconds per frame from its MB/s.
tiny = {}
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) == 10 and f[0] == "handoff" and f[4] == "spin":
        tiny[int(f[3])] = (4096 / float(f[5]), 4096 / float(f[6]))
if tiny:
    print("64x32 YUY2 frame, us per frame (compress / decompress): " + ", ".join(
        "%s %.0f / %.0f" % ("whole" if n == 0 else "N=%d" % n, c, d) for n, (c, d) in sorted(tiny.items())))
PY
