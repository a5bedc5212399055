// SPDX-License-Identifier: BSD-2-Clause
// How each subsystem chooses its kernel set.
//
// A subsystem has a table of candidate sets, fastest first, the portable set
// last. The first choice in a process reads QUARN_CPU_DISABLE once and takes
// the first candidate that the CPU can run, that no word of that variable
// switches off and that passes its self-test (known_answers.h). A
// candidate that fails is remembered for the report and the next is tried.
// The portable set is the reference the self-test answers come from: it is
// taken without a test when nothing before it qualifies.
#ifndef QUARN_KERNEL_SELECTION_H
#define QUARN_KERNEL_SELECTION_H

#include <algorithm>
#include <string>
#include <vector>

#include "dispatch/active_kernels.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/gcm/gcm_kernels.h"
#include "kernels/sha256/sha256_kernels.h"
#include "platform/cpu_features.h"

namespace quarn::detail {

// The words of a QUARN_CPU_DISABLE value: split at commas, blanks around
// them dropped, lower-cased. Null or empty gives none. Words that name no
// set are kept; they simply switch nothing off.
using DisabledWords = std::vector<std::string>;
DisabledWords parseDisabledWords(const char* list);

// The words of QUARN_CPU_DISABLE in this process's environment, read at
// each call (the choice reads them once); none in a process running setuid,
// setgid or with raised file capabilities, which ignores the variable.
DisabledWords disabledWordsFromEnvironment();

template <class Kernels>
struct KernelCandidate {
  const char* name;
  bool (*cpuCanRun)(const CpuFeatures&);
  Kernels (*kernels)();
  // The set's own word first, then the words of what it is built on.
  std::vector<std::string> offWords;
};

using AesCandidate = KernelCandidate<const AesKernels*>;
using Sha256Candidate = KernelCandidate<Sha256BlocksFn>;
using GcmCandidate = KernelCandidate<const GcmKernels*>;

// Best first; the last row is the portable set.
const std::vector<AesCandidate>& aesCandidates();
const std::vector<Sha256Candidate>& sha256Candidates();
const std::vector<GcmCandidate>& gcmCandidates();

template <class Kernels>
struct KernelChoice {
  const KernelCandidate<Kernels>* chosen;
  // The sets that the CPU could run but that failed their self-test, in the
  // order they were tried.
  std::vector<const char*> failed;
};

using AesChoice = KernelChoice<const AesKernels*>;
using Sha256Choice = KernelChoice<Sha256BlocksFn>;
using GcmChoice = KernelChoice<const GcmKernels*>;

template <class Kernels>
bool switchedOff(const KernelCandidate<Kernels>& candidate,
                 const DisabledWords& off) {
  for (const std::string& word : candidate.offWords)
    if (std::find(off.begin(), off.end(), word) != off.end()) return true;
  return false;
}

// The choice for a CPU with `features` and the words `off`, where
// `passesSelfTest` decides whether a candidate computes the right bytes.
template <class Kernels>
KernelChoice<Kernels> chooseKernels(
    const std::vector<KernelCandidate<Kernels>>& candidates,
    const CpuFeatures& features, const DisabledWords& off,
    bool (*passesSelfTest)(const KernelCandidate<Kernels>&)) {
  KernelChoice<Kernels> choice{&candidates.back(), {}};
  for (size_t i = 0; i + 1 < candidates.size(); ++i) {
    const KernelCandidate<Kernels>& candidate = candidates[i];
    if (!candidate.cpuCanRun(features) || switchedOff(candidate, off)) continue;
    if (passesSelfTest(candidate)) {
      choice.chosen = &candidate;
      break;
    }
    choice.failed.push_back(candidate.name);
  }
  return choice;
}

// The choice this process makes for the words `off`: on this CPU, with the
// real self-tests. A build with QUARN_PORTABLE_ONLY always gets the portable
// sets.
AesChoice chooseAesKernelsFor(const DisabledWords& off);
Sha256Choice chooseSha256KernelsFor(const DisabledWords& off);
GcmChoice chooseGcmKernelsFor(const DisabledWords& off);

// One line of the report, e.g. "aes: vaes" or
// "aes: aesni (vaes failed its self-test)".
std::string kernelReportLine(const char* subsystem, const char* chosen,
                             const std::vector<const char*>& failed);

}  // namespace quarn::detail

#endif  // QUARN_KERNEL_SELECTION_H
