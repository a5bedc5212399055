// SPDX-License-Identifier: BSD-2-Clause
// The authenticated container: the public chunked-encryption format
// Cobblestone-128 (c2sp.org/chunked-encryption, version 1, with HKDF-Expand
// over HMAC-SHA-512 and AES-128-GCM), beside the v03 container of
// compressor.h, never in its place. compressor.h includes this header.
//
// A message is a 24-byte random salt, a 32-byte commitment to the key, and
// the payload cut into chunks of 16384 bytes, each sealed with AES-128-GCM
// and followed by its 16-byte tag; the last chunk is always shorter than
// 16384 bytes and may be empty. The chunk keys are derived per message from
// the 16-byte key (the same key objects as v03's, quarn_keys.h), the salt
// and the caller's context: bytes that must be given again to open, such as
// a file name or a purpose, so that a message moved to another place does
// not open there. An open checks the commitment before any chunk and each
// chunk's tag before any of its plaintext comes out: a wrong key, any
// changed, swapped, repeated or missing chunk and another context are
// refused. docs/container.md says when to use which container; one key
// should not serve both.
//
// The calls follow the rules of quarn_keys.h: a status for every call,
// QUARN_NULL_POINTER first (a null key, stream or read function; a null
// context, input or output with a non-zero length or capacity; a null
// out-length where one is required), a short output capacity gives
// QUARN_BUFFER_TOO_SMALL with only *out_len written (the size needed), and
// no exception leaves them. Keys and streams take no lock; a stream serves
// one call at a time. Input and output may overlap (overlapping input is
// copied aside first, which may give QUARN_OUT_OF_MEMORY).
#ifndef QUARN_AUTHENTICATED_H
#define QUARN_AUTHENTICATED_H

#include "compressor.h"

// The statuses of the authenticated container, numbered apart from those
// of compressor.h. A differing context is a mismatch of the commitment, so
// it gives QUARN_AUTHENTICATION_FAILED too.
enum {
  // The commitment or a chunk's tag did not match: another key, another
  // context, or a changed, swapped or repeated chunk.
  QUARN_AUTHENTICATION_FAILED = -30,
  // The message ends before its final chunk: it was cut at a chunk's end.
  QUARN_TRUNCATED = -31,
  // Bytes follow the message's final chunk.
  QUARN_EXTENDED = -32,
  // The caller's read function (quarn_open_authenticated_range) failed.
  QUARN_READ_FAILED = -33,
  // The system gave no random bytes for a salt (getrandom failed).
  QUARN_NO_RANDOMNESS = -34,
};
// Lengths no message has (below 56 bytes, or 1 to 15 bytes past a chunk's
// end) give QUARN_REJECTED, as for the v03 container.

// The format's sizes.
#define QUARN_AUTHENTICATED_OVERHEAD 56  // salt and commitment
#define QUARN_AUTHENTICATED_CHUNK 16384  // plaintext bytes of a full chunk
#define QUARN_AUTHENTICATED_TAG 16       // after every chunk
// The largest payload: 2^38 chunks, the last of them short.
#define QUARN_AUTHENTICATED_MAX_PAYLOAD ((UINT64_C(1) << 52) - 1)

// The most bytes one streaming call writes, for callers with fixed buffers.
#define QUARN_AUTHENTICATED_SEALER_UPDATE_MAX(len) \
  (QUARN_AUTHENTICATED_OVERHEAD + ((len) + 16383) / 16384 * 16400)
#define QUARN_AUTHENTICATED_SEALER_FINISH_MAX \
  (QUARN_AUTHENTICATED_OVERHEAD + 16383 + QUARN_AUTHENTICATED_TAG)
#define QUARN_AUTHENTICATED_OPENER_UPDATE_MAX(len) \
  (((len) + 16399) / 16400 * 16384)
#define QUARN_AUTHENTICATED_OPENER_FINISH_MAX 16383

#ifdef __cplusplus
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#endif

typedef struct quarn_authenticated_sealer quarn_authenticated_sealer;
typedef struct quarn_authenticated_opener quarn_authenticated_opener;

// ---- Sizes ----

