// SPDX-License-Identifier: BSD-2-Clause
// Memory that holds key material or plaintext: a wipe the compiler cannot
// drop as a dead store, and storage that wipes itself before it is released.
#ifndef QUARN_SECRET_MEMORY_H
#define QUARN_SECRET_MEMORY_H

#include <emmintrin.h>
#include <string.h>

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace quarn::detail {

// Sizes known at compile time up to this many bytes are wiped by stores
// in line: the per-call wipes of a small seal or open (a block, a head)
// would cost more as calls into the C library, or as the REP STOS that GCC
// makes of a memset of such a size, than the stores themselves.
constexpr size_t kInlineWipeBytes = 256;

// Overwrites n bytes at p with zeros, in a way the compiler cannot drop as
// a dead store: explicit_bzero, or 16-byte stores each followed by an empty
// asm that is told it reads memory at p (which also keeps GCC from turning
// the loop back into a memset).
inline void secureWipe(void* p, size_t n) {
  if (__builtin_constant_p(n) && n <= kInlineWipeBytes) {
    auto* bytes = static_cast<unsigned char*>(p);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i),
                       _mm_setzero_si128());
      __asm__ volatile("" : : "r"(p) : "memory");
    }
    for (; i < n; ++i) {
      bytes[i] = 0;
      __asm__ volatile("" : : "r"(p) : "memory");
    }
    return;
  }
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
