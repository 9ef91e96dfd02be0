#!/usr/bin/env python3
"""Checks that the interpreter core stays below the layers that use it.

No file under py/ may include a header of the layers above it (supervisor/,
port/, shared/, shared-bindings/, shared-module/, extmod/) or of the RTOS
(zephyr/, lib/zephyr/), nor a header that only a host system has: the core
reaches those layers only through the hooks it declares (py/port_hooks.h).
Prints each offending include and exits 1 if there is any.

Usage: check_layers.py [ROOT]   (ROOT: the source tree, default: this file's tree)
"""
import pathlib
import re
import sys

ABOVE = ("supervisor/", "port/", "shared/", "shared-bindings/", "shared-module/", "extmod/",
         "zephyr/", "lib/zephyr/")
HOST_ONLY = re.compile(r"^(unistd\.h|fcntl\.h|sys/.*|pthread\.h|termios\.h|signal\.h|dirent\.h|"
                       r"dlfcn\.h|poll\.h|thread|mutex|iostream|fstream|sstream)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def offences(root):
    for path in sorted((root / "py").rglob("*")):
        if path.suffix not in (".c", ".cpp", ".h", ".hpp"):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            header = m.group(2)
            where = f"{path.relative_to(root)}:{number}"
            if header.startswith(ABOVE):
                yield f"{where}: includes {header} from a layer above the core"
            elif m.group(1) == "<" and HOST_ONLY.match(header):
                yield f"{where}: includes the host-only header <{header}>"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    found = list(offences(root.resolve()))
    for text in found:
        print(text)
    if found:
        print("declare what the core needs from above in py/port_hooks.h instead")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
