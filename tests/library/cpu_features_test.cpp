// SPDX-License-Identifier: BSD-2-Clause
// The library's CPU detection against the kernel's view of the same CPU
// (kernel_cpu_view.h): every feature a kernel set needs, the register state
// the OS saves, and the sets that follow from them. A detection fault (a bit
// read from the wrong register, an inverted OS-support test) turns a set off
// without any wrong byte, so only a second view of the CPU shows it.
#include "platform/cpu_features.h"

#include <gtest/gtest.h>

#include <string>

#include "dispatch/kernel_selection.h"
#include "dispatch/known_answers.h"
#include "kernel_cpu_view.h"

namespace {

using quarn::detail::CpuFeatures;
using quarn_test::KernelCpuView;

class CpuFeaturesAgainstTheKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!view_.available) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  }

  const KernelCpuView view_ = quarn_test::kernelCpuView();
  const CpuFeatures& detected_ = quarn::detail::cpuFeatures();
};

TEST_F(CpuFeaturesAgainstTheKernel, EachFeatureIsWhatTheKernelReports) {
  for (const quarn_test::FeatureFlag& flag : quarn_test::kFeatureFlags)
    EXPECT_EQ(detected_.*flag.field, view_.features.*flag.field)
        << flag.name << "\nquarn:  " << quarn_test::describeFeatures(detected_)
        << "\nkernel: " << quarn_test::describeFeatures(view_.features);
}

// What the OS must save for the sets that use YMM or ZMM registers.
TEST_F(CpuFeaturesAgainstTheKernel, RegisterUseFollowsTheSavedState) {
  EXPECT_EQ(quarn::detail::canUseYmm(detected_),
            quarn::detail::canUseYmm(view_.features));
  EXPECT_EQ(quarn::detail::canUseZmm(detected_),
            quarn::detail::canUseZmm(view_.features));
}

// The vendor, family and model decide whether 512-bit AES pays; a fault in
// reading them changes only the speed.
TEST_F(CpuFeaturesAgainstTheKernel, CoreIdentityIsWhatTheKernelReports) {
  EXPECT_EQ(detected_.amd, view_.features.amd);
  EXPECT_EQ(detected_.family, view_.features.family);
  EXPECT_EQ(detected_.model, view_.features.model);
  EXPECT_EQ(quarn::detail::hasFullRate512BitAes(detected_),
            quarn::detail::hasFullRate512BitAes(view_.features));
}

// The cores named as running 512-bit AES at full rate, their neighbours on
// either side of each model range, and the same cores without what 512-bit
// AES needs.
TEST(FullRate512BitAes, NamesOnlyTheFullWidthZen5Cores) {
  struct Case {
    const char* core;
    bool amd;
    unsigned family;
    unsigned model;
    bool fullRate;
  };
  const Case cases[] = {
      {"Zen 5 EPYC 9005", true, 0x1a, 0x02, true},
      {"Zen 5 EPYC 9005 first model", true, 0x1a, 0x00, true},
      {"Zen 5c EPYC 9005 dense", true, 0x1a, 0x11, true},
      {"last server model", true, 0x1a, 0x1f, true},
      {"Zen 5 Strix, 256-bit data path", true, 0x1a, 0x20, false},
      {"Zen 5 Strix Point", true, 0x1a, 0x24, false},
      {"below Granite Ridge", true, 0x1a, 0x3f, false},
      {"Zen 5 Granite Ridge", true, 0x1a, 0x44, true},
      {"first desktop model", true, 0x1a, 0x40, true},
      {"last desktop model", true, 0x1a, 0x4f, true},
      {"above Granite Ridge", true, 0x1a, 0x50, false},
      {"Zen 5 Krackan Point", true, 0x1a, 0x60, false},
      {"Zen 4 Genoa", true, 0x19, 0x11, false},
      {"Zen 4 Raphael", true, 0x19, 0x61, false},
      {"Intel Sapphire Rapids", false, 0x06, 0x8f, false},
      {"Intel Ice Lake server", false, 0x06, 0x6a, false},
      {"an Intel part numbered as Zen 5", false, 0x1a, 0x02, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.core);
    CpuFeatures f;
    f.aes = f.sse41 = f.avx = f.avx2 = f.vaes = f.avx512f = f.avx512vl = true;
    f.osYmm = f.osZmm = true;
    f.amd = c.amd;
    f.family = c.family;
    f.model = c.model;
    EXPECT_EQ(quarn::detail::hasFullRate512BitAes(f), c.fullRate);
    if (!c.fullRate) continue;
    for (bool CpuFeatures::*needed :
         {&CpuFeatures::vaes, &CpuFeatures::avx512f, &CpuFeatures::osZmm,
          &CpuFeatures::osYmm, &CpuFeatures::avx}) {
      CpuFeatures without = f;
      without.*needed = false;
      EXPECT_FALSE(quarn::detail::hasFullRate512BitAes(without));
    }
  }
}

// Every set the kernel's view lets this CPU run is offered by its getter,
// and no other; on the kernel's view the selection makes the choice the
// library makes.
template <class Kernels>
void expectSetsOfTheKernelsView(
    const std::vector<quarn::detail::KernelCandidate<Kernels>>& candidates,
    const CpuFeatures& kernelView,
    bool (*passesSelfTest)(const quarn::detail::KernelCandidate<Kernels>&),
    const quarn::detail::KernelChoice<Kernels>& libraryChoice) {
  for (const auto& candidate : candidates) {
    SCOPED_TRACE(candidate.name);
    const bool runnable = candidate.cpuCanRun(kernelView);
    EXPECT_EQ(candidate.kernels() != nullptr, runnable)
        << (runnable ? "the CPU and the OS support it, but it is not offered"
                     : "offered, but the kernel's view does not allow it");
  }
#ifndef QUARN_TEST_PORTABLE_ONLY_BUILD
  const auto choice =
      quarn::detail::chooseKernels(candidates, kernelView, {}, passesSelfTest);
  EXPECT_STREQ(choice.chosen->name, libraryChoice.chosen->name);
#else
  static_cast<void>(passesSelfTest);
  static_cast<void>(libraryChoice);
#endif
}

bool aesPasses(const quarn::detail::AesCandidate& candidate) {
  const quarn::detail::AesKernels* set = candidate.kernels();
  return set && quarn::detail::aesKernelsPassSelfTest(*set);
}

bool sha256Passes(const quarn::detail::Sha256Candidate& candidate) {
  const quarn::detail::Sha256BlocksFn compress = candidate.kernels();
  return compress && quarn::detail::sha256KernelPassesSelfTest(compress);
}

TEST_F(CpuFeaturesAgainstTheKernel, EverySetTheCpuAndOsSupportIsOffered) {
  {
    SCOPED_TRACE("aes");
    expectSetsOfTheKernelsView(quarn::detail::aesCandidates(), view_.features,
                               aesPasses,
                               quarn::detail::chooseAesKernelsFor({}));
  }
  {
    SCOPED_TRACE("sha256");
    expectSetsOfTheKernelsView(quarn::detail::sha256Candidates(),
                               view_.features, sha256Passes,
                               quarn::detail::chooseSha256KernelsFor({}));
  }
}

}  // namespace
