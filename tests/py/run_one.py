#!/usr/bin/env python3
"""Runs one Python program test: `orrery run PROG`, output compared with PROG.exp.

Header comments in the first lines of PROG:
  # exit: N           (first line) the expected exit status, default 0
  # skip-on: T WHY    skipped (status 77) when running on target T
  # oracle: python3   the expected output is what python3 prints for the same
                      program (no .exp file); python3 runs a copy of it in an
                      empty folder, so it imports its own standard library
  # lib: NAME         the program runs in a temporary folder holding a copy of
                      it and of the repository's user library python/NAME as
                      lib/NAME, as a user installs it on the board's drive
"""
import difflib, os, re, shutil, subprocess, sys, tempfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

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
oracle = any(re.match(r"#\s*oracle:\s*python3\s*$", line) for line in head)
libs = [m.group(1) for line in head for m in [re.match(r"#\s*lib:\s*(\S+)\s*$", line)] if m]


def run(cmd, cwd):
    try:
        return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=100)
    except subprocess.TimeoutExpired:
        print(f"{prog}: {os.path.basename(cmd[0])} timed out")
        sys.exit(1)


name = os.path.basename(prog)
with tempfile.TemporaryDirectory() as tmp:
    if oracle:
        ref_dir = os.path.join(tmp, "python3")
        os.mkdir(ref_dir)
        shutil.copy(prog, ref_dir)
        ref = run([sys.executable, name], ref_dir)
        if ref.returncode != want_status:
            print(f"python3 exited with {ref.returncode}:\n" + ref.stderr.decode(errors="replace"))
            sys.exit(1)
        want = ref.stdout
    else:
        with open(prog + ".exp", "rb") as f:
            want = f.read()
    # Run from the program's folder by its bare name, so tracebacks name the
    # file as the board would.
    run_dir = os.path.dirname(prog) or "."
    if libs:
        run_dir = os.path.join(tmp, "board")
        os.mkdir(run_dir)
        shutil.copy(prog, run_dir)
        for lib in libs:
            shutil.copytree(os.path.join(REPO, "python", lib), os.path.join(run_dir, "lib", lib))
    res = run([orrery, "run", name], run_dir)

ok = True
if res.stdout != want:
    ok = False
    diff = difflib.unified_diff(want.decode(errors="replace").splitlines(True),
                                res.stdout.decode(errors="replace").splitlines(True),
                                "python3" if oracle else "expected", "got")
    sys.stdout.writelines(diff)
if res.returncode != want_status:
    ok = False
    print(f"exit status {res.returncode}, expected {want_status}")
if not ok and res.stderr:
    print("stderr:\n" + res.stderr.decode(errors="replace")[-4000:])
sys.exit(0 if ok else 1)
