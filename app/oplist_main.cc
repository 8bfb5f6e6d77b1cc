// Oplist [--parts] [-16|-32] FileName: walks the file as Opwalk does and lists
// one line per instruction on standard output: its offset in at least 8
// uppercase hex digits, a colon, then each of its bytes as a space and two hex
// digits; with --parts, its bytes grouped by part, each part named
// (parts_listing.h). Bytes that the last instruction took from behind the
// file's end are shown as the zero bytes they are. "!codes.zzz" is neither
// created nor touched.
//
// Exit status: 0 after a listing, 1 after a failure (one line on standard
// error), -1 after the usage text; 0 after --help and --version.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "command_line.h"
#include "failure.h"
#include "file_buffer.h"
#include "opwalk/walker.h"
#include "output_file.h"
#include "parts_listing.h"
#include "platform.h"

namespace opwalk::app {
namespace {

constexpr Program Oplist = {
    "Oplist",
    "Usage: Oplist [--parts] [-16|-32] FileName",
    "Walks FileName as IA-32 machine code exactly as Opwalk does, in the 32-bit mode\n"
    "(-32, the default) or the 16-bit mode (-16), and lists one instruction a line\n"
    "on standard output: the offset of its first byte in hex, a colon, its bytes.\n"
    "With --parts, each line shows the bytes by part, each part named: prefix,\n"
    "opcode, modrm, sib, field (displacement, branch target, memory offset, far\n"
    "pointer, or the two bytes of C2, CA and C8) and immediate; in the 32-bit mode\n"
    "66 C7 44 24 08 34 12 lists as\n"
    "  00000000: prefix 66  opcode C7  modrm 44  sib 24  field 08  immediate 34 12\n"
    "\"!codes.zzz\" is neither created nor touched.\n"
    "Exit status: 0 after a listing, 1 after a failure, 255 after the usage text.\n",
    /*takesParts=*/true,
};

constexpr char HexDigits[] = "0123456789ABCDEF";

struct DigitTables {
  std::uint8_t pairs[256][2];   // "XY"
  std::uint8_t spaced[256][4];  // " XY" and a byte to spare
};
constexpr DigitTables MakeDigitTables() {
  DigitTables tables{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    const auto high = static_cast<std::uint8_t>(HexDigits[byte >> 4]);
    const auto low = static_cast<std::uint8_t>(HexDigits[byte & 15]);
    tables.pairs[byte][0] = high;
    tables.pairs[byte][1] = low;
    tables.spaced[byte][0] = ' ';
    tables.spaced[byte][1] = high;
    tables.spaced[byte][2] = low;
  }
  return tables;
}
constexpr DigitTables ByteDigits = MakeDigitTables();

// Formats lines into a block of its own, on the heap, and writes it whole to
// the output.
// Digits come from tables of two hex digits per byte, so that a line costs a
// few stores per byte listed rather than a loop per digit.
class Listing final : public StartList {
 public:
  // Lists the instructions of the FileBuffer at `start`.
  Listing(OutputFile& output, const std::uint8_t* start) : output_(output), start_(start) {}

  bool Take(const std::uint64_t* starts, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) {
      Instruction(static_cast<std::size_t>(starts[i]), start_ + starts[i],
                  static_cast<std::size_t>(starts[i + 1] - starts[i]));
    }
    return true;
  }

  void Instruction(std::size_t offset, const std::uint8_t* bytes, std::size_t count) {
    Room(MaxOffsetText + 3 * ShortBytes + 2);
    std::uint8_t* out = block_.get() + fill_;
    if (offset <= 0xFFFFFFFF) {  // eight digits, the usual case
      for (int shift = 24; shift >= 0; shift -= 8) {
        std::memcpy(out, ByteDigits.pairs[(offset >> shift) & 0xFF], 2);
        out += 2;
      }
    } else {
      char digits[2 * sizeof offset];
      int width = 0;
      for (; offset != 0; offset >>= 4) digits[width++] = HexDigits[offset & 15];
      while (width > 0) *out++ = static_cast<std::uint8_t>(digits[--width]);
    }
    *out++ = ':';

    // Each byte as " XY": four bytes stored, three kept. The first ShortBytes
    // are formatted whether or not the instruction has them, with no branch on
    // its length; the walk's slack lies behind the file's last byte, so they
    // may be read.
    for (std::size_t i = 0; i < ShortBytes; ++i) std::memcpy(out + 3 * i, ByteDigits.spaced[bytes[i]], 4);
    const std::size_t shown = std::min(count, ShortBytes);
    out += 3 * shown;
    fill_ = static_cast<std::size_t>(out - block_.get());
    for (std::size_t i = shown; i < count; ++i) {
      Room(4);
      std::memcpy(block_.get() + fill_, ByteDigits.spaced[bytes[i]], 4);
      fill_ += 3;
    }
    Room(1);
    block_[fill_++] = '\n';
  }

  // Writes what is left of the block.
  void Finish() { Flush(); }

 private:
  static constexpr std::size_t MaxOffsetText = 2 * sizeof(std::size_t) + 1;  // digits and the colon
  static constexpr std::size_t ShortBytes = 8;                               // longer instructions are rare

  static constexpr std::size_t BlockBytes = 256 << 10;

  void Room(std::size_t bytes) {
    if (fill_ + bytes > BlockBytes) Flush();
  }
  void Flush() {
    output_.Write(block_.get(), fill_);
    fill_ = 0;
  }

  OutputFile& output_;
  const std::uint8_t* start_;
  std::unique_ptr<std::uint8_t[]> block_ = std::make_unique<std::uint8_t[]>(BlockBytes);
  std::size_t fill_ = 0;
};

// Lists the file at `inputPath` on standard output, by part with `parts`.
// Returns the exit status.
int List(const std::string& inputPath, int defaultWidth, bool parts) {
  const auto loaded = LoadFile(inputPath);
  if (!loaded.ok()) return Fail(Oplist.name, inputPath, loaded.error);
  const FileBuffer& buffer = loaded.value;

  OutputFile output(platform::StandardOutput(), OutputFile::OnFailure::Keep);
  if (parts) {
    ListParts(buffer.data(), buffer.size(), defaultWidth, output);
  } else {
    Listing listing(output, buffer.data());
    InstructionStarts(buffer.data(), buffer.size(), defaultWidth, listing);
    listing.Finish();
  }
  if (const platform::Error error = output.Close()) return Fail(Oplist.name, "standard output", error);
  return 0;
}

int Run(const std::vector<std::string>& args) {
  const CommandLine commandLine = ParseCommandLine(Oplist, args);
  if (commandLine.action != CommandLine::Action::Walk) return Answer(Oplist, commandLine.action);
  return List(commandLine.inputPath, commandLine.defaultWidth, commandLine.parts);
}

}  // namespace
}  // namespace opwalk::app

int main(int argc, char** argv) {
  namespace app = opwalk::app;
  if (const app::platform::Error error = app::platform::SetUpProcess()) {
    return app::Fail(app::Oplist.name, "standard streams", error);
  }
  return app::Run(app::platform::Arguments(argc, argv));
}
