// SPDX-License-Identifier: BSD-2-Clause
// The exported seal, open and key functions, C-callable and C++, the seals
// and opens under a key object, the size helpers, the version, and
// toLowerString. Each seal and open checks its arguments, sets up the
// cipher of the call and hands the bytes to the container code; a batch
// under a key object sets it up once and checks each item as its call would.
#include <cctype>
#include <vector>

#include "compressor.h"
#include "container/container_cipher.h"
#include "container/container_head.h"
#include "container/container_lengths.h"
#include "container/open.h"
#include "container/seal.h"
#include "entry_checks.h"
#include "keys/key_object.h"
#include "keys/library_key.h"
#include "platform/byte_ranges.h"
#include "platform/huge_pages.h"
#include "platform/secret_memory.h"

// The statuses are declared `const int`; see compressor.h.
#pragma GCC diagnostic ignored "-Wignored-qualifiers"

using quarn::detail::ContainerCipher;
using quarn::detail::ContainerKeyHold;
using quarn::detail::ContainerKeys;
using quarn::detail::containerLength;
using quarn::detail::growZeroed;
using quarn::detail::installLibraryKey;
using quarn::detail::kLibraryKeyBytes;
using quarn::detail::nullReference;
using quarn::detail::nullWithBytes;
using quarn::detail::openContainer;
using quarn::detail::OpenedHead;
using quarn::detail::openHead;
using quarn::detail::openInto;
using quarn::detail::OpenOutcome;
using quarn::detail::OpenOutput;
using quarn::detail::plausibleContainerLength;
using quarn::detail::rangesOverlap;
using quarn::detail::requireVectorContainerLength;
using quarn::detail::ScopedWipe;
using quarn::detail::sealInto;

namespace {

// Whether compress_image may write a container of `length` bytes into
// out_data's own storage: it has the room, and none of it holds payload
// bytes the seal has yet to read.
bool sealFitsInPlace(const std::vector<unsigned char>& out_data,
                     uint64_t length, const Byte* pixels, uint64_t inlen) {
  return length <= out_data.capacity() &&
         !rangesOverlap(out_data.data(), out_data.capacity(), pixels, inlen);
}

}  // namespace

const int compress_image(Byte* pixels, uint64_t inlen,
                         std::vector<unsigned char>& out_data) {
  if (nullWithBytes(pixels, inlen)) return QUARN_NULL_POINTER;
  if (inlen > QUARN_MAX_PAYLOAD) return QUARN_TOO_LARGE;
  ContainerKeyHold hold(nullptr);
  if (!hold.acquire()) return QUARN_NO_KEY;
  const ContainerCipher cipher(hold.keys());
  // The seal itself cannot fail now (its buffers never overlap), and a
  // resize within out_data's capacity allocates nothing, so out_data's own
  // storage may take the container. Otherwise only the new vector's
  // allocation can fail, before out_data is touched.
  const uint64_t length = containerLength(inlen);
  if (sealFitsInPlace(out_data, length, pixels, inlen)) {
    out_data.resize(length);
    sealInto(cipher, pixels, inlen, out_data.data());
    return QUARN_OK;
  }
  std::vector<unsigned char> container;
  growZeroed(container, length);
  sealInto(cipher, pixels, inlen, container.data());
  out_data.swap(container);
  return QUARN_OK;
}

const int decompress_image(std::vector<unsigned char> compressed,
                           std::vector<unsigned char>& pixels) {
  const uint64_t len = compressed.size();
  requireVectorContainerLength(len);
  if (!plausibleContainerLength(len)) return QUARN_REJECTED;
  ContainerKeyHold hold(nullptr);
  if (!hold.acquire()) return QUARN_NO_KEY;
  const ContainerCipher cipher(hold.keys());
  OpenedHead head;
  openHead(cipher, compressed.data(), len, head);
  if (!head.valid) return QUARN_REJECTED;
  // Only the growth of pixels can fail now, and a failed growth leaves it
  // as it was; the payload is then decrypted straight into it (the
  // container, a copy of the call's own, never overlaps it).
  const size_t before = pixels.size();
  growZeroed(pixels, before + head.payloadLength);
  openInto(cipher, compressed.data(), head, pixels.data() + before,
           head.payloadLength);
  return QUARN_OK;
}

const int set_library_key(std::vector<unsigned char> key) {
  const ScopedWipe keyCopy(key);
  return c_set_library_key(key.data(), key.size());
}

void toLowerString(char* s) {
  for (; *s; ++s)
    *s = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
}

// The C entry points let no exception through: the only thing that can
// throw beneath them is an allocation. The seals and the opens share one body
// each, under the library key (no keys given) or a key object's; the
// unchecked entry points pass a capacity no result exceeds. The pointers are
// checked before the bodies run.