// The message length for a payload of payload_len bytes: 56, the payload,
// and 16 per chunk (payload_len / 16384 + 1 chunks); 0 above
// QUARN_AUTHENTICATED_MAX_PAYLOAD.
QUARN_API uint64_t quarn_authenticated_sealed_size(uint64_t payload_len);
// The payload length of a message of container_len bytes, which its length
// alone gives; 0 also when no whole message has that length (the lengths
// quarn_open_authenticated refuses with QUARN_REJECTED or QUARN_TRUNCATED).
// Opening never writes more than this.
QUARN_API uint64_t quarn_authenticated_opened_capacity(uint64_t container_len);

// ---- One call ----

// Seals len bytes at payload under the key and the context_len bytes of
// context (null allowed when 0), with a fresh random salt from the system
// (getrandom), and stores the message length in *out_len (out_len may be
// null). Checks, in this order: QUARN_NULL_POINTER, QUARN_TOO_LARGE (len
// above QUARN_AUTHENTICATED_MAX_PAYLOAD), QUARN_BUFFER_TOO_SMALL (the size
// needed is quarn_authenticated_sealed_size(len)), QUARN_NO_RANDOMNESS,
// QUARN_OUT_OF_MEMORY. On a failure nothing is written but *out_len as
// said.
QUARN_API int quarn_seal_authenticated(const quarn_key* key,
                                       const Byte* context,
                                       uint64_t context_len,
                                       const Byte* payload, uint64_t len,
                                       Byte* out, uint64_t out_capacity,
                                       uint64_t* out_len);
// Opens the message of len bytes and stores the payload length in *out_len
// (out_len may be null). Checks, in this order: QUARN_NULL_POINTER,
// QUARN_REJECTED (under 56 bytes), QUARN_BUFFER_TOO_SMALL (the size needed
// is quarn_authenticated_opened_capacity(len), known from the length
// alone), QUARN_OUT_OF_MEMORY; then the verdict on the bytes, in the order
// an opener meets it: QUARN_AUTHENTICATION_FAILED for the commitment
// (another key or context), then what the length says (QUARN_REJECTED for
// a length no message has, QUARN_TRUNCATED for one that ends at a chunk's
// end), then the chunks in order (QUARN_AUTHENTICATION_FAILED, or
// QUARN_EXTENDED when the chunk that failed opens as a final chunk with
// bytes after it). An opener given the same bytes in any pieces ends with
// the same status. Every chunk is authenticated before its plaintext is
// written; on a failure `out` holds no plaintext (what was written of it is
// zeroed) and *out_len is not set.
QUARN_API int quarn_open_authenticated(const quarn_key* key,
                                       const Byte* context,
                                       uint64_t context_len,
                                       const Byte* container, uint64_t len,
                                       Byte* out, uint64_t out_capacity,
                                       uint64_t* out_len);

// ---- In pieces ----

// A sealer under a copy of the key and the context, with a fresh salt; no
// length is needed. QUARN_NULL_POINTER, QUARN_NO_RANDOMNESS,
// QUARN_OUT_OF_MEMORY. Freed with
// quarn_authenticated_sealer_free.
QUARN_API int quarn_authenticated_sealer_new(const quarn_key* key,
                                             const Byte* context,
                                             uint64_t context_len,
                                             quarn_authenticated_sealer** out);
// Takes the next len payload bytes and writes what they complete: the salt
// and commitment on the first call, then each full chunk with its tag. At
// most QUARN_AUTHENTICATED_SEALER_UPDATE_MAX(len) bytes; their number in
// *out_len (required). QUARN_NULL_POINTER, QUARN_FINISHED,
// QUARN_TOO_LARGE (past QUARN_AUTHENTICATED_MAX_PAYLOAD: the sealer fails,
// and gives that status from then on), QUARN_BUFFER_TOO_SMALL,
// QUARN_OUT_OF_MEMORY.
QUARN_API int quarn_authenticated_sealer_update(
    quarn_authenticated_sealer* sealer, const Byte* in, uint64_t len, Byte* out,
    uint64_t out_capacity, uint64_t* out_len);
