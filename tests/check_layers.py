#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Checks that the folders of src/ are the library's layers, and that the
command in tools/ is a client of the library's interface.

Every source includes the others by their path under src/; a file may
include its own folder and the layers beneath its own, never one above nor
a neighbour on its own floor. The floors, top down, are listed below; the
files at the top of src/ are the top floor. The command includes the public
headers and, of the library's own, only src/command_interface.h, which says
what it uses and why. Prints each include that breaks a rule and exits 1
when there is one.

usage: check_layers.py SOURCE_DIR
"""
import pathlib
import re
import sys

# Top down. Folders on one floor stand side by side and see neither.
FLOORS = [
    ["."],  # the entry points and the status texts
    ["keys"],  # the library key, key objects, key files
    ["container", "classes"],  # the format and its streams; AES, SHA256
    ["dispatch"],  # the choice between kernel sets
    ["kernels/aes", "kernels/sha256"],
    ["platform"],
]
# The one internal header the command may include.
COMMAND_DOOR = "command_interface.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def floor_of(folder):
    for depth, folders in enumerate(FLOORS):
        if folder in folders:
            return depth
    return None


def folder_of(path):
    return str(pathlib.PurePosixPath(path).parent)


def command_problems(root, src):
    """Includes of the command that reach past the public headers."""
    tools = root / "tools"
    problems = []
    for path in sorted(p for p in tools.rglob("*") if p.suffix in (".h", ".cpp")):
        for target in INCLUDE.findall(path.read_text()):
            own = (path.parent / target).exists() or (tools / target).exists()
            if own or target == COMMAND_DOOR or not (src / target).exists():
                continue
            problems.append(f"{path.relative_to(root)}: includes the library's "
                            f"{target}; the command reaches it through {COMMAND_DOOR}")
    return problems


def main():
    src = pathlib.Path(sys.argv[1]) / "src"
    problems = []
    files = sorted(p for p in src.rglob("*") if p.suffix in (".h", ".cpp"))
    for path in files:
        here = folder_of(path.relative_to(src).as_posix())
        here_floor = floor_of(here)
        if here_floor is None:
            problems.append(f"{path}: folder {here} is on no floor")
            continue
        for target in INCLUDE.findall(path.read_text()):
            if not (src / target).exists():
                continue  # a public header or one made by the build
            there = folder_of(target)
            there_floor = floor_of(there)
            if there == here or (there_floor is not None and there_floor > here_floor):
                continue
            problems.append(f"{path.relative_to(src)}: includes {target}, "
                            f"which is not beneath {here}")
    problems += command_problems(pathlib.Path(sys.argv[1]), src)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(files)} sources: every include runs down or stays in its folder;"
          f" the command reaches the library through {COMMAND_DOOR} only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
