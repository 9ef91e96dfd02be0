#!/usr/bin/env python3
"""The board constants for host tools: reads the board definition
(lib/zephyr/include/zephyr/board_rpi_pico2.h) and the build configuration it
takes its sizes from (autoconf.h), so tools repeat none of the numbers.

As a module: constants(root) -> {"ORRERY_BOARD_RAM_BYTES": 532480, ...}.
As a program: prints NAME=value lines.
"""

import pathlib
import re
import sys

HEADERS = ("lib/zephyr/include/zephyr/autoconf.h", "lib/zephyr/include/zephyr/board_rpi_pico2.h")
DEFINE = re.compile(r"^#define\s+(\w+)\s+(.+?)\s*$")
EXPRESSION = re.compile(r"^[\w\s()+\-*/]+$")


def constants(root=None):
    """Every integer-valued macro of the two headers, with the expressions evaluated."""
    root = pathlib.Path(root) if root else pathlib.Path(__file__).resolve().parent.parent
    raw = {}
    for header in HEADERS:
        for line in (root / header).read_text().splitlines():
            m = DEFINE.match(re.sub(r"/\*.*?\*/|//.*", "", line).rstrip())
            if m and EXPRESSION.match(m.group(2)):
                raw[m.group(1)] = m.group(2)
    values = {}

    def value(name, seen=()):
        if name not in values:
            if name in seen:
                raise ValueError(f"{name} is defined in terms of itself")
            text = re.sub(r"\b([A-Za-z_]\w*)\b", lambda m: str(value(m.group(1), seen + (name,))),
                          raw[name])
            values[name] = int(eval(text.replace("/", "//"), {"__builtins__": {}}))
        return values[name]

    for name in raw:
        value(name)
    return values


if __name__ == "__main__":
    for name, v in constants(sys.argv[1] if len(sys.argv) > 1 else None).items():
        print(f"{name}={v}")
