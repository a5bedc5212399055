// SPDX-License-Identifier: BSD-2-Clause
// `quarn seal`: reads IN a piece at a time and writes the container as the
// library's sealer makes it, under a key object of the key file's key.
//
// A regular IN tells its length up front, which the container's head
// holds. A stream's length is known only at its end: the sealer then
// writes the head with no length, and its two length blocks are written
// over it once the stream has ended, in OUT itself when OUT can be written
// again in place, else in a spool file that is then copied to OUT.
#include <cstdint>
#include <string>
#include <vector>

#include "command_interface.h"
#include "commands/authenticated_commands.h"
#include "commands/batch_command.h"
#include "commands/command_output.h"
#include "commands/commands.h"
#include "commands/container_files.h"
#include "compressor.h"
#include "input/input_file.h"
#include "keys/command_keys.h"
#include "output/byte_sink.h"
#include "output/output_file.h"
#include "output/spool_file.h"
#include "output/write_behind.h"
#include "support/command_errors.h"
#include "support/library_status.h"
#include "support/pieces.h"

namespace {

// A regular IN that changes size while it is read is refused by the
// reading (input_file.h), before the sealer of its first size sees a byte
// more or an end too soon.
[[noreturn]] void refuse(const InputFile& in, int status) {
  throw Failure("cannot seal " + in.name() + ": " +
                describeLibraryStatus(status));
}

// Seals all of `in` into `out`, which is written behind the sealer.
void sealInto(InputFile& in, quarn::Sealer& sealer, ByteSink& out) {
  WriteBehind sealed(out, QUARN_SEALER_UPDATE_MAX(kPieceBytes));
  uint64_t n = 0;
  readPieces(in, kPieceBytes, [&](unsigned char* piece, size_t got) {
    const int status =
        sealer.update(piece, got, sealed.room(), sealed.roomBytes(), &n);
    if (status != QUARN_OK) refuse(in, status);
    sealed.put(n);
  });
  const int status = sealer.finish(sealed.room(), sealed.roomBytes(), &n);
  if (status != QUARN_OK) refuse(in, status);
  sealed.put(n);
  sealed.finish();
}

// The finished sealer's length blocks, written where they go.
template <class Sink>
void writeLengthBlocks(const quarn::Sealer& sealer, Sink& out) {
  uint64_t offset = 0;
  const std::vector<unsigned char> blocks = sealer.lengthBlocks(offset);
  out.rewrite(offset, blocks.data(), blocks.size());
}

}  // namespace

void sealFile(const quarn::Key& key, const ContainerChoice& choice,
              InputFile& in, OutputTarget& target, ProgressLine& progress,
              bool spoolCopyIsAStage) {
  if (choice.format == ContainerFormat::kCobblestone128)
    return sealAuthenticatedFile(key, choice, in, target, progress);
  refuseOutputOverInput(target, in);
  if (in.sized() && quarn_sealed_size(in.size()) == 0)
    refuse(in, QUARN_TOO_LARGE);

  in.countIn(progress);
  OutputStream out(target);
  if (in.sized()) {
    quarn::Sealer sealer(key, in.size());
    sealInto(in, sealer, out);
  } else if (out.rewritable()) {
    quarn::Sealer sealer = quarn::Sealer::unsized(key);
    sealInto(in, sealer, out);
    writeLengthBlocks(sealer, out);
  } else {
    SpoolFile spool;
    quarn::Sealer sealer = quarn::Sealer::unsized(key);
    sealInto(in, sealer, spool);
    writeLengthBlocks(sealer, spool);
    PieceBuffer copied = pieceBuffer(kPieceBytes);
    if (spoolCopyIsAStage)
      progress.nextStage("writing the container out", spool.size());
    spool.copyTo(out, copied.data(), copied.size(), [&](size_t n) {
      if (spoolCopyIsAStage) progress.addBytes(n);
    });
  }
  out.commit();
}

int runSeal(const Arguments& arguments) {
  const ContainerChoice choice = chosenContainer(arguments);
  if (batchAsked(arguments))
    return runBatch(arguments, BatchWork::Seal, choice);
  requirePositionals(arguments, 2, "seal IN OUT, or seal -t DIR IN...");
  OutputTarget target =
      commandOutput(arguments, arguments.positionals[1], "a container");
  const quarn::Key key = containerKeyFromFile(arguments);
  InputFile in(arguments.positionals[0]);
  ProgressLine progress("quarn seal", outputProgressMode(arguments, target));
  if (in.sized()) progress.expectBytes(in.size());
  sealFile(key, choice, in, target, progress, true);
  progress.finish();
  return 0;
}
