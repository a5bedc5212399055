// SPDX-License-Identifier: BSD-2-Clause
// Prints, for scripts/test.sh, what this CPU offers and the runs of the
// suite that together use every kernel set it can: the first run switches
// nothing off, each next one also switches off the sets the run before it
// used, until every subsystem is on its portable set. A set those runs
// passed over (one whose word an earlier set shares, such as sha-ni beneath
// sha-ni-avx512, or one that a word of another subsystem's set switched off
// with it) gets a run of its own, with a word of each set before it
// switched off that is not one of its own words. Tab-separated:
//
//   features <TAB> aes=yes vaes=no ...
//   kernel-features <TAB> aes=yes vaes=no ...    (or "-": no view)
//   set <TAB> SUBSYSTEM <TAB> NAME <TAB> WORD <TAB> STATUS
//   run <TAB> QUARN_CPU_DISABLE value <TAB> AES set <TAB> SHA-256 set
//       <TAB> GCM set
//
// "features" is what the library detects, "kernel-features" what the Linux
// kernel reports for this CPU (kernel_cpu_view.h). WORD is the
// QUARN_CPU_DISABLE word of the set; "-" stands for no word and for an empty
// value. STATUS is "used" (some run uses it), "failed-self-test",
// "not-on-this-cpu", "not-chosen-on-this-cpu" (the CPU runs it, but the
// set is chosen only on the cores where it pays; the tests of every set
// still cover it), "not-in-this-build" (the CPU can run it, but a
// QUARN_PORTABLE_ONLY build never chooses it), or "not-detected" (the
// kernel's view of the CPU allows it, the library's detection does not: the
// runs would miss a set this CPU has).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dispatch/kernel_selection.h"
#include "kernel_cpu_view.h"
#include "platform/cpu_features.h"

namespace {

using quarn::detail::DisabledWords;

void printFeatures(const quarn_test::KernelCpuView& kernel) {
  std::printf(
      "features\t%s\n",
      quarn_test::describeFeatures(quarn::detail::cpuFeatures()).c_str());
  std::printf("kernel-features\t%s\n",
              kernel.available
                  ? quarn_test::describeFeatures(kernel.features).c_str()
                  : "-");
}

// What the runs found about one subsystem's sets.
struct Findings {
  std::vector<std::string> used, failed;
};

template <class Kernels>
void note(const quarn::detail::KernelChoice<Kernels>& choice, Findings& f) {
  f.used.push_back(choice.chosen->name);
  f.failed.insert(f.failed.end(), choice.failed.begin(), choice.failed.end());
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The word that switches off the set a run used, unless it is the portable
// one (nullptr then).
template <class Kernels>
const std::string* wordOf(
    const quarn::detail::KernelChoice<Kernels>& choice,
    const std::vector<quarn::detail::KernelCandidate<Kernels>>& all) {
  if (choice.chosen == &all.back()) return nullptr;
  return &choice.chosen->offWords.front();
}

// Writes the words of the sets a run used into `off`, each once (the GCM
// sets follow the AES words). False when every subsystem is on its
// portable set.
bool switchOff(const std::vector<const std::string*>& used,
               DisabledWords& off) {
  for (const std::string* word : used)
    if (word && !contains(off, *word)) off.push_back(*word);
  return std::any_of(used.begin(), used.end(),
                     [](const std::string* w) { return w != nullptr; });
}

// The words that leave `target` the first set the CPU can run, or none
// when every set before it shares all its words with it.
template <class Kernels>
bool wordsChoosing(
    const std::vector<quarn::detail::KernelCandidate<Kernels>>& all,
    const quarn::detail::KernelCandidate<Kernels>& target, DisabledWords& off) {
  for (const auto& earlier : all) {
    if (&earlier == &target) return true;
    if (!earlier.cpuCanRun(quarn::detail::cpuFeatures()) ||
        quarn::detail::switchedOff(earlier, off))
      continue;
    const auto own = std::find_if(
        earlier.offWords.begin(), earlier.offWords.end(),
        [&](const std::string& w) {
          return std::find(target.offWords.begin(), target.offWords.end(), w) ==
                 target.offWords.end();
        });
    if (own == earlier.offWords.end()) return false;
    off.push_back(*own);
  }
  return false;
}

std::string joined(const DisabledWords& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : ",") + w;
  return text.empty() ? "-" : text;
}

template <class Kernels>
void printSets(const char* subsystem,
               const std::vector<quarn::detail::KernelCandidate<Kernels>>& all,
               const Findings& f, const quarn_test::KernelCpuView& kernel) {
  for (const auto& candidate : all) {
    const bool detected = candidate.cpuCanRun(quarn::detail::cpuFeatures());
    const char* status =
        contains(f.used, candidate.name)     ? "used"
        : contains(f.failed, candidate.name) ? "failed-self-test"
        : detected                           ? "not-in-this-build"
        : kernel.available && candidate.cpuCanRun(kernel.features)
            ? "not-detected"
        : candidate.kernels() ? "not-chosen-on-this-cpu"
                              : "not-on-this-cpu";
    std::printf(
        "set\t%s\t%s\t%s\t%s\n", subsystem, candidate.name,
        candidate.offWords.empty() ? "-" : candidate.offWords.front().c_str(),
        status);
  }
}

}  // namespace

