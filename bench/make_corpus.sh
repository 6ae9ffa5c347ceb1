#!/usr/bin/env bash
# Builds the benchmark corpus: raw frames cut from photographs of a Debian
# package, in the three layouts the codec takes in.
#
#   bench/make_corpus.sh [outdir]      (default: bench/corpus beside this script)
#
# Source: the "nature" photographs of the Debian package mate-backgrounds
# (GPL-2+), fetched with apt-get download and unpacked with dpkg-deb -x into a
# temporary folder; converted with python3-pil and python3-numpy.
#
# Files, all packed rows without padding:
#   <photo>_<W>x<H>.rgb24   one frame, bottom-up, B G R
#   <photo>_<W>x<H>.rgb32   one frame, bottom-up, B G R A with A = 255
#   <photo>_<W>x<H>.yuy2    one frame, top-down, Y0 U Y1 V, BT.601 studio range
#   pan_<W>x<H>.<kind>      8 frames back to back: a slow sub-pixel pan across
#                           one photograph
# for W x H = 720x480 and 1920x1080, and the stills (no pan) at 3840x2160,
# where the photographs (at most 2560 pixels wide) are scaled up. MANIFEST lists every file with its kind,
# size, frame count, byte count and SHA-256; it is written last, so a corpus
# with a current MANIFEST is complete and the script returns at once.
#
# The output is a function of the package's bytes alone: the same package
# version gives the same files on every run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/corpus}
version="orvx-corpus 2"
package=mate-backgrounds

if [[ -f $out/MANIFEST ]] && [[ $(head -n 1 "$out/MANIFEST") == "# $version"* ]]; then
  complete=1
  while read -r file _kind _w _h _frames bytes _sum; do
    [[ $file == \#* ]] && continue
    if [[ ! -f $out/$file ]] || [[ $(stat -c %s "$out/$file") != "$bytes" ]]; then
      complete=0
      break
    fi
  done < "$out/MANIFEST"
  if [[ $complete == 1 ]]; then
    echo "make_corpus: $out is up to date"
    exit 0
  fi
fi

python=/usr/bin/python3
if ! "$python" -c 'import PIL, numpy' 2>/dev/null; then
  echo "make_corpus: installing python3-pil and python3-numpy"
  apt-get install -y --no-install-recommends python3-pil python3-numpy >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && apt-get download -q -o APT::Sandbox::User=root "$package" >/dev/null)
deb=$(ls "$tmp"/"$package"_*.deb)
pkg_version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -x "$deb" "$tmp/root"
photos=$tmp/root/usr/share/backgrounds/mate/nature

mkdir -p "$out"
rm -f "$out/MANIFEST"
"$python" - "$photos" "$out" "$version" "$package $pkg_version" <<'EOF'
import hashlib
import os
import sys

import numpy as np
from PIL import Image

photos, out, version, source = sys.argv[1:5]

SIZES = [(720, 480), (1920, 1080), (3840, 2160)]
PAN_SIZES = [(720, 480), (1920, 1080)]
STILLS = [("ladybird", "LadyBird.jpg"), ("storm", "Storm.jpg"),
          ("raindrops", "RainDrops.jpg"), ("wood", "Wood.jpg")]
PAN_PHOTO = "Garden.jpg"
PAN_FRAMES = 8


def load(name):
    im = Image.open(os.path.join(photos, name))
    return im.convert("RGB")


def cover_box(src_w, src_h, w, h, margin):
    """The centred source box of aspect w:h, shrunk by margin on each axis."""
    scale = min(src_w / w, src_h / h) / (1.0 + margin)
    bw, bh = w * scale, h * scale
    return ((src_w - bw) / 2, (src_h - bh) / 2, bw, bh)


def crop(im, x, y, bw, bh, w, h):
    return np.asarray(im.resize((w, h), Image.LANCZOS, box=(x, y, x + bw, y + bh)),
                      dtype=np.uint8)


def rgb24(rgb):
    return np.ascontiguousarray(rgb[::-1, :, ::-1]).tobytes()


def rgb32(rgb):
    h, w, _ = rgb.shape
    bgra = np.empty((h, w, 4), np.uint8)
    bgra[:, :, 0:3] = rgb[:, :, ::-1]
    bgra[:, :, 3] = 255
    return np.ascontiguousarray(bgra[::-1]).tobytes()


def yuy2(rgb):
    # BT.601 studio range with the usual 8-bit integer coefficients; the
    # chroma of a pixel pair is taken from the pair's mean colour.
    c = rgb.astype(np.int32)
    r, g, b = c[:, :, 0], c[:, :, 1], c[:, :, 2]
    y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16
    pr = (r[:, 0::2] + r[:, 1::2] + 1) >> 1
    pg = (g[:, 0::2] + g[:, 1::2] + 1) >> 1
    pb = (b[:, 0::2] + b[:, 1::2] + 1) >> 1
    u = ((-38 * pr - 74 * pg + 112 * pb + 128) >> 8) + 128
    v = ((112 * pr - 94 * pg - 18 * pb + 128) >> 8) + 128
    h, w = y.shape
    out = np.empty((h, w * 2), np.uint8)
    out[:, 0::4] = y[:, 0::2]
    out[:, 1::4] = u
    out[:, 2::4] = y[:, 1::2]
    out[:, 3::4] = v
    return out.tobytes()


CONVERT = [("rgb24", rgb24), ("rgb32", rgb32), ("yuy2", yuy2)]
manifest = []


def write(name, kind, w, h, frames, data):
    path = os.path.join(out, name)
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    manifest.append("%s %s %d %d %d %d %s" % (
        name, kind, w, h, frames, len(data), hashlib.sha256(data).hexdigest()))


for w, h in SIZES:
    for stem, file in STILLS:
        im = load(file)
        x, y, bw, bh = cover_box(im.width, im.height, w, h, 0.0)
        rgb = crop(im, x, y, bw, bh, w, h)
        for kind, conv in CONVERT:
            write("%s_%dx%d.%s" % (stem, w, h, kind), kind, w, h, 1, conv(rgb))

    if (w, h) not in PAN_SIZES:
        continue
    # The pan moves the box by a non-integer number of source pixels per
    # frame, right and slightly down, so each frame resamples the photograph.
    im = load(PAN_PHOTO)
    x0, y0, bw, bh = cover_box(im.width, im.height, w, h, 0.08)
    step_x = (im.width - bw - 2 * x0 * 0.1) / (PAN_FRAMES * 12.0)
    step_y = step_x * 0.3
    frames = [crop(im, x0 * 0.1 + i * step_x, y0 + i * step_y, bw, bh, w, h)
              for i in range(PAN_FRAMES)]
    for kind, conv in CONVERT:
        write("pan_%dx%d.%s" % (w, h, kind), kind, w, h, PAN_FRAMES,
              b"".join(conv(f) for f in frames))

with open(os.path.join(out, "MANIFEST.part"), "w") as f:
    f.write("# %s; photographs from the Debian package %s (GPL-2+)\n" % (version, source))
    f.write("# file kind width height frames bytes sha256\n")
    f.write("".join(line + "\n" for line in manifest))
os.replace(os.path.join(out, "MANIFEST.part"), os.path.join(out, "MANIFEST"))
EOF
echo "make_corpus: wrote $(($(wc -l < "$out/MANIFEST") - 2)) files to $out"
