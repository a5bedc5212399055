// A growable heap buffer of bytes that leaves new room uninitialised and
// grows in place where it can, so that reading a large input costs one
// buffer of its size and no copy.
#ifndef QUARN_TOOLS_BYTE_BUFFER_H
#define QUARN_TOOLS_BYTE_BUFFER_H

#include <cstddef>

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&&) = delete;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

  // Makes room for at least n bytes, keeping the contents. Throws
  // std::bad_alloc when the memory cannot be had.
  void reserve(size_t n);
  // Sets the size to n, at most the capacity; bytes beyond the old size
  // hold whatever was written there.
  void resize(size_t n);

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

#endif  // QUARN_TOOLS_BYTE_BUFFER_H
