// What the paths share in the exact tables: the exact decoding's legacy
// instructions read again from compact tables, without the parts, the bounds
// and the statuses that DecodeExact keeps, for the walk and for the length at
// every offset.
//
// QuickExactLength reads the instruction at `code`, which has 15 bytes to be
// read, as DecodeExact does with 15 bytes or more available: its length, 0
// where it is invalid, or AskDecodeExact for the shapes it leaves to
// DecodeExact: the legacy instructions that C4, C5, 62 and 8F begin outside
// VEX, EVEX and XOP, 3DNow!, LOCK, more than QuickPrefixes prefixes (more
// than VectorLeadLimit before VEX, EVEX or XOP), and the few legacy forms
// whose registers are checked or whose r/m field picks the instruction. Every other shape is decided here:
// the prefixes and REX, the one-byte, 0F, 0F 38 and 0F 3A maps with their mandatory prefixes and groups, VEX,
// EVEX and XOP (through the exact decoding's own reading of them, exact_vector_read.h, unbounded), the ModR/M
// byte, SIB, displacement and immediate, and the 15-byte limit.
//
// Internal to the walker. Only constexpr tables and functions of internal
// linkage live here, so that each path's file builds its own copy of them for
// its own instruction set.
#ifndef OPWALK_WALKER_WALK_EXACT_H
#define OPWALK_WALKER_WALK_EXACT_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "exact_decode.h"
#include "exact_tables.h"
#include "exact_vector_read.h"
#include "exact_vector_tables.h"