int main() {
  const quarn_test::KernelCpuView kernel = quarn_test::kernelCpuView();
  printFeatures(kernel);
  Findings aes, sha256, gcm;
  std::vector<std::string> runs;
  DisabledWords off;
  for (bool more = true; more;) {
    const auto aesChoice = quarn::detail::chooseAesKernelsFor(off);
    const auto sha256Choice = quarn::detail::chooseSha256KernelsFor(off);
    const auto gcmChoice = quarn::detail::chooseGcmKernelsFor(off);
    note(aesChoice, aes);
    note(sha256Choice, sha256);
    note(gcmChoice, gcm);
    runs.push_back("run\t" + joined(off) + "\t" + aesChoice.chosen->name +
                   "\t" + sha256Choice.chosen->name + "\t" +
                   gcmChoice.chosen->name);
    more = switchOff({wordOf(aesChoice, quarn::detail::aesCandidates()),
                      wordOf(sha256Choice, quarn::detail::sha256Candidates()),
                      wordOf(gcmChoice, quarn::detail::gcmCandidates())},
                     off);
  }
  const auto runFor = [&](const DisabledWords& words) {
    const auto aesChoice = quarn::detail::chooseAesKernelsFor(words);
    const auto sha256Choice = quarn::detail::chooseSha256KernelsFor(words);
    const auto gcmChoice = quarn::detail::chooseGcmKernelsFor(words);
    note(aesChoice, aes);
    note(sha256Choice, sha256);
    note(gcmChoice, gcm);
    runs.push_back("run\t" + joined(words) + "\t" + aesChoice.chosen->name +
                   "\t" + sha256Choice.chosen->name + "\t" +
                   gcmChoice.chosen->name);
  };
  // A run of its own only where those words do give the set: a build that
  // never chooses it (QUARN_PORTABLE_ONLY) gets none.
  const auto passedOver = [&](const auto& all, const Findings& f,
                              const auto& choose) {
    for (const auto& candidate : all) {
      DisabledWords words;
      if (candidate.cpuCanRun(quarn::detail::cpuFeatures()) &&
          !contains(f.used, candidate.name) &&
          !contains(f.failed, candidate.name) &&
          wordsChoosing(all, candidate, words) &&
          choose(words).chosen == &candidate)
        runFor(words);
    }
  };
  passedOver(quarn::detail::aesCandidates(), aes,
             quarn::detail::chooseAesKernelsFor);
  passedOver(quarn::detail::sha256Candidates(), sha256,
             quarn::detail::chooseSha256KernelsFor);
  passedOver(quarn::detail::gcmCandidates(), gcm,
             quarn::detail::chooseGcmKernelsFor);
  printSets("aes", quarn::detail::aesCandidates(), aes, kernel);
  printSets("sha256", quarn::detail::sha256Candidates(), sha256, kernel);
  printSets("gcm", quarn::detail::gcmCandidates(), gcm, kernel);
  for (const std::string& run : runs) std::printf("%s\n", run.c_str());
  return 0;
}
