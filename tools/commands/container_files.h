// SPDX-License-Identifier: BSD-2-Clause
// The work of one seal or open once its IN is open and its OUT resolved:
// `quarn seal IN OUT` and `quarn open IN OUT` do it once, a batch once for
// each of its inputs, each on a thread of its own.
#ifndef QUARN_TOOLS_CONTAINER_FILES_H
#define QUARN_TOOLS_CONTAINER_FILES_H

#include "commands/authenticated_commands.h"
#include "input/input_file.h"
#include "output/output_target.h"
#include "quarn_keys.h"
#include "support/progress_line.h"

// Seals all of `in` into `target` under `key`, in the container `choice`
// names (sealAuthenticatedFile for cobblestone-128), and commits it, adding the
// bytes read to `progress`; a stream's container copied out of a spool
// file shows as a stage of its own when `spoolCopyIsAStage` (a single
// seal's line counts one input's bytes, a batch's line all the inputs').
// Throws Failure naming IN or OUT; a file OUT is then as it was.
void sealFile(const quarn::Key& key, const ContainerChoice& choice,
              InputFile& in, OutputTarget& target, ProgressLine& progress,
              bool spoolCopyIsAStage);

// Opens the container `in`, of the format `choice` names
// (openAuthenticatedFile for cobblestone-128), under `key` into `target`
// and commits it, adding the bytes read to `progress`. Throws Failure naming
// why; a file OUT is then as it was.
void openFile(const quarn::Key& key, const ContainerChoice& choice,
              InputFile& in, OutputTarget& target, ProgressLine& progress);

#endif  // QUARN_TOOLS_CONTAINER_FILES_H
