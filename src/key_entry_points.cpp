// SPDX-License-Identifier: BSD-2-Clause
// The exported key objects and streams: quarn_key_*, quarn_sealer_* and
// quarn_opener_*. Each call checks its pointers, then the stream's state,
// then the sizes, and only then hands bytes to the container's streams
// (container/seal_stream.h, container/open_stream.h). Key objects and
// streams live in slots of secret pages (platform/secret_pages.h); a stream
// keeps its own copy of the key.
#include <utility>

#include "compressor.h"
#include "container/container_cipher.h"
#include "container/container_lengths.h"
#include "container/open_stream.h"
#include "container/seal_stream.h"
#include "entry_checks.h"
#include "kernels/aes/aes_sizes.h"
#include "keys/key_object.h"
#include "keys/library_key.h"
#include "platform/scratch_registers.h"
#include "platform/secret_pages.h"
#include "separate_input.h"

using quarn::detail::clearVectorRegisters;
using quarn::detail::ContainerCipher;
using quarn::detail::containerKernels;
using quarn::detail::deleteSecret;
using quarn::detail::expandContainerKey;
using quarn::detail::kLengthBlocksAt;
using quarn::detail::kLengthBlocksBytes;
using quarn::detail::kLibraryKeyBytes;
using quarn::detail::LibraryKeyHold;
using quarn::detail::newSecret;
using quarn::detail::nullStreamArguments;
using quarn::detail::nullWithBytes;
using quarn::detail::OpenStream;
using quarn::detail::outputTooSmall;
using quarn::detail::SealStream;
using quarn::detail::streamState;
using quarn::detail::withSeparateInput;

struct quarn_sealer {
  quarn_sealer(const quarn_key& k, uint64_t payloadLength)
      : key(k), stream(payloadLength) {}
  quarn_sealer(const quarn_key& k, SealStream::UnknownLength unknown)
      : key(k), stream(unknown) {}

  quarn_key key;
  SealStream stream;
  int failure = QUARN_OK;  // once set, every later call gives it
  bool finished = false;
};

struct quarn_opener {
  explicit quarn_opener(const quarn_key& k) : key(k) {}

  quarn_key key;
  OpenStream stream;
  int failure = QUARN_OK;  // once set, every later call gives it
  bool finished = false;
};

namespace {

// A copy of a key object, or nothing when its pages cannot be had. The copy
// runs through the vector registers, which are cleared after it.
template <class Object, class... Args>
Object* newWithKeyCopy(Args&&... args) {
  Object* object = newSecret<Object>(std::forward<Args>(args)...);
  clearVectorRegisters();
  return object;
}

bool libraryKeyInPlace() { return LibraryKeyHold().acquire(); }

// Copies the library key into k; false when none is in place. The copy
// runs through the vector registers, which are cleared after it.
bool copyLibraryKey(quarn_key& k) {
  LibraryKeyHold hold;
  if (!hold.acquire()) return false;
  k.keys = *hold.keys();
  clearVectorRegisters();
  return true;
}

}  // namespace

// ---- Key objects ----

