#!/usr/bin/env python3
"""Table and plot of one orvx_bench_compare run.

    bench/compare_report.py RESULT.json [--svg docs/codec_compare.svg] [--md docs/codec_compare.md]

Reads the JSON of Google Benchmark (repetitions with aggregates), takes the
median of every case, and prints per frame size and format: ratio (raw bytes
over compressed bytes), encode and decode speed in MB/s of raw frame, and both
speeds as multiples of zstd level 1 on the same frames in the same run. The
SVG plots ratio against decode speed at the largest size, one panel per
format, one point per codec and method. Standard library only.
"""

import argparse
import json
import math
import re
import sys
from collections import defaultdict

KINDS = ["yuy2", "rgb24", "rgb32"]
COLORS = {"yuy2": "#1f77b4", "rgb24": "#d62728", "rgb32": "#2ca02c"}


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"]).replace("/real_time", "")
        if b.get("error_occurred"):
            sys.exit(f"compare_report: {name}: {b.get('error_message')}")
        runs[name] = b
    return runs


def mbps(b):
    # Every case here runs on the calling thread, so processor time is its
    # whole work. The codec's cases are registered with wall time (their
    # multi-threaded variants need it) and the baselines with processor
    # time: convert to one basis, or a repetition that shared its processor
    # with another process would count only for the codec.
    rate = b["bytes_per_second"]
    if b.get("cpu_time") and b.get("real_time") and "/real_time" in b.get("name", ""):
        rate *= b["real_time"] / b["cpu_time"]
    return rate / 1e6


def collect(runs):
    """(size, kind) -> {codec: {"ratio", "enc", "dec"}} plus the memcpy speed."""
    table = defaultdict(dict)
    memcpy = {}
    for name, b in runs.items():
        m = re.fullmatch(r"BM_Memcpy/(\w+)/(\d+x\d+)", name)
        if m:
            memcpy[(m.group(2), m.group(1))] = mbps(b)
            continue
        m = re.fullmatch(r"BM_(Zstd1|Lz4)(Compress|Decompress)/(\w+)/(\d+x\d+)", name)
        if m:
            codec, op, kind, size = m.groups()
            entry = table[(size, kind)].setdefault("zstd-1" if codec == "Zstd1" else "lz4", {})
            entry["enc" if op == "Compress" else "dec"] = mbps(b)
            entry["ratio"] = 1.0 / b["ratio"]  # the baseline counts compressed / raw
            continue
        m = re.fullmatch(r"BM_(Compress|Decompress)/((yuy2|rgb24|rgb32)_\w+)/(\d+x\d+)", name)
        if m and "_mt" not in m.group(2):
            op, method, kind, size = m.groups()
            entry = table[(size, kind)].setdefault("orvx " + method[len(kind) + 1:], {})
            entry["enc" if op == "Compress" else "dec"] = mbps(b)
            entry["ratio"] = b["ratio"]
    return table, memcpy


def size_key(size):
    w, h = size.split("x")
    return int(w) * int(h)


def report(table, memcpy):
    lines = []
    for size in sorted({s for s, _ in table}, key=size_key):
        for kind in KINDS:
            rows = table.get((size, kind))
            if not rows or "zstd-1" not in rows:
                continue
            z = rows["zstd-1"]
            lines.append(f"\n{kind} {size}   memcpy {memcpy.get((size, kind), 0):.0f} MB/s")
            lines.append("| codec | ratio | encode MB/s | decode MB/s | encode x zstd-1 | decode x zstd-1 |")
            lines.append("|---|---:|---:|---:|---:|---:|")
            order = ["lz4", "zstd-1"] + sorted(k for k in rows if k.startswith("orvx"))
            for codec in order:
                r = rows.get(codec)
                if not r or "enc" not in r or "dec" not in r:
                    continue
                lines.append(f"| {codec} | {r['ratio']:.2f} | {r['enc']:.0f} | {r['dec']:.0f} | "
                             f"{r['enc'] / z['enc']:.2f} | {r['dec'] / z['dec']:.2f} |")
    return "\n".join(lines).lstrip("\n") + "\n"


