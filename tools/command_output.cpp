#include "command_output.h"

#include "command_errors.h"

OutputTarget commandOutput(const Arguments& arguments, const std::string& name,
                           const char* what) {
  OutputTarget target = resolveOutput(name);
  if (target.terminal && !arguments.has("--force"))
    throw Failure(std::string("not writing ") + what + " to the terminal " +
                  target.name + "; redirect it or add --force");
  return target;
}
