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

. "$here/corpus_common.sh"

if manifest_complete "$out" "$version"; then
  echo "make_corpus: $out is up to date"
  exit 0
fi

python=/usr/bin/python3
need_pil_numpy make_corpus

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unpack_package "$tmp" "$package"
photos=$tmp/root/usr/share/backgrounds/mate/nature

mkdir -p "$out"
rm -f "$out/MANIFEST"
PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}" "$python" -B - "$photos" "$out" "$version" \
  "$unpacked_source" <<'EOF'
import os
import sys

import numpy as np
from PIL import Image

from corpus_files import rgb24, rgb32, write_file, write_manifest, yuy2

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


# Every layout of a picture, as the bytes of its frame.
CONVERT = [("rgb24", lambda rgb: rgb24(rgb).tobytes()),
           ("rgb32", lambda rgb: rgb32(rgb).tobytes()),
           ("yuy2", lambda rgb: yuy2(rgb).tobytes())]
manifest = []


def write(name, kind, w, h, frames, data):
    write_file(out, manifest, name, kind, (w, h), frames, data)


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

write_manifest(out, "%s; photographs from the Debian package %s (GPL-2+)" % (version, source),
               manifest)
EOF
echo "make_corpus: wrote $(($(wc -l < "$out/MANIFEST") - 2)) files to $out"
