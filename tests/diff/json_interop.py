"""json on the board against python3's json, both ways: the board parses
python3's texts and python3 parses the board's."""
import json, os, random, subprocess, sys, tempfile


def run_program(orrery, source, name="prog.py"):
    """Runs source with `orrery run`; returns its stdout as text (exits on failure)."""
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
            f.write(source)
        res = subprocess.run([os.path.abspath(orrery), "run", name], cwd=tmp, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=100)
    if res.returncode != 0:
        print(f"board program failed with status {res.returncode}:")
        print(res.stdout.decode(errors="replace")[-3000:])
        print(res.stderr.decode(errors="replace")[-3000:])
        sys.exit(1)
    return res.stdout.decode("utf-8")


rng = random.Random(14)
CHARS = "az AZ09\"\\/\b\f\n\r\t\x00\x1f\x7f\u00e9\u00ff\u0100\u20ac\uffff\U0001f600\U0010ffff"


def gen_str():
    return "".join(rng.choice(CHARS) for _ in range(rng.randrange(8)))


def gen_scalar():
    kind = rng.randrange(7)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.randrange(-2**40, 2**40) if rng.randrange(2) else rng.randrange(-100, 100)
    if kind == 2:
        return rng.randrange(-10**30, 10**30)
    if kind == 3:
        # Short decimals: exact in single precision after rounding to 6 digits.
        return float(f"{rng.uniform(-1000, 1000):.3g}") * 10.0 ** rng.randrange(-5, 12)
    return gen_str()


def gen_value(depth=0):
    kind = rng.randrange(4) if depth < 5 else 0
    if kind <= 1:
        return gen_scalar()
    if kind == 2:
        return [gen_value(depth + 1) for _ in range(rng.randrange(5))]
    return {gen_str(): gen_value(depth + 1) for _ in range(rng.randrange(5))}


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return a == b or abs(a - b) <= 1e-6 * abs(a)
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


values = [gen_value() for _ in range(300)]
texts = []
for i, v in enumerate(values):
    texts.append(json.dumps(v, ensure_ascii=bool(i % 2), separators=(", ", ": ") if i % 3 else (",", ":")))

program = ("import json\nTEXTS = " + repr(texts) + "\nVALUES = " + repr(values) + "\n" +
           "for t in TEXTS:\n    print(json.dumps(json.loads(t)))\n" +
           "for v in VALUES:\n    print(json.dumps(v, separators=(',', ':')))\n")
lines = run_program(sys.argv[1], program).split("\n")
failures = 0
for i, (v, line) in enumerate(zip(values + values, lines)):
    what = "board parse of python3's text" if i < len(values) else "board's own dumps"
    try:
        back = json.loads(line)
    except ValueError as e:
        back = e
    if not same(v, back):
        failures += 1
        if failures <= 5:
            print(f"{what} {i % len(values)}: {texts[i % len(values)]!r}\n  board wrote {line!r}")
if len(lines) != 2 * len(values) + 1:
    print(f"board printed {len(lines) - 1} lines, expected {2 * len(values)}")
    failures += 1
print(f"{2 * len(values) - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
