// What the parts of an instruction in an exact mode must satisfy whatever the
// exact tables' lengths are: shared by modes_test.cc and the fuzzer.
#ifndef OPWALK_TESTS_MODE_CHECKS_H
#define OPWALK_TESTS_MODE_CHECKS_H

#include <cstddef>
#include <cstdint>

#include "opwalk/walker.h"

namespace opwalk::test {

// The three modes whose decodings ExactPartsFault can judge, in the order the tests walk them;
// Own16 and Own32 are left out.
constexpr Mode ExactModes[] = {Mode::Exact16, Mode::Exact32, Mode::Exact64};

// Gives names for test traces. The refusal tests cast values such as 6 or 0x80 to Mode, and those
// fall past every case to "no mode".
inline const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::Own16:
      return "Own16";
    case Mode::Own32:
      return "Own32";
    case Mode::Exact16:
      return "Exact16";
    case Mode::Exact32:
      return "Exact32";
    case Mode::Exact64:
      return "Exact64";
  }
  return "no mode";
}

// These are the eleven legacy prefix bytes: the segment overrides 26, 2E, 36, 3E, 64 and 65, the
// operand and address size overrides 66 and 67, LOCK F0, and REPNE and REP F2 and F3.
inline bool LegacyPrefix(std::uint8_t byte) {
  switch (byte) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0xF0:
    case 0xF2:
    case 0xF3:
      return true;
    default:
      return false;
  }
}

