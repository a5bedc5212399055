// SPDX-License-Identifier: BSD-2-Clause
// Sealed image containers.
//
// Sealing puts a 140-byte header ("v03" and an origin block) and the payload
// length (8 bytes, little-endian) in front of the caller's bytes, fills up to
// a multiple of 16 bytes with '0' and encrypts the whole with AES-128 in ECB
// mode under the library key. A container is 148 to 163 bytes longer than
// its payload. Opening reverses this and checks the length, the version tag
// and the payload length field. Despite the names nothing is compressed, and
// nothing authenticates a container: see README.md.
//
// The library key is set with c_set_library_key / set_library_key, or, when
// none was set, read on first use from the file named by QUARN_KEY_FILE (32
// hex digits).
#ifndef QUARN_COMPRESSOR_H
#define QUARN_COMPRESSOR_H

#include <stdint.h>

#include "quarn_version.h"

#ifndef QUARN_API
#define QUARN_API __attribute__((visibility("default")))
#endif

typedef unsigned char Byte;

// Status codes of every seal, open and key call.
enum {
  QUARN_OK = 0,
  QUARN_REJECTED = -9,         // not a container under this key
  QUARN_NO_KEY = -10,          // no library key set and none in QUARN_KEY_FILE
  QUARN_TOO_LARGE = -11,       // payload above QUARN_MAX_PAYLOAD
  QUARN_OUT_OF_MEMORY = -12,   // a working buffer could not be allocated
  QUARN_BAD_KEY_LENGTH = -13,  // a library key must be 16 bytes
  QUARN_BUFFER_TOO_SMALL = -14,  // out_capacity cannot hold the result
  QUARN_NULL_POINTER = -15,      // a null pointer where bytes or a result go
  QUARN_LENGTH_MISMATCH = -16,   // a sealer got more or fewer bytes than told
  QUARN_INCOMPLETE = -17,        // a stream is not that far yet (head, finish)
  QUARN_FINISHED = -18,          // the stream was finished before
  // quarn_sha256_many (sha256.h)
  QUARN_OVERLAP = -19,       // the digests overlap a message or an array
  QUARN_OUT_OF_RANGE = -20,  // a count or length beyond what a call takes
};
// The authenticated container's statuses are in authenticated.h.

// Every entry point refuses null pointers with QUARN_NULL_POINTER before it
// reads or writes anything: a null input with a non-zero length, a null
// output with a non-zero capacity, a null out-length where one is required,
// a null key or stream object. A null pointer with a length or capacity of
// 0 is allowed. c_compress_image's output is never empty, so it is never
// allowed to be null; c_decompress_image's null outdata holds nothing and is
// refused once the head shows a payload to write into it.

// Largest payload, and the container sizes that follow from the format.
#define QUARN_MAX_PAYLOAD UINT64_C(4294967132)
#define QUARN_CONTAINER_OVERHEAD 148
#define QUARN_MIN_CONTAINER 160

// The out-length parameter is a reference in C++ and, at the call level, the
// address of a uint64_t, which is how C and other languages pass it.
#ifdef __cplusplus
#include <vector>

