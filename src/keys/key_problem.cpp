// SPDX-License-Identifier: BSD-2-Clause
#include "keys/key_problem.h"

#include <errno.h>

#include <atomic>

#include "compressor.h"
#include "keys/library_key.h"
#include "platform/number_text.h"

namespace quarn::detail {
namespace {

// Constant-initialized, so a look from a static constructor that runs
// before quarn's own finds it in place.
std::atomic<KeyProblem> lastProblem{KeyProblem::NotLookedFor};

constexpr size_t kBytesPerKiB = 1024;
static_assert(kMaxKeyFileBytes % kBytesPerKiB == 0,
              "the key file's limit is told in KiB");
constexpr NumberText kTooLargeText =
    withNumber("The key file named by QUARN_KEY_FILE is too large (over ",
               kMaxKeyFileBytes / kBytesPerKiB, " KiB).");
constexpr NumberText kBadContentsText =
    withNumber("The key file named by QUARN_KEY_FILE does not hold exactly ",
               2 * kLibraryKeyBytes, " hex digits.");

KeyProblem openProblem(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return KeyProblem::FileMissing;
    case EACCES:
    case EPERM:
      return KeyProblem::NotPermitted;
    case ELOOP:
      return KeyProblem::LinkLoop;
    default:
      return KeyProblem::CannotOpen;
  }
}

}  // namespace

KeyProblem keyProblemOf(const KeyFileResult& result) {
  switch (result.status) {
    case KeyFileStatus::Ok:
      return KeyProblem::KeyInPlace;
    case KeyFileStatus::CannotOpen:
      return openProblem(result.error);
    case KeyFileStatus::NotRegular:
      return KeyProblem::NotRegular;
    case KeyFileStatus::CannotRead:
      return KeyProblem::CannotRead;
    case KeyFileStatus::TooLarge:
      return KeyProblem::TooLarge;
    case KeyFileStatus::BadContents:
      return KeyProblem::BadContents;
  }
  return KeyProblem::CannotRead;
}

void recordKeyProblem(KeyProblem problem) {
  lastProblem.store(problem, std::memory_order_release);
}

}  // namespace quarn::detail

const char* quarn_key_problem(void) {
  using quarn::detail::KeyProblem;
  switch (quarn::detail::lastProblem.load(std::memory_order_acquire)) {
    case KeyProblem::NotLookedFor:
      return "No seal or open has looked for a key yet.";
    case KeyProblem::KeyInPlace:
      return "A library key is in place.";
    case KeyProblem::VariableNotSet:
      return "No key was set, and QUARN_KEY_FILE is not set (a setuid, "
             "setgid or capability-raised process ignores it).";
    case KeyProblem::FileMissing:
      return "The key file named by QUARN_KEY_FILE does not exist.";
    case KeyProblem::NotPermitted:
      return "The key file named by QUARN_KEY_FILE may not be read: "
             "permission denied.";
    case KeyProblem::LinkLoop:
      return "The key file named by QUARN_KEY_FILE lies behind too many "
             "symbolic links.";
    case KeyProblem::NotRegular:
      return "The key file named by QUARN_KEY_FILE is not a regular file.";
    case KeyProblem::CannotOpen:
      return "The key file named by QUARN_KEY_FILE cannot be opened.";
    case KeyProblem::CannotRead:
      return "The key file named by QUARN_KEY_FILE cannot be read.";
    case KeyProblem::TooLarge:
      return quarn::detail::kTooLargeText.chars;
    case KeyProblem::BadContents:
      return quarn::detail::kBadContentsText.chars;
  }
  return "Unknown key problem.";
}
