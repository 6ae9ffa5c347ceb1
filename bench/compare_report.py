#!/usr/bin/env python3
"""Table and plot of one orvx_bench_compare run.

    bench/compare_report.py RESULT.json [--svg docs/codec_compare.svg] [--md docs/codec_compare.md]

Reads the JSON of Google Benchmark (repetitions with aggregates), takes the
median of every case, and prints per frame size and format: ratio (raw bytes
over compressed bytes), encode and decode speed in MB/s of raw frame, and both
speeds as multiples of zstd level 1 on the same frames in the same run. The
SVG plots ratio against decode speed at the largest size, one point per codec
and method. Standard library only.
"""

import argparse
import json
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
    return b["bytes_per_second"] / 1e6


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
    points = []
    for kind in KINDS:
        for codec, r in table.get((size, kind), {}).items():
            if "dec" in r:
                points.append((kind, codec, r["dec"], r["ratio"]))
    if not points:
        return None
    W, H, L, R, T, B = 760, 480, 70, 200, 40, 60
    xmax = max(p[2] for p in points) * 1.1
    ymax = max(p[3] for p in points) * 1.1
    ymin = min(1.0, min(p[3] for p in points)) * 0.9

    def x(v):
        return L + (W - L - R) * v / xmax

    def y(v):
        return H - B - (H - T - B) * (v - ymin) / (ymax - ymin)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" font-family="sans-serif" '
           f'font-size="11">', f'<rect width="{W}" height="{H}" fill="white"/>',
           f'<text x="{L}" y="22" font-size="14">Ratio against decode speed, {size}, one thread</text>']
    step = 500 if xmax > 2000 else 250
    for v in range(0, int(xmax) + 1, step):
        out.append(f'<line x1="{x(v):.1f}" y1="{T}" x2="{x(v):.1f}" y2="{H - B}" stroke="#ddd"/>')
        out.append(f'<text x="{x(v):.1f}" y="{H - B + 15}" text-anchor="middle">{v}</text>')
    v = int(ymin * 2) / 2
    while v <= ymax:
        if v >= ymin:
            out.append(f'<line x1="{L}" y1="{y(v):.1f}" x2="{W - R}" y2="{y(v):.1f}" stroke="#ddd"/>')
            out.append(f'<text x="{L - 6}" y="{y(v) + 4:.1f}" text-anchor="end">{v:.1f}</text>')
        v += 0.5
    out.append(f'<rect x="{L}" y="{T}" width="{W - L - R}" height="{H - T - B}" fill="none" stroke="black"/>')
    out.append(f'<text x="{(L + W - R) / 2}" y="{H - 20}" text-anchor="middle">decode MB/s of raw frame</text>')
    out.append(f'<text x="18" y="{(T + H - B) / 2}" text-anchor="middle" '
               f'transform="rotate(-90 18 {(T + H - B) / 2})">ratio (raw / compressed)</text>')
    for kind, codec, dec, ratio in points:
        c = COLORS[kind]
        if codec.startswith("orvx"):
            out.append(f'<circle cx="{x(dec):.1f}" cy="{y(ratio):.1f}" r="4" fill="{c}"/>')
        else:
            out.append(f'<rect x="{x(dec) - 4:.1f}" y="{y(ratio) - 4:.1f}" width="8" height="8" fill="none" '
                       f'stroke="{c}" stroke-width="1.5"/>')
        label = codec.replace("orvx ", "")
        out.append(f'<text x="{x(dec) + 6:.1f}" y="{y(ratio) - 5:.1f}" fill="{c}" font-size="9">{label}</text>')
    ly = T + 10
    for kind in KINDS:
        out.append(f'<circle cx="{W - R + 20}" cy="{ly}" r="4" fill="{COLORS[kind]}"/>')
        out.append(f'<text x="{W - R + 30}" y="{ly + 4}">{kind}: orvx methods</text>')
        out.append(f'<rect x="{W - R + 16}" y="{ly + 12}" width="8" height="8" fill="none" '
                   f'stroke="{COLORS[kind]}" stroke-width="1.5"/>')
        out.append(f'<text x="{W - R + 30}" y="{ly + 20}">{kind}: zstd-1, lz4</text>')
        ly += 40
    out.append(f'<text x="{W - R + 16}" y="{ly + 10}" font-size="9">_rows: row prediction</text>')
    out.append(f'<text x="{W - R + 16}" y="{ly + 22}" font-size="9">(no field stride)</text>')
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
