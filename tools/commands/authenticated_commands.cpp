// SPDX-License-Identifier: BSD-2-Clause
// The authenticated seal and open. seal needs no length up front: the
// message is written as it is made, each 16 KiB chunk sealed once its bytes
// are in. open writes only authenticated plaintext, each chunk once its tag
// has matched; a file OUT is replaced only once the whole message has
// authenticated (output_file.h), so a refused message leaves it as it was,
// while a device, FIFO, socket or '-' has by then had the chunks before the
// refused one, each authentic and in its place. With --hold even those wait
// in memory, up to kHeldPayloadBytes, until the whole has authenticated.
// `quarn seal IN OUT` and `quarn open IN OUT` do one file, a batch
// (batch_command.h) each of its files, on threads of its own.
#include "commands/authenticated_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_interface.h"
#include "commands/command_output.h"
#include "compressor.h"
#include "input/input_file.h"
#include "output/held_output.h"
#include "output/output_file.h"
#include "output/write_behind.h"
#include "support/command_errors.h"
#include "support/counted.h"
#include "support/library_status.h"
#include "support/pieces.h"

namespace {

const char kAuthenticatedName[] = "cobblestone-128";

[[noreturn]] void refuse(const char* verb, const InputFile& in,
                         const std::string& reason) {
  throw Failure(std::string("cannot ") + verb + " " + in.name() + ": " +
                reason);
}

// The library's exceptions (a stream that cannot be made) in the command's
// words.
template <class Make>
auto made(const char* verb, const InputFile& in, Make make) {
  try {
    return make();
  } catch (const quarn::Error& e) {
    refuse(verb, in, describeLibraryStatus(e.status()));
  }
}

// Why open refused `taken` bytes of IN with `status`.
std::string openRefusal(int status, uint64_t taken) {
  if (status == QUARN_REJECTED)
    return "it is " + countedBytes(taken) + ", a length no " +
           kAuthenticatedName + " message has";
  return describeLibraryStatus(status);
}

}  // namespace

ContainerChoice chosenContainer(const Arguments& arguments) {
  ContainerChoice choice;
  const std::string name = arguments.valueOr("--format", "v03");
  if (name == kAuthenticatedName) {
    choice.format = ContainerFormat::kCobblestone128;
    const std::string context = arguments.valueOr("--context", "");
    choice.context.assign(context.begin(), context.end());
    choice.hold = arguments.has("--hold");
    return choice;
  }
  if (name != "v03")
    throw UsageError(std::string("--format must be v03 or ") +
                     kAuthenticatedName);
  for (const char* option : {"--context", "--hold"})
    if (arguments.has(option))
      throw UsageError(std::string(option) + " is used only with --format " +
                       kAuthenticatedName);
  return choice;
}

void sealAuthenticatedFile(const quarn::Key& key, const ContainerChoice& choice,
                           InputFile& in, OutputTarget& target,
                           ProgressLine& progress) {
  refuseOutputOverInput(target, in);
  const std::string tooLarge = "input too large to seal (at most " +
                               countedBytes(QUARN_AUTHENTICATED_MAX_PAYLOAD) +
                               " as " + kAuthenticatedName + ")";
  if (in.sized() && quarn_authenticated_sealed_size(in.size()) == 0)
    refuse("seal", in, tooLarge);

  in.countIn(progress);
  OutputStream out(target);
  quarn::AuthenticatedSealer sealer = made("seal", in, [&] {
    return quarn::AuthenticatedSealer(key, choice.context);
  });
  WriteBehind sealed(out, QUARN_AUTHENTICATED_SEALER_UPDATE_MAX(kPieceBytes));
  // Each call's status, then the bytes it made.
  uint64_t n = 0;
  const auto put = [&](int status) {
    if (status == QUARN_TOO_LARGE) refuse("seal", in, tooLarge);
    if (status != QUARN_OK) refuse("seal", in, describeLibraryStatus(status));
    sealed.put(n);
  };
  readPieces(in, kPieceBytes, [&](unsigned char* piece, size_t got) {
    put(sealer.update(piece, got, sealed.room(), sealed.roomBytes(), &n));
  });
  put(sealer.finish(sealed.room(), sealed.roomBytes(), &n));
  sealed.finish();
  out.commit();
}

void openAuthenticatedFile(const quarn::Key& key, const ContainerChoice& choice,
                           InputFile& in, OutputTarget& target,
                           ProgressLine& progress) {
  refuseOutputOverInput(target, in);
  const std::string overHold =
      "the payload is longer than --hold keeps back (" +
      countedBytes(kHeldPayloadBytes) + ")";
  if (in.sized() && in.size() < QUARN_AUTHENTICATED_OVERHEAD)
    refuse("open", in, openRefusal(QUARN_REJECTED, in.size()));
  if (choice.hold && in.sized() &&
      quarn_authenticated_opened_capacity(in.size()) > kHeldPayloadBytes)
    refuse("open", in, overHold);

  in.countIn(progress);
  OutputStream out(target);
  quarn::AuthenticatedOpener opener = made("open", in, [&] {
    return quarn::AuthenticatedOpener(key, choice.context);
  });
  std::optional<HeldOutput> held;
  if (choice.hold)
    held.emplace(kHeldPayloadBytes, [&] { refuse("open", in, overHold); });
  ByteSink& sink = held ? static_cast<ByteSink&>(*held) : out;
  WriteBehind opened(sink, QUARN_AUTHENTICATED_OPENER_UPDATE_MAX(kPieceBytes));

  // A refused chunk is reported as it is met, unless IN ends within a piece
  // after it: then the verdict on the whole names the message's end (bytes
  // after it, or cut short) as well.
  uint64_t taken = 0;
  uint64_t takenAfterRefusal = 0;
  int refusal = QUARN_OK;
  readPieces(in, kPieceBytes, [&](unsigned char* piece, size_t got) {
    taken += got;
    if (refusal != QUARN_OK && (takenAfterRefusal += got) > kPieceBytes)
      refuse("open", in, openRefusal(refusal, taken));
    uint64_t n = 0;
    const int status =
        opener.update(piece, got, opened.room(), opened.roomBytes(), &n);
    opened.put(n);  // authenticated chunks, before any refused one
    if (status == QUARN_AUTHENTICATION_FAILED || status == QUARN_REJECTED)
      refusal = status;
    else if (status != QUARN_OK)
      refuse("open", in, describeLibraryStatus(status));
  });
  uint64_t n = 0;
  const int verdict = opener.finish(opened.room(), opened.roomBytes(), &n);
  if (verdict != QUARN_OK) refuse("open", in, openRefusal(verdict, taken));
  opened.put(n);
  opened.finish();
  if (held) {
    out.prepare();
    held->release(out);
  }
  out.commit();
}
