// SPDX-License-Identifier: BSD-2-Clause
// A batch lists what it works on first (batch/input_tree.h), then hands
// each file to the ordered job pool, which seals or opens it on a helper
// thread and reports it on the command's thread in its turn: a failure
// where its input stands in the list, whichever finished first, so that
// -j 1 and -j 8 print the same lines. Directories are made on the
// command's thread as their turn comes, before any file beneath them is
// handed on.
#include "commands/batch_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_names.h"
#include "batch/input_tree.h"
#include "batch/output_tree.h"
#include "commands/command_output.h"
#include "commands/container_files.h"
#include "input/input_file.h"
#include "keys/command_keys.h"
#include "support/command_errors.h"
#include "support/counted.h"
#include "support/disk_lanes.h"
#include "support/job_count.h"
#include "support/ordered_jobs.h"
#include "support/progress_line.h"
#include "support/shell_quoting.h"

namespace {

struct Settings {
  std::string target;
  bool recursive = false;
  unsigned jobs = 1;
  std::vector<std::string> inputs;
};

Settings readSettings(const Arguments& arguments, const char* verb) {
  Settings s;
  const std::string* target = arguments.find("--target-directory");
  if (!target)
    throw UsageError(std::string("-r needs -t DIR, the directory the ") + verb +
                     "ed files go to");
  s.target = *target;
  // --hold would keep each payload in memory for nothing: a file beneath
  // DIR is replaced only once its whole message has authenticated.
  if (arguments.has("--hold"))
    throw UsageError(
        "--hold is not taken with -t DIR: each output there is "
        "replaced only once its message has authenticated");
  s.recursive = arguments.has("--recursive");
  s.jobs = jobsOf(arguments);
  s.inputs = arguments.positionals;
  if (s.inputs.empty())
    throw UsageError(std::string("expected ") + verb + " -t DIR IN...");
  if (std::find(s.inputs.begin(), s.inputs.end(), "-") != s.inputs.end())
    throw UsageError(std::string("standard input has no name for its output "
                                 "under -t DIR (use ") +
                     verb + " - OUT)");
  return s;
}

// A line on standard error, with the progress line out of its way.
void report(const std::string& message) {
  const ProgressHidden hidden;
  std::fprintf(stderr, "quarn: %s\n", message.c_str());
}

struct Tally {
  size_t done = 0;
  size_t failed = 0;
  size_t skipped = 0;
};

class Batch {
 public:
  Batch(const Arguments& arguments, BatchWork work,
        const ContainerChoice& choice, const quarn::Key& key, OutputTree& tree,
        unsigned jobs)
      : arguments_(arguments),
        work_(work),
        choice_(choice),
        key_(key),
        tree_(tree),
        jobCount_(jobs),
        progress_(sealing() ? "quarn seal" : "quarn open",
                  progressModeOf(arguments)),
        jobs_(jobs, 2 * static_cast<size_t>(jobs)) {}

  // The files and bytes the progress line counts towards: those of the
  // files listed; a FIFO's or device's bytes are not known.
  void expect(const std::vector<BatchEntry>& entries) {
    for (const BatchEntry& entry : entries) {
      if (entry.kind != BatchEntry::Kind::File) continue;
      progress_.expectFiles(1);
      if (S_ISREG(entry.found.st_mode))
        progress_.expectBytes(static_cast<uint64_t>(entry.found.st_size));
      else
        progress_.expectUnknownBytes();
    }
  }

  void add(const BatchEntry& entry) {
    switch (entry.kind) {
      case BatchEntry::Kind::Skipped:
        return note(entry.problem, tally_.skipped);
      case BatchEntry::Kind::Refused:
        return note(entry.problem, tally_.failed);
      case BatchEntry::Kind::Directory:
        return makeDirectory(entry);
      case BatchEntry::Kind::File:
        return addFile(entry);
    }
  }

  // Waits for every file, gives the directories made their modes and
  // prints the summary; the exit status.
  int finish() {
    jobs_.finish();
    for (const std::string& problem : tree_.settleModes())
      note(problem, tally_.failed);
    jobs_.finish();
    progress_.finish();
    std::string summary =
        std::to_string(tally_.done) + " of " +
        counted(tally_.done + tally_.failed, "file", "files") + " " +
        (sealing() ? "sealed" : "opened") + " into " + tree_.name();
    if (tally_.failed)
      summary += "; " + std::to_string(tally_.failed) + " failed";
    if (tally_.skipped)
      summary += "; " + std::to_string(tally_.skipped) + " skipped";
    report(summary);
    return tally_.failed ? 1 : 0;
  }

