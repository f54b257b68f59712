#pragma once
// ByteBuffer: a block of raw storage with the bookkeeping of its user.
// TQByteBuffer: a reference-counted ByteBuffer, the payload carrier of the library.
//
// Storage: `capacity` usable bytes plus 2 zero bytes behind them, so a 16-bit
// terminator fits behind a full buffer; new storage is zero-filled. `length`, `freeSize`
// and `position` belong to the user; a pool resets them when it hands a buffer out but
// leaves the stored bytes as the previous user left them.
//
// Threads: a buffer's storage is used by one thread at a time; hand it over together
// with a reference (TQObject rules). Ownership: a buffer owns its storage. Pooled
// buffers come from TQByteBufferManagerT and go back to it on their last Release; never
// delete one yourself.

#include <cstdint>

#include "base/TQObject.h"

struct ByteBuffer {
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // Size 0 frees the storage. Otherwise makes zero-filled storage of size + 2 bytes,
  // copying min(size, old capacity) old bytes when `keep`; capacity = free size = size,
  // position = data. A length beyond the new capacity is cut to it. False (nothing
  // changed) when memory runs out.
  bool Resize(uint32_t size, bool keep);

  int32_t length = 0;
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t freeSize = 0;
  uint8_t* position = nullptr;
};

class TQByteBuffer : public TQObject, public ByteBuffer {
 public:
  TQByteBuffer() = default;
  // Drops the locker as TQObject does and frees the storage.
  ~TQByteBuffer() override;

  // How often a pool has taken this buffer back.
  int32_t recycleCount = 0;
};
