#!/usr/bin/python3
"""A FUSE file system of the tests: passes SOURCE through at MOUNT and makes
one chosen transfer on a table fail, come up short, or cut the table off,
so that the real system calls of a run meet real errors, one level below
the fault hook of the test build.

  faultfs.py SOURCE MOUNT CONTROL

runs in the foreground until it is unmounted or stopped. CONTROL is a file
that holds "NAME N KIND": at every open of a file named NAME the count of
its transfers starts again from 0 (a file written whole beside NAME to be
linked there, NAME.PID.new, counts as NAME), and its Nth transfer (reads, writes and
the flush that close() makes, counted from 1) does KIND:

  eio, enospc   fails with that error, transferring nothing
  short         transfers half of what was asked (the caller asks again)
  cut           fails with EIO, and so does every transfer after it, as a
                connection that dropped loses the rest of a run's writes
  tear          transfers half of what was asked, and every transfer after
                it fails with EIO: a write cut part-way, as by a disk that
                filled or a connection that dropped in its middle

Two kinds strike at the name itself, for a flag file: with "NAME N
lookup-eio" the Nth look-up of NAME (counted from when the control file
last changed) fails with EIO, as a creation's look-up on a share that
drops a request does; with "NAME 0 create-eexist" every creation of NAME
fails with EEXIST while nothing is there, as a client whose cache is behind
the server answers; with "NAME 0 unlink-eio" every deletion of NAME fails
with EIO; with "NAME N create-eio" the Nth creation of NAME (counted from
when the control file last changed; with 0, every one) fails with EIO
while nothing is there,
as a share's transient error does, and with "NAME N create-enospc" with
ENOSPC, as a disk with no inode left answers. With "NAME 0 count" nothing
fails, and
every look-up and creation of NAME is counted: CONTROL.count grows by a
byte a look-up, CONTROL.creations holds the times of the creations
(seconds, a line each). The creations that create-eio, create-enospc and
create-eexist fail are noted there too.

With "NAME 0 link-eperm" a link made at NAME fails with EPERM, as on a
share that makes no hard links ("* 0 link-eperm": every link); without it
a link at NAME is a creation of NAME, counted and failed as above.

With "NAME 0 hide-eacces" an entry NAME is not seen (its look-ups give
ENOENT, listings leave it out) and its creation fails with EACCES, as a
share's client answers for a file another workstation made that it does
not see yet.

Every transfer goes to the file system (direct_io, no caches), so that one
call of the program is one transfer here. It uses Debian's python3-fusepy,
with the system's Python."""
import errno
import os
import re
import sys
import threading
import time

import fusepy


# The kinds that strike the Nth transfer on a file named NAME.
TRANSFER_KINDS = ("eio", "enospc", "short", "cut", "tear")


def becomes(base, name):
    """Whether a file named `base` is NAME or one that a run writes whole to
    link at NAME: NAME.PID.new, NAME.PID.N.new."""
    return base == name or re.fullmatch(
        re.escape(name) + r"\.[0-9]+(\.[0-9]+)?\.new", base) is not None


