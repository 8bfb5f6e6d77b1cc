// The vector paths' byte tables, derived at compile time from the opcode
// shapes of walk_tables.h and checked against them. Internal to the walker.
//
// Only constexpr data and functions evaluated at compile time live here: a
// source file built for a wider instruction set may include it without
// sharing any emitted function with the others.
#ifndef OPWALK_WALKER_WALK_VECTOR_TABLES_H
#define OPWALK_WALKER_WALK_VECTOR_TABLES_H

#include <cstdint>

#include "walk_tables.h"

namespace opwalk::internal {

// A vector path measures the instruction at every offset at once, for all
// four combinations of widths, from one byte per opcode and one per ModR/M
// byte. An opcode byte's entry:
//   bits 0-2  its field bytes when both widths are 2
//   bit 3     the fields grow by 2 when AddressWidth is 4
//   bit 4     the fields grow by 2 when OperandWidth is 4
//   bit 5     a ModR/M byte follows
//   bit 6     a prefix (primary table only)
// A ModR/M byte's entry:
//   bits 0-1  the bytes it brings after itself in the 16-bit form
//   bits 2-4  the bytes it brings after itself in the 32-bit form
//   bit 5     a SIB base of 5 adds a 4-byte displacement (32-bit form)
//   bit 6     its reg is 0: it takes the TEST immediate of F6 and F7
inline constexpr std::uint8_t VectorFixedMask = 0x07;
inline constexpr std::uint8_t VectorGrowsWithAddress = 0x08;
inline constexpr std::uint8_t VectorGrowsWithOperand = 0x10;
inline constexpr std::uint8_t VectorHasModRM = 0x20;
inline constexpr std::uint8_t VectorPrefix = 0x40;
inline constexpr std::uint8_t VectorForm16Mask = 0x03;
inline constexpr int VectorForm32Shift = 2;
inline constexpr std::uint8_t VectorForm32Mask = 0x07;
inline constexpr std::uint8_t VectorSibBase = 0x20;
inline constexpr std::uint8_t VectorTestReg = 0x40;

struct VectorTables {
  std::uint8_t primary[256];
  std::uint8_t escape[256];
  std::uint8_t modrm[256];
};

constexpr std::uint8_t VectorOpcodeEntry(const ShapeTable& shapes, unsigned byte) {
  const OpcodeShape narrow = shapes[0][byte];
  if (narrow & Prefix) return VectorPrefix;
  const int fixed = narrow & FieldMask;
  const bool growsWithAddress = (shapes[AddressIs4][byte] & FieldMask) != fixed;
  const bool growsWithOperand = (shapes[OperandIs4][byte] & FieldMask) != fixed;
  int entry = fixed;
  if (growsWithAddress) entry |= VectorGrowsWithAddress;
  if (growsWithOperand) entry |= VectorGrowsWithOperand;
  if (narrow >> ModRMRowShift) entry |= VectorHasModRM;
  return static_cast<std::uint8_t>(entry);
}

constexpr VectorTables DeriveVectorTables() {
  VectorTables tables{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    tables.primary[byte] = VectorOpcodeEntry(PrimaryShapes, byte);
    tables.escape[byte] = VectorOpcodeEntry(EscapeShapes, byte);
    const int form16 = ModRMShapes[ModRMRow(false, 0)][byte];
    const int form32 = ModRMShapes[ModRMRow(true, 0)][byte];
    int entry = (form16 - 1) | (((form32 & ~SibBaseMatters) - 1) << VectorForm32Shift);
    if (form32 & SibBaseMatters) entry |= VectorSibBase;
    if (ModRMShapes[ModRMRow(false, 1)][byte] != form16) entry |= VectorTestReg;
    tables.modrm[byte] = static_cast<std::uint8_t>(entry);
  }
  return tables;
}

inline constexpr VectorTables VectorBytes = DeriveVectorTables();

// What the vector entries take for granted: each field grows by exactly 2
// bytes with its width, independently of the other, and the fixed part and
// the ModR/M bytes fit their bits. Checked against the shapes themselves.
constexpr bool VectorTablesHold() {
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (int primary = 0; primary < 2; ++primary) {
      const ShapeTable& shapes = primary ? PrimaryShapes : EscapeShapes;
      const std::uint8_t entry = primary ? VectorBytes.primary[byte] : VectorBytes.escape[byte];
      if (primary && byte == EscapeByte) continue;
      if (entry & VectorPrefix) {
        if (!primary) return false;
        continue;
      }
      for (Widths widths = 0; widths < 4; ++widths) {
        int fields = entry & VectorFixedMask;
        if ((entry & VectorGrowsWithAddress) && (widths & AddressIs4)) fields += 2;
        if ((entry & VectorGrowsWithOperand) && (widths & OperandIs4)) fields += 2;
        if (fields != (shapes[widths][byte] & FieldMask)) return false;
        if (((shapes[widths][byte] >> ModRMRowShift) != 0) != ((entry & VectorHasModRM) != 0)) return false;
      }
    }
    const std::uint8_t modrm = VectorBytes.modrm[byte];
    const int form16 = 1 + (modrm & VectorForm16Mask);
    const int form32 = 1 + ((modrm >> VectorForm32Shift) & VectorForm32Mask);
    if (form16 != ModRMShapes[ModRMRow(false, 0)][byte]) return false;
    if (form32 != (ModRMShapes[ModRMRow(true, 0)][byte] & ~SibBaseMatters)) return false;
    for (int testBytes : TestImmediates) {
      const int test = (modrm & VectorTestReg) ? testBytes : 0;
      if (ModRMShapes[ModRMRow(false, testBytes)][byte] != form16 + test) return false;
    }
  }
  return true;
}
static_assert(VectorTablesHold());

}  // namespace opwalk::internal

#endif  // OPWALK_WALKER_WALK_VECTOR_TABLES_H
