// The OUT of seal, open, encrypt, decrypt and keygen. None of their outputs
// (a container, a ciphertext, an opened payload or plaintext, a key)
// belongs on a screen: binary bytes garble it and secrets stay in its
// scroll-back. So a terminal is refused unless the command has --force.
#ifndef QUARN_TOOLS_COMMAND_OUTPUT_H
#define QUARN_TOOLS_COMMAND_OUTPUT_H

#include <string>

#include "arguments.h"
#include "output_target.h"

// Resolves `name` (output_target.h); `what` names the output in the
// refusal, e.g. "a container". Throws Failure.
OutputTarget commandOutput(const Arguments& arguments, const std::string& name,
                           const char* what);

#endif  // QUARN_TOOLS_COMMAND_OUTPUT_H
