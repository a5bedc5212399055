// SPDX-License-Identifier: BSD-2-Clause
// What the library's status codes mean, in the command's words: the
// library's own table of status texts (src/status_text.h).
#ifndef QUARN_TOOLS_LIBRARY_STATUS_H
#define QUARN_TOOLS_LIBRARY_STATUS_H

#include <string>

// The reason for a failed seal or open, for the user to read.
std::string describeLibraryStatus(int status);

#endif  // QUARN_TOOLS_LIBRARY_STATUS_H
