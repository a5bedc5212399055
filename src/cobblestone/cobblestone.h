// SPDX-License-Identifier: BSD-2-Clause
// The chunked authenticated format, Cobblestone-128: the one include for
// the layers above. Everything is in quarn::detail::cobblestone.
//
// cobblestone_format.h  the sizes (kInputKeyBytes 16, kSaltBytes 24,
//                       kHeaderBytes 56, kChunkBytes 16,384,
//                       kSealedChunkBytes 16,400, kTagBytes 16), the limit
//                       (kMaxChunks = 2^38, kMaxPayloadBytes = 2^52 - 1,
//                       kMaxSealedBytes), sealedBytes(n), chunkOffset(k),
//                       verdictForLength(length) (the payload's length, or
//                       kInvalidLength, kTruncated, kTooLong), and Result
// message_keys.h        drawSalt (getrandom), MessageSecrets (the
//                       derivation, commitmentMatches in constant time),
//                       chunkNonce
// sealer.h              Sealer (update/finish with their output bounds),
//                       sealMessage, sealMessageWithSalt
// opener.h              Opener (update/finish with their output bounds),
//                       openMessage
// range_open.h          SealedSource (a length and a read-at-offset
//                       callback), memorySource, openRange
//
// Every function takes the GCM kernel set to run on (activeGcmKernels()
// for the library; tests name one), the 16-byte input key and the context
// (bytes, may be empty). Inputs and outputs must not overlap. Nothing here
// allocates but the Opener's copy of the context and the range open's one
// chunk of scratch; nothing throws but std::bad_alloc from those.
#ifndef QUARN_COBBLESTONE_H
#define QUARN_COBBLESTONE_H

#include "cobblestone/cobblestone_format.h"
#include "cobblestone/message_keys.h"
#include "cobblestone/opener.h"
#include "cobblestone/range_open.h"
#include "cobblestone/sealer.h"

#endif  // QUARN_COBBLESTONE_H
