"""The scans of a cohort folder, as quorral-scan lists them.

What a scan is (NIfTI files, image pairs, DICOM series and their image
volumes), its name, its mask, what is skipped and why, and each scan's
stamp are decided by quorral-scan -L alone; this module only reads what
it prints, and hands its list file on unchanged.  The list file
(OUT/scans.list, a task's list, a step's standard input) is quorral-scan's
format: a line SCAN, KIND, MASK, STAMP separated by tabs for each scan,
then for a DICOM series one line TAB PATH for each of its files.

Used by quorral-cohort and the Snakefile; these names stay:
    KINDS                                     nifti, pair, dicom
    Entry                                     (scan, kind, mask, stamp), its list lines in .block
    Listing                                   entries, lines, skips, adds, cache
    CACHE                                     OUT's header cache, dicom.cache
    listing(scanprog, top, add, mask, series=None, out=None)
                                              -> (Listing, None) or (None, line)
    stamps(scanprog, top, add, mask, entries) -> (stamps, None) or (None, line)
    listtext(entries)                         the list file of entries
    readlist(path)                            -> (entries, error) of such a file
    skippedtext(skips)                        the text of OUT/skipped.tsv
"""
import collections
import subprocess

from .. import lastline
from ..files import readbytes

KINDS = ("nifti", "pair", "dicom")
CACHE = "dicom.cache"


class Entry(collections.namedtuple("Entry", "scan kind mask stamp")):
    """A scan of a listing: (scan, kind, mask, stamp); block: its lines of
    the list file, as quorral-scan wrote them."""

    def __new__(cls, fields, block):
        e = super().__new__(cls, *fields)
        e.block = block
        return e


class Listing:
    """What quorral-scan -L said: the entries, the lines to show, the
    skipped names with their reasons, the add each scan would get, what a
    user tells each scan's series by (number, modality, SLICES[xVOLUMES],
    description; empty for other scans), and the
    new text of OUT's header cache (None when it did not change), which
    the run writes once it holds OUT's lock."""
    __slots__ = ("entries", "lines", "skips", "adds", "series", "cache")


def parselist(text, where):
    """The entries of a list file's text, or (None, the line why not)."""
    entries = []
    lines = text.split("\n")
    if lines[-1] != "":
        return None, "%s: line %d has no line end" % (where, len(lines))
    for num, line in enumerate(lines[:-1], 1):
        if line.startswith("\t"):
            if not entries or entries[-1].kind != "dicom" or len(line) == 1 or "\t" in line[1:]:
                return None, "%s: line %d is not a file of a DICOM series above it" % (where, num)
            entries[-1].block.append(line + "\n")
            continue
        f = tuple(line.split("\t"))
        # (A DICOM series's conversion options may follow its stamp: the
        # step, which passes them on, checks them.)
        if len(f) == 5 and f[1] == "dicom" and f[4]:
            f = f[:4]
        if len(f) != 4 or not f[0] or f[1] not in KINDS or not f[3]:
            return None, "%s: line %d is not SCAN, KIND, MASK and STAMP separated by tabs" % (where, num)
        entries.append(Entry(f, [line + "\n"]))
    for e in entries:
        e.block = "".join(e.block)
    return entries, None


def run(scanprog, args, data=None):
    """quorral-scan with args: (stdout text, None) or (None, its line).
    Standard error is kept apart: only a failure shows it."""
    try:
        r = subprocess.run([scanprog] + args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           stdin=None if data is not None else subprocess.DEVNULL)
    except OSError as e:
        return None, "can't run %s: %s" % (scanprog, e.strerror)
    text = r.stdout.decode("utf-8", "surrogateescape")
    if r.returncode != 0:
        line = lastline(text + r.stderr.decode("utf-8", "replace"),
                        "%s ended with status %d" % (scanprog, r.returncode))
        return None, line[len("quorral-scan: "):] if line.startswith("quorral-scan: ") else line
    return text, None


def options(add, mask):
    opts = []
    if add is not None:
        opts += ["-a", str(add)]
    if mask:
        opts += ["-m", mask]
    return opts


def listing(scanprog, top, add, mask, series=None, out=None):
    """The scans under top (absolute), as quorral-scan -L lists them with
    these options; out: OUT, left out of the walk and holding the header
    cache (read only: the new cache is Listing.cache).  Returns (Listing,
    None) or (None, line)."""
    args = ["-L"] + options(add, mask)
    if series:
        args += ["-e", series]
    if out:
        args += ["-o", out]
    text, err = run(scanprog, args + [top])
    if err:
        return None, err
    head, sep, body = text.partition("\n\n") if not text.startswith("\n") else ("", "\n", text[1:])
    if not sep:
        return None, "quorral-scan -L said no list"
    # A list holds no empty line: one ends it where the new header cache
    # follows.
    if body.startswith("\n"):
        body, cache = "", body[1:]
    else:
        body, sep, cache = body.partition("\n\n")
        body, cache = (body + "\n", cache) if sep else (body, None)
    lst = Listing()
    lst.lines, lst.skips, lst.adds, lst.series, lst.cache = [], [], {}, {}, cache
    for line in head.split("\n") if head else []:
        tag, _, rest = line.partition("\t")
        if tag == "say":
            lst.lines.append(rest)
        elif tag == "skip":
            lst.skips.append(tuple(rest.split("\t", 1)))
        elif tag == "scan":
            f = rest.split("\t")
            lst.adds[f[0]] = f[1] if len(f) > 1 else ""
            lst.series[f[0]] = tuple(f[2:6]) if len(f) == 6 else ("",) * 4
    entries, err = parselist(body, "quorral-scan -L")
    if err:
        return None, err
    lst.entries = entries
    return lst, None


def stamps(scanprog, top, add, mask, entries):
    """The current stamps of entries, as quorral-scan -t makes them:
    (list, None) or (None, line)."""
    text, err = run(scanprog, ["-t"] + options(add, mask) + [top],
                    listtext(entries).encode("utf-8", "surrogateescape"))
    if err:
        return None, err
    got = text.split("\n")[:-1]
    if len(got) != len(entries):
        return None, "quorral-scan -t gave %d stamps for %d scans" % (len(got), len(entries))
    return got, None


def listtext(entries):
    """The list file of entries: their blocks as quorral-scan wrote them."""
    return "".join(e.block for e in entries)


def skippedtext(skips):
    """OUT/skipped.tsv: a header, then NAME and REASON of each skip."""
    return "name\treason\n" + "".join("%s\t%s\n" % s for s in skips)


def readlist(path):
    """The entries of a list file (OUT/scans.list), or (None, the line why
    not)."""
    data, _, err = readbytes(path)
    if err:
        return None, err
    return parselist(data.decode("utf-8", "surrogateescape"), path)
