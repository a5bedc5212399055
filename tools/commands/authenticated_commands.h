// SPDX-License-Identifier: BSD-2-Clause
// `--format` of seal and open, and their authenticated form: the
// Cobblestone-128 container of the library's authenticated.h, sealed and
// opened a piece at a time in constant memory under the key file's key and
// the bytes of --context.
#ifndef QUARN_TOOLS_AUTHENTICATED_COMMANDS_H
#define QUARN_TOOLS_AUTHENTICATED_COMMANDS_H

#include <cstddef>
#include <vector>

#include "input/input_file.h"
#include "output/output_target.h"
#include "quarn_keys.h"
#include "support/arguments.h"
#include "support/progress_line.h"

enum class ContainerFormat { kV03, kCobblestone128 };

// The container a seal or open works with, as the command line asks.
struct ContainerChoice {
  ContainerFormat format = ContainerFormat::kV03;
  std::vector<unsigned char> context;  // the bytes of --context
  bool hold = false;                   // open --hold
};

// --format (v03 when not given), --context and --hold. UsageError for
// another format's name, and for --context or --hold with v03.
ContainerChoice chosenContainer(const Arguments& arguments);

// The most payload `open --hold` keeps back in memory.
constexpr size_t kHeldPayloadBytes = size_t{64} << 20;

// One file's authenticated seal and open, once its IN is open and its OUT
// resolved, as sealFile and openFile (container_files.h), which call them
// for cobblestone-128, do it for v03: committed into `target`, the bytes
// read added to `progress`. Throws Failure naming IN and why; a file OUT
// is then as it was.
void sealAuthenticatedFile(const quarn::Key& key, const ContainerChoice& choice,
                           InputFile& in, OutputTarget& target,
                           ProgressLine& progress);
void openAuthenticatedFile(const quarn::Key& key, const ContainerChoice& choice,
                           InputFile& in, OutputTarget& target,
                           ProgressLine& progress);

#endif  // QUARN_TOOLS_AUTHENTICATED_COMMANDS_H
