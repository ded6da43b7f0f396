"""The scans of a cohort folder, and the stamps that tell a rerun whether
a scan's result is still its result.

A scan is a NIfTI file (.nii, .nii.gz, any case), the .hd of an image pair
whose .im lies beside it, or a folder of which any regular file is a DICOM
file (the DICM mark at byte 128, or named *.dcm): such a folder is one scan
and is not searched further.  Each folder is visited once, by device and
inode, so a link back up the tree is named, not followed.  Hidden names,
the output folder and mask files are left out; every other name that is
not taken gets a line saying why.

Used by quorral-cohort and the Snakefile; these names stay:
    KINDS                                  nifti, pair, dicom
    stampoptions(add, mask)                the options a result depends on
    findscans(top, mask="", skip=())       -> (scans, notes): (scan, kind, mask) sorted, lines
    stampof(top, scan, kind, mask, options) -> the stamp
    listing(top, mask, options, skip=())   -> (entries, notes): (scan, kind, mask, stamp)
    listtext(entries)                      the list file quorral-scan -l reads
    readlist(path)                         -> (entries, error) of such a file
"""
import hashlib
import os
import stat

KINDS = ("nifti", "pair", "dicom")
NIFTI = (".nii.gz", ".nii")


def stampoptions(add, mask):
    """The options in a stamp: those that change a result (not the sides:
    each side's result stands alone)."""
    return "add=%s mask=%s" % ("" if add is None else add, mask)


def fine(name):
    """A name the table can hold: UTF-8, no tab or line end."""
    if "\t" in name or "\n" in name or "\r" in name:
        return False
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def niftistem(name):
    """The name without .nii or .nii.gz (any case), or None."""
    low = name.lower()
    for suf in NIFTI:
        if low.endswith(suf) and len(name) > len(suf):
            return name[:-len(suf)]
    return None


def stemof(scan, kind):
    """The stem a mask's suffix is added to."""
    if kind == "nifti":
        return niftistem(scan)
    if kind == "pair":
        return scan[:-3]
    return scan


def maskfiles(mask):
    """The files of a mask name: a NIfTI file, or an image pair (the tools'
    rule: .hd and .im in place of a trailing .hd, else added)."""
    if niftistem(mask) is not None:
        return [mask]
    base = mask[:-3] if mask.endswith(".hd") else mask
    return [base + ".hd", base + ".im"]


def ismask(name, masksuffix):
    """True for a file that is some scan's mask under masksuffix."""
    if not masksuffix:
        return False
    if name.endswith(masksuffix):
        return True
    if niftistem(masksuffix) is None:
        base = masksuffix[:-3] if masksuffix.endswith(".hd") else masksuffix
        return name.endswith(base + ".hd") or name.endswith(base + ".im")
    return False


