#include "library_status.h"

#include "compressor.h"

std::string describeLibraryStatus(int status) {
  switch (status) {
    case QUARN_REJECTED:
      return "not a sealed container, or sealed under another key";
    case QUARN_NO_KEY:
      return "no library key";
    case QUARN_TOO_LARGE:
      return "input too large to seal (at most 4294967132 bytes)";
    case QUARN_OUT_OF_MEMORY:
      return "out of memory";
    default:
      return "failed with status " + std::to_string(status);
  }
}
