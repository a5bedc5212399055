// `quarn seal`: reads IN whole, seals it under the library key and writes
// the container.
#include <vector>

#include "command_errors.h"
#include "command_keys.h"
#include "commands.h"
#include "compressor.h"
#include "input_file.h"
#include "library_status.h"
#include "output_file.h"

int runSeal(const Arguments& arguments) {
  requirePositionals(arguments, 2, "seal IN OUT");
  installLibraryKey(arguments);
  std::vector<unsigned char> payload = readInput(arguments.positionals[0]);
  std::vector<unsigned char> container;
  const int status = compress_image(payload.data(), payload.size(), container);
  if (status != QUARN_OK)
    throw Failure("cannot seal: " + describeLibraryStatus(status));
  writeOutput(arguments.positionals[1], container.data(), container.size());
  return 0;
}
