// SPDX-License-Identifier: BSD-2-Clause
// The key objects behind quarn_key: an AES-128 schedule expanded once and
// never changed, in secret pages of its own (platform/secret_pages.h), so
// that any number of threads may read it at once without a lock.
#ifndef QUARN_KEY_OBJECT_H
#define QUARN_KEY_OBJECT_H

#include "keys/library_key.h"

struct quarn_key {
  alignas(16) unsigned char schedule[quarn::detail::kContainerScheduleBytes];
};

#endif  // QUARN_KEY_OBJECT_H
