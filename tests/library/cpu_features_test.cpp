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