class FaultFs(fusepy.Operations):
    use_ns = True

    def __init__(self, source, control):
        self.source = os.path.realpath(source)
        self.control = control
        self.mutex = threading.Lock()
        self.counts = {}  # file handle: transfers so far
        self.targets = set()  # handles of files named NAME
        self.fault = None  # (strike, kind)
        self.cut = False
        self.lookups = (None, 0)  # (control file's text, look-ups of NAME)
        self.asked = {}  # kinds: (control file's text, times asked)

    def real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def read_control(self):
        try:
            with open(self.control) as f:
                text = f.read()
            name, strike, kind = text.split()
            return name, int(strike), kind
        except (OSError, ValueError):
            return None, 0, None

    def name_fault(self, path, kinds):
        """The control's kind when it is one of `kinds` and names this
        path's name, else None."""
        name, strike, kind = self.read_control()
        if kind in kinds and os.path.basename(path) == name:
            return strike, kind
        return None

    # Faults.
    def strike(self, fh):
        """What the next transfer on `fh` is to do: None (go through),
        "short", or an errno to fail with."""
        with self.mutex:
            if fh not in self.targets:
                return None
            if self.cut:
                return errno.EIO
            self.counts[fh] += 1
            strike, kind = self.fault
            # The kinds that strike at a name never strike a transfer.
            if self.counts[fh] != strike or kind not in TRANSFER_KINDS:
                return None
            if kind == "cut":
                self.cut = True
                return errno.EIO
            if kind == "tear":
                self.cut = True
                return "short"
            if kind == "short":
                return "short"
            return {"eio": errno.EIO, "enospc": errno.ENOSPC}[kind]

    def opened(self, path, fh):
        name, strike, kind = self.read_control()
        with self.mutex:
            if name is not None and becomes(os.path.basename(path), name):
                self.targets.add(fh)
                self.counts[fh] = 0
                self.fault = (strike, kind)
                self.cut = False
        return fh

    def count(self, path, what):
        """Counts a look-up (or notes the time of a creation) of NAME under
        the "count" kind."""
        if self.name_fault(path, ("count", "create-eio", "create-enospc",
                                  "create-eexist")) is None:
            return
        with self.mutex:
            if what == "creation":
                with open(self.control + ".creations", "a") as f:
                    f.write("%.6f\n" % time.monotonic())
                return
            # A byte a look-up: its size is the count, read at any moment.
            with open(self.control + ".count", "ab") as f:
                f.write(b".")

    def nth_since_control(self, path, kinds):
        """How many times, counted from when the control file last changed,
        this has been asked for NAME under one of `kinds` (None: not
        NAME)."""
        fault = self.name_fault(path, kinds)
        if fault is None:
            return None
        with open(self.control) as f:
            text = f.read()
        with self.mutex:
            seen, count = self.asked.get(kinds, (None, 0))
            count = count + 1 if seen == text else 1
            self.asked[kinds] = (text, count)
        return fault[0], count

    def lookup_fault(self, path):
        self.count(path, "look-up")
        if self.name_fault(path, ("hide-eacces",)):
            raise fusepy.FuseOSError(errno.ENOENT)
        fault = self.name_fault(path, ("lookup-eio",))
        if fault is None:
            return
        with open(self.control) as f:
            text = f.read()
        with self.mutex:
            seen, count = self.lookups
            count = count + 1 if seen == text else 1
            self.lookups = (text, count)
        if count == fault[0]:
            raise fusepy.FuseOSError(errno.EIO)

    # Files.
    def getattr(self, path, fh=None):
        if fh is None:
            self.lookup_fault(path)
        st = os.lstat(self.real(path))
        return {key: getattr(st, key) for key in (
            "st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
            "st_atime", "st_mtime", "st_ctime", "st_ino")}

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise fusepy.FuseOSError(errno.EACCES)

    def readdir(self, path, fh):
        names = os.listdir(self.real(path))
        hidden = [n for n in names if self.name_fault(n, ("hide-eacces",))]
        return [".", ".."] + [n for n in names if n not in hidden]

    def open(self, path, flags):
        return self.opened(path, os.open(self.real(path), flags))

    def creation_fault(self, path):
        """Counts a creation of NAME and fails it as the control says: a
        file made at its path, or one made beside it and moved there (as
        a Windows program makes a file whole before it names it)."""
        self.count(path, "creation")
        if self.name_fault(path, ("create-eexist",)):
            raise fusepy.FuseOSError(errno.EEXIST)
        if self.name_fault(path, ("hide-eacces",)):
            raise fusepy.FuseOSError(errno.EACCES)
        for kind, error in [("create-eio", errno.EIO),
                            ("create-enospc", errno.ENOSPC)]:
            nth = self.nth_since_control(path, (kind,))
            if nth is not None and nth[0] in (0, nth[1]):
                raise fusepy.FuseOSError(error)

    def create(self, path, mode, fi=None):
        self.creation_fault(path)
        return self.opened(path, os.open(
            self.real(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode))

    def read(self, path, size, offset, fh):
        fault = self.strike(fh)
        if fault == "short":
            size = max(size // 2, 1)
        elif fault is not None:
            raise fusepy.FuseOSError(fault)
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        fault = self.strike(fh)
        if fault == "short":
            data = data[:max(len(data) // 2, 1)]
        elif fault is not None:
            raise fusepy.FuseOSError(fault)
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        fault = self.strike(fh)
        if fault is not None and fault != "short":
            raise fusepy.FuseOSError(fault)
        return 0

    def release(self, path, fh):
        with self.mutex:
            self.targets.discard(fh)
            self.counts.pop(fh, None)
        os.close(fh)
        return 0

    def truncate(self, path, length, fh=None):
        os.truncate(self.real(path), length)

    def unlink(self, path):
        if self.name_fault(path, ("unlink-eio",)):
            raise fusepy.FuseOSError(errno.EIO)
        os.unlink(self.real(path))

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def link(self, target, source):
        if self.name_fault(target, ("link-eperm",)) or (
                self.read_control()[0:3:2] == ("*", "link-eperm")):
            raise fusepy.FuseOSError(errno.EPERM)
        self.creation_fault(target)
        os.link(self.real(source), self.real(target))

    def rename(self, old, new):
        self.creation_fault(new)
        os.rename(self.real(old), self.real(new))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), ns=times)

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {key: getattr(st, key) for key in (
            "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
            "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}


def main():
    source, mount, control = sys.argv[1:4]
    fusepy.FUSE(FaultFs(source, control), mount, foreground=True,
                nothreads=True, direct_io=True, entry_timeout=0,
                attr_timeout=0, negative_timeout=0, allow_other=True)


if __name__ == "__main__":
    main()
