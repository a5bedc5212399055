// `quarn open`: reads the container IN, opens it in place under the library
// key and writes the payload. The library says which lengths a container
// can have.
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

namespace {

[[noreturn]] void refuse(const std::string& name, int status) {
  throw Failure("cannot open " + name + ": " + describeLibraryStatus(status));
}

void checkContainerLength(const std::string& name, uint64_t n) {
  if (quarn_opened_capacity(n) == 0) refuse(name, QUARN_REJECTED);
}

uint64_t sameLength(uint64_t n) { return n; }

InputLimits containerLimits() {
  return {quarn_sealed_size(QUARN_MAX_PAYLOAD), checkContainerLength,
          sameLength};
}

}  // namespace

int runOpen(const Arguments& arguments) {
  requirePositionals(arguments, 2, "open IN OUT");
  const std::string& in = arguments.positionals[0];
  OutputTarget out =
      commandOutput(arguments, arguments.positionals[1], "an opened payload");
  setLibraryKeyFromFile(arguments);
  ByteBuffer buffer = readInput(in, containerLimits());
  uint64_t payloadLength = 0;
  const int status = c_decompress_image(buffer.data(), buffer.size(),
                                        buffer.data(), payloadLength);
  if (status != QUARN_OK) refuse(inputName(in), status);
  writeOutput(out, buffer.data(), payloadLength);
  return 0;
}
