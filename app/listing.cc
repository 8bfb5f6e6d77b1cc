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

// The eight hex digits of a 32-bit number, the first in the lowest byte of
// the word: each nibble spread to a byte of its own, then made a digit.
std::uint64_t EightDigits(std::uint64_t value) {
  value = (value | value << 16) & 0x0000FFFF0000FFFF;
  value = (value | value << 8) & 0x00FF00FF00FF00FF;
  value = (value | value << 4) & 0x0F0F0F0F0F0F0F0F;  // nibble k in byte k
  const std::uint64_t letters = ((value + 0x0606060606060606) >> 4) & 0x0101010101010101;
  value += 0x3030303030303030 + letters * ('A' - '9' - 1);
  // The first digit in the lowest byte.
#if defined(__GNUC__)
  return __builtin_bswap64(value);
#else
  std::uint64_t reversed = 0;
  for (int k = 0; k < 8; ++k) reversed |= ((value >> (8 * k)) & 0xFF) << (8 * (7 - k));
  return reversed;
#endif
}

// Writes an offset of more than eight digits, or on a processor that stores
// a word's high byte first, and the colon; returns the end.
[[gnu::noinline]] std::uint8_t* PutOtherOffset(std::uint8_t* out, std::uint64_t offset) {
  if (offset <= 0xFFFFFFFF) {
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

// Writes the offset in at least 8 digits, and the colon; returns the end.
inline std::uint8_t* PutOffset(std::uint8_t* out, std::uint64_t offset) {
  if (offset > 0xFFFFFFFF || std::endian::native != std::endian::little) return PutOtherOffset(out, offset);
  const std::uint64_t digits = EightDigits(offset);  // the usual case
  std::memcpy(out, &digits, 8);
  out[8] = ':';
  return out + 9;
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

// The plain listing. The bytes of a block of instructions become text once,
// " XY" each, and each line copies its part of that text: its first
// ShortBytes bytes whether or not the instruction has them, with no branch on
// its length (the walk's slack lies behind the file's last byte, so they may
// be read). A block whose instructions span more than HexBytes (a long run of
// prefixes) is formatted a line at a time.
class PlainListing final : public StartList {
 public:
  PlainListing(const std::uint8_t* start, TextBlock& text) : start_(start), text_(text), out_(text.Start()) {}

  bool Take(const std::uint64_t* starts, std::size_t count) override {
    const std::uint64_t first = starts[0], end = starts[count];
    const bool formatted = end - first <= HexBytes;
    if (formatted) {
      const std::uint8_t* const bytes = start_ + first;
      for (std::size_t i = 0; i < end - first + ShortBytes; ++i) {
        std::memcpy(hex_.get() + 3 * i, ByteDigits.spaced[bytes[i]], 4);
      }
    }
    const std::uint8_t* const limit = text_.Limit();
    const std::uint8_t* const hex = hex_.get();
    std::uint8_t* out = out_;
    for (std::size_t i = 0; i < count && out != nullptr; ++i) {
      const std::uint64_t offset = starts[i];
      const auto length = static_cast<std::size_t>(starts[i + 1] - offset);
      if (out + ShortLine > limit && (out = text_.Room(out, ShortLine)) == nullptr) break;
      out = PutOffset(out, offset);
      if (formatted) {
        std::memcpy(out, hex + 3 * (offset - first), 3 * ShortBytes);
        out += 3 * std::min(length, ShortBytes);
        if (length > ShortBytes)
          out = PutLongBytes(text_, out, start_ + offset + ShortBytes, length - ShortBytes);
      } else {
        out = PutLongBytes(text_, out, start_ + offset, length);
      }
      if (out != nullptr && (out = text_.Room(out, 1)) != nullptr) *out++ = '\n';
    }
    out_ = out;
    return out != nullptr;
  }

  // Where the lines end; null when the output has failed.
  std::uint8_t* End() const { return out_; }

 private:
  static constexpr std::size_t HexBytes = std::size_t{64} << 10;

  const std::uint8_t* start_;
  TextBlock& text_;
  std::uint8_t* out_;
  std::unique_ptr<std::uint8_t[]> hex_ =
      std::make_unique_for_overwrite<std::uint8_t[]>(3 * (HexBytes + ShortBytes) + 1);
};

// The name of the part that a prefix carrying the extended fields makes.
const char* EncodingName(EncodingPrefix encoding) {
  switch (encoding) {
    case EncodingPrefix::Rex:
      return "rex";
    case EncodingPrefix::Vex2:
    case EncodingPrefix::Vex3:
      return "vex";
    case EncodingPrefix::Evex:
      return "evex";
    case EncodingPrefix::Xop:
      return "xop";
    case EncodingPrefix::None:
      break;
  }
  return "";
}

// The listing by part.
class PartsListing final : public StartList {
 public:
  PartsListing(const std::uint8_t* start, Mode mode, TextBlock& text)
      : start_(start), mode_(mode), text_(text), out_(text.Start()) {}

  bool Take(const std::uint64_t* starts, std::size_t count) override {
    for (std::size_t i = 0; i < count && out_ != nullptr; ++i) {
      Line(starts[i], static_cast<std::size_t>(starts[i + 1] - starts[i]));
    }
    return out_ != nullptr;
  }

  // Where the lines end; null when the output has failed.
  std::uint8_t* End() const { return out_; }

 private:
  void Line(std::uint64_t offset, std::size_t length) {
    if ((out_ = text_.Room(out_, PieceBytes)) == nullptr) return;
    out_ = PutOffset(out_, offset);
    first_ = true;
    if (mode_ == Mode::Own16 || mode_ == Mode::Own32) {
      OwnParts(start_ + offset, length);
    } else {
      ExactParts(start_ + offset, length);
    }
    if (out_ != nullptr && (out_ = text_.Room(out_, 1)) != nullptr) *out_++ = '\n';
  }

  // The walk's length, then its parts from the same decoding with exactly
  // those bytes available: the same instructions as the plain listing. The
  // parts add up to the instruction, in this order.
  void OwnParts(const std::uint8_t* at, std::size_t length) {
    const InstructionParts found = PartsOf(at, length, mode_ == Mode::Own16 ? 2 : 4);
    const std::size_t opcodeBytes = found.opcode > 0xFF ? 2 : 1;
    Part("prefix", at, found.prefixCount);
    Part("opcode", at + found.prefixCount, opcodeBytes);
    Part("modrm", at + found.modrmOffset, found.modrmOffset != 0 ? 1 : 0);
    Part("sib", at + found.sibOffset, found.sibOffset != 0 ? 1 : 0);
    Part("field", at + found.fieldOffset, found.fieldSize);
    Part("immediate", at + found.immediateOffset, found.immediateSize);
  }

  // In the exact tables, the REX byte or the VEX, EVEX or XOP prefix after
  // the prefixes, and the opcode's bytes up to the first part that follows
  // them (its map's escape bytes and the opcode byte); 3DNow!'s opcode byte
  // comes last, after the operands. A byte that begins no valid instruction is
  // a step of one in the walk, listed as "invalid" and its byte.
  void ExactParts(const std::uint8_t* at, std::size_t length) {
    const DecodedParts found = PartsOf(at, length, mode_);
    if (found.status != DecodeStatus::Complete || found.length != length) {
      Part("invalid", at, length);
      return;
    }
    const bool opcodeLast = found.map == OpcodeMap::Map0F0F;
    const std::size_t opcodeStart = found.prefixCount + found.encodingSize;
    std::size_t opcodeEnd = opcodeLast ? length - 1 : length;
    if (found.immediateSize != 0) opcodeEnd = found.immediateOffset;
    if (found.fieldSize != 0) opcodeEnd = found.fieldOffset;
    if (found.sibOffset != 0) opcodeEnd = found.sibOffset;
    if (found.modrmOffset != 0) opcodeEnd = found.modrmOffset;
    Part("prefix", at, found.prefixCount);
    Part(EncodingName(found.encoding), at + found.encodingOffset, found.encodingSize);
    Part("opcode", at + opcodeStart, opcodeEnd - opcodeStart);
    Part("modrm", at + found.modrmOffset, found.modrmOffset != 0 ? 1 : 0);
    Part("sib", at + found.sibOffset, found.sibOffset != 0 ? 1 : 0);
    Part("field", at + found.fieldOffset, found.fieldSize);
    Part("immediate", at + found.immediateOffset, found.immediateSize);
    if (opcodeLast) Part("opcode", at + length - 1, 1);
  }

  // " name XY XY" for the first part of a line, "  name XY XY" for the others;
  // nothing for a part the instruction lacks.
  void Part(const char* name, const std::uint8_t* bytes, std::size_t count) {
    if (count == 0 || out_ == nullptr || (out_ = text_.Room(out_, PieceBytes)) == nullptr) return;
    if (!first_) *out_++ = ' ';
    *out_++ = ' ';
    const std::size_t nameBytes = std::strlen(name);
    std::memcpy(out_, name, nameBytes);
    out_ = PutLongBytes(text_, out_ + nameBytes, bytes, count);
    first_ = false;
  }

  const std::uint8_t* start_;
  Mode mode_;
  TextBlock& text_;
  std::uint8_t* out_;
  bool first_ = true;
};

}  // namespace

void ListInstructions(const std::uint8_t* start, std::size_t length, Mode mode, bool parts,
                      OutputFile& output) {
  TextBlock text(output);
  std::uint8_t* end = nullptr;
  if (parts) {
    PartsListing listing(start, mode, text);
    InstructionStarts(start, length, mode, listing);
    end = listing.End();
  } else {
    PlainListing listing(start, text);
    InstructionStarts(start, length, mode, listing);
    end = listing.End();
  }
  if (end != nullptr) text.Flush(end);
}

}  // namespace opwalk::app
