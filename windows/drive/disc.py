#!/usr/bin/python3
"""A disc image in wine's CD-ROM drive D:, and what the 24x drive read of it.

Usage: windows/drive/disc.py mount IMAGE PREFIX FOLDER [--log FILE] [--direct]
       windows/drive/disc.py unmount PREFIX FOLDER
       windows/drive/disc.py blocks IMAGE
       windows/drive/disc.py reads LOG
       windows/drive/disc.py first-reads IMAGE LOG
       windows/drive/disc.py packages
  mount      serves IMAGE through the 24x drive's view (cddrive.py; --log keeps its reads)
             and mounts it read-only with fuseiso in FOLDER/cdrom, which becomes D: of the
             wine prefix PREFIX, a CD-ROM drive; prints that folder. With --direct, fuseiso
             reads the image itself, its pages dropped from the page cache first. Both layers
             are mounted afresh, so that nothing of the disc is cached.
  unmount    ends the prefix's processes, takes D: out and unmounts both layers
  blocks     the image's files: "<first block> <blocks> <path>" each, by address
  reads      what the drive's log shows it served: reads, megabytes and seeks
  first-reads
             the launcher part's files (all but Win32/ and Win64/) in the order the
             drive first read them, "<first block> <path>" each
  packages   the Debian packages the disc and the drive need

The benchmarks import this module; the stories run it as a command.
"""

import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_SH = os.path.join(os.path.dirname(HERE), "wine.sh")
BLOCK = 2048
VIEWER_FOLDERS = ("/Win32/", "/Win64/")
# The drive's view is a FUSE file system in Python; the disc's is fuseiso; images are read with xorriso.
PACKAGES = ["python3-fuse", "fuseiso", "xorriso"]


def wine_facts():
    """wine's programs and this machine's answer on 32-bit programs, as windows/wine.sh finds them."""
    done = subprocess.run(["bash", WINE_SH, "wine_facts"], stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("wine's programs are missing or the 32-bit loader is broken (windows/wine.sh)")
    return dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)


