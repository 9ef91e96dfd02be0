"""Helpers shared by the system tests: where build/orrery is, and running a
program under `orrery run` from a temporary folder."""
import os
import re
import subprocess
import tempfile

ORRERY = os.path.abspath(os.environ.get("ORRERY") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "orrery"))
SOURCE = os.environ.get("ORRERY_SOURCE") or os.path.join(os.path.dirname(__file__), "..", "..")


def run_program(text, stdin=b"", timeout=60, name="prog.py", extra_args=()):
    """Runs `text` as FILE.py; returns the CompletedProcess (bytes)."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
        return subprocess.run([ORRERY, "run", *extra_args, name], cwd=folder, input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


# The status line the board keeps in the terminal's title.
TITLE = re.compile(rb"\x1b\]0;[^\x1b]*\x1b\\")


def without_titles(data):
    return TITLE.sub(b"", data)
