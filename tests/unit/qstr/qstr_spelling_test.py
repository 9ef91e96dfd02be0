#!/usr/bin/env python3
"""The interned-string generator's spellings: an escape word and the hex
escape of the same character name one string, a name used only in a hex
spelling still gets its text, and dunder names are literal. Runs
tools/makeqstrdata.py over a scratch source (tests never feed the firmware's
own pools).

Usage: qstr_spelling_test.py ROOT
"""
import pathlib
import re
import subprocess
import sys
import tempfile


def main():
    root = pathlib.Path(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        (tmp / "uses.cpp").write_text(
            "int a = KEL_QSTR__0x3c_module_0x3e_ + KEL_QSTR__lt_module_gt_;\n"
            "int b = KEL_QSTR_spelled_0x2d_out;\n"
            "int c = KEL_QSTR___lt__;\n")
        header, source = tmp / "qstrdefs.h", tmp / "pools.cpp"
        subprocess.run([sys.executable, str(root / "tools" / "makeqstrdata.py"), "--header", str(header),
                        "--source", str(source), str(tmp / "uses.cpp")], check=True)
        text = header.read_text()
        pools = source.read_text()
    numbers = dict(re.findall(r"KEL_QSTR_(\w+) = (\w+),", text))
    failures = []
    if numbers.get("_0x3c_module_0x3e_") not in ("KEL_QSTR__lt_module_gt_", numbers.get("_lt_module_gt_")):
        failures.append("the hex escape of <module> is not the same string as its escape word")
    if '"spelled-out"' not in pools:
        failures.append("a hex-escaped name does not get its text")
    if '"__lt__"' not in pools:
        failures.append("a dunder name is not taken literally")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
