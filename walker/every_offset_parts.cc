// PartsAtEveryOffset: the parts of the instruction that would begin at every
// offset, in the 16-byte records of opwalk/walker.h.
//
// A loop of PartsOf would decode every offset in full. Here the offsets are
// taken from the last to the first, and each one in one of three ways:
//
//   - A prefix that changes nothing but where the parts lie (a segment
//     prefix; in the own tables also F0, F2 and F3, which toggle no width)
//     takes the record of the offset after it, one byte further on.
//   - An instruction with no legacy prefix (in 64-bit code perhaps a REX
//     byte), in the one-byte or the 0F map, is read from two tables made for
//     the mode: its form, by opcode and by the ModR/M byte's mod (11 or not)
//     and reg field, is its whole record as the two words of 16 bytes, taken
//     with a ModR/M byte that brings no addressing; what the ModR/M byte's
//     addressing (a SIB byte, a displacement, a SIB base of 5) adds to it is
//     the second table's two words. The REX byte moves every offset that is
//     there by one. No branch is taken on the bytes, which differ at every
//     offset.
//   - Anything else, and the last 15 offsets, where the end of the bytes may
//     cut an instruction short: PartsOf.
//
// The tables are made once per mode, at the first call in that mode, from
// PartsOf itself: a form is read from the decoding of its opcode with one
// ModR/M byte, then tried against the decoding of every ModR/M byte it
// stands for, with several SIB bytes and, in 64-bit code, several REX bytes;
// one that disagrees anywhere is left to PartsOf. So the records are
// PartsOf's by construction, and a rule the forms cannot carry (a register
// check, a form picked by the r/m field) costs speed, never a wrong record.
#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decode.h"
#include "exact_decode.h"
#include "exact_tables.h"
#include "modes.h"
#include "opwalk/walker.h"
#include "walk_tables.h"

