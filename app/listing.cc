// Both listings take their instructions from InstructionStarts, a block of
// starts at a time, and format their lines into a block of their own that is
// written whole to the output. The hex digits come from tables of two digits
// per byte, so that a line costs a few stores per byte listed rather than a
// loop per digit.
#include "listing.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "opwalk/walker.h"

namespace opwalk::app {
namespace {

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

// The most an offset takes: its digits and the colon.
constexpr std::size_t MaxOffsetText = 2 * sizeof(std::uint64_t) + 1;

// Writes the offset in at least 8 digits, and the colon; returns the end.
std::uint8_t* PutOffset(std::uint8_t* out, std::uint64_t offset) {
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
  return out;
}

// Writes eight bytes as " XY" each, in three stores where the processor
// stores its words' low byte first.
void PutEightBytes(std::uint8_t* out, const std::uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t text[8];
    for (int i = 0; i < 8; ++i) {
      std::uint32_t spaced;
      std::memcpy(&spaced, ByteDigits.spaced[bytes[i]], 4);
      text[i] = spaced & 0xFFFFFF;
    }
    const std::uint64_t first = text[0] | text[1] << 24 | text[2] << 48;
    const std::uint64_t second = text[2] >> 16 | text[3] << 8 | text[4] << 32 | text[5] << 56;
    const std::uint64_t third = text[5] >> 8 | text[6] << 16 | text[7] << 40;
    std::memcpy(out, &first, 8);
    std::memcpy(out + 8, &second, 8);
    std::memcpy(out + 16, &third, 8);
  } else {
    for (int i = 0; i < 8; ++i) std::memcpy(out + 3 * i, ByteDigits.spaced[bytes[i]], 3);
  }
}

// Writes each byte as " XY"; returns the end.
std::uint8_t* PutBytes(std::uint8_t* out, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) std::memcpy(out + 3 * i, ByteDigits.spaced[bytes[i]], 3);
  return out + 3 * count;
}

// Lines formatted into a block of their own, written whole to the output when
// full. A listing writes at a cursor of its own, out, and hands it back when
// it needs room and when it is done.
class TextBlock {
 public:
  explicit TextBlock(OutputFile& output) : output_(output) {}

  // Where writing begins, and how far it may go.
  std::uint8_t* Start() { return block_.get(); }
  const std::uint8_t* Limit() const { return block_.get() + Bytes; }

  // Makes room for `bytes` more after `out`, at most Bytes: writes the block
  // out when it lacks the room. Returns where writing goes on; null when the
  // output has failed, which it keeps for its Close.
  std::uint8_t* Room(std::uint8_t* out, std::size_t bytes) {
    if (out + bytes <= Limit()) return out;
    return Flush(out) ? Start() : nullptr;
  }

  // Writes the block up to `end`.
  bool Flush(const std::uint8_t* end) {
    return output_.Write(block_.get(), static_cast<std::size_t>(end - block_.get()));
  }

 private:
  static constexpr std::size_t Bytes = 256 << 10;

  OutputFile& output_;
  std::unique_ptr<std::uint8_t[]> block_ = std::make_unique<std::uint8_t[]>(Bytes);
};

// The pieces of a line written at once: an offset, or two spaces, a part's
// name and up to ShortBytes bytes (PieceBytes); a plain line of up to
// ShortBytes bytes, with its end (ShortLine).
constexpr std::size_t ShortBytes = 8;  // longer instructions are rare
constexpr std::size_t PieceBytes = 2 + 9 + 3 * ShortBytes;
constexpr std::size_t ShortLine = MaxOffsetText + 3 * ShortBytes + 1;
static_assert(MaxOffsetText <= PieceBytes);

// Writes `count` bytes as " XY" each, ShortBytes at a time. Returns the end;
// null when the output has failed.
std::uint8_t* PutLongBytes(TextBlock& text, std::uint8_t* out, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t at = 0; at < count && out != nullptr; at += ShortBytes) {
    out = text.Room(out, PieceBytes);
    if (out != nullptr) out = PutBytes(out, bytes + at, std::min(ShortBytes, count - at));
  }
  return out;
}

