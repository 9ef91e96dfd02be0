#!/usr/bin/env python3
"""Imports of precompiled modules made by `orrery compile`: a .kel module on
its own, a package whose __init__ is precompiled, the source preferred when
both files exist, and files of another format refused with ValueError.

Usage: kel_import_test.py ORRERY
"""
import os, subprocess, sys, tempfile

orrery = sys.argv[1]
ok = True


def run(cwd, *args):
    return subprocess.run([orrery, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "src")
    write(os.path.join(src, "only_kel.py"), "WHO = 'kel'\ndef twice(x):\n    return [x, x]\n")
    write(os.path.join(src, "both.py"), "WHO = 'kel copy'\n")
    write(os.path.join(src, "pkg_init.py"), "print('package init from kel')\nPART = 1\n")
    write(os.path.join(src, "native.py"), "X = 1\n")
    prog = os.path.join(tmp, "prog")
    for name, target in (("only_kel", "only_kel.kel"), ("both", "both.kel"),
                         ("pkg_init", "pkg/__init__.kel"), ("native", "native.kel")):
        os.makedirs(os.path.dirname(os.path.join(prog, target)), exist_ok=True)
        res = run(src, "compile", name + ".py", "-o", os.path.join(prog, target))
        if res.returncode != 0:
            print(f"compile {name} failed: {res.stdout!r} {res.stderr!r}")
            ok = False
    # Default output name: FILE with .kel.
    res = run(src, "compile", "only_kel.py")
    if res.returncode != 0 or not os.path.exists(os.path.join(src, "only_kel.kel")):
        print("compile without -o did not write only_kel.kel")
        ok = False
    write(os.path.join(prog, "both.py"), "WHO = 'source'\n")
    with open(os.path.join(prog, "native.kel"), "r+b") as f:
        f.seek(2)
        f.write(bytes([(6 << 2) | 3]))  # armv7em machine code
    with open(os.path.join(prog, "other.kel"), "wb") as f:
        f.write(b"K\x05\x00\x1f")
    write(os.path.join(prog, "main.py"), """
import only_kel
print(only_kel.WHO, only_kel.twice(3), only_kel.__file__)
import both
print(both.WHO)
import pkg
print(pkg.PART, pkg.__path__)
for name in ("native", "other"):
    try:
        __import__(name)
    except ValueError as e:
        print(name, "ValueError", e)
""")
    res = run(prog, "run", "main.py")
    want = ("kel [3, 3] only_kel.kel\n"
            "source\n"
            "package init from kel\n"
            "1 pkg\n"
            "native ValueError native code in .kel file not supported\n"
            "other ValueError file was made for another interpreter's format\n")
    got = res.stdout.decode(errors="replace")
    if got != want or res.returncode != 0:
        print(f"status {res.returncode}\n--- want\n{want}--- got\n{got}--- stderr\n{res.stderr.decode()}")
        ok = False
    # A syntax error stops the compile with the traceback and status 1.
    write(os.path.join(src, "bad.py"), "def f(:\n")
    res = run(src, "compile", "bad.py")
    if res.returncode != 1 or b"SyntaxError" not in res.stdout or os.path.exists(os.path.join(src, "bad.kel")):
        print(f"bad.py: status {res.returncode}, output {res.stdout!r}")
        ok = False

sys.exit(0 if ok else 1)
