// SPDX-License-Identifier: BSD-2-Clause
// Whether this build runs under AddressSanitizer, ThreadSanitizer or
// MemorySanitizer: their runtimes reserve terabytes of address space, make
// mlock do nothing, replace the allocator and slow every call down, which
// some tests must allow for.
#ifndef QUARN_TESTS_SANITIZED_H
#define QUARN_TESTS_SANITIZED_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUARN_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QUARN_TEST_SANITIZED 1
#endif
#endif

#ifndef QUARN_TEST_SANITIZED
#define QUARN_TEST_SANITIZED 0
#endif

namespace quarn_test {

inline constexpr bool kSanitized = QUARN_TEST_SANITIZED;

}  // namespace quarn_test

#endif  // QUARN_TESTS_SANITIZED_H
