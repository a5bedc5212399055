// SPDX-License-Identifier: BSD-2-Clause
#include "support/library_status.h"

#include "command_interface.h"

std::string describeLibraryStatus(int status) {
  if (const char* phrase = quarn::detail::statusPhrase(status)) return phrase;
  return "failed with status " + std::to_string(status);
}