def isdicom(path):
    """True for a regular file with the DICOM mark at byte 128.  Opened
    without blocking and checked again once open: the name may have become
    a FIFO since it was listed."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError:
        return False
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return False
        return os.pread(fd, 4, 128) == b"DICM"
    except OSError:
        return False
    finally:
        os.close(fd)


def suffixof(name):
    base = name.rsplit("/", 1)[-1]
    i = base.rfind(".")
    return base[i:].lower() if i > 0 else ""


def findscans(top, masksuffix="", skip=()):
    """The scans under top as (scan, kind, mask) sorted by scan (scan and
    mask relative to top, mask "" without masksuffix), and the lines for
    what was not taken.  skip: folders to leave out silently (OUT)."""
    top = os.path.abspath(top)
    skipids = set()
    for s in skip:
        try:
            st = os.stat(s)
            skipids.add((st.st_dev, st.st_ino))
        except OSError:
            pass
    found = []
    notes = []
    unknown = {}   # suffix -> names of files no rule takes
    seen = {}      # (dev, ino) -> the folder's name, for each folder visited

    def take(scan, kind):
        mask = ""
        if masksuffix:
            mask = stemof(scan, kind) + masksuffix
        found.append((scan, kind, mask))

    def walk(folder, rel, ancestors):
        """Returns the number of scans found under folder."""
        try:
            with os.scandir(folder) as it:
                entries = sorted((e for e in it if not e.name.startswith(".")), key=lambda e: e.name)
        except OSError as e:
            notes.append("skipped %s/: can't read the folder: %s" % (rel or ".", e.strerror))
            return 0
        if not entries:
            if rel:
                notes.append("skipped %s/: an empty folder" % rel)
            return 0
        files, folders, bad = [], [], []
        for e in entries:
            r = rel + "/" + e.name if rel else e.name
            if not fine(r):
                bad.append(r)
                continue
            try:
                isdir = e.is_dir()  # follows a link
            except OSError:
                isdir = False
            if isdir:
                folders.append((e, r))
            else:
                files.append((e, r))
        for r in bad:
            notes.append("skipped %s: tabs, line ends and names that are not UTF-8 can't stand in the table"
                         % ascii(r))
        # A DICOM series: any regular file that is one.  Names first (no
        # reads), then the marks of the files no other rule names.
        if rel:
            for e, r in files:
                if e.name.lower().endswith(".dcm") and regular(e):
                    take(rel, "dicom")
                    return 1
            for e, r in files:
                if niftistem(e.name) is None and suffixof(e.name) not in (".hd", ".im") \
                        and regular(e) and isdicom(e.path):
                    take(rel, "dicom")
                    return 1
        n = 0
        names = {e.name for e, r in files}
        left = []
        for e, r in files:
            name = e.name
            if ismask(name, masksuffix):
                continue
            if niftistem(name) is not None:
                take(r, "nifti")
                n += 1
            elif name.endswith(".hd"):
                if name[:-3] + ".im" in names:
                    take(r, "pair")
                    n += 1
                else:
                    notes.append("skipped %s: no %s.im beside it" % (r, name[:-3]))
            elif name.endswith(".im"):
                if name[:-3] + ".hd" not in names:
                    notes.append("skipped %s: no %s.hd beside it" % (r, name[:-3]))
            elif suffixof(name) in (".hd", ".im"):
                notes.append("skipped %s: an image pair's names end in .hd and .im, in lower case" % r)
            elif e.is_symlink() and not os.path.exists(e.path):
                notes.append("skipped %s: a link to nothing" % r)
            else:
                left.append(r)
        for e, r in folders:
            try:
                st = os.stat(e.path)
            except OSError as err:
                notes.append("skipped %s/: %s" % (r, err.strerror))
                continue
            key = (st.st_dev, st.st_ino)
            if key in skipids:
                continue
            if key in ancestors:
                notes.append("skipped %s: a link loop back to %s" % (r, ancestors[key] or "the top folder"))
                continue
            if key in seen:
                notes.append("skipped %s: the same folder as %s, listed once" % (r, seen[key]))
                continue
            seen[key] = r
            ancestors[key] = r
            n += walk(e.path, r, ancestors)
            del ancestors[key]
        if rel and n == 0 and not folders and left:
            notes.append("skipped %s/: no scan and no DICOM file among its %d file%s"
                         % (rel, len(left), "" if len(left) == 1 else "s"))
        else:
            for r in left:
                unknown.setdefault(suffixof(r), []).append(r)
        return n

    try:
        st = os.stat(top)
        start = {(st.st_dev, st.st_ino): ""}
        seen[(st.st_dev, st.st_ino)] = "the top folder"
    except OSError as e:
        return [], ["can't read %s: %s" % (top, e.strerror)]
    walk(top, "", start)
    for suf in sorted(unknown):
        names = unknown[suf]
        what = "unknown suffix " + suf if suf else "no suffix"
        if len(names) == 1:
            notes.append("skipped %s: not a scan (%s)" % (names[0], what))
        else:
            more = ", ..." if len(names) > 3 else ""
            notes.append("skipped %d files with %s, not scans: %s%s"
                         % (len(names), what, ", ".join(names[:3]), more))
    found.sort()
    return found, notes


def regular(entry):
    try:
        return entry.is_file()  # follows a link; FIFOs and devices are not
    except OSError:
        return False


def stampof(top, scan, kind, mask, options):
    """A short hash of what a scan's result depends on: the options, the
    names, sizes, modification times and types of the scan's files (every
    file of a DICOM folder) and of its mask's."""
    h = hashlib.blake2b(digest_size=8)
    h.update(("%s\t%s\t%s\t%s\n" % (options, kind, scan, mask)).encode("utf-8", "surrogateescape"))

    def add(path):
        try:
            st = os.stat(path)
            h.update(("%s %d %d %o\n" % (os.path.basename(path), st.st_size, st.st_mtime_ns,
                                         stat.S_IFMT(st.st_mode))).encode("utf-8", "surrogateescape"))
        except OSError:
            h.update(b"missing\n")

    p = os.path.join(top, scan)
    if kind == "dicom":
        try:
            with os.scandir(p) as it:
                for name in sorted(e.name for e in it if not e.name.startswith(".")):
                    add(os.path.join(p, name))
        except OSError:
            h.update(b"unreadable\n")
    elif kind == "pair":
        add(p)
        add(p[:-3] + ".im")
    else:
        add(p)
    if mask:
        for m in maskfiles(mask):
            add(os.path.join(top, m))
    return h.hexdigest()


def listing(top, masksuffix, options, skip=()):
    """The scans with their stamps: (scan, kind, mask, stamp) sorted by
    scan, and the lines for what was not taken."""
    found, notes = findscans(top, masksuffix, skip)
    top = os.path.abspath(top)
    return [(s, k, m, stampof(top, s, k, m, options)) for s, k, m in found], notes


def listtext(entries):
    """The list file quorral-scan -l reads: SCAN KIND MASK STAMP, tab-separated."""
    return "".join("%s\t%s\t%s\t%s\n" % e for e in entries)


def readbytes(path, name=None, limit=1 << 30):
    """Returns (bytes, mtime, error): the whole of a regular file of at most
    limit bytes.  Opened without blocking, so that a FIFO or a device is
    refused rather than waited on.  The error line names the file as name
    (default: its path)."""
    name = path if name is None else name
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError as e:
        return None, 0, "can't read %s: %s" % (name, e.strerror)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            return None, 0, "can't read %s: not a regular file" % name
        if st.st_size > limit:
            return None, 0, "can't read %s: larger than %d MiB" % (name, limit >> 20)
        chunks = []
        while True:
            b = os.read(fd, 1 << 20)
            if not b:
                break
            chunks.append(b)
        return b"".join(chunks), st.st_mtime, None
    except OSError as e:
        return None, 0, "can't read %s: %s" % (name, e.strerror)
    finally:
        os.close(fd)


def readlist(path):
    """The entries (scan, kind, mask, stamp) of a list file that listtext
    wrote (OUT/scans.list), or (None, the line why not)."""
    data, _, err = readbytes(path)
    if err:
        return None, err
    text = data.decode("utf-8", "surrogateescape")
    entries = []
    for num, line in enumerate(text.split("\n")[:-1], 1):
        e = tuple(line.split("\t"))
        if len(e) != 4 or not e[0] or e[1] not in KINDS or not e[3]:
            return None, "%s: line %d is not SCAN, KIND, MASK and STAMP separated by tabs" % (path, num)
        entries.append(e)
    if text and not text.endswith("\n"):
        return None, "%s: the last line has no line end" % path
    return entries, None
