#!/usr/bin/env bash
# Speed-up of whole frames in strips over one strip, natively: compression
# and decompression of the corpus stills at 720x480, 1920x1080 and 3840x2160
# for N = 1, 2, 4, 8 and the processor count (wall time, Google Benchmark,
# median of the repetitions), beside memcpy of the same frames and the
# per-frame cost of handing the strips to the workers. Then the processor
# time of the process per frame with eight strips and one per processor,
# back to back and at a capture host's pace (a frame every 40 ms, 50
# frames), with workers that spin between frames against workers that sleep.
#
#   bench/strip_speedup.sh [REPETITIONS]     (default 5)
#
# Builds the release preset and the corpus first when they are missing.
# The figures are as noisy as the machine is busy: run it on a quiet one,
# or read the medians of several runs.
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-5}
bench/make_corpus.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target orvx_bench_pipeline >/dev/null
out=$(mktemp /tmp/orvx_strip_speedup.XXXXXX.json)
trap 'rm -f "$out"' EXIT
build/release/bench/orvx_bench_pipeline \
  --benchmark_filter='BM_Memcpy/(yuy2|rgb24|rgb32)/|BM_StripHandOff|BM_ThreadsPerFrame|BM_(Compress|Decompress)/(yuy2_median|rgb24_gradient|rgb32_gradient)(_mt[0-9]+(_sleep)?)?/|BM_Cadence/' \
  --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.3 --benchmark_format=json --benchmark_out="$out" \
  --benchmark_out_format=json >/dev/null
python3 - "$out" <<'PY'
import json, re, sys
rows = {}
runs = json.load(open(sys.argv[1]))["benchmarks"]
for b in runs:
    # The median of the repetitions; a single run has no aggregate.
    if b.get("aggregate_name") == "median" or (b.get("run_type") == "iteration" and
                                               b["run_name"] not in rows):
        rows[b["run_name"]] = b
def rate(name):
    b = rows.get(name)
    return b["bytes_per_second"] / 1e6 if b else None
def us(name):
    b = rows.get(name)
    return b["real_time"] / 1e3 if b else None  # ns -> us
def cpu_ms(name):
    b = rows.get(name)
    return b["cpu_us"] / 1e3 if b else None
counts = sorted({int(m.group(1)) for n in rows for m in [re.search(r"_mt(\d+)/", n)] if m})
sleeping = sorted({int(m.group(1)) for n in rows for m in [re.search(r"_mt(\d+)_sleep/", n)] if m})
sizes = ("720x480", "1920x1080", "3840x2160")
print("median MB/s of raw frames; speed-up = MB/s at N / MB/s at N=1 (0 = whole frame, single-threaded)")
for kind, method in (("yuy2", "yuy2_median"), ("rgb24", "rgb24_gradient"), ("rgb32", "rgb32_gradient")):
    for size in sizes:
        memcpy = rate("BM_Memcpy/%s/%s" % (kind, size))
        for d in ("Compress", "Decompress"):
            base = rate("BM_%s/%s_mt1/%s/real_time" % (d, method, size))
            whole = rate("BM_%s/%s/%s/real_time" % (d, method, size))
            if not base:
                continue
            cells = ["whole %.0f" % whole if whole else "whole -"]
            for n in counts:
                r = rate("BM_%s/%s_mt%d/%s/real_time" % (d, method, n, size))
                cells.append("N=%d %.0f (%.2fx)" % (n, r, r / base) if r else "N=%d -" % n)
            print("%-10s %-14s %-9s memcpy %.0f | %s" % (d, method, size, memcpy or 0, " | ".join(cells)))
def pair(spin, sleep):
    if spin is None or sleep is None:
        return "-"
    return "%.2f / %.2f (%+.1f%%)" % (spin, sleep, 100.0 * (spin / sleep - 1.0))
print()
print("processor time of the process per frame, ms: spinning / sleeping workers (spin over sleep)")
for kind, method in (("yuy2", "yuy2_median"), ("rgb24", "rgb24_gradient"), ("rgb32", "rgb32_gradient")):
    for size in sizes:
        for d in ("Compress", "Decompress"):
            cells = []
            for n in sleeping:
                spin = cpu_ms("BM_%s/%s_mt%d/%s/real_time" % (d, method, n, size))
                sleep = cpu_ms("BM_%s/%s_mt%d_sleep/%s/real_time" % (d, method, n, size))
                r_spin = rate("BM_%s/%s_mt%d/%s/real_time" % (d, method, n, size))
                r_sleep = rate("BM_%s/%s_mt%d_sleep/%s/real_time" % (d, method, n, size))
                speed = " MB/s %.0f / %.0f" % (r_spin, r_sleep) if r_spin and r_sleep else ""
                cells.append("N=%d back to back %s%s" % (n, pair(spin, sleep), speed))
            cadence = "BM_Cadence/%s/%s_mt8/%s/%%s/iterations:1/real_time" % (d, method, size)
            if rows.get(cadence % "spin"):
                cells.append("N=8 every 40 ms %s" % pair(cpu_ms(cadence % "spin"), cpu_ms(cadence % "sleep")))
            if cells:
                print("%-10s %-14s %-9s | %s" % (d, method, size, " | ".join(cells)))
print("per-frame hand-off, empty strips (us): " + ", ".join(
    "N=%d pool %.1f / thread per strip %.1f" % (n, us("BM_StripHandOff/%d/real_time" % n) or 0,
                                               us("BM_ThreadsPerFrame/%d/real_time" % n) or 0)
    for n in counts))
PY
