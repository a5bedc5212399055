// SPDX-License-Identifier: BSD-2-Clause
#include "checksums/sha256_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int writeError = 0;  // the first failure to write standard output

void noteWrite(bool ok) {
  if (!ok && writeError == 0) writeError = errno ? errno : EIO;
}

}  // namespace

void printResult(const std::string& text) {
  noteWrite(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
}

void printMessage(const std::string& text) {
  noteWrite(std::fflush(stdout) == 0);
  std::fprintf(stderr, "quarn sha256: %s\n", text.c_str());
}

int finishReport(int status) {
  noteWrite(std::fflush(stdout) == 0);
  if (writeError == 0) return status;
  std::fprintf(stderr, "quarn sha256: standard output: %s\n",
               std::strerror(writeError));
  return 1;
}
