// SPDX-License-Identifier: BSD-2-Clause
#include "batch/batch_names.h"

#include <cstring>

std::string sealedName(const std::string& name) {
  return name + kContainerSuffix;
}

std::optional<std::string> openedName(const std::string& name) {
  const size_t n = std::strlen(kContainerSuffix);
  if (name.size() <= n || name.compare(name.size() - n, n, kContainerSuffix))
    return std::nullopt;
  std::string opened = name.substr(0, name.size() - n);
  if (opened.back() == '/') return std::nullopt;
  return opened;
}
