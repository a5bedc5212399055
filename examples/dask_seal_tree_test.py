#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Runs examples/dask_seal_tree.py over a generated tree of a few hundred
images and checks every byte.

    dask_seal_tree_test.py EXAMPLE MODULE_DIR QUARN WORK_DIR

MODULE_DIR holds the quarn module under test (the build tree's python/),
QUARN is the quarn command. The seal pass runs on a local cluster of worker
processes that the example starts; the open passes on a cluster started
apart from it (a scheduler and two worker processes, as on separate
machines), reached by its address. Checked: a container for every image and
nothing else, each of the size the format gives and opening with the quarn
command to the image's bytes; both manifests against digests computed here;
the opened tree equal to the images, byte for byte; and that the open pass
names the file and fails for a changed container, a missing container and
another key.

First, run by an interpreter without Dask, the example must say what is
missing and where to get it (exit 2, no traceback). The rest needs a Python
with dask and distributed (Debian: python3-dask, python3-distributed);
without one it is skipped (exit 77).
"""

import filecmp
import glob
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time

SKIPPED = 77
IMAGES = 300
WORKERS = 3


def find_dask_python():
    probe = "import dask, dask.distributed"
    for python in (sys.executable, "/usr/bin/python3", shutil.which("python3")):
        if python and subprocess.run([python, "-c", probe],
                                     capture_output=True).returncode == 0:
            return python
    return None


def ppm(width, height, rng):
    return b"P6\n%d %d\n255\n" % (width, height) + rng.randbytes(width * height * 3)


def generate_images(root):
    """IMAGES files in nested directories, names with spaces and non-ASCII
    letters among them: empty and tiny files at the container's size steps,
    then PPM images of random sizes up to 96 KiB."""
    rng = random.Random(2026)
    directories = ["scans/2026/01", "scans/2026/02", "thumbs", "raw frames",
                   "\u00e9t\u00e9", "."]
    images = {}
    special = [b"", b"x", bytes(12), bytes(13), bytes(28), bytes(29),
               rng.randbytes(4096)]
    for i in range(IMAGES):
        if i < len(special):
            data = special[i]
        else:
            data = ppm(rng.randint(1, 180), rng.randint(1, 180), rng)
        name = os.path.normpath(os.path.join(directories[i % len(directories)],
                                             "image %03d.ppm" % i))
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        images[name] = data
    return images


def sealed_size(n):
    return (148 + n + 15) // 16 * 16


class ExternalCluster:
    """A scheduler and worker processes started apart from the example, on
    the loopback interface, stopped (their process groups) at the end."""

    def __init__(self, python, work, environment):
        self.processes = []
        scheduler_file = os.path.join(work, "scheduler.json")
        self.start([python, "-m", "distributed.cli.dask_scheduler",
                    "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                    "--scheduler-file", scheduler_file], work, environment)
        deadline = time.monotonic() + 60
        while not os.path.exists(scheduler_file):
            if time.monotonic() > deadline:
                raise AssertionError("the Dask scheduler did not start")
            time.sleep(0.1)
        time.sleep(0.2)  # the file is complete once written; let it settle
        with open(scheduler_file) as f:
            self.address = json.load(f)["address"]
        self.start([python, "-m", "distributed.cli.dask_worker",
                    "--scheduler-file", scheduler_file, "--nworkers", "2",
                    "--nthreads", "1", "--no-dashboard", "--host", "127.0.0.1"],
                   work, environment)
        subprocess.run(
            [python, "-c", "import sys, distributed; distributed.Client("
             "sys.argv[1]).wait_for_workers(2, timeout=60)", self.address],
            env=environment, check=True, timeout=120)

    def start(self, command, work, environment):
        log = open(os.path.join(work, "cluster.log"), "a")
        self.processes.append(subprocess.Popen(
            command, cwd=work, env=environment, stdout=log,
            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True))

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for process in self.processes:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


class Test:
    def __init__(self, example, python, environment, quarn, work):
        self.example, self.python = example, python
        self.environment, self.quarn, self.work = environment, quarn, work
        self.failures = 0

    def check(self, ok, what):
        if not ok:
            print("FAILED: " + what)
            self.failures += 1

    def example_pass(self, *arguments):
        done = subprocess.run([self.python, self.example, *arguments],
                              cwd=self.work, env=self.environment,
                              capture_output=True, text=True, timeout=600)
        return done

    def expect_pass(self, *arguments):
        done = self.example_pass(*arguments)
        print(done.stdout.strip())
        if done.returncode != 0:
            print(done.stderr)
            raise AssertionError("%s failed (exit %d)"
                                 % (" ".join(arguments[:1]), done.returncode))

    def expect_refusal(self, what, names, *arguments):
        done = self.example_pass(*arguments)
        failed = [line for line in done.stderr.splitlines()
                  if line.startswith("FAILED ")]
        named = all(any(("FAILED %s:" % n) in line for line in failed)
                    for n in names)
        self.check(done.returncode == 1 and named and len(failed) == len(names),
                   "%s: exit %d, %d FAILED lines for %d files:\n%s"
                   % (what, done.returncode, len(failed), len(names),
                      done.stderr[-2000:]))


def digests(path):
    with open(path, encoding="utf-8") as f:
        return dict(reversed(line.rstrip("\n").split("  ", 1)) for line in f)


def check_without_dask(example, module_dir, work):
    """Run by an interpreter without Dask (-S: no site directories), the
    example says what is missing and how to get it, with no traceback."""
    os.makedirs(work, exist_ok=True)
    done = subprocess.run(
        [sys.executable, "-S", example, "seal", "--key-file", "key",
         "--workers", "1", "images", "sealed"], cwd=work,
        env=dict(os.environ, PYTHONPATH=module_dir, PYTHONDONTWRITEBYTECODE="1"),
        capture_output=True, text=True, timeout=600)
    said = done.stderr.strip()
    if (done.returncode != 2 or "Traceback" in said
            or "python3-dask and python3-distributed" not in said
            or "/usr/bin/python3" not in said):
        print("FAILED: without Dask: exit %d, said:\n%s" % (done.returncode, said))
        sys.exit(1)


def main():
    example, module_dir, quarn, work = (os.path.abspath(a) for a in sys.argv[1:5])
    check_without_dask(example, module_dir, os.path.join(work, "without-dask"))
    python = find_dask_python()
    if python is None:
        print("no Python with dask and distributed: install python3-dask and "
              "python3-distributed (scripts/deps.sh does)")
        sys.exit(SKIPPED)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "tmp"))
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("QUARN_KEY_FILE", "QUARN_LIBRARY")}
    environment.update(PYTHONPATH=module_dir, PYTHONDONTWRITEBYTECODE="1",
                       TMPDIR=os.path.join(work, "tmp"))

    images_dir, sealed, opened = (os.path.join(work, d)
                                  for d in ("images", "sealed", "opened"))
    images = generate_images(images_dir)
    key, other_key = os.path.join(work, "key"), os.path.join(work, "other.key")
    for path in (key, other_key):
        subprocess.run([quarn, "keygen", path], check=True)
    test = Test(example, python, environment, quarn, work)

    test.expect_pass("seal", "--key-file", key, "--workers", str(WORKERS),
                     images_dir, sealed)
    containers = {os.path.relpath(p, sealed)[:-len(".quarn")]: p for p in
                  glob.glob(os.path.join(sealed, "**", "*.quarn"),
                            recursive=True)}
    test.check(sorted(containers) == sorted(images),
               "the containers are not one per image")
    container_digests = digests(os.path.join(sealed, "containers.sha256"))
    image_digests = digests(os.path.join(sealed, "images.sha256"))
    test.check(sorted(image_digests) == sorted(images),
               "images.sha256 does not list every image once")
    test.check(sorted(container_digests) == sorted(n + ".quarn" for n in images),
               "containers.sha256 does not list every container once")
    for name, data in sorted(images.items()):
        path = containers.get(name)
        if path is None:
            continue
        with open(path, "rb") as f:
            container = f.read()
        test.check(len(container) == sealed_size(len(data)),
                   "%s: a %d-byte container for %d bytes"
                   % (name, len(container), len(data)))
        test.check(container_digests.get(name + ".quarn")
                   == hashlib.sha256(container).hexdigest(),
                   "%s: containers.sha256 has another digest" % name)
        test.check(image_digests.get(name) == hashlib.sha256(data).hexdigest(),
                   "%s: images.sha256 has another digest" % name)
        # The container opens with the command as with the module.
        done = subprocess.run([quarn, "open", "--key-file", key, path, "-"],
                              capture_output=True)
        test.check(done.returncode == 0 and done.stdout == data,
                   "%s: quarn open does not give back the image" % name)

    cluster = ExternalCluster(python, work, environment)
    try:
        scheduler = ("--scheduler", cluster.address)
        test.expect_pass("open", "--key-file", key, *scheduler, sealed, opened)
        comparison = filecmp.dircmp(images_dir, opened)
        for name, data in sorted(images.items()):
            path = os.path.join(opened, name)
            test.check(os.path.isfile(path) and filecmp.cmp(
                os.path.join(images_dir, name), path, shallow=False),
                "%s: the opened bytes differ from the image" % name)
        test.check(not comparison.right_only,
                   "the opened tree has more: %s" % comparison.right_only)

        # Refusals: each names exactly the files it concerns.
        changed = sorted(images)[100]
        with open(containers[changed], "r+b") as f:
            first = f.read(1)
            f.seek(0)
            f.write(bytes([first[0] ^ 1]))
        test.expect_refusal("a changed container", [changed], "open",
                            "--key-file", key, *scheduler, sealed)
        os.remove(containers[changed])
        test.expect_refusal("a missing container", [changed], "open",
                            "--key-file", key, *scheduler, sealed)
        remaining = [n for n in images if n != changed]
        test.expect_refusal("another key", [changed] + remaining, "open",
                            "--key-file", other_key, *scheduler, sealed)
    finally:
        cluster.stop()

    if test.failures:
        sys.exit(1)
    print("%d images sealed, opened and checked on Dask" % len(images))


if __name__ == "__main__":
    main()
