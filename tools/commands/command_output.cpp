// SPDX-License-Identifier: BSD-2-Clause
#include "commands/command_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/command_errors.h"

OutputTarget commandOutput(const Arguments& arguments, const std::string& name,
                           const char* what) {
  OutputTarget target = resolveOutput(name);
  if (target.terminal && !arguments.has("--force"))
    throw Failure(target.name + " is a terminal; not writing " + what +
                  " there (redirect it or add --force)");
  return target;
}

namespace {

// The file a target written in place (a descriptor or a device) writes to;
// false for one replaced or made new, which is no file yet.
bool writtenInPlace(const OutputTarget& target, struct stat& st) {
  if (target.kind == OutputKind::Descriptor)
    return fstat(target.descriptor, &st) == 0;  // else the write will tell
  if (target.kind != OutputKind::Special) return false;
  st = target.existing;
  return true;
}

}  // namespace

ProgressMode outputProgressMode(const Arguments& arguments,
                                const OutputTarget& target) {
  struct stat out {
  }, err{};
  if (writtenInPlace(target, out) && fstat(STDERR_FILENO, &err) == 0 &&
      out.st_dev == err.st_dev && out.st_ino == err.st_ino)
    return ProgressMode::Never;
  return progressModeOf(arguments);
}

void refuseOutputOverInput(const OutputTarget& target, const InputFile& in) {
  struct stat st {};
  if (!writtenInPlace(target, st)) return;
  if ((S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) && in.isFile(st))
    throw Failure(in.name() + " is also " + target.name +
                  ", which is written in place: it would be overwritten "
                  "while it is read");
}
