"""Seal and open quarn containers from Python through libquarn's C functions.

    import quarn

    quarn.set_key(bytes.fromhex("000102030405060708090a0b0c0d0e0f"))
    sealed = quarn.seal(pixels)          # bytes -> bytes
    assert quarn.unseal(sealed) == pixels

The module-level functions use one library loaded on first use; `Library`
loads one explicitly. The library is looked up, in this order, at the path
given to `Library(path)`, at the path in the environment variable
QUARN_LIBRARY, and by the dynamic loader's standard search for libquarn.so.2.

The key is process-wide: it belongs to the loaded library, not to a `Library`
object. When no key was set, the first seal or open reads the file named by
QUARN_KEY_FILE (32 hex digits); with no key at all, seal and unseal raise
NoKeyError.

Every failure is a QuarnError subclass carrying the library's status:
RejectedError (-9), NoKeyError (-10), TooLargeError (-11),
OutOfMemoryError (-12), BadKeyLengthError (-13); a library that cannot be
loaded raises LibraryLoadError. RejectedError, TooLargeError and
BadKeyLengthError are also ValueErrors, OutOfMemoryError a MemoryError and
LibraryLoadError an OSError. Calls release the GIL and may run on several
threads at once.

Standard library only (ctypes). The C++ classes AES and SHA256 are not
reachable through ctypes; use hashlib for SHA-256.
"""

import ctypes
import ctypes.util
import os
import threading

__all__ = [
    "Library", "set_key", "seal", "unseal", "load",
    "QuarnError", "RejectedError", "NoKeyError", "TooLargeError",
    "OutOfMemoryError", "BadKeyLengthError", "LibraryLoadError",
    "KEY_BYTES", "MAX_PAYLOAD", "CONTAINER_OVERHEAD", "MIN_CONTAINER",
]

SONAME = "libquarn.so.2"
KEY_BYTES = 16
# Container rules: a container is the payload plus 148 bytes, rounded up to a
# multiple of 16; the largest payload keeps the plaintext below 2**32 bytes.
MAX_PAYLOAD = 4294967132
CONTAINER_OVERHEAD = 148
MIN_CONTAINER = 160


class QuarnError(Exception):
    """A call into libquarn failed; `status` is the library's status code."""

    status = None

    def __init__(self, message, status=None):
        super().__init__(message)
        if status is not None:
            self.status = status


class RejectedError(QuarnError, ValueError):
    status = -9


class NoKeyError(QuarnError):
    status = -10


class TooLargeError(QuarnError, ValueError):
    status = -11


class OutOfMemoryError(QuarnError, MemoryError):
    status = -12


class BadKeyLengthError(QuarnError, ValueError):
    status = -13


class LibraryLoadError(QuarnError, OSError):
    """libquarn could not be loaded, or the file loaded is not libquarn."""


_MESSAGES = {
    RejectedError: "not a quarn container under this key (wrong length, "
                   "damaged, or sealed under another key)",
    NoKeyError: "no library key: call set_key() or set QUARN_KEY_FILE to a "
                "file of 32 hex digits",
    TooLargeError: "payload too large: at most %d bytes" % MAX_PAYLOAD,
    OutOfMemoryError: "libquarn could not allocate a working buffer",
    BadKeyLengthError: "a library key must be exactly %d bytes" % KEY_BYTES,
}
_ERRORS = {cls.status: cls for cls in _MESSAGES}


def _error(status, detail=None):
    cls = _ERRORS.get(status)
    if cls is None:
        return QuarnError("libquarn returned unknown status %d" % status,
                          status)
    message = _MESSAGES[cls]
    return cls(message + ": " + detail if detail else message)


def _sealed_length(payload_length):
    return (payload_length + CONTAINER_OVERHEAD + 15) // 16 * 16


def _payload_capacity(container_length):
    if container_length < MIN_CONTAINER:
        return 0  # too short to hold a payload: the library rejects it
    return container_length - CONTAINER_OVERHEAD


def _bytes_like(data, what):
    """data itself when it is bytes, else a memoryview of it."""
    if isinstance(data, bytes):
        return data
    if isinstance(data, str):
        raise TypeError("%s must be bytes-like, not str" % what)
    try:
        return memoryview(data)
    except TypeError:
        raise TypeError("%s must be bytes-like, not %s"
                        % (what, type(data).__name__)) from None


