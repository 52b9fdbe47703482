#!/usr/bin/env python3
"""Fails when a module under src/ includes a header of a module it may not use.

The modules each module may use are listed in cmake/layers.txt, which the
build reads too.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
allowed = {}
for line in (root / "cmake" / "layers.txt").read_text().splitlines():
    line = line.split("#", 1)[0].strip()
    if not line:
        continue
    name, _, uses = line.partition(":")
    allowed[name.strip()] = set(uses.split()) | {name.strip()}

# Sub-folders of src/ that are modules of their own, and their names.
sub_modules = {("platform", "gui"): "gui", ("platform", "window"): "window"}


def module_of(parts):
    return sub_modules.get(tuple(parts[:2]), parts[0])


include = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
faults = []
for path in sorted((root / "src").rglob("*")):
    if path.suffix not in (".cpp", ".hpp", ".h", ".c"):
        continue
    module = module_of(path.relative_to(root / "src").parts)
    if module not in allowed:
        faults.append(f"{path.relative_to(root)}: module '{module}' is not in cmake/layers.txt")
        continue
    for number, text in enumerate(path.read_text(errors="replace").splitlines(), 1):
        m = include.match(text)
        if not m or "/" not in m.group(1):
            continue
        used = module_of(m.group(1).split("/"))
        if used in allowed and used not in allowed[module]:
            faults.append(f"{path.relative_to(root)}:{number}: '{module}' may not include "
                          f"'{used}' headers ({m.group(1)})")
for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
