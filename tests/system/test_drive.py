"""`orrery --drive PATH`: the board's USB drive as a file of this machine.
mtools and fsck.fat work on the live drive; a host write auto-reloads the
program; files Python writes are read back by mtools; while Python holds the
volume writable the drive is write protected and host writes are refused;
the mount goes away when the simulator ends, and unusable paths are refused."""
import errno
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from board import Board  # noqa: E402
from flash_image import formatted_image  # noqa: E402
from orrery_harness import ORRERY  # noqa: E402

TOOLS = all(shutil.which(t) for t in ("fsck.fat", "mdir", "mcopy", "mtype"))


def mounted(path):
    with open("/proc/self/mountinfo") as f:
        return any(line.split()[4] == path for line in f)


def fuse_unusable(err):
    """Whether orrery's complaint says FUSE itself cannot mount on this
    machine (no FUSE in the build, no /dev/fuse, no right to mount)."""
    if "FUSE is not available" in err or not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return True
    return "cannot mount the drive" in err and any(
        reason in err for reason in ("not permitted", "Permission denied", "device not found", "/dev/fuse"))


def tool(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)


@unittest.skipUnless(TOOLS, "dosfstools and mtools are needed")
class Drive(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orrery-drive-")
        self.drive = os.path.join(self.folder, "drive.img")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def board(self, files=None):
        """The board booted on a prepared volume with its drive on self.drive;
        skips the test when FUSE cannot mount here."""
        b = Board(flash=formatted_image(self.folder, files=files), extra_args=("--drive", self.drive))
        deadline = time.monotonic() + 10
        while not mounted(self.drive):
            if b.proc.poll() is not None or time.monotonic() > deadline:
                b.proc.terminate()
                b.proc.wait()
                err = b.proc.stderr.read().decode(errors="replace")
                b.close()
                if fuse_unusable(err):
                    self.skipTest("FUSE cannot mount here: " + err.strip())
                self.fail("the drive was not mounted: " + err)
            time.sleep(0.02)
        return b

    def check_clean(self):
        res = tool("fsck.fat", "-n", self.drive)
        self.assertEqual(res.returncode, 0, res.stdout.decode())

    def mcopy(self, name, text):
        src = os.path.join(self.folder, name)
        with open(src, "w") as f:
            f.write(text)
        return tool("mcopy", "-o", "-i", self.drive, src, "::" + name)

    def test_host_tools_on_the_live_drive_and_auto_reload(self):
        with self.board() as b:
            b.expect("Hello World!")
            b.expect("Press any key")
            # The file is the FAT volume: its size is what the boot sector says.
            with open(self.drive, "rb") as f:
                boot = f.read(512)
            sectors = int.from_bytes(boot[19:21], "little") or int.from_bytes(boot[32:36], "little")
            self.assertEqual(os.stat(self.drive).st_size, sectors * 512)
            self.assertEqual(boot[510:], b"\x55\xaa")
            listing = tool("mdir", "-i", self.drive, "::")
            self.assertEqual(listing.returncode, 0, listing.stdout)
            self.assertIn(b"ORRERY", listing.stdout)
            self.check_clean()

            res = self.mcopy("code.py", "print('new code from the host')\n")
            self.assertEqual(res.returncode, 0, res.stdout)
            b.expect("new code from the host")
            b.expect("Press any key")
            self.assertEqual(tool("mtype", "-i", self.drive, "::code.py").stdout,
                             b"print('new code from the host')\n")
            self.check_clean()

    def test_unaligned_reads_and_writes_keep_the_bytes_around_them(self):
        with self.board() as b:
            b.expect("Press any key")
            size = os.stat(self.drive).st_size
            # The end of the volume is free data space, so writing it leaves
            # the file system as it was.
            base = size - 200 * 1024
            cases = [(base + 100, 50), (base + 4000, 700), (base + 9 * 512, 512), (base + 20000, 100000),
                     (size - 10, 10)]
            with open(self.drive, "r+b", buffering=0) as f:
                f.seek(base)
                before = f.read(size - base)
                expect = bytearray(before)
                for i, (offset, length) in enumerate(cases):
                    data = bytes((i * 37 + k) % 251 for k in range(length))
                    f.seek(offset)
                    self.assertEqual(f.write(data), length)
                    expect[offset - base:offset - base + length] = data
                f.seek(base)
                self.assertEqual(f.read(size - base), bytes(expect))
                f.seek(size - 10)
                self.assertEqual(len(f.read(100)), 10)  # short at the end
                with self.assertRaises(OSError) as cm:
                    f.write(b"past the end")
                self.assertEqual(cm.exception.errno, errno.ENOSPC)
                with self.assertRaises(OSError):
                    f.truncate(10)  # the drive's size is fixed
                f.seek(base)
                f.write(before)
            self.check_clean()

    def test_python_holds_the_volume_and_host_writes_are_refused(self):
        files = {
            "code.py": "import storage\n"
                       "input()\n"
                       "storage.remount('/', readonly=False)\n"
                       "with open('/fromboard.txt', 'w') as f:\n"
                       "    f.write('written by python\\n')\n"
                       "print('file written')\n",
        }
        with open(self.drive, "wb") as f:
            f.write(b"the file under the mount")
        with self.board(files) as b:
            b.expect("code.py output:")
            # Opened while the host owns writing; Python then takes it over.
            with open(self.drive, "r+b", buffering=0) as f:
                b.write("go\r")
                b.expect("file written")
                f.seek(os.stat(self.drive).st_size - 4096)
                with self.assertRaises(OSError) as cm:
                    f.write(bytes(512))
                self.assertEqual(cm.exception.errno, errno.EROFS)
            b.expect("Press any key")
            self.assertEqual(tool("mtype", "-i", self.drive, "::fromboard.txt").stdout, b"written by python\n")
            self.assertEqual(os.stat(self.drive).st_mode & 0o222, 0)
            with self.assertRaises(OSError) as cm:
                open(self.drive, "r+b")
            self.assertEqual(cm.exception.errno, errno.EROFS)
            res = self.mcopy("code.py", "print('must not run')\n")
            self.assertNotEqual(res.returncode, 0, res.stdout)
            self.assertNotIn(b"must not run", tool("mtype", "-i", self.drive, "::code.py").stdout)
            self.assertNotIn(b"code.py output:", b.quiet(1.0))  # no reload
            self.check_clean()
        # The mount is gone with the simulator and the file under it is back.
        self.assertFalse(mounted(self.drive))
        with open(self.drive, "rb") as f:
            self.assertEqual(f.read(), b"the file under the mount")

    @unittest.skipUnless(shutil.which("mkfs.fat"), "mkfs.fat is needed")
    def test_python_writes_a_volume_the_host_formatted(self):
        # The computer formats the drive with another layout (FAT12, 2 KiB
        # clusters); Python's next writes must go into that layout.
        with self.board() as b:
            b.expect("Press any key")
            b.prompt()
            res = tool("mkfs.fat", "-F", "12", "-s", "4", "-n", "NEWVOL", self.drive)
            self.assertEqual(res.returncode, 0, res.stdout)
            for line in ("import os, storage", "storage.remount('/', readonly=False)",
                         "open('/after.txt', 'w').write('x' * 5000)", "os.mkdir('/d')",
                         "storage.remount('/', readonly=True)", "print(sorted(os.listdir('/')))"):
                b.write(line + "\r")
                b.expect(">>> ")
            self.assertIn(b"['after.txt', 'd']", b.seen)
            self.check_clean()
            self.assertEqual(tool("mtype", "-i", self.drive, "::after.txt").stdout, b"x" * 5000)

    def test_the_mount_ends_with_the_simulator(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig), self.board() as b:
                b.expect("Press any key")
                b.proc.send_signal(sig)
                self.assertEqual(b.proc.wait(10), -sig)
                self.assertFalse(mounted(self.drive))
                self.assertFalse(os.path.exists(self.drive))  # it was made for the mount
        # On a terminal, Ctrl-] quits the simulator.
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(ORRERY, [ORRERY, "--flash", os.path.join(self.folder, "flash.img"), "--log",
                              os.path.join(self.folder, "log"), "--drive", self.drive])
        try:
            seen = b""
            deadline = time.monotonic() + 15
            while b"Press any key" not in seen and time.monotonic() < deadline:
                if select.select([fd], [], [], 0.05)[0]:
                    seen += os.read(fd, 4096)
            self.assertTrue(mounted(self.drive), seen[-300:])
            os.write(fd, b"\x1d")
            _, status = os.waitpid(pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        finally:
            os.close(fd)
        self.assertFalse(mounted(self.drive))
        self.assertFalse(os.path.exists(self.drive))
        # Without a terminal the simulator quits once the board is idle.
        res = subprocess.run([ORRERY, "--flash", os.path.join(self.folder, "flash.img"), "--drive", self.drive],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertIn(b"Hello World!", res.stdout)
        self.assertFalse(mounted(self.drive))
        self.assertFalse(os.path.exists(self.drive))

    def test_paths_that_cannot_be_a_drive_are_refused(self):
        cases = [(self.folder, "not a regular file"),
                 (os.path.join(self.folder, "missing", "drive.img"), "cannot create")]
        for path, message in cases:
            with self.subTest(path=path):
                res = subprocess.run([ORRERY, "--flash", os.path.join(self.folder, "f.img"), "--drive", path],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     timeout=30)
                err = res.stderr.decode()
                if "FUSE is not available" in err:
                    self.skipTest(err.strip())
                self.assertEqual(res.returncode, 2, err)
                self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main()
