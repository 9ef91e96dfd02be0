"""The simulated board on a real pseudo-terminal, as a serial terminal or a
host tool sees it: `orrery --pty` is started, its pty is opened in raw mode,
and tests write keys and wait for output (polling, no fixed sleeps)."""
import os
import re
import select
import shutil
import subprocess
import tempfile
import termios
import time
import tty

from orrery_harness import ORRERY, TITLE


class Board:
    def __init__(self, flash=None, extra_args=()):
        self.tmp = tempfile.mkdtemp(prefix="orrery-board-")
        self.flash = flash or os.path.join(self.tmp, "flash.img")
        self.proc = subprocess.Popen([ORRERY, "--pty", "--flash", self.flash, "--log",
                                      os.path.join(self.tmp, "board.log"), *extra_args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.path = self.proc.stdout.readline().decode().strip()
        if not self.path.startswith("/dev/"):
            raise RuntimeError(f"no pty path from orrery: {self.path!r} {self.proc.stderr.read()!r}")
        self.fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.seen = b""  # everything read, titles removed
        self.pos = 0     # how far expect() has consumed `seen`

    def close(self):
        try:
            os.close(self.fd)
        except OSError:
            pass
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def write(self, data):
        if isinstance(data, str):
            data = data.encode()
        os.write(self.fd, data)

    def _pump(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if r:
            self.raw_tail = os.read(self.fd, 65536)
            self.seen_raw = getattr(self, "seen_raw", b"") + self.raw_tail
            self.seen = TITLE.sub(b"", self.seen_raw)
            return True
        return False

    def expect(self, marker, timeout=10):
        """Waits until `marker` (bytes/str, or a compiled bytes regex) appears
        after the last match; returns the text up to and including it."""
        if isinstance(marker, str):
            marker = marker.encode()
        deadline = time.monotonic() + timeout
        while True:
            if isinstance(marker, re.Pattern):
                m = marker.search(self.seen, self.pos)
                end = m.end() if m else -1
            else:
                i = self.seen.find(marker, self.pos)
                end = i + len(marker) if i >= 0 else -1
            if end >= 0:
                text = self.seen[self.pos:end]
                self.pos = end
                return text
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out waiting for {marker!r}; after the last match: "
                                     f"{self.seen[self.pos:][-600:]!r}")
            self._pump(min(left, 0.05))

    def quiet(self, duration=0.2):
        """Reads until nothing arrives for `duration`; returns what came."""
        start = len(self.seen)
        last = time.monotonic()
        while time.monotonic() - last < duration:
            if self._pump(0.02):
                last = time.monotonic()
        self.pos = len(self.seen)
        return self.seen[start:]

    def prompt(self):
        """Gets from the waiting text or a running program to a fresh '>>> '."""
        for _ in range(3):
            self.write(b"\x03")
            text = self.expect(re.compile(rb">>> |Press any key[^\n]*\n"))
            if text.endswith(b">>> "):
                self.quiet(0.05)
                return
        raise AssertionError("no prompt: " + repr(self.seen[-400:]))
