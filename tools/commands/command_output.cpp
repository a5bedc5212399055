// SPDX-License-Identifier: BSD-2-Clause
#include "commands/command_output.h"

#include <sys/stat.h>

#include "support/command_errors.h"

OutputTarget commandOutput(const Arguments& arguments, const std::string& name,
                           const char* what) {
  OutputTarget target = resolveOutput(name);
  if (target.terminal && !arguments.has("--force"))
    throw Failure(target.name + " is a terminal; not writing " + what +
                  " there (redirect it or add --force)");
  return target;
}

void refuseOutputOverInput(const OutputTarget& target, const InputFile& in) {
  struct stat st {};
  if (target.kind == OutputKind::Descriptor) {
    if (fstat(target.descriptor, &st) != 0) return;  // the write will tell
  } else if (target.kind == OutputKind::Special) {
    st = target.existing;
  } else {
    return;
  }
  if ((S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) && in.isFile(st))
    throw Failure(in.name() + " is also " + target.name +
                  ", which is written in place: it would be overwritten "
                  "while it is read");
}