namespace opwalk::internal {

// The length QuickExactLength gives for an instruction it leaves to DecodeExact.
inline constexpr unsigned AskDecodeExact = 0xFF;

// The longest run of prefixes (legacy and REX) QuickExactLength reads: with
// 0F 38 or 0F 3A, a ModR/M and a SIB byte after it, it reads no byte past the
// 15th.
inline constexpr unsigned QuickPrefixes = 10;

namespace quick {

// A form as the quick reading needs it, in one byte:
//   bits 0-3  its Imm
//   bit 4     valid in this mode
//   bit 5     left to DecodeExact (its registers are checked, or its r/m picks it)
//   bit 6     a memory operand needs 32- or 64-bit addressing
//   bit 7     mod is ignored: no SIB, no displacement
inline constexpr std::uint8_t FormImm = 0x0F, FormValid = 0x10, FormAsk = 0x20, FormNoAddress16 = 0x40,
                              FormAlwaysRegister = 0x80;

constexpr std::uint8_t CompactForm(const exact::Form& form, bool long64) {
  const std::uint8_t mode = long64 ? exact::Valid64 : exact::Valid32;
  // The r/m row decides where such a form is valid: left to DecodeExact.
  if (form.flags & exact::ByRm) return FormValid | FormAsk;
  if (!(form.flags & mode) || (form.flags & exact::BadRegister)) return 0;  // invalid, once complete
  unsigned compact = static_cast<unsigned>(form.imm) | FormValid;
  if (form.check != exact::RegCheck::None) compact |= FormAsk;
  if (form.flags & exact::NoAddress16) compact |= FormNoAddress16;
  if (form.flags & exact::AlwaysRegister) compact |= FormAlwaysRegister;
  return static_cast<std::uint8_t>(compact);
}

// What an opcode byte is in its map, under one mandatory prefix.
enum Action : std::uint8_t { Invalid, Ask, Instruction, To0F, To0F38, To0F3A };

struct Entry {
  Action action = Invalid;
  bool modrm = false;
  std::uint8_t group = 0;                  // GroupForms' index, or 0
  std::uint8_t memory = 0, register_ = 0;  // compact forms (memory: also the form with no ModR/M byte)
};

constexpr Entry CompactEntry(const exact::OpcodeEntry& entry, bool long64) {
  using exact::Kind;
  Entry compact;
  switch (entry.kind) {
    case Kind::None:
    case Kind::Prefix:  // never an opcode: the prefixes are read before it
      compact.action = Invalid;
      return compact;
    case Kind::Escape0F:
      compact.action = To0F;
      return compact;
    case Kind::Escape0F38:
      compact.action = To0F38;
      return compact;
    case Kind::Escape0F3A:
      compact.action = To0F3A;
      return compact;
    case Kind::Escape3DNow:
    case Kind::Vex3:
    case Kind::Vex2:
    case Kind::Evex:
    case Kind::Xop:
      compact.action = Ask;
      return compact;
    case Kind::Rex:  // in 64-bit code a prefix; else an instruction of one byte
    case Kind::Instruction:
      break;
  }
  compact.action = Instruction;
  compact.modrm = entry.modrm;
  compact.group = entry.group;
  compact.memory = CompactForm(entry.memory, long64);
  compact.register_ = CompactForm(entry.register_, long64);
  return compact;
}

struct Tables {
  // [map: one-byte, 0F, 0F 38, 0F 3A][mandatory prefix slot][opcode]
  std::array<std::array<std::array<Entry, 256>, exact::PrefixSlots>, exact::LegacyMaps> entries{};
  // [group][mod 11 ? 8 + reg : reg]
  std::array<std::array<std::uint8_t, 16>, exact::MaxGroups> groups{};
  // Each byte as a prefix: PrefixOperand ... PrefixRex (REX only in 64-bit code), or 0.
  std::array<std::uint8_t, 256> prefix{};
};

inline constexpr std::uint8_t PrefixOperand = 0x01, PrefixAddress = 0x02, PrefixLock = 0x04, PrefixF2 = 0x08,
                              PrefixF3 = 0x10, PrefixOther = 0x20, PrefixRex = 0x40;

constexpr Tables DeriveTables(bool long64) {
  Tables tables;
  for (int map = 0; map < exact::LegacyMaps; ++map) {
    for (int slot = 0; slot < exact::PrefixSlots; ++slot) {
      for (int byte = 0; byte < 256; ++byte)
        tables.entries[map][slot][byte] = CompactEntry((*exact::LegacyEntries[map])[slot][byte], long64);
    }
  }
  for (int group = 0; group < exact::MaxGroups; ++group) {
    for (int form = 0; form < 16; ++form)
      tables.groups[group][form] = CompactForm(exact::GroupForms.forms[group][form], long64);
  }
  for (int byte = 0; byte < 256; ++byte) {
    const exact::Kind kind = exact::OneByteEntries.entries[exact::NoPrefix][byte].kind;
    std::uint8_t bits = 0;
    if (kind == exact::Kind::Prefix) {
      bits = byte == 0x66   ? PrefixOperand
             : byte == 0x67 ? PrefixAddress
             : byte == 0xF0 ? PrefixLock
             : byte == 0xF2 ? PrefixF2
             : byte == 0xF3 ? PrefixF3
                            : PrefixOther;
    } else if (kind == exact::Kind::Rex && long64) {
      bits = PrefixRex;
    }
    tables.prefix[byte] = bits;
  }
  return tables;
}

inline constexpr Tables Legacy32 = DeriveTables(false);
inline constexpr Tables Legacy64 = DeriveTables(true);

// The bytes a displacement and SIB byte add after a ModR/M byte
// (exact_vector_read.h).
using exact::Address;
using exact::SibFollows;

// A VEX, EVEX or XOP instruction whose C4, C5, 62 or 8F is at `lead`, after
// prefixes that set `seen` and `rex`: exact_vector_read.h's reading of it,
// unbounded and with no parts, which gives DecodeExact's length with 15 bytes
// available, 0 where it is invalid or runs past 15 bytes, or AskDecodeExact
// where C4, C5, 62 or 8F begins a legacy instruction (LES, LDS, BOUND, POP)
// or follows more prefixes than the unbounded reading takes.
namespace {
template <int Bits>
inline unsigned VectorLength(const std::uint8_t* code, unsigned lead, unsigned seen, unsigned rex) {
  static_assert(AskDecodeExact == VectorElsewhere, "what the vector reading leaves, DecodeExact reads");
  const bool refused = rex != 0 || (seen & (PrefixOperand | PrefixF2 | PrefixF3 | PrefixLock));
  const bool address16 = Bits == 64 ? false : ((seen & PrefixAddress) != 0) != (Bits == 16);
  NoParts none;
  return ReadVector<Bits, false>(code, lead, 15, refused, address16, none);
}
}  // namespace

}  // namespace quick

// The readings below have internal linkage, as the vector reading's have
// (exact_vector_read.h): each path's file keeps its own copy, built for its
// own instruction set, where a plain inline function would leave the linker
// to keep one file's copy for all of them.
namespace {

// See the top of this file. `bits` is 16, 32 or 64, a constant in the callers.
template <int Bits>
inline unsigned QuickExactLength(const std::uint8_t* code) {
  static_assert(Bits == 16 || Bits == 32 || Bits == 64);
  constexpr bool Long64 = Bits == 64;
  const quick::Tables& t = Long64 ? quick::Legacy64 : quick::Legacy32;

  // The prefixes: a REX prefix counts only directly before the opcode.
  unsigned at = 0, seen = 0, rex = 0;
  for (;;) {
    const unsigned bits = t.prefix[code[at]];
    if (bits == 0) break;
    if (at == QuickPrefixes) return AskDecodeExact;
    seen |= bits;
    rex = (bits & quick::PrefixRex) ? code[at] : 0;
    ++at;
  }
  if (seen & quick::PrefixLock) return AskDecodeExact;
  const int slot = (seen & quick::PrefixF3) || (seen & quick::PrefixF2)
                       ? -1
                       : ((seen & quick::PrefixOperand) ? exact::Prefix66 : exact::NoPrefix);

  const quick::Entry* entry = &t.entries[exact::OneByte][exact::NoPrefix][code[at]];
  ++at;
  if (entry->action >= quick::To0F) {
    // The mandatory prefix: the last of F2 and F3, else 66.
    int prefixSlot = slot;
    if (prefixSlot < 0) {
      prefixSlot = exact::PrefixF3;
      for (unsigned i = at - 1; i-- > 0;) {
        if (code[i] == 0xF2 || code[i] == 0xF3) {
          prefixSlot = code[i] == 0xF3 ? exact::PrefixF3 : exact::PrefixF2;
          break;
        }
      }
    }
    entry = &t.entries[exact::TwoByte][prefixSlot][code[at]];
    ++at;
    if (entry->action == quick::To0F38 || entry->action == quick::To0F3A) {
      entry = &t.entries[entry->action == quick::To0F38 ? exact::ThreeByte38 : exact::ThreeByte3A][prefixSlot]
                        [code[at]];
      ++at;
    }
  }
  if (entry->action != quick::Instruction) [[unlikely]] {
    if (entry->action == quick::Invalid) return 0;
    // In the one-byte map only C4, C5, 62 and 8F ask.
    if (entry == &t.entries[exact::OneByte][exact::NoPrefix][code[at - 1]])
      return quick::VectorLength<Bits>(code, at - 1, seen, rex);
    return AskDecodeExact;
  }

  // Operand and address widths.
  constexpr unsigned DefaultWidth = Bits == 16 ? 2 : 4;
  unsigned operandWidth = (seen & quick::PrefixOperand) ? 6 - DefaultWidth : DefaultWidth;
  if (rex & 8) operandWidth = 8;
  const bool address16 = Long64 ? false : ((seen & quick::PrefixAddress) != 0) != (Bits == 16);
  const unsigned addressWidth = Long64 ? ((seen & quick::PrefixAddress) ? 4 : 8) : (address16 ? 2 : 4);

  std::uint8_t form = entry->memory;
  if (entry->modrm) {
    const unsigned modrm = code[at++];
    const bool mod3 = modrm >= 0xC0;
    form = entry->group != 0 ? t.groups[entry->group][(mod3 ? 8 : 0) + ((modrm >> 3) & 7)]
                             : (mod3 ? entry->register_ : entry->memory);
    if (!(form & quick::FormValid)) return 0;
    if (form & quick::FormAsk) return AskDecodeExact;
    if (!mod3 && !(form & quick::FormAlwaysRegister)) {
      if (address16) {
        if (form & quick::FormNoAddress16) return 0;
        at += quick::Address.form16[modrm];
      } else {
        const unsigned bytes = quick::Address.form32[modrm];
        at += bytes & 0x7F;
        if ((bytes & quick::SibFollows) && (code[at - 1] & 7) == 5) at += 4;
      }
    }
  } else {
    if (!(form & quick::FormValid)) return 0;
    if (form & quick::FormAsk) return AskDecodeExact;
  }

  const unsigned full = operandWidth == 2 ? 2 : 4;
  switch (static_cast<exact::Imm>(form & quick::FormImm)) {
    case exact::Imm::None:
      break;
    case exact::Imm::Byte:
    case exact::Imm::Rel8:
      at += 1;
      break;
    case exact::Imm::Word:
    case exact::Imm::ByteByte:
      at += 2;
      break;
    case exact::Imm::Full:
    case exact::Imm::RelOperand:
      at += full;
      break;
    case exact::Imm::Wide:
      at += operandWidth;
      break;
    case exact::Imm::Dword:
      at += 4;
      break;
    case exact::Imm::RelBranch:
      at += Long64 ? 4 : full;
      break;
    case exact::Imm::Offset:
      at += addressWidth;
      break;
    case exact::Imm::FarPointer:
      at += 2 + full;
      break;
    case exact::Imm::WordByte:
      at += 3;
      break;
  }
  return at <= 15 ? at : 0;
}

// The exact length at `code` with 15 bytes to be read: the quick reading's, or
// DecodeExact's; 0 where the instruction is invalid.
template <int Bits>
inline unsigned ExactLengthOf(const std::uint8_t* code) {
  const unsigned length = QuickExactLength<Bits>(code);
  if (length != AskDecodeExact) [[likely]]
    return length;
  const ExactInstruction found = DecodeExact(code, 15, Bits);
  return found.status == DecodeStatus::Complete ? found.length : 0;
}

// The same with `available` bytes to be read, fewer than 15: 0 also where the
// instruction runs past them.
inline unsigned BoundedExactLength(const std::uint8_t* code, std::size_t available, int bits) {
  const ExactInstruction found = DecodeExact(code, available, bits);
  return found.status == DecodeStatus::Complete ? found.length : 0;
}

}  // namespace

// ---- The vector paths' tables ---------------------------------------------------
//
// The vector paths measure every offset in the common shapes of compiled
// code: the AVX-512 path after a run of up to four prefixes (without 67 or
// LOCK, and without F2 or F3 before 0F), the AVX2 path after no prefix, one
// REX prefix (in 64-bit code) or one 66 before a one-byte opcode. Every other
// offset, and every shape the tables below leave out, is asked of
// ExactLengthOf. Each table has 256 entries, one byte each, for a vector
// lookup:
//   opcode[map][byte]  the opcode byte of the one-byte map, of 0F with no
//                      mandatory prefix, or of 0F under 66: OpModRM, OpAsk,
//                      OpInvalid, and the group slot (bits 0-3) whose reg
//                      picks the form, or 0
//   memory[map][byte], register_[map][byte]  the form with mod 00-10 and 11
//                      (with no ModR/M byte both are its form)
//   group[slot * 16 + (mod 11 ? 8 : 0) + reg]  the forms of the groups whose
//                      forms differ by reg
//   address[modrm]     the ModR/M byte, SIB and displacement in the mode's
//                      addressing form; AddressSib: a SIB base of 5 adds 4
// A form is the bytes after the ModR/M part: FormFixed bytes, 2 more with
// FormFull where the operand width is 4 or 8, 4 more with FormWide where it is
// 8; or FormInvalid, or FormAskIt.
namespace exactvector {

inline constexpr std::uint8_t OpModRM = 0x80, OpAsk = 0x40, OpInvalid = 0x20, OpSlot = 0x0F;
inline constexpr std::uint8_t FormFixed = 0x0F, FormFull = 0x10, FormWide = 0x20, FormInvalid = 0x40,
                              FormAskIt = 0x80;
inline constexpr std::uint8_t AddressSib = 0x80;

constexpr std::uint8_t VectorForm(const exact::Form& form, int bits, bool memory) {
  const std::uint8_t mode = bits == 64 ? exact::Valid64 : exact::Valid32;
  if (form.flags & exact::ByRm) return FormAskIt;
  if (!(form.flags & mode) || (form.flags & exact::BadRegister)) return FormInvalid;
  if (form.check != exact::RegCheck::None || (form.flags & exact::AlwaysRegister)) return FormAskIt;
  if (memory && bits == 16 && (form.flags & exact::NoAddress16)) return FormInvalid;
  switch (form.imm) {
    case exact::Imm::None:
      return 0;
    case exact::Imm::Byte:
    case exact::Imm::Rel8:
      return 1;
    case exact::Imm::Word:
    case exact::Imm::ByteByte:
      return 2;
    case exact::Imm::WordByte:
      return 3;
    case exact::Imm::Dword:
      return 4;
    case exact::Imm::Full:
    case exact::Imm::RelOperand:
      return 2 | FormFull;
    case exact::Imm::Wide:
      return 2 | FormFull | FormWide;
    case exact::Imm::RelBranch:
      return bits == 64 ? 4 : 2 | FormFull;
    case exact::Imm::Offset:
      return static_cast<std::uint8_t>(bits / 8);
    case exact::Imm::FarPointer:
      return 4 | FormFull;
  }
  return FormAskIt;
}

struct Tables {
  std::uint8_t opcode[3][256]{};  // [one-byte, 0F, 0F under the mandatory prefix 66]
  std::uint8_t memory[3][256]{};
  std::uint8_t register_[3][256]{};
  std::uint8_t group[256]{};
  std::uint8_t address[256]{};
  std::uint8_t prefix[256]{};  // quick::Prefix... bits, REX only in 64-bit code
  bool ok = true;
};

constexpr Tables DeriveTables(int bits) {
  Tables tables;
  const bool long64 = bits == 64;
  int slots = 1;
  for (int map = 0; map < 3; ++map) {
    for (int byte = 0; byte < 256; ++byte) {
      const exact::OpcodeEntry& entry =
          (*exact::LegacyEntries[map == 0 ? exact::OneByte : exact::TwoByte])[map == 2 ? exact::Prefix66
                                                                                       : exact::NoPrefix]
                                                                             [byte];
      std::uint8_t& opcode = tables.opcode[map][byte];
      std::uint8_t& memory = tables.memory[map][byte];
      std::uint8_t& register_ = tables.register_[map][byte];
      const bool instruction =
          entry.kind == exact::Kind::Instruction || (entry.kind == exact::Kind::Rex && !long64);
      if (entry.kind == exact::Kind::None) {
        opcode = OpInvalid;
        continue;
      }
      if (!instruction) {
        opcode = OpAsk;  // a prefix, an escape, or what begins VEX, EVEX or XOP
        continue;
      }
      if (entry.modrm) opcode |= OpModRM;
      if (entry.group == 0) {
        memory = VectorForm(entry.memory, bits, entry.modrm);
        register_ = entry.modrm ? VectorForm(entry.register_, bits, false) : memory;
        continue;
      }
      const auto& forms = exact::GroupForms.forms[entry.group];
      bool alike = true;
      for (int reg = 1; reg < 8; ++reg) {
        alike &= VectorForm(forms[reg], bits, true) == VectorForm(forms[0], bits, true);
        alike &= VectorForm(forms[8 + reg], bits, false) == VectorForm(forms[8], bits, false);
      }
      if (alike) {
        memory = VectorForm(forms[0], bits, true);
        register_ = VectorForm(forms[8], bits, false);
      } else if (slots < 16) {
        opcode |= static_cast<std::uint8_t>(slots);
        for (int form = 0; form < 16; ++form)
          tables.group[slots * 16 + form] = VectorForm(forms[form], bits, form < 8);
        ++slots;
      } else {
        opcode |= OpAsk;
      }
    }
  }
  for (unsigned modrm = 0; modrm < 256; ++modrm) {
    const unsigned form32 = quick::Address.form32[modrm];
    tables.address[modrm] = modrm >= 0xC0 ? 1
                            : bits == 16
                                ? static_cast<std::uint8_t>(1 + quick::Address.form16[modrm])
                                : static_cast<std::uint8_t>((1 + (form32 & 0x7F)) |
                                                            (form32 & quick::SibFollows ? AddressSib : 0));
  }
  const quick::Tables& legacy = long64 ? quick::Legacy64 : quick::Legacy32;
  for (int byte = 0; byte < 256; ++byte) tables.prefix[byte] = legacy.prefix[byte];
  return tables;
}

inline constexpr Tables Vector16 = DeriveTables(16);
inline constexpr Tables Vector32 = DeriveTables(32);
inline constexpr Tables Vector64 = DeriveTables(64);

template <int Bits>
constexpr const Tables& ExactVectorTables() {
  return Bits == 64 ? Vector64 : Bits == 32 ? Vector32 : Vector16;
}

// The same tables for a path whose byte lookups have 16 or 32 entries: each
// opcode byte's class in its map (a byte lookup of 256 entries), and each
// class's opcode, memory and register entries (of 32); and the ModR/M part by
// mod * 8 + r/m.
struct Classes {
  std::uint8_t classOf[3][256]{};
  std::uint8_t opcode[3][32]{}, memory[3][32]{}, register_[3][32]{};
  std::uint8_t address[32]{};
  bool ok = true;
};

constexpr Classes DeriveClasses(const Tables& tables) {
  Classes classes;
  for (int map = 0; map < 3; ++map) {
    int count = 0;
    for (int byte = 0; byte < 256; ++byte) {
      const std::uint8_t opcode = tables.opcode[map][byte], memory = tables.memory[map][byte],
                         register_ = tables.register_[map][byte];
      int found = 0;
      while (found < count &&
             !(classes.opcode[map][found] == opcode && classes.memory[map][found] == memory &&
               classes.register_[map][found] == register_))
        ++found;
      if (found == count) {
        if (count == 32) {
          classes.ok = false;
          break;
        }
        classes.opcode[map][count] = opcode;
        classes.memory[map][count] = memory;
        classes.register_[map][count] = register_;
        ++count;
      }
      classes.classOf[map][byte] = static_cast<std::uint8_t>(found);
    }
  }
  for (unsigned index = 0; index < 32; ++index) {
    const unsigned modrm = ((index & 0x18) << 3) | (index & 7);
    classes.address[index] = tables.address[modrm];
    if (tables.address[modrm] != tables.address[modrm | 0x38]) classes.ok = false;  // reg does not matter
  }
  return classes;
}

inline constexpr Classes Classes16 = DeriveClasses(Vector16);
inline constexpr Classes Classes32 = DeriveClasses(Vector32);
inline constexpr Classes Classes64 = DeriveClasses(Vector64);
static_assert(Classes16.ok && Classes32.ok && Classes64.ok, "each map has at most 32 classes of opcode");

template <int Bits>
constexpr const Classes& ExactVectorClasses() {
  return Bits == 64 ? Classes64 : Bits == 32 ? Classes32 : Classes16;
}

// The same for a path whose byte lookups have 64 entries: each byte's class
// as a one-byte opcode (its entries and its prefix bits), and as the byte
// after 0F (its entries with no mandatory prefix and under 66).
struct WideClasses {
  std::uint8_t classOf[2][256]{};  // [one-byte, after 0F][byte]
  // [one-byte: opcode, memory, register, prefix; after 0F: the same three
  // with no mandatory prefix, then under 66][class]
  std::uint8_t entries[2][6][64]{};
  bool ok = true;
};

constexpr WideClasses DeriveWideClasses(const Tables& tables) {
  WideClasses classes;
  for (int kind = 0; kind < 2; ++kind) {
    int count = 0;
    for (int byte = 0; byte < 256; ++byte) {
      std::uint8_t key[6] = {};
      if (kind == 0) {
        key[0] = tables.opcode[0][byte];
        key[1] = tables.memory[0][byte];
        key[2] = tables.register_[0][byte];
        key[3] = tables.prefix[byte];
      } else {
        for (int map = 1; map < 3; ++map) {
          key[3 * (map - 1)] = tables.opcode[map][byte];
          key[3 * (map - 1) + 1] = tables.memory[map][byte];
          key[3 * (map - 1) + 2] = tables.register_[map][byte];
        }
      }
      int found = 0;
      for (; found < count; ++found) {
        bool same = true;
        for (int i = 0; i < 6; ++i) same &= classes.entries[kind][i][found] == key[i];
        if (same) break;
      }
      if (found == count) {
        if (count == 64) {
          classes.ok = false;
          break;
        }
        for (int i = 0; i < 6; ++i) classes.entries[kind][i][count] = key[i];
        ++count;
      }
      classes.classOf[kind][byte] = static_cast<std::uint8_t>(found);
    }
  }
  return classes;
}

inline constexpr WideClasses WideClasses16 = DeriveWideClasses(Vector16);
inline constexpr WideClasses WideClasses32 = DeriveWideClasses(Vector32);
inline constexpr WideClasses WideClasses64 = DeriveWideClasses(Vector64);
static_assert(WideClasses16.ok && WideClasses32.ok && WideClasses64.ok, "at most 64 classes of byte");

template <int Bits>
constexpr const WideClasses& ExactVectorWideClasses() {
  return Bits == 64 ? WideClasses64 : Bits == 32 ? WideClasses32 : WideClasses16;
}

}  // namespace exactvector

}  // namespace opwalk::internal

#endif  // OPWALK_WALKER_WALK_EXACT_H
