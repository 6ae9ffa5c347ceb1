#!/usr/bin/env python3
"""Tables and plot of orvx_bench_compare runs, one per corpus set.

    bench/compare_report.py [--svg F] [--md F] NAME=RESULT.json[,SIZES.json] ...

Reads the JSON of Google Benchmark (repetitions with aggregates) of every
set, takes the median of every case, and prints per set, frame size and
format: ratio (raw bytes over compressed bytes), encode and decode speed in
MB/s of raw frame, and both speeds as multiples of zstd level 1 on the same
frames in the same run. With the output of orvx_bench_sizes for the set it
adds the ratio with built-in tables, with the noisy-source set, with tables
fitted to each still and at the residual entropy. Then one table per figure across the sets. The SVG
plots ratio against decode speed at each set's largest size: one row of
panels (one per format) per family of sets, the sets of a noise ladder
(NAME_s0, NAME_s1, ...) joined by a line per codec. Standard library only.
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


def report(table, memcpy, sizes=None):
    sizes = sizes or {}
    lines = []
    for size in sorted({s for s, _ in table}, key=size_key):
        for kind in KINDS:
            rows = table.get((size, kind))
            if not rows or "zstd-1" not in rows:
                continue
            z = rows["zstd-1"]
            lines.append(f"\n{kind} {size}   memcpy {memcpy.get((size, kind), 0):.0f} MB/s")
            lines.append("| codec | ratio | encode MB/s | decode MB/s | encode x zstd-1 | decode x zstd-1 "
                         "| built-in | noisy set | fitted | entropy |")
            lines.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
            order = ["lz4", "zstd-1"] + sorted(k for k in rows if k.startswith("orvx"))
            for codec in order:
                r = rows.get(codec)
                if not r or "enc" not in r or "dec" not in r:
                    continue
                sz = sizes.get((size, kind + "_" + codec[len("orvx "):]))
                extra = (" | ".join(f"{sz[0] / sz[k]:.2f}" for k in (1, 2, 3, 4)) if sz else " |  | ")
                lines.append(f"| {codec} | {r['ratio']:.2f} | {r['enc']:.0f} | {r['dec']:.0f} | "
                             f"{r['enc'] / z['enc']:.2f} | {r['dec'] / z['dec']:.2f} | {extra} |")
    return "\n".join(lines).lstrip("\n") + "\n"


def load_sizes(path):
    """(size, method) -> (raw, built-in, noisy set, fitted, entropy) bytes from orvx_bench_sizes."""
    with open(path) as f:
        data = json.load(f)
    return {(e["size"], e["method"]): (e["raw"], e["builtin"], e["noisy"], e["fitted"], e["entropy"])
            for e in data["sizes"]}


# The figures of orvx_bench_sizes, in the order of load_sizes after raw.
SIZE_FIGURES = ("builtin", "noisy", "fitted", "entropy")


def ladder(name):
    """('photo', 2.0) for photo_s2; (name, None) for a set outside a ladder."""
    m = re.fullmatch(r"(\w+)_s(\d+(?:\.\d+)?)", name)
    return (m.group(1), float(m.group(2))) if m else (name, None)


def largest(table):
    return max((s for s, _ in table), key=size_key)


def summary(sets):
    """Per figure a table: one row per kind and codec, one column per set."""
    lines = []
    names = [n for n, _, _, _ in sets]
    cols = " | ".join(names)
    rule = "|---|" + "---:|" * len(names)
    rows = []
    for kind in KINDS:
        codecs = set()
        for _, table, _, _ in sets:
            codecs |= set(table.get((largest(table), kind), {}))
        rows += [(kind, c) for c in ["lz4", "zstd-1"] + sorted(k for k in codecs if k.startswith("orvx"))
                 if c in codecs]

    def cell(entry, fig):
        table, sizes = entry
        size = largest(table)
        rows_ = table.get((size, kind), {})
        r, z = rows_.get(codec), rows_.get("zstd-1")
        if fig in SIZE_FIGURES:
            sz = sizes.get((size, kind + "_" + codec[len("orvx "):])) if codec.startswith("orvx") else None
            return f"{sz[0] / sz[SIZE_FIGURES.index(fig) + 1]:.2f}" if sz else ""
        if not r or not z or (fig if fig != "dec_mbps" else "dec") not in r:
            return ""
        if fig == "ratio":
            return f"{r['ratio']:.2f}"
        if fig == "dec_mbps":
            return f"{r['dec']:.0f}"
        return f"{r[fig] / z[fig]:.2f}"

    figures = [("dec", "decode x zstd-1"), ("enc", "encode x zstd-1"), ("dec_mbps", "decode MB/s"),
               ("ratio", "ratio (driver, measured)"), ("builtin", "ratio with the built-in tables (counted)"),
               ("noisy", "ratio with the noisy-source set (general/noisy_source, counted)"),
               ("fitted", "ratio with tables fitted to each still"),
               ("entropy", "ratio at the residual entropy (order 0, per table)")]
    for fig, title in figures:
        lines.append(f"\n### {title}, each set at its largest size\n")
        lines.append(f"| kind, codec | {cols} |")
        lines.append(rule)
        for kind, codec in rows:
            if fig in SIZE_FIGURES and not codec.startswith("orvx"):
                continue
            cells = " | ".join(cell((t, s), fig) for _, t, _, s in sets)
            lines.append(f"| {kind} {codec.replace('orvx ', '')} | {cells} |")
    return "\n".join(lines) + "\n"


def svg(sets):
    """Ratio against decode speed (log scale), a row of panels per family."""
    families = []
    for name, table, _, _ in sets:
        fam, sigma = ladder(name)
        if not families or families[-1][0] != fam:
            families.append((fam, []))
        families[-1][1].append((sigma, name, table))
    PW, PH, L, T, GAP, B = 330, 300, 60, 44, 30, 52
    W = L + len(KINDS) * (PW + GAP)
    H = T + len(families) * (PH + B) + 20
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" font-family="sans-serif" '
           f'font-size="11">', f'<rect width="{W}" height="{H}" fill="white"/>',
           f'<text x="{L}" y="20" font-size="14">Ratio against decode speed, one thread, one row per corpus '
           f'(dots: this codec; squares: zstd level 1, lz4)</text>',
           f'<text x="{L}" y="36" font-size="10">A noise ladder joins its levels by a line per codec, '
           f'labelled at noise 0; the small figure at a point is the noise sigma.</text>']
    for row, (fam, members) in enumerate(families):
        y0 = T + row * (PH + B)
        points = [(r["dec"], r["ratio"]) for _, _, t in members for k in KINDS
                  for r in t.get((largest(t), k), {}).values() if "dec" in r]
        if not points:
            continue
        speeds, ratios = [p[0] for p in points], [p[1] for p in points]
        xlo = 2 ** math.floor(math.log2(min(speeds) * 0.9))
        xhi = 2 ** math.ceil(math.log2(max(speeds) * 1.1))
        ylo, yhi = math.floor(min(1.0, min(ratios)) * 2) / 2, math.ceil(max(ratios) * 2) / 2
        size = largest(members[0][2])
        for n, kind in enumerate(KINDS):
            x0 = L + n * (PW + GAP)

            def x(v):
                return x0 + PW * (math.log2(v) - math.log2(xlo)) / (math.log2(xhi) - math.log2(xlo))

            def y(v):
                return y0 + PH - PH * (v - ylo) / (yhi - ylo)

            c = COLORS[kind]
            out.append(f'<text x="{x0 + PW / 2}" y="{y0 - 6}" text-anchor="middle" font-size="12" '
                       f'fill="{c}">{fam} {size}: {kind}</text>')
            v = xlo
            while v <= xhi:
                out.append(f'<line x1="{x(v):.1f}" y1="{y0}" x2="{x(v):.1f}" y2="{y0 + PH}" stroke="#ddd"/>')
                out.append(f'<text x="{x(v):.1f}" y="{y0 + PH + 14}" text-anchor="middle">{v}</text>')
                v *= 2
            v = ylo
            while v <= yhi + 1e-9:
                out.append(f'<line x1="{x0}" y1="{y(v):.1f}" x2="{x0 + PW}" y2="{y(v):.1f}" stroke="#ddd"/>')
                if n == 0:
                    out.append(f'<text x="{x0 - 6}" y="{y(v) + 4:.1f}" text-anchor="end">{v:.1f}</text>')
                v += 0.5
            out.append(f'<rect x="{x0}" y="{y0}" width="{PW}" height="{PH}" fill="none" stroke="black"/>')
            out.append(f'<text x="{x0 + PW / 2}" y="{y0 + PH + 30}" text-anchor="middle">decode MB/s of raw '
                       f'frame</text>')
            codecs = sorted({cd for _, _, t in members for cd, r in t.get((largest(t), kind), {}).items()
                             if "dec" in r})
            placed = []
            for codec in codecs:
                track = [(sigma, t[(largest(t), kind)][codec]) for sigma, _, t in members
                         if codec in t.get((largest(t), kind), {}) and "dec" in t[(largest(t), kind)][codec]]
                orvx = codec.startswith("orvx")
                if len(track) > 1:
                    path = " ".join(f"{x(r['dec']):.1f},{y(r['ratio']):.1f}" for _, r in track)
                    out.append(f'<polyline points="{path}" fill="none" stroke="{c}" stroke-opacity="0.35" '
                               f'stroke-dasharray="{"" if orvx else "3,2"}"/>')
                for i, (sigma, r) in enumerate(track):
                    px, py = x(r["dec"]), y(r["ratio"])
                    if orvx:
                        out.append(f'<circle cx="{px:.1f}" cy="{py:.1f}" r="3.5" fill="{c}"/>')
                    else:
                        out.append(f'<rect x="{px - 3.5:.1f}" y="{py - 3.5:.1f}" width="7" height="7" '
                                   f'fill="none" stroke="{c}" stroke-width="1.5"/>')
                    if sigma is not None and i > 0:
                        out.append(f'<text x="{px + 4:.1f}" y="{py - 4:.1f}" font-size="8" fill="#555">'
                                   f'{sigma:g}</text>')
                sigma, r = track[0]
                px, py = x(r["dec"]), y(r["ratio"])
                label = codec.replace("orvx ", "")
                w = 5.2 * len(label)
                lx, ly = px + 7, py + 4
                if lx + w > x0 + PW:
                    lx = px - 7 - w
                for _ in range(8):
                    if all(abs(ly - qy) >= 10 or lx + w < qx or qx + qw < lx for qx, qy, qw in placed):
                        break
                    ly += 10
                placed.append((lx, ly, w))
                out.append(f'<text x="{lx:.1f}" y="{ly:.1f}" fill="{c}" font-size="9">{label}</text>')
        out.append(f'<text x="16" y="{y0 + PH / 2}" text-anchor="middle" '
                   f'transform="rotate(-90 16 {y0 + PH / 2})">ratio (raw / compressed)</text>')
    out.append(f'<text x="{L}" y="{H - 6}" font-size="9.5">_rows: every frame predicted by rows (no field '
               f'stride); the others as the driver codes frames over 288 lines, as two fields</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sets", nargs="+", help="NAME=RESULT.json[,SIZES.json]")
    ap.add_argument("--svg")
    ap.add_argument("--md")
    args = ap.parse_args()
    sets = []
    for arg in args.sets:
        name, _, files = arg.partition("=")
        if not files:  # a bare RESULT.json, as before sets
            name, files = "corpus", arg
        result, _, sizes = files.partition(",")
        table, memcpy = collect(load(result))
        sets.append((name, table, memcpy, load_sizes(sizes) if sizes else {}))
    text = ""
    for name, table, memcpy, sizes in sets:
        text += f"\n## {name}\n\n" + report(table, memcpy, sizes)
    if len(sets) > 1:
        text += "\n## Across the sets\n" + summary(sets)
    text = text.lstrip("\n")
    sys.stdout.write(text)
    if args.md:
        with open(args.md, "w") as f:
            f.write(text)
    if args.svg:
        with open(args.svg, "w") as f:
            f.write(svg(sets))


if __name__ == "__main__":
    main()