class AES;  // aes.h; declared only, so that this header adds no cipher tables
#define QUARN_OUTLEN uint64_t&
extern "C" {
#else
#define QUARN_OUTLEN uint64_t*
#endif

// The statuses keep their declared type, `const int`; the qualifier has no
// effect, so the warning about it is silenced here only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-qualifiers"

// Seals inlen bytes at pixels (null allowed when inlen is 0) into
// `compressed`, which must hold quarn_sealed_size(inlen) bytes (inlen + 148
// rounded up to a multiple of 16), and stores the container length in outlen.
// Returns 0, -10, -11 or -12, or -15 when pixels (with inlen not 0),
// `compressed` or outlen is null; on failure neither `compressed` nor outlen
// is written.
QUARN_API const int c_compress_image(Byte* pixels, uint64_t inlen,
                                     Byte* compressed, QUARN_OUTLEN outlen);
// Opens the container of compressedlen bytes; `outdata` must hold
// quarn_opened_capacity(compressedlen) bytes. Returns 0 and the payload in
// outdata and its length in outlen, or -9, -10 or -12 with neither written,
// or -15 when `compressed` (with compressedlen not 0) or outlen is null, or
// outdata is null and the head gives a payload of one byte or more (a null
// outdata holds nothing: an empty payload opens into it).
// Input and output may be the same buffer for both calls.
QUARN_API const int c_decompress_image(Byte* compressed, uint64_t compressedlen,
                                       Byte* outdata, QUARN_OUTLEN outlen);
// Installs the 16-byte library key: 0, or -13 for any other length, or -15
// for a null key with a non-zero length (the key then stays as it was).
// Waits for running seals and opens to end.
QUARN_API const int c_set_library_key(const Byte* key, uint64_t keylen);

#pragma GCC diagnostic pop

// The version of the library loaded, e.g. "2.0.0"; QUARN_VERSION_STRING is
// the version of these headers.
QUARN_API const char* quarn_version(void);

// A short English sentence describing a status, or a fixed text for a value
// that is no status; never null. The text is static: do not free it.
QUARN_API const char* quarn_status_string(int status);

// Why the last look for a key found none, as a short English sentence: the
// reason the file named by QUARN_KEY_FILE gave no key on the latest seal or
// open that tried it (the variable is not set, the file does not exist, may
// not be read, is not a regular file, is over 1 KiB, does not hold exactly
// 32 hex digits, ...). Once a key is in place, or before any seal or open
// has looked, it says that instead. Never null; the text is static: do not
// free it. Any thread may call it at any time.
QUARN_API const char* quarn_key_problem(void);

// The container length for a payload of payload_len bytes, or 0 when the
// payload is above QUARN_MAX_PAYLOAD.
QUARN_API uint64_t quarn_sealed_size(uint64_t payload_len);

// The most payload bytes a container of container_len bytes can hold
// (container_len - 148), or 0 when no container has that length (it must be
// a multiple of 16, at least 160 and at most 2^32 - 16). Opening never writes
// more than this.
QUARN_API uint64_t quarn_opened_capacity(uint64_t container_len);

// Capacity-checked seal and open. They give the same statuses and the same
// bytes as c_compress_image and c_decompress_image, plus
// QUARN_BUFFER_TOO_SMALL when out_capacity bytes at `out` cannot hold the
// result: then only *out_len is written, with the number of bytes needed.
// A null `out` counts as a capacity of 0, so (NULL, 0) asks for the size; a
// null `out` with a non-zero capacity is QUARN_NULL_POINTER. Input and
// output may be the same buffer or overlap. On any other failure nothing is
// written, neither `out` nor *out_len. out_len may be null when the caller
// needs no length. No exception leaves them.
//
// quarn_seal seals len bytes at payload (null allowed when len is 0) and
// stores the container length in *out_len. Checks, in this order:
// QUARN_NULL_POINTER (payload null with len not 0, or out null with
// out_capacity not 0), QUARN_TOO_LARGE (len above QUARN_MAX_PAYLOAD),
// QUARN_BUFFER_TOO_SMALL (the size needed is quarn_sealed_size(len), known
// without a key), QUARN_NO_KEY, QUARN_OUT_OF_MEMORY.
QUARN_API int quarn_seal(const Byte* payload, uint64_t len, Byte* out,
                         uint64_t out_capacity, uint64_t* out_len);
// quarn_open opens the container of len bytes and stores the payload length
// in *out_len. Checks, in this order: QUARN_NULL_POINTER (as for
// quarn_seal), QUARN_REJECTED for a length no container has, QUARN_NO_KEY,
// QUARN_REJECTED for a head that does not decrypt to a container under this
// key, QUARN_BUFFER_TOO_SMALL (the size needed is the payload length the head
// gives, at most quarn_opened_capacity(len)), QUARN_OUT_OF_MEMORY. A size query
// thus needs the key, and a rejected container reports no size.
QUARN_API int quarn_open(const Byte* container, uint64_t len, Byte* out,
                         uint64_t out_capacity, uint64_t* out_len);

#ifdef __cplusplus
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-qualifiers"

// The process-wide cipher (AES-128) and the library key; aes_key is empty
// until a key is in place. Change the key only through set_library_key.
QUARN_API extern AES aes;
QUARN_API extern std::vector<unsigned char> aes_key;

// Replaces out_data with the container for the inlen bytes at pixels.
// Returns 0, -10 or -11, or -15 for null pixels with inlen not 0 (out_data
// then unchanged); allocation failures throw
// (out_data unchanged too). When out_data's capacity holds the container and
// its storage none of the payload, the container is written there and
// nothing is allocated, so a caller who passes the same vector on every
// call allocates only once.
QUARN_API const int compress_image(Byte* pixels, uint64_t inlen,
                                   std::vector<unsigned char>& out_data);
// Appends the payload of the container to pixels and returns 0, or returns
// -9 or -10 with pixels unchanged. A length that is not a multiple of 16 or
// of 2^32 bytes or more throws std::length_error, and allocation failures
// throw, pixels unchanged either way. pixels grows at most once per call.
// The container is taken by value: passing a vector the caller keeps copies
// it, which for a large container costs more than the open itself (a fresh
// allocation of its size, every page of it faulted in, then released); a
// caller done with its container passes std::move(container) and saves that.
QUARN_API const int decompress_image(std::vector<unsigned char> compressed,
                                     std::vector<unsigned char>& pixels);
// Installs the 16-byte library key; -13 for any other length.
QUARN_API const int set_library_key(std::vector<unsigned char> key);
// Lower-cases the NUL-terminated string s in place under the current locale.
QUARN_API void toLowerString(char* s);
#endif

#pragma GCC diagnostic pop

// Key objects and streams, and after them the authenticated container,
// which is sealed under the same key objects.
#include "quarn_keys.h"

#endif  // QUARN_COMPRESSOR_H
