// `quarn seal`: reads IN into a buffer with room for the container, seals
// it there under the library key and writes the container. The library
// says how long the container is and which payloads it takes.
#include <cstdint>

#include "command_errors.h"
#include "command_keys.h"
#include "command_output.h"
#include "commands.h"
#include "compressor.h"
#include "input_file.h"
#include "library_status.h"
#include "output_file.h"

namespace {

void checkPayloadLength(const std::string& name, uint64_t n) {
  if (quarn_sealed_size(n) == 0)
    throw Failure("cannot seal " + name + ": " +
                  describeLibraryStatus(QUARN_TOO_LARGE));
}

const InputLimits kPayloadLimits = {QUARN_MAX_PAYLOAD, checkPayloadLength,
                                    quarn_sealed_size};

}  // namespace

int runSeal(const Arguments& arguments) {
  requirePositionals(arguments, 2, "seal IN OUT");
  OutputTarget out =
      commandOutput(arguments, arguments.positionals[1], "a container");
  setLibraryKeyFromFile(arguments);
  ByteBuffer buffer = readInput(arguments.positionals[0], kPayloadLimits);
  uint64_t sealedLength = 0;
  const int status = c_compress_image(buffer.data(), buffer.size(),
                                      buffer.data(), sealedLength);
  if (status != QUARN_OK)
    throw Failure("cannot seal: " + describeLibraryStatus(status));
  writeOutput(out, buffer.data(), sealedLength);
  return 0;
}
