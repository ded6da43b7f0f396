# The report is built whole in a hidden folder beside OUTDIR and then
# swapped into place, so OUTDIR always holds either the old report or
# the new one, never a part.  Only an empty folder or one that holds a
# report (the marker file below) is ever replaced.
#
# The hidden folder (PREFIX and random characters) is locked (flock on
# the folder) while its maker lives; what a killed maker left is
# reclaimed by the next one beside the same OUTDIR, and by the cohort
# command under OUT's lock (reclaim).
import ctypes
import errno
import fcntl
import os
import shutil
import signal
import stat
import tempfile

marker = ".seedreport"
PREFIX = ".seedreport-"
OLD = ".old"
STOPS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

# The folders this process made, each with the descriptor that holds its
# lock: a stop's handler discards them.
made = {}


def check(outdir):
    """None when OUTDIR may be written, else the reason."""
    try:
        st = os.lstat(outdir)
    except FileNotFoundError:
        return None
    except OSError as e:
        return "can't use %s: %s" % (outdir, e.strerror)
    if not stat.S_ISDIR(st.st_mode):
        return "%s exists and is not a folder" % outdir
    try:
        names = os.listdir(outdir)
    except OSError as e:
        return "can't read folder %s: %s" % (outdir, e.strerror)
    if names and marker not in names:
        return "%s is a folder that holds no report; not replacing it" % outdir
    return None


def lockdir(path):
    """The descriptor that holds a folder's lock, or None when it is held
    (EWOULDBLOCK); OSError when it can't be had otherwise (a file system
    without flock on folders, as NFS)."""
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        return None
    except OSError:
        os.close(fd)
        raise
    return fd


def maketemp(outdir):
    """Returns (path, error) of a new hidden folder beside OUTDIR, locked
    and noted in made before a stop can come between."""
    parent = os.path.dirname(os.path.abspath(outdir))
    old = signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
    try:
        tmp = tempfile.mkdtemp(prefix=PREFIX, dir=parent)
        try:
            made[tmp] = lockdir(tmp)
        except OSError:
            made[tmp] = None  # unlocked: only a holder of OUT reclaims it
    except OSError as e:
        return None, "can't write %s: %s" % (outdir, e.strerror)
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)
    try:
        um = os.umask(0)
        os.umask(um)
        os.chmod(tmp, 0o777 & ~um)
    except OSError as e:
        discard(tmp)
        return None, "can't write %s: %s" % (outdir, e.strerror)
    return tmp, None


def reclaim(outdir, held=False):
    """Removes what killed makers of OUTDIR's report left beside it: their
    folders whose lock nobody holds (all of them when held: the caller
    holds OUTDIR's parent, and no report is being made there), and an old
    report moved aside for a moment, put back when OUTDIR is missing."""
    parent = os.path.dirname(os.path.abspath(outdir))
    try:
        names = sorted(n for n in os.listdir(parent) if n.startswith(PREFIX))
    except OSError:
        return
    uid = os.geteuid()
    for name in names:
        path = os.path.join(parent, name)
        try:
            st = os.lstat(path)
        except OSError:
            continue
        if not stat.S_ISDIR(st.st_mode) or st.st_uid != uid or path in made:
            continue
        if name.endswith(OLD):
            # A swap without renameat2 stopped between its renames: the
            # old report goes back, unless its maker still works on it.
            new = path[: -len(OLD)]
            if os.path.lexists(new) and not gone(new, held):
                continue
            if not os.path.lexists(outdir):
                try:
                    os.rename(path, outdir)
                    continue
                except OSError:
                    pass
            shutil.rmtree(path, ignore_errors=True)
        elif gone(path, held):
            shutil.rmtree(path, ignore_errors=True)


def gone(path, held):
    """Whether the maker of a hidden folder is gone: its lock is free (or
    can't be taken, when held)."""
    try:
        fd = lockdir(path)
    except OSError:
        return held
    if fd is None:
        return False
    os.close(fd)
    return True


def writefile(folder, name, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "xb") as f:
        f.write(data)


def exchange(a, b):
    """Swaps two paths at once (Linux renameat2 with RENAME_EXCHANGE);
    False when the system has no such call."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        fn = libc.renameat2
    except (OSError, AttributeError):
        return False
    fn.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
    atcwd, rename_exchange = -100, 2
    if fn(atcwd, os.fsencode(a), atcwd, os.fsencode(b), rename_exchange) == 0:
        return True
    e = ctypes.get_errno()
    if e in (errno.ENOSYS, errno.EINVAL):
        return False
    raise OSError(e, os.strerror(e))


def commit(tmp, outdir):
    """Puts the finished folder TMP in OUTDIR's place; None or the reason."""
    err = check(outdir)
    if err:
        return err
    try:
        try:
            os.rename(tmp, outdir)      # no OUTDIR, or an empty one
            return None
        except OSError as e:
            if e.errno not in (errno.ENOTEMPTY, errno.EEXIST):
                raise
        if exchange(tmp, outdir):
            shutil.rmtree(tmp, ignore_errors=True)   # now the old report
            return None
        # No atomic swap: move the old report aside for a moment.
        old = tmp + ".old"
        os.rename(outdir, old)
        os.rename(tmp, outdir)
        shutil.rmtree(old, ignore_errors=True)
        return None
    except OSError as e:
        return "can't write %s: %s" % (outdir, e.strerror)


def discard(tmp):
    shutil.rmtree(tmp, ignore_errors=True)
    fd = made.pop(tmp, None)
    if fd is not None:
        os.close(fd)


def discardall():
    """What this process made, for a stop's handler."""
    for tmp in list(made):
        discard(tmp)
