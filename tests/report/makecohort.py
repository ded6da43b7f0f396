#!/usr/bin/python3
# Writes a made-up cohort's results table and small PNG pictures:
#   makecohort.py DIR          the 30 scans of the browser tests, every
#                              flag on rows chosen here, and DIR/expected.json
#                              with what the page must show
#   makecohort.py DIR N        N scans (2N rows) of plain, random seeds with
#                              a few of each flag, no pictures
#   makecohort.py DIR pictures=N  N scans, each row its own picture of a
#                              512 x 512 x 300 scan and its own view
#   makecohort.py DIR long     the hostile names: a 135-character name,
#                              DICOM-UID folders, a 2000-character line
# Pictures are laid out as quorral-scan draws them (three panels, the
# table's geometry column says where), each row's in a colour of its own,
# the seed box's outline red and the seed green; views are the three
# panels 65 voxels wide at zoom 2.
import json
import os
import random
import struct
import sys
import zlib

head = ("scan\tside\tx\ty\tz\tmeas\tstatus\tstep\tline\tpicture"
        "\tcolumns\trows\tslices\tcx\tcy\tcz\twarnings\tview\tgeometry\trating\tnote\tcorrected"
        "\trater\ttime\tstamp\tadd\tvoxel\twindow\tfull")
red, green = (255, 0, 0), (0, 255, 0)
gap = 4


def writepng(path, w, rows):
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c))
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, len(rows), 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def fill(rows, x0, y0, x1, y1, rgb):
    """Pixels x0 <= x < x1, y0 <= y < y1."""
    for y in range(max(y0, 0), min(y1, len(rows))):
        rows[y][x0 * 3:x1 * 3] = bytes(rgb) * (x1 - x0)


def outline(rows, x0, y0, x1, y1, w, rgb):
    fill(rows, x0, y0, x1, y0 + w, rgb)
    fill(rows, x0, y1 - w, x1, y1, rgb)
    fill(rows, x0, y0, x0 + w, y1, rgb)
    fill(rows, x1 - w, y0, x1, y1, rgb)


def clip(v, lo, hi):
    return max(lo, min(hi, v))


