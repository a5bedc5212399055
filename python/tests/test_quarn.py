# SPDX-License-Identifier: BSD-2-Clause
"""Tests of the quarn module against the built library.

Run with PYTHONPATH naming the build tree's python directory, whose quarn.py
loads the library built beside it, and, for the tests with the quarn
command, QUARN_TOOL naming the command (ctest sets both):

    PYTHONPATH=build/dev/python QUARN_TOOL=build/dev/tools/quarn \\
    python3 -m unittest discover -s python/tests
"""

import array
import concurrent.futures
import copy
import ctypes
import functools
import io
import mmap
import os
import pickle
import random
import struct
import subprocess
import sys
import tempfile
import threading
import tracemalloc
import unittest
import unittest.mock

import quarn

try:
    import numpy
except ImportError:
    numpy = None

KEY = bytes(range(16))
OTHER_KEY = bytes(range(100, 116))


def payload_past_the_limit(test):
    """A buffer one byte longer than the largest payload, for a `with`
    block: an anonymous mapping, not backed by memory until it is touched;
    the test is skipped where it cannot be mapped."""
    try:
        return mmap.mmap(-1, quarn.MAX_PAYLOAD + 1)
    except (OSError, OverflowError) as e:
        test.skipTest("cannot map %d bytes: %s" % (quarn.MAX_PAYLOAD + 1, e))


def write_key_file(directory, key):
    path = os.path.join(directory, "key")
    with open(path, "w") as f:
        f.write(key.hex() + "\n")
    return path


def strided_view(data):
    """A memoryview of data that is not contiguous in memory."""
    doubled = bytearray(2 * len(data))
    doubled[::2] = data
    return memoryview(doubled)[::2]


class QuarnTest(unittest.TestCase):
    """The key is process-wide, so every test starts by setting KEY."""

    def setUp(self):
        self.lib = quarn.Library()
        self.lib.set_key(KEY)


class RoundTripTest(QuarnTest):
    def test_container_sizes_follow_the_format(self):
        # payload length -> container length
        for length, expected in [(0, 160), (1, 160), (12, 160), (13, 176),
                                 (28, 176), (29, 192), (1000, 1152)]:
            with self.subTest(length=length):
                payload = os.urandom(length)
                sealed = self.lib.seal(payload)
                self.assertEqual(len(sealed), expected)
                self.assertEqual(self.lib.unseal(sealed), payload)

    def test_random_sizes(self):
        rng = random.Random(7)
        for length in [rng.randrange(0, 70000) for _ in range(20)]:
            with self.subTest(length=length):
                payload = rng.randbytes(length)
                sealed = self.lib.seal(payload)
                self.assertGreaterEqual(len(sealed) - length, 148)
                self.assertLessEqual(len(sealed) - length, 163)
                self.assertEqual(len(sealed) % 16, 0)
                self.assertEqual(self.lib.unseal(sealed), payload)

    def test_bytes_like_inputs_give_the_same_container(self):
        payload = os.urandom(100)
        sealed = self.lib.seal(payload)
        for form in (bytearray, memoryview,
                     lambda b: memoryview(bytearray(b)),
                     strided_view):
            with self.subTest(form=form):
                self.assertEqual(self.lib.seal(form(payload)), sealed)
                self.assertEqual(self.lib.unseal(form(sealed)), payload)

    def test_threads_seal_and_open_at_once(self):
        payloads = [os.urandom(n) for n in range(0, 4000, 97)]

        def round_trips(_):
            return all(self.lib.unseal(self.lib.seal(p)) == p
                       for p in payloads)

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            self.assertTrue(all(pool.map(round_trips, range(16))))

    def test_module_functions_use_the_default_library(self):
        quarn.set_key(KEY)
        self.assertEqual(quarn.unseal(self.lib.seal(b"pixels")), b"pixels")
        self.assertEqual(self.lib.unseal(quarn.seal(b"pixels")), b"pixels")

    def test_non_bytes_are_refused(self):
        for call in (self.lib.seal, self.lib.unseal, self.lib.set_key):
            for value in ("text", 5, None):
                with self.subTest(call=call.__name__, value=value):
                    with self.assertRaises(TypeError):
                        call(value)


class BytesLikeTest(QuarnTest):
    """Every buffer-protocol object is sealed as its bytes, and contiguous
    ones are not copied on the way in."""

    def forms(self, payload):
        """(name, object holding the payload's bytes) pairs."""
        words = array.array("H")
        words.frombytes(payload)
        mapped = mmap.mmap(-1, len(payload))
        mapped.write(payload)
        self.addCleanup(mapped.close)
        forms = [("bytes", payload), ("bytearray", bytearray(payload)),
                 ("read-only memoryview", memoryview(payload)),
                 ("array of uint16", words), ("mmap", mapped)]
        if numpy is not None:
            forms.append(("numpy uint16 pixels",
                          numpy.frombuffer(payload, dtype=numpy.uint16)
                          .reshape(-1, 8)))
        return forms

    def test_every_form_seals_as_its_bytes(self):
        payload = os.urandom(4096)
        sealed = self.lib.seal(payload)
        for name, data in self.forms(payload):
            with self.subTest(name):
                self.assertEqual(self.lib.seal(data), sealed)
                self.assertEqual(self.lib.unseal(self.lib.seal(data)), payload)

    def test_contiguous_inputs_are_not_copied(self):
        # Sealing n bytes allocates the n + 160 bytes of the result, and no
        # copy of the input on top.
        n = 8 << 20
        payload = os.urandom(n)
        for name, data in self.forms(payload):
            with self.subTest(name):
                tracemalloc.start()
                try:
                    sealed = self.lib.seal(data)
                    peak = tracemalloc.get_traced_memory()[1]
                finally:
                    tracemalloc.stop()
                self.assertLess(peak, n + (1 << 20))
                del sealed

    def test_numpy_array_round_trip(self):
        if numpy is None:
            self.skipTest("NumPy is not installed")
        pixels = numpy.arange(3 * 64 * 64, dtype=numpy.uint16).reshape(
            64, 64, 3)
        sealed = self.lib.seal(pixels)
        self.assertEqual(self.lib.unseal(sealed), pixels.tobytes())
        out = numpy.zeros_like(pixels)
        self.assertEqual(self.lib.unseal_into(sealed, out), pixels.nbytes)
        self.assertTrue((out == pixels).all())