// A listing: the instructions of each block of starts, a line each, written
// by Line(out, start, length), which returns the end of the line (null when
// the output has failed).
template <class Line>
class Listing final : public StartList {
 public:
  Listing(TextBlock& text, Line line) : line_(line), out_(text.Start()) {}

  bool Take(const std::uint64_t* starts, std::size_t count) override {
    std::uint8_t* out = out_;
    for (std::size_t i = 0; i < count && out != nullptr; ++i) {
      out = line_(out, starts[i], static_cast<std::size_t>(starts[i + 1] - starts[i]));
    }
    out_ = out;
    return out != nullptr;
  }

  // Where the lines end; null when the output has failed.
  std::uint8_t* End() const { return out_; }

 private:
  Line line_;
  std::uint8_t* out_;
};

template <class Line>
void List(const std::uint8_t* start, std::size_t length, int defaultWidth, TextBlock& text, Line line) {
  Listing<Line> listing(text, line);
  InstructionStarts(start, length, defaultWidth, listing);
  if (listing.End() != nullptr) text.Flush(listing.End());
}

}  // namespace

void ListInstructions(const std::uint8_t* start, std::size_t length, int defaultWidth, bool parts,
                      OutputFile& output) {
  TextBlock text(output);
  const std::uint8_t* const limit = text.Limit();
  if (!parts) {
    List(start, length, defaultWidth, text, [&](std::uint8_t* out, std::uint64_t offset, std::size_t count) {
      // The offset and the first ShortBytes bytes, formatted whether or not
      // the instruction has them, with no branch on its length: the walk's
      // slack lies behind the file's last byte, so they may be read.
      const std::uint8_t* const bytes = start + offset;
      if (out + ShortLine > limit && (out = text.Room(out, ShortLine)) == nullptr) return out;
      out = PutOffset(out, offset);
      PutEightBytes(out, bytes);
      out += 3 * std::min(count, ShortBytes);
      if (count > ShortBytes &&
          (out = PutLongBytes(text, out, bytes + ShortBytes, count - ShortBytes)) == nullptr)
        return out;
      if ((out = text.Room(out, 1)) != nullptr) *out++ = '\n';
      return out;
    });
    return;
  }

  List(start, length, defaultWidth, text, [&](std::uint8_t* out, std::uint64_t offset, std::size_t count) {
    // The walk's length, then its parts from the same decoding with exactly
    // those bytes available: the same instructions as the plain listing.
    const std::uint8_t* const at = start + offset;
    const InstructionParts found = PartsOf(at, count, defaultWidth);
    const std::size_t opcodeBytes = found.opcode > 0xFF ? 2 : 1;
    if ((out = text.Room(out, PieceBytes)) == nullptr) return out;
    out = PutOffset(out, offset);

    // " name XY XY" for the first part of a line, "  name XY XY" for the
    // others; nothing for a part the instruction lacks. The parts add up to
    // the instruction, in this order.
    bool first = true;
    auto part = [&](const char* name, std::size_t from, std::size_t size) {
      if (size == 0 || out == nullptr || (out = text.Room(out, PieceBytes)) == nullptr) return;
      if (!first) *out++ = ' ';
      *out++ = ' ';
      const std::size_t nameBytes = std::strlen(name);
      std::memcpy(out, name, nameBytes);
      out = PutLongBytes(text, out + nameBytes, at + from, size);
      first = false;
    };
    part("prefix", 0, found.prefixCount);
    part("opcode", found.prefixCount, opcodeBytes);
    part("modrm", found.modrmOffset, found.modrmOffset != 0 ? 1 : 0);
    part("sib", found.sibOffset, found.sibOffset != 0 ? 1 : 0);
    part("field", found.fieldOffset, found.fieldSize);
    part("immediate", found.immediateOffset, found.immediateSize);
    if (out != nullptr && (out = text.Room(out, 1)) != nullptr) *out++ = '\n';
    return out;
  });
}

}  // namespace opwalk::app
