// SPDX-License-Identifier: BSD-2-Clause
// Standard input, output and error as the command found them. One that was
// closed when the command started is held by a placeholder descriptor, so
// that no file the command opens takes its number (a directory read as
// standard input, a temporary output file that messages go into), and is
// named as closed when the command is asked to use it.
#ifndef QUARN_TOOLS_STANDARD_STREAMS_H
#define QUARN_TOOLS_STANDARD_STREAMS_H

// Call first, before anything is opened.
void holdClosedStandardStreams();

// Whether fd is standard input, output or error and was closed at start.
bool isClosedStandardStream(int fd);

#endif  // QUARN_TOOLS_STANDARD_STREAMS_H