// Writes the final chunk with its tag (and the salt and commitment if no
// update wrote them): at most QUARN_AUTHENTICATED_SEALER_FINISH_MAX bytes,
// their number in *out_len (required). The message is then complete.
// QUARN_NULL_POINTER, the sealer's failure, QUARN_FINISHED,
// QUARN_BUFFER_TOO_SMALL.
QUARN_API int quarn_authenticated_sealer_finish(
    quarn_authenticated_sealer* sealer, Byte* out, uint64_t out_capacity,
    uint64_t* out_len);
// Wipes and frees a sealer, finished or not; null is allowed.
QUARN_API void quarn_authenticated_sealer_free(
    quarn_authenticated_sealer* sealer);

// An opener under a copy of the key and the context. QUARN_NULL_POINTER,
// QUARN_OUT_OF_MEMORY. Freed with quarn_authenticated_opener_free.
QUARN_API int quarn_authenticated_opener_new(const quarn_key* key,
                                             const Byte* context,
                                             uint64_t context_len,
                                             quarn_authenticated_opener** out);
// Takes the next len message bytes and writes the plaintext of each chunk
// they complete once its tag has matched: only authenticated plaintext
// comes out, chunk by chunk, in order. At most
// QUARN_AUTHENTICATED_OPENER_UPDATE_MAX(len) bytes; their number in
// *out_len (required). QUARN_NULL_POINTER, QUARN_AUTHENTICATION_FAILED (the
// commitment, once the first 56 bytes are in, or a full chunk's tag),
// QUARN_REJECTED (more bytes than the largest message), QUARN_FINISHED,
// QUARN_BUFFER_TOO_SMALL, QUARN_OUT_OF_MEMORY.
//
// A refusal stands: the call that meets it still writes, and counts in
// *out_len, the plaintext of the chunks before the refused one (past them
// `out` may hold zeros), so that
// what comes out never depends on how the input was split; every later
// call gives the same status and writes nothing, but counts the bytes it
// is given, so that quarn_authenticated_opener_finish gives the verdict
// quarn_open_authenticated gives on the same bytes. What came out is the
// payload's beginning, every byte of it authentic and in its place;
// whether it is the whole payload is known only when
// quarn_authenticated_opener_finish returns QUARN_OK.
QUARN_API int quarn_authenticated_opener_update(
    quarn_authenticated_opener* opener, const Byte* in, uint64_t len, Byte* out,
    uint64_t out_capacity, uint64_t* out_len);
// Ends the message: authenticates the final chunk and writes its plaintext,
// at most QUARN_AUTHENTICATED_OPENER_FINISH_MAX bytes, their number in
// *out_len (required). QUARN_OK when the bytes given were one whole
// message; else the verdict quarn_open_authenticated gives on them
// (QUARN_REJECTED, QUARN_AUTHENTICATION_FAILED, QUARN_TRUNCATED,
// QUARN_EXTENDED, with *out_len 0 and nothing but zeros written), which
// every later call gives too. QUARN_NULL_POINTER,
// QUARN_FINISHED (finished before), QUARN_BUFFER_TOO_SMALL.
QUARN_API int quarn_authenticated_opener_finish(
    quarn_authenticated_opener* opener, Byte* out, uint64_t out_capacity,
    uint64_t* out_len);
// Wipes and frees an opener, finished or not; null is allowed.
QUARN_API void quarn_authenticated_opener_free(
    quarn_authenticated_opener* opener);

// ---- A range ----

// Reads len bytes of the message at offset into out: 0 when all of them
// were read, anything else when they could not be (the open then gives
// QUARN_READ_FAILED). `source` is the caller's, passed through.
typedef int (*quarn_read_at)(void* source, uint64_t offset, Byte* out,
                             uint64_t len);

