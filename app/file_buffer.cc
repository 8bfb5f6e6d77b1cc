// The block is allocated uninitialised and only the slack is cleared: a large
// input is written to memory once, by the read.
#include "file_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "opwalk/walker.h"

namespace opwalk::app {
namespace {

constexpr std::size_t MaxReadBytes = std::size_t{1} << 30;  // per read(2) call
constexpr std::size_t FirstStreamCapacity = std::size_t{64} << 10;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string SystemReason(int error) { return std::strerror(error); }

// Reads into bytes[*length, capacity) until it is full or the input ends.
// Returns 0, or the errno of a failed read.
int ReadInto(int fd, std::uint8_t* bytes, std::size_t capacity, std::size_t* length, bool* ended) {
  *ended = false;
  while (*length < capacity) {
    const std::size_t want = std::min(capacity - *length, MaxReadBytes);
    const ssize_t got = ::read(fd, bytes + *length, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) {
      *ended = true;
      return 0;
    }
    *length += static_cast<std::size_t>(got);
  }
  return 0;
}

}  // namespace

std::string LoadFile(const std::string& path, FileBuffer& buffer) {
  const Descriptor input(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) return SystemReason(errno);
  struct stat status {};
  if (::fstat(input.get(), &status) != 0) return SystemReason(errno);

  // A regular file is read by its length; anything else, and a regular file
  // that claims no length (as under /proc), to its end, growing the block.
  const bool regular = S_ISREG(status.st_mode) && status.st_size > 0;
  const auto fileSize = static_cast<unsigned long long>(status.st_size);
  if (regular && fileSize > std::numeric_limits<std::size_t>::max() - SlackBytes) {
    return SystemReason(EFBIG);
  }
  std::size_t capacity = regular ? static_cast<std::size_t>(fileSize) : FirstStreamCapacity;

  std::unique_ptr<std::uint8_t[], FileBuffer::Free> bytes(
      static_cast<std::uint8_t*>(std::malloc(capacity + SlackBytes)));
  if (!bytes) return SystemReason(ENOMEM);

  std::size_t length = 0;
  for (;;) {
    bool ended = false;
    if (const int error = ReadInto(input.get(), bytes.get(), capacity, &length, &ended)) {
      return SystemReason(error);
    }
    if (regular) {
      if (ended) return "File shrank while being read";
      break;
    }
    if (ended) break;
    if (capacity > (std::numeric_limits<std::size_t>::max() - SlackBytes) / 2) {
      return SystemReason(EFBIG);
    }
    capacity *= 2;
    auto* grown = static_cast<std::uint8_t*>(std::realloc(bytes.get(), capacity + SlackBytes));
    if (!grown) return SystemReason(ENOMEM);
    bytes.release();
    bytes.reset(grown);
  }

  std::memset(bytes.get() + length, 0, SlackBytes);
  buffer.bytes_ = std::move(bytes);
  buffer.length_ = length;
  return {};
}

}  // namespace opwalk::app
