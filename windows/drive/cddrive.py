#!/usr/bin/python3
"""A read-only view of a folder, or of one file (a disc image), that reads like a 24x
CD-ROM drive: BYTES_PER_SECOND, SEEK_SECONDS for each read that does not start
where the previous one ended, and one read at a time. For the tests and the
benchmarks, which start a medium from it as from a disc.

Usage: windows/drive/cddrive.py [--log FILE] SOURCE MOUNTPOINT
       windows/drive/cddrive.py --self-check | --probe
  Mounts the view of SOURCE on MOUNTPOINT and serves it until it is unmounted
  (fusermount -u MOUNTPOINT). --log appends one line for each read the drive serves:
  "<seconds since the mount> seek|next <bytes> <offset> <path>".
  --self-check mounts a view of a folder of its own and checks that it reads as it must;
  --probe only says whether a view can be mounted here (SKIPPED, 77, when not).
Needs FUSE (/dev/fuse and the right to mount, which is root's here): without it,
prints SKIPPED and why, and ends with 77.

The two figures are the drive's and the benchmarks' own: bench/measure-medium
imports them from here. The Linux page cache keeps what was read through the view
until it is unmounted: mount it afresh for a cold start.
"""

import errno
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# A 24x CD-ROM drive: 24 x 150 KiB/s is 3.6 MB/s, and about 100 ms to move the head.
BYTES_PER_SECOND = 3.6e6
SEEK_SECONDS = 0.1

SKIPPED = 77


def fuse_missing():
    """Why no FUSE file system can be mounted here, or None."""
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse does not exist (no FUSE in this kernel or container)"
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return "/dev/fuse cannot be opened by this user (FUSE needs root here)"
    try:
        import fuse  # noqa: F401  (Debian's python3-fuse)
    except ImportError:
        return "python3-fuse is not installed (scripts/setup --only python3-fuse)"
    return None


class Drive:
    """The head of the drive: where the previous read ended, when the drive is free
    again. Time spent idle is not saved up: a read starts no earlier than it comes."""

    def __init__(self, log):
        self.lock = threading.Lock()
        self.head = None
        self.free_at = 0.0
        self.mounted_at = time.monotonic()
        self.log = log

    def serve(self, path, offset, length):
        with self.lock:
            now = time.monotonic()
            seek = self.head != (path, offset)
            self.free_at = max(now, self.free_at) + (SEEK_SECONDS if seek else 0) + length / BYTES_PER_SECOND
            self.head = (path, offset + length)
            if self.log:
                self.log.write(f"{now - self.mounted_at:.3f} {'seek' if seek else 'next'} {length} {offset} {path}\n")
                self.log.flush()
            time.sleep(max(0.0, self.free_at - now))


def serve(source, mountpoint, log):
    import fuse

    fuse.fuse_python_api = (0, 2)
    source = os.path.abspath(source)
    single_file = os.path.isfile(source)
    drive = Drive(log)

    def real(path):
        if single_file:
            return source if path == "/" + os.path.basename(source) else None
        return os.path.join(source, path.lstrip("/"))

    class View(fuse.Fuse):
        def getattr(self, path):
            if single_file and path == "/":
                return os.stat(os.path.dirname(source))
            target = real(path)
            if target is None:
                return -errno.ENOENT
            try:
                return os.lstat(target)
            except OSError as error:
                return -error.errno

        def readdir(self, path, offset):
            names = [os.path.basename(source)] if single_file else sorted(os.listdir(real(path)))
            for name in [".", ".."] + names:
                yield fuse.Direntry(name)

        def open(self, path, flags):
            if flags & (os.O_WRONLY | os.O_RDWR | os.O_APPEND | os.O_TRUNC):
                return -errno.EROFS
            return 0 if real(path) and os.path.isfile(real(path)) else -errno.ENOENT

        def read(self, path, size, offset):
            with open(real(path), "rb") as handle:
                handle.seek(offset)
                data = handle.read(size)
            if data:
                drive.serve(path, offset, len(data))
            return data

        def statfs(self):
            return os.statvfs(source if not single_file else os.path.dirname(source))

    view = View(version="cddrive", usage=__doc__, dash_s_do="setsingle")
    # One read at a time, as a drive has one head; in the foreground, so the caller owns it.
    view.multithreaded = False
    view.parse(["cddrive", mountpoint, "-f", "-o", "ro,fsname=cddrive,subtype=cddrive"], errex=1)
    view.main()


