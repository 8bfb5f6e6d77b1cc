// What platform.h's classes do the same way on every system: moving and
// destroying them, and a MemoryBlock's policy. Blocks below 2 MiB come from the
// heap and grow by realloc; larger ones are pages mapped by the platform file,
// and grow by remapping them where the system can, or else by mapping new pages
// and copying. Closing a file and the pages themselves are the platform files'.
#include "platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace opwalk::app::platform {
namespace {

constexpr std::size_t MappedFromBytes = std::size_t{2} << 20;  // smaller blocks come from the heap

}  // namespace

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

void MemoryBlock::Free() {
  if (mapped_) {
    UnmapPages(bytes_, size_);
  } else {
    std::free(bytes_);
  }
  bytes_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

Error MemoryBlock::Allocate(std::size_t size) {
  const bool mapped = size >= MappedFromBytes;
  auto* const bytes =
      mapped ? MapPages(size) : static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(size, 1)));
  if (bytes == nullptr) return Error::NoMemory();
  Free();
  bytes_ = bytes;
  size_ = size;
  mapped_ = mapped;
  return {};
}

Error MemoryBlock::Grow(std::size_t size, std::size_t keep) {
  keep = std::min(keep, size_);
  if (size <= size_) return {};
  if (!mapped_ && size < MappedFromBytes) {
    void* const grown = std::realloc(bytes_, size);
    if (grown == nullptr) return Error::NoMemory();
    bytes_ = static_cast<std::uint8_t*>(grown);
    size_ = size;
    return {};
  }
  if (mapped_) {
    if (std::uint8_t* const moved = RemapPages(bytes_, size_, size)) {
      bytes_ = moved;
      size_ = size;
      return {};
    }
  }
  std::uint8_t* const grown = MapPages(size);
  if (grown == nullptr) return Error::NoMemory();
  if (keep != 0) std::memcpy(grown, bytes_, keep);
  Free();
  bytes_ = grown;
  size_ = size;
  mapped_ = true;
  return {};
}

}  // namespace opwalk::app::platform
