// SPDX-License-Identifier: BSD-2-Clause
#include "output/held_output.h"

#include <algorithm>
#include <cstring>
#include <utility>

void HeldOutput::write(const unsigned char* data, size_t n) {
  if (n > limit_ - size_) refuse_();
  const size_t room = held_ ? held_->size() : 0;
  if (size_ + n > room) {
    const size_t grown = std::min(limit_, std::max(size_ + n, 2 * room));
    auto bigger = std::make_unique<quarn::detail::SecretBuffer>(grown);
    if (size_) std::memcpy(bigger->data(), held_->data(), size_);
    held_ = std::move(bigger);
  }
  if (n) std::memcpy(held_->data() + size_, data, n);
  size_ += n;
}
