#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Checks that the folders of src/ are the library's layers, that the
command in tools/ is a client of the library's interface, and that the
command's own folders layer as the library's do.

Every source includes the others by their path under its tree (src/ or
tools/); a file may include its own folder and the layers beneath its own,
never one above nor a neighbour on its own floor. The floors, top down, are
listed below; the files at the top of a tree are its top floor. The command
includes the public headers and, of the library's own, only
src/command_interface.h, which says what it uses and why. Prints each
include that breaks a rule and exits 1 when there is one.

usage: check_layers.py SOURCE_DIR
"""
import pathlib
import re
import sys

# Top down. Folders on one floor stand side by side and see neither.
LIBRARY_FLOORS = [
    ["."],  # the entry points and the status texts
    ["keys"],  # the library key, key objects, key files
    # the v03 format and its streams; the chunked format; AES, SHA256
    ["container", "cobblestone", "classes"],
    ["derivation"],  # SHA-512, HMAC-SHA-512, HKDF-Expand
    ["dispatch"],  # the choice between kernel sets
    ["kernels/gcm"],  # AES-GCM, on the AES sets beneath it
    ["kernels/aes", "kernels/sha256"],
    ["platform"],
]
COMMAND_FLOORS = [
    ["."],  # main.cpp
    ["commands"],  # the subcommands, their table and their help
    ["input", "output", "keys", "checksums", "batch"],
    ["support"],  # arguments, errors, quoting, threads, pieces
]
# The one internal header the command may include.
COMMAND_DOOR = "command_interface.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def floor_of(floors, folder):
    for depth, folders in enumerate(floors):
        if folder in folders:
            return depth
    return None


def folder_of(path):
    return str(pathlib.PurePosixPath(path).parent)


def sources(root):
    return sorted(p for p in root.rglob("*") if p.suffix in (".h", ".cpp"))


def floor_problems(root, floors, outside):
    """Includes of a tree's files that do not run down its floors; an
    include of no file of the tree is outside's to judge."""
    problems = []
    for path in sources(root):
        here = folder_of(path.relative_to(root).as_posix())
        here_floor = floor_of(floors, here)
        if here_floor is None:
            problems.append(f"{path}: folder {here} is on no floor")
            continue
        for target in INCLUDE.findall(path.read_text()):
            if not (root / target).exists():
                problems += outside(path, target)
                continue
            there = folder_of(target)
            there_floor = floor_of(floors, there)
            if there == here or (there_floor is not None and there_floor > here_floor):
                continue
            problems.append(f"{path.relative_to(root.parent)}: includes {target}, "
                            f"which is not beneath {here}")
    return problems


def command_outside(root, src):
    """Judges the command's includes of what is not its own: public headers
    and the door pass; the library's internals and a file of the command
    named other than by its path under tools/ do not."""
    def judge(path, target):
        where = path.relative_to(root.parent)
        if target == COMMAND_DOOR:
            return []
        if (src / target).exists():
            return [f"{where}: includes the library's {target}; the command "
                    f"reaches it through {COMMAND_DOOR}"]
        if (path.parent / target).exists():
            return [f"{where}: includes {target} by its folder; name it by "
                    f"its path under tools/"]
        return []  # a public header
    return judge


def main():
    top = pathlib.Path(sys.argv[1])
    src, tools = top / "src", top / "tools"
    problems = floor_problems(src, LIBRARY_FLOORS, lambda path, target: [])
    problems += floor_problems(tools, COMMAND_FLOORS, command_outside(tools, src))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(sources(src))} library and {len(sources(tools))} command sources:"
          f" every include runs down or stays in its folder; the command reaches"
          f" the library through {COMMAND_DOOR} only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
