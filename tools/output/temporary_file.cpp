// SPDX-License-Identifier: BSD-2-Clause
#include "output/temporary_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include "output/unnamed_files.h"
#include "support/command_errors.h"

namespace {

constexpr char kNamePrefix[] = ".quarn-";
constexpr size_t kRandomLetters = 6;
constexpr int kCreateAttempts = 100;
constexpr size_t kNameBytes = sizeof kNamePrefix + kRandomLetters;

// The files the signal handler removes, one slot per temporary file: a
// directory descriptor and a name in a fixed array, so that the handler
// neither allocates nor depends on the working directory. A slot's state
// says whether its name is on disk, and is Busy while its owner makes,
// names, renames or removes the file: a handler on another thread waits
// for that to end, so it never sees a slot whose record and file disagree.
enum SlotState : int { kFree, kIdle, kBusy, kNamed };

}  // namespace

struct PendingSlot {
  std::atomic<int> state{kFree};
  int dir = -1;
  char name[kNameBytes] = {};  // name[0] == '\0' when none is on disk
};

namespace {

PendingSlot pendingSlots[kMaxTemporaryFiles];

// Set by the first handler: from then on no thread starts a change, so the
// handler's sweep cannot miss a file made after it looked.
std::atomic<bool> ending{false};

static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the handler reads these atomics");

// The signals that, left at their default, end the process.
const int kEndingSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS};

sigset_t handledSignals;

template <class Visit>
void forEachEndingSignal(Visit visit) {
  for (int sig : kEndingSignals) visit(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) visit(sig);
}

// Runs with every handled signal blocked on its thread; a slot Busy on
// another thread is waited for (its change is a system call or two). Once
// it returns, the signal raised here is delivered under its default action
// and ends the process.
void removePendingAndEnd(int sig) {
  ending.store(true);
  for (PendingSlot& slot : pendingSlots) {
    int state;
    while ((state = slot.state.load()) == kBusy) {
    }
    if (state == kNamed) unlinkat(slot.dir, slot.name, 0);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(sig, &fallback, nullptr);
  raise(sig);
}

// Holds the handled signals back on this thread while a slot's record and
// its file disagree, and marks the slot Busy for handlers on other
// threads. Once a handler has begun to end the process, the thread waits
// here for the end instead of changing anything.
class SlotChange {
 public:
  explicit SlotChange(PendingSlot& slot) : slot_(slot) {
    sigprocmask(SIG_BLOCK, &handledSignals, &previous_);
    slot_.state.store(kBusy);
    if (ending.load()) {
      settle();
      for (;;) pause();  // signals are held: only the process's end comes
    }
  }
  ~SlotChange() {
    settle();
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  SlotChange(const SlotChange&) = delete;
  SlotChange& operator=(const SlotChange&) = delete;

 private:
  void settle() { slot_.state.store(slot_.name[0] ? kNamed : kIdle); }

  PendingSlot& slot_;
  sigset_t previous_;
};

// A free slot for a new temporary file.
PendingSlot& claimSlot() {
  for (PendingSlot& slot : pendingSlots) {
    int expected = kFree;
    if (slot.state.compare_exchange_strong(expected, kIdle)) return slot;
  }
  throw std::logic_error("more temporary output files than there are slots");
}

// A name for the next attempt. Names only need to differ, so when the
// random source fails the process id and an attempt counter stand in.
void chooseName(char* name) {
  static const char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<unsigned long> attempts{0};
  unsigned char noise[kRandomLetters];
  if (getrandom(noise, sizeof noise, GRND_NONBLOCK) !=
      static_cast<ssize_t>(sizeof noise)) {
    const unsigned long seed =
        static_cast<unsigned long>(getpid()) * 1000003 + attempts++;
    for (size_t i = 0; i < sizeof noise; ++i)
      noise[i] = static_cast<unsigned char>(seed >> (5 * i));
  }
  std::memcpy(name, kNamePrefix, sizeof kNamePrefix - 1);
  for (size_t i = 0; i < kRandomLetters; ++i)
    name[sizeof kNamePrefix - 1 + i] = letters[noise[i] % (sizeof letters - 1)];
  name[sizeof kNamePrefix - 1 + kRandomLetters] = '\0';
}

// Runs make(name) with fresh names until one is free and records that name
// in the slot, whose change the caller holds. Returns what make returned,
// or -1 with errno set.
template <class Make>
int underFreshName(PendingSlot& slot, int dirFd, Make make) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    char name[kNameBytes];
    chooseName(name);
    const int made = make(name);
    if (made >= 0) {
      slot.dir = dirFd;
      std::memcpy(slot.name, name, sizeof name);
      return made;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Creates a new named file and records it in the slot; returns its
// descriptor or -1 with errno set.
int createPending(PendingSlot& slot, int dirFd) {
  const SlotChange change(slot);
  return underFreshName(slot, dirFd, [dirFd](const char* name) {
    return openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  });
}

// The name through which linkat() gives an unnamed file a name.
std::string procName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives the unnamed file fd a fresh name in the slot, whose change the
// caller holds; false with errno set.
bool linkPending(PendingSlot& slot, int fd, int dirFd) {
  const std::string source = procName(fd);
  return underFreshName(slot, dirFd, [&](const char* name) {
           return linkat(AT_FDCWD, source.c_str(), dirFd, name,
                         AT_SYMLINK_FOLLOW);
         }) == 0;
}

void forgetPending(PendingSlot& slot) { slot.name[0] = '\0'; }

// A new name lasts through a crash only once its directory is synced: the
// entry is the directory's data. dirFd may be a path-only descriptor, on
// which fsync fails, so the directory is opened for this. The name is in
// place by then and there is nothing to take back; where a file system
// cannot sync a directory, its durability is the system's.
void syncDirectory(int dirFd) {
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(fsync(fd));
  close(fd);
}

}  // namespace

void removeTemporaryFileOnSignals() {
  sigemptyset(&handledSignals);
  forEachEndingSignal([](int sig) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0) return;
    if (current.sa_handler == SIG_DFL) sigaddset(&handledSignals, sig);
  });
  struct sigaction handler {};
  handler.sa_handler = removePendingAndEnd;
  handler.sa_mask = handledSignals;
  handler.sa_flags = SA_RESTART;
  forEachEndingSignal([&handler](int sig) {
    if (sigismember(&handledSignals, sig) == 1)
      sigaction(sig, &handler, nullptr);
  });
}

