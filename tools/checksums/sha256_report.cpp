// SPDX-License-Identifier: BSD-2-Clause
#include "checksums/sha256_report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/progress_line.h"

namespace {

int writeError = 0;  // the first failure to write standard output

void noteWrite(bool ok) {
  if (!ok && writeError == 0) writeError = errno ? errno : EIO;
}

}  // namespace

// A result line on a terminal goes out at once, with the progress line off
// that terminal while it does; elsewhere it waits in the buffer.
void printResult(const std::string& text) {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  if (!terminal) {
    noteWrite(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
    return;
  }
  const ProgressHidden hidden;
  noteWrite(std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
            std::fflush(stdout) == 0);
}

void printMessage(const std::string& text) {
  noteWrite(std::fflush(stdout) == 0);
  const ProgressHidden hidden;
  std::fprintf(stderr, "quarn sha256: %s\n", text.c_str());
}

int finishReport(int status) {
  noteWrite(std::fflush(stdout) == 0);
  if (writeError == 0) return status;
  std::fprintf(stderr, "quarn sha256: standard output: %s\n",
               std::strerror(writeError));
  return 1;
}
