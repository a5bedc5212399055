// SPDX-License-Identifier: BSD-2-Clause
// Output held back in memory until the command knows it may go out: the
// payload of an authenticated open with --hold, which reaches OUT only once
// the whole message has authenticated. Wiped when released; bounded, so
// that a long message is refused rather than exhausting memory.
#ifndef QUARN_TOOLS_HELD_OUTPUT_H
#define QUARN_TOOLS_HELD_OUTPUT_H

#include <cstddef>
#include <functional>
#include <memory>

#include "command_interface.h"
#include "output/byte_sink.h"

class HeldOutput final : public ByteSink {
 public:
  // At most `limit` bytes; `refuse` throws the command's Failure for more.
  HeldOutput(size_t limit, std::function<void()> refuse)
      : limit_(limit), refuse_(std::move(refuse)) {}

  // Keeps n more bytes, in a buffer that grows by doubling up to the limit.
  void write(const unsigned char* data, size_t n) override;
  // Writes every byte kept to `out`.
  void release(ByteSink& out) const {
    if (size_) out.write(held_->data(), size_);
  }

 private:
  size_t limit_;
  std::function<void()> refuse_;
  std::unique_ptr<quarn::detail::SecretBuffer> held_;
  size_t size_ = 0;
};

#endif  // QUARN_TOOLS_HELD_OUTPUT_H