TemporaryFile::TemporaryFile(int dirFd, const std::string& output)
    : dirFd_(dirFd), output_(output), slot_(&claimSlot()) {
  fd_ = FileDescriptor(
      openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!fd_.valid() && !unnamedFilesRefused(errno)) fail();
  // Without /proc an unnamed file could not be named later.
  unnamed_ = fd_.valid() && access(procName(fd_.get()).c_str(), F_OK) == 0;
  if (!unnamed_) fd_ = FileDescriptor(createPending(*slot_, dirFd));
  if (!fd_.valid()) fail();
}

TemporaryFile::~TemporaryFile() {
  if (slot_->name[0]) {
    const SlotChange change(*slot_);
    unlinkat(dirFd_, slot_->name, 0);
    forgetPending(*slot_);
  }
  slot_->state.store(kFree);
}

// The constructor's failure: the slot goes back, as no destructor runs.
[[noreturn]] void TemporaryFile::fail() {
  const int error = errno;
  slot_->state.store(kFree);
  errno = error;
  throw Failure(describeErrno("cannot write", output_));
}

void TemporaryFile::closeOrThrow() {
  if (fd_.close() != 0) throw Failure(describeErrno("cannot write", output_));
}

// An unnamed file is named only now, complete: a pending name first, since
// linkat() cannot replace, and then the rename. Signals wait until both are
// done, so only SIGKILL can come between them.
void TemporaryFile::replace(const std::string& name) {
  {
    const SlotChange change(*slot_);
    if (unnamed_ && !linkPending(*slot_, fd_.get(), dirFd_))
      throw Failure(describeErrno("cannot write", output_));
    closeOrThrow();
    if (renameat(dirFd_, slot_->name, dirFd_, name.c_str()) != 0)
      throw Failure(describeErrno("cannot write", output_));
    forgetPending(*slot_);
  }
  syncDirectory(dirFd_);
}

// linkat() refuses to replace, and so does renameat2 with RENAME_NOREPLACE;
// where a file system cannot do the latter, a hard link does the same.
bool TemporaryFile::publishNew(const std::string& name) {
  if (unnamed_) return linkNew(name);
  closeOrThrow();
  {
    const SlotChange change(*slot_);
    int done =
        renameat2(dirFd_, slot_->name, dirFd_, name.c_str(), RENAME_NOREPLACE);
    if (done != 0 && errno == EINVAL) {
      done = linkat(dirFd_, slot_->name, dirFd_, name.c_str(), 0);
      if (done == 0) unlinkat(dirFd_, slot_->name, 0);
    }
    if (done != 0 && errno == EEXIST) return false;
    if (done != 0) throw Failure(describeErrno("cannot write", output_));
    forgetPending(*slot_);
  }
  syncDirectory(dirFd_);
  return true;
}

// The complete unnamed file takes the name, if nothing has it yet.
bool TemporaryFile::linkNew(const std::string& name) {
  if (linkat(AT_FDCWD, procName(fd_.get()).c_str(), dirFd_, name.c_str(),
             AT_SYMLINK_FOLLOW) != 0) {
    if (errno == EEXIST) return false;
    throw Failure(describeErrno("cannot write", output_));
  }
  if (fd_.close() != 0) {
    const int error = errno;
    unlinkat(dirFd_, name.c_str(), 0);
    errno = error;
    throw Failure(describeErrno("cannot write", output_));
  }
  syncDirectory(dirFd_);
  return true;
}