def _nbytes(data):
    return len(data) if isinstance(data, bytes) else data.nbytes


def _pointer(data):
    """A pointer argument for what _bytes_like returned. bytes and writable
    contiguous buffers are passed as they are; other buffers are copied."""
    if isinstance(data, bytes):
        return data
    if data.readonly or not data.c_contiguous:
        return data.tobytes()
    return (ctypes.c_char * data.nbytes).from_buffer(data.cast("B"))


def _open_cdll(path):
    if path is not None:
        return ctypes.CDLL(os.fspath(path))
    env = os.environ.get("QUARN_LIBRARY")
    if env:
        return ctypes.CDLL(env)
    try:
        return ctypes.CDLL(SONAME)
    except OSError:
        # find_library also searches the compiler's library path; accept
        # only the same major version.
        found = ctypes.util.find_library("quarn")
        if found and os.path.basename(found).startswith(SONAME):
            return ctypes.CDLL(found)
        raise


class Library:
    """libquarn loaded through ctypes: `set_key`, `seal` and `unseal`."""

    def __init__(self, path=None):
        try:
            self._lib = _open_cdll(path)
        except OSError as e:
            where = path or os.environ.get("QUARN_LIBRARY") or SONAME
            raise LibraryLoadError(
                "cannot load %s (%s); pass its path to quarn.Library() or "
                "set QUARN_LIBRARY" % (where, e)) from None
        try:
            self._seal = self._bind("c_compress_image")
            self._open = self._bind("c_decompress_image")
            self._set_key = getattr(self._lib, "c_set_library_key")
        except AttributeError as e:
            raise LibraryLoadError("%s is not libquarn: %s"
                                   % (self._lib._name, e)) from None
        self._set_key.restype = ctypes.c_int
        self._set_key.argtypes = [ctypes.c_void_p, ctypes.c_uint64]

    def _bind(self, name):
        # int f(Byte* in, uint64_t inlen, Byte* out, uint64_t* outlen); the
        # C++ reference parameter is a pointer at the call level.
        function = getattr(self._lib, name)
        function.restype = ctypes.c_int
        function.argtypes = [ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p,
                             ctypes.POINTER(ctypes.c_uint64)]
        return function

    def set_key(self, key):
        """Installs the 16-byte library key for the whole process."""
        key = _bytes_like(key, "key")
        status = self._set_key(_pointer(key), _nbytes(key))
        if status != 0:
            raise _error(status, "got %d bytes" % _nbytes(key))

    def seal(self, payload):
        """Returns the container for the payload (any bytes-like object)."""
        payload = _bytes_like(payload, "payload")
        length = _nbytes(payload)
        if length > MAX_PAYLOAD:
            raise _error(TooLargeError.status, "got %d bytes" % length)
        return self._call(self._seal, payload, _sealed_length(length))

    def unseal(self, container):
        """Returns the payload of a container made by seal()."""
        container = _bytes_like(container, "container")
        length = _nbytes(container)
        if length >= 1 << 32:
            # Longer than any container; refused before a buffer is sized.
            raise _error(RejectedError.status, "%d bytes" % length)
        return self._call(self._open, container, _payload_capacity(length))

    def _call(self, function, data, capacity):
        # One spare byte so that even an empty output has an address.
        output = ctypes.create_string_buffer(capacity + 1)
        output_length = ctypes.c_uint64(0)
        status = function(_pointer(data), _nbytes(data), output,
                          ctypes.byref(output_length))
        if status != 0:
            raise _error(status)
        return ctypes.string_at(output, output_length.value)


_default = None
_default_lock = threading.Lock()


def load(path=None):
    """Loads the library that the module-level functions use and returns it."""
    global _default
    with _default_lock:
        _default = Library(path)
        return _default


def _library():
    with _default_lock:
        global _default
        if _default is None:
            _default = Library()
        return _default


def set_key(key):
    """Installs the 16-byte library key (raises BadKeyLengthError)."""
    _library().set_key(key)


def seal(payload):
    """Seals payload into a container: bytes."""
    return _library().seal(payload)


def unseal(container):
    """Opens a container and returns its payload (raises RejectedError)."""
    return _library().unseal(container)
