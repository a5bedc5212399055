// SPDX-License-Identifier: BSD-2-Clause
// The key objects behind quarn_key: an AES-128 key's round keys made once
// and never changed, in a slot of secret pages (platform/secret_pages.h),
// so that any number of threads may read them at once without a lock.
#ifndef QUARN_KEY_OBJECT_H
#define QUARN_KEY_OBJECT_H

#include "container/container_keys.h"

struct quarn_key {
  quarn::detail::ContainerKeys keys;
};

#endif  // QUARN_KEY_OBJECT_H
