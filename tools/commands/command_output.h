// SPDX-License-Identifier: BSD-2-Clause
// The OUT of seal, open, encrypt, decrypt and keygen. None of their outputs
// (a container, a ciphertext, an opened payload or plaintext, a key)
// belongs on a screen: binary bytes garble it and secrets stay in its
// scroll-back. So a terminal is refused unless the command has --force.
#ifndef QUARN_TOOLS_COMMAND_OUTPUT_H
#define QUARN_TOOLS_COMMAND_OUTPUT_H

#include <string>

#include "input/input_file.h"
#include "output/output_target.h"
#include "support/arguments.h"
#include "support/progress_line.h"

// Resolves `name` (output_target.h); `what` names the output in the
// refusal, e.g. "a container". Throws Failure.
OutputTarget commandOutput(const Arguments& arguments, const std::string& name,
                           const char* what);

// Throws Failure when OUT is written in place (a descriptor or a device)
// and is the very regular file or block device IN reads: the output would
// overwrite input not yet read. A regular OUT of IN's own name is fine, as
// it is replaced only once complete.
void refuseOutputOverInput(const OutputTarget& target, const InputFile& in);

// --progress and --no-progress as given, except that no progress is drawn
// into OUT itself: when OUT is the file standard error writes to (the
// same terminal, pipe or file), there is none.
ProgressMode outputProgressMode(const Arguments& arguments,
                                const OutputTarget& target);

#endif  // QUARN_TOOLS_COMMAND_OUTPUT_H
