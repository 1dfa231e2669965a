"""The scratch targets a run loads: a 1 GiB file on tmpfs (/dev/shm), a
1 GiB file on the file system under /tmp, and a loop device with direct I/O
on over a 1 GiB file of its own under /var/tmp, which passes each transfer
to the disk beneath. Each is made on first use; close() removes them all.

Which targets stand for a disk: iothrash says on standard error when a
target's figures would be memory's, and the runner holds those targets to
its silence."""

import os
import shutil
import subprocess
import tempfile

from processes import run_checked, say

TARGET_BYTES = 1 << 30

# The targets whose figures are a disk's; iothrash warns of none of them.
DISK_KINDS = ("disk", "loop")


def write_zeros(path, nr_bytes):
    """A fully written file: reads then touch real pages or blocks, not holes."""
    chunk = bytes(1 << 20)
    with open(path, "wb") as out:
        for _ in range(nr_bytes // len(chunk)):
            out.write(chunk)
        out.flush()
        os.fsync(out.fileno())


def read_flag(path):
    try:
        with open(path) as flag:
            return flag.read().strip()
    except OSError:
        return None


class Targets:
    def __init__(self):
        self.folders = []
        self.paths = {}
        self.loop_device = None

    def get(self, kind):
        """The target's path, or None for a loop device that cannot be made."""
        if kind in self.paths:
            return self.paths[kind]
        if kind == "shm":
            self.paths[kind] = self._file("/dev/shm")
        elif kind == "disk":
            self.paths[kind] = self._file(tempfile.gettempdir())
        elif kind == "loop":
            if os.geteuid() != 0 or not shutil.which("losetup"):
                return None
            # With direct I/O off, losetup's default, the loop device would
            # serve its blocks from the page cache of its file: memory's
            # figures, not the disk's.
            self.loop_device = run_checked(
                ["losetup", "--find", "--show", "--direct-io=on", self._file("/var/tmp")],
                "leave the loop-read-2 row out with --rows to run without it",
                capture_output=True, text=True).stdout.strip()
            dio = f"/sys/block/{os.path.basename(self.loop_device)}/loop/dio"
            if read_flag(dio) != "1":
                raise RuntimeError(f"{self.loop_device} would not turn its direct I/O on "
                                   f"({dio}); leave the loop-read-2 row out with --rows")
            self.paths[kind] = self.loop_device
        return self.paths[kind]

    def _file(self, parent):
        try:
            folder = tempfile.mkdtemp(prefix="iothrash-bench-", dir=parent)
            self.folders.append(folder)
            path = os.path.join(folder, "target")
            say(f"writing a 1 GiB target at {path}")
            write_zeros(path, TARGET_BYTES)
        except OSError as error:
            raise RuntimeError(f"cannot write a 1 GiB target in {parent}: {error.strerror}; "
                               f"it needs 1 GiB free there") from None
        return path

    def close(self):
        if self.loop_device:
            subprocess.run(["losetup", "--detach", self.loop_device], check=False)
        for folder in self.folders:
            shutil.rmtree(folder, ignore_errors=True)
