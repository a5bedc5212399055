// SPDX-License-Identifier: BSD-2-Clause
// What the quarn command uses of the library beyond its public headers, and
// why. The command is otherwise a client of the public interface (the key
// objects and streams of quarn_keys.h, the AES and SHA256 classes); it links
// the static archive, so these internals are at hand, and this header is the
// one door through which it reaches them:
//
//   - AesStream and the AES sizes: encrypt and decrypt run one mode over a
//     file a piece at a time, in bounded memory, where the public AES class
//     takes and returns whole buffers;
//   - the key-file reader and QUARN_KEY_FILE's reading: the command reads a
//     key file exactly as the library does, through the one reader;
//   - hex decoding: --iv is read as the key file's digits are;
//   - the wiped buffers: the command's pieces of plaintext and its keys are
//     wiped as the library wipes its own;
//   - the library key's length and the status phrases: the command's
//     messages name the library's own figures and texts;
//   - the kernel report: --version says which kernel sets run;
//   - many digests at once: sha256 hashes several small files it has read
//     in one call, as quarn_sha256_many does without its checks.
#ifndef QUARN_COMMAND_INTERFACE_H
#define QUARN_COMMAND_INTERFACE_H

#include "classes/aes_stream.h"
#include "dispatch/active_kernels.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/aes/aes_sizes.h"
#include "keys/hex.h"
#include "keys/key_file.h"
#include "keys/library_key.h"
#include "platform/secret_memory.h"
#include "sha256_digests.h"
#include "status_text.h"

#endif  // QUARN_COMMAND_INTERFACE_H
