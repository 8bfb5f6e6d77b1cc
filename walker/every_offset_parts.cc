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
//     byte), in the one-byte or the 0F map, is read from a template: its
//     opcode and ModR/M byte index a table made, for the mode, from the
//     decoding itself (PartsOf on every such opcode and ModR/M byte), which
//     gives its length and parts; a SIB byte's base and the REX byte only move
//     them. A table entry is made only where the same decoding, tried with
//     each base and REX byte that the template would take, agrees with it;
//     the others are left to the third way.
//   - Anything else, and the last 15 offsets, where the end of the bytes may
//     cut an instruction short: PartsOf.
//
// The tables are made once per mode, at the first call in that mode.
#include <array>
#include <cstring>
#include <memory>
#include <mutex>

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
enum FormKind : std::uint8_t { Whole, Invalid, Decode };  // Decode: PartsOf decides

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
  std::array<Addressing, 256> addressing;      // [ModR/M byte]
  // [rexW][map][opcode * 16 + (mod 11 ? 8 : 0) + reg]
  std::array<std::array<std::array<FormEntry, 256 * 16>, 2>, 2> forms;
};

// The index of an opcode's form for a ModR/M byte.
constexpr unsigned FormIndex(std::uint8_t opcode, bool hasModRM, std::uint8_t modrm) {
  return opcode * 16u + (hasModRM ? ((modrm >= 0xC0 ? 8u : 0u) | ((modrm >> 3) & 7u)) : 0u);
}

