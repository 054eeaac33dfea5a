#!/usr/bin/env python3
"""Prints "Name ArgumentBytes" for every ZZV_API declaration in the given
headers: a helper for keeping exports/*.exports in step with the headers."""
import re
import sys

decl = re.compile(r"ZZV_API\([^)]*\)\s*(\w+)\s*\(([^;]*?)\)\s*;", re.S)
for path in sys.argv[1:]:
    text = open(path).read()
    for name, args in decl.findall(text):
        args = args.strip()
        if args in ("", "void"):
            n = 0
        else:
            n = 0
            for a in args.split(","):
                a = a.strip()
                n += 8 if re.match(r"(const\s+)?(POINT|int64_t|uint64_t|double)\s+\w+$", a) else 4
        print(f"{name} {n}")