namespace {

constexpr uint64_t kUncheckedCapacity = UINT64_MAX;

// What a seal checks before it needs the key: the payload's length, then
// the output's room; QUARN_OK when the seal may go ahead.
int sealRoom(uint64_t len, uint64_t capacity, uint64_t& outLen) {
  if (len > QUARN_MAX_PAYLOAD) return QUARN_TOO_LARGE;
  const uint64_t needed = containerLength(len);
  if (capacity < needed) {
    outLen = needed;
    return QUARN_BUFFER_TOO_SMALL;
  }
  return QUARN_OK;
}

// The seal once its room is known and the key held: only overlapping
// buffers' staging buffer can fail.
int sealHeld(const ContainerCipher& cipher, const Byte* payload, uint64_t len,
             Byte* out, uint64_t& outLen) {
  try {
    sealInto(cipher, payload, len, out);
    outLen = containerLength(len);
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

int sealChecked(const ContainerKeys* keys, const Byte* payload, uint64_t len,
                Byte* out, uint64_t capacity, uint64_t& outLen) {
  if (const int status = sealRoom(len, capacity, outLen)) return status;
  try {
    ContainerKeyHold hold(keys);
    if (!hold.acquire()) return QUARN_NO_KEY;
    return sealHeld(ContainerCipher(hold.keys()), payload, len, out, outLen);
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

// What a door reports when its output cannot hold the payload: the checked
// doors the size needed; c_decompress_image, whose only short output is a
// null one, the null pointer.
enum class ShortOutput { kSizeNeeded, kNullPointer };

// The open once the container's length is plausible and the key held: the
// head, the output's room, then the payload. In line in each door: a small
// open spends more on a call and its arguments than on this code.
[[gnu::always_inline]] inline int openHeld(
    const ContainerCipher& cipher, const Byte* container, uint64_t len,
    Byte* out, uint64_t capacity, uint64_t& outLen,
    ShortOutput shortOutput = ShortOutput::kSizeNeeded) {
  try {
    OpenedHead head;
    // An unchecked door's buffer is known to hold the payload, no more.
    const OpenOutput output = {out, capacity, capacity == kUncheckedCapacity};
    switch (openContainer(cipher, container, len, output, head)) {
      case OpenOutcome::kRefused:
        return QUARN_REJECTED;
      case OpenOutcome::kOutputShort:
        if (shortOutput == ShortOutput::kNullPointer) return QUARN_NULL_POINTER;
        outLen = head.payloadLength;
        return QUARN_BUFFER_TOO_SMALL;
      case OpenOutcome::kOpened:
        break;
    }
    outLen = head.payloadLength;
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

int openChecked(const ContainerKeys* keys, const Byte* container, uint64_t len,
                Byte* out, uint64_t capacity, uint64_t& outLen,
                ShortOutput shortOutput = ShortOutput::kSizeNeeded) {
  if (!plausibleContainerLength(len)) return QUARN_REJECTED;
  try {
    ContainerKeyHold hold(keys);
    if (!hold.acquire()) return QUARN_NO_KEY;
    return openHeld(ContainerCipher(hold.keys()), container, len, out, capacity,
                    outLen, shortOutput);
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

// The checked doors' pointers: the input and the output (a null output is a
// size query only with capacity 0).
bool nullArguments(const Byte* in, uint64_t len, const Byte* out,
                   uint64_t capacity) {
  return nullWithBytes(in, len) || nullWithBytes(out, capacity);
}

int sealWithCapacity(const ContainerKeys* keys, const Byte* payload,
                     uint64_t len, Byte* out, uint64_t capacity,
                     uint64_t* outLen) {
  if (nullArguments(payload, len, out, capacity)) return QUARN_NULL_POINTER;
  uint64_t unreported = 0;
  return sealChecked(keys, payload, len, out, capacity,
                     outLen ? *outLen : unreported);
}

int openWithCapacity(const ContainerKeys* keys, const Byte* container,
                     uint64_t len, Byte* out, uint64_t capacity,
                     uint64_t* outLen) {
  if (nullArguments(container, len, out, capacity)) return QUARN_NULL_POINTER;
  uint64_t unreported = 0;
  return openChecked(keys, container, len, out, capacity,
                     outLen ? *outLen : unreported);
}

}  // namespace

const int c_compress_image(Byte* pixels, uint64_t inlen, Byte* compressed,
                           uint64_t& outlen) {
  // Every container has bytes, so `compressed` is never allowed to be null.
  if (nullWithBytes(pixels, inlen) || !compressed || nullReference(&outlen))
    return QUARN_NULL_POINTER;
  return sealChecked(nullptr, pixels, inlen, compressed, kUncheckedCapacity,
                     outlen);
}

const int c_decompress_image(Byte* compressed, uint64_t compressedlen,
                             Byte* outdata, uint64_t& outlen) {
  if (nullWithBytes(compressed, compressedlen) || nullReference(&outlen))
    return QUARN_NULL_POINTER;
  // A null outdata holds nothing: the head decides whether that is enough.
  return openChecked(nullptr, compressed, compressedlen, outdata,
                     outdata ? kUncheckedCapacity : 0, outlen,
                     ShortOutput::kNullPointer);
}

int quarn_seal(const Byte* payload, uint64_t len, Byte* out,
               uint64_t out_capacity, uint64_t* out_len) {
  return sealWithCapacity(nullptr, payload, len, out, out_capacity, out_len);
}

int quarn_open(const Byte* container, uint64_t len, Byte* out,
               uint64_t out_capacity, uint64_t* out_len) {
  return openWithCapacity(nullptr, container, len, out, out_capacity, out_len);
}

int quarn_seal_with(const quarn_key* key, const Byte* payload, uint64_t len,
                    Byte* out, uint64_t out_capacity, uint64_t* out_len) {
  if (!key) return QUARN_NULL_POINTER;
  return sealWithCapacity(&key->keys, payload, len, out, out_capacity, out_len);
}

int quarn_open_with(const quarn_key* key, const Byte* container, uint64_t len,
                    Byte* out, uint64_t out_capacity, uint64_t* out_len) {
  if (!key) return QUARN_NULL_POINTER;
  return openWithCapacity(&key->keys, container, len, out, out_capacity,
                          out_len);
}

// ---- Batches under one key object ----
//
// The key object's cipher is set up once for the whole batch; each item then
// runs the body of its single call after the same pointer checks.

namespace {

// A batch's arrays: all but the out-lengths are required when it has items.
bool nullBatchArrays(uint64_t count, const void* ins, const void* lens,
                     const void* outs, const void* capacities,
                     const void* statuses) {
  return count && (!ins || !lens || !outs || !capacities || !statuses);
}

// Runs `item` on each item in index order and stores its status; returns
// the first status that is not QUARN_OK. An item's arguments are read just
// before it runs, as a separate call would get them, so that what an
// earlier item wrote over them counts.
template <class Item>
int eachItem(uint64_t count, const Byte* const* ins, const uint64_t* lens,
             Byte* const* outs, const uint64_t* capacities, uint64_t* outLens,
             int* statuses, Item item) {
  int first = QUARN_OK;
  for (uint64_t i = 0; i < count; ++i) {
    const Byte* in = ins[i];
    const uint64_t len = lens[i];
    Byte* out = outs[i];
    const uint64_t capacity = capacities[i];
    uint64_t unreported = 0;
    const int status =
        nullArguments(in, len, out, capacity)
            ? QUARN_NULL_POINTER
            : item(in, len, out, capacity, outLens ? outLens[i] : unreported);
    statuses[i] = status;
    if (first == QUARN_OK) first = status;
  }
  return first;
}

}  // namespace

int quarn_seal_many_with(const quarn_key* key, uint64_t count,
                         const Byte* const* payloads, const uint64_t* lens,
                         Byte* const* outs, const uint64_t* out_capacities,
                         uint64_t* out_lens, int* statuses) {
  if (!key ||
      nullBatchArrays(count, payloads, lens, outs, out_capacities, statuses))
    return QUARN_NULL_POINTER;
  const ContainerCipher cipher(key->keys);
  return eachItem(count, payloads, lens, outs, out_capacities, out_lens,
                  statuses,
                  [&cipher](const Byte* payload, uint64_t len, Byte* out,
                            uint64_t capacity, uint64_t& outLen) -> int {
                    if (const int status = sealRoom(len, capacity, outLen))
                      return status;
                    return sealHeld(cipher, payload, len, out, outLen);
                  });
}

int quarn_open_many_with(const quarn_key* key, uint64_t count,
                         const Byte* const* containers, const uint64_t* lens,
                         Byte* const* outs, const uint64_t* out_capacities,
                         uint64_t* out_lens, int* statuses) {
  if (!key ||
      nullBatchArrays(count, containers, lens, outs, out_capacities, statuses))
    return QUARN_NULL_POINTER;
  const ContainerCipher cipher(key->keys);
  return eachItem(
      count, containers, lens, outs, out_capacities, out_lens, statuses,
      [&cipher](const Byte* container, uint64_t len, Byte* out,
                uint64_t capacity, uint64_t& outLen) -> int {
        if (!plausibleContainerLength(len)) return QUARN_REJECTED;
        return openHeld(cipher, container, len, out, capacity, outLen);
      });
}

uint64_t quarn_sealed_size(uint64_t payload_len) {
  return payload_len > QUARN_MAX_PAYLOAD ? 0 : containerLength(payload_len);
}

uint64_t quarn_opened_capacity(uint64_t container_len) {
  return plausibleContainerLength(container_len)
             ? container_len - QUARN_CONTAINER_OVERHEAD
             : 0;
}

const char* quarn_version(void) { return QUARN_VERSION_STRING; }

const int c_set_library_key(const Byte* key, uint64_t keylen) {
  if (nullWithBytes(key, keylen)) return QUARN_NULL_POINTER;
  if (keylen != kLibraryKeyBytes) return QUARN_BAD_KEY_LENGTH;
  installLibraryKey(key);
  return QUARN_OK;
}