// The record that form `f` gives for an instruction whose opcode is the byte
// `opcode` of `map`, after `rex` REX bytes (0 or 1, `rexW` its W bit) and
// `opcodeBytes` - 1 escape bytes, with ModR/M byte `modrm` and `sib` where a
// SIB byte would be.
[[gnu::always_inline]] inline OffsetParts Fill(const ModeTables& tables, const FormEntry& f, unsigned rex,
                                               bool rexW, OpcodeMap map, std::uint8_t opcode,
                                               unsigned opcodeBytes, std::uint8_t modrm, std::uint8_t sib) {
  OffsetParts record{};
  if (f.kind == Invalid) {
    record.flags = OffsetInvalid;
    return record;
  }
  const unsigned hasModRM = f.shape & ShapeModRM;
  const Addressing a = hasModRM ? tables.addressing[modrm] : Addressing{};
  const unsigned displacement = a.displacement + ((a.base5 && (sib & 7) == 5) ? 4 : 0);
  const unsigned modrmAt = rex + opcodeBytes;
  const unsigned afterAddress = modrmAt + hasModRM + a.sib + displacement;
  record.length = static_cast<std::uint8_t>(afterAddress + f.fieldSize + f.immediateSize);
  record.encoding = rex ? EncodingPrefix::Rex : EncodingPrefix::None;
  record.map = map;
  record.opcode = opcode;
  record.modrmOffset = static_cast<std::uint8_t>(hasModRM ? modrmAt : 0);
  record.sibOffset = static_cast<std::uint8_t>(a.sib ? modrmAt + 1 : 0);
  if (f.fieldSize) {
    record.fieldOffset = static_cast<std::uint8_t>(afterAddress);
    record.fieldSize = f.fieldSize;
  } else if (displacement) {
    record.fieldOffset = static_cast<std::uint8_t>(modrmAt + 1 + a.sib);
    record.fieldSize = static_cast<std::uint8_t>(displacement);
  }
  record.immediateOffset = static_cast<std::uint8_t>(f.immediateSize ? afterAddress + f.fieldSize : 0);
  record.immediateSize = f.immediateSize;
  record.operandWidth = rexW ? 8 : tables.operandWidth;
  record.addressWidth = tables.addressWidth;
  record.flags = (f.shape & ShapeRelative) ? OffsetRelative : 0;
  const OpcodeFlags added = tables.own && displacement ? AddrField | (displacement == 1 ? AddrByte : 0) : 0;
  record.tableFlags = static_cast<OpcodeFlags>(f.tableFlags | added);
  return record;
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
// the bytes a template is indexed by.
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
void MakeForms(ModeTables& tables, bool rexW, int map, std::uint8_t opcode, bool hasModRM,
               FormEntry* forms /* 16 */) {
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
  const std::uint8_t rexByte = rexW ? 0x48 : 0;
  const unsigned rex = rexW ? 1 : 0;
  const unsigned classes = hasModRM ? 16 : 1;
  for (unsigned c = 0; c < classes; ++c) {
    // The form from a ModR/M byte of this class with no displacement: r/m 0.
    const std::uint8_t first =
        static_cast<std::uint8_t>(hasModRM ? ((c & 8) ? 0xC0 : 0) | ((c & 7) << 3) : 0);
    const OffsetParts found = decode(rexByte, first, 0);
    FormEntry f{};
    if (found.flags & OffsetInvalid) {
      f.kind = Invalid;
    } else if (found.flags & (OffsetCut | OffsetLong)) {
      f.kind = Decode;
    } else {
      f.kind = Whole;
      f.shape = static_cast<std::uint8_t>((found.modrmOffset ? ShapeModRM : 0) |
                                          ((found.flags & OffsetRelative) ? ShapeRelative : 0));
      f.immediateSize = found.immediateSize;
      const unsigned afterAddress = rex + opcodeBytes + (found.modrmOffset ? 1 : 0);
      f.fieldSize = found.fieldSize;
      if (found.fieldSize && found.fieldOffset != afterAddress) f.kind = Decode;
      f.tableFlags = found.tableFlags;
    }
    // Every ModR/M byte of the class, with several SIB bytes where there is
    // one, and in 64-bit code with no REX byte and with R, X and B clear and
    // set.
    const std::uint8_t noRex[] = {0}, rexW0[] = {0, 0x40, 0x47}, rexW1[] = {0x48, 0x4F};
    const std::uint8_t* rexBytes = !rexModes ? noRex : rexW ? rexW1 : rexW0;
    const std::size_t rexCount = !rexModes ? 1 : rexW ? 2 : 3;
    for (unsigned m = 0; m < 256 && f.kind != Decode; ++m) {
      const std::uint8_t modrm = static_cast<std::uint8_t>(m);
      if (hasModRM ? FormIndex(0, true, modrm) != c : m != 0) continue;
      const bool sib = tables.addressing[modrm].sib;
      const std::uint8_t someSibs[] = {0x00, 0x05, 0xFD, 0x27}, noSib[] = {0x00};
      const std::uint8_t* sibs = sib ? someSibs : noSib;
      const std::size_t sibCount = sib ? 4 : 1;
      for (std::size_t r = 0; r < rexCount && f.kind != Decode; ++r) {
        for (std::size_t s = 0; s < sibCount; ++s) {
          const OffsetParts expected = decode(rexBytes[r], modrm, sibs[s]);
          const OffsetParts filled =
              Fill(tables, f, rexBytes[r] ? 1 : 0, rexW, opcodeMap, opcode, opcodeBytes, modrm, sibs[s]);
          if (!SameRecord(expected, filled)) {
            f.kind = Decode;
            break;
          }
        }
      }
    }
    forms[c] = f;
  }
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
  const unsigned rexStates = tables->bits == 64 && !tables->own ? 2 : 1;
  for (unsigned rexW = 0; rexW < 2; ++rexW) {
    for (int map = 0; map < 2; ++map) {
      for (unsigned opcode = 0; opcode < 256; ++opcode) {
        FormEntry* forms = &tables->forms[rexW][map][opcode * 16];
        for (unsigned c = 0; c < 16; ++c) forms[c] = FormEntry{Decode, 0, 0, 0, 0};
        if (rexW >= rexStates) continue;
        bool hasModRM = false;
        const bool formed = Formed(*tables, map, static_cast<std::uint8_t>(opcode), hasModRM);
        if (rexW == 0) tables->modrm[map][opcode] = hasModRM;
        if (formed) MakeForms(*tables, rexW != 0, map, static_cast<std::uint8_t>(opcode), hasModRM, forms);
      }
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

void FillRecords(const ModeTables& tables, const std::uint8_t* code, std::size_t count,
                 OffsetParts* records) {
  const bool rexAllowed = tables.bits == 64 && !tables.own;
  std::size_t i = count;
  // The last offsets, where the end may cut an instruction short.
  while (i > 0 && count - (i - 1) < Interior) {
    --i;
    records[i] = RecordOf(PartsOf(code + i, count - i, tables.mode));
  }
  while (i > 0) {
    --i;
    const std::uint8_t* at = code + i;
    const std::uint8_t first = at[0];
    if (tables.shifts[first]) {
      records[i] = Shifted(tables, records[i + 1]);
      continue;
    }
    const unsigned rex = rexAllowed && (first & 0xF0) == 0x40 ? 1 : 0;
    const bool rexW = rex && (first & 0x08);
    const std::uint8_t* opcodeAt = at + rex;
    const unsigned map = opcodeAt[0] == EscapeByte ? 1 : 0;
    const std::uint8_t opcode = opcodeAt[map];
    const unsigned opcodeBytes = map + 1;
    const bool hasModRM = tables.modrm[map][opcode];
    const std::uint8_t modrm = opcodeAt[opcodeBytes];
    const FormEntry& f = tables.forms[rexW][map][FormIndex(opcode, hasModRM, modrm)];
    if (f.kind == Decode) [[unlikely]] {
      records[i] = RecordOf(PartsOf(at, count - i, tables.mode));
      continue;
    }
    records[i] = Fill(tables, f, rex, rexW, map ? OpcodeMap::Map0F : OpcodeMap::OneByte, opcode, opcodeBytes,
                      modrm, opcodeAt[opcodeBytes + 1]);
  }
}

}  // namespace
}  // namespace internal

bool PartsAtEveryOffset(const std::uint8_t* code, std::size_t count, Mode mode, OffsetParts* records) {
  if (!internal::ValidMode(mode)) return false;
  if (count == 0) return true;
  internal::FillRecords(internal::TablesOf(mode), code, count, records);
  return true;
}

}  // namespace opwalk
