// SPDX-License-Identifier: BSD-2-Clause
#include "support/pieces.h"

#include <utility>
#include <vector>

namespace {

using quarn::detail::SecretBuffer;

// A thread holds at most two pieces read ahead, two written behind, and
// one of a stream or a spool's copy.
constexpr size_t kKeptPerThread = 6;

// The buffers this thread released, wiped, for its next ones.
thread_local std::vector<std::unique_ptr<SecretBuffer>> kept;

}  // namespace

PieceBuffer::PieceBuffer(size_t n) {
  kept.reserve(kKeptPerThread);  // so that giving back cannot fail
  for (auto it = kept.begin(); it != kept.end(); ++it)
    if ((*it)->size() == n) {
      buffer_ = std::move(*it);
      kept.erase(it);
      return;
    }
  buffer_ = std::make_unique<SecretBuffer>(n, 4096);
}

PieceBuffer::~PieceBuffer() {
  if (kept.size() >= kKeptPerThread) return;  // freed, and wiped, now
  quarn::detail::secureWipe(buffer_->data(), buffer_->size());
  kept.push_back(std::move(buffer_));
}
