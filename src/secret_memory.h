// Memory that holds key material or plaintext: a wipe the compiler cannot
// drop as a dead store, and storage that wipes itself before it is released.
#ifndef QUARN_SECRET_MEMORY_H
#define QUARN_SECRET_MEMORY_H

#include <string.h>

#include <cstddef>
#include <memory>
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

// A heap buffer of n bytes, wiped before it is released.
class SecretBuffer {
 public:
  explicit SecretBuffer(size_t n) : data_(new unsigned char[n]), size_(n) {}
  ~SecretBuffer() { secureWipe(data_.get(), size_); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  unsigned char* data() { return data_.get(); }
  const unsigned char* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<unsigned char[]> data_;
  size_t size_;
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

// Zeros the registers that a function may leave changed on return under the
// x86-64 calling convention: the scratch general-purpose registers and
// xmm0-xmm15. Compiled code may leave secrets there, and a signal handled
// next would save them on the stack; call this last, before returning.
inline void clearScratchRegisters() {
#if defined(__x86_64__)
  __asm__ volatile(
      "xorl %%eax, %%eax\n\txorl %%ecx, %%ecx\n\txorl %%edx, %%edx\n\t"
      "xorl %%esi, %%esi\n\txorl %%edi, %%edi\n\txorl %%r8d, %%r8d\n\t"
      "xorl %%r9d, %%r9d\n\txorl %%r10d, %%r10d\n\txorl %%r11d, %%r11d\n\t"
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
      "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\t"
      "pxor %%xmm11, %%xmm11\n\tpxor %%xmm12, %%xmm12\n\t"
      "pxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
      "pxor %%xmm15, %%xmm15"
      :
      :
      : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "xmm0",
        "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
        "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc");
#endif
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
