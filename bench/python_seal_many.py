#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Many small seals and opens from Python: one batch against a loop.

    python3 bench/python_seal_many.py [BUILD_DIR]     (default build/demo)

Imports the quarn module that BUILD_DIR/python holds and times, under one
quarn.Key, 10,000 payloads of 1 KiB each way, as the median of several
runs taken in turn:

  seal loop        [key.seal(p) for p in payloads]
  seal_many        key.seal_many(payloads)
  unseal loop      [key.unseal(c) for c in containers]
  unseal_many      key.unseal_many(containers)

Each run keeps its results until the next run of its kind has made its
own, as a pipeline that seals batch after batch does, so the memory of the
results is the allocator's to reuse rather than new pages each time. Prints
the CPU, the time of each, per item, and the batch's speed over the loop's.
"""

import os
import statistics
import sys
import time

COUNT = 10000
PAYLOAD_BYTES = 1024
REPETITIONS = 15
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key.strip() == "model name":
                return value.strip()
    return "unknown CPU"


def timings(cases):
    """The median seconds of each case, the cases run in turn."""
    times = {name: [] for name in cases}
    kept = {}
    for _ in range(REPETITIONS):
        for name, call in cases.items():
            start = time.perf_counter()
            result = call()
            times[name].append(time.perf_counter() - start)
            kept[name] = result  # the last run's results go only now
    return {name: statistics.median(t) for name, t in times.items()}


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                            else os.path.join(ROOT, "build", "demo"))
    sys.path.insert(0, os.path.join(build, "python"))
    import quarn

    key = quarn.Key(bytes(range(7, 23)))
    payloads = [os.urandom(PAYLOAD_BYTES) for _ in range(COUNT)]
    containers = key.seal_many(payloads)
    assert containers == [key.seal(p) for p in payloads]
    assert key.unseal_many(containers) == payloads

    seconds = timings({
        "seal loop": lambda: [key.seal(p) for p in payloads],
        "seal_many": lambda: key.seal_many(payloads),
        "unseal loop": lambda: [key.unseal(c) for c in containers],
        "unseal_many": lambda: key.unseal_many(containers),
    })
    print("CPU: %s" % cpu_model())
    print("quarn %s (%s), %d payloads of %d bytes, median of %d"
          % (quarn.library_version(), quarn.Library().path, COUNT,
             PAYLOAD_BYTES, REPETITIONS))
    for name, s in seconds.items():
        print("  %-12s %8.2f ms  %6.0f ns per item"
              % (name, s * 1e3, s * 1e9 / COUNT))
    print("seal_many / seal loop:     %.1fx"
          % (seconds["seal loop"] / seconds["seal_many"]))
    print("unseal_many / unseal loop: %.1fx"
          % (seconds["unseal loop"] / seconds["unseal_many"]))


if __name__ == "__main__":
    main()