namespace opwalk {
namespace internal {
namespace {

// A DecodedParts in the form of a record.
OffsetParts RecordOf(const DecodedParts& parts) {
  OffsetParts record{};
  if (parts.status == DecodeStatus::Invalid) {
    record.flags = OffsetInvalid;
    return record;
  }
  if (parts.status == DecodeStatus::NeedsMoreBytes) {
    record.flags = OffsetCut;
    return record;
  }
  if (parts.length > 255) {
    record.flags = OffsetLong;
    return record;
  }
  record.length = static_cast<std::uint8_t>(parts.length);
  record.prefixCount = static_cast<std::uint8_t>(parts.prefixCount);
  record.encoding = parts.encoding;
  record.map = parts.map;
  record.opcode = static_cast<std::uint8_t>(parts.opcode & 0xFF);
  record.modrmOffset = static_cast<std::uint8_t>(parts.modrmOffset);
  record.sibOffset = static_cast<std::uint8_t>(parts.sibOffset);
  record.fieldOffset = static_cast<std::uint8_t>(parts.fieldOffset);
  record.fieldSize = static_cast<std::uint8_t>(parts.fieldSize);
  record.immediateOffset = static_cast<std::uint8_t>(parts.immediateOffset);
  record.immediateSize = static_cast<std::uint8_t>(parts.immediateSize);
  record.operandWidth = static_cast<std::uint8_t>(parts.operandWidth);
  record.addressWidth = static_cast<std::uint8_t>(parts.addressWidth);
  record.flags = parts.relative ? OffsetRelative : 0;
  record.tableFlags = parts.flags;
  return record;
}

bool SameRecord(const OffsetParts& a, const OffsetParts& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The bytes from an offset on that the forms need: the instruction at an
// offset with at least this many bytes from it is never cut short, in any
// mode, when it has no prefix but a REX byte (at most 14 bytes: REX, 0F and
// the opcode, ModR/M, SIB, 4 bytes of displacement and 4 of immediate, or
// REX, B8 and 8 bytes).
constexpr std::size_t Interior = 16;

// What a form says of an instruction whose opcode begins it (after a REX
// byte, which moves every part by one byte).
enum FormKind : std::uint8_t { Whole, Invalid, Undecided };  // Undecided: PartsOf decides

// Bits of FormEntry::shape.
constexpr std::uint8_t ShapeModRM = 0x01;     // a ModR/M byte follows the opcode
constexpr std::uint8_t ShapeRelative = 0x02;  // the field is a branch displacement

// An opcode with what its ModR/M byte's mod (11 or not) and reg field pick:
// everything but the addressing, which the ModR/M byte alone gives.
struct FormEntry {
  FormKind kind;
  std::uint8_t shape;
  std::uint8_t fieldSize;      // the field after the addressing (a branch target, an offset)
  std::uint8_t immediateSize;  // the immediate, which ends the instruction
  OpcodeFlags tableFlags;      // the own tables' word, with a TEST immediate's bits
};
static_assert(sizeof(FormEntry) == 6);

// A record as its two words, bytes 0-7 and 8-15 in the machine's order.
struct Packed {
  std::uint64_t low, high;
};

// A packed form is the record of its instruction with no REX byte and a
// ModR/M byte that brings no SIB byte and no displacement. Byte 1 (the prefix
// count, 0 there) holds in bits 0-2 which addressing it takes: 0 none (no
// ModR/M byte, or invalid), else 1 + its class: 2 with a field of its own, 1
// with an immediate; bit 3 is set where REX.W widens the immediate by 4 bytes
// (MOV r64, imm64). Bit 7 of byte 13 (the flags) marks a form that PartsOf
// decides.
constexpr std::uint64_t DecodeMark = std::uint64_t{0x80} << 40;
// What a ModR/M byte brings after it in one address width: a SIB byte, a
// displacement, and whether a SIB base of 5 adds 4 bytes of displacement.
struct Addressing {
  std::uint8_t sib;
  std::uint8_t displacement;
  std::uint8_t base5;
};

// The forms of one mode: for the one-byte map and the 0F map, and in 64-bit
// code with and without REX.W, a form for every opcode byte, ModR/M mod (11 or
// not) and reg field (the first alone for an opcode with no ModR/M byte).
struct ModeTables {
  Mode mode;
  int bits;                                    // 16, 32 or 64 (the own tables: 16 or 32)
  bool own;                                    // the own tables
  Widths ownWidths;                            // the own tables' widths with no prefix
  std::uint8_t operandWidth, addressWidth;     // with no prefix (and no REX.W)
  std::array<bool, 256> shifts;                // a prefix byte that moves the parts and changes nothing else
  std::array<std::array<bool, 256>, 2> modrm;  // [map][opcode]: a ModR/M byte follows
  std::array<Addressing, 257> addressing;      // [ModR/M byte]; [256]: no ModR/M byte
  std::uint64_t invalidHigh;                   // bytes 8-15 of an invalid instruction's record
  // [map][opcode * 16 + (mod 11 ? 8 : 0) + reg]
  std::array<std::array<Packed, 256 * 16>, 2> forms;
  // What the ModR/M byte's addressing adds: [(map * 5 + selector) * 512 +
  // ModR/M byte * 2 + (SIB base 5)]; nothing with selector 0.
  std::array<Packed, 10 * 512> addressed;
};

// The index of an opcode's form for a ModR/M byte (with no branch: an
// offset's opcode is no guide to the next one's).
constexpr unsigned FormIndex(std::uint8_t opcode, bool hasModRM, std::uint8_t modrm) {
  const unsigned modrmClass = ((modrm >= 0xC0 ? 8u : 0u) | ((modrm >> 3) & 7u)) & (0u - unsigned{hasModRM});
  return opcode * 16u + modrmClass;
}

// Writes a record's two words. Where SSE2 is, as one store from a register:
// the compilers otherwise join the two words on the stack and load them back
// whole, which stalls every record on a store that cannot be forwarded.
[[gnu::always_inline]] inline void StoreRecord(OffsetParts* out, std::uint64_t low, std::uint64_t high) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
#else
  std::memcpy(reinterpret_cast<unsigned char*>(out), &low, 8);
  std::memcpy(reinterpret_cast<unsigned char*>(out) + 8, &high, 8);
#endif
}

// The record that form `f` gives for an instruction whose opcode is the byte
// `opcode` of `map`, after `rex` REX bytes (0 or 1, `rexW` its W bit) and
// `opcodeBytes` - 1 escape bytes, with ModR/M byte `modrm` and `sib` where a
// SIB byte would be: each byte computed from the form, as the packed forms
// are made.
[[gnu::always_inline]] inline void Fill(const ModeTables& tables, const FormEntry& f, unsigned rex, bool rexW,
                                        OpcodeMap map, std::uint8_t opcode, unsigned opcodeBytes,
                                        std::uint8_t modrm, std::uint8_t sib, OffsetParts* out) {
  const unsigned hasModRM = f.shape & ShapeModRM;
  const Addressing a = tables.addressing[hasModRM ? modrm : 256u];
  const unsigned displacement = a.displacement + 4u * (a.base5 & ((sib & 7) == 5 ? 1u : 0u));
  const unsigned modrmAt = rex + opcodeBytes;
  const unsigned afterAddress = modrmAt + hasModRM + a.sib + displacement;
  const unsigned fieldSize = f.fieldSize ? f.fieldSize : displacement;
  const unsigned fieldOffset = f.fieldSize ? afterAddress : displacement ? modrmAt + 1 + a.sib : 0;
  const unsigned length = afterAddress + f.fieldSize + f.immediateSize;
  const unsigned immediateOffset = f.immediateSize ? afterAddress + f.fieldSize : 0;
  const unsigned added = tables.own && displacement ? AddrField | (displacement == 1 ? AddrByte : 0) : 0;
  // Bytes 0-7 and 8-15, as OffsetParts lays them out, in the machine's order.
  std::uint8_t bytes[16] = {
      static_cast<std::uint8_t>(length),
      0,
      static_cast<std::uint8_t>(rex ? EncodingPrefix::Rex : EncodingPrefix::None),
      static_cast<std::uint8_t>(map),
      opcode,
      static_cast<std::uint8_t>(hasModRM * modrmAt),
      static_cast<std::uint8_t>(a.sib * (modrmAt + 1)),
      static_cast<std::uint8_t>(fieldOffset),
      static_cast<std::uint8_t>(fieldSize),
      static_cast<std::uint8_t>(immediateOffset),
      f.immediateSize,
      static_cast<std::uint8_t>(rexW ? 8 : tables.operandWidth),
      tables.addressWidth,
      static_cast<std::uint8_t>((f.shape & ShapeRelative) ? OffsetRelative : 0),
      0,
      0,
  };
  const OpcodeFlags word = static_cast<OpcodeFlags>(f.tableFlags | added);
  std::memcpy(bytes + 14, &word, 2);
  std::uint64_t low, high;
  std::memcpy(&low, bytes, 8);
  std::memcpy(&high, bytes + 8, 8);
  // An invalid form: the flag alone.
  const bool invalid = f.kind == Invalid;
  low = invalid ? 0 : low;
  high = invalid ? tables.invalidHigh : high;
  StoreRecord(out, low, high);
}

// 0x01 in each byte of `x` that is not 0, 0x00 in the others.
constexpr std::uint64_t NonzeroBytes(std::uint64_t x) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7F;
  return ((((x & low7) + low7) | x) >> 7) & 0x0101010101010101;
}

// The record of a packed form, with the addressing of `modrm` and `sib`,
// after `rex` REX bytes (0 or 1): two table words added, and the REX byte
// moving each offset that is there by one, with no branch. The tables are
// made only where this gives what PartsOf gives (on any machine: a byte order
// that the words do not fit leaves every form to PartsOf).
// REX.W (`rexW`) makes the operand width 8 and widens the immediate where the
// form says so. Without `Rex` (where no REX byte can be: `rex` and `rexW` are
// 0), those steps are left out.
template <bool Rex>
[[gnu::always_inline]] inline void PackedFill(const ModeTables& tables, const Packed& form, unsigned rex,
                                              unsigned rexW, unsigned map, std::uint8_t modrm,
                                              std::uint8_t sib, OffsetParts* out) {
  const unsigned byte1 = static_cast<unsigned>(form.low >> 8) & 0xFF;
  const unsigned selector = byte1 & 7;
  const std::size_t index = (map * 5 + selector) * 512 + modrm * 2u + ((sib & 7) == 5 ? 1u : 0u);
  const Packed& added = tables.addressed[index];
  std::uint64_t low = form.low - (std::uint64_t{byte1} << 8) + added.low;
  std::uint64_t high = form.high + added.high;
  // With a REX byte: the length, the encoding (of a valid record) and the
  // ModR/M, SIB, field and immediate offsets that are there.
  if constexpr (Rex) {
    const std::uint64_t there = NonzeroBytes(low);
    const std::uint64_t lowMoves = (there & 0x0101010000000001) | ((there & 1) << 16);
    const std::uint64_t highMoves = NonzeroBytes(high) & 0x0000000000000100;
    low += rex * lowMoves;
    high += rex * highMoves;
    // REX.W: the operand width 4 made 8 (of a valid record), and a wider
    // immediate.
    const std::uint64_t widens = rexW & (byte1 >> 3);
    low += widens * 4;
    high += widens * (std::uint64_t{4} << 16) + (rexW & there) * (std::uint64_t{4} << 24);
  }
  StoreRecord(out, low, high);
}

// The record one byte further on: that of `next` behind a prefix that moves
// the parts and changes nothing else.
OffsetParts Shifted(const ModeTables& tables, const OffsetParts& next) {
  OffsetParts record{};
  if (next.flags & (OffsetInvalid | OffsetCut | OffsetLong)) {
    record.flags = next.flags;
    return record;
  }
  if (next.length == (tables.own ? 255 : 15)) {
    // One byte more: longer than a record holds (the own tables), or than
    // an instruction may be (the exact ones).
    record.flags = tables.own ? OffsetLong : OffsetInvalid;
    return record;
  }
  record = next;
  auto move = [](std::uint8_t& offset) { offset = static_cast<std::uint8_t>(offset ? offset + 1 : 0); };
  ++record.length;
  ++record.prefixCount;
  move(record.modrmOffset);
  move(record.sibOffset);
  move(record.fieldOffset);
  move(record.immediateOffset);
  return record;
}

// Whether any form of a legacy opcode entry is checked against the registers
// its ModR/M byte and REX byte name: its validity then depends on more than
// the bytes its form is found by.
bool ChecksRegisters(const exact::OpcodeEntry& entry) {
  if (entry.memory.check != exact::RegCheck::None || entry.register_.check != exact::RegCheck::None)
    return true;
  if (entry.group != 0) {
    for (const exact::Form& form : exact::GroupForms.forms[entry.group]) {
      if (form.check != exact::RegCheck::None) return true;
    }
  }
  return false;
}

// Whether an opcode of `map` (0: one byte, 1: 0F) may take forms in
// `tables`' mode, and whether a ModR/M byte follows it.
bool Formed(const ModeTables& tables, int map, std::uint8_t opcode, bool& modrm) {
  if (tables.own) {
    const OpcodeShape shape =
        map == 0 ? PrimaryShapes[tables.ownWidths][opcode] : EscapeShapes[tables.ownWidths][opcode];
    modrm = (shape >> ModRMRowShift) != 0;
    return !(shape & Special);
  }
  const exact::OpcodeEntry& entry = map == 0
                                        ? exact::OneByteEntries.entries[exact::NoPrefix][opcode]
                                        : (*exact::LegacyEntries[exact::TwoByte])[exact::NoPrefix][opcode];
  modrm = entry.modrm;
  const bool instruction = entry.kind == exact::Kind::Instruction || entry.kind == exact::Kind::None ||
                           (entry.kind == exact::Kind::Rex && tables.bits != 64);
  return instruction && !ChecksRegisters(entry);
}

// What the ModR/M byte `modrm` brings in `bits`-bit addressing (16, 32 or 64).
Addressing AddressingOf(std::uint8_t modrm, int bits) {
  const unsigned mod = modrm >> 6, rm = modrm & 7;
  Addressing a{};
  if (mod == 3) return a;
  if (bits == 16) {
    a.displacement = static_cast<std::uint8_t>(mod == 1 ? 1 : mod == 2 ? 2 : rm == 6 ? 2 : 0);
    return a;
  }
  a.sib = rm == 4;
  a.displacement = static_cast<std::uint8_t>(mod == 1 ? 1 : mod == 2 ? 4 : rm == 5 ? 4 : 0);
  a.base5 = mod == 0 && rm == 4;
  return a;
}

// Makes the forms of opcode `opcode` of `map` from PartsOf, and tries each
// against it with every ModR/M byte it stands for, several SIB bytes and, in
// 64-bit code, several REX bytes: a form that disagrees anywhere is left to
// PartsOf.
void MakeForms(ModeTables& tables, int map, std::uint8_t opcode, bool hasModRM, Packed* forms /* 16 */) {
  const unsigned opcodeBytes = map == 0 ? 1 : 2;
  const OpcodeMap opcodeMap = map == 0 ? OpcodeMap::OneByte : OpcodeMap::Map0F;
  // The instruction after `rex` (0 or a REX byte), with ModR/M byte `modrm`
  // and `sib` where a SIB byte would be.
  auto decode = [&](std::uint8_t rex, std::uint8_t modrm, std::uint8_t sib) {
    std::uint8_t bytes[Interior]{};
    unsigned at = 0;
    if (rex) bytes[at++] = rex;
    if (map == 1) bytes[at++] = EscapeByte;
    bytes[at++] = opcode;
    bytes[at++] = modrm;
    bytes[at] = sib;
    return RecordOf(PartsOf(bytes, Interior, tables.mode));
  };
  const bool rexModes = tables.bits == 64 && !tables.own;
  const unsigned classes = hasModRM ? 16 : 1;
  for (unsigned c = 0; c < classes; ++c) {
    // The form from a ModR/M byte of this class with no displacement: r/m 0.
    const std::uint8_t first =
        static_cast<std::uint8_t>(hasModRM ? ((c & 8) ? 0xC0 : 0) | ((c & 7) << 3) : 0);
    const OffsetParts found = decode(0, first, 0);
    FormEntry f{};
    if (found.flags & OffsetInvalid) {
      f.kind = Invalid;
    } else if (found.flags & (OffsetCut | OffsetLong)) {
      f.kind = Undecided;
    } else {
      f.kind = Whole;
      f.shape = static_cast<std::uint8_t>((found.modrmOffset ? ShapeModRM : 0) |
                                          ((found.flags & OffsetRelative) ? ShapeRelative : 0));
      f.immediateSize = found.immediateSize;
      const unsigned afterAddress = opcodeBytes + (found.modrmOffset ? 1 : 0);
      f.fieldSize = found.fieldSize;
      if (found.fieldSize && found.fieldOffset != afterAddress) f.kind = Undecided;
      f.tableFlags = found.tableFlags;
    }
    // The form packed: its record with the class's first ModR/M byte, which
    // brings no addressing, and no REX byte.
    Packed packed{0, DecodeMark};
    if (f.kind != Undecided) {
      OffsetParts base;
      Fill(tables, f, 0, false, opcodeMap, opcode, opcodeBytes, first, 0, &base);
      std::memcpy(&packed, &base, sizeof packed);
      const unsigned selector =
          f.kind == Whole && hasModRM ? 1 + (f.fieldSize ? 2 : 0) + (f.immediateSize ? 1 : 0) : 0;
      // Whether REX.W widens the immediate, as the decoding says with 48.
      const bool widens =
          rexModes && f.kind == Whole && decode(0x48, first, 0).immediateSize == found.immediateSize + 4;
      packed.low += std::uint64_t{selector | (widens ? 8u : 0u)} << 8;
    }
    // Every ModR/M byte of the class, with several SIB bytes where there is
    // one, and in 64-bit code with no REX byte and with W, R, X and B clear
    // and set.
    const std::uint8_t noRex[] = {0}, rexBytesOf64[] = {0, 0x40, 0x47, 0x48, 0x4F};
    const std::uint8_t* rexBytes = rexModes ? rexBytesOf64 : noRex;
    const std::size_t rexCount = rexModes ? 5 : 1;
    for (unsigned m = 0; m < 256 && f.kind != Undecided; ++m) {
      const std::uint8_t modrm = static_cast<std::uint8_t>(m);
      if (hasModRM ? FormIndex(0, true, modrm) != c : m != 0) continue;
      const bool sib = tables.addressing[modrm].sib;
      const std::uint8_t someSibs[] = {0x00, 0x05, 0xFD, 0x27}, noSib[] = {0x00};
      const std::uint8_t* sibs = sib ? someSibs : noSib;
      const std::size_t sibCount = sib ? 4 : 1;
      for (std::size_t r = 0; r < rexCount && f.kind != Undecided; ++r) {
        for (std::size_t s = 0; s < sibCount; ++s) {
          const OffsetParts expected = decode(rexBytes[r], modrm, sibs[s]);
          OffsetParts filled;
          if (rexBytes[r]) {
            PackedFill<true>(tables, packed, 1, (rexBytes[r] >> 3) & 1, static_cast<unsigned>(map), modrm,
                             sibs[s], &filled);
          } else {
            PackedFill<false>(tables, packed, 0, 0, static_cast<unsigned>(map), modrm, sibs[s], &filled);
          }
          if (!SameRecord(expected, filled)) {
            f.kind = Undecided;
            break;
          }
        }
      }
    }
    forms[c] = f.kind == Undecided ? Packed{0, DecodeMark} : packed;
  }
}

// What the addressing of `modrm` adds to a packed form of `map` and `form
// class` (2: a field of its own, 1: an immediate), with a SIB base of 5 or not.
Packed AddressingAdds(const ModeTables& tables, unsigned map, unsigned formClass, std::uint8_t modrm,
                      bool base5) {
  const Addressing a = tables.addressing[modrm];
  const unsigned displacement = a.displacement + (a.base5 && base5 ? 4u : 0u);
  const unsigned modrmAt = map + 1;
  const bool ownField = formClass & 2, immediate = formClass & 1;
  std::uint8_t bytes[16]{};
  bytes[0] = static_cast<std::uint8_t>(a.sib + displacement);  // the length
  bytes[6] = static_cast<std::uint8_t>(a.sib ? modrmAt + 1 : 0);
  bytes[7] = static_cast<std::uint8_t>(ownField       ? a.sib + displacement
                                       : displacement ? modrmAt + 1 + a.sib
                                                      : 0);
  bytes[8] = static_cast<std::uint8_t>(ownField ? 0 : displacement);
  bytes[9] = static_cast<std::uint8_t>(immediate ? a.sib + displacement : 0);
  const OpcodeFlags word = static_cast<OpcodeFlags>(
      tables.own && displacement ? AddrField | (displacement == 1 ? AddrByte : 0) : 0);
  std::memcpy(bytes + 14, &word, 2);
  Packed packed;
  std::memcpy(&packed, bytes, sizeof packed);
  return packed;
}

std::unique_ptr<ModeTables> MakeTables(Mode mode) {
  auto tables = std::make_unique<ModeTables>();
  tables->mode = mode;
  tables->own = OwnWidth(mode) != 0;
  tables->bits = tables->own ? OwnWidth(mode) * 8 : ExactBits(mode);
  tables->ownWidths = tables->own ? DefaultWidths(OwnWidth(mode)) : 0;
  tables->operandWidth = tables->bits == 16 ? 2 : 4;
  tables->addressWidth = static_cast<std::uint8_t>(tables->bits / 8);
  for (unsigned byte = 0; byte < 256; ++byte) {
    bool shifts = false;
    if (tables->own) {
      const OpcodeShape shape = PrimaryShapes[0][byte];
      shifts = (shape & Prefix) && (shape >> ToggleShift) == 0;
    } else {
      shifts = byte == 0x26 || byte == 0x2E || byte == 0x36 || byte == 0x3E || byte == 0x64 || byte == 0x65;
    }
    tables->shifts[byte] = shifts;
    tables->addressing[byte] = AddressingOf(static_cast<std::uint8_t>(byte), tables->bits);
  }
  tables->addressing[256] = Addressing{};
  OffsetParts invalid{};
  invalid.flags = OffsetInvalid;
  std::memcpy(&tables->invalidHigh, reinterpret_cast<const unsigned char*>(&invalid) + 8, 8);
  for (unsigned map = 0; map < 2; ++map) {
    for (unsigned selector = 0; selector < 5; ++selector) {
      for (unsigned modrm = 0; modrm < 256; ++modrm) {
        for (unsigned base5 = 0; base5 < 2; ++base5) {
          tables->addressed[(map * 5 + selector) * 512 + modrm * 2 + base5] =
              selector == 0
                  ? Packed{0, 0}
                  : AddressingAdds(*tables, map, selector - 1, static_cast<std::uint8_t>(modrm), base5 != 0);
        }
      }
    }
  }
  for (int map = 0; map < 2; ++map) {
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
      Packed* forms = &tables->forms[map][opcode * 16];
      for (unsigned c = 0; c < 16; ++c) forms[c] = Packed{0, DecodeMark};
      bool hasModRM = false;
      const bool formed = Formed(*tables, map, static_cast<std::uint8_t>(opcode), hasModRM);
      tables->modrm[map][opcode] = hasModRM;
      if (formed) MakeForms(*tables, map, static_cast<std::uint8_t>(opcode), hasModRM, forms);
    }
  }
  return tables;
}

// The tables of `mode`, made at the first call.
const ModeTables& TablesOf(Mode mode) {
  static std::once_flag made[6];
  static std::unique_ptr<ModeTables> tables[6];
  const int index = static_cast<int>(mode);
  std::call_once(made[index], [&] { tables[index] = MakeTables(mode); });
  return *tables[index];
}

// In the own tables, the run of prefixes that an offset begins: where it
// ends, and the widths its 66 and 67 toggle. Kept from offset to offset, from
// the last to the first, so that an offset in a run longer than a record holds
// is answered without reading the run again: a loop of PartsOf reads the whole
// run at every offset of it.
class PrefixRun {
 public:
  PrefixRun(const ModeTables& tables, const std::uint8_t* code, std::size_t count)
      : tables_(tables), code_(code), count_(count), end_(count) {}

