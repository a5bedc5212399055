// `quarn seal`: reads IN into a buffer with room for the container, seals
// it there under the library key and writes the container.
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
  if (n > QUARN_MAX_PAYLOAD)
    throw Failure("cannot seal " + name + ": " +
                  describeLibraryStatus(QUARN_TOO_LARGE));
}

uint64_t containerLength(uint64_t n) {
  return (n + QUARN_CONTAINER_OVERHEAD + 15) / 16 * 16;
}

const InputLimits kPayloadLimits = {QUARN_MAX_PAYLOAD, checkPayloadLength,
                                    containerLength};

}  // namespace

int runSeal(const Arguments& arguments) {
  requirePositionals(arguments, 2, "seal IN OUT");
  OutputTarget out =
      commandOutput(arguments, arguments.positionals[1], "a container");
  installLibraryKey(arguments);
  ByteBuffer buffer = readInput(arguments.positionals[0], kPayloadLimits);
  uint64_t sealedLength = 0;
  const int status = c_compress_image(buffer.data(), buffer.size(),
                                      buffer.data(), sealedLength);
  if (status != QUARN_OK)
    throw Failure("cannot seal: " + describeLibraryStatus(status));
  writeOutput(out, buffer.data(), sealedLength);
  return 0;
}
