// `quarn open`: reads the container IN whole, opens it under the library key
// and writes the payload.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "command_errors.h"
#include "command_keys.h"
#include "commands.h"
#include "compressor.h"
#include "input_file.h"
#include "library_status.h"
#include "output_file.h"

namespace {

// decompress_image throws for these lengths; to the user they are simply
// not containers.
bool cannotBeContainer(const std::vector<unsigned char>& bytes) {
  return bytes.size() % 16 != 0 || bytes.size() >= (UINT64_C(1) << 32);
}

}  // namespace

int runOpen(const Arguments& arguments) {
  requirePositionals(arguments, 2, "open IN OUT");
  const std::string& in = arguments.positionals[0];
  installLibraryKey(arguments);
  std::vector<unsigned char> container = readInput(in);
  if (cannotBeContainer(container))
    throw Failure("cannot open " + in + ": " +
                  describeLibraryStatus(QUARN_REJECTED));
  std::vector<unsigned char> payload;
  const int status = decompress_image(std::move(container), payload);
  if (status != QUARN_OK)
    throw Failure("cannot open " + in + ": " + describeLibraryStatus(status));
  writeOutput(arguments.positionals[1], payload.data(), payload.size());
  return 0;
}
