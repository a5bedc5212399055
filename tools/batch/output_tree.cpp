// SPDX-License-Identifier: BSD-2-Clause
#include "batch/output_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/command_errors.h"
#include "support/shell_quoting.h"

// Makes output directories relative to one descriptor, so these calls reach the directory opened
// here even if its path is renamed meanwhile. makeDirectory() notes in made_ what it created, not
// what it found, and settleModes() later works through that list and empties it.
OutputTree::OutputTree(const std::string& dir)
    : dir_(dir), name_(quoteForMessage(dir)) {
  fd_ = FileDescriptor(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.valid() || fstat(fd_.get(), &status_) != 0)
    throw Failure(describeErrno("cannot write into", name_));
}

std::string OutputTree::pathOf(const std::string& place) const {
  if (place.empty()) return dir_;
  return dir_.back() == '/' ? dir_ + place : dir_ + "/" + place;
}

void OutputTree::makeDirectory(const std::string& place, mode_t mode) {
  const std::string shown = quoteForMessage(pathOf(place));
  if (mkdirat(fd_.get(), place.c_str(), 0700) == 0) {
    made_.emplace_back(place, mode);
    return;
  }
  if (errno != EEXIST)
    throw Failure(describeErrno("cannot make the directory", shown));
  struct stat st {};
  // Not following links means that a link to a directory is refused as well.
  if (fstatat(fd_.get(), place.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    throw Failure(describeErrno("cannot make the directory", shown));
  if (!S_ISDIR(st.st_mode))
    throw Failure("cannot make the directory " + shown +
                  ": something else has its name");
}

std::vector<std::string> OutputTree::settleModes() {
  std::vector<std::string> problems;
  // A parent precedes its children in made_. Going backwards keeps it searchable until they are
  // done: with "a" already 0600, an ordinary user could not reach "a/b".
  for (auto it = made_.rbegin(); it != made_.rend(); ++it)
    if (fchmodat(fd_.get(), it->first.c_str(), it->second, 0) != 0)
      problems.push_back(describeErrno("cannot set the mode of",
                                       quoteForMessage(pathOf(it->first))));
  made_.clear();
  return problems;
}
