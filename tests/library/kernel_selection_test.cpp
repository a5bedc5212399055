// SPDX-License-Identifier: BSD-2-Clause
// The choice of kernel sets: for a CPU's features, the words of
// QUARN_CPU_DISABLE and the sets that fail their self-test, which sets are
// chosen and how the report names them; and that this process and
// `quarn --version` use the choice for this CPU and environment.
#include "dispatch/kernel_selection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compressor.h"

namespace {

using quarn::detail::CpuFeatures;
using quarn::detail::KernelCandidate;

using Flag = bool CpuFeatures::*;

// Turns on nine flags through pointers to members and then clears those in `missing`, so a flag
// named there ends up off. Flags outside the nine, such as avx512f, osZmm, pclmul and amd, stay as
// a default CpuFeatures has them; tests that need them turn them on afterwards.
CpuFeatures allBut(const std::vector<Flag>& missing) {
  CpuFeatures f;
  for (Flag flag : {&CpuFeatures::sse41, &CpuFeatures::aes, &CpuFeatures::avx,
                    &CpuFeatures::avx2, &CpuFeatures::bmi1, &CpuFeatures::bmi2,
                    &CpuFeatures::vaes, &CpuFeatures::sha, &CpuFeatures::osYmm})
    f.*flag = true;
  for (Flag flag : missing) f.*flag = false;
  return f;
}

// The sets whose self-test fails in the case being run.
std::vector<std::string> failing;

// Takes the place of the real self-test. It compares names only and runs no kernel, so the outcome
// does not depend on the machine running the test. The names come through `failing` because
// chooseKernels is handed a plain function that gets nothing but the candidate.
template <class Kernels>
bool passesUnlessFailing(const KernelCandidate<Kernels>& candidate) {
  for (const std::string& name : failing)
    if (name == candidate.name) return false;
  return true;
}

template <class Kernels>
std::string reportLine(const char* subsystem,
                       const std::vector<KernelCandidate<Kernels>>& candidates,
                       const CpuFeatures& features, const char* disable) {
  const auto choice = quarn::detail::chooseKernels(
      candidates, features, quarn::detail::parseDisabledWords(disable),
      passesUnlessFailing<Kernels>);
  // `chosen` is dereferenced unchecked, so a case must leave a set to choose; no case lists
  // "portable" as failing.
  return quarn::detail::kernelReportLine(subsystem, choice.chosen->name,
                                         choice.failed);
}

// One row checks the AES and the SHA-256 choice under the same features, words and failures, so it
// also shows that a change meant for one leaves the other as expected.
struct Case {
  const char* what;
  std::vector<Flag> missing;
  const char* disable;
  // Names of candidates, not words of `disable`: the set "sha-ni" is switched off by the word
  // "shani".
  std::vector<std::string> failing;
  const char* aes;
  const char* sha256;
};

// The expected lines follow from trying the better sets first. With "vaes" and "aesni" both
// failing, each is tried and noted in that order, and bitsliced is taken. A set that is switched
// off or that the CPU lacks is passed over before its self-test, so it is not reported as failed.
// Words match whole: "aes" and "vaes2" switch nothing off.
const Case kCases[] = {
    {"every feature", {}, nullptr, {}, "aes: vaes", "sha256: sha-ni"},
    {"VAES without AVX2",
     {&CpuFeatures::avx2},
     nullptr,
     {},
     "aes: aesni",
     "sha256: sha-ni"},
    {"VAES and AVX2 without the OS's YMM state",
     {&CpuFeatures::osYmm},
     nullptr,
     {},
     "aes: aesni",
     "sha256: sha-ni"},
    {"VAES without AES-NI",
     {&CpuFeatures::aes},
     nullptr,
     {},
     "aes: bitsliced",
     "sha256: sha-ni"},
    {"no AES-NI, bitsliced off: the byte-wise path",
     {&CpuFeatures::aes},
     "bitsliced",
     {},
     "aes: portable",
     "sha256: sha-ni"},
    {"AES-NI and SHA without SSE4.1",
     {&CpuFeatures::sse41},
     nullptr,
     {},
     "aes: bitsliced",
     "sha256: avx2"},
    {"the AVX2 SHA-256 needs BMI1 for ANDN",
     {&CpuFeatures::sha, &CpuFeatures::bmi1},
     nullptr,
     {},
     "aes: vaes",
     "sha256: portable"},
    {"none of the extensions",
     {&CpuFeatures::aes, &CpuFeatures::vaes, &CpuFeatures::sha,
      &CpuFeatures::avx2},
     nullptr,
     {},
     "aes: bitsliced",
     "sha256: portable"},
    {"an empty list", {}, "", {}, "aes: vaes", "sha256: sha-ni"},
    {"vaes off", {}, "vaes", {}, "aes: aesni", "sha256: sha-ni"},
    {"vaes and shani off", {}, "vaes,shani", {}, "aes: aesni", "sha256: avx2"},
    {"aesni off takes vaes with it",
     {},
     "aesni",
     {},
     "aes: bitsliced",
     "sha256: sha-ni"},
    {"avx2 off takes vaes with it",
     {},
     "avx2",
     {},
     "aes: aesni",
     "sha256: sha-ni"},
    {"every word",
     {},
     "aesni,vaes,shani,avx2,bitsliced",
     {},
     "aes: portable",
     "sha256: portable"},
    {"unknown words and empty items",
     {},
     "sse9,,vaes2,aes",
     {},
     "aes: vaes",
     "sha256: sha-ni"},
    {"blanks and capitals",
     {},
     " VAES ,\tShaNi ",
     {},
     "aes: aesni",
     "sha256: avx2"},
    {"vaes fails its self-test",
     {},
     nullptr,
     {"vaes"},
     "aes: aesni (vaes failed its self-test)",
     "sha256: sha-ni"},
    {"both AES hardware sets fail",
     {},
     nullptr,
     {"vaes", "aesni"},
     "aes: bitsliced (vaes and aesni failed their self-tests)",
     "sha256: sha-ni"},
    {"a failing set that is switched off is not tried",
     {},
     "vaes",
     {"vaes"},
     "aes: aesni",
     "sha256: sha-ni"},
    {"a failing set the CPU lacks is not tried",
     {&CpuFeatures::vaes},
     nullptr,
     {"vaes"},
     "aes: aesni",
     "sha256: sha-ni"},
    {"sha-ni fails its self-test",
     {},
     nullptr,
     {"sha-ni"},
     "aes: vaes",
     "sha256: avx2 (sha-ni failed its self-test)"},
};

TEST(KernelSelection, ChoosesTheBestSetThatIsOnPassesAndRuns) {
  for (const Case& c : kCases) {
    // Must come before reportLine, which reads the list through passesUnlessFailing.
    failing = c.failing;
    const CpuFeatures features = allBut(c.missing);
    EXPECT_EQ(
        reportLine("aes", quarn::detail::aesCandidates(), features, c.disable),
        c.aes)
        << c.what;
    EXPECT_EQ(reportLine("sha256", quarn::detail::sha256Candidates(), features,
                         c.disable),
              c.sha256)
        << c.what;
  }
  // Leaves none of the last case's names behind in the list that the tests share.
  failing.clear();
}

// A core with everything the 512-bit set needs, named by its maker, family
// and model.
CpuFeatures avx512Core(bool amd, unsigned family, unsigned model) {
  // Adds just what the 512-bit AES set is expected to need. avx512bw and vpclmul are not turned on
  // here, unlike in zen5But, so the AES cases show that this set is chosen without asking for
  // them.
  CpuFeatures f = allBut({});
  f.avx512f = f.avx512vl = f.osZmm = true;
  f.amd = amd;
  f.family = family;
  f.model = model;
  return f;
}

// A Zen 5 EPYC (AMD family 1Ah model 02h, full-rate 512-bit AES) with every
// feature the GCM sets use, less `missing`.
CpuFeatures zen5But(const std::vector<Flag>& missing) {
  CpuFeatures f = allBut({});
  for (Flag flag :
       {&CpuFeatures::pclmul, &CpuFeatures::vpclmul, &CpuFeatures::avx512f,
        &CpuFeatures::avx512vl, &CpuFeatures::avx512bw, &CpuFeatures::osZmm,
        &CpuFeatures::amd})
    f.*flag = true;
  // Family and model are numbers and cannot be listed in `missing`; withModel changes them.
  // Clearing amd therefore leaves 0x1a and 0x02 in place, and such a case turns on the maker
  // alone.
  f.family = 0x1a;
  f.model = 0x02;
  for (Flag flag : missing) f.*flag = false;
  return f;
}

// Holds whole features instead of a list of missing flags, because some rows differ in family and
// model.
struct GcmCase {
  const char* what;
  CpuFeatures features;
  const char* disable;
  std::vector<std::string> failing;
  const char* gcm;
};

// Works on its own copy and leaves the flags alone, so a row made with it differs from its base
// only in the two numbers.
CpuFeatures withModel(CpuFeatures f, unsigned family, unsigned model) {
  f.family = family;
  f.model = model;
  return f;
}

// The 512-bit set is tried only on the cores where it pays, and switching
// off anything it is built on switches it off.
TEST(KernelSelection, TakesThe512BitSetOnlyWhereItPays) {
  // The base for the rows below. Each copy clears one flag, so a row that loses vaes512 loses it
  // for that flag alone.
  const CpuFeatures zen5 = avx512Core(true, 0x1a, 0x02);
  CpuFeatures zen5WithoutZmmState = zen5;
  zen5WithoutZmmState.osZmm = false;
  CpuFeatures zen5WithoutAvx512 = zen5;
  zen5WithoutAvx512.avx512f = false;
  CpuFeatures zen5WithoutVaes = zen5;
  zen5WithoutVaes.vaes = false;
  struct AesCase {
    const char* what;
    CpuFeatures features;
    const char* disable;
    std::vector<std::string> failing;
    const char* aes;
  };
  // Model 0x24 has the same flags as model 0x02 and still gets vaes, so the model decides there.
  // Losing VAES, or switching off vaes or avx2, removes both VAES sets and leaves aesni, while
  // losing only the ZMM state or AVX-512 falls back one step to vaes.
  const AesCase cases[] = {
      {"Zen 5 EPYC", zen5, nullptr, {}, "aes: vaes512"},
      {"Zen 5 Granite Ridge",
       avx512Core(true, 0x1a, 0x44),
       nullptr,
       {},
       "aes: vaes512"},
      {"vaes512 off", zen5, "vaes512", {}, "aes: vaes"},
      {"vaes off takes vaes512 with it", zen5, "vaes", {}, "aes: aesni"},
      {"avx2 off takes vaes512 with it", zen5, "avx2", {}, "aes: aesni"},
      {"aesni off takes vaes512 with it", zen5, "aesni", {}, "aes: bitsliced"},
      {"vaes512 fails its self-test",
       zen5,
       nullptr,
       {"vaes512"},
       "aes: vaes (vaes512 failed its self-test)"},
      {"no ZMM state saved", zen5WithoutZmmState, nullptr, {}, "aes: vaes"},
      {"no AVX-512", zen5WithoutAvx512, nullptr, {}, "aes: vaes"},
      {"no VAES", zen5WithoutVaes, nullptr, {}, "aes: aesni"},
      {"Zen 5 with a 256-bit data path",
       avx512Core(true, 0x1a, 0x24),
       nullptr,
       {},
       "aes: vaes"},
      {"Zen 4", avx512Core(true, 0x19, 0x11), nullptr, {}, "aes: vaes"},
      {"Intel Sapphire Rapids",
       avx512Core(false, 0x06, 0x8f),
       nullptr,
       {},
       "aes: vaes"},
  };
  for (const AesCase& c : cases) {
    failing = c.failing;
    EXPECT_EQ(reportLine("aes", quarn::detail::aesCandidates(), c.features,
                         c.disable),
              c.aes)
        << c.what;
  }
  failing.clear();
}

TEST(KernelSelection, ChoosesTheGcmSetThatIsOnPassesRunsAndPays) {
  // The sets fall back from vaes512 to vaes, aesni and portable. Without VPCLMULQDQ both VAES sets
  // go and aesni remains; without PCLMULQDQ aesni goes too. The Intel row keeps the Zen 5 family
  // and model and clears only amd.
  const GcmCase cases[] = {
      {"every feature, full-rate 512-bit AES",
       zen5But({}),
       nullptr,
       {},
       "gcm: vaes512"},
      {"a Zen 5 with the 256-bit data path",
       withModel(zen5But({}), 0x1a, 0x24),
       nullptr,
       {},
       "gcm: vaes"},
      {"a Zen 4", withModel(zen5But({}), 0x19, 0x11), nullptr, {}, "gcm: vaes"},
      {"an Intel core with AVX-512",
       zen5But({&CpuFeatures::amd}),
       nullptr,
       {},
       "gcm: vaes"},
      {"no AVX512BW",
       zen5But({&CpuFeatures::avx512bw}),
       nullptr,
       {},
       "gcm: vaes"},
      {"no AVX512VL",
       zen5But({&CpuFeatures::avx512vl}),
       nullptr,
       {},
       "gcm: vaes"},
      {"no ZMM state from the OS",
       zen5But({&CpuFeatures::osZmm}),
       nullptr,
       {},
       "gcm: vaes"},
      {"no VPCLMULQDQ",
       zen5But({&CpuFeatures::vpclmul}),
       nullptr,
       {},
       "gcm: aesni"},
      {"no PCLMULQDQ",
       zen5But({&CpuFeatures::pclmul}),
       nullptr,
       {},
       "gcm: portable"},
      {"vaes512 off", zen5But({}), "vaes512", {}, "gcm: vaes"},
      {"vaes off takes vaes512 with it", zen5But({}), "vaes", {}, "gcm: aesni"},
      {"vpclmul off", zen5But({}), "vpclmul", {}, "gcm: aesni"},
      {"avx2 off", zen5But({}), "avx2", {}, "gcm: aesni"},
      {"pclmul off", zen5But({}), "pclmul", {}, "gcm: portable"},
      {"vaes512 fails its self-test",
       zen5But({}),
       nullptr,
       {"vaes512"},
       "gcm: vaes (vaes512 failed its self-test)"},
  };
  for (const GcmCase& c : cases) {
    failing = c.failing;
    EXPECT_EQ(reportLine("gcm", quarn::detail::gcmCandidates(), c.features,
                         c.disable),
              c.gcm)
        << c.what;
  }
  failing.clear();
}

// Where the CPU has AVX-512 too, the 16 lanes hash many messages: beside
// SHA-NI for one message, else beside AVX2; each set has its word.
TEST(KernelSelection, Sha256SetsOnCpusWithAvx512) {
  struct Avx512Case {
    const char* what;
    std::vector<Flag> missing;
    const char* disable;
    std::vector<std::string> failing;
    const char* sha256;
  };
  // Switching off avx2 leaves sha-ni-avx512 chosen, so the AVX-512 lanes do not hang on that word.
  // With shani off as well as avx512, avx2 is next in line.
  const Avx512Case cases[] = {
      {"every feature", {}, nullptr, {}, "sha256: sha-ni-avx512"},
      {"avx512 off", {}, "avx512", {}, "sha256: sha-ni"},
      {"shani off", {}, "shani", {}, "sha256: avx512"},
      {"shani and avx512 off", {}, "shani,avx512", {}, "sha256: avx2"},
      {"avx2 off", {}, "avx2", {}, "sha256: sha-ni-avx512"},
      {"no SHA extensions", {&CpuFeatures::sha}, nullptr, {}, "sha256: avx512"},
      {"no ZMM state", {&CpuFeatures::osZmm}, nullptr, {}, "sha256: sha-ni"},
      {"sha-ni-avx512 fails its self-test",
       {},
       nullptr,
       {"sha-ni-avx512"},
       "sha256: sha-ni (sha-ni-avx512 failed its self-test)"},
  };
  for (const Avx512Case& c : cases) {
    failing = c.failing;
    CpuFeatures features = allBut({});
    features.avx512f = features.osZmm = true;
    // The missing flags are cleared here and not through allBut, because the line above would turn
    // osZmm on again.
    for (Flag flag : c.missing) features.*flag = false;
    EXPECT_EQ(reportLine("sha256", quarn::detail::sha256Candidates(), features,
                         c.disable),
              c.sha256)
        << c.what;
  }
  failing.clear();
}

// Each SHA-256 set's many-message kernels: its own block kernel, and lanes
// exactly where the set has them.
TEST(KernelSelection, EverySha256SetHasItsManyMessageKernels) {
  for (const auto& candidate : quarn::detail::sha256Candidates()) {
    SCOPED_TRACE(candidate.name);
    const quarn::detail::Sha256ManyKernels many =
        quarn::detail::sha256ManyKernelsOf(candidate);
    EXPECT_EQ(many.single, candidate.kernels());
    // The portable set is the last in the list and is recognised by address, which works only
    // while sha256Candidates gives the same list at each call.
    const bool portable =
        &candidate == &quarn::detail::sha256Candidates().back();
    // kernels() may be null for a set, and then it must have no lane kernel either. The portable
    // set never has one.
    EXPECT_EQ(many.lanes.compress == nullptr, portable || !candidate.kernels());
    // One lane marks the portable set alone; a set whose kernels() is null must still state
    // another count.
    EXPECT_EQ(many.lanes.lanes == 1, portable);
  }
}

TEST(KernelSelection, ThisProcessUsesTheChoiceForItsCpuAndEnvironment) {
  // getenv gives null when the variable is unset, the same input as the nullptr rows above.
  const quarn::detail::DisabledWords off =
      quarn::detail::parseDisabledWords(std::getenv("QUARN_CPU_DISABLE"));
  const quarn::detail::AesChoice aes = quarn::detail::chooseAesKernelsFor(off);
  const quarn::detail::Sha256Choice sha256 =
      quarn::detail::chooseSha256KernelsFor(off);
  const quarn::detail::GcmChoice gcm = quarn::detail::chooseGcmKernelsFor(off);

  // The AES and GCM sets are compared by the text of their names, the SHA-256 kernel by its
  // pointer.
  EXPECT_STREQ(quarn::detail::activeAesKernels().name, aes.chosen->name);
  EXPECT_EQ(quarn::detail::activeSha256Blocks(), sha256.chosen->kernels());
  EXPECT_STREQ(quarn::detail::activeGcmKernels().name, gcm.chosen->name);
  // The order aes, sha256, gcm is checked too, since whole vectors are compared.
  const std::vector<std::string> expected = {
      quarn::detail::kernelReportLine("aes", aes.chosen->name, aes.failed),
      quarn::detail::kernelReportLine("sha256", sha256.chosen->name,
                                      sha256.failed),
      quarn::detail::kernelReportLine("gcm", gcm.chosen->name, gcm.failed)};
  EXPECT_EQ(quarn::detail::kernelReport(), expected);
}

// Standard output of the command, run with this process's environment.
std::string quarnOutput(const std::string& arguments) {
  const std::string command = std::string(QUARN_TOOL_PATH) + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  // An empty result cannot pass for real output, as the expected text starts with "quarn ".
  if (!pipe) return "";
  std::string out;
  char piece[256];
  // A read may fill less than the buffer and adds no terminator, so exactly n bytes are appended.
  // Zero bytes, at the end or on an error, stop the loop.
  for (size_t n; (n = std::fread(piece, 1, sizeof piece, pipe)) > 0;)
    out.append(piece, n);
  // Waits for the command to end; its exit status plays no part in the result.
  pclose(pipe);
  return out;
}

// The comparison is exact, so an extra, absent or reordered line fails. It holds because the
// command inherits this process's environment and so reads the same QUARN_CPU_DISABLE.
TEST(KernelSelection, VersionCommandPrintsTheVersionAndTheChoice) {
  std::string expected = "quarn " QUARN_VERSION_STRING "\n";
  for (const std::string& line : quarn::detail::kernelReport())
    expected += line + "\n";
  EXPECT_EQ(quarnOutput("--version"), expected);
}

}  // namespace
