#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""SHA-256 of 10,000 buffers of 1 KiB from Python: quarn.sha256_many on
one thread and on several (threads=2, 4) against hashlib.sha256 in a loop.

    taskset -c 8-11 python3 bench/python_sha256_many.py [BUILD_DIR]
                                                  (default build/demo)

Imports the quarn module that BUILD_DIR/python holds (it loads the library
built there), checks that every way gives the same digests, and prints the
median of several runs of each, its ratio to hashlib's (hashlib's time over
its own), the CPU model, its SHA and AVX-512 flags and the SHA-256 kernel
set in use (QUARN_CPU_DISABLE switches sets off as for the library). The
one-thread rows (hashlib's and threads=1) run on the first CPU the process
may use, the others on all of them: run it under taskset with as many CPUs
as the most threads asked for, on a machine otherwise idle.

Then the measure of quarn._SLICE_MIN_BYTES, the least bytes a slice needs
to get a thread of its own: batches of 256 KiB to 4 MiB of 1 KiB buffers
on 1, 2 and 4 threads with that threshold lowered, so that every batch is
cut, and each one's time on one thread over its own.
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
THREADS = (1, 2, 4)
THRESHOLD_BATCHES_KIB = (256, 512, 1024, 2048, 4096)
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


def on_cpus(cpus, run):
    """run(), timed, with the process on the given CPUs."""
    os.sched_setaffinity(0, cpus)
    return median_seconds(run)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build",
                                                               "demo")
    sys.path.insert(0, os.path.join(build, "python"))
    import quarn

    rng = random.Random(1)
    buffers = [rng.randbytes(BUFFER_BYTES) for _ in range(BUFFERS)]
    expected = [hashlib.sha256(b).digest() for b in buffers]
    for threads in THREADS:
        if quarn.sha256_many(buffers, threads=threads) != expected:
            sys.exit("quarn.sha256_many(threads=%d) and hashlib differ"
                     % threads)
    cpus = sorted(os.sched_getaffinity(0))
    one = cpus[:1]
    theirs = on_cpus(one, lambda: [hashlib.sha256(b).digest()
                                   for b in buffers])
    ours = [(threads, one if threads == 1 else cpus,
             on_cpus(one if threads == 1 else cpus,
                     lambda: quarn.sha256_many(buffers, threads=threads)))
            for threads in THREADS]
    version = subprocess.run(
        [os.path.join(build, "tools", "quarn"), "--version"],
        capture_output=True, text=True).stdout.split("\n")
    print("CPU: %s" % cpu_description())
    print("quarn: %s" % "; ".join(line for line in version[1:] if line))
    print("%d x %d B, median of %d; ratio: hashlib's time over the row's"
          % (BUFFERS, BUFFER_BYTES, REPETITIONS))
    print("  hashlib loop                    CPU %-6s %6.2f ms"
          % (cpu_list(one), theirs * 1e3))
    for threads, where, seconds in ours:
        print("  quarn.sha256_many(threads=%d)   CPU %-6s %6.2f ms  %5.2fx"
              % (threads, cpu_list(where), seconds * 1e3, theirs / seconds))

    print("every batch cut (threshold lowered), in 1 KiB buffers: "
          "one thread's time over the row's")
    lowest = quarn._SLICE_MIN_BYTES
    quarn._SLICE_MIN_BYTES = 1
    for kib in THRESHOLD_BATCHES_KIB:
        batch = buffers[:kib]
        times = [on_cpus(one if threads == 1 else cpus,
                         lambda: quarn.sha256_many(batch, threads=threads))
                 for threads in THREADS]
        print("  %4d KiB  1 thread %7.1f us  " % (kib, times[0] * 1e6)
              + "  ".join("%d: %7.1f us %4.2fx" % (t, s * 1e6, times[0] / s)
                          for t, s in zip(THREADS[1:], times[1:])))
    quarn._SLICE_MIN_BYTES = lowest
    print("threshold: a slice gets a thread from %d KiB on" % (lowest >> 10))


def cpu_list(cpus):
    if len(cpus) > 1 and cpus == list(range(cpus[0], cpus[-1] + 1)):
        return "%d-%d" % (cpus[0], cpus[-1])
    return ",".join(map(str, cpus))

if __name__ == "__main__":
    main()
