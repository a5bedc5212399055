// SPDX-License-Identifier: BSD-2-Clause
// What a command's OUT names, worked out before any work is done:
//
// - "-", /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N: that open
//   descriptor, written as it stands (N a plain decimal number: no sign, no
//   leading zero, at most INT_MAX; any other N is a usage error);
// - an existing device, FIFO or socket: written in place, never removed or
//   re-created (a FIFO is opened when the output is ready, and waits for a
//   reader as any writer does);
// - an existing regular file: replaced;
// - nothing yet: a new file.
//
// Every step is taken from an open directory, never from a path looked up
// again, so what is checked is what gets written. A symbolic link is
// followed, link by link, to the file it leads to; a dangling link leads to
// the name it holds, which becomes the new file. In a sticky world-writable
// directory a link is followed, and a file replaced or written in place,
// only when it belongs to the caller or to the directory's owner.
#ifndef QUARN_TOOLS_OUTPUT_TARGET_H
#define QUARN_TOOLS_OUTPUT_TARGET_H

#include <sys/stat.h>

#include <optional>
#include <string>

#include "support/file_descriptor.h"

enum class OutputKind { Descriptor, Special, Replace, Create };

struct OutputTarget {
  OutputKind kind = OutputKind::Create;
  std::string name;         // for messages: quoted, or "standard output"
  int descriptor = -1;      // Descriptor: the descriptor, not owned
  FileDescriptor held;      // Special: the file found, path-only
  FileDescriptor opened;    // Special: a character device, opened at once
  FileDescriptor dir;       // the others: the directory the file is in
  std::string entry;        // its name in there
  struct stat existing {};  // Special and Replace: the file as found
  bool terminal = false;    // writing would put the bytes on a terminal
  // Create: the new file's permissions, when the command chooses them (a
  // batch gives each output its input's); else 0666 less the umask.
  std::optional<mode_t> newFileMode;
};

// Throws Failure naming `name` when it cannot be written at all: a
// directory, a missing directory, a loop of links, a closed descriptor, a
// link or file others planted; UsageError for a malformed descriptor name.
OutputTarget resolveOutput(const std::string& name);

// Opens a Special target for writing (a socket: connects to it): the very
// file that was found, reached without following a link. Throws Failure,
// with nothing written, when the name now leads to anything else.
FileDescriptor openSpecialOutput(const OutputTarget& target);

#endif  // QUARN_TOOLS_OUTPUT_TARGET_H