def end_prefix(prefix):
    """Every wine process of the prefix ended, as windows/wine.sh ends them."""
    subprocess.run(["bash", WINE_SH, "end_prefix", prefix], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def blocks(image):
    """(first block, blocks, path) of each file of the image, by address."""
    done = subprocess.run(["xorriso", "-no_rc", "-report_about", "SORRY", "-read_fs", "norock", "-indev", image,
                           "-find", "/", "-type", "f", "-exec", "report_lba", "--"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
    files = []
    # "File data lba:  0 , <first block> , <blocks> , <bytes> , '<path>'"
    for line in done.stdout.splitlines():
        if line.startswith("File data lba:"):
            fields = [field.strip() for field in line.split(":", 1)[1].split(",", 4)]
            files.append((int(fields[1]), int(fields[2]), fields[4].strip("'")))
    return sorted(files)


def viewer_extents(image):
    """The byte ranges of the image that hold the viewers' files (Win32/, Win64/)."""
    return [(first * BLOCK, (first + count) * BLOCK)
            for first, count, path in blocks(image) if path.startswith(VIEWER_FOLDERS)]


def read_log(log):
    """The reads the drive served: (seek or not, bytes, offset, path) each."""
    with open(log) as handle:
        return [(fields[1] == "seek", int(fields[2]), int(fields[3]), fields[4])
                for fields in (line.split(" ", 4) for line in handle.read().splitlines())]


def drive_reads(log, extents=()):
    """(bytes, seeks, bytes inside extents, reads) the drive has served so far."""
    served = read_log(log)
    inside = sum(length for _, length, offset, _ in served if any(start <= offset < end for start, end in extents))
    return (sum(length for _, length, _, _ in served), sum(1 for seek, _, _, _ in served if seek), inside,
            len(served))


def first_reads(image, log):
    """The launcher part's files in the order the drive first read them: (first block, path)."""
    files = [entry for entry in blocks(image) if not entry[2].startswith(VIEWER_FOLDERS)]
    seen, order = set(), []
    for _, _, offset, _ in read_log(log):
        block = offset // BLOCK
        for first, count, path in files:
            if first <= block < first + count:
                if path not in seen:
                    seen.add(path)
                    order.append((first, path))
                break
    return order


def drop_from_cache(files):
    os.sync()
    for path in files:
        with open(path, "rb") as handle:
            os.posix_fadvise(handle.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class Disc:
    """IMAGE in a CD-ROM drive, D: of PREFIX, mounted in FOLDER: fuseiso on the 24x drive's
    view of it, or (direct) on the image itself with its pages dropped from the page cache."""

    def __init__(self, image, prefix, folder, log=None, direct=False, wine64=None):
        self.image, self.prefix, self.folder, self.log, self.direct = image, prefix, folder, log, direct
        self.wine64 = wine64 or wine_facts()["wine64"]
        self.view = os.path.join(folder, "drive")
        self.cdrom = os.path.join(folder, "cdrom")
        self.link = os.path.join(prefix, "dosdevices", "d:")

    def _wine(self, *arguments):
        return subprocess.run([self.wine64, *arguments], env=dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all"),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def mount(self):
        os.makedirs(self.view, exist_ok=True)
        os.makedirs(self.cdrom, exist_ok=True)
        source = self.image
        if self.direct:
            drop_from_cache([self.image])
        else:
            command = [os.path.join(HERE, "cddrive.py"), self.image, self.view]
            if self.log:
                open(self.log, "w").close()
                command[1:1] = ["--log", self.log]
            # A session of its own: the drive serves until it is unmounted, whoever called this.
            server = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      start_new_session=True)
            with open(os.path.join(self.folder, "drive.pid"), "w") as handle:
                handle.write(str(server.pid))
            if not wait_for(lambda: os.path.ismount(self.view), 30):
                raise RuntimeError("the 24x drive's view was not mounted")
            source = os.path.join(self.view, os.path.basename(self.image))
        subprocess.run(["fuseiso", "-n", source, self.cdrom, "-o", "ro"], check=True)
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(self.cdrom, self.link)
        self._wine("reg", "add", "HKLM\\Software\\Wine\\Drives", "/v", "d:", "/t", "REG_SZ", "/d", "cdrom", "/f")
        # Started afresh, wine's mount manager reads the drive's type.
        end_prefix(self.prefix)
        return self

    def drive_type(self):
        done = self._wine("reg", "query", "HKLM\\Software\\Wine\\Drives", "/v", "d:")
        return next((line.split()[-1] for line in done.stdout.splitlines() if line.strip().startswith("d:")), "?")

    def unmount(self):
        # Nothing of the prefix may hold the disc's files open when it is taken out.
        end_prefix(self.prefix)
        self._wine("reg", "delete", "HKLM\\Software\\Wine\\Drives", "/v", "d:", "/f")
        end_prefix(self.prefix)
        if os.path.lexists(self.link):
            os.remove(self.link)
        for mount in (self.cdrom, self.view):
            if os.path.ismount(mount) and subprocess.run(["fusermount", "-u", mount]).returncode != 0:
                subprocess.run(["fusermount", "-u", "-z", mount])
        pidfile = os.path.join(self.folder, "drive.pid")
        if os.path.exists(pidfile):
            with open(pidfile) as handle:
                pid = int(handle.read())
            # Unmounted, the drive's server ends by itself; one that does not is ended.
            if not wait_for(lambda: not alive(pid), 30):
                os.kill(pid, signal.SIGKILL)
            os.remove(pidfile)

    def __enter__(self):
        return self.mount()

    def __exit__(self, *exc):
        self.unmount()
        shutil.rmtree(self.folder, ignore_errors=True)


def alive(pid):
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    command, rest = argv[0], argv[1:]
    if command == "mount" and len(rest) >= 3:
        image, prefix, folder = rest[:3]
        options = rest[3:]
        log = options[options.index("--log") + 1] if "--log" in options else None
        disc = Disc(os.path.abspath(image), prefix, os.path.abspath(folder), log, "--direct" in options).mount()
        print(f"D: is {disc.drive_type()} on {disc.cdrom}: fuseiso of {image}"
              + ("" if disc.direct else " on the 24x drive"), file=sys.stderr)
        print(disc.cdrom)
        return 0
    if command == "unmount" and len(rest) == 2:
        Disc("", rest[0], os.path.abspath(rest[1])).unmount()
        return 0
    if command == "packages" and not rest:
        print(" ".join(PACKAGES))
        return 0
    if command == "blocks" and len(rest) == 1:
        for first, count, path in blocks(rest[0]):
            print(first, count, path)
        return 0
    if command == "reads" and len(rest) == 1:
        served_bytes, seeks, _, reads = drive_reads(rest[0])
        print(f"the drive served {reads} reads, {served_bytes / 1e6:.1f} MB, {seeks} seeks")
        return 0
    if command == "first-reads" and len(rest) == 2:
        for first, path in first_reads(rest[0], rest[1]):
            print(first, path)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
