#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Prints the benchmark's JSON output as Markdown tables of MB/s per case
(one table each for AES, SHA-256, and seal and open) with the ratios between
the implementations, each followed by the performance targets of its family
for the CPU class the run's kernels belong to, checked against the same run.

Benchmark names are "<case>/<size>/<implementation>"; the implementations are
"quarn" (the array form of AES, the C entry points of seal and open),
"vector" and "vector-moved" (the AES vector forms, the input copied or
moved in), "input-copy" (the copy of the input that a caller who keeps it
makes for the vector form), "cpp", "cpp-copy" and "cpp-fresh" (compress_image and
decompress_image as a caller who reuses its vectors calls them, the
container moved in; with the container copied in; into a new vector every
time), "c-grown" (the C entry point into a vector grown for it: the bound
of "cpp" when opening), "kernel" (AES-128 ECB over the container on quarn's
own kernels), "blocks" (the two compressions of a 64-byte message alone),
the AES kernel sets "portable", "bitsliced", "aesni", "vaes" and "vaes512"
on their own
(through the internal seam, whatever set the library chose), and "openssl"
(for seal and open, the ECB floor), "key" (quarn_seal_with and
quarn_open_with under a key object), "key-many" and "key-loop" (10,000
payloads of 1 KiB in one quarn_seal_many_with or quarn_open_many_with, and
in one call each), "stream" and "stream-fixed" (the
sealer and opener in 1 MiB pieces, written on through the result or into one
reused buffer). The "threads-seal" and "threads-open" cases run on 1, 2, 4
and 8 threads ("keyx4": key objects on 4 threads; "quarn" the library key),
counted over all threads. The case "SHA-256-avx2" is the AVX2
SHA-256 kernel through the internal seam. The cases "AES-128-dec" and
"AES-128-dec-in-place" (and the other key lengths) compare the three
decryptions of each x86 set and of OpenSSL: "aesni-ECB", "aesni-CBC",
"aesni-CFB", "vaes-...", "vaes512-...", "openssl-..." are that set's block
kernel alone (OpenSSL with a context keyed once), into a separate buffer or in place.
With --benchmark_repetitions the median of each benchmark is used, or
with --best the fastest repetition (the run must keep the repetitions:
--benchmark_report_aggregates_only=false): on a shared machine other work
only ever slows a repetition down, so the fastest is the one least
disturbed.

