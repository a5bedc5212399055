// quarn_status_string: one sentence per status, for callers' messages.
#include "compressor.h"

const char* quarn_status_string(int status) {
  switch (status) {
    case QUARN_OK:
      return "Success.";
    case QUARN_REJECTED:
      return "The data is not a container sealed under this key.";
    case QUARN_NO_KEY:
      return "No library key is set, and none could be read from "
             "QUARN_KEY_FILE.";
    case QUARN_TOO_LARGE:
      return "The payload is too large to seal (over 4294967132 bytes).";
    case QUARN_OUT_OF_MEMORY:
      return "A working buffer could not be allocated.";
    case QUARN_BAD_KEY_LENGTH:
      return "A library key must be exactly 16 bytes.";
    case QUARN_BUFFER_TOO_SMALL:
      return "The output buffer is too small for the result.";
    case QUARN_NULL_POINTER:
      return "A null pointer was passed for bytes, an output or a result.";
    case QUARN_LENGTH_MISMATCH:
      return "The sealer was given more or fewer payload bytes than its "
             "declared length.";
    case QUARN_INCOMPLETE:
      return "The opener has not yet been given the container's 160-byte "
             "head.";
    case QUARN_FINISHED:
      return "The stream was already finished.";
    default:
      return "Unknown quarn status.";
  }
}
