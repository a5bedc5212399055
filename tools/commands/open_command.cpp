// SPDX-License-Identifier: BSD-2-Clause
// `quarn open`: reads the container IN a piece at a time and writes the
// payload as the library's opener gives it, under a key object of the key
// file's key. The opener checks the head as soon as it is in, but whether
// the bytes were a whole container is known only at their end: a regular
// OUT is the temporary file until then, so a container cut short leaves OUT
// as it was; a special OUT has had the payload bytes written before.
//
// The opener says only that the bytes are no container under the key; the
// command tells the user which of its reasons it was from what it knows:
// how many bytes IN had and, once the head is in, the payload length the
// head gives.
#include <cstdint>
#include <optional>
#include <string>

#include "command_interface.h"
#include "commands/authenticated_commands.h"
#include "commands/batch_command.h"
#include "commands/command_output.h"
#include "commands/commands.h"
#include "commands/container_files.h"
#include "compressor.h"
#include "input/input_file.h"
#include "keys/command_keys.h"
#include "output/output_file.h"
#include "output/write_behind.h"
#include "support/command_errors.h"
#include "support/counted.h"
#include "support/library_status.h"
#include "support/pieces.h"

namespace {

using quarn::detail::kAesBlockBytes;

[[noreturn]] void refuse(const InputFile& in, const std::string& reason) {
  throw Failure("cannot open " + in.name() + ": " + reason);
}

[[noreturn]] void refuse(const InputFile& in, int status) {
  refuse(in, describeLibraryStatus(status));
}

uint64_t largestContainer() { return quarn_sealed_size(QUARN_MAX_PAYLOAD); }

// Why no container is `bytes` long (the library's quarn_opened_capacity
// says which lengths a container may have), or nothing when one can be.
std::optional<std::string> impossibleLength(uint64_t bytes) {
  if (quarn_opened_capacity(bytes) != 0) return std::nullopt;
  const std::string is = "it is " + countedBytes(bytes);
  if (bytes < QUARN_MIN_CONTAINER)
    return is + ", shorter than the smallest container (" +
           countedBytes(QUARN_MIN_CONTAINER) + ")";
  if (bytes > largestContainer())
    return is + ", longer than the largest container (" +
           countedBytes(largestContainer()) + ")";
  return is + ", not a whole number of " + std::to_string(kAesBlockBytes) +
         "-byte blocks, as every container is";
}

// The opener refused the bytes so far, `taken` of them: the head, unless
// they went past the largest container.
[[noreturn]] void refuseTaken(const InputFile& in, uint64_t taken) {
  if (taken > largestContainer())
    refuse(in, "it is longer than the largest container (" +
                   countedBytes(largestContainer()) + ")");
  refuse(in, QUARN_REJECTED);
}

// The opener refused the whole of IN, `bytes` bytes, at its end, where the
// head, if it was in, gave `payloadLength`: it ended before the container
// the head gives did, or within a block.
[[noreturn]] void refuseWhole(const InputFile& in, uint64_t bytes,
                              std::optional<uint64_t> payloadLength) {
  const uint64_t needed = payloadLength ? quarn_sealed_size(*payloadLength) : 0;
  if (bytes < needed)
    refuse(in, "the container is cut short by " + countedBytes(needed - bytes) +
                   ": its head gives a payload of " +
                   countedBytes(*payloadLength) + ", which takes " +
                   countedBytes(needed) + ", and it ends after " +
                   countedBytes(bytes));
  if (const std::optional<std::string> reason = impossibleLength(bytes))
    refuse(in, *reason);
  refuse(in, QUARN_REJECTED);
}

}  // namespace

void openFile(const quarn::Key& key, const ContainerChoice& choice,
              InputFile& in, OutputTarget& target, ProgressLine& progress) {
  if (choice.format == ContainerFormat::kCobblestone128)
    return openAuthenticatedFile(key, choice, in, target, progress);
  refuseOutputOverInput(target, in);
  if (in.sized())
    if (const std::optional<std::string> reason = impossibleLength(in.size()))
      refuse(in, *reason);

  in.countIn(progress);
  OutputStream out(target);
  quarn::Opener opener(key);
  WriteBehind opened(out, QUARN_OPENER_UPDATE_MAX(kPieceBytes));
  uint64_t taken = 0;
  std::optional<uint64_t> payloadLength;  // once the head is in
  readPieces(in, kPieceBytes, [&](unsigned char* piece, size_t got) {
    taken += got;
    uint64_t n = 0;
    const int status =
        opener.update(piece, got, opened.room(), opened.roomBytes(), &n);
    if (status == QUARN_REJECTED) refuseTaken(in, taken);
    if (status != QUARN_OK) refuse(in, status);
    if (!payloadLength) payloadLength = opener.payloadLength();
    opened.put(n);
  });
  opened.finish();
  try {
    opener.finish();
  } catch (const quarn::Error& e) {
    if (e.status() == QUARN_REJECTED) refuseWhole(in, taken, payloadLength);
    refuse(in, e.status());
  }
  out.commit();
}

int runOpen(const Arguments& arguments) {
  const ContainerChoice choice = chosenContainer(arguments);
  if (batchAsked(arguments))
    return runBatch(arguments, BatchWork::Open, choice);
  requirePositionals(arguments, 2, "open IN OUT, or open -t DIR IN...");
  OutputTarget target =
      commandOutput(arguments, arguments.positionals[1], "an opened payload");
  const quarn::Key key = containerKeyFromFile(arguments);
  InputFile in(arguments.positionals[0]);
  ProgressLine progress("quarn open", outputProgressMode(arguments, target));
  if (in.sized()) progress.expectBytes(in.size());
  openFile(key, choice, in, target, progress);
  progress.finish();
  return 0;
}
