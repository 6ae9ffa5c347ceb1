#!/usr/bin/env bash
# Regenerates the bundled sample clips from a photograph of a Debian package:
#
#   tools/orvx/sample/make_sample.sh [outdir]     (default: this folder)
#
# sample_yuy2.avi and sample_rgb24.avi: 4 frames of 448x320 each, a slow
# sub-pixel pan across "LadyBird.jpg" of the Debian package mate-backgrounds
# (GPL-2+, see SOURCE.txt). 320 lines is above the codec's default field
# threshold of 288, so the clips also take the two-field path. YUY2 is BT.601
# studio range computed from the RGB with 8-bit integer coefficients.
# The same package version gives the same bytes on every run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
package=mate-backgrounds
python=/usr/bin/python3
if ! "$python" -c 'import PIL, numpy' 2>/dev/null; then
  apt-get install -y --no-install-recommends python3-pil python3-numpy >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && apt-get download -q -o APT::Sandbox::User=root "$package" >/dev/null)
dpkg-deb -x "$tmp"/"$package"_*.deb "$tmp/root"
mkdir -p "$out"

"$python" - "$tmp/root/usr/share/backgrounds/mate/nature/LadyBird.jpg" "$out" <<'PY'
import struct
import sys

import numpy as np
from PIL import Image

photo, out = sys.argv[1:3]
W, H, FRAMES, FPS = 448, 320, 4, 25

im = Image.open(photo).convert("RGB")
# A box of aspect W:H covering 60% of the photograph's height, moved right
# and down by a non-integer number of source pixels each frame.
bh = im.height * 0.6
bw = bh * W / H
x0, y0 = im.width * 0.45, im.height * 0.2
frames = []
for i in range(FRAMES):
    x, y = x0 + i * 5.37, y0 + i * 1.61
    frames.append(np.asarray(im.resize((W, H), Image.LANCZOS, box=(x, y, x + bw, y + bh)),
                             dtype=np.uint8))


def rgb24(rgb):
    return np.ascontiguousarray(rgb[::-1, :, ::-1]).tobytes()


def yuy2(rgb):
    c = rgb.astype(np.int32)
    r, g, b = c[:, :, 0], c[:, :, 1], c[:, :, 2]
    y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16
    pr = (r[:, 0::2] + r[:, 1::2] + 1) >> 1
    pg = (g[:, 0::2] + g[:, 1::2] + 1) >> 1
    pb = (b[:, 0::2] + b[:, 1::2] + 1) >> 1
    u = ((-38 * pr - 74 * pg + 112 * pb + 128) >> 8) + 128
    v = ((112 * pr - 94 * pg - 18 * pb + 128) >> 8) + 128
    o = np.empty((H, W * 2), np.uint8)
    o[:, 0::4], o[:, 1::4], o[:, 2::4], o[:, 3::4] = y[:, 0::2], u, y[:, 1::2], v
    return o.tobytes()


def chunk(fcc, data):
    return fcc + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def lst(kind, body):
    return b"LIST" + struct.pack("<I", len(body) + 4) + kind + body


def avi(path, bits, compression, handler, chunk_id, data):
    size = len(data[0])
    avih = struct.pack("<14I", 1000000 // FPS, size * FPS, 0, 0x10, len(data), 0, 1, size, W, H,
                       0, 0, 0, 0)
    strh = struct.pack("<4s4sIHHIIIIIIIIhhhh", b"vids", handler, 0, 0, 0, 0, 1, FPS, 0, len(data),
                       size, 0xFFFFFFFF, 0, 0, 0, W, H)
    strf = struct.pack("<IiiHHIIiiII", 40, W, H, 1, bits, compression, size, 0, 0, 0, 0)
    hdrl = lst(b"hdrl", chunk(b"avih", avih) + lst(b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
    movi_body = b""
    index = b""
    for frame in data:
        index += struct.pack("<4sIII", chunk_id, 0x10, 4 + len(movi_body), len(frame))
        movi_body += chunk(chunk_id, frame)
    body = b"AVI " + hdrl + lst(b"movi", movi_body) + chunk(b"idx1", index)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


avi(out + "/sample_yuy2.avi", 16, struct.unpack("<I", b"YUY2")[0], b"YUY2", b"00dc",
    [yuy2(f) for f in frames])
avi(out + "/sample_rgb24.avi", 24, 0, b"DIB ", b"00db", [rgb24(f) for f in frames])
PY
echo "make_sample: wrote $out/sample_yuy2.avi and $out/sample_rgb24.avi"
