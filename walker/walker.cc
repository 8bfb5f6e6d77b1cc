// An instruction is read in the order of its encoding: prefixes, the opcode
// (one byte, or 0F and a second byte), the ModR/M byte and a SIB byte, then the
// two-byte or address field, then the immediate. The opcode's table word says
// which of these follow; the ModR/M byte adds the displacement it calls for and,
// for F6 and F7 with reg 0 (TEST), the immediate.
//
// No bound is tested inside an instruction: the walk tests the end only between
// instructions, and the zero slack behind the file ends any instruction that
// begins before it (a zero byte is the opcode 00 with a ModR/M byte, and a zero
// ModR/M byte calls for nothing more).
#include "opwalk/walker.h"

#include <algorithm>

namespace opwalk {
namespace {

constexpr std::uint8_t EscapeByte = 0x0F;
constexpr std::uint8_t OperandSizePrefix = 0x66;
constexpr std::uint8_t AddressSizePrefix = 0x67;
constexpr unsigned TestByteOpcode = 0xF6;  // with reg 0: TEST r/m8, imm8
constexpr unsigned TestWordOpcode = 0xF7;  // with reg 0: TEST r/m, imm

// The walk hands its bytes to the CodeFile in spans of about this size.
constexpr std::size_t SpanBytes = std::size_t{256} << 10;

// Widths are byte counts; 6 minus a width exchanges 4 and 2.
constexpr int Toggled(int width) { return 6 - width; }

// The ModR/M byte's memory forms add their displacement (and may bring a SIB
// byte) to `word`; the register form, mod 3, adds nothing.
const std::uint8_t* ReadAddressing(const std::uint8_t* p, unsigned mod, unsigned rm,
                                   int addressWidth, OpcodeFlags& word) {
  if (mod == 3) return p;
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
  return p;
}

}  // namespace

std::size_t MeasureInstruction(const std::uint8_t* instruction, int defaultWidth) {
  const std::uint8_t* p = instruction;
  const int width = defaultWidth == 4 ? 4 : 2;
  int operandWidth = width;
  int addressWidth = width;

  unsigned b = *p++;
  OpcodeFlags word = PrimaryOpcodeTable[b];
  while (word == 0) {
    if (b == OperandSizePrefix) {
      operandWidth = Toggled(operandWidth);
    } else if (b == AddressSizePrefix) {
      addressWidth = Toggled(addressWidth);
    }
    b = *p++;
    word = PrimaryOpcodeTable[b];
  }

  unsigned opcode = b;
  if (b == EscapeByte) {
    const unsigned second = *p++;
    opcode = 0x0F00 + second;
    word = EscapeOpcodeTable[second];
  }

  if (word & HasModRM) {
    const unsigned modrm = *p++;
    const unsigned mod = modrm >> 6;
    const unsigned reg = (modrm >> 3) & 7;
    const unsigned rm = modrm & 7;
    p = ReadAddressing(p, mod, rm, addressWidth, word);
    if (reg == 0 && opcode == TestByteOpcode) word |= ImmField | ImmByte;
    if (reg == 0 && opcode == TestWordOpcode) word |= ImmField;
  }

  if (word & PtrField) {
    p += 2 + ((word & AddrField) ? addressWidth : 0);
  } else if (word & AddrField) {
    p += (word & AddrByte) ? 1 : (addressWidth == 4 ? 4 : 2);
  }

  if (word & ImmField) {
    p += (word & ImmByte) ? 1 : (operandWidth == 4 ? 4 : 2);
  }
  return static_cast<std::size_t>(p - instruction);
}

const std::uint8_t* WalkInstructions(const std::uint8_t* cursor, const std::uint8_t* limit,
                                     int defaultWidth) {
  while (cursor < limit) cursor += MeasureInstruction(cursor, defaultWidth);
  return cursor;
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
