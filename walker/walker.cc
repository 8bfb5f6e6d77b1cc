// An instruction is read in the order of its encoding: prefixes, the opcode
// (one byte, or 0F and a second byte), the ModR/M byte and a SIB byte, then the
// two-byte or address field, then the immediate. The opcode's table word says
// which of these follow; the ModR/M byte adds the displacement it calls for and,
// for F6 and F7 with reg 0 (TEST), the immediate.
//
// The walk does not read the words one bit at a time. At compile time it
// derives from the two opcode tables, for each of the four combinations of
// OperandWidth and AddressWidth, the shape of every opcode: whether it is a
// prefix (and which width it toggles), the escape, whether a ModR/M byte
// follows, and how many bytes its own fields take. A third derived table gives
// what each ModR/M byte adds in either addressing form. An instruction then
// costs one lookup per prefix or opcode byte and one per ModR/M byte.
//
// No bound is tested inside an instruction: the walk tests the end only between
// instructions, and the zero slack behind the file ends any instruction that
// begins before it (a zero byte is the opcode 00 with a ModR/M byte, and a zero
// ModR/M byte calls for nothing more).
#include "opwalk/walker.h"

#include <algorithm>
#include <array>

namespace opwalk {
namespace {

// ---- Shapes derived from the opcode tables ---------------------------------

// A combination of widths: bit 1 set when OperandWidth is 4, bit 0 when
// AddressWidth is 4. The 66 prefix toggles bit 1 and 67 bit 0.
using Widths = unsigned;
constexpr Widths AddressIs4 = 1;
constexpr Widths OperandIs4 = 2;
constexpr Widths DefaultWidths(int defaultWidth) {
  return defaultWidth == 4 ? (OperandIs4 | AddressIs4) : 0;
}

constexpr int OperandWidth(Widths widths) { return (widths & OperandIs4) ? 4 : 2; }
constexpr int AddressWidth(Widths widths) { return (widths & AddressIs4) ? 4 : 2; }

constexpr std::uint8_t EscapeByte = 0x0F;
constexpr std::uint8_t OperandSizePrefix = 0x66;
constexpr std::uint8_t AddressSizePrefix = 0x67;
constexpr unsigned TestByteOpcode = 0xF6;  // with reg 0: TEST r/m8, imm8
constexpr unsigned TestWordOpcode = 0xF7;  // with reg 0: TEST r/m, imm

// An opcode's shape, for one combination of widths, packed in 16 bits:
//   bits 0-3    the bytes of its own two-byte or address field and immediate
//   bits 4-7    its ModR/M row (below); 0 when no ModR/M byte follows
//   bit 8       a prefix; bits 10 and 11 the widths it toggles
//   bit 9       the escape 0F
using OpcodeShape = std::uint16_t;
constexpr OpcodeShape FieldMask = 0x000F;
constexpr int ModRMRowShift = 4;
constexpr OpcodeShape Prefix = 0x0100;
constexpr OpcodeShape Escape = 0x0200;
constexpr int ToggleShift = 10;
constexpr OpcodeShape Special = Prefix | Escape;

// The bytes a word's two-byte or address field and immediate take.
constexpr int FieldBytes(OpcodeFlags word, Widths widths) {
  int bytes = 0;
  if (word & PtrField) {
    bytes += 2 + ((word & AddrField) ? AddressWidth(widths) : 0);
  } else if (word & AddrField) {
    bytes += (word & AddrByte) ? 1 : AddressWidth(widths);
  }
  if (word & ImmField) bytes += (word & ImmByte) ? 1 : OperandWidth(widths);
  return bytes;
}

// ModR/M rows: what a ModR/M byte adds, in the 16-bit or 32-bit addressing
// form, with or without a TEST immediate of 1, 2 or 4 bytes for reg 0. Row 0
// belongs to opcodes without a ModR/M byte and adds nothing.
constexpr int TestImmediates[] = {0, 1, 2, 4};
constexpr int ModRMRows = 1 + 2 * 4;
constexpr int ModRMRow(bool form32, int testBytes) {
  int kind = 0;
  while (TestImmediates[kind] != testBytes) ++kind;
  return 1 + (form32 ? 4 : 0) + kind;
}

constexpr OpcodeShape ShapeOf(const OpcodeFlags (&table)[256], unsigned byte, Widths widths,
                              bool primary) {
  const OpcodeFlags word = table[byte];
  if (primary && word == 0) {
    Widths toggles = 0;
    if (byte == OperandSizePrefix) toggles = OperandIs4;
    if (byte == AddressSizePrefix) toggles = AddressIs4;
    return static_cast<OpcodeShape>(Prefix | (toggles << ToggleShift));
  }
  if (primary && byte == EscapeByte) return Escape;
  int shape = FieldBytes(word, widths);
  if (word & HasModRM) {
    int testBytes = 0;
    if (primary && byte == TestByteOpcode) testBytes = 1;
    if (primary && byte == TestWordOpcode) testBytes = OperandWidth(widths);
    shape |= ModRMRow(widths & AddressIs4, testBytes) << ModRMRowShift;
  }
  return static_cast<OpcodeShape>(shape);
}

using ShapeTable = std::array<std::array<OpcodeShape, 256>, 4>;  // [Widths][byte]

constexpr ShapeTable DeriveShapes(const OpcodeFlags (&table)[256], bool primary) {
  ShapeTable shapes{};
  for (Widths widths = 0; widths < 4; ++widths) {
    for (unsigned byte = 0; byte < 256; ++byte) shapes[widths][byte] = ShapeOf(table, byte, widths, primary);
  }
  return shapes;
}

constexpr ShapeTable PrimaryShapes = DeriveShapes(PrimaryOpcodeTable, true);
constexpr ShapeTable EscapeShapes = DeriveShapes(EscapeOpcodeTable, false);

// What the shapes take for granted of the tables: the fields fit their four
// bits, and the ModR/M byte adds its displacement and TEST immediate to words
// that have no field of those kinds already (with such a word the added bits
// would merge with the word's own).
constexpr bool TablesFitTheShapes() {
  for (const auto* table : {&PrimaryOpcodeTable, &EscapeOpcodeTable}) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      const OpcodeFlags word = (*table)[byte];
      if (FieldBytes(word, OperandIs4 | AddressIs4) > FieldMask) return false;
      if ((word & HasModRM) && (word & (AddrField | AddrByte | PtrField))) return false;
    }
  }
  const OpcodeFlags testWords = PrimaryOpcodeTable[TestByteOpcode] | PrimaryOpcodeTable[TestWordOpcode];
  return (testWords & HasModRM) && !(testWords & (ImmField | ImmByte));
}
static_assert(TablesFitTheShapes());
static_assert(PrimaryOpcodeTable[EscapeByte] != 0, "0F must end a run of prefixes");

