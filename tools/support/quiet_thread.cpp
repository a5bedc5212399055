// SPDX-License-Identifier: BSD-2-Clause
#include "support/quiet_thread.h"

#include <signal.h>

#include <cstddef>

namespace {

constexpr size_t kStackBytes = 256 * 1024;

}  // namespace

bool startQuietThread(pthread_t& thread, void* (*run)(void*), void* self) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kStackBytes);
  // The new thread starts with the mask of the one that makes it.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  const bool started = pthread_create(&thread, &attributes, run, self) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  return started;
}