// What is wrong with `parts`, PartsOf's answer for the instruction at `code`
// in the exact mode `mode`; nullptr when nothing is. The parts must follow one
// another in the order of the encoding and add up to the length, the opcode
// must be the bytes at its place numbered as walker.h says, and the encoding
// prefix must be the bytes it names. `code` must hold parts.length bytes.
inline const char* ExactPartsFault(const std::uint8_t* code, const DecodedParts& parts, Mode mode) {
  // A decoding that needs more bytes or is invalid must leave every member at zero. The refusal
  // test checks exactly this on what a value that is no mode gives back.
  if (parts.status != DecodeStatus::Complete) {
    const bool none = parts.length == 0 && parts.prefixCount == 0 && parts.operandWidth == 0 &&
                      parts.addressWidth == 0 && parts.opcode == 0 && parts.flags == 0 &&
                      parts.modrmOffset == 0 && parts.sibOffset == 0 && parts.fieldOffset == 0 &&
                      parts.fieldSize == 0 && parts.immediateOffset == 0 && parts.immediateSize == 0 &&
                      parts.encoding == EncodingPrefix::None && parts.encodingOffset == 0 &&
                      parts.encodingSize == 0 && parts.map == OpcodeMap::OneByte && !parts.relative;
    return none ? nullptr : "a decoding that is not complete names parts";
  }
  const bool bits64 = mode == Mode::Exact64;
  // Fifteen bytes is the longest instruction x86 allows.
  if (parts.length < 1 || parts.length > 15) return "a length outside 1 to 15";
  // The exact tables never set flags, so any nonzero word here came from elsewhere.
  if (parts.flags != 0) return "a table word in the exact tables";
  if (parts.operandWidth != 2 && parts.operandWidth != 4 && parts.operandWidth != 8) {
    return "an operand width other than 2, 4 or 8";
  }
  // In 64-bit code the 67 prefix narrows addresses to 4 bytes, never to 2. The 16- and 32-bit
  // modes use only 2 or 4.
  if (bits64 ? parts.addressWidth != 4 && parts.addressWidth != 8
             : parts.addressWidth != 2 && parts.addressWidth != 4) {
    return "an address width that the mode does not have";
  }
  // At least one byte must be left after the prefixes, for the opcode.
  if (parts.prefixCount >= parts.length) return "no room for the opcode after the prefixes";
  for (std::size_t i = 0; i < parts.prefixCount; ++i) {
    // A byte from 40 to 4F counts as a prefix only in 64-bit code, where it is a REX byte.
    if (!LegacyPrefix(code[i]) && !(bits64 && (code[i] & 0xF0) == 0x40)) return "a prefix that is no prefix";
  }

  // `next` is where the next part must begin. Each check below advances it past the part it
  // accepts.
  std::size_t next = parts.prefixCount;
  const OpcodeMap map = parts.map;
  const bool legacyMap = map == OpcodeMap::OneByte || map == OpcodeMap::Map0F || map == OpcodeMap::Map0F38 ||
                         map == OpcodeMap::Map0F3A || map == OpcodeMap::Map0F0F;
  const bool xopMap = map == OpcodeMap::Xop8 || map == OpcodeMap::Xop9 || map == OpcodeMap::XopA;
  std::uint8_t first = 0;
  std::size_t size = 0;
  bool mapFits = false;
  // For each encoding prefix this sets its first byte, its byte count, and the maps it can select.
  // For example, C5 allows only Map0F, while C4 allows 0F, 0F38 and 0F3A.
  switch (parts.encoding) {
    case EncodingPrefix::None:
      mapFits = legacyMap;
      break;
    case EncodingPrefix::Rex:
      first = 0x40, size = 1, mapFits = legacyMap;
      if (!bits64) return "a REX byte outside 64-bit code";
      break;
    case EncodingPrefix::Vex2:
      first = 0xC5, size = 2, mapFits = map == OpcodeMap::Map0F;
      break;
    case EncodingPrefix::Vex3:
      first = 0xC4, size = 3,
      mapFits = map == OpcodeMap::Map0F || map == OpcodeMap::Map0F38 || map == OpcodeMap::Map0F3A;
      break;
    case EncodingPrefix::Evex:
      first = 0x62, size = 4, mapFits = map != OpcodeMap::OneByte && map != OpcodeMap::Map0F0F && !xopMap;
      break;
    case EncodingPrefix::Xop:
      first = 0x8F, size = 3, mapFits = xopMap;
      break;
    default:
      return "an encoding prefix that is none of the six";
  }
  if (!mapFits) return "an opcode map that its encoding does not have";
  if (parts.encoding == EncodingPrefix::None) {
    if (parts.encodingOffset != 0 || parts.encodingSize != 0) return "the place of a missing encoding prefix";
  } else {
    if (parts.encodingOffset != next || parts.encodingSize != size) {
      return "an encoding prefix not right after the prefixes, or of the wrong size";
    }
    const std::uint8_t byte = code[next];
    // REX is matched on its high nibble only, since its low four bits vary. The other prefixes
    // must match their first byte exactly.
    if (parts.encoding == EncodingPrefix::Rex ? (byte & 0xF0) != first : byte != first) {
      return "an encoding prefix whose first byte is another";
    }
    next += size;
  }

  // The opcode's bytes, and its number.
  const bool legacy = parts.encoding == EncodingPrefix::None || parts.encoding == EncodingPrefix::Rex;
  // Legacy encodings spell the map as escape bytes: none for OneByte, 0F for Map0F, and two bytes
  // for 0F 38, 0F 3A and 0F 0F. VEX, EVEX and XOP name the map inside the prefix, so they have no
  // escapes.
  const std::size_t escapes = !legacy || map == OpcodeMap::OneByte ? 0 : map == OpcodeMap::Map0F ? 1 : 2;
  const std::size_t opcodeBytes = escapes + 1;  // 3DNow!'s last one at the end
  if (next + opcodeBytes > parts.length) return "no room for the opcode";
  unsigned number = 0;
  if (legacy) {
    if (map != OpcodeMap::OneByte && code[next] != 0x0F) return "an escaped opcode without 0F";
    if (map == OpcodeMap::Map0F38 && code[next + 1] != 0x38) return "the 0F 38 map without 38";
    if (map == OpcodeMap::Map0F3A && code[next + 1] != 0x3A) return "the 0F 3A map without 3A";
    if (map == OpcodeMap::Map0F0F && code[next + 1] != 0x0F) return "3DNow! without 0F 0F";
  }
  // 3DNow! puts its opcode byte last, after any ModR/M, SIB and displacement, so the number is
  // read from the final byte. For example, 0F 0F C1 B4 gives 0x0F0FB4.
  const std::uint8_t byte = map == OpcodeMap::Map0F0F ? code[parts.length - 1] : code[next + escapes];
  switch (map) {
    case OpcodeMap::OneByte:
      number = byte;
      break;
    case OpcodeMap::Map0F:
      // For example, 0F B6 45 F3 gives 0x0FB6.
      number = 0x0F00u | byte;
      break;
    case OpcodeMap::Map0F38:
      number = 0x0F3800u | byte;
      break;
    case OpcodeMap::Map0F3A:
      number = 0x0F3A00u | byte;
      break;
    case OpcodeMap::Map0F0F:
      number = 0x0F0F00u | byte;
      break;
    default:
      // For the XOP maps, the map's own enumerator value becomes the high byte of the number.
      number = (unsigned{static_cast<std::uint8_t>(map)} << 8) | byte;
      break;
  }
  if (parts.opcode != number) return "the opcode is not the bytes at its place";
  // For 3DNow!, only the two escape bytes come before the ModR/M. The opcode byte is counted at
  // the end instead.
  next += map == OpcodeMap::Map0F0F ? 2 : opcodeBytes;

  // The ModR/M byte, the SIB byte, the field and the immediate, in that order.
  if (parts.modrmOffset != 0) {
    if (parts.modrmOffset != next++) return "a ModR/M byte not right after the opcode";
  }
  if (parts.sibOffset != 0) {
    if (parts.modrmOffset == 0 || parts.sibOffset != next++)
      return "a SIB byte not right after the ModR/M byte";
    const std::uint8_t modrm = code[parts.modrmOffset];
    // A SIB byte belongs only to 32- or 64-bit addressing with mod below 3 and rm 4. For example,
    // in 8B 04 24 the ModR/M 04 has mod 0 and rm 4, so 24 is a SIB byte.
    if (parts.addressWidth == 2 || (modrm >> 6) == 3 || (modrm & 7) != 4) {
      return "a SIB byte that the ModR/M byte does not call for";
    }
  }
  if (parts.fieldSize != 0) {
    if (parts.fieldOffset != next) return "a field not where the parts before it end";
    next += parts.fieldSize;
  } else if (parts.fieldOffset != 0) {
    return "the place of a missing field";
  }
  if (parts.immediateSize != 0) {
    if (parts.immediateOffset != next) return "an immediate not where the parts before it end";
    next += parts.immediateSize;
  } else if (parts.immediateOffset != 0) {
    return "the place of a missing immediate";
  }
  // This counts the 3DNow! opcode byte that was skipped above, so the sum meets the length.
  if (map == OpcodeMap::Map0F0F) ++next;  // 3DNow!'s opcode byte
  if (next != parts.length) return "the parts do not add up to the length";
  // A relative branch must carry its displacement in the field, as rel8, rel16 or rel32.
  if (parts.relative && parts.fieldSize != 1 && parts.fieldSize != 2 && parts.fieldSize != 4) {
    return "a relative branch without a displacement of 1, 2 or 4 bytes";
  }
  return nullptr;
}

}  // namespace opwalk::test

#endif  // OPWALK_TESTS_MODE_CHECKS_H
