#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Installs the Python module by every route it offers and imports each
install from a clean interpreter in an empty directory outside the source and
build trees, with nothing but that install on its path: the module must find
its own library, seal and open with it, and report the project's version.

    python_install_routes.py SOURCE_DIR BUILD_DIR WORK_DIR MODULE_DIR VERSION \
                             MODULE_PYTHON PREFIX

MODULE_DIR is where the build installs quarn.py, relative to the prefix
(the build's QUARN_PYTHON_MODULE_DIR), for the interpreter MODULE_PYTHON;
PREFIX is the build's CMAKE_INSTALL_PREFIX. First, where a configuration
installs the module: configured with PATH as given and with /usr/bin first,
for PREFIX and /usr/local, the module must go where the Python it names
reads modules whenever some Python here (python3 on that PATH, Debian's
/usr/bin/python3) reads modules under that prefix. Then the routes:

- cmake --install --prefix, and the prefix moved afterwards;
- DESTDIR with the configured prefix: the module must land where
  MODULE_PYTHON reads it under that prefix, whenever a Python here reads
  modules there;
- DESTDIR with the prefix MODULE_PYTHON installs under: the module must
  land in its own purelib directory;
- QUARN_PYTHON_INSTALL_DIR naming a virtual environment's site-packages, with
  the library installed into another prefix than the one configured;
- pip install --no-build-isolation from a clean copy of the checkout into a
  fresh virtual environment;
- python -m build --no-isolation (an sdist, then a wheel built from it), the
  wheel installed into a virtual environment without the system's packages.

The pip routes need an interpreter with setuptools 61 or later and wheel
(Debian: python3-setuptools, python3-wheel, python3-venv, python3-build);
without one they are skipped and the test exits 77 after the others, unless
QUARN_REQUIRE_PIP=1 (CI sets it), which makes a skipped route a failure.
Uses $CMAKE and $CMAKE_GENERATOR when set.
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77

# Run with -I by each interpreter asked: its site directories, existing or
# not, as it would read modules from them.
SITE_DIRECTORIES = r"""
import json, site, sys
print(json.dumps([p for p in sys.path if p] + site.getsitepackages()))
"""
CHOSEN = re.compile(r"^-- quarn: quarn\.py is installed into (\S+) "
                    r"\(where (.+) installs\)$", re.MULTILINE)

# Run by each install's interpreter: argv[1] is where the module must be,
# argv[2] where the library must be, argv[3] the version.
IMPORT_CHECK = r"""
import os, sys
import quarn
module_dir, library_root, version = sys.argv[1:4]

def inside(path, root):
    return os.path.realpath(path).startswith(os.path.realpath(root) + os.sep)

assert inside(quarn.__file__, module_dir), ("module", quarn.__file__)
library = quarn.load()
assert inside(library.path, library_root), ("library", library.path)
assert quarn.__version__ == version, ("module version", quarn.__version__)
assert quarn.library_version() == version, ("library version",
                                            quarn.library_version())
quarn.set_key(bytes(range(16)))
payload = bytes(i * 7 % 256 for i in range(1000))
assert quarn.unseal(quarn.seal(payload)) == payload, "round trip"
print(quarn.__file__, library.path)
"""


class Skip(Exception):
    pass


class Routes:
    def __init__(self, source, build, work, module_dir, version,
                 module_python, prefix):
        self.source, self.build, self.work = source, build, work
        self.module_dir, self.version = module_dir, version
        self.module_python, self.prefix = module_python, prefix
        self.cmake = os.environ.get("CMAKE", "cmake")
        self.generator = os.environ.get("CMAKE_GENERATOR")
        self._packaging_python = None
        self._checkout = None

    # ---- helpers ----

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def run(self, command, **kwargs):
        log = self.path("commands.log")
        with open(log, "a") as out:
            out.write("$ %s\n" % " ".join(command))
            out.flush()
            done = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, **kwargs)
        if done.returncode != 0:
            with open(log) as f:
                sys.stdout.write(f.read()[-6000:])
            raise AssertionError("failed (exit %d): %s"
                                 % (done.returncode, " ".join(command)))

    def install(self, build, prefix, destdir=None):
        environment = dict(os.environ)
        environment.pop("DESTDIR", None)
        if destdir:
            environment["DESTDIR"] = destdir
        self.run([self.cmake, "--install", build, "--prefix", prefix],
                 env=environment)

    def venv(self, name, python, *options):
        directory = self.path(name)
        self.run([python, "-m", "venv", *options, directory])
        return os.path.join(directory, "bin", "python")

    @staticmethod
    def purelib(python):
        return subprocess.run(
            [python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"],
            check=True, capture_output=True, text=True).stdout.strip()

    @staticmethod
    def site_directories(python):
        listed = subprocess.run([python, "-I", "-c", SITE_DIRECTORIES],
                                check=True, capture_output=True,
                                text=True).stdout
        return {os.path.realpath(p) for p in json.loads(listed)}

    def readers(self, prefix, pythons):
        """Those of the interpreters that read modules from some directory
        under prefix."""
        root = os.path.realpath(prefix) + os.sep
        return [python for python in pythons
                if any(d.startswith(root) for d in self.site_directories(python))]

    def check_read_there(self, python, prefix, module_dir, pythons):
        """The module installed into prefix/module_dir for python: if any of
        pythons reads modules under prefix, python must read them there."""
        readers = self.readers(prefix, pythons)
        if not readers:
            return "no Python here reads modules under %s" % prefix
        directory = os.path.realpath(os.path.join(prefix, module_dir))
        assert directory in self.site_directories(python), (
            "the module goes into %s, which %s does not read, though %s "
            "reads modules under %s" % (directory, python, " and ".join(readers),
                                        prefix))
        return "%s reads %s" % (python, directory)

    def candidate_pythons(self, path):
        found = [shutil.which("python3", path=path), "/usr/bin/python3"]
        return [p for p in dict.fromkeys(found) if p and os.access(p, os.X_OK)]

    def configured_choice(self, name, path, prefix):
        """Configures (only) with PATH and prefix; returns where the module
        would be installed and for which interpreter."""
        build = self.path("choice-" + name)
        configure = [self.cmake, "-S", self.source, "-B", build,
                     "-DQUARN_BUILD_TESTS=OFF", "-DQUARN_BUILD_TOOLS=OFF",
                     "-DCMAKE_INSTALL_PREFIX=" + prefix]
        if self.generator:
            configure += ["-G", self.generator]
        environment = dict(os.environ, PATH=path)
        done = subprocess.run(configure, env=environment, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            raise AssertionError("configure failed:\n" + done.stdout[-3000:]
                                 + done.stderr[-3000:])
        chosen = CHOSEN.search(done.stdout)
        assert chosen, "no Python named for the module:\n" + done.stdout
        return chosen.group(1), chosen.group(2)

    def choices(self):
        """(name, check) for each PATH order and prefix a configuration
        chooses the module's place for."""
        given = os.environ.get("PATH", "/usr/bin:/bin")
        paths = {"PATH as given": given,
                 "PATH with /usr/bin first": "/usr/bin:/bin:" + given}
        prefixes = list(dict.fromkeys([self.prefix, "/usr/local"]))
        for number, (path_name, path) in enumerate(paths.items()):
            for prefix in prefixes:
                def check(path=path, prefix=prefix,
                          name="%d-%s" % (number, prefix.replace("/", "_"))):
                    module_dir, python = self.configured_choice(name, path, prefix)
                    assert not os.path.isabs(module_dir), module_dir
                    return "%s for %s: %s" % (module_dir, python,
                                              self.check_read_there(
                                                  python, prefix, module_dir,
                                                  self.candidate_pythons(path)))
                yield "configured with %s, prefix %s" % (path_name, prefix), check

    def packaging_python(self):
        """An interpreter that builds the package offline."""
        if self._packaging_python is None:
            probe = ("import setuptools, wheel, venv, ensurepip; "
                     "assert int(setuptools.__version__.split('.')[0]) >= 61")
            for python in (sys.executable, "/usr/bin/python3",
                           shutil.which("python3")):
                if python and subprocess.run(
                        [python, "-c", probe], capture_output=True).returncode == 0:
                    self._packaging_python = python
                    break
            else:
                raise Skip("no Python with setuptools >= 61, wheel and venv "
                           "(python3-setuptools, python3-wheel, python3-venv)")
        return self._packaging_python

    def clean_checkout(self):
        """A copy of the source tree as a fresh clone has it: the tracked
        files and new ones not ignored, without build trees."""
        if self._checkout:
            return self._checkout
        self._checkout = self.path("checkout")
        listed = subprocess.run(
            ["git", "-C", self.source, "ls-files", "-z", "--cached", "--others",
             "--exclude-standard"], capture_output=True)
        if listed.returncode == 0:
            for name in listed.stdout.decode().split("\0"):
                origin = os.path.join(self.source, name)
                if not name or not os.path.isfile(origin):
                    continue  # deleted in the work tree
                target = os.path.join(self._checkout, name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(origin, target)
        else:  # not a git checkout: everything but build products
            shutil.copytree(self.source, self._checkout, symlinks=True,
                            ignore=shutil.ignore_patterns(
                                ".git", "build", "build-*", "*.egg-info",
                                "__pycache__"))
        return self._checkout

    # ---- the routes: each installs and returns (python, pythonpath,
    # module directory, library root) ----

    def cmake_prefix(self):
        prefix = self.path("prefix")
        self.install(self.build, prefix)
        moved = self.path("prefix-moved")
        os.rename(prefix, moved)
        module_dir = os.path.join(moved, self.module_dir)
        return self.module_python, module_dir, module_dir, moved

    def configured_prefix(self):
        stage = self.path("stage-configured")
        self.install(self.build, self.prefix, destdir=stage)
        print("        %s" % self.check_read_there(
            self.module_python, self.prefix, self.module_dir,
            self.candidate_pythons(os.environ.get("PATH", "/usr/bin:/bin"))))
        module_dir = stage + os.path.join(self.prefix, self.module_dir)
        assert os.path.isfile(os.path.join(module_dir, "quarn.py")), module_dir
        return self.module_python, module_dir, module_dir, stage

    def destdir(self):
        purelib = self.purelib(self.module_python)
        tail = os.sep + self.module_dir
        assert purelib.endswith(tail), (
            "the module is installed into PREFIX/%s, but %s installs modules "
            "into %s" % (self.module_dir, self.module_python, purelib))
        stage = self.path("stage")
        self.install(self.build, purelib[:-len(tail)], destdir=stage)
        module_dir = stage + purelib
        assert os.path.isfile(os.path.join(module_dir, "quarn.py")), module_dir
        return self.module_python, module_dir, module_dir, stage

    def python_install_dir(self):
        python = self.venv("venv-site", sys.executable, "--without-pip")
        site = self.purelib(python)
        build = self.path("build-site")
        configure = [self.cmake, "-S", self.source, "-B", build,
                     "-DCMAKE_BUILD_TYPE=Release", "-DQUARN_BUILD_TESTS=OFF",
                     "-DQUARN_BUILD_TOOLS=OFF",
                     "-DCMAKE_INSTALL_PREFIX=" + self.path("configured-prefix"),
                     "-DQUARN_PYTHON_INSTALL_DIR=" + site]
        if self.generator:
            configure += ["-G", self.generator]
        self.run(configure)
        self.run([self.cmake, "--build", build, "--parallel", "4"])
        # Installed into another prefix than the one configured.
        prefix = self.path("other-prefix")
        self.install(build, prefix)
        return python, None, site, prefix

    def pip_install(self):
        python = self.venv("venv-pip", self.packaging_python(),
                           "--system-site-packages")
        self.run([python, "-m", "pip", "install", "--no-build-isolation",
                  "--no-index", self.clean_checkout()], env=self.pip_env())
        site = self.purelib(python)
        return python, None, site, os.path.join(site, "quarn")

    def wheel_elsewhere(self):
        builder = self.packaging_python()
        # Looked for, not imported, in isolation: a build/ directory where
        # this runs would import as a namespace package.
        probe = ("import importlib.util, sys; found = importlib.util."
                 "find_spec('build'); "
                 "sys.exit(found is None or found.origin is None)")
        if subprocess.run([builder, "-I", "-c", probe], cwd=self.work,
                          capture_output=True).returncode != 0:
            raise Skip("no python -m build (python3-build)")
        dist = self.path("dist")
        self.run([builder, "-m", "build", "--no-isolation", "--outdir", dist,
                  self.clean_checkout()], cwd=self.work)
        wheels = glob.glob(os.path.join(dist, "quarn-*.whl"))
        sdists = glob.glob(os.path.join(dist, "quarn-*.tar.gz"))
        assert len(wheels) == 1 and len(sdists) == 1, os.listdir(dist)
        name = os.path.basename(wheels[0])
        assert name == "quarn-%s-py3-none-linux_x86_64.whl" % self.version, name
        python = self.venv("venv-wheel", builder)
        self.run([python, "-m", "pip", "install", "--no-index", wheels[0]],
                 env=self.pip_env())
        site = self.purelib(python)
        metadata = os.path.join(site, "quarn-%s.dist-info" % self.version)
        with open(os.path.join(metadata, "METADATA")) as f:
            assert "License: BSD-2-Clause" in f.read(), "wheel metadata"
        assert os.path.isfile(os.path.join(metadata, "LICENSE")), "wheel LICENSE"
        return python, None, site, os.path.join(site, "quarn")

    def pip_env(self):
        environment = dict(os.environ)
        environment.update(PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                           PIP_NO_INPUT="1")
        return environment

    # ---- the check ----

    def import_from_outside(self, python, pythonpath, module_dir, library_root):
        outside = tempfile.mkdtemp(prefix="import-", dir=self.work)
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                       "HOME": outside, "PYTHONDONTWRITEBYTECODE": "1"}
        if pythonpath:
            environment["PYTHONPATH"] = pythonpath
        done = subprocess.run(
            [python, "-s", "-c", IMPORT_CHECK, module_dir, library_root,
             self.version], cwd=outside, env=environment,
            capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError("import failed:\n" + done.stdout + done.stderr)
        return done.stdout.strip()


def main():
    source, build, work = (os.path.abspath(a) for a in sys.argv[1:4])
    module_dir, version, module_python, prefix = sys.argv[4:8]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # Nothing of the build tree may reach the installs' interpreters.
    for name in ("LD_LIBRARY_PATH", "QUARN_LIBRARY", "QUARN_KEY_FILE",
                 "PYTHONPATH"):
        os.environ.pop(name, None)
    routes = Routes(source, build, work, module_dir, version, module_python,
                    prefix)
    failed = skipped = 0
    for name, check in routes.choices():
        try:
            print("ok      %s: %s" % (name, check()))
        except AssertionError as error:
            failed += 1
            print("FAILED  %s: %s" % (name, error))
    table = [
        ("cmake --install --prefix, prefix moved", routes.cmake_prefix),
        ("DESTDIR, the configured prefix", routes.configured_prefix),
        ("DESTDIR, this Python's own directory", routes.destdir),
        ("QUARN_PYTHON_INSTALL_DIR, another prefix", routes.python_install_dir),
        ("pip install . into a fresh venv", routes.pip_install),
        ("python -m build, wheel into another venv", routes.wheel_elsewhere),
    ]
    skip_fails = os.environ.get("QUARN_REQUIRE_PIP") == "1"
    for name, route in table:
        try:
            where = routes.import_from_outside(*route())
            print("ok      %s: %s" % (name, where))
        except Skip as reason:
            if skip_fails:
                failed += 1
                print("FAILED  %s: %s (QUARN_REQUIRE_PIP=1)" % (name, reason))
            else:
                skipped += 1
                print("skipped %s: %s" % (name, reason))
        except AssertionError as error:
            failed += 1
            print("FAILED  %s: %s" % (name, error))
    if failed:
        sys.exit(1)
    if skipped:
        sys.exit(SKIPPED)


if __name__ == "__main__":
    main()
