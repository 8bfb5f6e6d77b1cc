// The platform on POSIX systems: file descriptors, flock(2) for the output's
// lock, and anonymous mappings for large blocks. On Linux a large block asks
// for transparent huge pages and grows with mremap(2), so that reading a large
// file faults its memory in a few hundred steps rather than a page at a time.
#include "platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace opwalk::app::platform {
namespace {

constexpr std::size_t MaxTransferBytes = std::size_t{1} << 30;  // per read(2) or write(2)
constexpr std::size_t HugePageBytes = std::size_t{2} << 20;

Error LastError() { return Error{static_cast<std::uint32_t>(errno)}; }

int Descriptor(const File& file) { return static_cast<int>(file.handle()); }

// `size` rounded up to whole huge pages, or 0 when that does not fit.
std::size_t MappedLength(std::size_t size) {
  if (size > SIZE_MAX - HugePageBytes) return 0;
  return (size + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
}

}  // namespace

Error Error::NotFound() { return Error{ENOENT}; }
Error Error::NoMemory() { return Error{ENOMEM}; }
Error Error::TooLarge() { return Error{EFBIG}; }
Error Error::InputOutput() { return Error{EIO}; }

std::string ErrorText(Error error) { return std::strerror(static_cast<int>(error.code)); }

Error SetUpProcess() {
  // In this order, a closed descriptor is the lowest free one when its turn
  // comes, and open(2) gives the lowest.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) < 0) return LastError();
  }
  ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
  return {};
}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

Error File::Close() {
  if (handle_ == Closed) return {};
  const int fd = static_cast<int>(std::exchange(handle_, Closed));
  // After EINTR the descriptor is closed all the same (Linux, and POSIX 2024).
  if (::close(fd) != 0 && errno != EINTR) return LastError();
  return {};
}

Result<File> OpenForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {File(), LastError()};
  return {File(fd), {}};
}

File StandardOutput() { return File(STDOUT_FILENO); }

Result<File> Duplicate(const File& file) {
  const int fd = ::fcntl(Descriptor(file), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return {File(), LastError()};
  return {File(fd), {}};
}

LockedOutput OpenLockedOutput(const std::string& path) {
  LockedOutput output;
  // Create it only if it is missing, so as to know whether this run made it;
  // when it exists, open it as it is. A dangling symbolic link is followed and
  // its target created, as opening with O_CREAT alone would.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  output.created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    output.created = fd >= 0;
  }
  if (fd < 0) {
    output.error = LastError();
    return output;
  }
  File file(fd);
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) {
      output.inUse = true;
    } else {
      output.error = LastError();
    }
    return output;
  }
  output.file = std::move(file);
  return output;
}

Result<bool> IsSameFile(const File& a, const File& b) {
  struct stat first {};
  struct stat second {};
  if (::fstat(Descriptor(a), &first) != 0 || ::fstat(Descriptor(b), &second) != 0) {
    return {false, LastError()};
  }
  return {first.st_dev == second.st_dev && first.st_ino == second.st_ino, {}};
}

Result<std::uint64_t> SizeGuess(const File& file) {
  struct stat status {};
  if (::fstat(Descriptor(file), &status) != 0) return {0, LastError()};
  if (!S_ISREG(status.st_mode) || status.st_size < 0) return {0, {}};
  return {static_cast<std::uint64_t>(status.st_size), {}};
}

Result<std::size_t> Read(const File& file, std::uint8_t* bytes, std::size_t count) {
  for (;;) {
    const ssize_t got = ::read(Descriptor(file), bytes, std::min(count, MaxTransferBytes));
    if (got >= 0) return {static_cast<std::size_t>(got), {}};
    if (errno != EINTR) return {0, LastError()};
  }
}

Error Empty(const File& file) {
  struct stat status {};
  if (::fstat(Descriptor(file), &status) != 0) return LastError();
  if (S_ISREG(status.st_mode) && status.st_size != 0 && ::ftruncate(Descriptor(file), 0) != 0) {
    return LastError();
  }
  return {};
}

Error Write(const File& file, const std::uint8_t* bytes, std::size_t count) {
  while (count != 0) {
    const ssize_t wrote = ::write(Descriptor(file), bytes, std::min(count, MaxTransferBytes));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (wrote == 0) return Error::InputOutput();
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
  }
  return {};
}

// Whole huge pages on a huge-page boundary, asked for as huge pages.
std::uint8_t* MapPages(std::size_t size) {
  const std::size_t length = MappedLength(size);
  if (length == 0 || length > SIZE_MAX - HugePageBytes) return nullptr;
  // Map a huge page more than needed and trim both ends to the boundary.
  const std::size_t mappedBytes = length + HugePageBytes;
  void* const mapped =
      ::mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + HugePageBytes - 1) & ~std::uintptr_t{HugePageBytes - 1};
  if (aligned != start) ::munmap(mapped, aligned - start);
  const std::size_t tail = mappedBytes - (aligned - start) - length;
  if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  auto* const pages = reinterpret_cast<std::uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
  ::madvise(pages, length, MADV_HUGEPAGE);  // only advice: without it, plain pages
#endif
  return pages;
}

void UnmapPages(std::uint8_t* pages, std::size_t size) { ::munmap(pages, MappedLength(size)); }

std::uint8_t* RemapPages([[maybe_unused]] std::uint8_t* pages, [[maybe_unused]] std::size_t size,
                         [[maybe_unused]] std::size_t newSize) {
#ifdef MREMAP_MAYMOVE
  const std::size_t length = MappedLength(newSize);
  if (length == 0) return nullptr;
  void* const moved = ::mremap(pages, MappedLength(size), length, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  ::madvise(moved, length, MADV_HUGEPAGE);
#endif
  return static_cast<std::uint8_t*>(moved);
#else
  return nullptr;
#endif
}

}  // namespace opwalk::app::platform
