// The exported seal, open and key functions, C-callable and C++, the size
// helpers, the version, and toLowerString. Each seal and open checks its
// arguments, sets up the cipher of the call and hands the bytes to the
// container code.
#include <cctype>
#include <vector>

#include "compressor.h"
#include "container.h"
#include "platform/huge_pages.h"
#include "library_key.h"
#include "platform/secret_memory.h"

// The statuses are declared `const int`; see compressor.h.
#pragma GCC diagnostic ignored "-Wignored-qualifiers"

using quarn::detail::ContainerCipher;
using quarn::detail::containerLength;
using quarn::detail::growZeroed;
using quarn::detail::installLibraryKey;
using quarn::detail::kLibraryKeyBytes;
using quarn::detail::OpenedHead;
using quarn::detail::openHead;
using quarn::detail::openInto;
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
  if (inlen > QUARN_MAX_PAYLOAD) return QUARN_TOO_LARGE;
  ContainerCipher cipher;
  if (!cipher.loadLibraryKey()) return QUARN_NO_KEY;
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
  ContainerCipher cipher;
  if (!cipher.loadLibraryKey()) return QUARN_NO_KEY;
  OpenedHead head;
  openHead(cipher, compressed.data(), len, head);
  if (!head.valid) return QUARN_REJECTED;
  // Only the growth of pixels can fail now, and a failed growth leaves it
  // as it was; the payload is then decrypted straight into it (the
  // container, a copy of the call's own, never overlaps it).
  const size_t before = pixels.size();
  growZeroed(pixels, before + head.payloadLength);
  openInto(cipher, compressed.data(), head, pixels.data() + before);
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
// throw beneath them is an allocation. The two seals and the two opens share
// one body each; the unchecked entry points pass a capacity no result
// exceeds.

namespace {

constexpr uint64_t kUncheckedCapacity = UINT64_MAX;

int sealChecked(const Byte* payload, uint64_t len, Byte* out, uint64_t capacity,
                uint64_t& outLen) {
  if (len > QUARN_MAX_PAYLOAD) return QUARN_TOO_LARGE;
  const uint64_t needed = containerLength(len);
  if (capacity < needed) {
    outLen = needed;
    return QUARN_BUFFER_TOO_SMALL;
  }
  try {
    ContainerCipher cipher;
    if (!cipher.loadLibraryKey()) return QUARN_NO_KEY;
    sealInto(cipher, payload, len, out);
    outLen = needed;
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

int openChecked(const Byte* container, uint64_t len, Byte* out,
                uint64_t capacity, uint64_t& outLen) {
  if (!plausibleContainerLength(len)) return QUARN_REJECTED;
  try {
    ContainerCipher cipher;
    if (!cipher.loadLibraryKey()) return QUARN_NO_KEY;
    OpenedHead head;
    openHead(cipher, container, len, head);
    if (!head.valid) return QUARN_REJECTED;
    if (capacity < head.payloadLength) {
      outLen = head.payloadLength;
      return QUARN_BUFFER_TOO_SMALL;
    }
    openInto(cipher, container, head, out);
    outLen = head.payloadLength;
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

// A null output holds nothing, whatever capacity comes with it.
uint64_t usableCapacity(const Byte* out, uint64_t capacity) {
  return out ? capacity : 0;
}

}  // namespace

const int c_compress_image(Byte* pixels, uint64_t inlen, Byte* compressed,
                           uint64_t& outlen) {
  return sealChecked(pixels, inlen, compressed, kUncheckedCapacity, outlen);
}

const int c_decompress_image(Byte* compressed, uint64_t compressedlen,
                             Byte* outdata, uint64_t& outlen) {
  return openChecked(compressed, compressedlen, outdata, kUncheckedCapacity,
                     outlen);
}

int quarn_seal(const Byte* payload, uint64_t len, Byte* out,
               uint64_t out_capacity, uint64_t* out_len) {
  uint64_t unreported = 0;
  return sealChecked(payload, len, out, usableCapacity(out, out_capacity),
                     out_len ? *out_len : unreported);
}

int quarn_open(const Byte* container, uint64_t len, Byte* out,
               uint64_t out_capacity, uint64_t* out_len) {
  uint64_t unreported = 0;
  return openChecked(container, len, out, usableCapacity(out, out_capacity),
                     out_len ? *out_len : unreported);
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
  if (!key || keylen != kLibraryKeyBytes) return QUARN_BAD_KEY_LENGTH;
  installLibraryKey(key);
  return QUARN_OK;
}
