#!/usr/bin/env bash
# Builds the footage corpus: frames like those users code, in levels, each a
# folder that the benchmarks read like the corpus of make_corpus.sh
# (ORVX_CORPUS=<outdir>/<level>).
#
#   bench/make_footage.sh [outdir]      (default: bench/footage beside this script)
#
# Levels:
#   photo_s0 photo_s1 photo_s2 photo_s4     photographs and artwork, 1920x1080
#   screen_s0 screen_s1 screen_s2 screen_s4 rendered desktops, 1920x1080
#   capture_sd                              analog-capture-like frames, 720x576
#
# photo_*: photographs from the Debian packages mate-backgrounds (GPL-2+),
# lomiri-wallpapers-16.04 and lomiri-wallpapers-20.04 (CC-BY-4.0 and
# CC-BY-SA-4.0, the authors in the packages' copyright files) and one
# picture of ukui-wallpapers (artwork), each scaled to cover the frame.
# screen_*: three desktops drawn with python3-pil in fonts of the package
# fonts-dejavu-core: window chrome, text of an editor and a terminal, a table,
# flat areas, a gradient and a photograph in a viewer.
# _s<N>: Gaussian noise of standard deviation N added to every sample byte of
# every layout (alpha stays 255), rounded and clipped to 0..255; s0 has none.
# capture_sd: pans across four photographs as an analog capture gives them:
# the two fields of a frame 1/50 s apart (the picture moves between them),
# a slight horizontal blur (1 2 1)/4 of luma and chroma, then noise of
# standard deviation 2 on every luma and 3 on every chroma byte of the
# 4:2:2 frame; the RGB layouts are that frame converted back (BT.601).
#
# Every level holds, per picture, <name>_<W>x<H>.{yuy2,rgb24,rgb32} (the
# layouts of make_corpus.sh) and a MANIFEST, written last. The noise comes
# from a generator seeded by the level and the file name, so the output is a
# function of the packages' bytes alone.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/footage}
version="orvx-footage 1"
levels=(photo_s0 photo_s1 photo_s2 photo_s4 screen_s0 screen_s1 screen_s2 screen_s4 capture_sd)
packages=(mate-backgrounds lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 ukui-wallpapers
          fonts-dejavu-core)

. "$here/corpus_common.sh"

missing=0
for level in "${levels[@]}"; do
  manifest_complete "$out/$level" "$version" || missing=1
done
if [[ $missing == 0 ]]; then
  echo "make_footage: $out is up to date"
  exit 0
fi

python=/usr/bin/python3
need_pil_numpy make_footage

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sources=()
for package in "${packages[@]}"; do
  unpack_package "$tmp" "$package"
  sources+=("$unpacked_source")
done

mkdir -p "$out"
PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}" "$python" -B - "$tmp/root" "$out" "$version" \
  "$(IFS=,; echo "${sources[*]}")" "${levels[@]}" <<'EOF'
import os
import sys
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFont

from corpus_files import pack_yuy2, pair_chroma, rgb24, rgb32, write_file, write_manifest, \
    yuv444, yuy2

root, out, version, sources = sys.argv[1:5]
levels = sys.argv[5:]
BG = os.path.join(root, "usr/share/backgrounds")
FONTS = os.path.join(root, "usr/share/fonts/truetype/dejavu")

PHOTOS = [
    ("dune", "mate/nature/Dune.jpg"),
    ("twowings", "mate/nature/TwoWings.jpg"),
    ("dragonfly", "Dragonfly_by_Bolly.jpg"),
    ("brook", "life_by_Aitzol_Berasategi.jpg"),
    ("mountains", "picosdeeuropa_by_Aitzol_Berasategi.jpg"),
    ("bark", "Kleiber_by_Lukas_Baubkus.jpg"),
    ("rhythm", "rhythm.jpg"),
]
CAPTURE = ["aitzgorri_by_Aitzol_Berasategi.jpg", "Bridge_by_Sander_Klootwijk.jpg",
           "mate/nature/Blinds.jpg", "sunset_by_Aitzol_Berasategi.jpg"]
HD = (1920, 1080)
SD = (720, 576)


def load(name):
    return Image.open(os.path.join(BG, name)).convert("RGB")


def cover(im, w, h, dx=0.0, margin=0.0):
    """The centred box of aspect w:h (shrunk by margin), moved dx source pixels."""
    scale = min(im.width / w, im.height / h) / (1.0 + margin)
    bw, bh = w * scale, h * scale
    x, y = (im.width - bw) / 2 + dx, (im.height - bh) / 2
    return np.asarray(im.resize((w, h), Image.LANCZOS, box=(x, y, x + bw, y + bh)),
                      dtype=np.uint8)


