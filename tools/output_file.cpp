#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "command_errors.h"

namespace {

// The temporary file being written, "" when there is none. A fixed array so
// that the signal handler can read it without allocating.
char pendingTemp[4096];
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void removePendingAndExit(int sig) {
  if (pendingTemp[0]) unlink(pendingTemp);
  signal(sig, SIG_DFL);
  raise(sig);
}

mode_t defaultFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Creates the temporary file beside path, records its name for the signal
// handler and returns its descriptor.
int createPendingTemp(const std::string& path) {
  const std::string temp = path + ".quarn-XXXXXX";
  if (temp.size() >= sizeof pendingTemp)
    throw Failure("output path too long: " + path);
  // The signal handler must never see a half-copied name: it could be OUT.
  sigset_t handled, previous;
  sigemptyset(&handled);
  for (int sig : kCleanupSignals) sigaddset(&handled, sig);
  sigprocmask(SIG_BLOCK, &handled, &previous);
  std::strcpy(pendingTemp, temp.c_str());
  const int fd = mkostemp(pendingTemp, O_CLOEXEC);
  const int createErrno = errno;
  if (fd < 0) pendingTemp[0] = '\0';
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    errno = createErrno;
    throw Failure(describeErrno("cannot write", path));
  }
  return fd;
}

void removePendingTemp() {
  unlink(pendingTemp);
  pendingTemp[0] = '\0';
}

// Everything but the close: the bytes are on the disk when this returns.
void fillTemp(int fd, const std::string& path, const unsigned char* data,
              size_t n) {
  if (fchmod(fd, defaultFileMode()) != 0)
    throw Failure(describeErrno("cannot write", path));
  writeAll(fd, data, n, path);
  if (fsync(fd) != 0) throw Failure(describeErrno("cannot write", path));
}

void replaceAtomically(const std::string& path, const unsigned char* data,
                       size_t n) {
  const int fd = createPendingTemp(path);
  try {
    fillTemp(fd, path, data, n);
  } catch (...) {
    close(fd);
    removePendingTemp();
    throw;
  }
  if (close(fd) != 0 || rename(pendingTemp, path.c_str()) != 0) {
    const std::string why = describeErrno("cannot write", path);
    removePendingTemp();
    throw Failure(why);
  }
  pendingTemp[0] = '\0';
}

}  // namespace

void removeTempOnSignals() {
  for (int sig : kCleanupSignals) signal(sig, removePendingAndExit);
}

void writeOutput(const std::string& path, const unsigned char* data, size_t n) {
  if (path == "-") {
    writeAll(STDOUT_FILENO, data, n, "standard output");
    return;
  }
  replaceAtomically(path, data, n);
}

void writeAll(int fd, const unsigned char* data, size_t n,
              const std::string& name) {
  while (n > 0) {
    const ssize_t put = write(fd, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw Failure(describeErrno("cannot write", name));
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
}
