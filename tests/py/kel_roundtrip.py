#!/usr/bin/env python3
"""Round trip of precompiled modules: every program test is compiled with
`orrery compile` and imported (as a .kel file, with no source beside it) by a
one-line main program; its output must be the program's expected output.

Usage: kel_roundtrip.py ORRERY TESTS_PY_DIR
"""
import os, re, shutil, subprocess, sys, tempfile

orrery, root = sys.argv[1], sys.argv[2]
REPO = os.path.dirname(os.path.dirname(os.path.abspath(root)))
MAIN = "_kelrt_main.py"
MODULE = "_kelrt"
# The import adds one outer frame to every traceback.
OUTER_FRAME = f'  File "{MAIN}", line 1, in <module>\n'.encode()

failures = []
count = 0
for folder, _, files in sorted(os.walk(root)):
    progs = sorted(f for f in files if f.endswith(".py") and os.path.exists(os.path.join(folder, f + ".exp")))
    if not progs:
        continue
    with tempfile.TemporaryDirectory() as tmp:
        work = os.path.join(tmp, "w")
        shutil.copytree(folder, work)
        with open(os.path.join(work, MAIN), "w") as f:
            f.write(f"import {MODULE}\n")
        for prog in progs:
            count += 1
            with open(os.path.join(folder, prog), encoding="utf-8") as f:
                head = [f.readline() for _ in range(5)]
            first = head[0]
            # A "# lib: NAME" program gets the user library in lib/, as run_one.py lays it out.
            for line in head:
                lib = re.match(r"#\s*lib:\s*(\S+)\s*$", line)
                if lib and not os.path.exists(os.path.join(work, "lib", lib.group(1))):
                    shutil.copytree(os.path.join(REPO, "python", lib.group(1)),
                                    os.path.join(work, "lib", lib.group(1)))
            m = re.match(r"#\s*exit:\s*(\d+)", first)
            want_status = int(m.group(1)) if m else 0
            with open(os.path.join(folder, prog + ".exp"), "rb") as f:
                want = f.read()
            kel = os.path.join(work, MODULE + ".kel")
            res = subprocess.run([orrery, "compile", prog, "-o", kel], cwd=work,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            if res.returncode != 0:
                failures.append(f"{folder}/{prog}: compile failed ({res.returncode}): "
                                + (res.stdout + res.stderr).decode(errors="replace")[-2000:])
                continue
            res = subprocess.run([orrery, "run", MAIN], cwd=work, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=100)
            # The module's name is the other difference an import makes.
            got = res.stdout.replace(OUTER_FRAME, b"").replace(MODULE.encode(), b"__main__")
            if got != want or res.returncode != want_status:
                failures.append(f"{folder}/{prog}: status {res.returncode} (want {want_status})\n"
                                f"--- want\n{want.decode(errors='replace')[-1500:]}\n"
                                f"--- got\n{got.decode(errors='replace')[-1500:]}\n"
                                f"--- stderr\n{res.stderr.decode(errors='replace')[-500:]}")
            os.remove(kel)

for f in failures:
    print(f)
print(f"{count - len(failures)} of {count} programs round-trip through .kel files")
sys.exit(1 if failures or count == 0 else 0)
