# SPDX-License-Identifier: BSD-2-Clause
"""Where this interpreter installs pure modules, and whether it reads them
there under a given prefix; run by python/CMakeLists.txt with -I, so that
PYTHONPATH, the user's site directory and the current directory do not
count.

    python3 -I module_dir.py PREFIX

prints two lines: the directory, relative to the prefix the interpreter
installs under (Debian's python3: lib/python3.X/dist-packages, relative to
/usr/local; other builds and virtual environments:
lib/python3.X/site-packages), then "reads" when PREFIX/that directory is one
of the interpreter's site directories, else "does not read"."""

import os
import site
import sys
import sysconfig


def default_scheme():
    scheme = getattr(sysconfig, "get_default_scheme", None)
    return scheme() if scheme else sysconfig._get_default_scheme()


def relative_purelib():
    scheme = default_scheme()
    # Debian's posix_local scheme installs under sys.prefix/local.
    base = sys.prefix
    if scheme == "posix_local":
        base = os.path.join(sys.prefix, "local")
    return os.path.relpath(sysconfig.get_path("purelib", scheme), base)


def site_directories():
    # getsitepackages() names them whether they exist yet or not.
    listed = [p for p in sys.path if p] + site.getsitepackages()
    return {os.path.realpath(p) for p in listed}


def main():
    prefix = sys.argv[1]
    relative = relative_purelib()
    reads = os.path.realpath(os.path.join(prefix, relative)) in site_directories()
    print(relative)
    print("reads" if reads else "does not read")


if __name__ == "__main__":
    main()
