#!/usr/bin/env python3
"""Size report of the Cortex-M33 image: flash and RAM per subsystem.

Reads the linker map of build-m33/orrery-m33.elf and adds up every input
section by the library and object it came from. Flash is code and read-only
data (.text, .rodata, exception tables, initialised data's load image); RAM is
.data, .bss and the main stack; the rest of RAM is the outside-heap region.
"""

import argparse
import re
import sys

import board_constants

# Objects of the core library that belong to the compiler front end.
COMPILER_OBJECTS = {"lexer", "parse", "parsenum", "compile", "emitbc", "emitglue", "scope",
                    "showbc", "asmbase", "reader", "persistentcode", "grammar"}

FLASH_SECTIONS = (".text", ".ARM.extab", ".ARM.exidx", ".preinit_array", ".init_array",
                  ".fini_array", ".data")
RAM_SECTIONS = (".data", ".bss", "orrery_noinit")

SECTION_RE = re.compile(r"^(\.[\w.]+|orrery_noinit)\s")
ENTRY_RE = re.compile(r"^\s+(\.?[\w.$]+)?\s*(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)")


def subsystem(origin):
    """The subsystem of an input file named in the map."""
    m = re.search(r"lib([\w-]+)\.a\(([\w.+-]+?)\.(?:cpp|c)\.obj\)", origin)
    if m:
        lib, obj = m.group(1), m.group(2)
        if lib == "kel":
            return "compiler" if obj in COMPILER_OBJECTS else "core"
        if lib in ("orrery_modules",):
            return "modules"
        if lib in ("fatfs", "tlsf", "uzlib", "tjpgd", "animatedgif", "ulab"):
            return "kits"
        if lib in ("supervisor", "orrery_shared", "orrery_port"):
            return "supervisor"
        if lib == "zephyr":
            return "RTOS layer"
    # Object libraries: the storage layer and the hooks the core calls.
    if any(part in origin for part in ("orrery-m33.elf.dir", "port/", "orrery_vfs.dir", "core_hooks.dir")):
        return "supervisor"
    if re.search(r"lib(c|g|m|nosys|rdimon|stdc\+\+|supc\+\+|gcc|c_nano|g_nano|rdimon_nano|stdc\+\+_nano|supc\+\+_nano)\.a", origin) \
            or "crt" in origin:
        return "C library"
    return "other"


def parse(map_path):
    flash, ram = {}, {}
    out_section = None
    pending = None
    with open(map_path, encoding="utf-8", errors="replace") as fh:
        for line in fh:
            m = SECTION_RE.match(line)
            if m and not line.startswith(" "):
                out_section = m.group(1)
                if out_section == ".main_stack":
                    # The stack has no input sections: the output section's own size.
                    head = line.split()
                    if len(head) >= 3:
                        ram["main stack"] = int(head[2], 16)
                continue
            if out_section is None:
                continue
            em = ENTRY_RE.match(line)
            if em is None:
                # An input section name too long for one line: the numbers follow.
                stripped = line.strip()
                pending = stripped if stripped.startswith(".") and len(stripped.split()) == 1 else None
                continue
            size = int(em.group(3), 16)
            origin = em.group(4)
            if size == 0 or origin.startswith("0x") or "load address" in line:
                pending = None
                continue
            sub = subsystem(origin)
            if out_section in FLASH_SECTIONS:
                flash[sub] = flash.get(sub, 0) + size
            if out_section in RAM_SECTIONS:
                ram[sub] = ram.get(sub, 0) + size
            pending = None
    return flash, ram


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("map", help="linker map of the image")
    board = board_constants.constants()
    ap.add_argument("--flash-budget", type=int, default=board["ORRERY_BOARD_CODE_AREA_BYTES"],
                    help="bytes of the code partition (default: the board's code area)")
    ap.add_argument("--ram-budget", type=int, default=board["ORRERY_BOARD_RAM_BYTES"],
                    help="bytes of RAM (default: the board's)")
    args = ap.parse_args()
    flash, ram = parse(args.map)
    names = sorted(set(flash) | set(ram), key=lambda n: -(flash.get(n, 0) + ram.get(n, 0)))
    print(f"{'subsystem':<14}{'flash':>10}{'RAM':>10}")
    for n in names:
        print(f"{n:<14}{flash.get(n, 0):>10}{ram.get(n, 0):>10}")
    tf, tr = sum(flash.values()), sum(ram.values())
    print(f"{'total':<14}{tf:>10}{tr:>10}")
    print(f"{'budget':<14}{args.flash_budget:>10}{args.ram_budget:>10}")
    print(f"{'used':<14}{100.0 * tf / args.flash_budget:>9.1f}%{100.0 * tr / args.ram_budget:>9.1f}%")
    return 0 if tf <= args.flash_budget and tr <= args.ram_budget else 1


if __name__ == "__main__":
    sys.exit(main())
