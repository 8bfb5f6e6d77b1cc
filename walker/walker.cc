// The walker's public entry points: each checks its width and hands the work
// to the decoding (decode.h) or to the path chosen for this processor
// (walk_paths.h).
#include "opwalk/walker.h"

#include "decode.h"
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

}  // namespace
}  // namespace internal

using internal::Decode;
using internal::DefaultWidths;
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

}  // namespace opwalk
