// SPDX-License-Identifier: BSD-2-Clause
// The exported calls of the authenticated container (authenticated.h):
// each checks its pointers, then the stream's state, then the sizes, and
// only then hands bytes to the format's core (cobblestone/), under the
// input key a key object holds and the GCM kernels the selection chose.
// The core's results become the statuses here, in one table.
#include <cstring>
#include <new>

#include "cobblestone/cobblestone.h"
#include "compressor.h"
#include "dispatch/active_kernels.h"
#include "entry_checks.h"
#include "keys/key_object.h"
#include "platform/scratch_registers.h"
#include "separate_input.h"

namespace cobblestone = quarn::detail::cobblestone;
using cobblestone::Result;
using quarn::detail::activeGcmKernels;
using quarn::detail::clearVectorRegisters;
using quarn::detail::GcmKernels;
using quarn::detail::nullStreamArguments;
using quarn::detail::nullWithBytes;
using quarn::detail::outputTooSmall;
using quarn::detail::streamState;
using quarn::detail::withSeparateInput;

static_assert(QUARN_AUTHENTICATED_OVERHEAD == cobblestone::kHeaderBytes &&
                  QUARN_AUTHENTICATED_CHUNK == cobblestone::kChunkBytes &&
                  QUARN_AUTHENTICATED_TAG == cobblestone::kTagBytes &&
                  QUARN_AUTHENTICATED_MAX_PAYLOAD ==
                      cobblestone::kMaxPayloadBytes,
              "the header's figures are the format's");

// The stream objects hold a chunk of plaintext each, more than a slot of
// secret pages takes: they live on the heap, and the core's buffers wipe
// themselves when the object goes.
struct quarn_authenticated_sealer {
  quarn_authenticated_sealer(const GcmKernels& kernels,
                             const unsigned char* inputKey,
                             const unsigned char* salt, const Byte* context,
                             uint64_t contextLen)
      : sealer(kernels, inputKey, salt, context, contextLen) {}

  cobblestone::Sealer sealer;
  int failure = QUARN_OK;  // once set, every later call gives it
  bool finished = false;
};

struct quarn_authenticated_opener {
  quarn_authenticated_opener(const GcmKernels& kernels,
                             const unsigned char* inputKey, const Byte* context,
                             uint64_t contextLen)
      : opener(kernels, inputKey, context, contextLen) {}

  cobblestone::Opener opener;
  int failure = QUARN_OK;  // finish's verdict, which every later call gives
  bool finished = false;
};

namespace {

// The 16 bytes a message's keys are derived from: the key object's AES-128
// key, with which its schedule begins.
const unsigned char* inputKeyOf(const quarn_key& key) {
  static_assert(sizeof key.keys.schedule >= cobblestone::kInputKeyBytes,
                "the schedule begins with the key");
  return key.keys.schedule;
}

// The status of a result of the core.
int statusOf(Result result) {
  switch (result) {
    case Result::kOk:
      return QUARN_OK;
    case Result::kMismatch:
      return QUARN_AUTHENTICATION_FAILED;
    case Result::kTruncated:
      return QUARN_TRUNCATED;
    case Result::kExtended:
      return QUARN_EXTENDED;
    case Result::kInvalidLength:
      return QUARN_REJECTED;
    case Result::kTooLong:
      return QUARN_TOO_LARGE;
    case Result::kNoRandomness:
      return QUARN_NO_RANDOMNESS;
    case Result::kReadFailed:
      return QUARN_READ_FAILED;
  }
  return QUARN_REJECTED;
}

// The status of an open's result: bytes past the largest message are no
// message, as a length no message has is.
int openStatusOf(Result result) {
  return result == Result::kTooLong ? QUARN_REJECTED : statusOf(result);
}

// The payload bytes a message of containerLen bytes holds, known from its
// length: none for a length no whole message has.
uint64_t payloadBytesOf(uint64_t containerLen) {
  const cobblestone::LengthVerdict verdict =
      cobblestone::verdictForLength(containerLen);
  return verdict.result == Result::kOk ? verdict.payloadBytes : 0;
}

// The payload bytes a range of `len` from `offset` holds in a message of
// containerLen bytes: cut where the payload ends.
uint64_t rangeBytesOf(uint64_t containerLen, uint64_t offset, uint64_t len) {
  const uint64_t payload = payloadBytesOf(containerLen);
  if (offset >= payload) return 0;
  return len < payload - offset ? len : payload - offset;
}

// The caller's read function as the core's source reads.
struct CallerSource {
  quarn_read_at readAt;
  void* source;

