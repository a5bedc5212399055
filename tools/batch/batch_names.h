// SPDX-License-Identifier: BSD-2-Clause
// The names a batch gives its outputs: seal adds the suffix ".quarn" to
// each input's name, open takes it off again, so that a tree sealed and
// opened back has its own names. An input whose name does not end in the
// suffix has no opened name, and open refuses it by its name alone.
#ifndef QUARN_TOOLS_BATCH_NAMES_H
#define QUARN_TOOLS_BATCH_NAMES_H

#include <optional>
#include <string>

inline constexpr char kContainerSuffix[] = ".quarn";

// `name` with the suffix added.
std::string sealedName(const std::string& name);

// `name` without the suffix; nothing when it does not end in it, or is the
// suffix alone, or would leave a name ending in '/'.
std::optional<std::string> openedName(const std::string& name);

#endif  // QUARN_TOOLS_BATCH_NAMES_H
