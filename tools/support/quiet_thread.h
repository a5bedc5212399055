// SPDX-License-Identifier: BSD-2-Clause
// The command's helper threads (reading ahead, writing behind): a small
// stack, since they only move bytes between a buffer and a file, so that
// the command's address space stays within a few MiB; and every signal held
// back, so that the process's handlers run on the thread that records and
// forgets the temporary file, as when there is no helper.
#ifndef QUARN_TOOLS_QUIET_THREAD_H
#define QUARN_TOOLS_QUIET_THREAD_H

#include <pthread.h>

// Starts run(self) on a new such thread; false when there cannot be one.
bool startQuietThread(pthread_t& thread, void* (*run)(void*), void* self);

#endif  // QUARN_TOOLS_QUIET_THREAD_H
