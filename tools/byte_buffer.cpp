#include "byte_buffer.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

ByteBuffer::~ByteBuffer() { std::free(data_); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

// realloc moves the pages of a large block instead of copying its bytes.
void ByteBuffer::reserve(size_t n) {
  if (n <= capacity_) return;
  void* grown = std::realloc(data_, n);
  if (!grown) throw std::bad_alloc();
  data_ = static_cast<unsigned char*>(grown);
  capacity_ = n;
}

void ByteBuffer::resize(size_t n) {
  if (n > capacity_) throw std::logic_error("ByteBuffer::resize past capacity");
  size_ = n;
}