def svg(table, size):
    """One panel per format: ratio against decode speed (log scale)."""
    panels = [k for k in KINDS if any("dec" in r for r in table.get((size, k), {}).values())]
    if not panels:
        return None
    PW, H, L, T, B, GAP = 330, 470, 60, 50, 60, 30
    W = L + len(panels) * (PW + GAP)
    speeds = [r["dec"] for k in panels for r in table[(size, k)].values() if "dec" in r]
    ratios = [r["ratio"] for k in panels for r in table[(size, k)].values() if "dec" in r]
    xlo, xhi = 2 ** math.floor(math.log2(min(speeds) * 0.9)), 2 ** math.ceil(math.log2(max(speeds) * 1.1))
    ylo, yhi = math.floor(min(1.0, min(ratios)) * 2) / 2, math.ceil(max(ratios) * 2) / 2
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" font-family="sans-serif" '
           f'font-size="11">', f'<rect width="{W}" height="{H}" fill="white"/>',
           f'<text x="{L}" y="22" font-size="14">Ratio against decode speed, {size}, one thread '
           f'(dots: this codec; squares: zstd level 1, lz4)</text>']
    for n, kind in enumerate(panels):
        x0 = L + n * (PW + GAP)

        def x(v):
            return x0 + PW * (math.log2(v) - math.log2(xlo)) / (math.log2(xhi) - math.log2(xlo))

        def y(v):
            return H - B - (H - T - B) * (v - ylo) / (yhi - ylo)

        c = COLORS[kind]
        out.append(f'<text x="{x0 + PW / 2}" y="{T - 8}" text-anchor="middle" font-size="13" fill="{c}">{kind}</text>')
        v = xlo
        while v <= xhi:
            out.append(f'<line x1="{x(v):.1f}" y1="{T}" x2="{x(v):.1f}" y2="{H - B}" stroke="#ddd"/>')
            out.append(f'<text x="{x(v):.1f}" y="{H - B + 15}" text-anchor="middle">{v}</text>')
            v *= 2
        v = ylo
        while v <= yhi + 1e-9:
            out.append(f'<line x1="{x0}" y1="{y(v):.1f}" x2="{x0 + PW}" y2="{y(v):.1f}" stroke="#ddd"/>')
            if n == 0:
                out.append(f'<text x="{x0 - 6}" y="{y(v) + 4:.1f}" text-anchor="end">{v:.1f}</text>')
            v += 0.5
        out.append(f'<rect x="{x0}" y="{T}" width="{PW}" height="{H - T - B}" fill="none" stroke="black"/>')
        out.append(f'<text x="{x0 + PW / 2}" y="{H - 22}" text-anchor="middle">decode MB/s of raw frame</text>')
        placed = []
        points = sorted(((r["dec"], r["ratio"], codec) for codec, r in table[(size, kind)].items() if "dec" in r),
                        key=lambda p: -p[1])
        for dec, ratio, codec in points:
            px, py = x(dec), y(ratio)
            if codec.startswith("orvx"):
                out.append(f'<circle cx="{px:.1f}" cy="{py:.1f}" r="4" fill="{c}"/>')
            else:
                out.append(f'<rect x="{px - 4:.1f}" y="{py - 4:.1f}" width="8" height="8" fill="none" '
                           f'stroke="{c}" stroke-width="1.5"/>')
            label = codec.replace("orvx ", "")
            w = 5.5 * len(label)
            lx, ly = px + 7, py + 4
            if lx + w > x0 + PW:
                lx = px - 7 - w
            for _ in range(8):
                if all(abs(ly - qy) >= 11 or lx + w < qx or qx + qw < lx for qx, qy, qw in placed):
                    break
                ly += 11
            placed.append((lx, ly, w))
            out.append(f'<text x="{lx:.1f}" y="{ly:.1f}" fill="{c}" font-size="9.5">{label}</text>')
    out.append(f'<text x="16" y="{(T + H - B) / 2}" text-anchor="middle" '
               f'transform="rotate(-90 16 {(T + H - B) / 2})">ratio (raw / compressed)</text>')
    out.append(f'<text x="{L}" y="{H - 6}" font-size="9.5">_rows: every frame predicted by rows (no field '
               f'stride); the others as the driver codes frames over 288 lines, as two fields</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("json")
    ap.add_argument("--svg")
    ap.add_argument("--md")
    args = ap.parse_args()
    table, memcpy = collect(load(args.json))
    text = report(table, memcpy)
    sys.stdout.write(text)
    if args.md:
        with open(args.md, "w") as f:
            f.write(text)
    if args.svg:
        largest = max((s for s, _ in table), key=size_key)
        picture = svg(table, largest)
        if picture:
            with open(args.svg, "w") as f:
                f.write(picture)


if __name__ == "__main__":
    main()
