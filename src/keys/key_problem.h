// SPDX-License-Identifier: BSD-2-Clause
// Why no key was found: each look into QUARN_KEY_FILE records its outcome,
// installing or forgetting a key records that, and quarn_key_problem()
// gives the latest record as a sentence. The record is one atomic value, so
// any thread may read it while another looks for a key.
#ifndef QUARN_KEY_PROBLEM_H
#define QUARN_KEY_PROBLEM_H

#include "keys/key_file.h"

namespace quarn::detail {

enum class KeyProblem {
  NotLookedFor,    // no look since load, or since the key was forgotten
  KeyInPlace,      // installed, from the caller or the key file
  VariableNotSet,  // unset, empty, or ignored with raised privileges
  FileMissing,
  NotPermitted,
  LinkLoop,
  NotRegular,
  CannotOpen,  // for another reason than those above
  CannotRead,
  TooLarge,
  BadContents,
};

// What a key-file read says about the key; KeyInPlace for a usable file.
KeyProblem keyProblemOf(const KeyFileResult& result);

void recordKeyProblem(KeyProblem problem);

}  // namespace quarn::detail

#endif  // QUARN_KEY_PROBLEM_H