 private:
  bool sealing() const { return work_ == BatchWork::Seal; }
  const char* verb() const { return sealing() ? "seal" : "open"; }

  // A line in its turn, counted in `count`.
  void note(const std::string& message, size_t& count) {
    jobs_.add([this, message, &count] {
      return [message, &count] {
        report(message);
        ++count;
      };
    });
  }

  void makeDirectory(const BatchEntry& entry) {
    if (entry.place.empty() || underFailed(entry.place)) return;
    try {
      tree_.makeDirectory(entry.place, entry.found.st_mode & 0777);
    } catch (const Failure& e) {
      failedDirectories_.push_back(entry.place);
      note(e.what(), tally_.failed);
    }
  }

  // Whether `place` is beneath a directory that could not be made.
  bool underFailed(const std::string& place) const {
    for (const std::string& dir : failedDirectories_)
      if (place.compare(0, dir.size() + 1, dir + "/") == 0) return true;
    return false;
  }

  std::string refusal(const BatchEntry& entry, const std::string& why) const {
    return std::string("cannot ") + verb() + " " + inputName(entry.path) +
           ": " + why;
  }

  void addFile(const BatchEntry& entry) {
    std::string place = entry.place;
    if (!sealing()) {
      const std::optional<std::string> opened = openedName(place);
      if (!opened)
        return note(refusal(entry, std::string("its name does not end in ") +
                                       kContainerSuffix),
                    tally_.failed);
      place = *opened;
    } else {
      place = sealedName(place);
    }
    const std::string out = tree_.pathOf(place);
    if (underFailed(place))
      return note(refusal(entry, "its directory could not be made"),
                  tally_.failed);
    if (!outputs_.insert(place).second)
      return note(refusal(entry, quoteForMessage(out) +
                                     " is the output of an input before it"),
                  tally_.failed);
    const OrderedJobs::Lane lane =
        jobCount_ > 1 ? lanes_.laneOf(entry.found) : OrderedJobs::kAnyLane;
    jobs_.add(
        [this, &entry, out]() -> OrderedJobs::Delivery {
          std::string problem;
          try {
            workOn(entry, out);
            progress_.addFiles();
            return [this] { ++tally_.done; };
          } catch (const std::bad_alloc&) {
            problem = refusal(entry, "out of memory");
          } catch (const std::exception& e) {
            problem = e.what();
          }
          progress_.addFiles();
          return [this, problem] {
            report(problem);
            ++tally_.failed;
          };
        },
        lane);
  }

  // On a helper thread: the seal or open of one file. A file found in a
  // walk must still be the one found there, else another (a link put in its
  // place) would be read.
  void workOn(const BatchEntry& entry, const std::string& out) {
    InputFile in(entry.path);
    if (entry.walked && !in.isFile(entry.found))
      throw Failure(refusal(entry, "it was replaced after it was listed"));
    OutputTarget target = commandOutput(
        arguments_, out, sealing() ? "a container" : "an opened payload");
    target.newFileMode = in.mode() & 0777;
    if (sealing())
      sealFile(key_, choice_, in, target, progress_, false);
    else
      openFile(key_, choice_, in, target, progress_);
  }

  const Arguments& arguments_;
  const BatchWork work_;
  const ContainerChoice& choice_;
  const quarn::Key& key_;
  OutputTree& tree_;
  const unsigned jobCount_;
  DiskLanes lanes_;  // which files may be read at the same time
  Tally tally_;
  std::set<std::string> outputs_;  // the places of the outputs so far
  std::vector<std::string> failedDirectories_;
  ProgressLine progress_;
  OrderedJobs jobs_;  // last: its helpers stop before the rest goes
};

}  // namespace

bool batchAsked(const Arguments& arguments) {
  return arguments.has("--target-directory") || arguments.has("--recursive");
}

int runBatch(const Arguments& arguments, BatchWork work,
             const ContainerChoice& choice) {
  const char* verb = work == BatchWork::Seal ? "seal" : "open";
  const Settings s = readSettings(arguments, verb);
  OutputTree tree(s.target);
  const quarn::Key key = containerKeyFromFile(arguments);
  const std::vector<BatchEntry> entries =
      listBatch(s.inputs, s.recursive, tree.status(), verb);
  Batch batch(arguments, work, choice, key, tree, s.jobs);
  batch.expect(entries);
  for (const BatchEntry& entry : entries) batch.add(entry);
  return batch.finish();
}