def buffer_kinds(data):
    """(name, object, the bytes it stands for) for every kind of buffer a
    caller may hold: contiguous or not, of any shape, item size and order.
    The bytes are worked out without the buffer protocol's copying where
    possible (slicing the source, NumPy's own tobytes), so that they check
    the module's C-order copy rather than restate it."""
    words = array.array("H", data[:len(data) // 2 * 2])
    c_words = (ctypes.c_uint16 * len(words)).from_buffer_copy(words)
    kinds = [
        ("bytes", data, data),
        ("bytearray", bytearray(data), data),
        ("array of uint16", words, words.tobytes()),
        ("ctypes array of uint16", c_words, words.tobytes()),
        ("2-d memoryview", memoryview(data[:len(data) // 8 * 8]).cast(
            "B", (8, len(data) // 8)), data[:len(data) // 8 * 8]),
        ("memoryview of every other byte", memoryview(data)[::2], data[::2]),
        ("memoryview backwards", memoryview(data)[::-1], data[::-1]),
        ("memoryview of every third uint16", memoryview(words)[::3],
         words[::3].tobytes()),
        ("empty strided memoryview", memoryview(data)[5:5:3], b""),
    ]
    if numpy is None:
        return kinds
    img = numpy.frombuffer(data[:300 * 400 * 3], dtype=numpy.uint8).reshape(
        300, 400, 3)
    wide = numpy.frombuffer(data[:120 * 80 * 8], dtype=numpy.float64).reshape(
        120, 80)
    arrays = [
        ("numpy crop img[100:200, 100:300]", img[100:200, 100:300]),
        ("numpy img[:, ::2]", img[:, ::2]),
        ("numpy img.T", img.T),
        ("numpy Fortran-ordered", numpy.asfortranarray(img)),
        ("numpy img[::-1, ::-1]", img[::-1, ::-1]),
        ("numpy one channel img[..., 1]", img[..., 1]),
        ("numpy float64 transposed", wide.T),
        ("numpy broadcast row (stride 0)",
         numpy.broadcast_to(img[0, :, 0], (50, 400))),
        ("numpy empty crop", img[:0, 10:20]),
        ("numpy 0-d uint32", numpy.array(0x01020304, dtype=numpy.uint32)),
        ("numpy C-ordered", img),
    ]
    kinds += [(name, a, a.tobytes(order="C")) for name, a in arrays]
    kinds.append(("memoryview of numpy img[:, ::3]", memoryview(img[:, ::3]),
                  img[:, ::3].tobytes(order="C")))
    return kinds


def holding(data):
    """(name, object) pairs of buffers of many kinds, contiguous or not, each
    holding exactly data (a multiple of 16 bytes) in C order."""
    kinds = [
        ("bytes", data),
        ("strided memoryview", strided_view(data)),
        ("backwards memoryview", memoryview(data[::-1])[::-1]),
        ("2-d memoryview", memoryview(data).cast("B", (16, len(data) // 16))),
        ("array of uint16", array.array("H", data)),
    ]
    if numpy is None:
        return kinds
    rows = numpy.frombuffer(data, dtype=numpy.uint8).reshape(16, -1)
    spread = numpy.zeros((16, 2 * rows.shape[1]), dtype=numpy.uint8)
    spread[:, ::2] = rows
    return kinds + [
        ("numpy Fortran-ordered", numpy.asfortranarray(rows)),
        ("numpy transpose of a transpose", numpy.ascontiguousarray(rows.T).T),
        ("numpy every other column", spread[:, ::2]),
    ]


class BufferKindTest(QuarnTest):
    """Every path that takes bytes takes every kind of buffer, as the bytes
    of its elements in C order (what tobytes() gives): a non-contiguous one
    is copied once, in that order."""

    def setUp(self):
        super().setUp()
        self.key = quarn.Key(KEY, self.lib)
        self.data = random.Random(5).randbytes(400 * 1024)

    def seal_paths(self):
        def into(data):
            out = bytearray(quarn.sealed_size(memoryview(data).nbytes))
            return bytes(out[:self.lib.seal_into(data, out)])

        def streamed(data):
            s = self.key.sealer(memoryview(data).nbytes)
            return s.update(data) + s.finalize()

        def streamed_into(data):
            n = memoryview(data).nbytes
            s = self.key.sealer(n)
            out = bytearray(n + 148)
            return bytes(out[:s.update_into(data, out)]) + s.finalize()

        return [("Library.seal", self.lib.seal), ("Key.seal", self.key.seal),
                ("seal_into", into), ("Sealer.update", streamed),
                ("Sealer.update_into", streamed_into)]

    def test_every_kind_seals_as_its_c_order_bytes(self):
        for name, data, expected in buffer_kinds(self.data):
            sealed = self.lib.seal(expected)
            for path, seal in self.seal_paths():
                with self.subTest(kind=name, path=path):
                    self.assertEqual(seal(data), sealed)

    def test_containers_of_every_kind_open(self):
        payload = self.data[:5000]
        sealed = self.lib.seal(payload)
        for kind, container in holding(sealed):
            with self.subTest(kind):
                self.assertEqual(self.lib.unseal(container), payload)
                self.assertEqual(self.key.unseal(container), payload)
                o = self.key.opener()
                self.assertEqual(o.update(container) + o.finalize(), payload)

    def test_keys_of_every_kind(self):
        for kind, key in holding(KEY):
            with self.subTest(kind):
                self.assertEqual(quarn.Key(key, self.lib).seal(b"pixels"),
                                 self.lib.seal(b"pixels"))
                self.lib.set_key(key)
                self.assertEqual(self.lib.seal(b"pixels"),
                                 quarn.Key(KEY, self.lib).seal(b"pixels"))

    def test_a_non_contiguous_input_is_copied_once(self):
        # The result (n + 160 bytes) and one copy of the input, no more.
        n = 8 << 20
        views = [("strided memoryview", strided_view(os.urandom(n)))]
        if numpy is not None:
            pixels = numpy.frombuffer(os.urandom(n), dtype=numpy.uint8)
            views.append(("numpy transposed", pixels.reshape(2048, -1).T))
        for name, view in views:
            with self.subTest(name):
                tracemalloc.start()
                try:
                    sealed = self.lib.seal(view)
                    peak = tracemalloc.get_traced_memory()[1]
                finally:
                    tracemalloc.stop()
                self.assertLess(peak, 2 * n + (1 << 20))
                del sealed

    def test_outputs_that_are_not_writable_and_c_contiguous_are_refused(self):
        outs = [strided_view(bytes(400)), memoryview(bytes(400)), bytes(400)]
        if numpy is not None:
            grid = numpy.zeros((40, 40), dtype=numpy.uint8)
            frozen = numpy.zeros(400, dtype=numpy.uint8)
            frozen.flags.writeable = False
            outs += [grid[:, ::2], grid.T, numpy.asfortranarray(grid), frozen]
        sealed = self.lib.seal(b"x")
        for out in outs:
            with self.subTest(out=repr(out)[:40]):
                before = bytes(memoryview(out).tobytes())
                for call, data in ((self.lib.seal_into, b"x"),
                                   (self.lib.unseal_into, sealed),
                                   (self.key.sealer(1).update_into, b"x")):
                    with self.assertRaises(TypeError) as caught:
                        call(data, out)
                    self.assertIn("writable, C-contiguous", str(caught.exception))
                self.assertEqual(memoryview(out).tobytes(), before)


class IntoBufferTest(QuarnTest):
    def test_into_buffers_of_exact_and_larger_size(self):
        payload = os.urandom(1000)
        sealed = self.lib.seal(payload)
        for spare in (0, 1, 100):
            with self.subTest(spare=spare):
                out = bytearray(b"\xa5" * (len(sealed) + spare))
                self.assertEqual(self.lib.seal_into(payload, out),
                                 len(sealed))
                self.assertEqual(bytes(out[:len(sealed)]), sealed)
                self.assertEqual(out[len(sealed):], b"\xa5" * spare)
                opened = bytearray(b"\xa5" * (len(payload) + spare))
                self.assertEqual(self.lib.unseal_into(sealed, opened),
                                 len(payload))
                self.assertEqual(bytes(opened[:len(payload)]), payload)
                self.assertEqual(opened[len(payload):], b"\xa5" * spare)

    def test_short_buffers_are_refused_untouched(self):
        payload = os.urandom(1000)
        sealed = self.lib.seal(payload)
        for call, data, needed in ((self.lib.seal_into, payload, len(sealed)),
                                   (self.lib.unseal_into, sealed, 1000)):
            for size in (0, needed - 1):
                with self.subTest(call=call.__name__, size=size):
                    out = bytearray(b"\xa5" * size)
                    with self.assertRaises(quarn.BufferTooSmallError) as c:
                        call(data, out)
                    self.assertEqual(c.exception.status, -14)
                    self.assertEqual(c.exception.needed, needed)
                    self.assertIn("%d bytes are needed" % needed,
                                  str(c.exception))
                    self.assertEqual(out, b"\xa5" * size)

    def test_in_place(self):
        payload = os.urandom(5000)
        buffer = bytearray(quarn.sealed_size(len(payload)))
        buffer[:len(payload)] = payload
        length = self.lib.seal_into(memoryview(buffer)[:len(payload)], buffer)
        self.assertEqual(length, len(buffer))
        self.assertEqual(self.lib.unseal(buffer), payload)
        self.assertEqual(self.lib.unseal_into(buffer, buffer), len(payload))
        self.assertEqual(bytes(buffer[:len(payload)]), payload)

    def test_outputs_must_be_writable_and_contiguous(self):
        sealed = self.lib.seal(b"x")
        for out in (bytes(200), memoryview(bytearray(200)).toreadonly(),
                    strided_view(bytes(200)), "text"):
            with self.subTest(out=type(out).__name__):
                with self.assertRaises(TypeError):
                    self.lib.seal_into(b"x", out)
                with self.assertRaises(TypeError):
                    self.lib.unseal_into(sealed, out)

    def test_rejected_container_leaves_the_output(self):
        out = bytearray(b"\xa5" * 100)
        with self.assertRaises(quarn.RejectedError):
            self.lib.unseal_into(bytes(160), out)
        self.assertEqual(out, b"\xa5" * 100)


class HelpersTest(QuarnTest):
    def test_versions(self):
        self.assertRegex(quarn.__version__, r"^\d+\.\d+\.\d+$")
        # The build tree's module and library come from one build.
        self.assertEqual(self.lib.library_version(), quarn.__version__)
        self.assertEqual(quarn.library_version(), quarn.__version__)

    def test_sizes_come_from_the_library(self):
        for payload, container in ((0, 160), (12, 160), (13, 176),
                                   (quarn.MAX_PAYLOAD, (1 << 32) - 16),
                                   (quarn.MAX_PAYLOAD + 1, 0)):
            self.assertEqual(quarn.sealed_size(payload), container, payload)
        for container, capacity in ((0, 0), (159, 0), (160, 12), (161, 0),
                                    ((1 << 32) - 16, quarn.MAX_PAYLOAD),
                                    (1 << 32, 0)):
            self.assertEqual(quarn.opened_capacity(container), capacity,
                             container)

    def test_messages_are_the_library_status_texts(self):
        text = ctypes.CDLL(self.lib.path).quarn_status_string
        text.restype = ctypes.c_char_p
        text.argtypes = [ctypes.c_int]
        cases = [(quarn.RejectedError, lambda: self.lib.unseal(bytes(160))),
                 (quarn.BadKeyLengthError, lambda: self.lib.set_key(b"short")),
                 (quarn.BufferTooSmallError,
                  lambda: self.lib.seal_into(b"", bytearray(10)))]
        for cls, call in cases:
            with self.subTest(cls.__name__):
                with self.assertRaises(cls) as caught:
                    call()
                self.assertTrue(str(caught.exception).startswith(
                    text(cls.status).decode()), str(caught.exception))


class RejectionTest(QuarnTest):
    def assertRejected(self, container):
        with self.assertRaises(quarn.RejectedError) as caught:
            self.lib.unseal(container)
        self.assertEqual(caught.exception.status, -9)
        self.assertIsInstance(caught.exception, quarn.QuarnError)
        self.assertIn("not a container sealed under this key",
                      str(caught.exception))

    def test_malformed_containers(self):
        sealed = self.lib.seal(b"x" * 40)
        damaged_tag = bytearray(sealed)
        damaged_tag[0] ^= 1  # the first block holds the version tag
        cases = {
            "empty": b"",
            "too short (144 bytes)": sealed[:144],
            "not whole blocks (161 bytes)": sealed + b"\0",
            "cut by one byte": sealed[:-1],
            "damaged tag": bytes(damaged_tag),
            "random bytes": random.Random(1).randbytes(192),
        }
        for name, container in cases.items():
            with self.subTest(name):
                self.assertRejected(container)

    def test_wrong_key(self):
        sealed = self.lib.seal(b"secret pixels")
        self.lib.set_key(OTHER_KEY)
        self.assertRejected(sealed)
        self.lib.set_key(KEY)
        self.assertEqual(self.lib.unseal(sealed), b"secret pixels")

    def test_bad_key_length_keeps_the_key(self):
        sealed = self.lib.seal(b"kept")
        for length in (0, 15, 17, 32):
            with self.subTest(length=length):
                with self.assertRaises(quarn.BadKeyLengthError) as caught:
                    self.lib.set_key(bytes(length))
                self.assertEqual(caught.exception.status, -13)
                self.assertIn("16 bytes", str(caught.exception))
                self.assertEqual(self.lib.unseal(sealed), b"kept")

    def test_too_large_payload_is_refused_before_any_copy(self):
        with payload_past_the_limit(self) as huge:
            with self.assertRaises(quarn.TooLargeError) as caught:
                self.lib.seal(huge)
            self.assertEqual(caught.exception.status, -11)


class Sha256ManyTest(unittest.TestCase):
    """sha256_many against hashlib: the lengths that matter to the padding
    and to the lanes, every kind of buffer, the empty list."""

    LENGTHS = [0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 1024,
               4096 + 17]

    def test_digests_are_hashlibs(self):
        import hashlib
        rng = random.Random(35)
        for count in (1, 2, 3, 15, 16, 17, 33, 100):
            buffers = [rng.randbytes(rng.choice(self.LENGTHS))
                       for _ in range(count)]
            self.assertEqual(quarn.sha256_many(buffers),
                             [hashlib.sha256(b).digest() for b in buffers],
                             count)

    def test_every_kind_of_buffer_hashes_as_its_bytes(self):
        import hashlib
        data = random.Random(36).randbytes(300 * 400 * 3)
        kinds = buffer_kinds(data)
        digests = quarn.Library().sha256_many(obj for _, obj, _ in kinds)
        for (name, _, stands_for), digest in zip(kinds, digests):
            self.assertEqual(digest, hashlib.sha256(stands_for).digest(), name)

    def test_empty_list_and_refusals(self):
        self.assertEqual(quarn.sha256_many([]), [])
        self.assertEqual(quarn.sha256_many(iter([b""])),
                         [bytes.fromhex("e3b0c44298fc1c149afbf4c8996fb924"
                                        "27ae41e4649b934ca495991b7852b855")])
        with self.assertRaises(TypeError):
            quarn.sha256_many([b"abc", "abc"])
        with self.assertRaises(TypeError):
            quarn.sha256_many([b"abc", 3])


class Sha256ManyThreadsTest(unittest.TestCase):
    """sha256_many(threads=N): the digests of one thread, in order, for any
    cut into slices; its argument checks; an error in any slice raised as
    one thread raises it, after every slice has ended."""

    def setUp(self):
        self.lib = quarn.Library()
        rng = random.Random(37)
        data = rng.randbytes(70000)
        self.batches = [
            ("empty", []),
            ("one", [data[:100]]),
            ("fewer items than threads", [data[:10], b"", data[:3000]]),
            ("unequal lengths with 0", [data[:rng.choice(
                (0, 1, 55, 56, 64, 65, 1000))] for _ in range(41)]),
            ("one long among many short",
             [data[:7]] * 30 + [data] + [data[:1]] * 30),
            ("many equal", [rng.randbytes(64) for _ in range(100)]),
            ("not bytes", [bytearray(data[:500]), memoryview(data)[:3000],
                           array.array("H", data[:800]), data[:9],
                           strided_view(data[:1000]), memoryview(b"")]),
        ]

    def expected(self, batch):
        import hashlib
        return [hashlib.sha256(memoryview(b).tobytes()).digest()
                for b in batch]

    def test_every_thread_count_gives_one_threads_digests(self):
        # Every batch cut into slices however small, and as the threshold
        # cuts it.
        for min_bytes in (1, quarn._SLICE_MIN_BYTES):
            with unittest.mock.patch.object(quarn, "_SLICE_MIN_BYTES",
                                            min_bytes):
                for name, batch in self.batches:
                    for threads in range(1, 9):
                        with self.subTest(name, threads=threads,
                                          min_bytes=min_bytes):
                            self.assertEqual(
                                self.lib.sha256_many(iter(batch), threads),
                                self.expected(batch))
        big = [bytes([i]) * 5000 for i in range(256)] * 2
        self.assertEqual(quarn.sha256_many(big, threads=3),
                         self.expected(big))

    def test_slices_cover_the_batch_in_order_with_about_equal_cost(self):
        rng = random.Random(38)
        tables = [[0] * 50, [1024] * 10000, [10 ** 6] + [1] * 99,
                  [1] * 99 + [10 ** 6], [5] * 3]
        tables += [[rng.choice((0, 1, 100, 5000, 300000))
                    for _ in range(rng.randrange(2, 300))]
                   for _ in range(30)]
        cost = quarn._MESSAGE_COST_BYTES
        with unittest.mock.patch.object(quarn, "_SLICE_MIN_BYTES", 1000):
            for lengths in tables:
                lengths = array.array("Q", lengths)
                for threads in (1, 2, 3, 4, 7, 16):
                    slices = quarn._slices(lengths, threads)
                    self.assertEqual(slices[0][0], 0)
                    self.assertEqual(slices[-1][1], len(lengths))
                    for (_, end), (start, _) in zip(slices, slices[1:]):
                        self.assertEqual(end, start)
                    self.assertTrue(all(s < e for s, e in slices))
                    self.assertLessEqual(len(slices), threads)
                    costs = [sum(lengths[s:e]) + cost * (e - s)
                             for s, e in slices]
                    share = sum(costs) / len(slices)
                    longest = max(lengths) + cost
                    self.assertTrue(
                        all(c <= share + longest for c in costs),
                        (list(lengths)[:20], threads, slices))
                    if len(slices) > 1:
                        self.assertGreaterEqual(min(costs) + longest, 1000)
        few = array.array("Q", [1024] * 100)  # 100 KiB: too few to share
        self.assertEqual(quarn._slices(few, 8), [(0, 100)])

    def test_each_slice_is_one_call_on_a_thread_of_its_own(self):
        calls = []
        real = self.lib._lib.quarn_sha256_many

        def recorded(messages, lengths, count, digests):
            calls.append((threading.get_ident(), count))
            return real(messages, lengths, count, digests)

        self.lib._lib.quarn_sha256_many = recorded
        batch = [os.urandom(1024) for _ in range(4000)]  # 4 MiB
        self.assertEqual(self.lib.sha256_many(batch), self.expected(batch))
        self.assertEqual(calls, [(threading.get_ident(), 4000)])
        for threads in (2, 4):
            calls.clear()
            self.assertEqual(self.lib.sha256_many(batch, threads=threads),
                             self.expected(batch))
            self.assertEqual(len({ident for ident, _ in calls}), threads)
            self.assertEqual(sorted(count for _, count in calls),
                             [4000 // threads] * threads)

    def test_threads_is_an_int_of_1_or_more(self):
        for bad, error, text in ((0, ValueError, "1 or more, got 0"),
                                 (-3, ValueError, "1 or more, got -3"),
                                 (2.0, TypeError, "an int, not float"),
                                 ("2", TypeError, "an int, not str"),
                                 (None, TypeError, "an int, not NoneType"),
                                 (True, TypeError, "an int, not bool")):
            with self.subTest(bad=bad):
                untouched = iter([b"a", b"b"])
                with self.assertRaisesRegex(error,
                                            "threads must be " + text):
                    quarn.sha256_many(untouched, threads=bad)
                self.assertEqual(list(untouched), [b"a", b"b"])
                with self.assertRaises(error):
                    self.lib.sha256_many([b"a"], bad)

    def test_an_error_in_a_later_slice_raises_as_one_thread_would(self):
        data = os.urandom(4096)
        batch = [data] * 1000
        with unittest.mock.patch.object(quarn, "_SLICE_MIN_BYTES", 1):
            for bad in ("text", 5, None):
                with self.subTest(bad=bad):
                    with self.assertRaisesRegex(TypeError,
                                                r"buffers\[1000\] must be"):
                        quarn.sha256_many(batch + [bad], threads=4)
            # A non-contiguous buffer at the end is copied, not refused.
            last = strided_view(data)
            self.assertEqual(quarn.sha256_many(batch + [last], threads=4),
                             self.expected(batch + [last]))

    def test_a_slice_the_library_refuses_raises_its_status(self):
        # The library refuses nothing Python can pass it, so a stand-in
        # refuses every call that holds a message of 777 bytes, as the
        # library refuses a length out of range.
        real = self.lib._lib.quarn_sha256_many
        seen = []

        def refusing(messages, lengths, count, digests):
            held = (ctypes.c_uint64 * count).from_address(lengths)
            seen.append(count)
            if 777 in held:
                return -20
            return real(messages, lengths, count, digests)

        self.lib._lib.quarn_sha256_many = refusing
        batch = [bytes(1024)] * 3000 + [bytes(777)]
        for threads in (1, 4):
            with self.subTest(threads=threads):
                seen.clear()
                with self.assertRaises(quarn.QuarnError) as caught:
                    self.lib.sha256_many(batch, threads)
                self.assertEqual(caught.exception.status, -20)
                self.assertTrue(str(caught.exception).startswith(
                    self.lib._lib.quarn_status_string(-20).decode()))
                # The refused slice, then the whole batch once more.
                self.assertEqual(seen[-1], len(batch))
        self.lib._lib.quarn_sha256_many = real
        self.assertEqual(self.lib.sha256_many(batch[:-1] * 2, 4),
                         self.expected(batch[:-1] * 2))

    def test_workers_give_results_in_order_and_raise_what_a_call_raised(self):
        idents = []

        def call(value):
            idents.append(threading.get_ident())
            if isinstance(value, BaseException):
                raise value
            return value

        workers = quarn._Workers()
        self.assertEqual(workers.run([(call, (i,)) for i in range(5)]),
                         list(range(5)))
        self.assertEqual(len(set(idents)), 5)
        self.assertEqual(idents.count(threading.get_ident()), 1)
        for failing in (SystemExit(2), ValueError("slice 3")):
            with self.subTest(failing=failing):
                with self.assertRaises(type(failing)):
                    workers.run([(call, (0,)), (call, (1,)),
                                 (call, (failing,))])
        self.assertEqual(workers.run([(call, (7,)), (call, (8,))]), [7, 8])

    def test_waiting_for_the_slices_outlasts_an_interruption(self):
        # A KeyboardInterrupt while the workers still write into the
        # caller's memory is raised only after every one is done.
        class Interrupted:
            def __init__(self, answers):
                self.answers = list(answers)
                self.interrupted = False

            def get(self):
                if not self.interrupted:
                    self.interrupted = True
                    raise KeyboardInterrupt
                return self.answers.pop(0)

        done = Interrupted([(2, "b"), (1, "a")])
        results = [0, None, None]
        with self.assertRaises(KeyboardInterrupt):
            quarn._collect(done, 2, results)
        self.assertEqual(results, [0, "a", "b"])
        self.assertEqual(done.answers, [])

    def test_workers_start_only_when_asked_and_not_after_fork(self):
        child = subprocess.run([sys.executable, "-c", (
            "import os, threading, quarn\n"
            "batch = [bytes(4096)] * 1000\n"
            "digests = quarn.sha256_many(batch)\n"
            "assert threading.active_count() == 1, threading.enumerate()\n"
            "for _ in range(3):\n"
            "    assert quarn.sha256_many(batch, threads=4) == digests\n"
            "assert threading.active_count() == 4, threading.enumerate()\n"
            "assert quarn.sha256_many(batch, threads=2) == digests\n"
            "assert threading.active_count() == 4, threading.enumerate()\n"
            "pid = os.fork()\n"
            "if pid == 0:\n"
            "    if quarn._workers._queues:\n"
            "        os._exit(3)\n"
            "    ok = quarn.sha256_many(batch, threads=3) == digests\n"
            "    ok = ok and threading.active_count() == 3\n"
            "    os._exit(0 if ok else 4)\n"
            "_, status = os.waitpid(pid, 0)\n"
            "assert os.waitstatus_to_exitcode(status) == 0, status\n"
            "print('exits with its workers waiting')\n")],
            capture_output=True, text=True, timeout=120)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout, "exits with its workers waiting\n")


class BatchLayoutTest(unittest.TestCase):
    """The addresses, lengths and types of a batch's bytes objects read
    from CPython's memory against the same read item by item in Python."""

    def test_memory_reads_agree_with_python(self):
        rng = random.Random(39)
        for count in (0, 1, 2, 1023, 1024, 1025, 2049):
            items = tuple(rng.randbytes(rng.choice((0, 1, 33, 1000)))
                          for _ in range(count))
            with self.subTest(count=count):
                self.assertEqual(
                    list(quarn._addresses_of_bytes(list(items))),
                    [id(b) + quarn._BYTES_DATA_AT for b in items])
                self.assertEqual(list(quarn._lengths_of_bytes(items)),
                                 list(map(len, items)))
                self.assertTrue(quarn._all_bytes(items))
        huge = b"x" * (1 << 24)
        self.assertEqual(list(quarn._lengths_of_bytes((b"", huge))),
                         [0, 1 << 24])
        for other in (bytearray(b"x"), type("Sub", (bytes,), {})(b"x"), 5):
            self.assertFalse(quarn._all_bytes((b"a", other, b"b")))

    def test_an_unknown_layout_falls_back_to_python(self):
        data = os.urandom(5000)
        batch = [data[:n] for n in (0, 1, 64, 4999)] + [bytearray(data)]
        fast = quarn._BorrowedItems(batch, "buffers")
        with unittest.mock.patch.object(quarn, "_LAYOUT", None):
            slow = quarn._BorrowedItems(batch, "buffers")
            digests = quarn.sha256_many(batch, threads=2)
        self.assertEqual(list(fast.lengths), list(slow.lengths))
        self.assertEqual(list(fast.addresses[:4]), list(slow.addresses[:4]))
        self.assertEqual(digests, quarn.sha256_many(batch))


class FreshProcessTest(unittest.TestCase):
    """The key is set once per process, so these run in a child process."""

    def run_child(self, code, **env):
        environment = {k: v for k, v in os.environ.items()
                       if k != "QUARN_KEY_FILE"}
        environment.update(env)
        return subprocess.run([sys.executable, "-c", code], env=environment,
                              capture_output=True, text=True, timeout=60)

    def test_no_key(self):
        child = self.run_child(
            "import quarn\n"
            "for call in (quarn.seal, quarn.unseal):\n"
            "    try:\n"
            "        call(bytes(160))\n"
            "    except quarn.NoKeyError as e:\n"
            "        assert e.status == -10, e.status\n"
            "        assert 'QUARN_KEY_FILE' in str(e), e\n"
            "    else:\n"
            "        raise SystemExit('no NoKeyError: ' + call.__name__)\n")
        self.assertEqual(child.returncode, 0, child.stderr)

    def test_no_key_says_why(self):
        child_code = (
            "import quarn\n"
            "for call in (lambda: quarn.seal(b'x'),\n"
            "             lambda: quarn.unseal(bytes(160)),\n"
            "             quarn.Key.from_library, lambda: quarn.sealer(1)):\n"
            "    try:\n"
            "        call()\n"
            "    except quarn.NoKeyError as e:\n"
            "        print(e)\n"
            "    else:\n"
            "        raise SystemExit('no NoKeyError')\n")
        with tempfile.TemporaryDirectory() as work:
            def file_of(name, text):
                path = os.path.join(work, name)
                with open(path, "w") as f:
                    f.write(text)
                return path

            fifo = os.path.join(work, "fifo")
            os.mkfifo(fifo)
            cases = [
                ("no variable", None, "QUARN_KEY_FILE is not set"),
                ("a missing file", os.path.join(work, "missing"),
                 "does not exist"),
                ("a FIFO", fifo, "is not a regular file"),
                ("a directory", work, "is not a regular file"),
                ("31 digits", file_of("31", KEY.hex()[1:]),
                 "does not hold exactly 32 hex digits"),
                ("33 digits", file_of("33", KEY.hex() + "0"),
                 "does not hold exactly 32 hex digits"),
                ("2 KiB", file_of("big", "0" * 2048), "too large"),
            ]
            for name, path, reason in cases:
                with self.subTest(name):
                    env = {} if path is None else {"QUARN_KEY_FILE": path}
                    child = self.run_child(child_code, **env)
                    self.assertEqual(child.returncode, 0, child.stderr)
                    lines = child.stdout.splitlines()
                    self.assertEqual(len(lines), 4, child.stdout)
                    for line in lines:
                        self.assertTrue(line.startswith("No library key"),
                                        line)
                        self.assertIn(reason, line)

    def test_key_file_from_the_environment(self):
        with tempfile.TemporaryDirectory() as work:
            child = self.run_child(
                "import quarn, sys\n"
                "sys.stdout.write(quarn.seal(b'from the key file').hex())\n",
                QUARN_KEY_FILE=write_key_file(work, KEY))
        self.assertEqual(child.returncode, 0, child.stderr)
        lib = quarn.Library()
        lib.set_key(KEY)
        self.assertEqual(lib.unseal(bytes.fromhex(child.stdout)),
                         b"from the key file")

    def test_missing_library(self):
        child = self.run_child(
            "import quarn\n"
            "try:\n"
            "    quarn.Library('/nonexistent/libquarn.so.2')\n"
            "except quarn.LibraryLoadError as e:\n"
            "    assert 'QUARN_LIBRARY' in str(e), e\n"
            "else:\n"
            "    raise SystemExit('loaded a missing library')\n")
        self.assertEqual(child.returncode, 0, child.stderr)


class KeyObjectTest(QuarnTest):
    """quarn.Key: the library key's seal and open under a key of its own."""

    def test_a_key_object_seals_as_the_library_key_does(self):
        key = quarn.Key(KEY, self.lib)
        for length in (0, 12, 13, 1000, 70000):
            with self.subTest(length=length):
                payload = os.urandom(length)
                sealed = key.seal(payload)
                self.assertEqual(sealed, self.lib.seal(payload))
                self.assertEqual(key.unseal(sealed), payload)
                out = bytearray(len(sealed))
                self.assertEqual(key.seal_into(payload, out), len(sealed))
                opened = bytearray(length)
                self.assertEqual(key.unseal_into(out, opened), length)
                self.assertEqual(opened, payload)

    def test_keys_are_independent_of_each_other_and_of_the_library_key(self):
        a, b = quarn.Key(KEY, self.lib), quarn.Key(OTHER_KEY, self.lib)
        snapshot = quarn.Key.from_library(self.lib)
        sealed = a.seal(b"pixels")
        with self.assertRaises(quarn.RejectedError):
            b.unseal(sealed)
        self.lib.set_key(OTHER_KEY)
        self.assertEqual(snapshot.unseal(sealed), b"pixels")
        self.assertEqual(self.lib.unseal(b.seal(b"x")), b"x")

    def test_bad_keys_and_closed_keys_are_refused(self):
        for bad in (b"", b"short", bytes(17)):
            with self.subTest(length=len(bad)):
                with self.assertRaises(quarn.BadKeyLengthError):
                    quarn.Key(bad, self.lib)
        with self.assertRaises(TypeError):
            quarn.Key("0123456789abcdef", self.lib)
        key = quarn.Key(KEY, self.lib)
        sealer = key.sealer(3)
        key.close()
        with self.assertRaises(ValueError):
            key.seal(b"x")
        # A stream keeps its own copy of the key.
        self.assertEqual(sealer.update(b"abc") + sealer.finalize(),
                         self.lib.seal(b"abc"))

    def test_many_keys_on_many_threads(self):
        keys = [(bytes([i]) * 16, quarn.Key(bytes([i]) * 16, self.lib))
                for i in range(8)]

        def round_trips(seed):
            rng = random.Random(seed)
            for _ in range(50):
                raw, key = keys[rng.randrange(len(keys))]
                payload = rng.randbytes(rng.randrange(3000))
                sealed = key.seal(payload)
                if quarn.Key(raw, self.lib).unseal(sealed) != payload:
                    return False
            return True

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            self.assertTrue(all(pool.map(round_trips, range(16))))


class BatchTest(QuarnTest):
    """Key.seal_many and Key.unseal_many against seal and unseal one by
    one."""

    LENGTHS = (0, 1, 11, 12, 13, 100, 1024, 70000)

    def setUp(self):
        super().setUp()
        self.key = quarn.Key(KEY, self.lib)

    def test_batches_give_what_the_calls_one_by_one_give(self):
        payloads = [os.urandom(n) for n in self.LENGTHS]
        containers = self.key.seal_many(payloads)
        self.assertEqual(containers, [self.key.seal(p) for p in payloads])
        self.assertEqual(self.key.unseal_many(containers), payloads)
        self.assertEqual(self.key.seal_many([]), [])
        self.assertEqual(self.key.unseal_many([]), [])
        # Any iterable, taken once.
        self.assertEqual(self.key.unseal_many(iter(containers)), payloads)

    def test_results_are_bytes_objects_of_their_own(self):
        payloads = [b"same"] * 50 + [os.urandom(n) for n in self.LENGTHS]
        for results in (self.key.seal_many(payloads),
                        self.key.unseal_many(self.key.seal_many(payloads))):
            self.assertTrue(all(type(r) is bytes for r in results))
            made = [r for r in results if len(r) > 0]
            self.assertEqual(len(set(map(id, made))), len(made))

    def test_the_bytes_of_a_bytes_object_are_found_where_they_lie(self):
        for n in (0, 1, 2, 100, 100000):
            data = os.urandom(n)
            self.assertEqual(quarn._bytes_address(data),
                             id(data) + quarn._BYTES_DATA_AT)

    def test_every_kind_of_buffer_in_one_batch(self):
        data = os.urandom(360000)
        kinds = buffer_kinds(data)
        objects = [obj for _, obj, _ in kinds]
        expected = [c_order for _, _, c_order in kinds]
        containers = self.key.seal_many(objects + [b"last"])
        self.assertEqual(containers,
                         [self.key.seal(b) for b in expected + [b"last"]])
        sealed = self.key.seal(data[:4096])
        held = [obj for _, obj in holding(sealed)]
        self.assertEqual(self.key.unseal_many(held),
                         [data[:4096]] * len(held))

    def test_a_refused_item_raises_with_its_index(self):
        good = self.key.seal(b"x" * 40)
        other = quarn.Key(OTHER_KEY, self.lib).seal(b"x" * 40)
        for name, bad in (("cut by a block", good[:-16]),
                          ("not whole blocks", good + b"\0"),
                          ("empty", b""),
                          ("another key's", other),
                          ("bytearray, cut", bytearray(good[:-1]))):
            with self.subTest(name):
                with self.assertRaises(quarn.RejectedError) as caught:
                    self.key.unseal_many([good, good, bad, good, bad])
                self.assertEqual(caught.exception.index, 2)
                self.assertEqual(caught.exception.status, -9)
                self.assertTrue(str(caught.exception).startswith(
                    "item 2: The data is not a container"))
        self.assertIsNone(quarn.RejectedError("x").index)

    def test_payloads_above_the_limit_raise_with_their_index(self):
        with payload_past_the_limit(self) as huge:
            with self.assertRaises(quarn.TooLargeError) as caught:
                self.key.seal_many([b"a", b"b", huge])
            self.assertEqual(caught.exception.index, 2)

    def test_what_is_no_buffer_is_refused_by_its_place(self):
        for bad in ("text", 12, None):
            with self.subTest(type(bad).__name__):
                with self.assertRaisesRegex(TypeError, r"payloads\[1\]"):
                    self.key.seal_many([b"a", bad])
                with self.assertRaisesRegex(TypeError, r"containers\[0\]"):
                    self.key.unseal_many([bad])
        with self.assertRaises(TypeError):
            self.key.seal_many(12)
        self.key.close()
        with self.assertRaises(ValueError):
            self.key.seal_many([b"x"])


def pieces_of(data, rng):
    """data cut into pieces of random sizes, empty ones among them."""
    cuts, at = [], 0
    while at < len(data):
        n = rng.choice((0, 1, 12, 148, 160, rng.randrange(1, 5000)))
        cuts.append(data[at:at + n])
        at += n
    return cuts


class StreamTest(QuarnTest):
    """Sealers and openers in the shape of `cryptography`'s."""

    def setUp(self):
        super().setUp()
        self.key = quarn.Key(KEY, self.lib)

    def test_streams_give_the_bytes_of_one_call(self):
        rng = random.Random(11)
        for length in (0, 1, 11, 12, 13, 147, 148, 160, 5000, 100000):
            payload = rng.randbytes(length)
            sealed = self.key.seal(payload)
            for _ in range(4):
                with self.subTest(length=length):
                    s = self.key.sealer(length)
                    out = b"".join(
                        s.update(p) for p in pieces_of(payload, rng))
                    self.assertEqual(out + s.finalize(), sealed)
                    o = self.key.opener()
                    got = b"".join(o.update(p) for p in pieces_of(sealed, rng))
                    self.assertEqual(got + o.finalize(), payload)

    def test_the_opener_knows_the_payload_length_from_the_head(self):
        sealed = self.key.seal(b"p" * 1000)
        o = self.key.opener()
        o.update(sealed[:159])
        self.assertIsNone(o.payload_length)
        o.update(sealed[159:160])
        self.assertEqual(o.payload_length, 1000)

    def test_into_buffers_of_the_documented_bounds(self):
        payload = os.urandom(3000)
        sealed = self.key.seal(payload)
        s = self.key.sealer(len(payload))
        out = bytearray()
        for at in range(0, 3000, 700):
            piece = payload[at:at + 700]
            room = bytearray(len(piece) + 148)
            n = s.update_into(piece, room)
            out += room[:n]
        out += s.finalize()
        self.assertEqual(bytes(out), sealed)
        o = self.key.opener()
        got = bytearray()
        for at in range(0, len(sealed), 700):
            piece = sealed[at:at + 700]
            room = bytearray(len(piece) + 15)
            got += room[:o.update_into(piece, room)]
        o.finalize()
        self.assertEqual(bytes(got), payload)

    def test_refusals(self):
        sealed = self.key.seal(b"q" * 100)
        cut = self.key.opener()
        cut.update(sealed[:-16])
        with self.assertRaises(quarn.RejectedError):
            cut.finalize()
        with self.assertRaises(quarn.RejectedError):
            self.key.opener().update(bytes(160))
        more = self.key.sealer(5)
        with self.assertRaises(quarn.LengthMismatchError):
            more.update(b"123456")
        fewer = self.key.sealer(5)
        fewer.update(b"1234")
        with self.assertRaises(quarn.LengthMismatchError) as caught:
            fewer.finalize()
        self.assertEqual(caught.exception.status, -16)
        done = self.key.sealer(0)
        done.finalize()
        with self.assertRaises(quarn.AlreadyFinalized):
            done.update(b"")
        with self.assertRaises(quarn.TooLargeError):
            self.key.sealer(quarn.MAX_PAYLOAD + 1)

    def test_module_streams_use_the_library_key(self):
        s = quarn.sealer(3)
        sealed = s.update(b"abc") + s.finalize()
        self.assertEqual(sealed, quarn.seal(b"abc"))
        o = quarn.opener()
        self.assertEqual(o.update(sealed) + o.finalize(), b"abc")


def tagged_blocks(thread, count, rng):
    """count pieces of whole 16-byte blocks, each beginning with a tag of its
    own (thread, index, body length), so that a payload made of them in any
    order can be cut back into them."""
    pieces = []
    for index in range(count):
        blocks = rng.choice((1, 2, 10, rng.randrange(1, 300)))
        body = rng.randbytes(16 * blocks - 8)
        pieces.append(struct.pack("<HHI", thread, index, len(body)) + body)
    return pieces


def cut_into_tagged_pieces(payload):
    """The (thread, index) tags of a payload made of tagged_blocks pieces, in
    order; a payload that is not whole pieces ends in a short or bad one."""
    tags, at = [], 0
    while at < len(payload):
        thread, index, length = struct.unpack_from("<HHI", payload, at)
        tags.append((thread, index))
        at += 8 + length
    return tags


class StreamThreadsTest(QuarnTest):
    """A stream used from several threads at once serves one call at a time:
    the calls take turns, each whole.

    The container's blocks after its 160-byte head are enciphered one by
    one, each independent of where it falls; so once a sealer has its first
    12 payload bytes, a call with whole blocks returns exactly its own
    blocks' ciphertext, in whatever turn it runs (and an opener's call with
    whole blocks its own plaintext). Threads that feed one stream such
    pieces must each get back what the piece alone gives: put together in
    any order of whole calls, they are a valid container of that order of
    the pieces. Interleaved calls mix their outputs or lose bytes."""

    HEAD, TAIL = 12, 5  # payload bytes in the head, and after the pieces

    def setUp(self):
        super().setUp()
        self.key = quarn.Key(KEY, self.lib)

    def run_threads(self, work, per_thread):
        """work(pieces) on one thread per list of pieces, all started
        together; the results, thread by thread."""
        start = threading.Barrier(len(per_thread))

        def run(pieces):
            start.wait()
            return work(pieces)

        # Threads switch as often as they can, so that calls that are not
        # kept whole are cut into often.
        self.addCleanup(sys.setswitchinterval, sys.getswitchinterval())
        sys.setswitchinterval(1e-6)
        with concurrent.futures.ThreadPoolExecutor(len(per_thread)) as pool:
            return list(pool.map(run, per_thread))

    def seal_from_threads(self, threads, pieces_each):
        rng = random.Random(threads * 1000 + pieces_each)
        per_thread = [tagged_blocks(t, pieces_each, rng)
                      for t in range(threads)]
        head, tail = rng.randbytes(self.HEAD), rng.randbytes(self.TAIL)
        length = self.HEAD + self.TAIL + sum(map(len, sum(per_thread, [])))
        sealer = self.key.sealer(length)
        first = sealer.update(head)

        def feed(pieces):  # update and update_into by turns
            outs = []
            for i, piece in enumerate(pieces):
                if i % 2:
                    room = bytearray(len(piece) + 15)
                    outs.append(bytes(room[:sealer.update_into(piece, room)]))
                else:
                    outs.append(sealer.update(piece))
            return outs

        outs = self.run_threads(feed, per_thread)
        last = sealer.update(tail) + sealer.finalize()
        # Thread by thread: one order of whole calls.
        container = first + b"".join(sum(outs, [])) + last
        payload = head + b"".join(sum(per_thread, [])) + tail
        self.assertEqual(len(container), quarn.sealed_size(length))
        self.assertEqual(container, self.key.seal(payload))
        opened = self.key.unseal(container)
        self.assertEqual(
            sorted(cut_into_tagged_pieces(opened[self.HEAD:-self.TAIL])),
            sorted((t, i) for t in range(threads) for i in range(pieces_each)))

    def test_threads_feeding_one_sealer_give_a_container_of_whole_pieces(self):
        for threads, pieces_each in ((2, 50), (4, 100), (8, 400)):
            with self.subTest(threads=threads, pieces=pieces_each):
                self.seal_from_threads(threads, pieces_each)

    def test_threads_feeding_one_opener_each_get_their_own_plaintext(self):
        threads, pieces_each = 8, 300
        rng = random.Random(17)
        per_thread = [tagged_blocks(t, pieces_each, rng)
                      for t in range(threads)]
        payload = (rng.randbytes(self.HEAD) + b"".join(sum(per_thread, []))
                   + rng.randbytes(self.TAIL))
        container = self.key.seal(payload)
        # Each thread's pieces of the container, with the payload they hold.
        at, work = 160, []
        for pieces in per_thread:
            work.append([])
            for piece in pieces:
                work[-1].append((container[at:at + len(piece)], piece))
                at += len(piece)
        opener = self.key.opener()
        self.assertEqual(opener.update(container[:160]),
                         payload[:self.HEAD])

        def feed(pairs):
            return [opener.update(sealed) == plain for sealed, plain in pairs]

        results = self.run_threads(feed, work)
        self.assertTrue(all(sum(results, [])))
        self.assertEqual(opener.update(container[at:]), payload[-self.TAIL:])
        self.assertEqual(opener.finalize(), b"")

    def test_threads_feeding_one_sealer_pieces_of_any_size(self):
        # Pieces of any size complete blocks that depend on the calls before
        # them; with a payload of one repeated byte every block after the
        # head is the same, so the container is the same for every order of
        # whole calls, and a call cut in two by another asks for a buffer of
        # the wrong size, loses bytes or mixes them.
        threads, calls = 8, 500
        rng = random.Random(23)
        sizes = [[rng.choice((0, 1, 7, 15, 16, 17, 100, 1000))
                  for _ in range(calls)] for _ in range(threads)]
        length = self.HEAD + sum(map(sum, sizes)) + self.TAIL
        sealer = self.key.sealer(length)
        first = sealer.update(b"\xab" * self.HEAD)

        def feed(sizes):
            outs = []
            for i, n in enumerate(sizes):
                if i % 2:
                    room = bytearray(n + 15)
                    outs.append(bytes(room[:sealer.update_into(b"\xab" * n,
                                                               room)]))
                else:
                    outs.append(sealer.update(b"\xab" * n))
            return outs

        outs = self.run_threads(feed, sizes)
        last = sealer.update(b"\xab" * self.TAIL) + sealer.finalize()
        self.assertEqual(first + b"".join(sum(outs, [])) + last,
                         self.key.seal(b"\xab" * length))


class NoCopyTest(QuarnTest):
    """A key object or a stream is a handle on library memory that holds key
    material, wiped when the object goes: a copy would share it (and be
    wiped with the original), so copy, deepcopy and pickle refuse it with
    why and what to send instead."""

    def test_copies_and_pickles_are_refused_and_the_originals_kept(self):
        key = quarn.Key(KEY, self.lib)
        sealer, opener = key.sealer(6), key.opener()
        objects = [("Key", key), ("Key.from_library", quarn.Key.from_library()),
                   ("Sealer", sealer), ("Opener", opener)]
        ways = [("copy.copy", copy.copy), ("copy.deepcopy", copy.deepcopy),
                ("copy.deepcopy of a list", lambda o: copy.deepcopy([o]))]
        ways += [("pickle protocol %d" % p,
                  functools.partial(pickle.dumps, protocol=p))
                 for p in range(pickle.HIGHEST_PROTOCOL + 1)]
        for name, obj in objects:
            for way, copier in ways:
                with self.subTest(obj=name, way=way):
                    with self.assertRaises(TypeError) as caught:
                        copier(obj)
                    message = str(caught.exception)
                    self.assertIn("quarn.%s cannot be copied or pickled"
                                  % type(obj).__name__, message)
                    self.assertIn("key file's path", message)
        sealed = sealer.update(b"pixels") + sealer.finalize()
        self.assertEqual(sealed, key.seal(b"pixels"))
        self.assertEqual(opener.update(sealed) + opener.finalize(), b"pixels")


class MessageTest(QuarnTest):
    """Errors name their cause, with counts in the right grammar."""

    def test_bad_key_lengths_give_the_count(self):
        for length, got in ((0, "Got 0 bytes."), (1, "Got 1 byte."),
                            (15, "Got 15 bytes."), (17, "Got 17 bytes."),
                            (32, "Got 32 bytes.")):
            for name, make in (("Key", lambda k: quarn.Key(k, self.lib)),
                               ("set_key", self.lib.set_key)):
                with self.subTest(length=length, call=name):
                    with self.assertRaises(quarn.BadKeyLengthError) as c:
                        make(b"x" * length)
                    self.assertEqual(
                        str(c.exception),
                        "A library key must be exactly 16 bytes. " + got)

    def test_short_buffers_give_the_count(self):
        for payload, out, text in (
                (b"x", 0, "1 byte is needed; the buffer holds 0."),
                (b"xy", 1, "2 bytes are needed; the buffer holds 1.")):
            with self.subTest(payload=payload):
                with self.assertRaises(quarn.BufferTooSmallError) as c:
                    self.lib.unseal_into(self.lib.seal(payload),
                                         bytearray(out))
                self.assertTrue(str(c.exception).endswith(" " + text),
                                str(c.exception))


class FileTest(QuarnTest):
    """seal_file and unseal_file: file object to file object in pieces."""

    def setUp(self):
        super().setUp()
        self.key = quarn.Key(KEY, self.lib)
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)

    def path(self, name):
        return os.path.join(self.work.name, name)

    def test_files_round_trip_in_bounded_memory(self):
        n = 24 << 20
        with open(self.path("payload"), "wb") as f:
            for _ in range(n >> 20):
                f.write(os.urandom(1 << 20))
        tracemalloc.start()
        try:
            with open(self.path("payload"), "rb") as src, \
                    open(self.path("sealed"), "wb") as dst:
                written = self.key.seal_file(src, dst)
            with open(self.path("sealed"), "rb") as src, \
                    open(self.path("opened"), "wb") as dst:
                opened = self.key.unseal_file(src, dst)
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        self.assertEqual(written, quarn.sealed_size(n))
        self.assertEqual(opened, n)
        self.assertLess(peak, 8 << 20)
        with open(self.path("payload"), "rb") as payload, \
                open(self.path("sealed"), "rb") as sealed, \
                open(self.path("opened"), "rb") as opened:
            data = payload.read()
            self.assertTrue(sealed.read() == self.key.seal(data))
            self.assertTrue(opened.read() == data)

    def test_streams_without_a_size_need_the_length(self):
        payload = os.urandom(5000)
        with self.assertRaises(ValueError):
            self.key.seal_file(io.BytesIO(payload), io.BytesIO())
        sealed = io.BytesIO()
        self.key.seal_file(io.BytesIO(payload), sealed, length=len(payload))
        self.assertEqual(sealed.getvalue(), self.key.seal(payload))
        with self.assertRaises(quarn.LengthMismatchError):
            self.key.seal_file(io.BytesIO(payload), io.BytesIO(), length=4999)
        opened = io.BytesIO()
        self.key.unseal_file(io.BytesIO(sealed.getvalue()), opened)
        self.assertEqual(opened.getvalue(), payload)
        with self.assertRaises(quarn.RejectedError):
            self.key.unseal_file(io.BytesIO(sealed.getvalue()[:-1]),
                                 io.BytesIO())

    def test_module_file_helpers_use_the_library_key(self):
        sealed = io.BytesIO()
        quarn.seal_file(io.BytesIO(b"abc"), sealed, length=3)
        self.assertEqual(sealed.getvalue(), self.lib.seal(b"abc"))
        opened = io.BytesIO()
        quarn.unseal_file(io.BytesIO(sealed.getvalue()), opened)
        self.assertEqual(opened.getvalue(), b"abc")


class SizeArgumentTest(QuarnTest):
    def test_sizes_outside_uint64_raise(self):
        key = quarn.Key(KEY, self.lib)
        for value in (-1, 2 ** 64, 2 ** 64 + 5, -2 ** 70):
            for call in (self.lib.sealed_size, self.lib.opened_capacity,
                         quarn.sealed_size, quarn.opened_capacity,
                         key.sealer):
                with self.subTest(value=value, call=call.__name__):
                    with self.assertRaises(OverflowError):
                        call(value)
        for call in (quarn.sealed_size, key.sealer):
            with self.assertRaises(TypeError):
                call(12.0)
        self.assertEqual(quarn.sealed_size(2 ** 64 - 1), 0)


class GilTest(QuarnTest):
    def test_library_calls_release_the_gil(self):
        # ctypes releases the GIL around a foreign call unless the function
        # comes from a PyDLL (FUNCFLAG_PYTHONAPI); quarn's never do.
        for name in quarn._SIGNATURES:
            with self.subTest(name):
                function = getattr(self.lib._lib, name)
                self.assertFalse(function._flags_ & ctypes._FUNCFLAG_PYTHONAPI)


@unittest.skipUnless(os.environ.get("QUARN_TOOL"), "QUARN_TOOL is not set")
class CommandInteropTest(QuarnTest):
    """Containers move between this module and the quarn command."""

    def setUp(self):
        super().setUp()
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        self.key_file = write_key_file(self.work.name, KEY)
        self.payload = random.Random(3).randbytes(5000)

    def path(self, name):
        return os.path.join(self.work.name, name)

    def quarn(self, *args):
        command = [os.environ["QUARN_TOOL"], args[0], "--key-file",
                   self.key_file, *args[1:]]
        done = subprocess.run(command, capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_sealed_here_opens_with_the_command(self):
        with open(self.path("sealed"), "wb") as f:
            f.write(self.lib.seal(self.payload))
        self.quarn("open", self.path("sealed"), self.path("opened"))
        with open(self.path("opened"), "rb") as f:
            self.assertEqual(f.read(), self.payload)

    def test_sealed_by_the_command_opens_here(self):
        with open(self.path("payload"), "wb") as f:
            f.write(self.payload)
        self.quarn("seal", self.path("payload"), self.path("sealed"))
        with open(self.path("sealed"), "rb") as f:
            self.assertEqual(self.lib.unseal(f.read()), self.payload)


class AuthenticatedTest(QuarnTest):
    """The authenticated container through the Key's methods: round trips of
    every form against one another, each refusal as its own exception, the
    range open over bytes and over files, and the streams' output."""

    CHUNK = quarn.AUTHENTICATED_CHUNK
    SEALED_CHUNK = quarn.AUTHENTICATED_CHUNK + 16

    def setUp(self):
        super().setUp()
        self.key = quarn.Key(KEY)
        self.payload = random.Random(33).randbytes(3 * self.CHUNK + 1000)

    def test_every_form_round_trips(self):
        for n in (0, 1, self.CHUNK - 1, self.CHUNK, self.CHUNK + 1,
                  len(self.payload)):
            data = self.payload[:n]
            message = self.key.seal_authenticated(data, context=b"ctx")
            self.assertEqual(len(message), quarn.authenticated_sealed_size(n))
            self.assertEqual(quarn.authenticated_opened_capacity(len(message)),
                             n)
            self.assertEqual(self.key.open_authenticated(message, b"ctx"), data)
            s = self.key.authenticated_sealer(b"ctx")
            streamed = b"".join(s.update(data[i:i + 7000])
                                for i in range(0, n, 7000)) + s.finalize()
            self.assertEqual(self.key.open_authenticated(streamed, b"ctx"), data)
            o = self.key.authenticated_opener(b"ctx")
            opened = b"".join(o.update(message[i:i + 5000])
                              for i in range(0, len(message), 5000))
            self.assertEqual(opened + o.finalize(), data)
        src, dst, back = io.BytesIO(self.payload), io.BytesIO(), io.BytesIO()
        self.key.seal_authenticated_file(src, dst, b"f")
        dst.seek(0)
        self.key.open_authenticated_file(dst, back, b"f")
        self.assertEqual(back.getvalue(), self.payload)
        # Any bytes-like context and payload.
        self.assertEqual(self.key.open_authenticated(
            self.key.seal_authenticated(bytearray(b"xy"), memoryview(b"c")),
            bytearray(b"c")), b"xy")

    def test_refusals_raise_their_own_errors(self):
        message = self.key.seal_authenticated(self.payload, b"ctx")
        changed = bytearray(message)
        changed[100] ^= 1
        cases = [
            (message, b"", quarn.AuthenticationError),
            (message, b"ctx2", quarn.AuthenticationError),
            (bytes(changed), b"ctx", quarn.AuthenticationError),
            (message[:56 + 2 * self.SEALED_CHUNK], b"ctx",
             quarn.TruncatedError),
            (message + bytes(self.SEALED_CHUNK), b"ctx", quarn.ExtendedError),
            (message[:60], b"ctx", quarn.RejectedError),
            (message[:20], b"ctx", quarn.RejectedError),
        ]
        for data, context, error in cases:
            with self.assertRaises(error) as caught:
                self.key.open_authenticated(data, context)
            self.assertIsInstance(caught.exception, ValueError)
        with self.assertRaises(quarn.AuthenticationError):
            quarn.Key(OTHER_KEY).open_authenticated(message, b"ctx")

    def test_opener_gives_only_authenticated_chunks(self):
        message = bytearray(self.key.seal_authenticated(self.payload))
        message[56 + self.SEALED_CHUNK + 3] ^= 2  # in chunk 1
        o = self.key.authenticated_opener()
        got = o.update(bytes(message[:56 + self.SEALED_CHUNK]))
        self.assertEqual(got, self.payload[:self.CHUNK])
        with self.assertRaises(quarn.AuthenticationError):
            o.update(bytes(message[56 + self.SEALED_CHUNK:]))
        with self.assertRaises(quarn.AuthenticationError):
            o.finalize()

    def test_ranges_from_bytes_and_files(self):
        message = self.key.seal_authenticated(self.payload, b"r")
        n = len(self.payload)
        with tempfile.TemporaryFile() as f:
            f.write(message)
            f.flush()
            for offset, length in ((0, 0), (0, 10), (self.CHUNK - 5, 10),
                                   (n - 3, 3), (n - 3, 100), (n, 5),
                                   (10 ** 9, 5)):
                want = self.payload[offset:offset + length]
                for source in (message, bytearray(message), f,
                               io.BytesIO(message)):
                    self.assertEqual(self.key.open_authenticated_range(
                        source, offset, length, b"r"), want)
        with self.assertRaises(quarn.AuthenticationError):
            self.key.open_authenticated_range(message, 0, 10, b"other")

    def test_a_failing_source_raises_its_own_error(self):
        message = self.key.seal_authenticated(self.payload)

        class Failing(io.BytesIO):
            def read(self, n=-1):
                raise OSError("the disk is gone")

        with self.assertRaises(OSError) as caught:
            self.key.open_authenticated_range(Failing(message), 0, 10)
        self.assertEqual(str(caught.exception), "the disk is gone")

        class Short(io.BytesIO):
            def read(self, n=-1):
                return b""

        with self.assertRaises(quarn.ReadError):
            self.key.open_authenticated_range(Short(message), 0, 10)


if __name__ == "__main__":
    unittest.main()