def pix(v, a):
    """The first pixel of voxel v along an axis of numbers a = (n, d):
    pixel p shows voxel floor(p * n / d)."""
    return -(-v * a[1] // a[0])


def picture(path, size, seed, axes, rgb, new=False):
    """The big picture of a seed in an image of size (columns, rows,
    slices), each axis drawn at its numbers (n, d) of axes (x, y, z);
    returns its geometry column, in the old form (zoom skip ...) when the
    axes are all (1, zoom) and new is false.  Panel 0: x across, y down;
    1: x across, slices down head up; 2: y across, slices down head up.
    The box: 7 columns, 7 rows, 13 slices round the seed."""
    c, r, s = size
    x, y, z = clip(seed[0], 0, c - 1), clip(seed[1], 0, r - 1), clip(seed[2], 1, s)
    ax, ay, az = axes
    dims = [(c, ax, r, ay), (c, ax, s, az), (r, ay, s, az)]
    widths = [pix(n, a) for n, a, _, _ in dims]
    xs = [0, widths[0] + gap, widths[0] + widths[1] + 2 * gap]
    w, h = xs[2] + widths[2], max(pix(n, b) for _, _, n, b in dims)
    rows = [bytearray(w * 3) for _ in range(h)]
    # (across, down) of each panel in voxels, and the seed and box in them.
    panels = [(x, y, 3, 3), (x, s - z, 3, 6), (y, s - z, 3, 6)]
    for k, (h0, v0, ha, va) in enumerate(panels):
        na, a, nd, d = dims[k]
        px = xs[k]

        def rect(u0, v0_, u1, v1, rgb):
            fill(rows, px + pix(u0, a), pix(v0_, d), px + pix(u1, a), pix(v1, d), rgb)
        rect(0, 0, na, nd, rgb)
        lo_u, hi_u = max(h0 - ha, 0), min(h0 + ha, na - 1) + 1
        lo_v, hi_v = max(v0 - va, 0), min(v0 + va, nd - 1) + 1
        for u0, v0_, u1, v1 in ((lo_u, lo_v, hi_u, lo_v + 1), (lo_u, hi_v - 1, hi_u, hi_v),
                                (lo_u, lo_v, lo_u + 1, hi_v), (hi_u - 1, lo_v, hi_u, hi_v)):
            rect(u0, v0_, u1, v1, red)
        rect(h0, v0, h0 + 1, v0 + 1, green)
    writepng(path, w, rows)
    zooms = {a for a in axes}
    if not new and len(zooms) == 1 and axes[0][0] == 1:
        return "%d 1 %d %d %d %d %d" % (axes[0][1], xs[0], xs[1], xs[2], w, h)
    return "%d %d %d %d %d %s" % (xs[0], xs[1], xs[2], w, h, " ".join("%d %d" % a for a in axes))


def view(path, rgb):
    """A seed-centred view: three panels of 65 x 65 voxels at zoom 2."""
    side = 130
    w = 3 * side + 2 * gap
    rows = [bytearray(w * 3) for _ in range(side)]
    for k in range(3):
        px = k * (side + gap)
        fill(rows, px, 0, px + side, side, rgb)
        va = 3 if k == 0 else 6
        outline(rows, px + (32 - 3) * 2, (32 - va) * 2, px + (32 + 4) * 2, (32 + va + 1) * 2, 2, red)
        fill(rows, px + 64, 64, px + 66, 66, green)
    writepng(path, w, rows)


def picture_of(folder, name, size, seed, axes, rgb, new=False):
    return picture(os.path.join(folder, name), size, seed, axes, rgb, new)


class Cohort:
    def __init__(self, folder):
        self.folder = folder
        self.lines = []
        self.expect = {}

    def add(self, scan, side, seed=None, meas=None, fail=None, size=(64, 64, 32),
            centre=None, pic=True, flags=(), warnings="", zoom=4, name=None, axes=None, new=False,
            add="1024", voxel="0.5 0.5 1", window="1064 80", full=False, stamp=None):
        n = len(self.lines)
        if centre is None:
            centre = (size[0] // 2, size[1] // 2, size[2] // 2)
        if axes is None:
            axes = ((1, zoom),) * 3
        pic = False if fail else pic
        picture = vw = geometry = fullpic = ""
        rgb = (40 + n * 7 % 150, 60 + n * 13 % 120, 140 + n % 90)
        if pic:
            stem = "pics/%s-%s" % (name or scan.replace(".nii.gz", "").replace("/", "_"), side)
            picture, vw = stem + ".png", stem + "-view.png"
            if pic != "missing":
                geometry = picture_of(self.folder, picture, size, seed, axes, rgb, new)
                view(os.path.join(self.folder, vw), rgb)
                if full and window:
                    # The full range: the same layout, in greys.
                    fullpic = stem + "-full.png"
                    picture_of(self.folder, fullpic, size, seed, axes, (128, 128, 128), new)
            else:
                geometry = "%d 1 0 %d %d %d %d" % (zoom, size[0] * zoom + gap, 2 * (size[0] * zoom + gap),
                                                 2 * (size[0] * zoom + gap) + size[1] * zoom,
                                                 max(size[1], size[2]) * zoom)
        if fail:
            step, line = fail
            cols = ["", "", "", "", "failed", step, line]
        else:
            cols = [str(seed[0]), str(seed[1]), str(seed[2]), "%.6f" % meas, "ok", "", ""]
        if stamp is None:
            stamp = "%016x" % (zlib.crc32(scan.encode()) * 7919 % (1 << 64))
        self.lines.append("\t".join([scan, side] + cols + [picture]
                                    + [str(v) for v in size] + [str(v) for v in centre]
                                    + [warnings, vw, geometry, "", "", ""]
                                    + ["", "", stamp, add, voxel if pic else "", window if pic else "",
                                       fullpic]))
        self.expect["%s\t%s" % (scan, side)] = {
            "flags": sorted(flags), "picture": picture, "view": vw, "geometry": geometry,
            "full": fullpic, "stamp": stamp,
            "meas": None if fail else meas, "seed": None if fail else list(seed),
            "size": list(size)}

    def write(self, comments=True):
        text = ""
        if comments:
            text = "# date: 2026-12-11T08:30:00Z\n# version: 1.1.0\n# options: add=1024 mask= sides=l,r\n"
        text += head + "\n" + "".join(l + "\n" for l in self.lines)
        with open(os.path.join(self.folder, "results.tsv"), "w", encoding="utf-8") as f:
            f.write(text)


def plain(c, rnd, scan, side, **kw):
    """A seed where it belongs: 8 columns beside the centre, a good meas."""
    cx, cy, cz = 32, 32, 16
    x = cx + 8 if side == "l" else cx - 8
    c.add(scan, side, (x, cy + rnd.randint(-2, 2), cz + rnd.randint(-2, 2)),
          round(rnd.uniform(0.22, 0.32), 6), **kw)


def testcohort(folder):
    c = Cohort(folder)
    rnd = random.Random(12)
    special = {}

    def sp(i):
        return lambda f: special.setdefault(i, f)

    @sp(3)
    def _(scan):
        plain(c, rnd, scan, "l")
        c.add(scan, "r", fail=("quorral", "quorral: can't read image ct03 slice: 5"),
              pic=False, flags=["failed"])

    @sp(5)
    def _(scan):
        c.add(scan, "l", (32, 32, 16), 9999.99, flags=["nocand"])
        plain(c, rnd, scan, "r")

    @sp(7)
    def _(scan):
        for side in "lr":
            c.add(scan, side, fail=("nii2im", "nii2im: can't read NIfTI file ct07.nii.gz"),
                  size=("", "", ""), centre=("", "", ""), pic=False, flags=["failed"])

    @sp(9)
    def _(scan):
        for side in "lr":
            c.add(scan, side, (32, 32, 16), 9999.99, flags=["nocand", "close"])

    @sp(11)
    def _(scan):
        c.add(scan, "l", fail=("seedpng", "seedpng: can't write picture pics/ct11-l.png"),
              pic=False, flags=["failed"])
        plain(c, rnd, scan, "r")

    @sp(13)
    def _(scan):
        c.add(scan, "l", (40, 30, 15), -580.812345, flags=["negative"])
        plain(c, rnd, scan, "r")

    @sp(15)
    def _(scan):
        # A narrow image: both seeds land beside it.
        c.add(scan, "l", (12, 10, 16), 0.25, size=(12, 20, 32), flags=["outside"])
        c.add(scan, "r", (-1, 10, 16), 0.26, size=(12, 20, 32), flags=["outside"])

    @sp(17)
    def _(scan):
        c.add(scan, "l", (40, 32, -1), 0.27, size=(64, 64, 4), flags=["outside"])
        c.add(scan, "r", (24, 63, 4), 0.28, size=(64, 64, 4))

    @sp(19)
    def _(scan):
        # Masks whose centroids lie apart: seeds 6 columns apart are close,
        # 7 (scan 26) are not.
        c.add(scan, "l", (35, 30, 16), 0.24, centre=(27, 30, 16), flags=["close"])
        c.add(scan, "r", (29, 30, 16), 0.25, centre=(37, 30, 16), flags=["close"])

    @sp(26)
    def _(scan):
        c.add(scan, "l", (36, 30, 16), 0.24, centre=(28, 30, 16))
        c.add(scan, "r", (29, 30, 16), 0.25, centre=(37, 30, 16))

    @sp(21)
    def _(scan):
        c.add(scan, "l", (40, 31, 17), 3.5, flags=["outlier"])
        plain(c, rnd, scan, "r")

    @sp(23)
    def _(scan):
        plain(c, rnd, scan, "l")
        c.add(scan, "r", (24, 33, 15), 9.2, flags=["outlier"])

    @sp(25)
    def _(scan):
        plain(c, rnd, scan, "l", pic="missing")
        plain(c, rnd, scan, "r")

    @sp(29)
    def _(scan):
        plain(c, rnd, scan, "l")
        c.add(scan, "r", (24, 32, 16), 0.0, flags=["zero"])

    @sp(24)
    def _(scan):
        # A tenth of the cohort's median.
        c.add(scan, "l", (40, 31, 16), 0.027, flags=["low"])
        plain(c, rnd, scan, "r")

    @sp(30)
    def _(scan):
        for side in "lr":
            plain(c, rnd, scan, side, warnings="no usable orientation", flags=["noorient"])

    # One scan under two names (and a third, another scan's copy on one
    # side only, which is not the same scan).
    @sp(31)
    def _(scan):
        for name in ("dup/a.nii.gz", "dup/B.nii.gz"):
            c.add(name, "l", (41, 30, 17), 0.263511, flags=["duplicate"])
            c.add(name, "r", (23, 33, 15), 0.281207, flags=["duplicate"])
        c.add("dup/c.nii.gz", "l", (41, 30, 17), 0.263511)
        c.add("dup/c.nii.gz", "r", (23, 33, 14), 0.281207)

    @sp(32)
    def _(scan):
        # A 512 x 512 x 300 scan: its picture is 3080 x 1024 at zoom 2.
        size, centre = (512, 512, 300), (256, 256, 150)
        c.add(scan, "l", (264, 251, 147), 0.262, size=size, centre=centre, zoom=2)
        c.add(scan, "r", (248, 258, 152), 0.271, size=size, centre=centre, zoom=2)

    for i in range(1, 33):
        if i == 27:
            scan = "dicom/ct27"
        elif i == 28:
            scan = "ct 28 <b>&amp;.nii.gz"
        elif i == 32:
            scan = "big512.nii.gz"
        else:
            scan = "ct%02d.nii.gz" % i
        if i in special:
            special[i](scan)
        else:
            plain(c, rnd, scan, "l")
            plain(c, rnd, scan, "r")
    for scan in ("sub-10.nii.gz", "sub-9.nii.gz"):
        plain(c, rnd, scan, "l")
        plain(c, rnd, scan, "r")
    # The kinds of the import's warnings the step declares, the mask's
    # among them, and warnings of kinds it does not (other); a scan
    # imported with another add.
    plain(c, rnd, "warn01.nii.gz", "l", warnings="1203 voxels clamped; first volume of 3",
          flags=["clamped", "firstvolume"])
    plain(c, rnd, "warn01.nii.gz", "r", warnings="gantry tilt 18.5\u00b0 resliced; "
          "uneven slices (1.1\u20137.0 mm) resliced to 1.1 mm", flags=["tilt", "uneven"])
    plain(c, rnd, "warn02.nii.gz", "l", warnings="add guessed; mask: first volume of 2",
          flags=["firstvolume", "addguessed"], add="0", window="")
    plain(c, rnd, "warn02.nii.gz", "r", warnings="a warning of a kind not known yet",
          flags=["other"], add="0", window="")
    # A picture drawn at half size (every other voxel), in the new form,
    # with its full range; seeds on odd voxels.
    size, centre = (512, 512, 300), (256, 256, 150)
    for side, seed in (("l", (265, 251, 147)), ("r", (247, 259, 153))):
        c.add("half512.nii.gz", side, seed, 0.255 if side == "l" else 0.268, size=size, centre=centre,
              axes=((2, 1), (2, 1), (2, 1)), full=True, voxel="0.488281 0.488281 0.625")
    # 0.5 x 0.5 x 5 mm: the slices drawn ten times as tall as the columns.
    for side, x in (("l", 40), ("r", 24)):
        c.add("thick.nii.gz", side, (x, 33, 6), 0.27 if side == "l" else 0.26, size=(64, 64, 12),
              centre=(32, 32, 6), axes=((1, 2), (1, 2), (1, 20)), voxel="0.5 0.5 5")
    c.write()
    flagged = [k for k, v in c.expect.items() if set(v["flags"]) - {"failed"}]
    summary = {"scans": len({k.split("\t")[0] for k in c.expect}), "seeds": len(c.lines),
               "failed": sum(1 for v in c.expect.values() if "failed" in v["flags"]),
               "flagged": len(flagged),
               "clean": sum(1 for v in c.expect.values() if not v["flags"]),
               "flaggedscans": len({k.split("\t")[0] for k in flagged})}
    summary["succeeded"] = summary["seeds"] - summary["failed"]
    # A table of before the grown region: every flag needs a look, none
    # is the region's.
    summary["look"] = summary["seeds"] - summary["clean"]
    summary["regionflagged"] = 0
    with open(os.path.join(folder, "expected.json"), "w", encoding="utf-8") as f:
        json.dump({"summary": summary, "rows": c.expect}, f, indent=1)


def longcohort(folder):
    """The names that made the table run off the screen."""
    c = Cohort(folder)
    rnd = random.Random(3)
    longname = "cohort-a/" + "".join("session-%02d_acquisition-t1w_" % i for i in range(5))
    longname = (longname + "x" * 135)[:131] + ".nii"
    assert len(longname) == 135
    names = [longname] + ["PACS/PAT%05d/1.3.12.2.1107.5.1.4.73400.30000%017d" % (i, 21051207093214 + i)
                          for i in range(1, 6)]
    for i, scan in enumerate(names):
        plain(c, rnd, scan, "l", name="long%d" % i)
        plain(c, rnd, scan, "r", name="long%d" % i)
    words = " ".join("word%d" % i for i in range(400))
    c.add("PACS/PAT00009/1.3.12.2.1107.5.1.4.73400.300000000000000000000009", "l",
          fail=("quorral", ("quorral: " + words)[:2000]))
    c.add("PACS/PAT00009/1.3.12.2.1107.5.1.4.73400.300000000000000000000009", "r",
          fail=("nii2im", "nii2im: " + "x" * 1992))
    c.write()


def bigcohort(folder, n):
    c = Cohort(folder)
    rnd = random.Random(n)
    for i in range(n):
        scan = "site%d/sub-%05d.nii.gz" % (i % 7, i)
        for side in "lr":
            u = rnd.random()
            if u < 0.01:
                c.add(scan, side, fail=("quorral", "quorral: can't read image sub slice: 3"),
                      pic=False)
            elif u < 0.02:
                c.add(scan, side, (32, 32, 16), 9999.99, zoom=1)
            elif u < 0.03:
                c.add(scan, side, (40, 30, 15), -round(rnd.uniform(10, 900), 6), zoom=1)
            elif u < 0.04:
                c.add(scan, side, (40 if side == "l" else 24, 32, 16), round(rnd.uniform(2, 20), 6), zoom=1)
            else:
                plain(c, rnd, scan, side, zoom=1)
    c.write()


def benchcohort(folder, n):
    """n scans of 512 x 512 x 300 with a picture (1544 x 512 at zoom 1)
    and a view each, every file its own."""
    c = Cohort(folder)
    rnd = random.Random(n)
    size, centre = (512, 512, 300), (256, 256, 150)
    for i in range(n):
        scan = "site%d/sub-%05d.nii.gz" % (i % 7, i)
        for side in "lr":
            x = 264 if side == "l" else 248
            c.add(scan, side, (x, 256 + rnd.randint(-2, 2), 150 + rnd.randint(-2, 2)),
                  round(rnd.uniform(0.22, 0.32), 6), size=size, centre=centre, zoom=1)
    c.write()


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: makecohort.py DIR [N | pictures=N | long]")
    os.makedirs(sys.argv[1], exist_ok=True)
    if len(sys.argv) == 3 and sys.argv[2] == "long":
        longcohort(sys.argv[1])
    elif len(sys.argv) == 3 and sys.argv[2].startswith("pictures="):
        benchcohort(sys.argv[1], int(sys.argv[2][9:]))
    elif len(sys.argv) == 3:
        bigcohort(sys.argv[1], int(sys.argv[2]))
    else:
        testcohort(sys.argv[1])
