#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Checks that every source file of the tree names its license in an SPDX
line at its top (after a shebang): C and C++, Python, shell, CMake, the
templates the build fills in, the linker map and the man page source.
Data (known-answer files, the fuzz corpus), documents and build trees are
left out.

usage: check_spdx.py SOURCE_DIR
"""
import os
import sys

TAG = "SPDX-License-Identifier: BSD-2-Clause"
SOURCE_EXTENSIONS = {".c", ".cpp", ".h", ".py", ".sh", ".cmake", ".toml",
                     ".in", ".map"}
SOURCE_NAMES = {"CMakeLists.txt", "run"}  # run: the CI entry in .ci/
SKIPPED_DIRS = {os.path.join("fuzz", "corpus"), os.path.join("tests", "data")}
TOP_LINES = 3


def is_source(name):
    return name in SOURCE_NAMES or os.path.splitext(name)[1] in SOURCE_EXTENSIONS


def skipped_dir(relative):
    name = os.path.basename(relative)
    if relative in SKIPPED_DIRS or name.startswith("build"):
        return True
    return name.startswith(".") and name != ".ci" or name == "__pycache__"


def sources(root):
    for here, dirs, files in os.walk(root):
        relative = os.path.relpath(here, root)
        dirs[:] = [d for d in dirs
                   if not skipped_dir(os.path.normpath(os.path.join(relative, d)))]
        for name in files:
            if is_source(name):
                yield os.path.join(here, name)


def names_license(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        top = [f.readline() for _ in range(TOP_LINES)]
    return any(TAG in line for line in top)


def main():
    root = sys.argv[1]
    missing = sorted(os.path.relpath(p, root) for p in sources(root)
                     if not names_license(p))
    for path in missing:
        print(f"{path}: no '{TAG}' line at its top")
    if missing:
        return 1
    print("every source file names its license")
    return 0


if __name__ == "__main__":
    sys.exit(main())
