#!/usr/bin/env python3
"""Runs one Python program test: `orrery run PROG`, output compared with PROG.exp."""
import difflib, os, re, subprocess, sys

args = sys.argv[1:]
target = "host"
if args[:1] == ["--target"]:
    target, args = args[1], args[2:]
orrery, prog = args[0], args[1]
with open(prog, encoding="utf-8") as f:
    head = [f.readline() for _ in range(5)]
first = head[0]
for line in head:
    skip = re.match(r"#\s*skip-on:\s*(\S+)\s*(.*)", line)
    if skip and skip.group(1) == target:
        print(f"skipped on {target}: {skip.group(2).strip()}")
        sys.exit(77)
m = re.match(r"#\s*exit:\s*(\d+)", first)
want_status = int(m.group(1)) if m else 0
with open(prog + ".exp", "rb") as f:
    want = f.read()
try:
    # Run from the program's folder by its bare name, so tracebacks name the
    # file as the board would.
    res = subprocess.run([orrery, "run", os.path.basename(prog)], cwd=os.path.dirname(prog) or ".",
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL, timeout=100)
except subprocess.TimeoutExpired:
    print(f"{prog}: timed out")
    sys.exit(1)
ok = True
if res.stdout != want:
    ok = False
    diff = difflib.unified_diff(want.decode(errors="replace").splitlines(True),
                                res.stdout.decode(errors="replace").splitlines(True),
                                "expected", "got")
    sys.stdout.writelines(diff)
if res.returncode != want_status:
    ok = False
    print(f"exit status {res.returncode}, expected {want_status}")
if not ok and res.stderr:
    print("stderr:\n" + res.stderr.decode(errors="replace")[-4000:])
sys.exit(0 if ok else 1)
