// SPDX-License-Identifier: BSD-2-Clause
// Memory that holds key material or plaintext: a wipe the compiler cannot
// drop as a dead store, and storage that wipes itself before it is released.
#ifndef QUARN_SECRET_MEMORY_H
#define QUARN_SECRET_MEMORY_H

#include <string.h>

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace quarn::detail {

// Overwrites n bytes at p with zeros; explicit_bzero is never elided.
inline void secureWipe(void* p, size_t n) {
  if (n) explicit_bzero(p, n);
}

// Wipes storage it does not own when the scope ends, however it ends: for
// storage owned by someone else, such as a by-value vector parameter.
class ScopedWipe {
 public:
  // The n bytes at p.
  ScopedWipe(void* p, size_t n) : p_(p), n_(n) {}
  // The bytes v holds when the scope ends, wherever they are by then.
  explicit ScopedWipe(std::vector<unsigned char>& v) : vector_(&v) {}
  ~ScopedWipe() {
    if (vector_)
      secureWipe(vector_->data(), vector_->size());
    else
      secureWipe(p_, n_);
  }
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;

 private:
  void* p_ = nullptr;
  size_t n_ = 0;
  std::vector<unsigned char>* vector_ = nullptr;
};

// A heap buffer of n bytes, wiped before it is released. Its start is
// aligned to `alignment` bytes (a power of two) when asked: the kernel
// copies file data into and out of a buffer that starts off a cache line
// several times slower.
class SecretBuffer {
 public:
  explicit SecretBuffer(size_t n, size_t alignment = kDefaultAlignment)
      : data_(allocate(n, alignment)), size_(n), alignment_(alignment) {}
  ~SecretBuffer() {
    secureWipe(data_, size_);
    if (alignment_ <= kDefaultAlignment)
      delete[] data_;
    else
      ::operator delete[](data_, std::align_val_t{alignment_});
  }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kDefaultAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

  static unsigned char* allocate(size_t n, size_t alignment) {
    if (alignment <= kDefaultAlignment) return new unsigned char[n];
    return static_cast<unsigned char*>(
        ::operator new[](n, std::align_val_t{alignment}));
  }

  unsigned char* data_;
  size_t size_;
  size_t alignment_;
};

// Zeros Bytes of stack just below the caller's frame, where the frames of
// the functions it called before lay. For code that the compiler may make
// spill secrets to stack slots of its own: call it right after that code
// returns, from the same function, with Bytes more than that code's frames.
// AddressSanitizer stays out: its redzones would leave the top of the frame,
// where those functions kept their locals, unwritten.
template <size_t Bytes>
[[gnu::noinline, gnu::no_sanitize_address]] void wipeStackBelowCaller() {
  unsigned char area[Bytes];
  secureWipe(area, sizeof area);
}

// A fixed-size array, on the stack or inside another object, wiped when it
// goes out of scope.
template <class T, size_t N>
struct SecretArray {
  SecretArray() = default;
  ~SecretArray() { secureWipe(items, sizeof items); }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;

  T* data() { return items; }
  const T* data() const { return items; }
  static constexpr size_t size() { return N; }
  T& operator[](size_t i) { return items[i]; }
  const T& operator[](size_t i) const { return items[i]; }

  T items[N];
};

}  // namespace quarn::detail

#endif  // QUARN_SECRET_MEMORY_H
