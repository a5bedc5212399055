// SPDX-License-Identifier: BSD-2-Clause
// What a batch of seals or opens works on, listed before any work starts,
// so that the order, the totals and the places of the outputs are fixed:
// each input as named, and with -r each file and directory beneath a named
// directory, depth first, the names of a directory in byte order.
//
// A named input is taken as `quarn sha256` takes one: a link is followed, a
// FIFO or device is read as a stream, and one that cannot be read is
// reported when its turn comes. In a walk only regular files and
// directories are taken; links (which may lead out of the tree or round in
// it), FIFOs (which may never end), sockets and devices are skipped, each
// with a note in its place.
#ifndef QUARN_TOOLS_INPUT_TREE_H
#define QUARN_TOOLS_INPUT_TREE_H

#include <sys/stat.h>

#include <string>
#include <vector>

struct BatchEntry {
  enum class Kind {
    File,       // sealed or opened
    Directory,  // mirrored under the target directory
    Skipped,    // found in a walk, neither file nor directory: `problem`
    Refused,    // cannot be worked on: `problem` says why
  };
  Kind kind = Kind::File;
  std::string path;      // as named, or a named directory's path and the
                         // names walked beneath it
  std::string place;     // where its output goes, under the target directory
                         // ("" for the target itself)
  std::string problem;   // Skipped and Refused: the message
  bool walked = false;   // found in a walk: the file read must be `found`
  struct stat found {};  // what a look found (a named input's link followed);
                         // all zeros when it found nothing
};

// The entries of `inputs`, walking named directories when `recursive`
// (`verb`, "seal" or "open", names the work in refusals). Throws Failure
// when a directory to be walked is the target directory (`target` its
// status): the outputs would be walked into.
std::vector<BatchEntry> listBatch(const std::vector<std::string>& inputs,
                                  bool recursive, const struct stat& target,
                                  const char* verb);

#endif  // QUARN_TOOLS_INPUT_TREE_H
