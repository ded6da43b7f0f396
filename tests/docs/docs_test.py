#!/usr/bin/python3
"""Runs the examples of README.md and docs/*.md and compares their output.

    docs_test.py BUILD SRC [PAGE ...]

An example is a fenced block marked ```console: lines that begin "$ " are
commands ("> " continues one), the lines after a command its whole
expected output.  An ellipsis (…) in an output line stands for any text
(a time, a date).  A command that ends with a status other than 0 must
show it, as in `$ nii2im x.nii x; echo "status $?"`.

Each page's blocks become one transcript test run by Debian's cram, in a
folder of its own that holds the files the examples start from (made
once, see makefixtures), with the build's programs and the source tree's
scripts first on PATH.  Blocks of a page run in order in one shell, so a
later block sees the files an earlier one made.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

import nibabel as nib
import numpy as np

FENCE = re.compile(r"^```console\s*$")


def blocks(path):
    """The console blocks of a page: lists of (line number, text)."""
    out, cur = [], None
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if cur is None:
                if FENCE.match(line):
                    cur = []
            elif line.startswith("```"):
                out.append(cur)
                cur = None
            else:
                cur.append((n, line))
    if cur is not None:
        sys.exit("%s: a console block is not closed" % path)
    return out


def transcript(path, fixtures):
    """The cram test of a page, or None when it has no examples."""
    bs = blocks(path)
    if not bs:
        return None
    t = ["Examples of %s." % path, "",
         "  $ cp -R %s/. ." % fixtures]
    for b in bs:
        t.append("")
        t.append("%s, line %d:" % (os.path.basename(path), b[0][0] if b else 0))
        t.append("")
        for _, line in b:
            if line.startswith("$ "):
                t.append("  " + line)
            elif line.startswith("> "):
                t.append("  " + line)
            elif "…" in line:
                glob_ = re.sub(r"([*?\\])", r"\\\1", line).replace("…", "*")
                t.append("  " + glob_ + " (glob)")
            else:
                t.append("  " + line)
    return "\n".join(t) + "\n"


def pair(name):
    """An image pair as an array [slice][row][column]."""
    vals = {}
    with open(name + ".hd") as f:
        for line in f:
            k, _, v = line.partition("=")
            vals[k.strip()] = int(v.split()[0])
    nz = vals["Size of dimension[0]"]
    nx = vals["Size of dimension[1]"]
    ny = vals["Size of dimension[2]"]
    return np.fromfile(name + ".im", dtype="<i2").reshape(nz, ny, nx)


def nifti(path, vol, flipx):
    """vol [slice][row][column] as NIfTI: stored with columns toward the
    patient's left and rows toward the back (or, with flipx, columns
    toward the right and rows toward the front), slices toward the head."""
    data = np.transpose(vol, (2, 1, 0))  # i: column, j: row, k: slice
    s = -1.0
    if flipx:
        data = data[::-1, ::-1, :]
        s = 1.0
    aff = np.diag([s, s, 1.0, 1.0])
    img = nib.Nifti1Image(np.ascontiguousarray(data).astype(np.int16), aff)
    img.set_sform(aff, code=1)
    img.set_qform(aff, code=1)
    nib.save(img, path)


def makefixtures(build, src, top):
    """The files the examples start from:
        scans/head01.nii.gz   the phantom head as NIfTI (values of CT
                              numbers: air 0, water 1024)
        scans/head02.nii      the same head stored the other way round
        head.hd, head.im      the phantom head as an image pair
        ct01.nii.gz           the real head CT in Hounsfield units, as the
                              sample cohort's ct01 (Debian's package
                              invesalius-examples)"""
    run = lambda *a: subprocess.run(a, check=True, stdout=subprocess.DEVNULL)
    run(os.path.join(build, "phantom"), os.path.join(top, "head"), "128", "128", "64")
    vol = pair(os.path.join(top, "head"))
    os.makedirs(os.path.join(top, "scans"))
    nifti(os.path.join(top, "scans", "head01.nii.gz"), vol, False)
    nifti(os.path.join(top, "scans", "head02.nii"), vol, True)

    inv = os.path.join(build, "invimport")
    project = "/usr/share/doc/invesalius-examples/examples/Cranium.inv3"
    if not os.access(inv, os.X_OK) or not os.path.isfile(project):
        sys.exit("docs: the real CT needs invimport built and Debian's invesalius-examples")
    work = tempfile.mkdtemp(dir=top, prefix=".ct")
    run("tar", "-xzf", project, "-C", work)
    inner = [d for d in glob.glob(os.path.join(work, "**", "main.plist"), recursive=True)]
    run(inv, os.path.dirname(inner[0]), os.path.join(work, "ct"))
    cohort = os.path.join(work, "cohort")
    run("/usr/bin/python3", os.path.join(src, "scripts", "cohortsample.py"),
        os.path.join(work, "ct"), cohort)
    shutil.copy(os.path.join(cohort, "ct01.nii.gz"), os.path.join(top, "ct01.nii.gz"))
    shutil.rmtree(work)


def main():
    if len(sys.argv) < 3:
        print(" usage: docs_test.py BUILD SRC [PAGE ...]")
        return 1
    build, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pages = sys.argv[3:] or [os.path.join(src, "README.md")] + sorted(
        glob.glob(os.path.join(src, "docs", "*.md")))
    work = tempfile.mkdtemp(prefix="quorral-docs-")
    try:
        fixtures = os.path.join(work, "fixtures")
        os.makedirs(fixtures)
        makefixtures(build, src, fixtures)
        tests = []
        for p in pages:
            t = transcript(p, fixtures)
            if t is None:
                continue
            name = os.path.join(work, os.path.basename(p).replace(".md", "") + ".t")
            with open(name, "w", encoding="utf-8") as f:
                f.write(t)
            tests.append(name)
        env = dict(os.environ)
        env["PATH"] = os.pathsep.join([build, env.get("PATH", "")])
        r = subprocess.run(["/usr/bin/python3", "-m", "cram", "--shell=/bin/bash"] + tests,
                           env=env, cwd=work)
        return r.returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