// A ModR/M row entry: bits 0-6 the bytes the ModR/M byte brings (itself, a SIB
// byte, the displacement and any TEST immediate); bit 7 set when a SIB base of
// 5 adds a 4-byte displacement (mod 0 with a SIB byte, 32-bit form).
constexpr std::uint8_t SibBaseMatters = 0x80;

using ModRMTable = std::array<std::array<std::uint8_t, 256>, ModRMRows>;

constexpr ModRMTable DeriveModRMRows() {
  ModRMTable rows{};
  for (int form32 = 0; form32 < 2; ++form32) {
    for (int testBytes : TestImmediates) {
      auto& row = rows[ModRMRow(form32, testBytes)];
      for (unsigned modrm = 0; modrm < 256; ++modrm) {
        const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
        int bytes = 1;
        bool sibBase = false;
        if (mod != 3 && form32) {
          if (mod == 0 && rm == 5) bytes += 4;
          if (mod == 1) bytes += 1;
          if (mod == 2) bytes += 4;
          if (rm == 4) {
            bytes += 1;  // the SIB byte
            sibBase = mod == 0;
          }
        } else if (mod != 3) {
          if (mod == 0 && rm == 6) bytes += 2;
          if (mod == 1) bytes += 1;
          if (mod == 2) bytes += 2;
        }
        if (reg == 0) bytes += testBytes;
        row[modrm] = static_cast<std::uint8_t>(bytes | (sibBase ? SibBaseMatters : 0));
      }
    }
  }
  return rows;
}

constexpr ModRMTable ModRMShapes = DeriveModRMRows();

// ---- The decoding shared by every entry point ------------------------------

// Returns the length of the instruction at `code`, starting from the default
// `widths`. Bounded: reads nothing at or past code + available and returns 0
// when the instruction would need more. Unbounded: reads on, relying on the
// zero slack behind the file; it even reads the two bytes after the opcode
// whether or not they are ModR/M and SIB bytes, so that no branch waits on
// them.
template <bool Bounded>
[[gnu::always_inline]] inline std::size_t Decode(const std::uint8_t* code, std::size_t available,
                                                 Widths widths) {
  if (Bounded && available == 0) return 0;
  OpcodeShape shape = PrimaryShapes[widths][code[0]];
  std::size_t opcodeEnd = 1;
  if (shape & Special) [[unlikely]] {
    std::size_t at = 0;
    while (shape & Prefix) {
      widths ^= shape >> ToggleShift;
      ++at;
      if (Bounded && at >= available) return 0;
      shape = PrimaryShapes[widths][code[at]];
    }
    ++at;
    if (shape & Escape) {
      if (Bounded && at >= available) return 0;
      shape = EscapeShapes[widths][code[at]];
      ++at;
    }
    opcodeEnd = at;
  }

  const std::size_t row = shape >> ModRMRowShift;
  std::size_t length = opcodeEnd + (shape & FieldMask);
  std::uint8_t addressing = 0;  // what the ModR/M byte brings; row 0 brings nothing
  if (!Bounded || row != 0) {
    if (Bounded && opcodeEnd >= available) return 0;
    addressing = ModRMShapes[row][code[opcodeEnd]];
  }
  length += addressing & ~SibBaseMatters;
  if (!Bounded || (addressing & SibBaseMatters)) {
    if (Bounded && opcodeEnd + 1 >= available) return 0;
    const bool base5 = (code[opcodeEnd + 1] & 7) == 5;
    length += ((addressing & SibBaseMatters) && base5) ? 4 : 0;
  }
  if (Bounded && length > available) return 0;
  return length;
}

