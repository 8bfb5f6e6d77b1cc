// Oplist [-16|-32] FileName: walks the file as Opwalk does and lists one line
// per instruction on standard output: its offset in at least 8 uppercase hex
// digits, a colon, then each of its bytes as a space and two hex digits.
// Bytes that the last instruction took from behind the file's end are shown as
// the zero bytes they are. "!codes.zzz" is neither created nor touched.
//
// Exit status: 0 after a listing, 1 after a failure (one line on standard
// error), -1 after the usage text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver.h"
#include "file_buffer.h"
#include "opwalk/walker.h"

namespace opwalk::app {
namespace {

constexpr char Program[] = "Oplist";
constexpr char UsageText[] = "Usage: Oplist [-16|-32] FileName";

// Formats lines into a block of its own and writes it to the stream whole.
// Remembers the first failed write's errno.
class Listing {
 public:
  explicit Listing(std::FILE* stream) : stream_(stream) {}

  void Instruction(std::size_t offset, const std::uint8_t* bytes, std::size_t count) {
    char digits[2 * sizeof offset];
    int width = 0;
    do {
      digits[width++] = Hex[offset & 15];
      offset >>= 4;
    } while (offset != 0 || width < 8);
    Room(width + 1);
    while (width > 0) block_[fill_++] = digits[--width];
    block_[fill_++] = ':';
    for (std::size_t i = 0; i < count; ++i) {
      Room(3);
      block_[fill_++] = ' ';
      block_[fill_++] = Hex[bytes[i] >> 4];
      block_[fill_++] = Hex[bytes[i] & 15];
    }
    Room(1);
    block_[fill_++] = '\n';
  }

  // Writes what is left and flushes. Returns false, with error() set, when a
  // write failed now or earlier.
  bool Finish() {
    Flush();
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) Remember(errno);
    return error_ == 0;
  }
  int error() const { return error_; }

 private:
  static constexpr char Hex[] = "0123456789ABCDEF";

  void Room(std::size_t bytes) {
    if (fill_ + bytes > sizeof block_) Flush();
  }
  void Flush() {
    if (fill_ != 0 && std::fwrite(block_, 1, fill_, stream_) != fill_) Remember(errno);
    fill_ = 0;
  }
  void Remember(int error) {
    if (error_ == 0) error_ = error != 0 ? error : EIO;
  }

  std::FILE* stream_;
  char block_[64 << 10];
  std::size_t fill_ = 0;
  int error_ = 0;
};

int Run(int argc, const char* const* argv) {
  const auto commandLine = ParseCommandLine(argc, argv);
  if (!commandLine) return PrintUsage(UsageText);

  const auto loaded = LoadFile(commandLine->inputPath);
  if (!loaded.ok()) return Fail(Program, commandLine->inputPath, platform::ErrorText(loaded.error));
  const FileBuffer& buffer = loaded.value;

  Listing listing(stdout);
  const std::uint8_t* const start = buffer.data();
  const std::uint8_t* const end = start + buffer.size();
  for (const std::uint8_t* at = start; at < end;) {
    const std::size_t length = MeasureInstruction(at, commandLine->defaultWidth);
    listing.Instruction(static_cast<std::size_t>(at - start), at, length);
    at += length;
  }
  if (!listing.Finish()) return Fail(Program, "standard output", std::strerror(listing.error()));
  return 0;
}

}  // namespace
}  // namespace opwalk::app

int main(int argc, char** argv) { return opwalk::app::Run(argc, argv); }
