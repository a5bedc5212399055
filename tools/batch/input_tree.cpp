// SPDX-License-Identifier: BSD-2-Clause
#include "batch/input_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/command_errors.h"
#include "support/file_descriptor.h"
#include "support/shell_quoting.h"

namespace {

// The last component of a named path, which is its place under the target
// directory; "" (the target itself) for ".", ".." and "/", whose contents
// go straight into it, as cp has it for ".".
std::string placeOf(const std::string& path) {
  const size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  const size_t slash = path.rfind('/', end);
  const std::string last =
      path.substr(slash == std::string::npos ? 0 : slash + 1,
                  end - (slash == std::string::npos ? 0 : slash + 1) + 1);
  return last == "." || last == ".." ? "" : last;
}

std::string joined(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

const char* kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

class Walk {
 public:
  Walk(const struct stat& target, const char* verb)
      : target_(target), verb_(verb) {}

  void named(const std::string& path, bool recursive) {
    BatchEntry entry;
    entry.path = path;
    entry.place = placeOf(path);
    struct stat st {};
    const bool found = stat(path.c_str(), &st) == 0;
    if (found) entry.found = st;
    if (!found || !S_ISDIR(st.st_mode)) {
      entries_.push_back(entry);  // its reading tells what it is
      return;
    }
    if (!recursive) {
      refuse(entry, std::string("cannot ") + verb_ + " " +
                        quoteForMessage(path) +
                        ": it is a directory (-r takes the files in it)");
      return;
    }
    const FileDescriptor dir(
        open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    directory(entry, dir, st);
  }

  std::vector<BatchEntry> take() { return std::move(entries_); }

 private:
  void refuse(BatchEntry& entry, const std::string& problem) {
    entry.kind = BatchEntry::Kind::Refused;
    entry.problem = problem;
    entries_.push_back(entry);
  }

  void refuseUnread(BatchEntry& entry) {
    refuse(entry, describeErrno("cannot read", quoteForMessage(entry.path)));
  }

  // The directory `dir` (open, or invalid with errno set), found as `st`.
  void directory(BatchEntry& entry, const FileDescriptor& dir,
                 const struct stat& st) {
    if (!dir.valid()) return refuseUnread(entry);
    if (sameFile(st, target_))
      throw Failure(std::string("cannot ") + verb_ + " " +
                    quoteForMessage(entry.path) +
                    ": it is the target directory, which the outputs go to");
    entry.kind = BatchEntry::Kind::Directory;
    entry.found = st;
    std::vector<std::string> names;
    if (!listNames(dir, names)) return refuseUnread(entry);
    entries_.push_back(entry);
    for (const std::string& name : names) child(dir, entry, name);
  }

  void child(const FileDescriptor& dir, const BatchEntry& parent,
             const std::string& name) {
    BatchEntry entry;
    entry.path = joined(parent.path, name);
    entry.place = joined(parent.place, name);
    entry.walked = true;
    struct stat st {};
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return refuseUnread(entry);
    entry.found = st;
    if (S_ISREG(st.st_mode)) {
      entries_.push_back(entry);
    } else if (S_ISDIR(st.st_mode)) {
      const FileDescriptor sub(
          openat(dir.get(), name.c_str(),
                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      directory(entry, sub, st);
    } else {
      entry.kind = BatchEntry::Kind::Skipped;
      entry.problem = "skipping " + quoteForMessage(entry.path) + ": it is " +
                      kindOf(st.st_mode);
      entries_.push_back(entry);
    }
  }

  // The names in `dir` but "." and "..", in byte order; false with errno
  // set when it cannot be read.
  static bool listNames(const FileDescriptor& dir,
                        std::vector<std::string>& names) {
    const int own = dup(dir.get());
    DIR* stream = own < 0 ? nullptr : fdopendir(own);
    if (!stream) {
      if (own >= 0) close(own);
      return false;
    }
    errno = 0;
    while (const dirent* e = readdir(stream)) {
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
        names.emplace_back(e->d_name);
      errno = 0;
    }
    const int error = errno;
    closedir(stream);
    errno = error;
    std::sort(names.begin(), names.end());
    return error == 0;
  }

  const struct stat& target_;
  const char* verb_;
  std::vector<BatchEntry> entries_;
};

}  // namespace

std::vector<BatchEntry> listBatch(const std::vector<std::string>& inputs,
                                  bool recursive, const struct stat& target,
                                  const char* verb) {
  Walk walk(target, verb);
  for (const std::string& path : inputs) walk.named(path, recursive);
  return walk.take();
}
