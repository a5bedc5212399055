// SPDX-License-Identifier: BSD-2-Clause
// `quarn open`: reads the container IN a piece at a time and writes the
// payload as the library's opener gives it, under a key object of the key
// file's key. The opener checks the head as soon as it is in, but whether
// the bytes were a whole container is known only at their end: a regular
// OUT is the temporary file until then, so a container cut short leaves OUT
// as it was; a special OUT has had the payload bytes written before.
#include <cstdint>
#include <string>

#include "command_errors.h"
#include "command_keys.h"
#include "command_output.h"
#include "commands.h"
#include "compressor.h"
#include "input_file.h"
#include "library_status.h"
#include "output_file.h"
#include "pieces.h"
#include "write_behind.h"

namespace {

[[noreturn]] void refuse(const InputFile& in, int status) {
  throw Failure("cannot open " + in.name() + ": " +
                describeLibraryStatus(status));
}

}  // namespace

int runOpen(const Arguments& arguments) {
  requirePositionals(arguments, 2, "open IN OUT");
  OutputTarget target =
      commandOutput(arguments, arguments.positionals[1], "an opened payload");
  const quarn::Key key = containerKeyFromFile(arguments);
  InputFile in(arguments.positionals[0]);
  refuseOutputOverInput(target, in);
  if (in.sized() && quarn_opened_capacity(in.size()) == 0)
    refuse(in, QUARN_REJECTED);

  OutputStream out(target);
  quarn::Opener opener(key);
  WriteBehind opened(out, QUARN_OPENER_UPDATE_MAX(kPieceBytes));
  readPieces(in, kPieceBytes, [&](unsigned char* piece, size_t got) {
    uint64_t n = 0;
    const int status =
        opener.update(piece, got, opened.room(), opened.roomBytes(), &n);
    if (status != QUARN_OK) refuse(in, status);
    opened.put(n);
  });
  opened.finish();
  try {
    opener.finish();
  } catch (const quarn::Error& e) {
    refuse(in, e.status());
  }
  out.commit();
  return 0;
}
