// SPDX-License-Identifier: BSD-2-Clause
// The candidate tables, the choice made once per process, and the report of
// it. A build with QUARN_PORTABLE_ONLY never chooses a hardware set.
#include "dispatch/kernel_selection.h"

#include <stdlib.h>

#include <cctype>
#include <cstring>

#include "dispatch/known_answers.h"
#include "kernels/sha256/sha256_lanes.h"

namespace quarn::detail {
namespace {

#ifdef QUARN_PORTABLE_ONLY
constexpr bool kPortableOnlyBuild = true;
#else
constexpr bool kPortableOnlyBuild = false;
#endif

bool anyCpu(const CpuFeatures&) { return true; }

// The 512-bit set where it runs and pays: elsewhere it is not even tried.
bool vaes512Pays(const CpuFeatures& f) {
  return canRunVaes512(f) && hasFullRate512BitAes(f);
}

// The 512-bit GCM set where it runs and pays: elsewhere it is not even
// tried.
bool vaes512GcmPays(const CpuFeatures& f) {
  return canRunVaes512Gcm(f) && hasFullRate512BitAes(f);
}

const AesKernels* bitslicedAesSet() { return &bitslicedAesKernels(); }

const AesKernels* portableAesSet() { return &portableAesKernels(); }

Sha256BlocksFn portableSha256Kernel() { return &portableSha256Blocks; }

// The 16 AVX-512 lanes beside SHA-NI for one message: on the AMD EPYC of
// family 26 (Zen 5) measured, 16 messages of 64 KiB ran 1.5 times as fast
// on the lanes as on four SHA-NI streams (bench/sha256_many_bench.cpp).
bool canRunShaniWithAvx512(const CpuFeatures& f) {
  return canRunShani(f) && canRunAvx512Sha256(f);
}

Sha256BlocksFn shaniAvx512SetBlocks() {
  return canRunShaniWithAvx512(cpuFeatures()) ? sha256ShaniBlocks() : nullptr;
}

// Without SHA-NI, the 16-lane set hashes one message on the AVX2 kernel.
Sha256BlocksFn avx512SetBlocks() {
  return canRunAvx512Sha256(cpuFeatures()) ? sha256Avx2Blocks() : nullptr;
}

Sha256LaneKernel oneMessageAtATime() { return {nullptr, 1}; }

// Each SHA-256 set's lane kernel, by the set's name.
struct Sha256LaneRow {
  const char* set;
  Sha256LaneKernel (*lanes)();
};
constexpr Sha256LaneRow kSha256LaneRows[] = {
    {"sha-ni-avx512", sha256Avx512Lanes}, {"sha-ni", sha256ShaniLanes},
    {"avx512", sha256Avx512Lanes},        {"avx2", sha256Avx2Lanes},
    {"portable", oneMessageAtATime},
};

bool aesCandidatePasses(const AesCandidate& candidate) {
  const AesKernels* kernels = candidate.kernels();
  return kernels && aesKernelsPassSelfTest(*kernels);
}

bool sha256CandidatePasses(const Sha256Candidate& candidate) {
  const Sha256BlocksFn compress = candidate.kernels();
  return compress && sha256KernelPassesSelfTest(compress) &&
         sha256ManyPassesSelfTest(sha256ManyKernelsOf(candidate));
}

template <class Kernels>
KernelChoice<Kernels> chooseOnThisCpu(
    const std::vector<KernelCandidate<Kernels>>& candidates,
    const DisabledWords& off,
    bool (*passesSelfTest)(const KernelCandidate<Kernels>&)) {
  if (kPortableOnlyBuild) return {&candidates.back(), {}};
  return chooseKernels(candidates, cpuFeatures(), off, passesSelfTest);
}

std::string trimmedLowerCase(const std::string& word) {
  const size_t first = word.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = word.find_last_not_of(" \t");
  std::string out = word.substr(first, last - first + 1);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const DisabledWords& disabledWords() {
  static const DisabledWords words = disabledWordsFromEnvironment();
  return words;
}

const AesChoice& aesChoice() {
  static const AesChoice choice = chooseAesKernelsFor(disabledWords());
  return choice;
}

const Sha256Choice& sha256Choice() {
  static const Sha256Choice choice = chooseSha256KernelsFor(disabledWords());
  return choice;
}

// --- GCM ------------------------------------------------------------------

// The portable GCM set runs its counter mode on the AES set in use.
const GcmKernels* portableGcmSet() {
  static const GcmKernels kernels = portableGcmKernels(activeAesKernels());
  return &kernels;
}

bool gcmCandidatePasses(const GcmCandidate& candidate) {
  const GcmKernels* kernels = candidate.kernels();
  return kernels && gcmKernelsPassSelfTest(*kernels);
}

const GcmChoice& gcmChoice() {
  static const GcmChoice choice = chooseGcmKernelsFor(disabledWords());
  return choice;
}

}  // namespace

DisabledWords parseDisabledWords(const char* list) {
  DisabledWords words;
  if (!list) return words;
  const std::string text = list;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string word =
        trimmedLowerCase(text.substr(start, comma - start));
    if (!word.empty()) words.push_back(word);
    if (comma == std::string::npos) return words;
    start = comma + 1;
  }
}

// secure_getenv: the user who starts a setuid or capability-raised program
// must not be able to force the table-based AES, which is not constant-time,
// on that program's key.
DisabledWords disabledWordsFromEnvironment() {
  return parseDisabledWords(secure_getenv("QUARN_CPU_DISABLE"));
}

const std::vector<AesCandidate>& aesCandidates() {
  // VAES runs 256-bit AVX2 code on top of AES-NI, so switching off either
  // switches it off too; the 512-bit set is VAES too, so `vaes` switches it
  // off as well.
  static const std::vector<AesCandidate> candidates = {
      {"vaes512",
       vaes512Pays,
       vaes512Kernels,
       {"vaes512", "vaes", "aesni", "avx2"}},
      {"vaes", canRunVaes, vaesKernels, {"vaes", "aesni", "avx2"}},
      {"aesni", canRunAesni, aesniKernels, {"aesni"}},
      {"bitsliced", anyCpu, bitslicedAesSet, {"bitsliced"}},
      {"portable", anyCpu, portableAesSet, {}},
  };
  return candidates;
}

const std::vector<Sha256Candidate>& sha256Candidates() {
  static const std::vector<Sha256Candidate> candidates = {
      {"sha-ni-avx512",
       canRunShaniWithAvx512,
       shaniAvx512SetBlocks,
       {"avx512", "shani"}},
      {"sha-ni", canRunShani, sha256ShaniBlocks, {"shani"}},
      {"avx512", canRunAvx512Sha256, avx512SetBlocks, {"avx512", "avx2"}},
      {"avx2", canRunAvx2Sha256, sha256Avx2Blocks, {"avx2"}},
      {"portable", anyCpu, portableSha256Kernel, {}},
  };
  return candidates;
}

AesChoice chooseAesKernelsFor(const DisabledWords& off) {
  return chooseOnThisCpu(aesCandidates(), off, aesCandidatePasses);
}

Sha256Choice chooseSha256KernelsFor(const DisabledWords& off) {
  return chooseOnThisCpu(sha256Candidates(), off, sha256CandidatePasses);
}

const AesKernels& activeAesKernels() {
  static const AesKernels& kernels = *aesChoice().chosen->kernels();
  return kernels;
}

Sha256BlocksFn activeSha256Blocks() {
  static const Sha256BlocksFn compress = sha256Choice().chosen->kernels();
  return compress;
}

const std::vector<GcmCandidate>& gcmCandidates() {
  // The x86 sets run on the AES instructions of the AES set of the same
  // name and switch off with its words, then with their own for the
  // carry-less multiplication; `vaes512` switches off
  // all 512-bit AES work.
  static const std::vector<GcmCandidate> candidates = {
      {"vaes512",
       vaes512GcmPays,
       vaes512GcmKernels,
       {"vaes512", "vaes", "aesni", "avx2", "vpclmul", "pclmul"}},
      {"vaes",
       canRunVaesGcm,
       vaesGcmKernels,
       {"vaes", "aesni", "avx2", "vpclmul", "pclmul"}},
      {"aesni", canRunAesniGcm, aesniGcmKernels, {"aesni", "pclmul"}},
      {"portable", anyCpu, portableGcmSet, {}},
  };
  return candidates;
}

GcmChoice chooseGcmKernelsFor(const DisabledWords& off) {
  return chooseOnThisCpu(gcmCandidates(), off, gcmCandidatePasses);
}

const GcmKernels& activeGcmKernels() {
  static const GcmKernels& kernels = *gcmChoice().chosen->kernels();
  return kernels;
}

Sha256ManyKernels sha256ManyKernelsOf(const Sha256Candidate& candidate) {
  for (const Sha256LaneRow& row : kSha256LaneRows)
    if (std::strcmp(row.set, candidate.name) == 0)
      return {row.lanes(), candidate.kernels()};
  return {oneMessageAtATime(), candidate.kernels()};
}

const Sha256ManyKernels& activeSha256Many() {
  static const Sha256ManyKernels kernels =
      sha256ManyKernelsOf(*sha256Choice().chosen);
  return kernels;
}

std::string kernelReportLine(const char* subsystem, const char* chosen,
                             const std::vector<const char*>& failed) {
  std::string line = std::string(subsystem) + ": " + chosen;
  if (failed.empty()) return line;
  line += " (";
  for (size_t i = 0; i < failed.size(); ++i) {
    if (i > 0) line += i + 1 == failed.size() ? " and " : ", ";
    line += failed[i];
  }
  return line + (failed.size() == 1 ? " failed its self-test)"
                                    : " failed their self-tests)");
}

std::vector<std::string> kernelReport() {
  return {
      kernelReportLine("aes", aesChoice().chosen->name, aesChoice().failed),
      kernelReportLine("sha256", sha256Choice().chosen->name,
                       sha256Choice().failed),
      kernelReportLine("gcm", gcmChoice().chosen->name, gcmChoice().failed)};
}

}  // namespace quarn::detail
