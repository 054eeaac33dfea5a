#!/usr/bin/env python3
"""Compares a library's export table with its list file (exports/<Lib>.exports):
every listed name must be exported, under its plain undecorated name, and
nothing else may be. Also checks that the binary is a 32-bit x86 one.

usage: check_exports.py elf|pe <list file> <library> <nm or objdump>"""
import re
import struct
import subprocess
import sys

# Symbols the ELF linker defines in every shared object.
ELF_LINKER_SYMBOLS = {"_init", "_fini", "_edata", "_end", "__bss_start"}


def listed(path):
    names = []
    for line in open(path):
        line = line.split("#", 1)[0].strip()
        if line:
            names.append(line.split()[0])
    return names


def elf_exports(lib, nm):
    with open(lib, "rb") as f:
        head = f.read(20)
    if head[:4] != b"\x7fELF" or head[4] != 1 or struct.unpack_from("<H", head, 18)[0] != 3:
        sys.exit(f"{lib}: not an ELF 32-bit Intel 80386 object")
    out = subprocess.run([nm, "-D", "--defined-only", "--format=posix", lib],
                         check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if fields and fields[0] not in ELF_LINKER_SYMBOLS:
            names.add(fields[0].split("@")[0])
    return names


def pe_exports(lib, objdump):
    with open(lib, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0] if data[:2] == b"MZ" else None
    if pe is None or data[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", data, pe + 4)[0] != 0x14C:
        sys.exit(f"{lib}: not a PE32 i386 DLL")
    out = subprocess.run([objdump, "-p", lib], check=True, capture_output=True, text=True).stdout
    names = set()
    in_table = False
    for line in out.splitlines():
        if "[Ordinal/Name Pointer] Table" in line:
            in_table = True
            continue
        if in_table:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
            if not m:
                if line.strip():
                    break
                continue
            names.add(m.group(1))
    return names


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("elf", "pe"):
        sys.exit(__doc__)
    kind, list_file, lib, tool = sys.argv[1:]
    want = listed(list_file)
    dupes = sorted({n for n in want if want.count(n) > 1})
    have = elf_exports(lib, tool) if kind == "elf" else pe_exports(lib, tool)
    missing = sorted(set(want) - have)
    extra = sorted(have - set(want))
    for n in dupes:
        print(f"listed twice: {n}")
    for n in missing:
        print(f"declared but not exported: {n}")
    for n in extra:
        print(f"exported but not declared: {n}")
    print(f"{lib}: {len(have)} exports, {len(set(want))} declared")
    sys.exit(1 if missing or extra or dupes else 0)


if __name__ == "__main__":
    main()
