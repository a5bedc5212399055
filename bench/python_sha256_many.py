#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""SHA-256 of 10,000 buffers of 1 KiB from Python: one quarn.sha256_many
call against hashlib.sha256 in a loop.

    python3 bench/python_sha256_many.py [BUILD_DIR]   (default build/demo)

Imports the quarn module that BUILD_DIR/python holds (it loads the library
built there), checks that both give the same digests, and prints the median
of several runs of each, their ratio (hashlib's time over quarn's), the CPU
model, its SHA and AVX-512 flags and the SHA-256 kernel set in use
(QUARN_CPU_DISABLE switches sets off as for the library).
"""

import hashlib
import os
import random
import statistics
import subprocess
import sys
import time

BUFFERS = 10_000
BUFFER_BYTES = 1024
REPETITIONS = 25
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def cpu_description():
    model, flags = "unknown CPU", []
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key.strip() == "model name":
                model = value.strip()
            elif key.strip() == "flags":
                flags = [w for w in value.split()
                         if w in ("sha_ni", "avx2", "avx512f")]
                break
    return "%s (%s)" % (model, " ".join(flags) or "no SHA or AVX flags")


def median_seconds(run):
    times = []
    for _ in range(REPETITIONS):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build",
                                                               "demo")
    sys.path.insert(0, os.path.join(build, "python"))
    import quarn

    rng = random.Random(1)
    buffers = [rng.randbytes(BUFFER_BYTES) for _ in range(BUFFERS)]
    if quarn.sha256_many(buffers) != [hashlib.sha256(b).digest()
                                      for b in buffers]:
        sys.exit("quarn.sha256_many and hashlib differ")
    ours = median_seconds(lambda: quarn.sha256_many(buffers))
    theirs = median_seconds(
        lambda: [hashlib.sha256(b).digest() for b in buffers])
    version = subprocess.run(
        [os.path.join(build, "tools", "quarn"), "--version"],
        capture_output=True, text=True).stdout.split("\n")
    print("CPU: %s" % cpu_description())
    print("quarn: %s" % "; ".join(line for line in version[1:] if line))
    print("%d x %d B  quarn.sha256_many  %.2f ms" % (BUFFERS, BUFFER_BYTES,
                                                    ours * 1e3))
    print("%d x %d B  hashlib loop       %.2f ms" % (BUFFERS, BUFFER_BYTES,
                                                    theirs * 1e3))
    print("ratio (hashlib / sha256_many): %.2f" % (theirs / ours))


if __name__ == "__main__":
    main()