// Opens the payload bytes [offset, offset + len) of a message of
// container_len bytes that read_at reads, reading and authenticating only
// the commitment and the chunks that hold them, and stores their number in
// *out_len (required): len, or fewer where the payload ends first (none
// from offset on). A range that reaches into the final chunk, or past the
// payload's end, first reads and authenticates the final chunk, so that
// the end is the message's own. Checks, in this order: QUARN_NULL_POINTER,
// QUARN_REJECTED (container_len under 56), QUARN_BUFFER_TOO_SMALL (the size
// needed is that number of bytes, from container_len), QUARN_OUT_OF_MEMORY;
// then QUARN_READ_FAILED whenever a read fails, and the verdict in the
// order of quarn_open_authenticated (the commitment, what container_len
// says, the chunks read). On a failure `out` holds no plaintext and
// *out_len is written only for QUARN_BUFFER_TOO_SMALL.
QUARN_API int quarn_open_authenticated_range(
    const quarn_key* key, const Byte* context, uint64_t context_len,
    quarn_read_at read_at, void* source, uint64_t container_len,
    uint64_t offset, uint64_t len, Byte* out, uint64_t out_capacity,
    uint64_t* out_len);

#ifdef __cplusplus
}

// C++: owning types and vector forms over the calls above. The vector forms
// throw quarn::Error (quarn_keys.h) for a failing status; the forms with
// buffers return the status.
namespace quarn {

// The message of `payload` under the key and the context, as a new vector.
inline std::vector<unsigned char> sealAuthenticated(
    const Key& key, const std::vector<unsigned char>& payload,
    const std::vector<unsigned char>& context = {}) {
  std::vector<unsigned char> out(
      quarn_authenticated_sealed_size(payload.size()));
  if (out.empty()) Error::check(QUARN_TOO_LARGE);
  uint64_t n = 0;
  Error::check(quarn_seal_authenticated(
      key.get(), context.data(), context.size(), payload.data(), payload.size(),
      out.data(), out.size(), &n));
  return out;
}

// The payload of a message under the key and the context, as a new vector.
inline std::vector<unsigned char> openAuthenticated(
    const Key& key, const std::vector<unsigned char>& container,
    const std::vector<unsigned char>& context = {}) {
  std::vector<unsigned char> out(
      quarn_authenticated_opened_capacity(container.size()));
  uint64_t n = 0;
  Error::check(quarn_open_authenticated(
      key.get(), context.data(), context.size(), container.data(),
      container.size(), out.data(), out.size(), &n));
  return out;
}

// Reads `length` bytes of the message at `offset` into `out`; false when it
// cannot.
using ReadAt =
    std::function<bool(uint64_t offset, unsigned char* out, uint64_t length)>;

// The payload bytes [offset, offset + length) of a message of
// containerLength bytes that `read` reads (fewer where the payload ends
// first), as a new vector.
inline std::vector<unsigned char> openAuthenticatedRange(
    const Key& key, const ReadAt& read, uint64_t containerLength,
    uint64_t offset, uint64_t length,
    const std::vector<unsigned char>& context = {}) {
  const quarn_read_at trampoline = [](void* source, uint64_t at, Byte* into,
                                      uint64_t n) -> int {
    try {
      return (*static_cast<const ReadAt*>(source))(at, into, n) ? 0 : 1;
    } catch (...) {
      return 1;  // no exception crosses the library
    }
  };
  void* source = const_cast<ReadAt*>(&read);
  uint64_t n = 0;
  const int asked = quarn_open_authenticated_range(
      key.get(), context.data(), context.size(), trampoline, source,
      containerLength, offset, length, nullptr, 0, &n);
  if (asked != QUARN_BUFFER_TOO_SMALL) {
    Error::check(asked);
    return {};
  }
  std::vector<unsigned char> out(n);
  Error::check(quarn_open_authenticated_range(
      key.get(), context.data(), context.size(), trampoline, source,
      containerLength, offset, length, out.data(), out.size(), &n));
  return out;
}

// The same over a message in memory.
inline std::vector<unsigned char> openAuthenticatedRange(
    const Key& key, const std::vector<unsigned char>& container,
    uint64_t offset, uint64_t length,
    const std::vector<unsigned char>& context = {}) {
  const ReadAt read = [&](uint64_t at, unsigned char* into, uint64_t n) {
    if (at > container.size() || n > container.size() - at) return false;
    std::memcpy(into, container.data() + at, n);
    return true;
  };
  return openAuthenticatedRange(key, read, container.size(), offset, length,
                                context);
}

// Runs `call` into `most` bytes of room at the end of `out` and keeps what
// it wrote; throws quarn::Error for a failing status, `out` as it was.
namespace authenticated_detail {

template <class Call>
void appendTo(std::vector<unsigned char>& out, uint64_t most, Call call) {
  const size_t before = out.size();
  out.resize(before + most);
  uint64_t n = 0;
  const int status = call(out.data() + before, most, &n);
  out.resize(before + (status == QUARN_OK ? n : 0));
  Error::check(status);
}

}  // namespace authenticated_detail

// A sealer of the authenticated container: movable, not copyable; one call
// at a time.
class AuthenticatedSealer {
 public:
  explicit AuthenticatedSealer(const Key& key,
                               const std::vector<unsigned char>& context = {}) {
    quarn_authenticated_sealer* s = nullptr;
    Error::check(quarn_authenticated_sealer_new(key.get(), context.data(),
                                                context.size(), &s));
    sealer_.reset(s);
  }

