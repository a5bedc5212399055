// SPDX-License-Identifier: BSD-2-Clause
// `quarn --version`: the version, then one line per subsystem naming the
// kernel set in use, as the library chose it for this CPU and environment.
#include "commands/version_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "command_interface.h"
#include "compressor.h"
#include "support/command_errors.h"

void printVersion() {
  std::string text = "quarn " QUARN_VERSION_STRING "\n";
  for (const std::string& line : quarn::detail::kernelReport())
    text += line + "\n";
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fflush(stdout) != 0)
    throw Failure(std::string("standard output: ") + std::strerror(errno));
}
