#!/usr/bin/env python3
"""Fails when a compile line of the build defines a macro whose value holds
the checkout's or the build folder's full path.

The compiler cache takes a file compiled in another checkout (CI's fresh
clone) only when its compile line is the same there: it rewrites the paths of
include folders and of the file itself, but not a macro's value. A built
program or plugin is named with ks_built_file (cmake/KsModule.cmake) instead;
the files given with --allow (the one small library that holds the folders)
may name them.

    compile_paths.py <compile_commands.json> [--allow <file>]... <folder>...
"""
import json
import re
import shlex
import sys


def names_folder(value, folder):
    """True when `value` holds `folder` as the start of a full path."""
    pattern = r"(^|[\"'=,;:\s(])" + re.escape(folder) + r"(/|$|[\"'\s)])"
    return re.search(pattern, value) is not None


def offending(commands, folders, allowed=()):
    found = []
    for entry in commands:
        if any(entry["file"].endswith(name) for name in allowed):
            continue
        words = entry.get("arguments") or shlex.split(entry.get("command", ""))
        for i, word in enumerate(words):
            if word == "-D" and i + 1 < len(words):
                word = "-D" + words[i + 1]
            if word.startswith("-D") and "=" in word:
                value = word.split("=", 1)[1]
                if any(names_folder(value, folder) for folder in folders):
                    found.append((entry["file"], word))
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-1].strip())
        return 2
    with open(argv[1], encoding="utf-8") as f:
        commands = json.load(f)
    allowed, folders, rest = [], [], argv[2:]
    while rest:
        word = rest.pop(0)
        if word == "--allow" and rest:
            allowed.append(rest.pop(0))
        elif word.rstrip("/"):
            folders.append(word.rstrip("/"))
    found = offending(commands, folders, allowed)
    for file, word in found:
        print(f"{file}: {word}")
    if found:
        print(f"{len(found)} compile lines name a full path in a macro; "
              "name built files with ks_built_file")
        return 1
    print(f"{len(commands)} compile lines, none names a full path in a macro")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
