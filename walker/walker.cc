// The walker's public entry points: each checks its width or mode and hands
// the work to the decoding (decode.h for the own tables, exact_decode.h for the
// exact ones) or to the path chosen for this processor (walk_paths.h).
#include "opwalk/walker.h"

#include "decode.h"
#include "exact_decode.h"
#include "modes.h"
#include "walk_paths.h"

namespace opwalk {
namespace internal {
namespace {

// Names the parts of an instruction of `length` bytes from what its decoding
// found, and from the opcode's table word and derived shapes: the facts the
// decoding itself read.
InstructionParts PartsFrom(const std::uint8_t* code, std::size_t length, const Decoded& found) {
  InstructionParts parts{};
  parts.length = length;
  parts.prefixCount = found.prefixes;
  parts.operandWidth = OperandWidth(found.widths);
  parts.addressWidth = AddressWidth(found.widths);

  const std::uint8_t first = code[found.prefixes];
  const bool escaped = found.opcodeEnd - found.prefixes == 2;
  parts.opcode = escaped ? (unsigned{EscapeByte} << 8) | code[found.prefixes + 1] : first;
  const OpcodeFlags word = escaped ? EscapeOpcodeTable[code[found.prefixes + 1]] : PrimaryOpcodeTable[first];
  std::size_t at = found.opcodeEnd;

  // The ModR/M byte, a SIB byte, and what they add: a displacement, and for
  // the TEST forms an immediate.
  OpcodeFlags added = 0;
  std::size_t displacement = 0, testImmediate = 0;
  if (const int row = found.shape >> ModRMRowShift; row != 0) {
    const std::uint8_t modrm = code[at];
    parts.modrmOffset = at++;
    const bool memory = (modrm >> 6) != 3, rm4 = (modrm & 7) == 4, reg0 = ((modrm >> 3) & 7) == 0;
    if (RowForm32(row) && memory && rm4) parts.sibOffset = at++;
    testImmediate = reg0 ? static_cast<std::size_t>(RowTestBytes(row)) : 0;
    const std::size_t brought = found.addressing & ~SibBaseMatters;
    displacement = brought - 1 - (parts.sibOffset ? 1 : 0) - testImmediate + (found.sibBaseAdds ? 4 : 0);
    if (displacement) added |= AddrField | (displacement == 1 ? AddrByte : 0);
    if (testImmediate) added |= ImmField | (testImmediate == 1 ? ImmByte : 0);
  }
  parts.flags = word | added;

  // Then the word's own fields. A word with a ModR/M byte has no address field
  // of its own, and F6 and F7 no immediate of their own (walk_tables.h), so a
  // field and an immediate each come from one place.
  const std::size_t field = displacement + static_cast<std::size_t>(AddressFieldBytes(word, found.widths));
  const std::size_t immediate = testImmediate + static_cast<std::size_t>(ImmediateBytes(word, found.widths));
  if (field) {
    parts.fieldOffset = at;
    parts.fieldSize = field;
    at += field;
  }
  if (immediate) {
    parts.immediateOffset = at;
    parts.immediateSize = immediate;
  }
  return parts;
}

// The own tables' relative branches: Jcc rel8, LOOPNE, LOOPE, LOOP, JCXZ,
// CALL, JMP rel16/32, JMP rel8, and Jcc rel16/32.
bool OwnRelative(unsigned opcode) {
  return (opcode >= 0x70 && opcode <= 0x7F) || (opcode >= 0xE0 && opcode <= 0xE3) || opcode == 0xE8 ||
         opcode == 0xE9 || opcode == 0xEB || (opcode >= 0x0F80 && opcode <= 0x0F8F);
}

DecodedParts OwnParts(const std::uint8_t* code, std::size_t available, int defaultWidth) {
  DecodedParts parts{};
  static_cast<InstructionParts&>(parts) = PartsOf(code, available, defaultWidth);
  if (parts.length == 0) {
    parts.status = DecodeStatus::NeedsMoreBytes;
    return parts;
  }
  parts.status = DecodeStatus::Complete;
  parts.map = parts.opcode > 0xFF ? OpcodeMap::Map0F : OpcodeMap::OneByte;
  parts.relative = OwnRelative(parts.opcode);
  return parts;
}

// The opcode as DecodedParts numbers it: the byte with its map's escape bytes
// before it (walker.h).
unsigned OpcodeNumber(OpcodeMap map, std::uint8_t byte) {
  switch (map) {
    case OpcodeMap::OneByte:
      return byte;
    case OpcodeMap::Map0F:
      return 0x0F00u | byte;
    case OpcodeMap::Map0F38:
      return 0x0F3800u | byte;
    case OpcodeMap::Map0F3A:
      return 0x0F3A00u | byte;
    case OpcodeMap::Map0F0F:
      return 0x0F0F00u | byte;
    default:
      return (unsigned{static_cast<std::uint8_t>(map)} << 8) | byte;
  }
}

DecodedParts ExactParts(const std::uint8_t* code, std::size_t available, int bits) {
  const ExactInstruction found = DecodeExact(code, available, bits);
  DecodedParts parts{};
  parts.status = found.status;
  if (found.status != DecodeStatus::Complete) return parts;
  parts.length = found.length;
  parts.prefixCount = found.encoding != EncodingPrefix::None ? found.encodingOffset : found.opcodeOffset;
  parts.operandWidth = found.operandWidth;
  parts.addressWidth = found.addressWidth;
  parts.opcode = OpcodeNumber(found.map, found.opcode);
  parts.flags = 0;
  parts.modrmOffset = found.modrmOffset;
  parts.sibOffset = found.sibOffset;
  parts.fieldOffset = found.fieldOffset;
  parts.fieldSize = found.fieldSize;
  parts.immediateOffset = found.immediateOffset;
  parts.immediateSize = found.immediateSize;
  // 3DNow!'s opcode byte ends the instruction, where an immediate would be;
  // it is the opcode, however the decoding counted it.
  if (found.map == OpcodeMap::Map0F0F && found.immediateSize == 1 &&
      found.immediateOffset + 1u == found.length) {
    parts.immediateOffset = parts.immediateSize = 0;
  }
  parts.encoding = found.encoding;
  if (found.encoding != EncodingPrefix::None) {
    parts.encodingOffset = found.encodingOffset;
    parts.encodingSize = found.encodingSize;
  }
  parts.map = found.map;
  parts.relative = found.relative;
  return parts;
}

}  // namespace
}  // namespace internal

using internal::Decode;
using internal::DecodeExact;
using internal::DefaultWidths;
using internal::ExactBits;
using internal::OwnWidth;
using internal::Reading;
using internal::ValidWidth;

std::size_t MeasureInstruction(const std::uint8_t* instruction, int defaultWidth) {
  if (!ValidWidth(defaultWidth)) return 0;
  return Decode<Reading::Unbounded>(instruction, 0, DefaultWidths(defaultWidth));
}

std::size_t InstructionLength(const std::uint8_t* code, std::size_t available, int defaultWidth) {
  if (!ValidWidth(defaultWidth)) return 0;
  return Decode<Reading::Bounded>(code, available, DefaultWidths(defaultWidth));
}

InstructionParts PartsOf(const std::uint8_t* code, std::size_t available, int defaultWidth) {
  if (!ValidWidth(defaultWidth)) return {};
  internal::Decoded found;
  const std::size_t length = Decode<Reading::Bounded>(code, available, DefaultWidths(defaultWidth), &found);
  if (length == 0) return {};
  return internal::PartsFrom(code, length, found);
}

bool LengthsAtEveryOffset(const std::uint8_t* code, std::size_t count, int defaultWidth,
                          std::uint8_t* lengths) {
  return internal::LengthsAtEveryOffsetAlong(internal::ChosenPath(), code, count, defaultWidth, lengths);
}

bool InstructionStarts(const std::uint8_t* code, std::size_t count, int defaultWidth, StartList& list) {
  return internal::InstructionStartsAlong(internal::ChosenPath(), code, count, defaultWidth, list);
}

std::size_t InstructionStartsInto(const std::uint8_t* code, std::size_t count, int defaultWidth,
                                  std::size_t from, std::uint64_t* starts, std::size_t capacity) {
  return internal::InstructionStartsIntoAlong(internal::ChosenPath(), code, count, defaultWidth, from, starts,
                                              capacity);
}

const std::uint8_t* WalkInstructions(const std::uint8_t* cursor, const std::uint8_t* limit,
                                     int defaultWidth) {
  return internal::WalkInstructionsAlong(internal::ChosenPath(), cursor, limit, defaultWidth);
}

bool Walk(const std::uint8_t* fileBuffer, std::size_t fileLength, int defaultWidth, CodeFile& codeFile) {
  return internal::WalkAlong(internal::ChosenPath(), fileBuffer, fileLength, defaultWidth, codeFile);
}

// ---- The forms that take a Mode ----------------------------------------------

std::size_t MeasureInstruction(const std::uint8_t* instruction, Mode mode) {
  if (const int width = OwnWidth(mode)) return MeasureInstruction(instruction, width);
  // `instruction` lies before a file's end: the slack behind it can be read.
  if (const int bits = ExactBits(mode)) return internal::ExactStep(instruction, 1 + SlackBytes, bits);
  return 0;
}

std::size_t InstructionLength(const std::uint8_t* code, std::size_t available, Mode mode) {
  return DecodeLength(code, available, mode).length;
}

Measured DecodeLength(const std::uint8_t* code, std::size_t available, Mode mode) {
  if (const int width = OwnWidth(mode)) {
    const std::size_t length = InstructionLength(code, available, width);
    return {length != 0 ? DecodeStatus::Complete : DecodeStatus::NeedsMoreBytes, length};
  }
  if (const int bits = ExactBits(mode)) {
    const internal::ExactInstruction found = DecodeExact(code, available, bits);
    return {found.status, found.status == DecodeStatus::Complete ? std::size_t{found.length} : 0};
  }
  return {DecodeStatus::Invalid, 0};
}

DecodedParts PartsOf(const std::uint8_t* code, std::size_t available, Mode mode) {
  if (const int width = OwnWidth(mode)) return internal::OwnParts(code, available, width);
  if (const int bits = ExactBits(mode)) return internal::ExactParts(code, available, bits);
  DecodedParts refused{};
  refused.status = DecodeStatus::Invalid;
  return refused;
}

bool LengthsAtEveryOffset(const std::uint8_t* code, std::size_t count, Mode mode, std::uint8_t* lengths) {
  return internal::LengthsAtEveryOffsetAlong(internal::ChosenPath(), code, count, mode, lengths);
}

bool InstructionStarts(const std::uint8_t* code, std::size_t count, Mode mode, StartList& list) {
  return internal::InstructionStartsAlong(internal::ChosenPath(), code, count, mode, list);
}

std::size_t InstructionStartsInto(const std::uint8_t* code, std::size_t count, Mode mode, std::size_t from,
                                  std::uint64_t* starts, std::size_t capacity) {
  return internal::InstructionStartsIntoAlong(internal::ChosenPath(), code, count, mode, from, starts,
                                              capacity);
}

const std::uint8_t* WalkInstructions(const std::uint8_t* cursor, const std::uint8_t* limit, Mode mode) {
  return internal::WalkInstructionsAlong(internal::ChosenPath(), cursor, limit, mode);
}

bool Walk(const std::uint8_t* fileBuffer, std::size_t fileLength, Mode mode, CodeFile& codeFile) {
  return internal::WalkAlong(internal::ChosenPath(), fileBuffer, fileLength, mode, codeFile);
}

}  // namespace opwalk
