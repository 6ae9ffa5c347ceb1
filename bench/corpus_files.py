"""Frames and files of the corpus makers (make_corpus.sh, make_footage.sh).

The layout functions take an RGB picture, a (h, w, 3) uint8 array, and give
the frame as the codec takes it in, packed rows without padding: RGB24
bottom-up B G R, RGB32 bottom-up B G R A with A = 255, YUY2 top-down
Y0 U Y1 V in BT.601 studio range.
"""

import hashlib
import os

import numpy as np


def rgb24(rgb):
    return np.ascontiguousarray(rgb[::-1, :, ::-1])


def rgb32(rgb):
    h, w, _ = rgb.shape
    bgra = np.empty((h, w, 4), np.uint8)
    bgra[:, :, 0:3] = rgb[:, :, ::-1]
    bgra[:, :, 3] = 255
    return np.ascontiguousarray(bgra[::-1])


def yuv444(rgb):
    """BT.601 studio range, 8-bit integer coefficients, full-resolution chroma."""
    c = rgb.astype(np.int32)
    r, g, b = c[:, :, 0], c[:, :, 1], c[:, :, 2]
    y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16
    u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128
    v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128
    return y, u, v


def pair_chroma(rgb):
    """U and V (h, w/2) of each pixel pair, from the pair's mean colour."""
    c = rgb.astype(np.int32)
    _, u, v = yuv444((c[:, 0::2] + c[:, 1::2] + 1) >> 1)
    return u, v


def pack_yuy2(y, u, v):
    """Y (h, w) and pair chroma U, V (h, w/2) into Y0 U Y1 V bytes."""
    h, w = y.shape
    out = np.empty((h, w * 2), np.uint8)
    out[:, 0::4] = y[:, 0::2]
    out[:, 1::4] = u
    out[:, 2::4] = y[:, 1::2]
    out[:, 3::4] = v
    return out


def yuy2(rgb):
    y, _, _ = yuv444(rgb)
    return pack_yuy2(y, *pair_chroma(rgb))


def write_file(dir_, manifest, name, kind, size, frames, data):
    """Writes the bytes `data` as dir_/name (whole, or not at all) and lists
    the file in `manifest` with its kind, size (w, h), frame count, byte
    count and SHA-256."""
    path = os.path.join(dir_, name)
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.replace(path + ".part", path)
    manifest.append("%s %s %d %d %d %d %s" % (name, kind, size[0], size[1], frames, len(data),
                                              hashlib.sha256(data).hexdigest()))


def write_manifest(dir_, title, manifest):
    """dir_/MANIFEST: `title` and the files listed. Written last, so a folder
    with a current MANIFEST is complete."""
    with open(os.path.join(dir_, "MANIFEST.part"), "w") as f:
        f.write("# %s\n" % title)
        f.write("# file kind width height frames bytes sha256\n")
        f.write("".join(line + "\n" for line in manifest))
    os.replace(os.path.join(dir_, "MANIFEST.part"), os.path.join(dir_, "MANIFEST"))
