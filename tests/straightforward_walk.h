// The walk in its plainest form: one function per instruction, with a branch
// for each rule in the order the encoding is read, straight from the two opcode
// tables. It is the reference the walker is tested against, and the baseline
// its benchmark measures it against; StraightforwardParts names the parts of
// an instruction read the same way, for PartsOf.
#ifndef OPWALK_TESTS_STRAIGHTFORWARD_WALK_H
#define OPWALK_TESTS_STRAIGHTFORWARD_WALK_H

#include <cstddef>
#include <cstdint>

#include "opwalk/opcode_tables.h"
#include "opwalk/walker.h"  // InstructionParts

namespace opwalk::reference {

inline std::size_t StraightforwardLength(const std::uint8_t* instruction, int defaultWidth) {
  const std::uint8_t* p = instruction;
  int operandWidth = defaultWidth;
  int addressWidth = defaultWidth;

  unsigned b = *p++;
  OpcodeFlags word = PrimaryOpcodeTable[b];
  while (word == 0) {
    if (b == 0x66) {
      operandWidth = 6 - operandWidth;
    } else if (b == 0x67) {
      addressWidth = 6 - addressWidth;
    }
    b = *p++;
    word = PrimaryOpcodeTable[b];
  }

  unsigned opcode = b;
  if (b == 0x0F) {
    const unsigned second = *p++;
    opcode = 0x0F00 + second;
    word = EscapeOpcodeTable[second];
  }

  if (word & HasModRM) {
    const unsigned modrm = *p++;
    const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
    if (mod != 3) {
      if (addressWidth == 4) {
        if (mod == 0 && rm == 5) word |= AddrField;
        if (mod == 1) word |= AddrField | AddrByte;
        if (mod == 2) word |= AddrField;
        if (rm == 4) {
          const unsigned sib = *p++;
          if (mod == 0 && (sib & 7) == 5) word |= AddrField;
        }
      } else {
        if (mod == 0 && rm == 6) word |= AddrField;
        if (mod == 1) word |= AddrField | AddrByte;
        if (mod == 2) word |= AddrField;
      }
    }
    if (opcode == 0xF6 && reg == 0) word |= ImmField | ImmByte;
    if (opcode == 0xF7 && reg == 0) word |= ImmField;
  }

  if (word & PtrField) {
    p += 2 + ((word & AddrField) ? addressWidth : 0);
  } else if (word & AddrField) {
    p += (word & AddrByte) ? 1 : (addressWidth == 4 ? 4 : 2);
  }
  if (word & ImmField) p += (word & ImmByte) ? 1 : (operandWidth == 4 ? 4 : 2);
  return static_cast<std::size_t>(p - instruction);
}

// The parts of the instruction at `instruction`, each noted where it is read;
// reads as StraightforwardLength does, with no bound.
inline InstructionParts StraightforwardParts(const std::uint8_t* instruction, int defaultWidth) {
  InstructionParts parts{};
  std::size_t at = 0;
  int operandWidth = defaultWidth;
  int addressWidth = defaultWidth;

  unsigned b = instruction[at++];
  OpcodeFlags word = PrimaryOpcodeTable[b];
  while (word == 0) {
    if (b == 0x66) {
      operandWidth = 6 - operandWidth;
    } else if (b == 0x67) {
      addressWidth = 6 - addressWidth;
    }
    b = instruction[at++];
    word = PrimaryOpcodeTable[b];
  }
  parts.prefixCount = at - 1;

  unsigned opcode = b;
  if (b == 0x0F) {
    const unsigned second = instruction[at++];
    opcode = 0x0F00 + second;
    word = EscapeOpcodeTable[second];
  }

  if (word & HasModRM) {
    parts.modrmOffset = at;
    const unsigned modrm = instruction[at++];
    const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
    if (mod != 3) {
      if (addressWidth == 4) {
        if (mod == 0 && rm == 5) word |= AddrField;
        if (mod == 1) word |= AddrField | AddrByte;
        if (mod == 2) word |= AddrField;
        if (rm == 4) {
          parts.sibOffset = at;
          const unsigned sib = instruction[at++];
          if (mod == 0 && (sib & 7) == 5) word |= AddrField;
        }
      } else {
        if (mod == 0 && rm == 6) word |= AddrField;
        if (mod == 1) word |= AddrField | AddrByte;
        if (mod == 2) word |= AddrField;
      }
    }
    if (opcode == 0xF6 && reg == 0) word |= ImmField | ImmByte;
    if (opcode == 0xF7 && reg == 0) word |= ImmField;
  }

  std::size_t field = 0;
  if (word & PtrField) {
    field = 2 + ((word & AddrField) ? addressWidth : 0);
  } else if (word & AddrField) {
    field = (word & AddrByte) ? 1 : (addressWidth == 4 ? 4 : 2);
  }
  if (field != 0) {
    parts.fieldOffset = at;
    parts.fieldSize = field;
    at += field;
  }
  if (word & ImmField) {
    parts.immediateOffset = at;
    parts.immediateSize = (word & ImmByte) ? 1 : (operandWidth == 4 ? 4 : 2);
    at += parts.immediateSize;
  }

  parts.length = at;
  parts.operandWidth = operandWidth;
  parts.addressWidth = addressWidth;
  parts.opcode = opcode;
  parts.flags = word;
  return parts;
}

// Returns the first instruction boundary at or past `limit`.
inline const std::uint8_t* StraightforwardWalk(const std::uint8_t* cursor, const std::uint8_t* limit,
                                               int defaultWidth) {
  while (cursor < limit) cursor += StraightforwardLength(cursor, defaultWidth);
  return cursor;
}

}  // namespace opwalk::reference

#endif  // OPWALK_TESTS_STRAIGHTFORWARD_WALK_H
