// SPDX-License-Identifier: BSD-2-Clause
// The target directory of a batch (-t DIR, which must exist, as for cp)
// and the directories a tree's outputs need beneath it. A directory is
// made mode 0700 and gets the mode of the directory it mirrors only once
// the batch is over, so that an interrupted run leaves no directory more
// open than its source, and one that may not be written can still be
// filled first.
#ifndef QUARN_TOOLS_OUTPUT_TREE_H
#define QUARN_TOOLS_OUTPUT_TREE_H

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "support/file_descriptor.h"

class OutputTree {
 public:
  // Opens DIR. Throws Failure naming it when it is missing, not a
  // directory or cannot be reached.
  explicit OutputTree(const std::string& dir);

  const struct stat& status() const { return status_; }
  // The target directory as messages name it.
  const std::string& name() const { return name_; }
  // The path of `place` beneath the target directory.
  std::string pathOf(const std::string& place) const;

  // Makes the directory `place` (its parent made or found before) to be
  // given `mode` by settleModes(); a directory found there is used as it
  // is. Throws Failure naming it, also when something else has its name.
  void makeDirectory(const std::string& place, mode_t mode);
  // Gives the directories made their modes, the deepest first; the
  // messages of those that could not take it.
  std::vector<std::string> settleModes();

 private:
  std::string dir_;
  std::string name_;
  FileDescriptor fd_;
  struct stat status_ {};
  std::vector<std::pair<std::string, mode_t>> made_;  // in making order
};

#endif  // QUARN_TOOLS_OUTPUT_TREE_H