int quarn_key_new(const Byte* key, uint64_t keylen, quarn_key** out) {
  if (!out || nullWithBytes(key, keylen)) return QUARN_NULL_POINTER;
  if (keylen != kLibraryKeyBytes) return QUARN_BAD_KEY_LENGTH;
  try {
    containerKernels();
    quarn_key* k = newSecret<quarn_key>();
    if (!k) return QUARN_OUT_OF_MEMORY;
    expandContainerKey(key, k->keys);
    *out = k;
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

int quarn_key_from_library(quarn_key** out) {
  if (!out) return QUARN_NULL_POINTER;
  try {
    // The key's slot is taken, and given back, with no hold on the library
    // key: a fork waits for both locks, so no call may wait for one while
    // it holds the other. The first look keeps "no key" ahead of "no
    // memory".
    if (!libraryKeyInPlace()) return QUARN_NO_KEY;
    quarn_key* k = newSecret<quarn_key>();
    if (!k) return QUARN_OUT_OF_MEMORY;
    if (!copyLibraryKey(*k)) {
      deleteSecret(k);
      return QUARN_NO_KEY;  // forgotten since the first look
    }
    *out = k;
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

void quarn_key_free(quarn_key* key) { deleteSecret(key); }

// ---- Sealing in pieces ----

int quarn_sealer_new(const quarn_key* key, uint64_t payload_len,
                     quarn_sealer** out) {
  if (!key || !out) return QUARN_NULL_POINTER;
  if (payload_len > QUARN_MAX_PAYLOAD) return QUARN_TOO_LARGE;
  quarn_sealer* s = newWithKeyCopy<quarn_sealer>(*key, payload_len);
  if (!s) return QUARN_OUT_OF_MEMORY;
  *out = s;
  return QUARN_OK;
}

int quarn_sealer_update(quarn_sealer* sealer, const Byte* in, uint64_t len,
                        Byte* out, uint64_t out_capacity, uint64_t* out_len) {
  if (nullStreamArguments(sealer, in, len, out, out_capacity, out_len))
    return QUARN_NULL_POINTER;
  if (const int state = streamState(*sealer)) return state;
  if (len > sealer->stream.remaining())
    return sealer->failure = sealer->stream.lengthKnown()
                                 ? QUARN_LENGTH_MISMATCH
                                 : QUARN_TOO_LARGE;
  const uint64_t needed = sealer->stream.updateBytes(len);
  if (outputTooSmall(out_capacity, needed, out_len))
    return QUARN_BUFFER_TOO_SMALL;
  try {
    const ContainerCipher cipher(sealer->key.keys);
    *out_len = withSeparateInput(in, len, out, needed, [&](const Byte* from) {
      return sealer->stream.update(cipher, from, len, out);
    });
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

int quarn_sealer_finish(quarn_sealer* sealer, Byte* out, uint64_t out_capacity,
                        uint64_t* out_len) {
  if (nullStreamArguments(sealer, nullptr, 0, out, out_capacity, out_len))
    return QUARN_NULL_POINTER;
  if (const int state = streamState(*sealer)) return state;
  if (sealer->stream.lengthKnown() && sealer->stream.remaining() != 0)
    return sealer->failure = QUARN_LENGTH_MISMATCH;
  const uint64_t needed = sealer->stream.finishBytes();
  if (outputTooSmall(out_capacity, needed, out_len))
    return QUARN_BUFFER_TOO_SMALL;
  try {
    const ContainerCipher cipher(sealer->key.keys);
    *out_len = sealer->stream.finish(cipher, out);
    sealer->finished = true;
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

void quarn_sealer_free(quarn_sealer* sealer) { deleteSecret(sealer); }

int quarn_sealer_new_unsized(const quarn_key* key, quarn_sealer** out) {
  if (!key || !out) return QUARN_NULL_POINTER;
  quarn_sealer* s =
      newWithKeyCopy<quarn_sealer>(*key, SealStream::UnknownLength{});
  if (!s) return QUARN_OUT_OF_MEMORY;
  *out = s;
  return QUARN_OK;
}

int quarn_sealer_length_blocks(const quarn_sealer* sealer, Byte* out,
                               uint64_t out_capacity, uint64_t* out_len,
                               uint64_t* offset) {
  if (nullStreamArguments(sealer, nullptr, 0, out, out_capacity, out_len) ||
      !offset)
    return QUARN_NULL_POINTER;
  if (sealer->failure != QUARN_OK) return sealer->failure;
  if (!sealer->finished) return QUARN_INCOMPLETE;
  if (outputTooSmall(out_capacity, kLengthBlocksBytes, out_len))
    return QUARN_BUFFER_TOO_SMALL;
  try {
    const ContainerCipher cipher(sealer->key.keys);
    sealer->stream.lengthBlocks(cipher, out);
    *out_len = kLengthBlocksBytes;
    *offset = kLengthBlocksAt;
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

// ---- Opening in pieces ----

int quarn_opener_new(const quarn_key* key, quarn_opener** out) {
  if (!key || !out) return QUARN_NULL_POINTER;
  quarn_opener* o = newWithKeyCopy<quarn_opener>(*key);
  if (!o) return QUARN_OUT_OF_MEMORY;
  *out = o;
  return QUARN_OK;
}

int quarn_opener_update(quarn_opener* opener, const Byte* in, uint64_t len,
                        Byte* out, uint64_t out_capacity, uint64_t* out_len) {
  if (nullStreamArguments(opener, in, len, out, out_capacity, out_len))
    return QUARN_NULL_POINTER;
  if (const int state = streamState(*opener)) return state;
  try {
    const ContainerCipher cipher(opener->key.keys);
    OpenStream::Piece piece;
    if (!opener->stream.accepts(cipher, in, len, piece))
      return opener->failure = QUARN_REJECTED;
    const uint64_t needed = piece.payloadBytes;
    if (outputTooSmall(out_capacity, needed, out_len))
      return QUARN_BUFFER_TOO_SMALL;
    *out_len = withSeparateInput(in, len, out, needed, [&](const Byte* from) {
      return opener->stream.update(cipher, piece, from, len, out);
    });
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

int quarn_opener_payload_length(const quarn_opener* opener,
                                uint64_t* payload_len) {
  if (!opener || !payload_len) return QUARN_NULL_POINTER;
  if (opener->failure != QUARN_OK) return opener->failure;
  if (!opener->stream.headKnown()) return QUARN_INCOMPLETE;
  *payload_len = opener->stream.payloadLength();
  return QUARN_OK;
}

int quarn_opener_finish(quarn_opener* opener) {
  if (!opener) return QUARN_NULL_POINTER;
  if (const int state = streamState(*opener)) return state;
  if (!opener->stream.complete()) return opener->failure = QUARN_REJECTED;
  opener->finished = true;
  return QUARN_OK;
}

void quarn_opener_free(quarn_opener* opener) { deleteSecret(opener); }
