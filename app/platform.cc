// What platform.h's classes do the same way on every system: moving and
// destroying them. Closing a file and freeing a block are the platform files'.
#include "platform.h"

#include <utility>

namespace opwalk::app::platform {

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, Closed)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, Closed);
  }
  return *this;
}

File::~File() { Close(); }

MemoryBlock::MemoryBlock(MemoryBlock&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

MemoryBlock& MemoryBlock::operator=(MemoryBlock&& other) noexcept {
  if (this != &other) {
    Free();
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

MemoryBlock::~MemoryBlock() { Free(); }

}  // namespace opwalk::app::platform
