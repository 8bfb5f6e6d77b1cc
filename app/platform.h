// Everything Opwalk and Oplist ask of the operating system: the process's
// start, the arguments, the input and output files, the system's words for an
// error, and the memory of a FileBuffer. platform_posix.cc implements it with
// POSIX calls (and Linux's where it has them), platform_win32.cc with the
// Windows API; nothing above this header knows which. platform.cc holds what is
// the same on both: moving the classes, and how a MemoryBlock uses the pages
// each system maps.
#ifndef OPWALK_APP_PLATFORM_H
#define OPWALK_APP_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace opwalk::app::platform {

// An error of the operating system: an errno value here, a GetLastError()
// value on Windows. A zero code is no error.
struct Error {
  std::uint32_t code = 0;

  explicit operator bool() const { return code != 0; }

  // The errors the programs name themselves.
  static Error NotFound();     // no such file or directory
  static Error NoMemory();     // memory could not be had
  static Error TooLarge();     // larger than this process can hold
  static Error InputOutput();  // a failure the system gave no reason for
};

// The system's words for `error`, one line with no line end and no final
// period: "No such file or directory".
std::string ErrorText(Error error);

// A value, or the error that kept it from being made.
template <typename T>
struct Result {
  T value{};
  Error error;

  bool ok() const { return !error; }
};

// Readies the process, as the first thing main does, before any file is
// opened. On POSIX systems, standard input, output and error are made sure of:
// one that is closed is opened on the null device, the other way round
// (standard input for writing, output and error for reading), so that no file
// opened later takes its place and it still fails when used, as a closed
// stream does; and a write past the process's file-size limit fails with an
// error rather than ending the process. On Windows, where a file opened later
// never takes a standard handle's place, standard output and error are put in
// binary mode (LF line ends, as everywhere) and a console shows UTF-8 for the
// run. Returns the error of opening the null device, which leaves the process
// unfit to open files.
Error SetUpProcess();

// The program's arguments after its name, as UTF-8 strings. `argc` and `argv`
// are main's; Windows reads its own wide command line instead.
std::vector<std::string> Arguments(int argc, char** argv);

// An open file, closed when the object goes (ignoring the close's result; call
// Close to see it).
class File {
 public:
  File() = default;
  explicit File(std::intptr_t handle) : handle_(handle) {}  // takes ownership
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return handle_ != Closed; }
  std::intptr_t handle() const { return handle_; }

  // Closes the file. Returns the close's error, which may be a delayed write
  // failure; none when it was not open.
  Error Close();

 private:
  static constexpr std::intptr_t Closed = -1;
  std::intptr_t handle_ = Closed;  // a file descriptor here, a HANDLE on Windows
};

// Opens the file at `path` (UTF-8) for reading.
Result<File> OpenForReading(const std::string& path);

// Standard output, for writing. Closing it closes the process's standard output.
File StandardOutput();

// A second handle on the same open file: it keeps the file open, and locked,
// until it too is closed.
Result<File> Duplicate(const File& file);

// An output file opened for writing and locked against other runs.
struct LockedOutput {
  File file;
  bool created = false;  // this call created the file: it did not exist before
  bool inUse = false;    // another process holds it locked; `file` is not open
  Error error;           // it could not be opened or locked; `file` is not open
};

// Opens the file at `path` for writing without emptying it, creating it when it
// is missing, and takes an exclusive lock on it without waiting. Any existing
// file is kept as it is (contents, links, permissions) until Empty is called.
LockedOutput OpenLockedOutput(const std::string& path);

// Whether `a` and `b` are the same file, by any name or link.
Result<bool> IsSameFile(const File& a, const File& b);

// How many bytes the file says it holds: a first guess for reading it, which
// may be wrong either way; 0 when it does not say (a pipe, a terminal).
Result<std::uint64_t> SizeGuess(const File& file);

// Reads up to `count` bytes into `bytes`. Returns how many it read: 0 only at
// the file's end (or when `count` is 0).
Result<std::size_t> Read(const File& file, std::uint8_t* bytes, std::size_t count);

// Empties the file when it is a regular file; anything else (a device, a FIFO)
// is left as opening it for writing with truncation would leave it.
Error Empty(const File& file);

// Writes all `count` bytes at the file's current position.
Error Write(const File& file, const std::uint8_t* bytes, std::size_t count);

// One block of memory for a FileBuffer. Large blocks are mapped pages (see
// MapPages), small ones come from the heap. Freed when the object goes.
class MemoryBlock {
 public:
  MemoryBlock() = default;
  MemoryBlock(MemoryBlock&& other) noexcept;
  MemoryBlock& operator=(MemoryBlock&& other) noexcept;
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;
  ~MemoryBlock();

  std::uint8_t* data() const { return bytes_; }

  // Replaces the block with one of `size` bytes, whose contents are undefined.
  // On failure the block is unchanged.
  Error Allocate(std::size_t size);

  // Makes the block `size` bytes (not smaller than it is), keeping its first
  // `keep` bytes; the rest is undefined. On failure the block is unchanged.
  Error Grow(std::size_t size, std::size_t keep);

 private:
  void Free();

  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;  // mapped pages, not the heap
};

// The pages of a large MemoryBlock, the system's part of it. Each system maps
// them in its own way: POSIX systems whole huge pages, asked for as such where
// the system offers them (Linux); Windows committed pages, which it zeroes as
// they are first touched.
//
// Maps `size` bytes of pages. Returns nullptr when they cannot be had.
std::uint8_t* MapPages(std::size_t size);
// Gives back pages that MapPages or RemapPages gave for `size` bytes.
void UnmapPages(std::uint8_t* pages, std::size_t size);
// Makes pages mapped for `size` bytes `newSize` bytes (more), in place or
// moved, keeping their contents. Returns where they now are, or nullptr when
// the system cannot (the pages are then unchanged, and the caller copies).
std::uint8_t* RemapPages(std::uint8_t* pages, std::size_t size, std::size_t newSize);

}  // namespace opwalk::app::platform

#endif  // OPWALK_APP_PLATFORM_H
