// SPDX-License-Identifier: BSD-2-Clause
// Runs a task on a stack of the test's own and hands back that stack's
// bytes, and the vector registers as the task left them, so a test can look
// at what the task left behind.
//
// The stack is filled with one byte value before each run. The task starts
// from zeroed general, vector and mask registers. The moment it returns,
// every register of the file the process may use (register_file.h) is stored
// aside at its full width, before any code of the compiler's can touch one.
// Then SIGUSR1 is raised with a handler that does nothing, on an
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
#include "register_file.h"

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

// While it lives, SIGUSR1 runs a handler that does nothing, on the
// alternate signal stack given.
class NoOpSigusr1Handler {
 public:
  // Where the last signal frame's XSAVE header records which register
  // components were in use (XSTATE_BV), or null.
  static inline unsigned char* frameState = nullptr;
  static constexpr size_t kStateComponentsAt = 512;  // in the XSAVE area
  static constexpr size_t kStateComponentsBytes = 8;

  static unsigned char* stateComponentsOf(ucontext_t* context) {
    auto* area = reinterpret_cast<unsigned char*>(context->uc_mcontext.fpregs);
    return area ? area + kStateComponentsAt : nullptr;
  }

  NoOpSigusr1Handler(unsigned char* signalStack, size_t bytes) {
    stack_t alternate = {};
    alternate.ss_sp = signalStack;
    alternate.ss_size = bytes;
    if (sigaltstack(&alternate, &previousStack_) != 0)
      throw std::runtime_error("cannot set an alternate signal stack");
    struct sigaction ignore = {};
    ignore.sa_sigaction = [](int, siginfo_t*, void* context) {
      frameState = stateComponentsOf(static_cast<ucontext_t*>(context));
    };
    ignore.sa_flags = SA_ONSTACK | SA_SIGINFO;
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

  // Runs `task` on this stack, stores the registers aside, then raises
  // SIGUSR1 there, and returns the stack's bytes as the two left them.
  const Bytes& run(std::function<void()> task) {
    const NoOpSigusr1Handler handler(stack_.data(), kSignalBytes);
    registers_ = emptyRegisterFile();
    access_ = &registerAccess();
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
    forgetWhichComponentsWereInUse();
    return stack_;
  }

  // The registers as the last task left them.
  const RegisterFile& registers() const { return registers_; }

 private:
  // makecontext passes only ints, so the task comes through here.
  static inline PrivateStack* running_ = nullptr;

  static void runTaskThenRaise() {
    const void* threadStack = nullptr;
    size_t threadStackBytes = 0;
    finishStackSwitch(nullptr, &threadStack, &threadStackBytes);
    // Nothing the test did before is left in a register for the task to be
    // blamed for.
    static const RegisterFile kZeroes = emptyRegisterFile();
    loadRegisterFile(*running_->access_, kZeroes);
    runTaskBelowTheHarness();
    raise(SIGUSR1);
    // Back to the thread's stack as this returns, for good.
    startStackSwitch(nullptr, threadStack, threadStackBytes);
  }

  // Calls the task from further down the stack than the calls after it
  // (raising the signal) reach, so that their frames overwrite nothing the
  // task's callees left below it; and stores the registers the moment the
  // task returns.
  static constexpr size_t kHarnessBytes = 8 * 1024;
  [[gnu::noinline]] static void runTaskBelowTheHarness() {
    unsigned char gap[kHarnessBytes];
    __asm__ volatile("" : : "r"(gap) : "memory");
    running_->task_();
    storeRegisterFile(*running_->access_, running_->registers_);
  }

  // The frame's XSTATE_BV is a fact of scheduling, not of the task: a
  // register component the task left at zero counts as in use, unless a
  // context switch between the task and the signal let the kernel restore
  // it in its initial state. So two runs may differ there alone; the bits
  // are set to the fill, as if never written. No register's bytes are in
  // them, so no secret is hidden.
  void forgetWhichComponentsWereInUse() {
    unsigned char* state = NoOpSigusr1Handler::frameState;
    NoOpSigusr1Handler::frameState = nullptr;
    if (state >= stack_.data() &&
        state + NoOpSigusr1Handler::kStateComponentsBytes <=
            stack_.data() + kSignalBytes)
      std::memset(state, kFill, NoOpSigusr1Handler::kStateComponentsBytes);
  }

  Bytes stack_ = Bytes(kBytes);
  // Chosen before the task runs: nothing but the store itself runs between
  // the task's return and the store.
  const RegisterAccess* access_ = nullptr;
  RegisterFile registers_;
  // The task lives at this one address in every run, so that whatever of
  // that address the call leaves on the stack is the same in every run.
  std::function<void()> task_;
};

}  // namespace quarn_test

#endif  // QUARN_TESTS_PRIVATE_STACK_H
