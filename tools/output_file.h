// Writing a command's output so that it is either complete or absent: the
// bytes go to a temporary file beside OUT, which is renamed over OUT once
// it is whole. A failed or interrupted run leaves OUT as it was.
#ifndef QUARN_TOOLS_OUTPUT_FILE_H
#define QUARN_TOOLS_OUTPUT_FILE_H

#include <cstddef>
#include <string>

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that remove the
// temporary file being written, then end the process by the same signal.
// Call once, before the first writeOutput.
void removeTempOnSignals();

// Writes data[0, n) to path, or to standard output for "-". The file gets
// mode 0666 less the umask. Throws Failure naming path.
void writeOutput(const std::string& path, const unsigned char* data, size_t n);

// Writes all of data[0, n) to fd, retrying short and interrupted writes.
// Throws Failure naming `name`.
void writeAll(int fd, const unsigned char* data, size_t n,
              const std::string& name);

#endif  // QUARN_TOOLS_OUTPUT_FILE_H
