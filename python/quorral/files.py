"""What the cohort command and its report both need of files and
programs, beside both so that neither imports the other: a file read
whole without blocking, the programs found beside the command or on
PATH, and the name of OUT's list of skipped names.

    SKIPPED                                OUT/skipped.tsv
    readbytes(path, name=None, limit)      -> (bytes, mtime, error) of a regular file
    findprog(bindir, name, beside)         an executable name in bindir, else beside or on PATH
    findscan(bindir, beside, besidename)   -> (quorral-scan, None) or (None, line)
"""
import os
import shutil
import stat

# OUT/skipped.tsv: the names a run skipped and why (a header, then a row
# each), written by the run, counted by the report.
SKIPPED = "skipped.tsv"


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


def findprog(bindir, name, beside):
    """name in bindir when there is one, else in the folder beside (the
    command's own) or on PATH; None when there is none."""
    if bindir:
        places = [os.path.join(bindir, name)]
    else:
        places = ([os.path.join(beside, name)] if beside else []) + [shutil.which(name) or ""]
    for p in places:
        if p and os.path.isfile(p) and os.access(p, os.X_OK):
            return os.path.abspath(p)
    return None


def findscan(bindir, beside, besidename):
    """quorral-scan as findprog finds it: (its path, None), or (None, the
    line that it can't be found, beside besidename: the command's own
    folder as the user knows it)."""
    p = findprog(bindir, "quorral-scan", beside)
    if p:
        return p, None
    return None, "can't find quorral-scan %s" % ("in " + bindir if bindir else "beside %s or on PATH" % besidename)
