// Oplist [-16|-32] FileName: walks the file as Opwalk does and lists one line
// per instruction on standard output: its offset in at least 8 uppercase hex
// digits, a colon, then each of its bytes as a space and two hex digits.
// Bytes that the last instruction took from behind the file's end are shown as
// the zero bytes they are. "!codes.zzz" is neither created nor touched.
//
// Exit status: 0 after a listing, 1 after a failure (one line on standard
// error), -1 after the usage text; 0 after --help and --version.
#include <string>

#include "driver.h"
#include "file_buffer.h"
#include "opwalk/walker.h"
#include "platform.h"

namespace opwalk::app {
namespace {

constexpr Program Oplist = {
    "Oplist",
    "Usage: Oplist [-16|-32] FileName",
    "Walks FileName as IA-32 machine code exactly as Opwalk does, in the 32-bit mode\n"
    "(-32, the default) or the 16-bit mode (-16), and lists one instruction a line\n"
    "on standard output: the offset of its first byte in hex, a colon, its bytes.\n"
    "\"!codes.zzz\" is neither created nor touched.\n"
    "Exit status: 0 after a listing, 1 after a failure, 255 after the usage text.\n",
};

// Formats lines into a block of its own and writes it whole to the output.
class Listing {
 public:
  explicit Listing(OutputFile& output) : output_(output) {}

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

  // Writes what is left of the block.
  void Finish() { Flush(); }

 private:
  static constexpr char Hex[] = "0123456789ABCDEF";

  void Room(std::size_t bytes) {
    if (fill_ + bytes > sizeof block_) Flush();
  }
  void Flush() {
    output_.Write(block_, fill_);
    fill_ = 0;
  }

  OutputFile& output_;
  std::uint8_t block_[64 << 10];
  std::size_t fill_ = 0;
};

int Run(const std::vector<std::string>& args) {
  const CommandLine commandLine = ParseCommandLine(args);
  if (commandLine.action != CommandLine::Action::Walk) return Answer(Oplist, commandLine.action);

  const auto loaded = LoadFile(commandLine.inputPath);
  if (!loaded.ok()) return Fail(Oplist, commandLine.inputPath, loaded.error);
  const FileBuffer& buffer = loaded.value;

  OutputFile output(platform::StandardOutput());
  Listing listing(output);
  const std::uint8_t* const start = buffer.data();
  const std::uint8_t* const end = start + buffer.size();
  for (const std::uint8_t* at = start; at < end;) {
    const std::size_t length = MeasureInstruction(at, commandLine.defaultWidth);
    listing.Instruction(static_cast<std::size_t>(at - start), at, length);
    at += length;
  }
  listing.Finish();
  if (const platform::Error error = output.Close()) return Fail(Oplist, "standard output", error);
  return 0;
}

}  // namespace
}  // namespace opwalk::app

int main(int argc, char** argv) { return opwalk::app::Run(opwalk::app::platform::Arguments(argc, argv)); }
