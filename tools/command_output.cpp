#include "command_output.h"

#include "command_errors.h"

OutputTarget commandOutput(const Arguments& arguments, const std::string& name,
                           const char* what) {
  OutputTarget target = resolveOutput(name);
  if (target.terminal && !arguments.has("--force"))
    throw Failure(target.name + " is a terminal; not writing " + what +
                  " there (redirect it or add --force)");
  return target;
}