# --- RGB from YUY2, noise -----------------------------------------------------

def yuy2_to_rgb(frame):
    """BT.601 studio range back to RGB, each pair's chroma on both pixels."""
    f = frame.astype(np.int32)
    h, w2 = f.shape
    y = np.empty((h, w2 // 2), np.int32)
    y[:, 0::2] = f[:, 0::4]
    y[:, 1::2] = f[:, 2::4]
    u = np.repeat(f[:, 1::4], 2, axis=1) - 128
    v = np.repeat(f[:, 3::4], 2, axis=1) - 128
    c = 298 * (y - 16)
    r = (c + 409 * v + 128) >> 8
    g = (c - 100 * u - 208 * v + 128) >> 8
    b = (c + 516 * u + 128) >> 8
    return np.clip(np.stack([r, g, b], axis=2), 0, 255).astype(np.uint8)


def rng(level, name):
    return np.random.default_rng(zlib.crc32(("%s/%s" % (level, name)).encode()))


def noisy(data, sigma, gen, mask=None):
    """data plus Gaussian noise of sigma on every byte (or where mask holds)."""
    if sigma == 0:
        return data
    noise = gen.normal(0.0, sigma, data.shape)
    if mask is not None:
        noise = noise * mask
    return np.clip(np.rint(data.astype(np.float64) + noise), 0, 255).astype(np.uint8)


# --- screen content ------------------------------------------------------------

def font(name, size):
    return ImageFont.truetype(os.path.join(FONTS, name), size)


SANS = lambda s: font("DejaVuSans.ttf", s)
BOLD = lambda s: font("DejaVuSans-Bold.ttf", s)
MONO = lambda s: font("DejaVuSansMono.ttf", s)

CODE = """#include <stdio.h>
#include <stdlib.h>

/* Counts the lines, words and bytes of every file named. */
static int count(const char *path, long *lines, long *words, long *bytes) {
  FILE *f = fopen(path, "rb");
  if (!f) return -1;
  int c, in_word = 0;
  while ((c = getc(f)) != EOF) {
    ++*bytes;
    if (c == '\\n') ++*lines;
    if (c == ' ' || c == '\\t' || c == '\\n') {
      in_word = 0;
    } else if (!in_word) {
      in_word = 1;
      ++*words;
    }
  }
  fclose(f);
  return 0;
}

int main(int argc, char **argv) {
  long total[3] = {0, 0, 0};
  for (int i = 1; i < argc; ++i) {
    long n[3] = {0, 0, 0};
    if (count(argv[i], &n[0], &n[1], &n[2]) != 0) {
      perror(argv[i]);
      continue;
    }
    printf("%7ld %7ld %7ld %s\\n", n[0], n[1], n[2], argv[i]);
    for (int k = 0; k < 3; ++k) total[k] += n[k];
  }
  if (argc > 2) printf("%7ld %7ld %7ld total\\n", total[0], total[1], total[2]);
  return 0;
}""".split("\n")

TERMINAL = ["$ ls -l /var/log | head", "total 2312",
            "-rw-r--r-- 1 root root   18342 Jan  3 09:12 alternatives.log",
            "drwxr-xr-x 2 root root    4096 Jan  2 17:40 apt",
            "-rw-r----- 1 root adm   412876 Jan  4 08:01 auth.log",
            "-rw-r--r-- 1 root root 1093204 Jan  4 07:58 dpkg.log",
            "-rw-r----- 1 root adm    38120 Jan  4 08:00 kern.log",
            "$ df -h /", "Filesystem      Size  Used Avail Use% Mounted on",
            "/dev/sda2       234G   91G  131G  41% /", "$ uptime",
            " 08:14:02 up 12 days,  3:41,  2 users,  load average: 0.41, 0.52, 0.60",
            "$ make -j8", "[ 12%] Building CXX object src/CMakeFiles/core.dir/frame.cpp.o",
            "[ 25%] Building CXX object src/CMakeFiles/core.dir/table.cpp.o",
            "[ 37%] Linking CXX static library libcore.a",
            "[100%] Built target viewer", "$ "]


def window(d, box, title, active=True):
    x0, y0, x1, y1 = box
    d.rectangle((x0 - 1, y0 - 1, x1 + 1, y1 + 1), fill=(120, 120, 120))
    d.rectangle(box, fill=(246, 245, 244))
    bar = (53, 132, 228) if active else (222, 221, 218)
    d.rectangle((x0, y0, x1, y0 + 34), fill=bar)
    d.text((x0 + 14, y0 + 8), title, font=BOLD(15),
           fill=(255, 255, 255) if active else (60, 60, 60))
    for i, colour in enumerate([(237, 51, 59), (246, 211, 45), (87, 227, 137)]):
        cx = x1 - 24 - 30 * i
        d.ellipse((cx - 8, y0 + 9, cx + 8, y0 + 25), fill=colour)
    return (x0, y0 + 35, x1, y1)


def menu(d, area, items):
    x0, y0, x1, _ = area
    d.rectangle((x0, y0, x1, y0 + 28), fill=(235, 235, 235))
    x = x0 + 10
    for item in items:
        d.text((x, y0 + 6), item, font=SANS(14), fill=(30, 30, 30))
        x += int(d.textlength(item, font=SANS(14))) + 22
    return (x0, y0 + 29, area[2], area[3])


def editor(d, area, first_line):
    x0, y0, x1, y1 = menu(d, area, ["File", "Edit", "View", "Search", "Build", "Help"])
    d.rectangle((x0, y0, x0 + 56, y1), fill=(238, 238, 236))
    mono = MONO(15)
    y, n = y0 + 6, first_line
    keywords = ("#include", "static", "int", "long", "return", "if", "else", "while", "for",
                "const", "char", "FILE", "continue")
    while y + 18 < y1:
        line = CODE[(n - 1) % len(CODE)]
        d.text((x0 + 8, y), "%4d" % n, font=mono, fill=(150, 150, 150))
        word = line.strip().split(" ")[0].rstrip("(")
        colour = (164, 0, 92) if word in keywords else (40, 40, 40)
        if line.strip().startswith("/*"):
            colour = (40, 120, 40)
        d.text((x0 + 66, y), line, font=mono, fill=colour)
        y, n = y + 19, n + 1


def terminal(d, area):
    x0, y0, x1, y1 = area
    d.rectangle(area, fill=(36, 31, 49))
    y = y0 + 8
    for line in TERMINAL:
        if y + 18 > y1:
            break
        d.text((x0 + 10, y), line, font=MONO(15),
               fill=(87, 227, 137) if line.startswith("$") else (222, 221, 218))
        y += 19
    d.rectangle((x0 + 30, y - 19, x0 + 39, y - 3), fill=(222, 221, 218))


def spreadsheet(d, area):
    x0, y0, x1, y1 = menu(d, area, ["File", "Edit", "Insert", "Format", "Data"])
    cols, rows, cw, rh = "ABCDEFGH", 30, 118, 24
    gen = np.random.default_rng(7)
    for r in range(rows + 1):
        y = y0 + r * rh
        if y + rh > y1:
            break
        for c in range(len(cols) + 1):
            x = x0 + 40 + (c - 1) * cw if c else x0
            w = cw if c else 40
            if x + w > x1:
                break
            head = r == 0 or c == 0
            d.rectangle((x, y, x + w, y + rh), fill=(230, 230, 230) if head else (255, 255, 255),
                        outline=(200, 200, 200))
            if r == 0 and c:
                text = cols[c - 1]
            elif c == 0 and r:
                text = str(r)
            elif r and c:
                text = "%.2f" % (gen.integers(0, 100000) / 100.0) if c > 1 else "Item %d" % r
            else:
                text = ""
            d.text((x + 6, y + 4), text, font=SANS(13), fill=(20, 20, 20))


def viewer(d, img, area, photo):
    x0, y0, x1, y1 = area
    d.rectangle(area, fill=(48, 48, 48))
    w, h = x1 - x0 - 40, y1 - y0 - 40
    img.paste(Image.fromarray(cover(photo, w, h)), (x0 + 20, y0 + 20))


def gradient(w, h, a, b):
    t = np.linspace(0.0, 1.0, h)[:, None, None]
    row = (np.array(a, np.float64) * (1 - t) + np.array(b, np.float64) * t)
    return np.rint(np.broadcast_to(row, (h, w, 3))).astype(np.uint8)


def taskbar(d, w, h):
    d.rectangle((0, h - 40, w, h), fill=(30, 30, 30))
    for i, name in enumerate(["Files", "Editor", "Terminal", "Sheets", "Photos"]):
        x = 60 + 150 * i
        d.rectangle((x, h - 34, x + 140, h - 6), fill=(60, 60, 60) if i else (90, 90, 90))
        d.text((x + 12, h - 28), name, font=SANS(14), fill=(235, 235, 235))
    d.text((w - 70, h - 29), "08:14", font=SANS(15), fill=(235, 235, 235))


def screen(n):
    w, h = HD
    if n == 0:
        img = Image.new("RGB", HD, (58, 110, 165))
    elif n == 1:
        img = Image.fromarray(gradient(w, h, (40, 44, 52), (92, 60, 120)))
    else:
        img = Image.new("RGB", HD, (222, 221, 218))
    d = ImageDraw.Draw(img)
    if n == 0:
        editor(d, window(d, (60, 50, 1100, 980), "count.c - Editor"), 1)
        terminal(d, window(d, (1040, 420, 1880, 1000), "Terminal", active=False))
    elif n == 1:
        spreadsheet(d, window(d, (120, 80, 1240, 900), "budget.ods - Sheets"))
        viewer(d, img, window(d, (900, 300, 1860, 1000), "Photos", active=False),
               load("mate/nature/GreenMeadow.jpg"))
    else:
        editor(d, window(d, (0, 0, 959, 1039), "count.c - Editor", active=False), 20)
        terminal(d, window(d, (960, 0, 1919, 1039), "Terminal"))
    taskbar(d, w, h)
    return np.asarray(img, dtype=np.uint8)


# --- capture-like SD --------------------------------------------------------------

def capture(name, frame_no):
    """One interlaced frame of a pan: field 1 (odd lines) 1/50 s after field 0."""
    w, h = SD
    im = load(name)
    step = im.width / 400.0  # source pixels per field
    fields = [cover(im, w, h, (2 * frame_no + k - 4) * step, 0.1) for k in (0, 1)]
    rgb = fields[0].copy()
    rgb[1::2] = fields[1][1::2]
    return rgb


def blur_h(plane):
    p = np.pad(plane.astype(np.int32), ((0, 0), (1, 1)), mode="edge")
    return (p[:, :-2] + 2 * p[:, 1:-1] + p[:, 2:] + 2) >> 2


def capture_yuy2(rgb, gen):
    y, _, _ = yuv444(rgb)
    u, v = pair_chroma(rgb)
    frame = pack_yuy2(np.clip(blur_h(y), 0, 255), np.clip(blur_h(u), 0, 255),
                      np.clip(blur_h(v), 0, 255))
    sigma = np.empty(frame.shape)
    sigma[:, 0::2] = 2.0  # luma
    sigma[:, 1::2] = 3.0  # chroma
    noise = gen.normal(0.0, 1.0, frame.shape) * sigma
    return np.clip(np.rint(frame + noise), 0, 255).astype(np.uint8)


# --- levels -----------------------------------------------------------------------

def write(dir_, manifest, name, kind, size, data):
    write_file(dir_, manifest, name, kind, size, 1, data.tobytes())


def write_layouts(dir_, manifest, level, stem, size, rgb, sigma):
    base = "%s_%dx%d" % (stem, size[0], size[1])
    for kind, frame in (("rgb24", rgb24(rgb)), ("rgb32", rgb32(rgb)), ("yuy2", yuy2(rgb))):
        mask = None
        if kind == "rgb32":
            mask = np.ones(frame.shape)
            mask[:, :, 3] = 0.0
        write(dir_, manifest, base + "." + kind, kind, size,
              noisy(frame, sigma, rng(level, base + "." + kind), mask))


def finish(dir_, manifest, note):
    write_manifest(dir_, "%s; %s; from the Debian packages %s" % (version, note, sources), manifest)


pictures = {}
for level in levels:
    dir_ = os.path.join(out, level)
    os.makedirs(dir_, exist_ok=True)
    if os.path.exists(os.path.join(dir_, "MANIFEST")):
        os.remove(os.path.join(dir_, "MANIFEST"))
    manifest = []
    if level == "capture_sd":
        for i, name in enumerate(CAPTURE):
            base = "capture%d_%dx%d" % (i, SD[0], SD[1])
            frame = capture_yuy2(capture(name, i), rng(level, base))
            rgb = yuy2_to_rgb(frame)
            write(dir_, manifest, base + ".yuy2", "yuy2", SD, frame)
            write(dir_, manifest, base + ".rgb24", "rgb24", SD, rgb24(rgb))
            write(dir_, manifest, base + ".rgb32", "rgb32", SD, rgb32(rgb))
        finish(dir_, manifest, "interlaced pans, luma noise 2, chroma noise 3, (1 2 1)/4 blur")
        continue
    kind, sigma = level.split("_s")
    sigma = float(sigma)
    if kind == "photo":
        for stem, file in PHOTOS:
            if stem not in pictures:
                pictures[stem] = cover(load(file), *HD)
            write_layouts(dir_, manifest, level, stem, HD, pictures[stem], sigma)
    else:
        for n in range(3):
            stem = "screen%d" % n
            if stem not in pictures:
                pictures[stem] = screen(n)
            write_layouts(dir_, manifest, level, stem, HD, pictures[stem], sigma)
    finish(dir_, manifest, "%s, noise sigma %g" % (kind, sigma))
    print("make_footage: %s: %d files" % (level, len(manifest)))
EOF
echo "make_footage: wrote ${#levels[@]} levels to $out"
