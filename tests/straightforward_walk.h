// The walk in its plainest form: one function per instruction, with a branch
// for each rule in the order the encoding is read, straight from the two opcode
// tables. It is the reference the walker is tested against, and the baseline
// its benchmark measures it against; StraightforwardParts names the parts of
// an instruction from the same reading, for PartsOf.
#ifndef OPWALK_TESTS_STRAIGHTFORWARD_WALK_H
#define OPWALK_TESTS_STRAIGHTFORWARD_WALK_H

#include <cstddef>
#include <cstdint>

#include "opwalk/opcode_tables.h"
#include "opwalk/walker.h"  // InstructionParts

namespace opwalk::reference {

// What a reading notes of the parts as it reads them: nothing, for the
// length alone, or each part (PartsNoted). The rules are read once, in
// StraightforwardReading; the length is its end whatever it notes.
struct NothingNoted {
  void Prefixes(std::size_t) {}
  void ModRM(std::size_t) {}
  void Sib(std::size_t) {}
  void Field(std::size_t, std::size_t) {}
  void Immediate(std::size_t, std::size_t) {}
  void Widths(int, int) {}
  void Opcode(unsigned, OpcodeFlags) {}
};

struct PartsNoted {
  InstructionParts parts{};
  void Prefixes(std::size_t count) { parts.prefixCount = count; }
  void ModRM(std::size_t offset) { parts.modrmOffset = offset; }
  void Sib(std::size_t offset) { parts.sibOffset = offset; }
  void Field(std::size_t offset, std::size_t size) {
    parts.fieldOffset = offset;
    parts.fieldSize = size;
  }
  void Immediate(std::size_t offset, std::size_t size) {
    parts.immediateOffset = offset;
    parts.immediateSize = size;
  }
  void Widths(int operandWidth, int addressWidth) {
    parts.operandWidth = operandWidth;
    parts.addressWidth = addressWidth;
  }
  void Opcode(unsigned opcode, OpcodeFlags word) {
    parts.opcode = opcode;
    parts.flags = word;
  }
};

// Reads the instruction at `instruction`, with no bound, telling `noted` each
// part where the rules read it, and returns its length.
template <class Noted>
inline std::size_t StraightforwardReading(const std::uint8_t* instruction, int defaultWidth, Noted& noted) {
  const std::uint8_t* p = instruction;
  auto offset = [&] { return static_cast<std::size_t>(p - instruction); };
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
  noted.Prefixes(offset() - 1);

  unsigned opcode = b;
  if (b == 0x0F) {
    const unsigned second = *p++;
    opcode = 0x0F00 + second;
    word = EscapeOpcodeTable[second];
  }

  if (word & HasModRM) {
    noted.ModRM(offset());
    const unsigned modrm = *p++;
    const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
    if (mod != 3) {
      if (addressWidth == 4) {
        if (mod == 0 && rm == 5) word |= AddrField;
        if (mod == 1) word |= AddrField | AddrByte;
        if (mod == 2) word |= AddrField;
        if (rm == 4) {
          noted.Sib(offset());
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
    const std::size_t field = 2 + ((word & AddrField) ? addressWidth : 0);
    noted.Field(offset(), field);
    p += field;
  } else if (word & AddrField) {
    const std::size_t field = (word & AddrByte) ? 1 : (addressWidth == 4 ? 4 : 2);
    noted.Field(offset(), field);
    p += field;
  }
  if (word & ImmField) {
    const std::size_t immediate = (word & ImmByte) ? 1 : (operandWidth == 4 ? 4 : 2);
    noted.Immediate(offset(), immediate);
    p += immediate;
  }

  noted.Widths(operandWidth, addressWidth);
  noted.Opcode(opcode, word);
  return offset();
}

inline std::size_t StraightforwardLength(const std::uint8_t* instruction, int defaultWidth) {
  NothingNoted nothing;
  return StraightforwardReading(instruction, defaultWidth, nothing);
}

// The parts of the instruction at `instruction`, read as StraightforwardLength
// reads it, with no bound.
inline InstructionParts StraightforwardParts(const std::uint8_t* instruction, int defaultWidth) {
  PartsNoted noted;
  noted.parts.length = StraightforwardReading(instruction, defaultWidth, noted);
  return noted.parts;
}

// Returns the first instruction boundary at or past `limit`.
inline const std::uint8_t* StraightforwardWalk(const std::uint8_t* cursor, const std::uint8_t* limit,
                                               int defaultWidth) {
  while (cursor < limit) cursor += StraightforwardLength(cursor, defaultWidth);
  return cursor;
}

}  // namespace opwalk::reference

#endif  // OPWALK_TESTS_STRAIGHTFORWARD_WALK_H
