// SPDX-License-Identifier: BSD-2-Clause
// `--format` of seal and open, and their authenticated form: the
// Cobblestone-128 container of the library's authenticated.h, sealed and
// opened a piece at a time in constant memory under the key file's key and
// the bytes of --context.
#ifndef QUARN_TOOLS_AUTHENTICATED_COMMANDS_H
#define QUARN_TOOLS_AUTHENTICATED_COMMANDS_H

#include <cstddef>

#include "support/arguments.h"

enum class ContainerFormat { kV03, kCobblestone128 };

// The container --format names: v03 when not given. UsageError for another
// name, and for --context or --hold with v03.
ContainerFormat chosenFormat(const Arguments& arguments);

// The most payload `open --hold` keeps back in memory.
constexpr size_t kHeldPayloadBytes = size_t{64} << 20;

// seal and open with --format cobblestone-128.
int runAuthenticatedSeal(const Arguments& arguments);
int runAuthenticatedOpen(const Arguments& arguments);

#endif  // QUARN_TOOLS_AUTHENTICATED_COMMANDS_H
