// SPDX-License-Identifier: BSD-2-Clause
// Runs a task on a stack of the test's own and hands back that stack's
// bytes, and the vector registers as the task left them, so a test can look
// at what the task left behind.
//
// The stack is filled with one byte value before each run. The task starts
// from zeroed general and vector registers. The moment it returns, the full
// width of every vector register the process may use is stored aside (XMM0..15,
// as YMM0..15 where the OS saves YMM state, as ZMM0..31 where it saves ZMM
// state). Then SIGUSR1 is raised with a handler that does nothing, on an
// alternate signal stack at the bottom of the same bytes: the kernel saves
// the whole register file, general registers included, in a signal frame
// there, below all of the task's frames; so whatever the task left in a
// register lands in the stack bytes handed back too, and nothing the task's
// callees left is overwritten.
//
// The switch is made with swapcontext on the calling thread. A thread of
// its own would end on that stack after the signal, and with
// AddressSanitizer its exit writes over the signal frame.
#ifndef QUARN_TESTS_PRIVATE_STACK_H
#define QUARN_TESTS_PRIVATE_STACK_H

#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

#include "bytes.h"
#include "platform/cpu_features.h"
#include "platform/scratch_registers.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUARN_TEST_TELLS_ASAN_OF_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARN_TEST_TELLS_ASAN_OF_STACKS 1
#endif
#endif
#ifdef QUARN_TEST_TELLS_ASAN_OF_STACKS
#include <sanitizer/common_interface_defs.h>
#endif

namespace quarn_test {

// AddressSanitizer is told of each switch between the thread's stack and a
// private one: else it takes the task's frames for the thread's, and an
// exception thrown on the private stack leaves the frames it unwinds
// poisoned. Without the sanitizer these do nothing.
inline void startStackSwitch(void** fakeStack, const void* bottom,
                             size_t bytes) {
#ifdef QUARN_TEST_TELLS_ASAN_OF_STACKS
  __sanitizer_start_switch_fiber(fakeStack, bottom, bytes);
#else
  static_cast<void>(fakeStack), static_cast<void>(bottom),
      static_cast<void>(bytes);
#endif
}

inline void finishStackSwitch(void* fakeStack, const void** bottomBefore,
                              size_t* bytesBefore) {
#ifdef QUARN_TEST_TELLS_ASAN_OF_STACKS
  __sanitizer_finish_switch_fiber(fakeStack, bottomBefore, bytesBefore);
#else
  static_cast<void>(fakeStack), static_cast<void>(bottomBefore),
      static_cast<void>(bytesBefore);
#endif
}

// The vector register file as one run left it: `count` registers of `bytes`
// bytes each, register i at bytes * i.
struct VectorRegisters {
  const char* name = "xmm";  // "xmm", "ymm" or "zmm"
  size_t count = 16;
  size_t bytes = 16;
  unsigned char file[32 * 64] = {};
};

#define QUARN_STORE16(insn, reg, size)                                         \
  insn " %%" reg "0, 0*" size "(%0)\n\t" insn " %%" reg "1, 1*" size           \
       "(%0)\n\t" insn " %%" reg "2, 2*" size "(%0)\n\t" insn " %%" reg        \
       "3, 3*" size "(%0)\n\t" insn " %%" reg "4, 4*" size "(%0)\n\t" insn     \
       " %%" reg "5, 5*" size "(%0)\n\t" insn " %%" reg "6, 6*" size           \
       "(%0)\n\t" insn " %%" reg "7, 7*" size "(%0)\n\t" insn " %%" reg        \
       "8, 8*" size "(%0)\n\t" insn " %%" reg "9, 9*" size "(%0)\n\t" insn     \
       " %%" reg "10, 10*" size "(%0)\n\t" insn " %%" reg "11, 11*" size       \
       "(%0)\n\t" insn " %%" reg "12, 12*" size "(%0)\n\t" insn " %%" reg      \
       "13, 13*" size "(%0)\n\t" insn " %%" reg "14, 14*" size "(%0)\n\t" insn \
       " %%" reg "15, 15*" size "(%0)\n\t"
#define QUARN_STORE_HIGH16(insn, reg, size)                                    \
  insn " %%" reg "16, 16*" size "(%0)\n\t" insn " %%" reg "17, 17*" size       \
       "(%0)\n\t" insn " %%" reg "18, 18*" size "(%0)\n\t" insn " %%" reg      \
       "19, 19*" size "(%0)\n\t" insn " %%" reg "20, 20*" size "(%0)\n\t" insn \
       " %%" reg "21, 21*" size "(%0)\n\t" insn " %%" reg "22, 22*" size       \
       "(%0)\n\t" insn " %%" reg "23, 23*" size "(%0)\n\t" insn " %%" reg      \
       "24, 24*" size "(%0)\n\t" insn " %%" reg "25, 25*" size "(%0)\n\t" insn \
       " %%" reg "26, 26*" size "(%0)\n\t" insn " %%" reg "27, 27*" size       \
       "(%0)\n\t" insn " %%" reg "28, 28*" size "(%0)\n\t" insn " %%" reg      \
       "29, 29*" size "(%0)\n\t" insn " %%" reg "30, 30*" size "(%0)\n\t" insn \
       " %%" reg "31, 31*" size "(%0)\n\t"

// Stores the vector registers into `to` without touching one of them first:
// nothing but stores from the registers themselves. Only what the OS saves
// is read, so this runs on every x86-64 CPU.
[[gnu::noinline]] inline void storeVectorRegisters(VectorRegisters& to) {
  const quarn::detail::CpuFeatures& f = quarn::detail::cpuFeatures();
  if (quarn::detail::canUseZmm(f)) {
    to.name = "zmm", to.count = 32, to.bytes = 64;
    __asm__ volatile(QUARN_STORE16("vmovdqu64", "zmm", "64")
                         QUARN_STORE_HIGH16("vmovdqu64", "zmm", "64")
                     :
                     : "r"(to.file)
                     : "memory");
  } else if (quarn::detail::canUseYmm(f)) {
    to.name = "ymm", to.count = 16, to.bytes = 32;
    __asm__ volatile(QUARN_STORE16("vmovdqu", "ymm", "32")
                     :
                     : "r"(to.file)
                     : "memory");
  } else {
    to.name = "xmm", to.count = 16, to.bytes = 16;
    __asm__ volatile(QUARN_STORE16("movdqu", "xmm", "16")
                     :
                     : "r"(to.file)
                     : "memory");
  }
}

#undef QUARN_STORE16
#undef QUARN_STORE_HIGH16

// While it lives, SIGUSR1 runs a handler that does nothing, on the
// alternate signal stack given.
class NoOpSigusr1Handler {
 public:
  NoOpSigusr1Handler(unsigned char* signalStack, size_t bytes) {
    stack_t alternate = {};
    alternate.ss_sp = signalStack;
    alternate.ss_size = bytes;
    if (sigaltstack(&alternate, &previousStack_) != 0)
      throw std::runtime_error("cannot set an alternate signal stack");
    struct sigaction ignore = {};
    ignore.sa_handler = [](int) {};
    ignore.sa_flags = SA_ONSTACK;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGUSR1, &ignore, &previous_) != 0)
      throw std::runtime_error("cannot install a SIGUSR1 handler");
  }
  ~NoOpSigusr1Handler() {
    sigaction(SIGUSR1, &previous_, nullptr);
    sigaltstack(&previousStack_, nullptr);
  }
  NoOpSigusr1Handler(const NoOpSigusr1Handler&) = delete;
  NoOpSigusr1Handler& operator=(const NoOpSigusr1Handler&) = delete;

 private:
  struct sigaction previous_;
  stack_t previousStack_;
};

