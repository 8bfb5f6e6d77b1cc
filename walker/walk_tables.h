// What the walk derives from the two opcode tables, at compile time: each
// opcode's shape in every combination of widths, and what each ModR/M byte
// adds. Internal to the walker; every path includes it, so that all of them
// read the same derived facts (the vector paths read their byte tables,
// derived from these shapes, from walk_vector_tables.h).
//
// Only constexpr data and functions evaluated at compile time live here: a
// source file built for a wider instruction set may include it without
// sharing any emitted function with the others.
#ifndef OPWALK_WALKER_WALK_TABLES_H
#define OPWALK_WALKER_WALK_TABLES_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "opwalk/opcode_tables.h"

namespace opwalk::internal {

// A combination of widths: bit 1 set when OperandWidth is 4, bit 0 when
// AddressWidth is 4. The 66 prefix toggles bit 1 and 67 bit 0.
using Widths = unsigned;
inline constexpr Widths AddressIs4 = 1;
inline constexpr Widths OperandIs4 = 2;
constexpr Widths DefaultWidths(int defaultWidth) { return defaultWidth == 4 ? (OperandIs4 | AddressIs4) : 0; }

constexpr int OperandWidth(Widths widths) { return (widths & OperandIs4) ? 4 : 2; }
constexpr int AddressWidth(Widths widths) { return (widths & AddressIs4) ? 4 : 2; }

inline constexpr std::uint8_t EscapeByte = 0x0F;
inline constexpr std::uint8_t OperandSizePrefix = 0x66;
inline constexpr std::uint8_t AddressSizePrefix = 0x67;
inline constexpr std::uint8_t TestByteOpcode = 0xF6;  // with reg 0: TEST r/m8, imm8
inline constexpr std::uint8_t TestWordOpcode = 0xF7;  // with reg 0: TEST r/m, imm

// An opcode's shape, for one combination of widths, packed in 16 bits:
//   bits 0-3    the bytes of its own two-byte or address field and immediate
//   bits 4-7    its ModR/M row (below); 0 when no ModR/M byte follows
//   bit 8       a prefix; bits 10 and 11 the widths it toggles
//   bit 9       the escape 0F
using OpcodeShape = std::uint16_t;
inline constexpr OpcodeShape FieldMask = 0x000F;
inline constexpr int ModRMRowShift = 4;
inline constexpr OpcodeShape Prefix = 0x0100;
inline constexpr OpcodeShape Escape = 0x0200;
inline constexpr int ToggleShift = 10;
inline constexpr OpcodeShape Special = Prefix | Escape;

// The bytes of a word's own two-byte or address field, and of its immediate.
constexpr int AddressFieldBytes(OpcodeFlags word, Widths widths) {
  if (word & PtrField) return 2 + ((word & AddrField) ? AddressWidth(widths) : 0);
  if (word & AddrField) return (word & AddrByte) ? 1 : AddressWidth(widths);
  return 0;
}
constexpr int ImmediateBytes(OpcodeFlags word, Widths widths) {
  if (word & ImmField) return (word & ImmByte) ? 1 : OperandWidth(widths);
  return 0;
}
constexpr int FieldBytes(OpcodeFlags word, Widths widths) {
  return AddressFieldBytes(word, widths) + ImmediateBytes(word, widths);
}

// ModR/M rows: what a ModR/M byte adds, in the 16-bit or 32-bit addressing
// form, with or without a TEST immediate of 1, 2 or 4 bytes for reg 0. Row 0
// belongs to opcodes without a ModR/M byte and adds nothing.
inline constexpr int TestImmediates[] = {0, 1, 2, 4};
inline constexpr int ModRMRows = 1 + 2 * 4;
constexpr int ModRMRow(bool form32, int testBytes) {
  int kind = 0;
  while (TestImmediates[kind] != testBytes) ++kind;
  return 1 + (form32 ? 4 : 0) + kind;
}
// A row's addressing form, and the TEST immediate it adds for reg 0.
constexpr bool RowForm32(int row) { return row > 4; }
constexpr int RowTestBytes(int row) { return TestImmediates[(row - 1) % 4]; }

constexpr OpcodeShape ShapeOf(const OpcodeFlags (&table)[256], unsigned byte, Widths widths, bool primary) {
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

inline constexpr ShapeTable PrimaryShapes = DeriveShapes(PrimaryOpcodeTable, true);
inline constexpr ShapeTable EscapeShapes = DeriveShapes(EscapeOpcodeTable, false);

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
inline constexpr std::uint8_t SibBaseMatters = 0x80;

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

inline constexpr ModRMTable ModRMShapes = DeriveModRMRows();

}  // namespace opwalk::internal

#endif  // OPWALK_WALKER_WALK_TABLES_H
