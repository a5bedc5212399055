#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Seals a directory tree of images into quarn containers on a Dask cluster,
and opens and checks them again.

    dask_seal_tree.py seal --key-file KEY [--workers N | --scheduler ADDRESS]
                           [--partitions P] IMAGES SEALED
    dask_seal_tree.py open --key-file KEY [--workers N | --scheduler ADDRESS]
                           [--partitions P] SEALED [OPENED]

`seal` seals every regular file under IMAGES into SEALED/NAME.quarn (NAME its
path below IMAGES) and writes two manifests of SHA-256 digests in
sha256sum's format beside the containers: SEALED/containers.sha256 (checked
by `quarn sha256 -c` or `sha256sum -c` in SEALED) and SEALED/images.sha256,
the digests of the images themselves. `open` opens every container the
manifests name, checks the container's digest before and the image's after
opening, and writes the images under OPENED when it is given. Both print
what they did and their throughput; a file that fails is named and makes
the exit status 1.

The files are split into P partitions (default: four per worker) of about
equal bytes, one Dask task each. Each task runs on a worker process, loads
the key from the key file (32 hex digits, as `quarn keygen` writes) and
seals or opens its partition with the quarn module; the client only
collects the digests. --workers N starts a cluster of N local worker
processes; --scheduler ADDRESS uses a running cluster (tcp://host:8786),
whose workers must see the same IMAGES, SEALED and OPENED paths and the
key file at the same path, and have the quarn module installed.
"""

import argparse
import hashlib
import os
import sys
import time

import quarn

CONTAINER_SUFFIX = ".quarn"
CONTAINER_MANIFEST = "containers.sha256"
IMAGE_MANIFEST = "images.sha256"
# sha256sum escapes names holding these; the manifests here keep to plain
# names, and such files are refused instead.
UNSUPPORTED_IN_NAMES = ("\n", "\r", "\\")


# ---- What runs on the workers ----

def load_sealer(key_file):
    """What seals and opens in this worker process: the quarn module with the
    key from the key file installed. The key is the process's, so every task
    of a run must use the same key file."""
    with open(key_file) as f:
        text = f.read(1025)
    try:
        key = bytes.fromhex(text)
    except ValueError:
        raise ValueError("key file %s does not hold hex digits" % key_file) \
            from None
    quarn.set_key(key)  # BadKeyLengthError unless 16 bytes
    return quarn


def write_atomically(path, data):
    """Writes data to path through a temporary name beside it, so that a
    file of that name is always complete."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    partial = path + ".partial"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, path)


def seal_partition(names, images, sealed, key_file):
    """Seals each named image; returns (name, image digest, container digest,
    bytes read, error) for each."""
    sealer = load_sealer(key_file)
    results = []
    for name in names:
        try:
            with open(os.path.join(images, name), "rb") as f:
                image = f.read()
            container = sealer.seal(image)
            write_atomically(os.path.join(sealed, name + CONTAINER_SUFFIX),
                             container)
            results.append((name, hashlib.sha256(image).hexdigest(),
                            hashlib.sha256(container).hexdigest(), len(image),
                            None))
        except (OSError, quarn.QuarnError) as e:
            results.append((name, None, None, 0, str(e)))
    return results


def open_partition(entries, sealed, opened, key_file):
    """Opens and checks each (name, image digest, container digest); returns
    (name, bytes opened, error) for each."""
    sealer = load_sealer(key_file)
    results = []
    for name, image_digest, container_digest in entries:
        try:
            with open(os.path.join(sealed, name + CONTAINER_SUFFIX), "rb") as f:
                container = f.read()
            if hashlib.sha256(container).hexdigest() != container_digest:
                raise ValueError("the container's digest differs from %s"
                                 % CONTAINER_MANIFEST)
            image = sealer.unseal(container)
            if hashlib.sha256(image).hexdigest() != image_digest:
                raise ValueError("the opened image's digest differs from %s"
                                 % IMAGE_MANIFEST)
            if opened:
                write_atomically(os.path.join(opened, name), image)
            results.append((name, len(image), None))
        except (OSError, ValueError, quarn.QuarnError) as e:
            results.append((name, 0, str(e)))
    return results


# ---- The client ----

def image_names(images):
    """The regular files under images, as paths relative to it, with their
    sizes."""
    found = []
    for directory, subdirectories, files in os.walk(images):
        subdirectories.sort()
        for file in sorted(files):
            path = os.path.join(directory, file)
            if os.path.isfile(path) and not os.path.islink(path):
                found.append((os.path.relpath(path, images),
                              os.path.getsize(path)))
    return found


def partitions(items, sizes, count):
    """Splits items into at most count lists of about equal total size: the
    largest first, each into the lightest list so far."""
    bins = [[] for _ in range(max(1, min(count, len(items))))]
    loads = [0] * len(bins)
    for item, size in sorted(zip(items, sizes), key=lambda p: -p[1]):
        lightest = loads.index(min(loads))
        bins[lightest].append(item)
        loads[lightest] += size
    return [b for b in bins if b]


def write_manifest(path, digests):
    with open(path + ".partial", "w", encoding="utf-8") as f:
        for name, digest in sorted(digests):
            f.write("%s  %s\n" % (digest, name))
    os.replace(path + ".partial", path)


def read_manifest(path):
    digests = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            digest, name = line.rstrip("\n").split("  ", 1)
            digests[name] = digest
    return digests


def cpu_description():
    """The CPU model and the flags that decide quarn's kernel sets, for the
    throughput line."""
    model, flags = "unknown CPU", set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "model name" and model == "unknown CPU":
                    model = value.strip()
                elif key.strip() == "flags" and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    shown = [f for f in ("aes", "vaes", "avx2", "sha_ni", "bmi2") if f in flags]
    return "%s (%s)" % (model, " ".join(shown) or "none of aes vaes avx2 sha_ni bmi2")


class MissingDask(Exception):
    """This interpreter has no Dask to run on."""

    def __init__(self, error):
        super().__init__(
            "%s has no Dask (%s): install python3-dask and python3-distributed "
            "and run this with Debian's /usr/bin/python3, or run it with a "
            "Python that has dask and distributed" % (sys.executable, error))


def connect(arguments):
    """A client of the cluster the arguments name (started here for
    --workers, else None), and the number of its workers."""
    try:
        from dask.distributed import Client, LocalCluster
    except ImportError as e:
        raise MissingDask(e) from None

    cluster = None
    if arguments.scheduler:
        client = Client(arguments.scheduler)
        client.wait_for_workers(1)
    else:
        cluster = LocalCluster(n_workers=arguments.workers,
                               threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    workers = len(client.scheduler_info()["workers"])
    return client, cluster, max(1, workers)


def run_on_cluster(client, task, parts, **keywords):
    futures = client.map(task, parts, pure=False, **keywords)
    return [result for part in client.gather(futures) for result in part]


def report(verb, files, nbytes, seconds, workers, failures):
    megabytes = nbytes / 1e6
    print("%s %d files, %.1f MB in %.2f s: %.1f MB/s, %d workers, %s"
          % (verb, files, megabytes, seconds, megabytes / seconds if seconds
             else 0.0, workers, cpu_description()))
    for name, error in failures:
        print("FAILED %s: %s" % (name, error), file=sys.stderr)
    return 1 if failures else 0


def seal_tree(arguments, client, workers):
    images = os.path.abspath(arguments.source)
    sealed = os.path.abspath(arguments.target)
    found, refused = [], []
    for name, size in image_names(images):
        if any(c in name for c in UNSUPPORTED_IN_NAMES):
            refused.append((name, "names with a newline, carriage return or "
                                  "backslash are not supported"))
        else:
            found.append((name, size))
    parts = partitions([n for n, _ in found], [s for _, s in found],
                       arguments.partitions or 4 * workers)
    start = time.perf_counter()
    results = run_on_cluster(client, seal_partition, parts, images=images,
                             sealed=sealed,
                             key_file=os.path.abspath(arguments.key_file))
    seconds = time.perf_counter() - start
    done = [r for r in results if r[4] is None]
    os.makedirs(sealed, exist_ok=True)
    write_manifest(os.path.join(sealed, IMAGE_MANIFEST),
                   [(r[0], r[1]) for r in done])
    write_manifest(os.path.join(sealed, CONTAINER_MANIFEST),
                   [(r[0] + CONTAINER_SUFFIX, r[2]) for r in done])
    failures = refused + [(r[0], r[4]) for r in results if r[4] is not None]
    return report("sealed", len(done), sum(r[3] for r in done), seconds,
                  workers, failures)


def open_tree(arguments, client, workers):
    sealed = os.path.abspath(arguments.source)
    opened = os.path.abspath(arguments.target) if arguments.target else None
    images = read_manifest(os.path.join(sealed, IMAGE_MANIFEST))
    containers = read_manifest(os.path.join(sealed, CONTAINER_MANIFEST))
    entries, sizes, failures = [], [], []
    for name, image_digest in sorted(images.items()):
        container_digest = containers.get(name + CONTAINER_SUFFIX)
        if container_digest is None:
            failures.append((name, "not in %s" % CONTAINER_MANIFEST))
            continue
        entries.append((name, image_digest, container_digest))
        path = os.path.join(sealed, name + CONTAINER_SUFFIX)
        sizes.append(os.path.getsize(path) if os.path.exists(path) else 0)
    parts = partitions(entries, sizes, arguments.partitions or 4 * workers)
    start = time.perf_counter()
    results = run_on_cluster(client, open_partition, parts, sealed=sealed,
                             opened=opened,
                             key_file=os.path.abspath(arguments.key_file))
    seconds = time.perf_counter() - start
    failures += [(r[0], r[2]) for r in results if r[2] is not None]
    done = [r for r in results if r[2] is None]
    return report("opened and checked", len(done), sum(r[1] for r in done),
                  seconds, workers, failures)


def parse(argv):
    parser = argparse.ArgumentParser(
        description="Seal and open a directory tree of images with quarn on "
                    "a Dask cluster.")
    parser.add_argument("pass_", metavar="seal|open", choices=("seal", "open"))
    parser.add_argument("--key-file", required=True,
                        help="the key, 32 hex digits (quarn keygen makes one)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                       help="local worker processes to start (default: one "
                            "per CPU)")
    where.add_argument("--scheduler",
                       help="the address of a running Dask scheduler")
    parser.add_argument("--partitions", type=int,
                        help="tasks to split the files into (default: four "
                             "per worker)")
    parser.add_argument("source", help="seal: IMAGES; open: SEALED")
    parser.add_argument("target", nargs="?",
                        help="seal: SEALED; open: OPENED (optional)")
    arguments = parser.parse_args(argv)
    if arguments.pass_ == "seal" and not arguments.target:
        parser.error("seal needs IMAGES and SEALED")
    return arguments


def main(argv=None):
    arguments = parse(argv)
    try:
        client, cluster, workers = connect(arguments)
    except MissingDask as e:
        print("dask_seal_tree: %s" % e, file=sys.stderr)
        return 2
    try:
        if arguments.pass_ == "seal":
            return seal_tree(arguments, client, workers)
        return open_tree(arguments, client, workers)
    except (OSError, ValueError, quarn.QuarnError) as e:
        # A key file or manifest that cannot be used stops the whole pass.
        print("dask_seal_tree: %s" % e, file=sys.stderr)
        return 1
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    sys.exit(main())