class PrivateStack {
 public:
  static constexpr size_t kBytes = 512 * 1024;
  // The bottom of the stack's bytes is where the signal is delivered: the
  // signal frame then lands below every frame the task had, and overwrites
  // none of what the task's callees left behind.
  static constexpr size_t kSignalBytes = 64 * 1024;
  static constexpr unsigned char kFill = 0xa5;

  // Runs `task` on this stack, stores the vector registers aside, then
  // raises SIGUSR1 there, and returns the stack's bytes as the two left them.
  const Bytes& run(std::function<void()> task) {
    const NoOpSigusr1Handler handler(stack_.data(), kSignalBytes);
    std::memset(stack_.data(), kFill, stack_.size());
    ucontext_t caller;
    ucontext_t callee;
    if (getcontext(&callee) != 0)
      throw std::runtime_error("cannot get the thread's context");
    // The task starts from zeroed registers, not from values of the test's.
    std::memset(&callee.uc_mcontext.gregs, 0, sizeof callee.uc_mcontext.gregs);
    callee.uc_stack.ss_sp = stack_.data() + kSignalBytes;
    callee.uc_stack.ss_size = stack_.size() - kSignalBytes;
    callee.uc_link = &caller;
    makecontext(&callee, runTaskThenRaise, 0);
    task_ = std::move(task);
    running_ = this;
    void* fakeStack = nullptr;
    startStackSwitch(&fakeStack, callee.uc_stack.ss_sp,
                     callee.uc_stack.ss_size);
    const int switched = swapcontext(&caller, &callee);
    finishStackSwitch(fakeStack, nullptr, nullptr);
    task_ = nullptr;
    if (switched != 0)
      throw std::runtime_error("cannot switch to the private stack");
    return stack_;
  }

  // The vector registers as the last task left them.
  const VectorRegisters& registers() const { return registers_; }

 private:
  // makecontext passes only ints, so the task comes through here.
  static inline PrivateStack* running_ = nullptr;

  static void runTaskThenRaise() {
    const void* threadStack = nullptr;
    size_t threadStackBytes = 0;
    finishStackSwitch(nullptr, &threadStack, &threadStackBytes);
    // Nothing the test did before is left in a vector register for the
    // task to be blamed for.
    quarn::detail::clearVectorRegisters();
    runTaskBelowTheHarness();
    storeVectorRegisters(running_->registers_);
    raise(SIGUSR1);
    // Back to the thread's stack as this returns, for good.
    startStackSwitch(nullptr, threadStack, threadStackBytes);
  }

  // Calls the task from further down the stack than the calls after it
  // (storing the registers, raising the signal) reach, so that their frames
  // overwrite nothing the task's callees left below it.
  static constexpr size_t kHarnessBytes = 8 * 1024;
  [[gnu::noinline]] static void runTaskBelowTheHarness() {
    unsigned char gap[kHarnessBytes];
    __asm__ volatile("" : : "r"(gap) : "memory");
    running_->task_();
  }

  Bytes stack_ = Bytes(kBytes);
  VectorRegisters registers_;
  // The task lives at this one address in every run, so that whatever of
  // that address the call leaves on the stack is the same in every run.
  std::function<void()> task_;
};

}  // namespace quarn_test

#endif  // QUARN_TESTS_PRIVATE_STACK_H