A ratio's side may name implementations joined by "+": the figure of doing
one after the other, the sum of their times (so "quarn+input-copy" is the
array form preceded by the input's copy, the bound of "vector").
"""

import argparse
import json

CPU_FLAGS = ("aes", "pclmulqdq", "sse4_1", "avx2", "bmi2", "vaes",
             "vpclmulqdq", "avx512f", "avx512vl", "sha_ni")
KEYS = ("AES-128", "AES-192", "AES-256")
AES_MODES = ("ECB-enc", "ECB-dec", "CBC-enc", "CBC-dec", "CFB-enc", "CFB-dec")
# The cases of the decryption modes against ECB decryption, both layouts.
DECRYPT_LAYOUTS = ("-dec", "-dec-in-place")
DECRYPT_CASES = tuple(k + layout for k in KEYS for layout in DECRYPT_LAYOUTS)
DECRYPT_SIZES = ("64KiB", "1MiB")
# Each implementation's ECB, CBC and CFB decryption, with column labels.
DECRYPT_IMPLEMENTATIONS = (("aesni", "AES-NI"), ("vaes", "VAES"),
                           ("vaes512", "VAES-512"), ("openssl", "OpenSSL"))

# The implementations of each family of cases, in column order, with their
# column labels, and the ratios printed for them (numerator, denominator).
FAMILIES = (
    ("AES", lambda case: case.startswith("AES-")
     and case not in DECRYPT_CASES,
     (("quarn", "array"), ("vector", "vector"),
      ("vector-moved", "vector moved in"),
      ("input-copy", "input copy"), ("portable", "portable"),
      ("bitsliced", "bitsliced"), ("aesni", "AES-NI"), ("vaes", "VAES"),
      ("vaes512", "VAES-512"), ("openssl", "OpenSSL")),
     (("quarn", "openssl"), ("vector", "openssl"), ("vector", "quarn"),
      ("vector-moved", "quarn"), ("vector", "quarn+input-copy"),
      ("quarn+input-copy", "quarn"), ("portable", "openssl"),
      ("bitsliced", "portable"), ("bitsliced", "aesni"),
      ("vaes512", "vaes"))),
    ("AES decryption modes against ECB decryption",
     lambda case: case in DECRYPT_CASES,
     tuple((f"{impl}-{mode}", f"{label} {mode}")
           for impl, label in DECRYPT_IMPLEMENTATIONS
           for mode in ("ECB", "CBC", "CFB")),
     tuple((f"{impl}-{mode}", f"{impl}-ECB")
           for impl, _ in DECRYPT_IMPLEMENTATIONS for mode in ("CBC", "CFB"))),
    ("SHA-256", lambda case: case.startswith("SHA-256"),
     (("quarn", "quarn"), ("blocks", "compressions alone"),
      ("portable", "portable"), ("one-at-a-time", "one at a time"),
      ("openssl", "OpenSSL")),
     (("quarn", "openssl"), ("quarn", "blocks"), ("blocks", "openssl"),
      ("portable", "openssl"), ("quarn", "one-at-a-time"))),
    ("seal and open", lambda case: case in ("seal", "open"),
     (("quarn", "C"), ("cpp", "C++"), ("cpp-copy", "C++ copied in"),
      ("cpp-fresh", "C++ new vector"), ("c-grown", "C into grown vector"),
      ("key", "key object"),
      ("key-many", "key object, batch of 10,000"),
      ("key-loop", "key object, 10,000 calls"), ("stream", "stream"),
      ("stream-fixed", "stream, fixed buffer"),
      ("kernel", "quarn ECB kernel"), ("openssl", "ECB floor")),
     (("quarn", "openssl"), ("cpp", "openssl"), ("cpp-copy", "openssl"),
      ("cpp-fresh", "openssl"), ("cpp", "quarn"), ("cpp-copy", "quarn"),
      ("cpp-fresh", "quarn"), ("cpp", "c-grown"), ("key", "openssl"),
      ("key-many", "key-loop"),
      ("stream", "quarn"), ("stream-fixed", "quarn"), ("quarn", "kernel"),
      ("kernel", "openssl"))),
    # Thread counts above 1 are columns of their own ("keyx2", ...).
    ("threads", lambda case: case.startswith("threads-"),
     tuple((f"{impl}{suffix}", f"{label}, {n} thread{'s' * (n > 1)}")
           for impl, label in (("key", "key objects"),
                               ("quarn", "library key"))
           for n, suffix in ((1, ""), (2, "x2"), (4, "x4"), (8, "x8"))),
     tuple((f"{impl}x{n}", impl) for impl in ("key", "quarn")
           for n in (2, 4, 8))),
)


class Target:
    """Every listed case's ratio numerator/denominator must reach minimum."""

    def __init__(self, name, cases, minimum, numerator="quarn",
                 denominator="openssl"):
        self.name = name
        self.cases = cases
        self.minimum = minimum
        self.numerator = numerator
        self.denominator = denominator


def every_key(mode, size):
    return [f"{k}-{mode}/{size}" for k in KEYS]


# Targets that hold on every CPU class.
COMMON_TARGETS = [
    Target(f"vector form (input copied in) / array form, {mode}, 1 MiB",
           every_key(mode, "1MiB"), 0.8, "vector", "quarn")
    for mode in AES_MODES
] + [
    Target("vector form (input moved in) / array form, every mode, 1 MiB",
           [c for mode in AES_MODES for c in every_key(mode, "1MiB")], 0.8,
           "vector-moved", "quarn"),
    Target("c_compress_image 1 KiB vs ECB floor", ["seal/1KiB"], 0.9),
    Target("c_decompress_image 1 KiB vs ECB floor", ["open/1KiB"], 0.9),
    Target("compress_image / c_compress_image, 1 MiB and 64 MiB",
           ["seal/1MiB", "seal/64MiB"], 0.9, "cpp", "quarn"),
    Target("decompress_image (moved in) / c_decompress_image, 1 MiB",
           ["open/1MiB"], 0.8, "cpp", "quarn"),
    Target("seal 64 MiB vs ECB floor", ["seal/64MiB"], 0.8),
    Target("open 64 MiB vs ECB floor", ["open/64MiB"], 0.8),
    Target("quarn_seal_with 1 KiB vs ECB floor", ["seal/1KiB"], 0.9, "key"),
    Target("quarn_open_with 1 KiB vs ECB floor", ["open/1KiB"], 0.9, "key"),
    Target("sealer in 1 MiB pieces / quarn_seal, 64 MiB", ["seal/64MiB"],
           0.95, "stream", "quarn"),
    Target("opener in 1 MiB pieces / quarn_open, 64 MiB", ["open/64MiB"],
           0.95, "stream", "quarn"),
]


def decrypt_target(impl, label, mode):
    """A set's CBC or CFB decryption within 3 % of its ECB decryption, at
    64 KiB and 1 MiB, every key length, separate buffers and in place."""
    return Target(f"{label} {mode} decrypt / {label} ECB decrypt, 64 KiB and "
                  "1 MiB, both layouts",
                  [f"{case}/{size}" for case in DECRYPT_CASES
                   for size in DECRYPT_SIZES],
                  0.97, f"{impl}-{mode}", f"{impl}-ECB")


AESNI_DECRYPT_TARGETS = [decrypt_target("aesni", "AES-NI", mode)
                         for mode in ("CBC", "CFB")]
VAES_DECRYPT_TARGETS = [decrypt_target("vaes", "VAES", mode)
                        for mode in ("CBC", "CFB")]
VAES512_DECRYPT_TARGETS = [decrypt_target("vaes512", "VAES-512", mode)
                           for mode in ("CBC", "CFB")]


def wider_target(name, cases, minimum):
    """The 512-bit set's kernel against the 256-bit set's in one run."""
    return Target(f"VAES-512 / VAES, {name}", cases, minimum, "vaes512",
                  "vaes")


def wider_decrypt_target(mode):
    """The 512-bit set's decryption kernel at 1.8 times the 256-bit set's,
    64 KiB and 1 MiB, every key length, separate buffers."""
    return Target(f"VAES-512 / VAES, {mode} decrypt kernel, 64 KiB and 1 MiB",
                  [f"{k}-dec/{size}" for k in KEYS
                   for size in DECRYPT_SIZES],
                  1.8, f"vaes512-{mode}", f"vaes-{mode}")


# Against OpenSSL, on either VAES set.
VAES_OPENSSL_TARGETS = [
    Target("ECB encrypt, 1 MiB", every_key("ECB-enc", "1MiB"), 1.5),
    Target("ECB decrypt, 1 MiB", every_key("ECB-dec", "1MiB"), 1.5),
    Target("CBC decrypt, 1 MiB", every_key("CBC-dec", "1MiB"), 1.5),
    Target("CFB decrypt, 1 MiB", every_key("CFB-dec", "1MiB"), 10.0),
    Target("CBC encrypt, 1 MiB", every_key("CBC-enc", "1MiB"), 0.95),
    Target("CFB encrypt, 1 MiB", every_key("CFB-enc", "1MiB"), 1.5),
    Target("ECB 16 B (both ways, per-call set-up)",
           every_key("ECB-enc", "16B") + every_key("ECB-dec", "16B"), 2.0),
]

# Targets of the AES kernel set in use ("vaes512", "vaes", "aesni").
AES_CLASS_TARGETS = {
    "vaes512": VAES512_DECRYPT_TARGETS + VAES_DECRYPT_TARGETS + [
        wider_target("ECB encrypt kernel, 64 KiB and 1 MiB",
                     every_key("ECB-enc", "64KiB")
                     + every_key("ECB-enc", "1MiB"), 1.8),
        wider_decrypt_target("ECB"),
        wider_decrypt_target("CBC"),
        wider_decrypt_target("CFB"),
        wider_target("ECB both ways, 16 B and 1 KiB (no slower)",
                     [c for mode in ("ECB-enc", "ECB-dec")
                      for size in ("16B", "1KiB")
                      for c in every_key(mode, size)], 0.97),
        Target("quarn_open_with 1 KiB vs the set's ECB kernel over the "
               "container", ["open/1KiB"], 0.9, "key", "kernel"),
    ] + VAES_OPENSSL_TARGETS,
    "vaes": VAES_DECRYPT_TARGETS + AESNI_DECRYPT_TARGETS
    + VAES_OPENSSL_TARGETS,
    "aesni": AESNI_DECRYPT_TARGETS + [
        Target("ECB encrypt, 1 MiB", every_key("ECB-enc", "1MiB"), 0.95),
        Target("ECB decrypt, 1 MiB", every_key("ECB-dec", "1MiB"), 0.95),
        Target("CBC decrypt, 1 MiB", every_key("CBC-dec", "1MiB"), 0.95),
        Target("CFB decrypt, 1 MiB", every_key("CFB-dec", "1MiB"), 0.95),
    ],
}

# The many-message call ("SHA-256-many": 16 messages through one
# quarn_sha256_many call against the SHA256 class one at a time).
def many_message_targets(at_64KiB):
    return [
        Target("SHA-256 many, 16 x 64 KiB", ["SHA-256-many/16x64KiB"],
               at_64KiB, denominator="one-at-a-time"),
        Target("SHA-256 many, 16 x 64 B", ["SHA-256-many/16x64B"], 2.0,
               denominator="one-at-a-time"),
    ]


SHA_NI_CLASS_TARGETS = [
    Target("SHA-256, 1 MiB", ["SHA-256/1MiB"], 0.95),
    Target("SHA-256, 64 B", ["SHA-256/64B"], 1.5),
]
# The AVX2 kernel through the seam ("SHA-256-avx2"), against OpenSSL
# without SHA-NI.
AVX2_CLASS_TARGETS = [
    Target("SHA-256 avx2, 1 MiB and 64 MiB",
           ["SHA-256-avx2/1MiB", "SHA-256-avx2/64MiB"], 0.95),
    Target("SHA-256 avx2, 64 B", ["SHA-256-avx2/64B"], 1.3),
]

# Targets of the SHA-256 set in use: the class's on the set's block kernel
# (SHA-NI or AVX2), and the many-message call's on its lanes.
SHA256_CLASS_TARGETS = {
    "sha-ni-avx512": SHA_NI_CLASS_TARGETS + many_message_targets(1.7),
    "sha-ni": SHA_NI_CLASS_TARGETS + many_message_targets(1.7),
    "avx512": AVX2_CLASS_TARGETS + many_message_targets(4.0),
    "avx2": AVX2_CLASS_TARGETS + many_message_targets(2.5),
}


def load_throughputs(path, best=False):
    """Returns ({(case, size): {implementation: bytes/s}}, context): the
    median of each benchmark's repetitions where the run has medians, or
    with `best` the fastest repetition."""
    with open(path, encoding="utf-8") as f:
        run = json.load(f)
    entries = run["benchmarks"]
    has_medians = any(e.get("aggregate_name") == "median" for e in entries)
    table = {}
    for e in entries:
        if e.get("error_occurred") or "bytes_per_second" not in e:
            continue
        if best:
            if e.get("run_type") == "aggregate":
                continue
        elif has_medians != (e.get("aggregate_name") == "median"):
            continue
        case, size, impl = e["run_name"].split("/")[:3]
        if e.get("threads", 1) > 1:
            impl += f"x{e['threads']}"
        figures = table.setdefault((case, size), {})
        figures[impl] = max(figures.get(impl, 0), e["bytes_per_second"])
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


def throughput(figures, implementation):
    """The figure of one implementation, or of several run one after the
    other ("a+b": their times add up), or None when one is missing."""
    parts = implementation.split("+")
    if not all(figures.get(p) for p in parts):
        return None
    return 1 / sum(1 / figures[p] for p in parts)


def ratio(figures, numerator, denominator="openssl"):
    top = throughput(figures, numerator)
    bottom = throughput(figures, denominator)
    if top is None or bottom is None:
        return None
    return top / bottom


def cell(value, fmt):
    return "-" if value is None else fmt.format(value)


def ratio_cell(value):
    # Two significant digits however small: the portable path can be
    # thousands of times slower.
    if value is None:
        return "-"
    return f"{value:.2f}" if value >= 0.1 else f"{value:.2g}"


# Row order: the AES cases mode by mode, then the decryption comparison,
# then any other case by name; sizes from small to large. A run with
# --benchmark_enable_random_interleaving writes its results in no order.
CASE_ORDER = ([f"{k}-{mode}" for mode in AES_MODES for k in KEYS]
              + list(DECRYPT_CASES))
SIZE_UNITS = {"B": 1, "KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30}


def size_bytes(size):
    digits = "".join(c for c in size if c.isdigit())
    unit = size[len(digits):]
    return int(digits) * SIZE_UNITS.get(unit, 1) if digits else 0


def row_key(key):
    case, size = key
    rank = CASE_ORDER.index(case) if case in CASE_ORDER else len(CASE_ORDER)
    return rank, case, size_bytes(size)


def print_family(table, columns, ratios):
    rows = sorted(table.items(), key=lambda row: row_key(row[0]))
    present = {impl for _, figures in rows for impl in figures}
    columns = [(impl, label) for impl, label in columns if impl in present]

    def shown(side):
        return all(p in present for p in side.split("+"))

    ratios = [(n, d) for n, d in ratios if shown(n) and shown(d)]
    labels = dict(columns)

    def label(side):
        parts = [labels[p] for p in side.split("+")]
        return parts[0] if len(parts) == 1 else f"({' + '.join(parts)})"

    print("| case | size | "
          + " | ".join(f"{label} MB/s" for _, label in columns) + " | "
          + " | ".join(f"{label(n)}/{label(d)}" for n, d in ratios) + " |")
    print("|---|---|" + "--:|" * (len(columns) + len(ratios)))
    for (case, size), figures in rows:
        mbs = [figures.get(impl) for impl, _ in columns]
        print(f"| {case} | {size} | "
              + " | ".join(cell(None if v is None else v / 1e6, "{:.0f}")
                           for v in mbs) + " | "
              + " | ".join(ratio_cell(ratio(figures, n, d))
                           for n, d in ratios) + " |")


def print_tables(table, targets):
    """Each family's table, then the targets whose cases belong to it."""
    for name, belongs, columns, ratios in FAMILIES:
        family = {key: figures for key, figures in table.items()
                  if belongs(key[0])}
        if not family:
            continue
        print(f"### {name}")
        print()
        print_family(family, columns, ratios)
        print()
        own = [t for t in targets if belongs(t.cases[0].split("/")[0])]
        if own:
            print(f"Targets ({name}):")
            print()
            print_targets(table, own)
            print()


def targets_for(context):
    return (AES_CLASS_TARGETS.get(context.get("aes_kernels"), [])
            + SHA256_CLASS_TARGETS.get(context.get("sha256_kernel"), [])
            + COMMON_TARGETS)


def print_targets(table, targets):
    print("| target | minimum | lowest ratio | met |")
    print("|---|--:|--:|---|")
    for t in targets:
        ratios = [ratio(table.get(tuple(c.split("/")), {}), t.numerator,
                        t.denominator) for c in t.cases]
        if None in ratios:
            print(f"| {t.name} | {t.minimum:.2f} | - | not measured |")
            continue
        lowest = min(ratios)
        print(f"| {t.name} | {t.minimum:.2f} | {lowest:.2f} | "
              f"{'yes' if lowest >= t.minimum else 'no'} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("json", help="output of --benchmark_out (JSON)")
    parser.add_argument("--best", action="store_true",
                        help="the fastest repetition instead of the median")
    args = parser.parse_args()
    table, context = load_throughputs(args.json, args.best)
    model, flags = cpu_description()
    print(f"CPU: {model}; flags: {' '.join(flags)}")
    print(f"Active kernels: AES {context.get('aes_kernels', 'unknown')}, "
          f"SHA-256 {context.get('sha256_kernel', 'unknown')}; "
          f"transparent huge pages "
          f"{context.get('transparent_huge_pages', 'unknown')}; "
          f"run {context.get('date', '')}")
    if args.best:
        print("Figures: the fastest repetition of each benchmark")
    print(f"Kernel report: {context.get('kernel_report', 'unknown')}; "
          f"QUARN_CPU_DISABLE {context.get('QUARN_CPU_DISABLE', 'unset')}; "
          f"OPENSSL_ia32cap {context.get('OPENSSL_ia32cap', 'unset')}")
    print()
    print_tables(table, targets_for(context))


if __name__ == "__main__":
    main()
