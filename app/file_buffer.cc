// The block is allocated uninitialised, to the size the file says it holds, and
// only the slack behind the bytes read is cleared: a large input is written to
// memory once, by the read. When the block is full, the slack itself is offered
// to the next read: nothing coming back ends the file without another block,
// and anything coming back means the file holds more than it said, so the block
// doubles and the reading goes on.
#include "file_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "opwalk/walker.h"

namespace opwalk::app {
namespace {

constexpr std::size_t FirstUnsizedCapacity = std::size_t{64} << 10;  // when the file says nothing
constexpr std::size_t MaxCapacity = SIZE_MAX - SlackBytes;

}  // namespace

platform::Result<FileBuffer> ReadToEnd(const platform::File& input, std::uint64_t sizeGuess) {
  using platform::Error;
  if (sizeGuess > MaxCapacity) return {FileBuffer(), Error::TooLarge()};
  std::size_t capacity = sizeGuess != 0 ? static_cast<std::size_t>(sizeGuess) : FirstUnsizedCapacity;

  FileBuffer buffer;
  platform::MemoryBlock& block = buffer.block_;
  if (const Error error = block.Allocate(capacity + SlackBytes)) return {FileBuffer(), error};

  std::size_t length = 0;
  for (;;) {
    // Fill the block up to its capacity, then the slack.
    const std::size_t room = length < capacity ? capacity - length : capacity + SlackBytes - length;
    const auto got = platform::Read(input, block.data() + length, room);
    if (!got.ok()) return {FileBuffer(), got.error};
    if (got.value == 0) break;
    length += got.value;
    if (length <= capacity) continue;

    // More arrived than the block holds: double it (the slack may have taken
    // more than the block's whole size).
    if (capacity > MaxCapacity / 2) return {FileBuffer(), Error::TooLarge()};
    capacity = std::max(2 * capacity, length);
    if (const Error error = block.Grow(capacity + SlackBytes, length)) return {FileBuffer(), error};
  }

  std::memset(block.data() + length, 0, SlackBytes);
  buffer.length_ = length;
  return {std::move(buffer), {}};
}

platform::Result<FileBuffer> ReadToEnd(const platform::File& input) {
  const auto sizeGuess = platform::SizeGuess(input);
  if (!sizeGuess.ok()) return {FileBuffer(), sizeGuess.error};
  return ReadToEnd(input, sizeGuess.value);
}

platform::Result<FileBuffer> LoadFile(const std::string& path) {
  const auto input = platform::OpenForReading(path);
  if (!input.ok()) return {FileBuffer(), input.error};
  return ReadToEnd(input.value);
}

}  // namespace opwalk::app
