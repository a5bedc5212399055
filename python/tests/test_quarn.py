"""Tests of the quarn module against the built library.

Run with QUARN_LIBRARY naming libquarn.so.2 and, for the tests with the quarn
command, QUARN_TOOL naming the command (ctest sets both):

    PYTHONPATH=python QUARN_LIBRARY=build/libquarn.so.2.0 \\
    QUARN_TOOL=build/tools/quarn python3 -m unittest discover -s python/tests
"""

import concurrent.futures
import mmap
import os
import random
import subprocess
import sys
import tempfile
import unittest

import quarn

KEY = bytes(range(16))
OTHER_KEY = bytes(range(100, 116))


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


class RejectionTest(QuarnTest):
    def assertRejected(self, container):
        with self.assertRaises(quarn.RejectedError) as caught:
            self.lib.unseal(container)
        self.assertEqual(caught.exception.status, -9)
        self.assertIsInstance(caught.exception, quarn.QuarnError)
        self.assertIn("not a quarn container", str(caught.exception))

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
        # An anonymous mapping is not backed by memory until it is touched.
        try:
            huge = mmap.mmap(-1, quarn.MAX_PAYLOAD + 1)
        except (OSError, OverflowError) as e:
            self.skipTest("cannot map %d bytes: %s"
                          % (quarn.MAX_PAYLOAD + 1, e))
        with huge:
            with self.assertRaises(quarn.TooLargeError) as caught:
                self.lib.seal(huge)
            self.assertEqual(caught.exception.status, -11)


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


if __name__ == "__main__":
    unittest.main()
