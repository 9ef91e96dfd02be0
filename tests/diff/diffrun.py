#!/usr/bin/env python3
"""Differential test driver: runs the cases of one generator under `orrery run`
and compares each result with python3's.

A generator module defines CASES(rng) -> list of expression texts (or of
(expression, expected) pairs when python3 cannot run the expression itself,
for example because Orrery's floats are single precision), and may define
PRELUDE (source run before the cases in both interpreters) and SKIP(expr,
want) -> True for documented differences. Each case prints one line: the
repr of its value, or '!' and the exception's type name.

Usage: diffrun.py ORRERY GEN.py [--seed N] [--count N]
"""
import argparse, importlib.util, os, random, subprocess, sys, tempfile

HARNESS = '''
def t(f):
    try:
        r = f()
    except Exception as e:
        print('!' + type(e).__name__)
        return
    print(repr(r))
'''
BATCH = 250  # cases per program: keeps each program's code well inside the heap


def load(path):
    spec = importlib.util.spec_from_file_location(os.path.basename(path)[:-3], path)
    mod = importlib.util.module_from_spec(spec)
    sys.path.insert(0, os.path.dirname(path))
    spec.loader.exec_module(mod)
    return mod


def program(prelude, exprs):
    lines = [HARNESS, prelude]
    lines += ["t(lambda: %s)" % e for e in exprs]
    return "\n".join(lines) + "\n"


def run(cmd, src, tmp):
    path = os.path.join(tmp, "case.py")
    with open(path, "w", encoding="utf-8") as f:
        f.write(src)
    res = subprocess.run(cmd + ["case.py"], cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL, timeout=120)
    return res.returncode, res.stdout.decode("utf-8", "replace").split("\n"), res.stderr.decode(errors="replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("orrery")
    ap.add_argument("gen")
    ap.add_argument("--seed", type=int, default=int(os.environ.get("ORRERY_DIFF_SEED", "1")))
    ap.add_argument("--count", type=int, default=None)
    args = ap.parse_args()
    args.orrery = os.path.abspath(args.orrery)
    gen = load(args.gen)
    rng = random.Random(args.seed)
    cases = gen.CASES(rng) if args.count is None else gen.CASES(rng, args.count)
    prelude = getattr(gen, "PRELUDE", "")
    skip = getattr(gen, "SKIP", lambda e, w: False)
    failures = []
    checked = 0
    with tempfile.TemporaryDirectory() as tmp:
        for start in range(0, len(cases), BATCH):
            batch = cases[start:start + BATCH]
            exprs = [c if isinstance(c, str) else c[0] for c in batch]
            src = program(prelude, exprs)
            if all(isinstance(c, str) for c in batch):
                rc, want, err = run([sys.executable], src, tmp)
                if rc != 0:
                    print("python3 failed on the generated program:\n" + err[-2000:])
                    return 1
            else:
                want = [c if isinstance(c, str) else c[1] for c in batch]
                need = [i for i, c in enumerate(batch) if isinstance(c, str)]
                if need:
                    rc, py_out, err = run([sys.executable], program(prelude, [exprs[i] for i in need]), tmp)
                    for k, i in enumerate(need):
                        want[i] = py_out[k]
            rc, got, err = run([args.orrery, "run"], src, tmp)
            if rc != 0:
                failures.append(f"orrery exited {rc} in the batch from case {start}:\n{err[-2000:]}"
                                f"\nlast output: {got[-3:]}")
            for i, e in enumerate(exprs):
                w = want[i] if i < len(want) else "<missing>"
                g = got[i] if i < len(got) else "<missing>"
                if skip(e, w):
                    continue
                checked += 1
                if g != w:
                    failures.append(f"{e}\n    python3: {w}\n    orrery:  {g}")
    for f in failures[:int(os.environ.get("ORRERY_DIFF_SHOW", "40"))]:
        print("MISMATCH:", f)
    if len(failures) > 40:
        print(f"... and {len(failures) - 40} more")
    print(f"{checked} cases checked (seed {args.seed}), {len(failures)} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
