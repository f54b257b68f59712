/*
 * Frees and reallocates a byte buffer's storage. Resize allocates before freeing, so a failed
 * allocation leaves data, capacity and length untouched, and size 0 leaves data and position null.
 */
#include "base/TQByteBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

ByteBuffer::~ByteBuffer() { std::free(data); }

bool ByteBuffer::Resize(uint32_t size, bool keep) {
  uint8_t* storage = nullptr;
  if (size != 0) {
    storage = static_cast<uint8_t*>(std::calloc(size_t{size} + 2, 1));
    if (storage == nullptr) return false;
    if (keep && data != nullptr) std::memcpy(storage, data, std::min(size, capacity));
  }
  std::free(data);
  data = storage;
  position = storage;
  capacity = size;
  freeSize = size;
  if (length > 0 && static_cast<uint32_t>(length) > size) length = static_cast<int32_t>(size);
  return true;
}

TQByteBuffer::~TQByteBuffer() = default;
