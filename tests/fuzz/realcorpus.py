#!/usr/bin/python3
"""Writes the DICOM header fuzz target's seeds from real exports: the
header of the first image of each folder of QUORRAL_REALDICOM (or the
folder given; the first file where none is an image, every file of a
folder of one image in several encodings), cut at its pixel data, into
corpus/dicomhdr/real-NAME beside this script, and their licence notices
into corpus/dicomhdr.NOTICE.  Run it again when the set of real exports
changes (the files are kept in the repository)."""
import argparse
import os
import sys

import pydicom

PIXELS = {b"\xe0\x7f\x10\x00", b"\x7f\xe0\x00\x10"}


def header(path):
    """The bytes of a file up to its pixel data's tag (None for no DICOM
    file), and whether it has pixel data."""
    with open(path, "rb") as f:
        try:
            pydicom.dcmread(f, stop_before_pixels=True)
        except pydicom.errors.InvalidDicomError:
            return None, False
        at = f.tell()
        f.seek(0)
        data = f.read()
    pixels = data[at:at + 4] in PIXELS
    return (data[:at] if pixels or at == len(data) else None), pixels


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("real", nargs="?", default=os.environ.get("QUORRAL_REALDICOM"))
    a = p.parse_args()
    if not a.real or not os.path.isdir(a.real):
        sys.exit("realcorpus.py: no folder of real exports (QUORRAL_REALDICOM)")
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "corpus", "dicomhdr")
    notices = {}
    for root, dirs, files in sorted(os.walk(a.real)):
        dirs.sort()
        rel = os.path.relpath(root, a.real)
        got = [(name, header(os.path.join(root, name))) for name in sorted(files)]
        got = [(name, h) for name, (h, pixels) in got if h is not None and (pixels or len(got) == 1)] or \
            [(name, h) for name, (h, _) in got if h is not None][:1]
        if rel != "syntaxes":
            got = got[:1]
        for name, h in got:
            base = rel.replace("/", "-") + ("-" + name if rel == "syntaxes" else "")
            with open(os.path.join(out, "real-" + base), "wb") as f:
                f.write(h)
        top = rel.split("/")[0]
        lic = os.path.join(a.real, top, "LICENSE")
        if got and os.path.exists(lic):
            with open(lic) as f:
                notices.setdefault(f.read(), []).append(top)
    with open(os.path.join(here, "corpus", "dicomhdr.NOTICE"), "w") as f:
        f.write("The files real-* of corpus/dicomhdr are the headers of DICOM files from\n"
                "public validation data sets, under these notices:\n")
        for text, tops in notices.items():
            f.write("\n== %s ==\n\n%s" % (", ".join(sorted(set(tops))), text))


if __name__ == "__main__":
    main()
