// What a command's OUT names, worked out before any work is done:
//
// - "-", /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N: that open
//   descriptor, written as it stands;
// - an existing device, FIFO or socket: written in place, never removed or
//   re-created (a FIFO is opened when the output is ready, and waits for a
//   reader as any writer does);
// - an existing regular file: replaced;
// - nothing yet: a new file.
//
// A symbolic link is followed, link by link, to the file it leads to; a
// dangling link leads to the name it holds, which becomes the new file.
#ifndef QUARN_TOOLS_OUTPUT_TARGET_H
#define QUARN_TOOLS_OUTPUT_TARGET_H

#include <sys/stat.h>

#include <string>

#include "file_descriptor.h"

enum class OutputKind { Descriptor, Special, Replace, Create };

struct OutputTarget {
  OutputKind kind = OutputKind::Create;
  std::string name;         // as given, for messages
  std::string path;         // Special: the file, links followed
  int descriptor = -1;      // Descriptor: the descriptor, not owned
  FileDescriptor opened;    // Special: a character device, opened at once
  FileDescriptor dir;       // Replace and Create: the file's directory
  std::string entry;        // Replace and Create: its name in there
  struct stat existing {};  // Special and Replace: the file as found
  bool terminal = false;    // writing would put the bytes on a terminal
};

// Throws Failure naming `name` when it cannot be written at all: a
// directory, a missing directory, a loop of links, a closed descriptor.
OutputTarget resolveOutput(const std::string& name);

#endif  // QUARN_TOOLS_OUTPUT_TARGET_H
