#!/usr/bin/python3
"""Writes the NIfTI fuzz target's seed files to corpus/nii beside this
script: small files of both versions, both byte orders, several types,
orientations from qform and sform, scaling, a series, a pair's header and
gzip-compressed files.  Only the standard library; run it again when the
set changes (the files are kept in the repository)."""
import argparse
import gzip
import math
import os
import struct
import sys

# Codes of the types used here: (code, bits, struct letter).
INT16 = (4, 16, "h")
UINT8 = (2, 8, "B")
FLOAT32 = (16, 32, "f")
FLOAT64 = (64, 64, "d")


def nifti1(dims, typ, values, order="<", pair=False, slope=0.0, inter=0.0,
           qform=None, sform=None, pixdim=(1.0, 1.0, 1.0)):
    """A NIfTI-1 file (or, with pair, the header of a .hdr/.img pair whose
    voxels start the .img): 348 header bytes, 4 extension bytes, voxels."""
    h = bytearray(348)
    struct.pack_into(order + "i", h, 0, 348)
    d = [len(dims)] + list(dims) + [1] * (7 - len(dims))
    struct.pack_into(order + "8h", h, 40, *d)
    struct.pack_into(order + "hh", h, 70, typ[0], typ[1])
    struct.pack_into(order + "8f", h, 76, 1.0, *pixdim, 1.0, 1.0, 1.0, 1.0)
    struct.pack_into(order + "f", h, 108, 0.0 if pair else 352.0)
    struct.pack_into(order + "ff", h, 112, slope, inter)
    if qform:
        code, quatern = qform
        struct.pack_into(order + "h", h, 252, code)
        struct.pack_into(order + "6f", h, 256, *quatern)
    if sform:
        code, rows = sform
        struct.pack_into(order + "h", h, 254, code)
        struct.pack_into(order + "12f", h, 280, *[v for r in rows for v in r])
    h[344:348] = b"ni1\0" if pair else b"n+1\0"
    vox = struct.pack(order + str(len(values)) + typ[2], *values)
    return bytes(h) if pair else bytes(h) + b"\0\0\0\0" + vox


def nifti2(dims, typ, values, order="<", qform=None, sform=None):
    """A NIfTI-2 file: 540 header bytes, 4 extension bytes, voxels."""
    h = bytearray(540)
    struct.pack_into(order + "i", h, 0, 540)
    h[4:12] = b"n+2\0\r\n\x1a\n"
    struct.pack_into(order + "hh", h, 12, typ[0], typ[1])
    d = [len(dims)] + list(dims) + [1] * (7 - len(dims))
    struct.pack_into(order + "8q", h, 16, *d)
    struct.pack_into(order + "8d", h, 104, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0)
    struct.pack_into(order + "q", h, 168, 544)
    struct.pack_into(order + "d", h, 176, 0.0)
    if qform:
        code, quatern = qform
        struct.pack_into(order + "i", h, 344, code)
        struct.pack_into(order + "6d", h, 352, *quatern)
    if sform:
        code, rows = sform
        struct.pack_into(order + "i", h, 348, code)
        struct.pack_into(order + "12d", h, 400, *[v for r in rows for v in r])
    vox = struct.pack(order + str(len(values)) + typ[2], *values)
    return bytes(h) + b"\0\0\0\0" + vox


def files():
    """The seed files by name."""
    ramp = list(range(-12, 12))
    # Axes permuted and flipped: i toward the back, j toward the head, k
    # toward the right.
    permuted = [[0, 0, -1, 2], [1, 0, 0, -3], [0, 1, 0, 4]]
    # Oblique: turned 20 degrees about the slice axis.
    c, s = math.cos(math.radians(20)), math.sin(math.radians(20))
    oblique = [[c, -s, 0, 0], [s, c, 0, 0], [0, 0, 2, 0]]
    floats = [0.5, -0.5, 1.5, 2.5, 40000.0, -40000.0, float("nan"), float("inf"), 3.25] * 2
    return {
        # LPS-like from the quaternion (180 degrees about z).
        "n1-int16-qform.nii": nifti1((4, 3, 2), INT16, ramp,
                                     qform=(1, (0.0, 0.0, 1.0, 10.0, 20.0, 30.0))),
        "n1-float32-sform-scaled.nii": nifti1((3, 3, 2), FLOAT32, floats, slope=2.0,
                                              inter=-1000.0, sform=(2, permuted)),
        "n1-float64-oblique-bigendian.nii": nifti1((2, 3, 2), FLOAT64, [float(v) for v in range(12)],
                                                   order=">", sform=(1, oblique)),
        "n1-int16-pair.hdr": nifti1((4, 4, 2), INT16, [], pair=True,
                                    qform=(1, (0.0, 0.0, 0.0, 0.0, 0.0, 0.0))),
        "n2-uint8-series-bigendian.nii": nifti2((2, 2, 2, 3), UINT8, list(range(24)), order=">"),
        "n2-int16-qform.nii.gz": gzip.compress(
            nifti2((3, 2, 2), INT16, list(range(-6, 6)),
                   qform=(1, (0.5, 0.5, 0.5, 0.0, 0.0, 0.0))), mtime=0),
        "n1-uint8-series.nii.gz": gzip.compress(
            nifti1((2, 2, 1, 4), UINT8, list(range(16)), sform=(1, permuted)), mtime=0),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.parse_args()
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "nii")
    os.makedirs(out, exist_ok=True)
    for name, data in sorted(files().items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