  static bool read(void* self, uint64_t offset, unsigned char* out, size_t n) {
    const auto* s = static_cast<const CallerSource*>(self);
    return s->readAt(s->source, offset, out, n) == 0;
  }
};

// A stream object made on the heap, or nothing when there is no memory.
// Its making runs through the vector registers (the key's copy, the
// derivation), which are cleared after it.
template <class Object, class... Args>
Object* newStream(Args&&... args) {
  Object* object = new (std::nothrow) Object(std::forward<Args>(args)...);
  clearVectorRegisters();
  return object;
}

}  // namespace

// ---- Sizes ----

uint64_t quarn_authenticated_sealed_size(uint64_t payload_len) {
  return payload_len > cobblestone::kMaxPayloadBytes
             ? 0
             : cobblestone::sealedBytes(payload_len);
}

uint64_t quarn_authenticated_opened_capacity(uint64_t container_len) {
  return payloadBytesOf(container_len);
}

// ---- One call ----

int quarn_seal_authenticated(const quarn_key* key, const Byte* context,
                             uint64_t context_len, const Byte* payload,
                             uint64_t len, Byte* out, uint64_t out_capacity,
                             uint64_t* out_len) {
  if (!key || nullWithBytes(context, context_len) ||
      nullWithBytes(payload, len) || nullWithBytes(out, out_capacity))
    return QUARN_NULL_POINTER;
  if (len > cobblestone::kMaxPayloadBytes) return QUARN_TOO_LARGE;
  const uint64_t needed = cobblestone::sealedBytes(len);
  if (out_capacity < needed) {
    if (out_len) *out_len = needed;
    return QUARN_BUFFER_TOO_SMALL;
  }
  try {
    const GcmKernels& kernels = activeGcmKernels();
    const Result result =
        withSeparateInput(payload, len, out, needed, [&](const Byte* from) {
          return cobblestone::sealMessage(kernels, inputKeyOf(*key), context,
                                          context_len, from, len, out);
        });
    clearVectorRegisters();
    if (result != Result::kOk) return statusOf(result);
    if (out_len) *out_len = needed;
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

int quarn_open_authenticated(const quarn_key* key, const Byte* context,
                             uint64_t context_len, const Byte* container,
                             uint64_t len, Byte* out, uint64_t out_capacity,
                             uint64_t* out_len) {
  if (!key || nullWithBytes(context, context_len) ||
      nullWithBytes(container, len) || nullWithBytes(out, out_capacity))
    return QUARN_NULL_POINTER;
  if (len < cobblestone::kHeaderBytes) return QUARN_REJECTED;
  const uint64_t needed = payloadBytesOf(len);
  if (out_capacity < needed) {
    if (out_len) *out_len = needed;
    return QUARN_BUFFER_TOO_SMALL;
  }
  try {
    const GcmKernels& kernels = activeGcmKernels();
    uint64_t opened = 0;
    const Result result =
        withSeparateInput(container, len, out, needed, [&](const Byte* from) {
          return cobblestone::openMessage(kernels, inputKeyOf(*key), context,
                                          context_len, from, len, out, opened);
        });
    clearVectorRegisters();
    if (result != Result::kOk) return openStatusOf(result);
    if (out_len) *out_len = opened;
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

// ---- Sealing in pieces ----

int quarn_authenticated_sealer_new(const quarn_key* key, const Byte* context,
                                   uint64_t context_len,
                                   quarn_authenticated_sealer** out) {
  if (!key || nullWithBytes(context, context_len) || !out)
    return QUARN_NULL_POINTER;
  try {
    const GcmKernels& kernels = activeGcmKernels();
    unsigned char salt[cobblestone::kSaltBytes];
    if (const Result drawn = cobblestone::drawSalt(salt); drawn != Result::kOk)
      return statusOf(drawn);
    quarn_authenticated_sealer* s = newStream<quarn_authenticated_sealer>(
        kernels, inputKeyOf(*key), salt, context, context_len);
    if (!s) return QUARN_OUT_OF_MEMORY;
    *out = s;
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

int quarn_authenticated_sealer_update(quarn_authenticated_sealer* sealer,
                                      const Byte* in, uint64_t len, Byte* out,
                                      uint64_t out_capacity,
                                      uint64_t* out_len) {
  if (nullStreamArguments(sealer, in, len, out, out_capacity, out_len))
    return QUARN_NULL_POINTER;
  if (const int state = streamState(*sealer)) return state;
  const uint64_t needed = sealer->sealer.updateOutputBound(len);
  if (outputTooSmall(out_capacity, needed, out_len))
    return QUARN_BUFFER_TOO_SMALL;
  try {
    uint64_t written = 0;
    const Result result =
        withSeparateInput(in, len, out, needed, [&](const Byte* from) {
          return sealer->sealer.update(from, len, out, written);
        });
    clearVectorRegisters();
    if (result != Result::kOk) return sealer->failure = statusOf(result);
    *out_len = written;
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

int quarn_authenticated_sealer_finish(quarn_authenticated_sealer* sealer,
                                      Byte* out, uint64_t out_capacity,
                                      uint64_t* out_len) {
  if (nullStreamArguments(sealer, nullptr, 0, out, out_capacity, out_len))
    return QUARN_NULL_POINTER;
  if (const int state = streamState(*sealer)) return state;
  const uint64_t needed = sealer->sealer.finishOutputBound();
  if (outputTooSmall(out_capacity, needed, out_len))
    return QUARN_BUFFER_TOO_SMALL;
  uint64_t written = 0;
  sealer->sealer.finish(out, written);
  clearVectorRegisters();
  sealer->finished = true;
  *out_len = written;
  return QUARN_OK;
}

void quarn_authenticated_sealer_free(quarn_authenticated_sealer* sealer) {
  delete sealer;
}

// ---- Opening in pieces ----

int quarn_authenticated_opener_new(const quarn_key* key, const Byte* context,
                                   uint64_t context_len,
                                   quarn_authenticated_opener** out) {
  if (!key || nullWithBytes(context, context_len) || !out)
    return QUARN_NULL_POINTER;
  try {
    const GcmKernels& kernels = activeGcmKernels();
    quarn_authenticated_opener* o = newStream<quarn_authenticated_opener>(
        kernels, inputKeyOf(*key), context, context_len);
    if (!o) return QUARN_OUT_OF_MEMORY;
    *out = o;
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

// A refusal stands: later calls still count the bytes they are given (and
// write none), so that finish gives the one-call open's verdict on them.
int quarn_authenticated_opener_update(quarn_authenticated_opener* opener,
                                      const Byte* in, uint64_t len, Byte* out,
                                      uint64_t out_capacity,
                                      uint64_t* out_len) {
  if (nullStreamArguments(opener, in, len, out, out_capacity, out_len))
    return QUARN_NULL_POINTER;
  if (const int state = streamState(*opener)) return state;
  const uint64_t needed = opener->opener.updateOutputBound(len);
  if (outputTooSmall(out_capacity, needed, out_len))
    return QUARN_BUFFER_TOO_SMALL;
  try {
    uint64_t written = 0;
    const Result result =
        withSeparateInput(in, len, out, needed, [&](const Byte* from) {
          return opener->opener.update(from, len, out, written);
        });
    clearVectorRegisters();
    *out_len = written;
    return openStatusOf(result);
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

int quarn_authenticated_opener_finish(quarn_authenticated_opener* opener,
                                      Byte* out, uint64_t out_capacity,
                                      uint64_t* out_len) {
  if (nullStreamArguments(opener, nullptr, 0, out, out_capacity, out_len))
    return QUARN_NULL_POINTER;
  if (const int state = streamState(*opener)) return state;
  const uint64_t needed = opener->opener.finishOutputBound();
  if (outputTooSmall(out_capacity, needed, out_len))
    return QUARN_BUFFER_TOO_SMALL;
  uint64_t written = 0;
  const Result result = opener->opener.finish(out, written);
  clearVectorRegisters();
  opener->finished = true;
  *out_len = written;
  if (result != Result::kOk) return opener->failure = openStatusOf(result);
  return QUARN_OK;
}

void quarn_authenticated_opener_free(quarn_authenticated_opener* opener) {
  delete opener;
}

// ---- A range ----

int quarn_open_authenticated_range(const quarn_key* key, const Byte* context,
                                   uint64_t context_len, quarn_read_at read_at,
                                   void* source, uint64_t container_len,
                                   uint64_t offset, uint64_t len, Byte* out,
                                   uint64_t out_capacity, uint64_t* out_len) {
  if (!key || nullWithBytes(context, context_len) || !read_at ||
      nullWithBytes(out, out_capacity) || !out_len)
    return QUARN_NULL_POINTER;
  if (container_len < cobblestone::kHeaderBytes) return QUARN_REJECTED;
  const uint64_t needed = rangeBytesOf(container_len, offset, len);
  if (outputTooSmall(out_capacity, needed, out_len))
    return QUARN_BUFFER_TOO_SMALL;
  try {
    CallerSource caller{read_at, source};
    const cobblestone::SealedSource sealed{container_len, &CallerSource::read,
                                           &caller};
    uint64_t opened = 0;
    const Result result =
        cobblestone::openRange(activeGcmKernels(), inputKeyOf(*key), context,
                               context_len, sealed, offset, len, out, opened);
    clearVectorRegisters();
    if (result != Result::kOk) return openStatusOf(result);
    *out_len = opened;
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}
