// Runs a task on a stack of the test's own and hands back that stack's
// bytes, so a test can look at what the task left there.
//
// The stack is filled with one byte value before each run. The task starts
// from zeroed general registers; when it returns, SIGUSR1 is raised on the
// same stack with a handler that does nothing: the kernel then saves the
// whole register file (XMM/YMM/ZMM included) in a signal frame there, so
// whatever the task left in a register lands in the bytes handed back too.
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

namespace quarn_test {

// While it lives, SIGUSR1 runs a handler that does nothing, on the stack the
// thread is on.
class NoOpSigusr1Handler {
 public:
  NoOpSigusr1Handler() {
    struct sigaction ignore = {};
    ignore.sa_handler = [](int) {};
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGUSR1, &ignore, &previous_) != 0)
      throw std::runtime_error("cannot install a SIGUSR1 handler");
  }
  ~NoOpSigusr1Handler() { sigaction(SIGUSR1, &previous_, nullptr); }
  NoOpSigusr1Handler(const NoOpSigusr1Handler&) = delete;
  NoOpSigusr1Handler& operator=(const NoOpSigusr1Handler&) = delete;

 private:
  struct sigaction previous_;
};

class PrivateStack {
 public:
  static constexpr size_t kBytes = 512 * 1024;
  static constexpr unsigned char kFill = 0xa5;

  // Runs `task` on this stack, then raises SIGUSR1 there, and returns the
  // stack's bytes as the two left them.
  const Bytes& run(std::function<void()> task) {
    const NoOpSigusr1Handler handler;
    std::memset(stack_.data(), kFill, stack_.size());
    ucontext_t caller;
    ucontext_t callee;
    if (getcontext(&callee) != 0)
      throw std::runtime_error("cannot get the thread's context");
    // The task starts from zeroed registers, not from values of the test's.
    std::memset(&callee.uc_mcontext.gregs, 0, sizeof callee.uc_mcontext.gregs);
    callee.uc_stack.ss_sp = stack_.data();
    callee.uc_stack.ss_size = stack_.size();
    callee.uc_link = &caller;
    makecontext(&callee, runTaskThenRaise, 0);
    task_ = std::move(task);
    running_ = this;
    const int switched = swapcontext(&caller, &callee);
    task_ = nullptr;
    if (switched != 0)
      throw std::runtime_error("cannot switch to the private stack");
    return stack_;
  }

 private:
  // makecontext passes only ints, so the task comes through here.
  static inline PrivateStack* running_ = nullptr;

  static void runTaskThenRaise() {
    running_->task_();
    raise(SIGUSR1);
  }

  Bytes stack_ = Bytes(kBytes);
  // The task lives at this one address in every run, so that whatever of
  // that address the call leaves on the stack is the same in every run.
  std::function<void()> task_;
};

}  // namespace quarn_test

#endif  // QUARN_TESTS_PRIVATE_STACK_H
