#!/usr/bin/env python3
"""The C example in README.md must be the compiled test program verbatim.

usage: readme_sync.py <README.md> <example .c file>"""
import re
import sys

readme, example = sys.argv[1:3]
blocks = re.findall(r"```c\n(.*?)```", open(readme).read(), re.S)
code = open(example).read()
if code not in blocks:
    sys.exit(f"{readme}: no ```c block equals {example}; copy the file into the README")
print("README example matches", example)
