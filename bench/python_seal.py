#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Sealing 64 MiB from Python against the C entry point.

    python3 bench/python_seal.py [BUILD_DIR]        (default build/demo)

Imports the quarn module that BUILD_DIR/python holds (it loads the library
built there), compiles bench/c_seal_timing.c against the same library with
$CC (default cc), and times one seal of a 64 MiB payload each way, as the
median of several runs:

  C, reused output      quarn_seal into one pre-touched buffer, from C
  C, fresh output       quarn_seal into a new malloc'ed buffer each time
  seal_into, reused     quarn.seal_into(payload, out) with one pre-touched out
  seal                  quarn.seal(payload), a new bytes object each time

and prints the ratios of like to like (Python's speed over C's: 1.0 is as
fast as C). A fresh 64 MiB output costs the kernel's first touch of every
page, in C as in Python, so seal() is compared with the fresh C figure. The
CPU model and its AES flags are printed with the figures.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

PAYLOAD_BYTES = 64 << 20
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
                flags = value.split()
                break
    wanted = ("aes", "vaes", "avx2", "avx512f", "vpclmulqdq", "sha_ni")
    return "%s; flags %s" % (model, " ".join(f for f in wanted if f in flags))


def c_timing(build):
    with tempfile.TemporaryDirectory() as work:
        program = os.path.join(work, "c_seal_timing")
        subprocess.run(
            [os.environ.get("CC", "cc"), "-O2", "-std=c11",
             "-D_POSIX_C_SOURCE=200809L",
             "-I", os.path.join(build, "include"),
             os.path.join(ROOT, "bench", "c_seal_timing.c"),
             "-L", build, "-lquarn", "-Wl,-rpath," + build, "-o", program],
            check=True)
        done = subprocess.run([program, str(PAYLOAD_BYTES), str(REPETITIONS)],
                              check=True, capture_output=True, text=True)
    return {name: float(value) for name, value in
            (line.split() for line in done.stdout.splitlines())}


def median_seconds(call):
    times = []
    for _ in range(REPETITIONS):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def python_timing(quarn):
    quarn.set_key(bytes(range(7, 23)))
    payload = bytes((i * 2654435761 >> 13) & 0xFF for i in range(4096))
    payload = payload * (PAYLOAD_BYTES // len(payload))
    out = bytearray(quarn.sealed_size(len(payload)))
    return {"reused": median_seconds(lambda: quarn.seal_into(payload, out)),
            "fresh": median_seconds(lambda: quarn.seal(payload))}


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                            else os.path.join(ROOT, "build", "demo"))
    sys.path.insert(0, os.path.join(build, "python"))
    import quarn

    c = c_timing(build)
    py = python_timing(quarn)
    mib = PAYLOAD_BYTES / (1 << 20)
    print("CPU: %s" % cpu_description())
    print("quarn %s (%s), payload %d MiB, median of %d"
          % (quarn.library_version(), quarn.Library().path, mib, REPETITIONS))
    rows = [("C, reused output", c["reused"]), ("C, fresh output", c["fresh"]),
            ("seal_into, reused", py["reused"]), ("seal", py["fresh"])]
    for name, seconds in rows:
        print("  %-20s %8.2f ms  %7.0f MiB/s" % (name, seconds * 1e3,
                                                 mib / seconds))
    print("seal_into / C reused:  %.2fx" % (c["reused"] / py["reused"]))
    print("seal / C fresh:        %.2fx" % (c["fresh"] / py["fresh"]))
    print("seal / C reused:       %.2fx" % (c["reused"] / py["fresh"]))


if __name__ == "__main__":
    main()
