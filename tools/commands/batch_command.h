// SPDX-License-Identifier: BSD-2-Clause
// `quarn seal` and `quarn open` with an output directory: several inputs,
// and with -r the trees of named directories, each sealed into (or opened
// out of) a file of its own beneath -t DIR, on several threads (-j).
#ifndef QUARN_TOOLS_BATCH_COMMAND_H
#define QUARN_TOOLS_BATCH_COMMAND_H

#include "commands/authenticated_commands.h"
#include "support/arguments.h"

enum class BatchWork { Seal, Open };

// Whether the command line asks for a batch: -t DIR or -r. Without either,
// seal and open take IN OUT.
bool batchAsked(const Arguments& arguments);

// Works on every input in the order named, reporting each failure (and
// each entry of a tree that is skipped) on standard error in its place,
// then one summary line. Returns 1 when any failed, else 0. Throws
// UsageError for a wrong command line (--hold among them: each output
// beneath DIR is replaced only once its message has authenticated), Failure
// when the batch cannot start (no target directory, no key). Each file is
// sealed or opened in the container `choice` names, as sealFile and
// openFile (container_files.h) do one.
int runBatch(const Arguments& arguments, BatchWork work,
             const ContainerChoice& choice);

#endif  // QUARN_TOOLS_BATCH_COMMAND_H
