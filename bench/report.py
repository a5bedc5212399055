#!/usr/bin/env python3
"""Prints the benchmark's JSON output as a Markdown table of MB/s per case
with the ratio of each quarn implementation to OpenSSL, then checks the
performance targets against the same run.

Benchmark names are "<case>/<size>/<implementation>"; the implementations are
"quarn", the kernel sets "portable", "bitsliced" and "aesni", and "openssl".
With --benchmark_repetitions the median of each benchmark is used.
"""

import argparse
import json

IMPLEMENTATIONS = ("quarn", "portable", "bitsliced", "aesni", "openssl")
CPU_FLAGS = ("aes", "pclmulqdq", "sse4_1", "avx2", "vaes", "vpclmulqdq",
             "avx512f", "avx512vl", "sha_ni")
KEYS = ("AES-128", "AES-192", "AES-256")

# (target, cases whose quarn/OpenSSL ratio must all reach the minimum, minimum)
TARGETS = (
    ("ECB encrypt, 1 MiB", [f"{k}-ECB-enc/1MiB" for k in KEYS], 1.5),
    ("ECB decrypt, 1 MiB", [f"{k}-ECB-dec/1MiB" for k in KEYS], 1.5),
    ("CBC decrypt, 1 MiB", [f"{k}-CBC-dec/1MiB" for k in KEYS], 1.5),
    ("CFB decrypt, 1 MiB", [f"{k}-CFB-dec/1MiB" for k in KEYS], 10.0),
    ("CBC encrypt, 1 MiB", [f"{k}-CBC-enc/1MiB" for k in KEYS], 0.95),
    ("CFB encrypt, 1 MiB", [f"{k}-CFB-enc/1MiB" for k in KEYS], 1.5),
    ("ECB 16 B (both ways, per-call set-up)",
     [f"{k}-ECB-{d}/16B" for k in KEYS for d in ("enc", "dec")], 2.0),
    ("SHA-256, 1 MiB", ["SHA-256/1MiB"], 0.95),
    ("SHA-256, 64 B", ["SHA-256/64B"], 1.5),
    ("SHA-256 avx2 kernel, 1 MiB and 64 MiB",
     ["SHA-256-avx2/1MiB", "SHA-256-avx2/64MiB"], 0.95),
    ("SHA-256 avx2 kernel, 64 B", ["SHA-256-avx2/64B"], 1.3),
    ("seal 64 MiB vs ECB floor", ["seal/64MiB"], 0.8),
    ("open 64 MiB vs ECB floor", ["open/64MiB"], 0.8),
)


def load_throughputs(path):
    """Returns ({(case, size): {implementation: bytes/s}}, context)."""
    with open(path, encoding="utf-8") as f:
        run = json.load(f)
    entries = run["benchmarks"]
    has_medians = any(e.get("aggregate_name") == "median" for e in entries)
    table = {}
    for e in entries:
        if e.get("error_occurred") or "bytes_per_second" not in e:
            continue
        if has_medians != (e.get("aggregate_name") == "median"):
            continue
        case, size, impl = e["run_name"].split("/")
        table.setdefault((case, size), {})[impl] = e["bytes_per_second"]
    return table, run.get("context", {})


def cpu_description():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        return "unknown CPU", []
    fields = dict(line.split(":", 1) for line in lines if ":" in line)
    fields = {k.strip(): v.strip() for k, v in fields.items()}
    flags = set(fields.get("flags", "").split())
    return fields.get("model name", "unknown CPU"), [
        f for f in CPU_FLAGS if f in flags]


def ratio(figures, impl):
    if impl in figures and figures.get("openssl"):
        return figures[impl] / figures["openssl"]
    return None


def cell(value, fmt):
    return "-" if value is None else fmt.format(value)


def ratio_cell(value):
    # Two significant digits however small: the portable path can be
    # thousands of times slower.
    if value is None:
        return "-"
    return f"{value:.2f}" if value >= 0.1 else f"{value:.2g}"


def bitsliced_gain(figures):
    if figures.get("bitsliced") and figures.get("portable"):
        return figures["bitsliced"] / figures["portable"]
    return None


def print_table(table):
    print("| case | size | quarn MB/s | portable MB/s | bitsliced MB/s "
          "| AES-NI MB/s | OpenSSL MB/s | quarn/OpenSSL | portable/OpenSSL "
          "| bitsliced/portable |")
    print("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|")
    for (case, size), figures in table.items():
        mbs = [figures.get(i) for i in IMPLEMENTATIONS]
        mbs = [None if v is None else v / 1e6 for v in mbs]
        print(f"| {case} | {size} | "
              + " | ".join(cell(v, "{:.0f}") for v in mbs) + " | "
              + ratio_cell(ratio(figures, "quarn")) + " | "
              + ratio_cell(ratio(figures, "portable")) + " | "
              + ratio_cell(bitsliced_gain(figures)) + " |")


def print_targets(table):
    print("| target | minimum | lowest quarn/OpenSSL | met |")
    print("|---|--:|--:|---|")
    for name, cases, minimum in TARGETS:
        ratios = [ratio(table.get(tuple(c.split("/")), {}), "quarn")
                  for c in cases]
        if None in ratios:
            print(f"| {name} | {minimum:.2f} | - | not measured |")
            continue
        lowest = min(ratios)
        print(f"| {name} | {minimum:.2f} | {lowest:.2f} | "
              f"{'yes' if lowest >= minimum else 'no'} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("json", help="output of --benchmark_out (JSON)")
    args = parser.parse_args()
    table, context = load_throughputs(args.json)
    model, flags = cpu_description()
    print(f"CPU: {model}; flags: {' '.join(flags)}")
    print(f"Active kernels: AES {context.get('aes_kernels', 'unknown')}, "
          f"SHA-256 {context.get('sha256_kernel', 'unknown')}; "
          f"run {context.get('date', '')}")
    print()
    print_table(table)
    print()
    print_targets(table)


if __name__ == "__main__":
    main()