  // Takes the offset before the last one taken.
  void Take(std::size_t offset) {
    const OpcodeShape shape = PrimaryShapes[0][code_[offset]];
    if (shape & Prefix) {
      toggles_ ^= (shape >> ToggleShift) & 3;
    } else {
      if (end_ != offset) known_ = 0;
      end_ = offset;
      toggles_ = 0;
    }
  }

  // Whether the instruction at `offset`, the last taken, is a run of more
  // than 254 prefixes and the opcode after them: longer than a record holds.
  bool Long(std::size_t offset) const { return end_ - offset > 254; }

  // Its record, then: OffsetLong when it is complete, OffsetCut otherwise.
  OffsetParts Record() {
    if (!((known_ >> toggles_) & 1)) {
      const Widths widths = DefaultWidths(OwnWidth(tables_.mode)) ^ toggles_;
      const bool complete =
          end_ < count_ && Decode<Reading::Bounded>(code_ + end_, count_ - end_, widths) != 0;
      complete_ =
          static_cast<std::uint8_t>((complete_ & ~(1u << toggles_)) | (complete ? 1u << toggles_ : 0u));
      known_ = static_cast<std::uint8_t>(known_ | (1u << toggles_));
    }
    OffsetParts record{};
    record.flags = ((complete_ >> toggles_) & 1) ? OffsetLong : OffsetCut;
    return record;
  }

