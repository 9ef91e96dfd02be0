#!/usr/bin/env python3
"""System test of build/orrery: boots without a terminal, prints the banner,
creates a missing flash file blank; the command line refuses bad input."""
import os
import subprocess
import sys
import tempfile

from orrery_harness import ORRERY as orrery

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def run(args, cwd, stdin=subprocess.DEVNULL):
    return subprocess.run([orrery] + args, cwd=cwd, stdin=stdin, capture_output=True, timeout=30)


with tempfile.TemporaryDirectory() as tmp:
    r = run([], tmp)
    out = r.stdout.decode()
    check(r.returncode == 0, f"boot exits 0 (got {r.returncode}, stderr {r.stderr!r})")
    lines = out.split("\n")
    check(lines[0].startswith("Marlowe Orrery ") and lines[0].endswith("; Raspberry Pi Pico 2 with rp2350a"),
          f"banner line: {out!r}")
    check(lines[1:] == ["Board ID:raspberrypi_rpi_pico2_zephyr", ""], f"board id line: {out!r}")
    image = os.path.join(tmp, "orrery-flash.img")
    check(os.path.exists(image), "default flash file created")
    if os.path.exists(image):
        data = open(image, "rb").read()
        check(len(data) == 4 * 1024 * 1024, f"flash file is 4 MiB (got {len(data)})")
        check(data == b"\xff" * len(data), "flash file is erased (all 0xFF)")

    other = os.path.join(tmp, "other.img")
    log = os.path.join(tmp, "board.log")
    r = run(["--flash", other, "--log", log], tmp, stdin=subprocess.PIPE)
    check(r.returncode == 0 and os.path.getsize(other) == 4 * 1024 * 1024, "--flash FILE creates that file")
    check(b"Board ID:" in r.stdout and r.stderr == b"", "--log keeps diagnostics off stderr")

    with open(os.path.join(tmp, "bad.img"), "wb") as f:
        f.write(b"\0" * 100)
    r = run(["--flash", "bad.img"], tmp)
    check(r.returncode == 2 and b"bad.img" in r.stderr and r.stdout == b"", f"wrong-size flash refused: {r!r}")

    r = run(["--help"], tmp)
    check(r.returncode == 0 and b"run FILE.py" in r.stdout and b"--flash" in r.stdout, "--help lists subcommands")

    r = run(["run", "missing.py", "--heap", "65536", "--pystack", "4096"], tmp)
    check(r.returncode == 2 and b"orrery: run: cannot open 'missing.py'" in r.stderr, f"run: {r!r}")

    for bad in (["--bogus"], ["run"], ["run", "p.py", "--heap", "0"], ["run", "p.py", "--heap", "x"],
                ["--flash"], ["extra"]):
        r = run(bad, tmp)
        check(r.returncode == 2 and r.stderr.startswith(b"orrery: "), f"{bad} refused with a message: {r!r}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