def self_check():
    """A view of a folder of two files, read as a drive is read: each case from a fresh
    mount, with the time it must at least take and the seeks the drive must count."""
    from disc import read_log  # the drive's log is read in one place, beside it
    megabyte = 1000 * 1000
    size = int(BYTES_PER_SECOND)  # one second of reading
    cases = [  # name, reads (file, offset, bytes), seeks
        ("one file whole, front to back", [("a", 0, size)], 1),
        ("two files, each read whole", [("a", 0, size), ("b", 0, megabyte)], 2),
        ("back and forth in one file", [("a", size // 2, 4096), ("a", 0, 4096), ("a", size - 65536, 4096)], 3),
    ]
    failures = []
    scratch = tempfile.mkdtemp(prefix="quorel-cddrive.")
    try:
        source = os.path.join(scratch, "source")
        os.mkdir(source)
        contents = {"a": os.urandom(size), "b": os.urandom(megabyte)}
        for name, data in contents.items():
            with open(os.path.join(source, name), "wb") as handle:
                handle.write(data)
        for name, reads, seeks in cases:
            mountpoint = os.path.join(scratch, "drive")
            log = os.path.join(scratch, "drive.log")
            os.makedirs(mountpoint, exist_ok=True)
            if os.path.exists(log):
                os.remove(log)
            server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--log", log, source, mountpoint])
            try:
                deadline = time.monotonic() + 30
                while not os.path.ismount(mountpoint) and time.monotonic() < deadline and server.poll() is None:
                    time.sleep(0.05)
                if not os.path.ismount(mountpoint):
                    failures.append(f"{name}: the view was not mounted")
                    continue
                started = time.monotonic()
                for file, offset, length in reads:
                    with open(os.path.join(mountpoint, file), "rb") as handle:
                        handle.seek(offset)
                        data = handle.read(length)
                    if data != contents[file][offset:offset + length]:
                        failures.append(f"{name}: {file} at {offset} does not read as its source")
                took = time.monotonic() - started
                least = sum(length for _, _, length in reads) / BYTES_PER_SECOND + seeks * SEEK_SECONDS
                served = read_log(log)
                counted = sum(1 for seek, _, _, _ in served if seek)
                print(f"{name}: {took:.2f} s (at least {least:.2f} s), {counted} seeks, "
                      f"{sum(length for _, length, _, _ in served)} bytes served")
                if took < least * 0.99:
                    failures.append(f"{name}: read in {took:.2f} s, faster than the drive's {least:.2f} s")
                if counted != seeks:
                    failures.append(f"{name}: {counted} seeks counted, {seeks} expected")
                try:
                    with open(os.path.join(mountpoint, "a"), "r+b"):
                        failures.append(f"{name}: the view opened a file for writing")
                except OSError as error:
                    if error.errno not in (errno.EROFS, errno.EACCES):
                        failures.append(f"{name}: writing failed with {error}, not as on a read-only disc")
            finally:
                subprocess.run(["fusermount", "-u", mountpoint], stderr=subprocess.DEVNULL)
                try:
                    server.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    server.kill()
                    server.wait()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print(f"FAIL: {failure}")
    print("the 24x drive's view: " + ("FAILED" if failures else "reads as a 24x drive"))
    return 1 if failures else 0


def main(argv):
    if argv in (["--self-check"], ["--probe"]):
        missing = fuse_missing()
        if missing:
            print(f"SKIPPED: the 24x drive's view cannot be mounted: {missing}")
            return SKIPPED
        return self_check() if argv == ["--self-check"] else 0
    log_path = None
    if len(argv) >= 2 and argv[0] == "--log":
        log_path, argv = argv[1], argv[2:]
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    source, mountpoint = argv
    missing = fuse_missing()
    if missing:
        print(f"SKIPPED: the 24x drive's view cannot be mounted: {missing}")
        return SKIPPED
    if not os.path.exists(source) or not os.path.isdir(mountpoint):
        print(f"cddrive: {source} must exist and {mountpoint} must be a folder", file=sys.stderr)
        return 2
    log = open(log_path, "a") if log_path else None
    serve(source, mountpoint, log)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
