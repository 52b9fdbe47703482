#!/usr/bin/env python3
"""Fails when a module under src/ includes a header of a module it may not use,
when a logic folder of the application includes a header of the folders
above it (the shell, the pump, the UI), or when a logic folder takes the
whole application object (includes a header of app/ or names App) rather
than the narrow ports app/ builds over it.

The modules each module may use, and the application's folders above its
logic, are listed in cmake/layers.txt, which the build reads too. The tree
checked is the repository's, or the one given as the only argument.
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
allowed = {}
app_above_logic = set()
app_root = set()
for line in (root / "cmake" / "layers.txt").read_text().splitlines():
    line = line.split("#", 1)[0].strip()
    if not line:
        continue
    name, _, uses = line.partition(":")
    if name.strip() == "app-above-logic":
        app_above_logic = set(uses.split())
        continue
    if name.strip() == "app-root":
        app_root = set(uses.split())
        continue
    allowed[name.strip()] = set(uses.split()) | {name.strip()}

# Sub-folders of src/ that are modules of their own, and their names.
sub_modules = {("platform", "gui"): "gui", ("platform", "window"): "window"}


def module_of(parts):
    return sub_modules.get(tuple(parts[:2]), parts[0])


def app_folder_of(parts):
    """The folder of src/app a file is in ("" for the files at its top)."""
    return parts[1] if len(parts) > 2 and parts[0] == "app" else ""


include = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
names_app = re.compile(r'\bstruct\s+App\s*;|\bApp\s*[&*]')
faults = []
for path in sorted((root / "src").rglob("*")):
    if path.suffix not in (".cpp", ".hpp", ".h", ".c"):
        continue
    parts = path.relative_to(root / "src").parts
    module = module_of(parts)
    if module not in allowed:
        faults.append(f"{path.relative_to(root)}: module '{module}' is not in cmake/layers.txt")
        continue
    folder = app_folder_of(parts)
    logic = folder != "" and folder not in app_above_logic | app_root
    for number, text in enumerate(path.read_text(errors="replace").splitlines(), 1):
        if logic and module == "app" and names_app.search(text.split("//", 1)[0]):
            faults.append(f"{path.relative_to(root)}:{number}: the application's logic folder "
                          f"'{folder}' takes narrow ports, not the whole App")
        m = include.match(text)
        if not m or "/" not in m.group(1):
            continue
        used_parts = m.group(1).split("/")
        used = module_of(used_parts)
        if used in allowed and used not in allowed[module]:
            faults.append(f"{path.relative_to(root)}:{number}: '{module}' may not include "
                          f"'{used}' headers ({m.group(1)})")
        elif (logic and module == "app" and used == "app"
              and app_folder_of(used_parts) in app_root):
            faults.append(f"{path.relative_to(root)}:{number}: the application's logic folder "
                          f"'{folder}' takes narrow ports, not the whole App ({m.group(1)})")
        elif logic and module == "app" and used == "app" and app_folder_of(used_parts) in app_above_logic:
            faults.append(f"{path.relative_to(root)}:{number}: the application's logic folder "
                          f"'{folder}' may not include '{app_folder_of(used_parts)}/' headers "
                          f"({m.group(1)})")
for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