  int update(const Byte* in, uint64_t len, Byte* out, uint64_t capacity,
             uint64_t* outLen) noexcept {
    return quarn_authenticated_sealer_update(sealer_.get(), in, len, out,
                                             capacity, outLen);
  }
  int finish(Byte* out, uint64_t capacity, uint64_t* outLen) noexcept {
    return quarn_authenticated_sealer_finish(sealer_.get(), out, capacity,
                                             outLen);
  }
  // Append the message bytes to `out`.
  void update(const Byte* in, size_t len, std::vector<unsigned char>& out) {
    authenticated_detail::appendTo(
        out, QUARN_AUTHENTICATED_SEALER_UPDATE_MAX(uint64_t{len}),
        [&](Byte* o, uint64_t c, uint64_t* n) {
          return update(in, len, o, c, n);
        });
  }
  void finish(std::vector<unsigned char>& out) {
    authenticated_detail::appendTo(
        out, QUARN_AUTHENTICATED_SEALER_FINISH_MAX,
        [&](Byte* o, uint64_t c, uint64_t* n) { return finish(o, c, n); });
  }

 private:
  struct Free {
    void operator()(quarn_authenticated_sealer* s) const noexcept {
      quarn_authenticated_sealer_free(s);
    }
  };
  std::unique_ptr<quarn_authenticated_sealer, Free> sealer_;
};

// An opener of the authenticated container: movable, not copyable; one
// call at a time. update() appends only authenticated plaintext; finish()
// throws unless the bytes were one whole message.
class AuthenticatedOpener {
 public:
  explicit AuthenticatedOpener(const Key& key,
                               const std::vector<unsigned char>& context = {}) {
    quarn_authenticated_opener* o = nullptr;
    Error::check(quarn_authenticated_opener_new(key.get(), context.data(),
                                                context.size(), &o));
    opener_.reset(o);
  }

  int update(const Byte* in, uint64_t len, Byte* out, uint64_t capacity,
             uint64_t* outLen) noexcept {
    return quarn_authenticated_opener_update(opener_.get(), in, len, out,
                                             capacity, outLen);
  }
  int finish(Byte* out, uint64_t capacity, uint64_t* outLen) noexcept {
    return quarn_authenticated_opener_finish(opener_.get(), out, capacity,
                                             outLen);
  }
  // Append the payload bytes to `out`.
  void update(const Byte* in, size_t len, std::vector<unsigned char>& out) {
    authenticated_detail::appendTo(
        out, QUARN_AUTHENTICATED_OPENER_UPDATE_MAX(uint64_t{len}),
        [&](Byte* o, uint64_t c, uint64_t* n) {
          return update(in, len, o, c, n);
        });
  }
  void finish(std::vector<unsigned char>& out) {
    authenticated_detail::appendTo(
        out, QUARN_AUTHENTICATED_OPENER_FINISH_MAX,
        [&](Byte* o, uint64_t c, uint64_t* n) { return finish(o, c, n); });
  }

 private:
  struct Free {
    void operator()(quarn_authenticated_opener* o) const noexcept {
      quarn_authenticated_opener_free(o);
    }
  };
  std::unique_ptr<quarn_authenticated_opener, Free> opener_;
};

}  // namespace quarn
#endif

#endif  // QUARN_AUTHENTICATED_H