 private:
  const ModeTables& tables_;
  const std::uint8_t* code_;
  std::size_t count_;
  std::size_t end_;            // the first offset after the run that is not a prefix; count_ for none
  Widths toggles_ = 0;         // what the run's prefixes toggle, from the last offset taken
  std::uint8_t known_ = 0;     // a bit for each value of toggles_ whose completeness is known
  std::uint8_t complete_ = 0;  // and whether it is complete
};

// The record at `offset` from PartsOf, or in a long run of prefixes from `run`.
OffsetParts Decoded(const ModeTables& tables, const std::uint8_t* code, std::size_t count, std::size_t offset,
                    PrefixRun& run) {
  if (tables.own && run.Long(offset)) return run.Record();
  return RecordOf(PartsOf(code + offset, count - offset, tables.mode));
}

// The eight bytes at `at` as a little-endian word (one load where the machine
// is little-endian).
inline std::uint64_t LittleWord(const std::uint8_t* at) {
  std::uint64_t word = 0;
  for (int k = 7; k >= 0; --k) word = (word << 8) | at[k];
  return word;
}

// Every record, for the exact tables of 64-bit code (`Rex`), the own tables
// (`Own`), or the exact tables of 16- and 32-bit code.
template <bool Rex, bool Own>
void FillRecords(const ModeTables& tables, const std::uint8_t* code, std::size_t count,
                 OffsetParts* records) {
  const unsigned rexAllowed = Rex ? 1 : 0;
  PrefixRun run(tables, code, count);
  std::size_t i = count;
  // The last offsets, where the end may cut an instruction short.
  while (i > 0 && count - (i - 1) < Interior) {
    --i;
    if constexpr (Own) run.Take(i);
    records[i] = Decoded(tables, code, count, i, run);
  }
  while (i > 0) {
    --i;
    if constexpr (Own) run.Take(i);
    const std::uint8_t* at = code + i;
    const std::uint8_t first = at[0];
    if (tables.shifts[first]) {
      records[i] = Shifted(tables, records[i + 1]);
      continue;
    }
    const unsigned rex = rexAllowed & ((first & 0xF0) == 0x40 ? 1u : 0u);
    const unsigned rexW = rex & (first >> 3);
    // The bytes from the opcode on, taken from one word rather than loaded
    // from where the REX byte and the escape leave them.
    std::uint64_t word = LittleWord(at);
    word >>= 8 * rex;
    const unsigned map = (word & 0xFF) == EscapeByte ? 1 : 0;
    word >>= 8 * map;
    const auto opcode = static_cast<std::uint8_t>(word);
    const auto modrm = static_cast<std::uint8_t>(word >> 8);
    const auto sib = static_cast<std::uint8_t>(word >> 16);
    const bool hasModRM = tables.modrm[map][opcode];
    const Packed& form = tables.forms[map][FormIndex(opcode, hasModRM, modrm)];
    if (form.high & DecodeMark) [[unlikely]] {
      records[i] = Decoded(tables, code, count, i, run);
      continue;
    }
    PackedFill<Rex>(tables, form, rex, rexW, map, modrm, sib, records + i);
  }
}

}  // namespace
}  // namespace internal

bool PartsAtEveryOffset(const std::uint8_t* code, std::size_t count, Mode mode, OffsetParts* records) {
  if (!internal::ValidMode(mode)) return false;
  if (count == 0) return true;
  const internal::ModeTables& tables = internal::TablesOf(mode);
  if (tables.own) {
    internal::FillRecords<false, true>(tables, code, count, records);
  } else if (tables.bits == 64) {
    internal::FillRecords<true, false>(tables, code, count, records);
  } else {
    internal::FillRecords<false, false>(tables, code, count, records);
  }
  return true;
}

}  // namespace opwalk