// The walk hands its bytes to the CodeFile in spans of about this size.
constexpr std::size_t SpanBytes = std::size_t{256} << 10;

const std::uint8_t* WalkSerially(const std::uint8_t* cursor, const std::uint8_t* limit, Widths widths) {
  while (cursor < limit) cursor += Decode<false>(cursor, 0, widths);
  return cursor;
}

// ---- Walking in lanes ------------------------------------------------------
//
// Each instruction's start depends on the one before, so a single walk waits
// on a chain of loads. Instruction boundaries resynchronise within a few
// instructions, though, wherever a walk begins. So a stretch of code is cut
// into lanes: the first is walked from its true start, the others from their
// first byte, all at once, which gives the processor independent chains to
// overlap. Each later lane remembers its first boundaries. The true walk then
// enters each lane where the previous one ended and steps on until it meets one
// of the lane's remembered boundaries: from there on both walks are the same
// walk, so the lane's end is the true end. Should they not meet among the
// remembered boundaries, the true walk simply walks the lane itself.

constexpr std::ptrdiff_t Lanes = 8;
constexpr std::ptrdiff_t LaneMinimum = 1024;  // bytes; shorter stretches walk serially
constexpr std::size_t Remembered = 64;        // boundaries kept per lane

const std::uint8_t* WalkInLanes(const std::uint8_t* start, const std::uint8_t* limit, Widths widths) {
  const std::ptrdiff_t laneBytes = (limit - start) / Lanes;
  const std::uint8_t* cursor[Lanes];
  const std::uint8_t* laneEnd[Lanes];
  for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) {
    cursor[lane] = start + lane * laneBytes;
    laneEnd[lane] = lane + 1 < Lanes ? cursor[lane] + laneBytes : limit;
  }
  auto allWalking = [&] {
    bool all = true;
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) all &= cursor[lane] < laneEnd[lane];
    return all;
  };
  auto stepAll = [&] {
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) cursor[lane] += Decode<false>(cursor[lane], 0, widths);
  };

  // First the lanes step together, remembering their first boundaries; then
  // they step together for as long as none is done; then each finishes alone.
  const std::uint8_t* boundaries[Lanes][Remembered];
  std::size_t remembered = 0;
  for (; remembered < Remembered && allWalking(); ++remembered) {
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) boundaries[lane][remembered] = cursor[lane];
    stepAll();
  }
  while (allWalking()) stepAll();
  for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) {
    cursor[lane] = WalkSerially(cursor[lane], laneEnd[lane], widths);
  }

  const std::uint8_t* truth = cursor[0];
  for (std::ptrdiff_t lane = 1; lane < Lanes; ++lane) {
    const std::uint8_t* const* known = boundaries[lane];
    std::size_t next = 0;
    bool met = false;
    while (truth < laneEnd[lane]) {
      while (next < remembered && known[next] < truth) ++next;
      if (next == remembered) break;
      if (known[next] == truth) {
        met = true;
        break;
      }
      truth += Decode<false>(truth, 0, widths);
    }
    truth = met ? cursor[lane] : WalkSerially(truth, laneEnd[lane], widths);
  }
  return truth;
}

}  // namespace

std::size_t MeasureInstruction(const std::uint8_t* instruction, int defaultWidth) {
  return Decode<false>(instruction, 0, DefaultWidths(defaultWidth));
}

std::size_t InstructionLength(const std::uint8_t* code, std::size_t available, int defaultWidth) {
  if (defaultWidth != 4 && defaultWidth != 2) return 0;
  return Decode<true>(code, available, DefaultWidths(defaultWidth));
}

const std::uint8_t* WalkInstructions(const std::uint8_t* cursor, const std::uint8_t* limit,
                                     int defaultWidth) {
  const Widths widths = DefaultWidths(defaultWidth);
  if (limit - cursor < LaneMinimum * Lanes) return WalkSerially(cursor, limit, widths);
  return WalkInLanes(cursor, limit, widths);
}

bool Walk(const std::uint8_t* fileBuffer, std::size_t fileLength, int defaultWidth,
          CodeFile& codeFile) {
  if (defaultWidth != 4 && defaultWidth != 2) return false;
  const std::uint8_t* const end = fileBuffer + fileLength;
  if (std::any_of(end, end + SlackBytes, [](std::uint8_t slack) { return slack != 0; })) {
    return false;
  }

  const std::uint8_t* cursor = fileBuffer;
  while (cursor < end) {
    const std::uint8_t* const limit = cursor + std::min(SpanBytes, std::size_t(end - cursor));
    const std::uint8_t* const next = WalkInstructions(cursor, limit, defaultWidth);
    if (!codeFile.Write(cursor, std::size_t(next - cursor))) return false;
    cursor = next;
  }
  return true;
}

}  // namespace opwalk
