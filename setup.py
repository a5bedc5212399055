# SPDX-License-Identifier: BSD-2-Clause
"""Builds quarn's Python package for pip and wheels: CMake compiles
libquarn.so.2 and lays out the package, the module as quarn/__init__.py with
the library beside it (python/CMakeLists.txt), which is copied into the
wheel. The metadata is in pyproject.toml; the version comes from
CMakeLists.txt, the one place it is set."""

import os
import re
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_ext import build_ext

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # building an sdist only
    bdist_wheel = None

SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        found = re.search(r"^project\(quarn VERSION (\S+)", f.read(),
                          re.MULTILINE)
    if not found:
        raise RuntimeError("CMakeLists.txt names no project version")
    return found.group(1)


def build_jobs():
    # CMAKE_BUILD_PARALLEL_LEVEL, when set, is CMake's own choice.
    if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
        return []
    return ["--parallel", str(min(4, os.cpu_count() or 1))]


class PackageWithLibrary(Distribution):
    """A distribution with compiled code: the library, built by CMake
    instead of as an extension module."""

    def has_ext_modules(self):
        return True


class BuildLibraryWithCMake(build_ext):
    """Builds the library and the package in build/temp.*/cmake and copies
    the package into the build's lib directory."""

    def run(self):
        if self.inplace:
            raise RuntimeError(
                "quarn has no editable install; use a build tree's module "
                "(PYTHONPATH=BUILD_DIR/python) instead")
        if not shutil.which("cmake"):
            raise RuntimeError("building quarn needs CMake 3.25 or later "
                               "(Debian: cmake) and a C++17 compiler")
        cmake_dir = os.path.join(self.build_temp, "cmake")
        configure = ["cmake", "-S", SOURCE_DIR, "-B", cmake_dir,
                     "-DCMAKE_BUILD_TYPE=Release", "-DQUARN_BUILD_TESTS=OFF",
                     "-DQUARN_BUILD_TOOLS=OFF"]
        first_time = not os.path.exists(os.path.join(cmake_dir,
                                                     "CMakeCache.txt"))
        if first_time and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", cmake_dir, "--target",
                        "quarn_python_package"] + build_jobs(), check=True)
        package = os.path.join(cmake_dir, "python", "package", "quarn")
        self.copy_tree(package, os.path.join(self.build_lib, "quarn"))


commands = {"build_ext": BuildLibraryWithCMake}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """The package holds a compiled library but no extension module, so
        any Python 3 on this platform can use the wheel."""

        def get_tag(self):
            return "py3", "none", super().get_tag()[2]

    commands["bdist_wheel"] = PlatformWheel

setup(version=project_version(), distclass=PackageWithLibrary,
      cmdclass=commands)
