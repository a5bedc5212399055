// SPDX-License-Identifier: BSD-2-Clause
// This CPU as the Linux kernel reports it, in the library's own terms: the
// flags of the first processor in /proc/cpuinfo, and the register state the
// kernel saves for a process (arch_prctl ARCH_GET_XCOMP_SUPP, the mask the
// kernel enabled in XCR0). The tests and the coverage plan hold the
// library's detection (CPUID and XGETBV, platform/cpu_features.cpp) against
// it, so that a detection fault cannot turn a kernel set off unseen.
#ifndef QUARN_TESTS_KERNEL_CPU_VIEW_H
#define QUARN_TESTS_KERNEL_CPU_VIEW_H

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/cpu_features.h"

namespace quarn_test {

using quarn::detail::CpuFeatures;

// One feature: its name in the reports, its field, and its flag in
// /proc/cpuinfo (nullptr for the saved register state).
struct FeatureFlag {
  const char* name;
  bool CpuFeatures::*field;
  const char* cpuinfoFlag;
};

inline constexpr FeatureFlag kFeatureFlags[] = {
    {"aes", &CpuFeatures::aes, "aes"},
    {"vaes", &CpuFeatures::vaes, "vaes"},
    {"avx", &CpuFeatures::avx, "avx"},
    {"avx2", &CpuFeatures::avx2, "avx2"},
    {"bmi1", &CpuFeatures::bmi1, "bmi1"},
    {"bmi2", &CpuFeatures::bmi2, "bmi2"},
    {"sha", &CpuFeatures::sha, "sha_ni"},
    {"sse4.1", &CpuFeatures::sse41, "sse4_1"},
    {"avx512f", &CpuFeatures::avx512f, "avx512f"},
    {"avx512vl", &CpuFeatures::avx512vl, "avx512vl"},
    {"pclmul", &CpuFeatures::pclmul, "pclmulqdq"},
    {"vpclmul", &CpuFeatures::vpclmul, "vpclmulqdq"},
    {"avx512bw", &CpuFeatures::avx512bw, "avx512bw"},
    {"os-ymm", &CpuFeatures::osYmm, nullptr},
    {"os-zmm", &CpuFeatures::osZmm, nullptr},
};

// "aes=yes vaes=no ...", in the order above.
inline std::string describeFeatures(const CpuFeatures& f) {
  std::string text;
  for (const FeatureFlag& flag : kFeatureFlags)
    text += std::string(text.empty() ? "" : " ") + flag.name + "=" +
            (f.*flag.field ? "yes" : "no");
  return text;
}

struct KernelCpuView {
  bool available = false;  // false: no /proc/cpuinfo with a flags line
  CpuFeatures features;
};

// The value of the first line of /proc/cpuinfo whose name (before the
// blanks and the colon) is `name`; empty without one.
inline std::string cpuinfoValue(const std::string& name) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t end = line.find_last_not_of(" \t", colon - 1);
    if (end == std::string::npos || line.substr(0, end + 1) != name) continue;
    const size_t value = line.find_first_not_of(' ', colon + 1);
    return value == std::string::npos ? "" : line.substr(value);
  }
  return "";
}

// The words of the first "flags" line of /proc/cpuinfo; empty without one.
inline std::set<std::string> cpuinfoFlags() {
  std::istringstream words(cpuinfoValue("flags"));
  std::set<std::string> flags;
  for (std::string word; words >> word;) flags.insert(word);
  return flags;
}

// The vendor, family and model lines of the first processor.
inline void readCoreIdentity(CpuFeatures& f) {
  f.amd = cpuinfoValue("vendor_id") == "AuthenticAMD";
  f.family =
      static_cast<unsigned>(std::stoul("0" + cpuinfoValue("cpu family")));
  f.model = static_cast<unsigned>(std::stoul("0" + cpuinfoValue("model")));
}

// XSAVE state components: SSE and AVX (XMM, YMM upper halves); AVX-512
// (opmask, ZMM upper halves, ZMM16..31).
constexpr uint64_t kYmmState = 0x6;
constexpr uint64_t kZmmState = 0xe0;
constexpr int kArchGetXcompSupp = 0x1021;

inline KernelCpuView kernelCpuView() {
  KernelCpuView view;
  const std::set<std::string> flags = cpuinfoFlags();
  if (flags.empty()) return view;
  view.available = true;
  for (const FeatureFlag& flag : kFeatureFlags)
    if (flag.cpuinfoFlag)
      view.features.*flag.field = flags.count(flag.cpuinfoFlag);
  readCoreIdentity(view.features);
  uint64_t saved = 0;
  if (syscall(SYS_arch_prctl, kArchGetXcompSupp, &saved) == 0) {
    view.features.osYmm = (saved & kYmmState) == kYmmState;
    view.features.osZmm =
        view.features.osYmm && (saved & kZmmState) == kZmmState;
  } else {
    // Kernels before 5.16: the kernel drops "avx" and "avx512f" from the
    // flags when it does not save their registers.
    view.features.osYmm = flags.count("avx");
    view.features.osZmm = view.features.osYmm && flags.count("avx512f");
  }
  return view;
}

}  // namespace quarn_test

#endif  // QUARN_TESTS_KERNEL_CPU_VIEW_H
