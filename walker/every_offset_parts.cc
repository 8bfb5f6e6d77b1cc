// PartsAtEveryOffset: the parts of the instruction that would begin at every
// offset, in the 16-byte records of opwalk/walker.h.
//
// A loop of PartsOf would decode every offset in full. Here the offsets are
// taken in blocks, from the last to the first, and each one in one of four
// ways:
//
//   - An instruction with at most one legacy prefix of 66, F2, F3, F0 and
//     the segments (in the own tables also 67, whose forms read the
//     addressing and a moffs field in the other address width), in 64-bit
//     code perhaps a REX byte after it, and an opcode of the one-byte or the
//     0F map, is read whole from the tables made for the mode: its form, by
//     prefix, REX byte (none, without W, with W), map, opcode and the ModR/M
//     byte's mod (11 or not) and reg field, names a block of records, one
//     for each kind of addressing the ModR/M byte brings (a SIB byte or not,
//     a displacement of none, one byte or the full width), and the kind
//     picks the record. No branch is taken on the bytes, which differ at
//     every offset. The indexes of a block of offsets are found in the lanes
//     of vector registers, on each path its own way (those of the offsets
//     that begin with 67 in the own tables, one in 256 of any bytes, are
//     found again one by one).
//   - A prefix that changes nothing but where the parts lie (a segment
//     prefix before what the forms leave out; in the own tables also F0, F2
//     and F3, which toggle no width; in 64-bit code a REX byte that a prefix
//     after it voids) takes the record of the offset after it, one byte
//     further on.
//   - In the exact tables, VEX, EVEX and XOP, behind nothing or one prefix,
//     are read into the record by the exact decoding's own reading of them
//     (exact_vector_read.h).
//   - Anything else, and the last 15 offsets, where the end of the bytes may
//     cut an instruction short: PartsOf.
//
// The tables are made once per mode, at the first call in that mode, from
// PartsOf itself: a form is read from the decoding of its opcode with one
// ModR/M byte, then tried against the decoding of every ModR/M byte it
// stands for, with several SIB bytes and, in 64-bit code, REX bytes of its
// kind; one that disagrees anywhere is left to PartsOf. Each form's block is
// the form with what each kind of addressing adds, and forms alike share one.
// So the records are PartsOf's by construction, and a rule the forms cannot
// carry (a register check, a form picked by the r/m field) costs speed, never
// a wrong record.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decode.h"
#include "exact_decode.h"
#include "exact_tables.h"
#include "exact_vector_read.h"
#include "modes.h"
#include "opwalk/walker.h"
#include "walk_paths.h"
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

// A record as its 16 bytes, in the order OffsetParts lays them out.
struct alignas(16) Packed {
  std::uint8_t bytes[16];
};

// The bit of byte 13 (the flags) that marks a form that PartsOf decides.
constexpr std::uint8_t DecodeMark = 0x80;
// The byte of a form (the prefix count, 0 in every record made from forms)
// that holds the group of its addressing in ModeTables::addressed.
constexpr int GroupByte = 1;
constexpr int FlagsByte = 13;

// What a ModR/M byte brings after it in one address width: a SIB byte, a
// displacement, and whether a SIB base of 5 adds 4 bytes of displacement.
struct Addressing {
  std::uint8_t sib;
  std::uint8_t displacement;
  std::uint8_t base5;
};

// The kinds of REX byte before an opcode: none, one without W, one with W.
constexpr unsigned RexKinds = 3;
// The legacy prefixes an instruction of the forms may begin with: none, or
// one of 66, F3 and F2 (which pick the 0F map's opcodes with a mandatory
// prefix, and 66 the operand width), F0 (LOCK, valid on some forms alone)
// and the segment prefixes, which all read alike (one in every 40 bytes of
// any bytes, whose offsets would otherwise each take the record after them,
// on a branch that is mispredicted there).
constexpr unsigned PrefixKinds = 6;
constexpr unsigned SegmentKind = 5;
// In the own tables, 67 too (kind 6), which toggles the address width: its
// forms read the ModR/M byte, the SIB byte and the displacement in the other
// width's addressing, and a moffs field in the other width. A 67 is one
// offset in 256 of any bytes, which PartsOf would otherwise decode, each
// behind a mispredicted branch. The exact tables leave it to PartsOf.
constexpr unsigned AddressKind = 6;
constexpr unsigned OwnPrefixKinds = 7;
constexpr std::array<std::uint8_t, 256> PrefixKindOf = [] {
  std::array<std::uint8_t, 256> kinds{};
  kinds[0x66] = 1;
  kinds[0xF3] = 2;
  kinds[0xF2] = 3;
  kinds[0xF0] = 4;
  for (unsigned segment : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65}) kinds[segment] = SegmentKind;
  return kinds;
}();
constexpr std::uint8_t PrefixBytes[OwnPrefixKinds] = {0, 0x66, 0xF3, 0xF2, 0xF0, 0x2E, AddressSizePrefix};
// The exact tables' mandatory-prefix slot of a prefix kind.
constexpr int PrefixSlotOf[OwnPrefixKinds] = {exact::NoPrefix, exact::Prefix66, exact::PrefixF3,
                                              exact::PrefixF2, exact::NoPrefix, exact::NoPrefix,
                                              exact::NoPrefix};
// The prefixes before which VEX, EVEX and XOP are invalid: 66, F3, F2 and F0.
constexpr bool RefusesVector(std::uint8_t byte) {
  return PrefixKindOf[byte] != 0 && PrefixKindOf[byte] != SegmentKind;
}
// The kind of REX byte a byte is in 64-bit code: 0 none, 1 without W, 2 with W.
constexpr std::array<std::uint8_t, 256> RexKindOf = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (unsigned b = 0x40; b < 0x50; ++b) kinds[b] = b < 0x48 ? 1 : 2;
  return kinds;
}();
// The groups of what the addressing adds: ((toggled * 2 + prefix bytes) * 3 +
// REX and escape bytes) * 5 + selector, toggled where a 67 reads the
// addressing in the other width, the selector 0 where there is no ModR/M
// byte (or the form is invalid: nothing is added), else 1 + class, with class
// 2 where the form has a field of its own and 1 where it has an immediate.
constexpr unsigned AddressingGroups = 2 * 2 * 3 * 5;
constexpr unsigned ToggledGroups = AddressingGroups / 2;  // the first toggled group
// What the ModR/M byte's addressing depends on: its mod and r/m fields, as
// the index of a pair of entries (SIB base 5 or not) in a group.
constexpr std::array<std::uint8_t, 256> AddressingSlots = [] {
  std::array<std::uint8_t, 256> slots{};
  for (unsigned m = 0; m < 256; ++m) slots[m] = static_cast<std::uint8_t>((((m >> 6) << 3) | (m & 7)) * 2);
  return slots;
}();

// What a ModR/M byte's addressing brings, as far as a record tells it apart:
// a SIB byte or not (bit 0), and a displacement of one byte (bit 1) or of the
// address width's full size (bit 2: 2 bytes in 16-bit addressing, 4 in 32-
// and 64-bit, where a SIB base of 5 under mod 00 brings 4 too). Mod 11 brings
// nothing, kind 0. `Narrow`: 16-bit addressing.
constexpr unsigned AddressingKinds = 8;
template <bool Narrow>
constexpr unsigned AddressingKindOf(std::uint8_t modrm, std::uint8_t sib) {
  const unsigned mod = modrm >> 6, rm = modrm & 7;
  if (mod == 3) return 0;
  if constexpr (Narrow) return mod == 1 ? 2 : (mod == 2 || rm == 6) ? 4 : 0;
  const unsigned hasSib = rm == 4 ? 1 : 0;
  const bool full = mod == 2 || (mod == 0 && (rm == 5 || (rm == 4 && (sib & 7) == 5)));
  return hasSib | (mod == 1 ? 2 : full ? 4 : 0);
}

// The ModR/M byte's class: its mod (11 or not) and reg field.
constexpr std::array<std::uint8_t, 256> ModRMClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned m = 0; m < 256; ++m)
    classes[m] = static_cast<std::uint8_t>((m >= 0xC0 ? 8 : 0) | ((m >> 3) & 7));
  return classes;
}();

// The tables of one mode. A form is the whole record of an instruction of the
// one-byte or the 0F map with no legacy prefix, after no REX byte, one without
// W or one with W (64-bit code alone), by opcode byte and the class of the
// byte after it (taken as a ModR/M byte whether there is one or not), for a
// ModR/M byte that brings no addressing; what the ModR/M byte's addressing
// brings (a SIB byte, a displacement, and the offsets it moves) is added from
// `addressed`, byte by byte, with no carry from one byte to the next. The
// group byte of the form names the block of `addressed` to add from, and each
// entry of that block holds its negation there, so that the sum's prefix count
// is 0.
struct ModeTables {
  Mode mode;
  int bits;                      // 16, 32 or 64 (the own tables: 16 or 32)
  bool own;                      // the own tables
  Widths ownWidths;              // the own tables' widths with no prefix
  std::array<bool, 256> shifts;  // a prefix byte that moves the parts and changes nothing else
  // [toggled][ModR/M byte]: in the mode's address width, and in the other
  std::array<std::array<Addressing, 256>, 2> addressing;
  // [(((prefix kind * REX kinds + REX kind) * 2 + map) * 256 + opcode) * 16 +
  // class of the next byte], with one REX kind (none) but in 64-bit code, and
  // the prefix kind of 67 in the own tables alone
  std::vector<Packed> forms;
  // [group * 64 + AddressingSlots[ModR/M byte] + (SIB base 5)]
  std::array<Packed, AddressingGroups * 64> addressed;
  // What the records are read from: for each form, by the index of `forms`,
  // the number of its block of `records` (0: PartsOf decides), and in that
  // block the form with what each kind of addressing adds, summed, [block *
  // AddressingKinds + kind]. Forms alike share a block, so the two take a
  // fraction of the room of `forms` (made only to make them, then let go).
  std::vector<std::uint16_t> ids;
  std::vector<Packed> records;
};

// Adds two records byte by byte, with no carry from one byte to the next
// (each byte modulo 256), and writes the sum. Where SSE2 is, as one vector
// add and one store from a register.
[[gnu::always_inline]] inline void AddRecords(const Packed& a, const Packed& b, OffsetParts* out) {
#if defined(__SSE2__)
  const __m128i sum = _mm_add_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(a.bytes)),
                                   _mm_load_si128(reinterpret_cast<const __m128i*>(b.bytes)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sum);
#else
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7F;
  unsigned char* to = reinterpret_cast<unsigned char*>(out);
  for (int half = 0; half < 16; half += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.bytes + half, 8);
    std::memcpy(&y, b.bytes + half, 8);
    const std::uint64_t sum = ((x & low7) + (y & low7)) ^ ((x ^ y) & ~low7);
    std::memcpy(to + half, &sum, 8);
  }
#endif
}

// Writes a record of the tables.
[[gnu::always_inline]] inline void CopyRecord(const Packed& record, OffsetParts* out) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_load_si128(reinterpret_cast<const __m128i*>(record.bytes)));
#else
  std::memcpy(out, record.bytes, sizeof *out);
#endif
}

// The record of form `form` with ModR/M byte `modrm` and `sib` where a SIB
// byte would be: the form and what its addressing adds.
[[gnu::always_inline]] inline void Compose(const ModeTables& tables, const Packed& form, std::uint8_t modrm,
                                           std::uint8_t sib, OffsetParts* out) {
  const unsigned group = form.bytes[GroupByte];
  const Packed& added = tables.addressed[group * 64u + AddressingSlots[modrm] + ((sib & 7) == 5 ? 1u : 0u)];
  AddRecords(form, added, out);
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

// Shifted(tables, *next) into `out`. Where SSE2 is, a record that is whole
// and not at the longest is moved in one vector add: 1 to the length and the
// prefix count, and 1 to each offset that is not 0.
[[gnu::always_inline]] inline void ShiftInto(const ModeTables& tables, const OffsetParts* next,
                                             OffsetParts* out) {
#if defined(__SSE2__)
  if (!(next->flags & (OffsetInvalid | OffsetCut | OffsetLong)) && next->length != (tables.own ? 255 : 15))
      [[likely]] {
    const __m128i record = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
    // Bytes 0 and 1 (length, prefix count) always; 5, 6, 7 and 9 (ModR/M,
    // SIB, field and immediate offsets) where they are not 0.
    const __m128i always = _mm_setr_epi8(1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i offsets = _mm_setr_epi8(0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0);
    const __m128i moved = _mm_andnot_si128(_mm_cmpeq_epi8(record, _mm_setzero_si128()), offsets);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(record, _mm_or_si128(always, moved)));
    return;
  }
#endif
  *out = Shifted(tables, *next);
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

// Whether an opcode of `map` (0: one byte, 1: 0F) after a prefix of
// `prefixKind` may take forms in `tables`' mode, and whether a ModR/M byte
// follows it.
bool Formed(const ModeTables& tables, unsigned prefixKind, int map, std::uint8_t opcode, bool& modrm,
            bool& memoryOnly) {
  memoryOnly = false;
  if (tables.own) {
    const Widths widths = tables.ownWidths ^ (prefixKind == AddressKind ? AddressIs4 : 0);
    const OpcodeShape shape = map == 0 ? PrimaryShapes[widths][opcode] : EscapeShapes[widths][opcode];
    modrm = (shape >> ModRMRowShift) != 0;
    return !(shape & Special);
  }
  const exact::OpcodeEntry& entry =
      map == 0 ? exact::OneByteEntries.entries[exact::NoPrefix][opcode]
               : (*exact::LegacyEntries[exact::TwoByte])[PrefixSlotOf[prefixKind]][opcode];
  modrm = entry.modrm;
  // Outside 64-bit code, a REX byte is an instruction, and so are C4, C5 and 62
  // before a ModR/M byte whose mod is not 11 (LES, LDS, BOUND): the forms of
  // those classes hold, and the others (VEX and EVEX, whose length the bytes
  // after the forms' decide) are left to PartsOf.
  const bool vexOrEvex =
      entry.kind == exact::Kind::Vex3 || entry.kind == exact::Kind::Vex2 || entry.kind == exact::Kind::Evex;
  memoryOnly = vexOrEvex;
  const bool instruction = entry.kind == exact::Kind::Instruction || entry.kind == exact::Kind::None ||
                           ((entry.kind == exact::Kind::Rex || (vexOrEvex && map == 0)) && tables.bits != 64);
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

// What the addressing of `modrm` adds, after `lead` bytes of prefix, REX and
// escape (the ModR/M byte at lead + 1), to a form of `formClass` (2: a field
// of its own, 1: an immediate), with a SIB base of 5 or not, in the mode's
// address width or, `toggled`, the other.
Packed AddressingAdds(const ModeTables& tables, unsigned lead, unsigned formClass, std::uint8_t modrm,
                      bool base5, bool toggled) {
  const Addressing a = tables.addressing[toggled][modrm];
  const unsigned displacement = a.displacement + (a.base5 && base5 ? 4u : 0u);
  const unsigned modrmAt = lead + 1;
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
  std::memcpy(packed.bytes, bytes, 16);
  return packed;
}

// The group of what the addressing adds to a form after `prefix` prefix bytes
// (0 or 1) and `rexMap` bytes of REX and escape, of `formClass` (see
// AddressingAdds), with a ModR/M byte or not, in the other address width
// where `toggled`.
unsigned GroupOf(bool toggled, unsigned prefix, unsigned rexMap, bool hasModRM, unsigned formClass) {
  return ((toggled ? 2 : 0) + prefix) * 15 + rexMap * 5 + (hasModRM ? 1 + formClass : 0);
}

// Makes the forms of opcode `opcode` of `map` after a prefix of `prefixKind`
// and a REX byte of `rexKind` from PartsOf, and tries each against it with
// every ModR/M byte it stands for, several SIB bytes and REX bytes of the
// kind: a form that disagrees anywhere is left to PartsOf.
void MakeForms(ModeTables& tables, unsigned prefixKind, unsigned rexKind, unsigned map, std::uint8_t opcode,
               bool hasModRM, Packed* forms /* 16 */) {
  const unsigned opcodeBytes = map == 0 ? 1 : 2;
  // The instruction after `rex` (0 or a REX byte), with ModR/M byte `modrm`
  // and `sib` where a SIB byte would be.
  auto decode = [&](std::uint8_t rex, std::uint8_t modrm, std::uint8_t sib) {
    std::uint8_t bytes[Interior]{};
    unsigned at = 0;
    if (prefixKind) bytes[at++] = PrefixBytes[prefixKind];
    if (rex) bytes[at++] = rex;
    if (map == 1) bytes[at++] = EscapeByte;
    bytes[at++] = opcode;
    bytes[at++] = modrm;
    bytes[at] = sib;
    return RecordOf(PartsOf(bytes, Interior, tables.mode));
  };
  // REX bytes of the kind, with R, X and B clear and set.
  static constexpr std::uint8_t rexBytesOf[RexKinds][2] = {{0, 0}, {0x40, 0x47}, {0x48, 0x4F}};
  const std::uint8_t* rexBytes = rexBytesOf[rexKind];
  const std::size_t rexCount = rexKind == 0 ? 1 : 2;
  const unsigned rex = rexKind == 0 ? 0 : 1, prefix = prefixKind == 0 ? 0 : 1;
  const bool toggled = prefixKind == AddressKind;
  Packed undecided{};
  undecided.bytes[FlagsByte] = DecodeMark;
  const unsigned classes = hasModRM ? 16 : 1;
  for (unsigned c = 0; c < classes; ++c) {
    // The form from a ModR/M byte of this class with no displacement: r/m 0.
    const std::uint8_t first =
        static_cast<std::uint8_t>(hasModRM ? ((c & 8) ? 0xC0 : 0) | ((c & 7) << 3) : 0);
    const OffsetParts found = decode(rexBytes[0], first, 0);
    FormKind kind = Whole;
    unsigned group = 0;
    if (found.flags & OffsetInvalid) {
      kind = Invalid;  // group 0: nothing added, and a prefix count of 0
    } else if (found.flags & (OffsetCut | OffsetLong)) {
      kind = Undecided;
    } else {
      const unsigned afterAddress = prefix + rex + opcodeBytes + (found.modrmOffset ? 1 : 0);
      if (found.fieldSize && found.fieldOffset != afterAddress) kind = Undecided;
      if (found.prefixCount != prefix || (found.modrmOffset != 0) != hasModRM) kind = Undecided;
      group = GroupOf(toggled, prefix, rex + map, hasModRM,
                      (found.fieldSize ? 2 : 0) | (found.immediateSize ? 1 : 0));
    }
    Packed packed = undecided;
    if (kind != Undecided) {
      std::memcpy(packed.bytes, &found, 16);
      packed.bytes[GroupByte] = static_cast<std::uint8_t>(group);
    }
    // Every ModR/M byte of the class, with several SIB bytes where there is
    // one, and the REX bytes of the kind.
    for (unsigned m = 0; m < 256 && kind != Undecided; ++m) {
      const std::uint8_t modrm = static_cast<std::uint8_t>(m);
      if (hasModRM && ModRMClasses[modrm] != c) continue;
      const bool sib = tables.addressing[toggled][modrm].sib;
      const std::uint8_t someSibs[] = {0x00, 0x05, 0xFD, 0x27}, noSib[] = {0x00};
      const std::uint8_t* sibs = sib ? someSibs : noSib;
      const std::size_t sibCount = sib ? 4 : 1;
      for (std::size_t r = 0; r < rexCount && kind != Undecided; ++r) {
        for (std::size_t s = 0; s < sibCount; ++s) {
          const OffsetParts expected = decode(rexBytes[r], modrm, sibs[s]);
          OffsetParts filled;
          Compose(tables, packed, modrm, sibs[s], &filled);
          if (!SameRecord(expected, filled)) {
            kind = Undecided;
            break;
          }
        }
      }
      // With no ModR/M byte, the byte after the opcode is no part of it: one
      // of them stands for all.
      if (!hasModRM) break;
    }
    forms[c] = kind == Undecided ? undecided : packed;
  }
  for (unsigned c = classes; c < 16; ++c) forms[c] = forms[0];
}

// Makes `ids` and `records` from the forms, and lets the forms go. A kind of
// addressing stands for every ModR/M and SIB byte of that kind: where what
// they add differs in a group (it never does), its forms are left to PartsOf.
void MakeRecords(ModeTables& tables) {
  // A group's addressing is 16-bit in 16-bit code, or in 32-bit code behind
  // a 67, which toggles it.
  auto narrowIn = [&tables](unsigned group) {
    return group >= ToggledGroups ? tables.bits == 32 : tables.bits == 16;
  };
  auto kindOf = [](bool narrow, std::uint8_t modrm, std::uint8_t sib) {
    return narrow ? AddressingKindOf<true>(modrm, sib) : AddressingKindOf<false>(modrm, sib);
  };
  // A slot of each kind in each width (that of the first ModR/M and SIB
  // bytes of it; kind 0 where none is), and the groups whose slots of a kind
  // all add alike.
  std::array<std::array<unsigned, AddressingKinds>, 2> slotOf{};  // [narrow][kind]
  for (const bool narrow : {false, true}) {
    std::array<bool, AddressingKinds> seen{};
    for (unsigned modrm = 0; modrm < 256; ++modrm) {
      for (std::uint8_t sib : {std::uint8_t{0}, std::uint8_t{5}}) {
        const unsigned kind = kindOf(narrow, static_cast<std::uint8_t>(modrm), sib);
        if (!seen[kind]) slotOf[narrow][kind] = AddressingSlots[modrm] + (sib == 5 ? 1u : 0u);
        seen[kind] = true;
      }
    }
  }
  std::array<bool, AddressingGroups> alike{};
  for (unsigned group = 0; group < AddressingGroups; ++group) {
    alike[group] = true;
    const bool narrow = narrowIn(group);
    for (unsigned modrm = 0; modrm < 256; ++modrm) {
      for (std::uint8_t sib : {std::uint8_t{0}, std::uint8_t{5}}) {
        const Packed& added = tables.addressed[group * 64 + AddressingSlots[modrm] + (sib == 5 ? 1u : 0u)];
        const Packed& standing =
            tables.addressed[group * 64 +
                             slotOf[narrow][kindOf(narrow, static_cast<std::uint8_t>(modrm), sib)]];
        if (std::memcmp(added.bytes, standing.bytes, 16) != 0) alike[group] = false;
      }
    }
  }
  // Block 0: PartsOf decides, whatever the kind.
  Packed undecided{};
  undecided.bytes[FlagsByte] = DecodeMark;
  tables.records.assign(AddressingKinds, undecided);
  // One more, never named: a path may read the ids in pairs of 16 bits.
  tables.ids.assign(tables.forms.size() + 1, 0);
  std::vector<std::size_t> order(tables.forms.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto bytesOf = [&](std::size_t i) {
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), tables.forms[i].bytes, 16);
    return bytes;
  };
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return bytesOf(a) < bytesOf(b); });
  std::array<std::uint8_t, 16> last{};
  std::uint16_t lastId = 0;
  bool any = false;
  for (std::size_t i : order) {
    const Packed& form = tables.forms[i];
    if ((form.bytes[FlagsByte] & DecodeMark) || !alike[form.bytes[GroupByte]]) continue;
    const std::array<std::uint8_t, 16> bytes = bytesOf(i);
    if (!any || bytes != last) {
      // 16 bits of block number are plenty: the forms differ in a few thousand ways.
      if (tables.records.size() / AddressingKinds > 0xFFFF) continue;
      lastId = static_cast<std::uint16_t>(tables.records.size() / AddressingKinds);
      const unsigned group = form.bytes[GroupByte];
      for (unsigned kind = 0; kind < AddressingKinds; ++kind) {
        const Packed& added = tables.addressed[group * 64u + slotOf[narrowIn(group)][kind]];
        Packed sum;
        for (int b = 0; b < 16; ++b) sum.bytes[b] = static_cast<std::uint8_t>(form.bytes[b] + added.bytes[b]);
        tables.records.push_back(sum);
      }
      last = bytes;
      any = true;
    }
    tables.ids[i] = lastId;
  }
  tables.forms.clear();
  tables.forms.shrink_to_fit();
}

std::unique_ptr<ModeTables> MakeTables(Mode mode) {
  auto tables = std::make_unique<ModeTables>();
  tables->mode = mode;
  tables->own = OwnWidth(mode) != 0;
  tables->bits = tables->own ? OwnWidth(mode) * 8 : ExactBits(mode);
  tables->ownWidths = tables->own ? DefaultWidths(OwnWidth(mode)) : 0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    bool shifts = false;
    if (tables->own) {
      const OpcodeShape shape = PrimaryShapes[0][byte];
      shifts = (shape & Prefix) && (shape >> ToggleShift) == 0;
    } else {
      shifts = byte == 0x26 || byte == 0x2E || byte == 0x36 || byte == 0x3E || byte == 0x64 || byte == 0x65;
    }
    tables->shifts[byte] = shifts;
    tables->addressing[0][byte] = AddressingOf(static_cast<std::uint8_t>(byte), tables->bits);
    tables->addressing[1][byte] = AddressingOf(static_cast<std::uint8_t>(byte), tables->bits == 32 ? 16 : 32);
  }
  Packed undecided{};
  undecided.bytes[FlagsByte] = DecodeMark;
  const unsigned prefixKinds = tables->own ? OwnPrefixKinds : PrefixKinds;
  tables->forms.assign(
      std::size_t{prefixKinds} * (tables->bits == 64 && !tables->own ? RexKinds : 1) * 2 * 256 * 16,
      undecided);
  tables->addressed.fill(Packed{});
  for (const bool toggled : {false, true}) {
    for (unsigned prefix = 0; prefix < 2; ++prefix) {
      for (unsigned rexMap = 0; rexMap < 3; ++rexMap) {
        for (unsigned selector = 0; selector < 5; ++selector) {
          const unsigned group = GroupOf(toggled, prefix, rexMap, selector != 0, selector - 1);
          for (unsigned modrm = 0; modrm < 256; ++modrm) {
            for (unsigned base5 = 0; base5 < 2; ++base5) {
              Packed& added = tables->addressed[group * 64 + AddressingSlots[modrm] + base5];
              if (selector != 0) {
                added = AddressingAdds(*tables, prefix + rexMap, selector - 1,
                                       static_cast<std::uint8_t>(modrm), base5 != 0, toggled);
              }
              // The prefix count that the sum holds.
              added.bytes[GroupByte] = static_cast<std::uint8_t>(prefix - group);
            }
          }
        }
      }
    }
  }
  const unsigned rexKinds = tables->bits == 64 && !tables->own ? RexKinds : 1;
  // The forms are added as the bytes of the record lie in memory, and read at
  // an offset as one little-endian word: elsewhere every offset is decoded.
  constexpr bool little = std::endian::native == std::endian::little;
  for (unsigned prefixKind = 0; prefixKind < (little ? prefixKinds : 0); ++prefixKind) {
    for (unsigned rexKind = 0; rexKind < rexKinds; ++rexKind) {
      for (unsigned map = 0; map < 2; ++map) {
        for (unsigned opcode = 0; opcode < 256; ++opcode) {
          bool hasModRM = false, memoryOnly = false;
          if (!Formed(*tables, prefixKind, static_cast<int>(map), static_cast<std::uint8_t>(opcode), hasModRM,
                      memoryOnly))
            continue;
          Packed* forms = &tables->forms[(((prefixKind * rexKinds + rexKind) * 2 + map) * 256 + opcode) * 16];
          MakeForms(*tables, prefixKind, rexKind, map, static_cast<std::uint8_t>(opcode), hasModRM, forms);
          if (memoryOnly) std::fill(forms + 8, forms + 16, undecided);
        }
      }
    }
  }
  MakeRecords(*tables);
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
// run at every offset of it. Only the offsets that PartsOf decides are taken:
// the bytes between one and the last taken are read up to the first that is
// no prefix, so each byte is read about once however the offsets fall.
class PrefixRun {
 public:
  PrefixRun(const ModeTables& tables, const std::uint8_t* code, std::size_t count)
      : tables_(tables), code_(code), count_(count), last_(count), end_(count) {}

  // Takes an offset before the last one taken.
  void Take(std::size_t offset) {
    // The run from the next offset on: up to a byte before the last offset
    // taken that is no prefix, or joined to the run from there.
    std::size_t next = offset + 1;
    Widths toggles = 0;
    for (; next < last_; ++next) {
      const OpcodeShape between = PrimaryShapes[0][code_[next]];
      if (!(between & Prefix)) break;
      toggles ^= (between >> ToggleShift) & 3;
    }
    if (next < last_) {
      if (end_ != next) known_ = 0;
      end_ = next;
      toggles_ = toggles;
    } else {
      toggles_ ^= toggles;
    }
    last_ = offset;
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
  std::size_t last_;           // the last offset taken; count_ before the first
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

// The indexes that FillRecords takes for an offset with a prefix of kind
// `prefixKind` (0: none), from the bytes after it that `word` holds, as a
// little-endian word: that of its form (by prefix, REX kind, map, opcode and
// ModR/M class), and the kind of its addressing (in 16-bit addressing where
// `Narrow`).
template <bool Rex, bool Narrow>
[[gnu::always_inline]] inline void IndexAfterPrefix(unsigned prefixKind, std::uint64_t word,
                                                    std::uint32_t& index, std::uint8_t& kind) {
  // 0 for no REX byte, 1 for one without W, 2 for one with W.
  unsigned rexKind = 0;
  if constexpr (Rex) {
    rexKind = RexKindOf[word & 0xFF];
    word >>= rexKind ? 8 : 0;
  }
  const unsigned map = (word & 0xFF) == EscapeByte ? 1u : 0u;
  word >>= 8 * map;
  const auto opcode = static_cast<std::uint8_t>(word);
  const auto modrm = static_cast<std::uint8_t>(word >> 8);
  const auto sib = static_cast<std::uint8_t>(word >> 16);
  index =
      (((prefixKind * (Rex ? RexKinds : 1) + rexKind) * 2 + map) * 256 + opcode) * 16 + ModRMClasses[modrm];
  kind = static_cast<std::uint8_t>(AddressingKindOf<Narrow>(modrm, sib));
}

// The same for the offset whose bytes `word` holds: a legacy prefix of the
// forms, or none, and what follows it.
template <bool Rex, bool Narrow>
[[gnu::always_inline]] inline void IndexOne(std::uint64_t word, std::uint32_t& index, std::uint8_t& kind) {
  // 0 for no legacy prefix, else that of 66, F3, F2, F0 or a segment.
  const unsigned prefixKind = PrefixKindOf[word & 0xFF];
  IndexAfterPrefix<Rex, Narrow>(prefixKind, prefixKind ? word >> 8 : word, index, kind);
}

// In the own tables, the same for an offset whose first byte is 67: what
// follows it, read in the other address width (16-bit addressing in 32-bit
// code where `Narrow` is false).
template <bool Narrow>
[[gnu::always_inline]] inline void IndexAddressPrefixed(std::uint64_t word, std::uint32_t& index,
                                                        std::uint8_t& kind) {
  IndexAfterPrefix<false, !Narrow>(AddressKind, word >> 8, index, kind);
}

// The offsets among the `n` from `at` (n at most 64) whose byte is 67, as the
// bits of a mask.
inline std::uint64_t AddressPrefixes(const std::uint8_t* at, std::size_t n) {
  std::uint64_t found = 0;
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i prefix = _mm_set1_epi8(static_cast<char>(AddressSizePrefix));
  for (; k + 16 <= n; k += 16) {
    const __m128i equal = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k)), prefix);
    found |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(equal))} << k;
  }
#endif
  for (; k < n; ++k) found |= std::uint64_t{at[k] == AddressSizePrefix} << k;
  return found;
}

#if defined(__SSE2__)
// The indexes that FillRecords takes for sixteen offsets from `at`, found in
// the lanes of SSE2 registers as IndexOne finds them for one. Reads 21 bytes
// from `at`.
template <bool Rex, bool Narrow>
[[gnu::always_inline]] inline void IndexSixteen(const std::uint8_t* at, std::uint32_t* index,
                                                std::uint8_t* kind) {
  auto load = [at](int from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + from)); };
  auto bytes = [](int value) { return _mm_set1_epi8(static_cast<char>(value)); };
  // mask ? a : b, lane by lane.
  auto pick = [](__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  };
  const __m128i b0 = load(0), b1 = load(1), b2 = load(2), b3 = load(3), b4 = load(4);
  const __m128i is66 = _mm_cmpeq_epi8(b0, bytes(0x66)), isF3 = _mm_cmpeq_epi8(b0, bytes(0xF3)),
                isF2 = _mm_cmpeq_epi8(b0, bytes(0xF2)), isF0 = _mm_cmpeq_epi8(b0, bytes(0xF0));
  // The segment prefixes: 26, 2E, 36 and 3E (001xx110), 64 and 65.
  const __m128i isSegment = _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(b0, bytes(0xE7)), bytes(0x26)),
                                         _mm_cmpeq_epi8(_mm_and_si128(b0, bytes(0xFE)), bytes(0x64)));
  const __m128i prefix =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(is66, isF3), _mm_or_si128(isF2, isF0)), isSegment);
  const __m128i prefixKind =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_and_si128(is66, bytes(1)), _mm_and_si128(isF3, bytes(2))),
                                _mm_or_si128(_mm_and_si128(isF2, bytes(3)), _mm_and_si128(isF0, bytes(4)))),
                   _mm_and_si128(isSegment, bytes(SegmentKind)));
  // The bytes after the prefix, where there is one.
  __m128i c1 = pick(prefix, b1, b0), c2 = pick(prefix, b2, b1), c3 = pick(prefix, b3, b2),
          c4 = pick(prefix, b4, b3);
  __m128i kinds = prefixKind;
  if constexpr (Rex) {
    const __m128i c5 = pick(prefix, load(5), b4);
    const __m128i rex = _mm_cmpeq_epi8(_mm_and_si128(c1, bytes(0xF0)), bytes(0x40));
    const __m128i w = _mm_cmpeq_epi8(_mm_and_si128(c1, bytes(0x08)), bytes(0x08));
    const __m128i rexKind = _mm_and_si128(rex, _mm_sub_epi8(bytes(1), w));  // 1, or 2 with W
    kinds = _mm_add_epi8(_mm_add_epi8(prefixKind, _mm_add_epi8(prefixKind, prefixKind)), rexKind);
    c1 = pick(rex, c2, c1);
    c2 = pick(rex, c3, c2);
    c3 = pick(rex, c4, c3);
    c4 = pick(rex, c5, c4);
  }
  const __m128i escape = _mm_cmpeq_epi8(c1, bytes(EscapeByte));
  const __m128i opcode = pick(escape, c2, c1), modrm = pick(escape, c3, c2), sib = pick(escape, c4, c3);
  const __m128i highKinds = _mm_add_epi8(_mm_add_epi8(kinds, kinds), _mm_and_si128(escape, bytes(1)));
  // The ModR/M class: reg, and 8 where mod is 11.
  const __m128i modrmClass =
      _mm_or_si128(_mm_and_si128(_mm_srli_epi16(modrm, 3), bytes(7)),
                   _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(modrm, bytes(0xC0)), bytes(0xC0)), bytes(8)));
  // opcode * 16 + class, in 16-bit lanes.
  const __m128i lowBytes = _mm_unpacklo_epi8(modrmClass, opcode),
                highBytes = _mm_unpackhi_epi8(modrmClass, opcode);
  const __m128i nibble = _mm_set1_epi16(0x000F);
  const __m128i lows[2] = {_mm_or_si128(_mm_srli_epi16(lowBytes, 4), _mm_and_si128(lowBytes, nibble)),
                           _mm_or_si128(_mm_srli_epi16(highBytes, 4), _mm_and_si128(highBytes, nibble))};
  // high * 4096 + low, in 32-bit lanes.
  const __m128i zero = _mm_setzero_si128();
  const __m128i highs[2] = {_mm_unpacklo_epi8(highKinds, zero), _mm_unpackhi_epi8(highKinds, zero)};
  for (int half = 0; half < 2; ++half) {
    const __m128i shifted = _mm_slli_epi16(highs[half], 12), over = _mm_srli_epi16(highs[half], 4);
    const __m128i joined = _mm_or_si128(lows[half], shifted);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index + 8 * half), _mm_unpacklo_epi16(joined, over));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index + 8 * half + 4), _mm_unpackhi_epi16(joined, over));
  }
  // AddressingKindOf<Narrow>(modrm, sib).
  const __m128i mod = _mm_and_si128(modrm, bytes(0xC0)), rm = _mm_and_si128(modrm, bytes(7));
  const __m128i mod0 = _mm_cmpeq_epi8(mod, _mm_setzero_si128()), mod1 = _mm_cmpeq_epi8(mod, bytes(0x40)),
                mod2 = _mm_cmpeq_epi8(mod, bytes(0x80));
  __m128i addressing;
  if constexpr (Narrow) {
    const __m128i full = _mm_or_si128(mod2, _mm_and_si128(mod0, _mm_cmpeq_epi8(rm, bytes(6))));
    addressing = _mm_or_si128(_mm_and_si128(mod1, bytes(2)), _mm_and_si128(full, bytes(4)));
  } else {
    const __m128i memory = _mm_or_si128(mod0, _mm_or_si128(mod1, mod2));
    const __m128i rm4 = _mm_cmpeq_epi8(rm, bytes(4));
    const __m128i base5 = _mm_cmpeq_epi8(_mm_and_si128(sib, bytes(7)), bytes(5));
    const __m128i rm5 = _mm_or_si128(_mm_cmpeq_epi8(rm, bytes(5)), _mm_and_si128(rm4, base5));
    const __m128i full = _mm_or_si128(mod2, _mm_and_si128(mod0, rm5));
    addressing = _mm_or_si128(_mm_and_si128(_mm_and_si128(memory, rm4), bytes(1)),
                              _mm_or_si128(_mm_and_si128(mod1, bytes(2)), _mm_and_si128(full, bytes(4))));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(kind), addressing);
}
#endif

// The indexes of the `n` offsets from `at` (n at most 64; where it is 64,
// every path's PartsIndex gives the same): each one's form and the kind of its
// addressing.
template <bool Rex, bool Narrow>
void IndexBlock(const std::uint8_t* at, std::size_t n, std::uint32_t* formAt, std::uint8_t* kindAt) {
  std::size_t k = 0;
#if defined(__SSE2__)
  // Sixteen offsets at a time (reading 21 bytes from the first).
  for (; k + 16 <= n; k += 16) IndexSixteen<Rex, Narrow>(at + k, formAt + k, kindAt + k);
#endif
  for (; k < n; ++k) {
    // The bytes from the offset on, as one little-endian word (MakeTables
    // makes no form elsewhere).
    std::uint64_t word;
    std::memcpy(&word, at + k, 8);
    IndexOne<Rex, Narrow>(word, formAt[k], kindAt[k]);
  }
}

// The legacy prefixes of the exact tables: 66, 67, F0, F2, F3 and the segments.
constexpr std::array<bool, 256> LegacyPrefixes = [] {
  std::array<bool, 256> prefixes{};
  for (unsigned byte = 0; byte < 256; ++byte)
    prefixes[byte] = exact::OneByteEntries.entries[exact::NoPrefix][byte].kind == exact::Kind::Prefix;
  return prefixes;
}();

// Whether a byte may begin VEX, EVEX or XOP: C4, C5, 62 or 8F.
constexpr std::array<bool, 256> VectorLeads = [] {
  std::array<bool, 256> leads{};
  leads[0xC4] = leads[0xC5] = leads[0x62] = leads[0x8F] = true;
  return leads;
}();

// In the exact tables, the record of the VEX, EVEX or XOP instruction at
// `code`, with 15 bytes to be read, filled by the exact decoding's own
// reading of them (exact_vector_read.h) directly. Its C4, C5, 62 or 8F is
// the first byte, or the second after a 67, which halves the address width,
// or after a 66, F2, F3, F0 or REX byte, which makes it invalid. False where
// the lead byte begins a legacy instruction, which PartsOf reads.
template <int Bits>
[[gnu::always_inline]] inline bool VectorRecord(const std::uint8_t* code, OffsetParts* out) {
  OffsetParts record{};
  record.operandWidth = Bits == 16 ? 2 : 4;
  record.addressWidth = static_cast<std::uint8_t>(Bits / 8);
  unsigned lead = 0;
  bool refused = false, address16 = Bits == 16;
  if (!VectorLeads[code[0]]) {
    lead = 1;
    record.prefixCount = 1;
    if (code[0] == 0x67) {
      address16 = Bits == 32;
      record.addressWidth = Bits == 32 ? 2 : 4;
    } else {
      refused = true;
    }
  }
  const unsigned found = ReadVector<Bits, false>(code, lead, 15, refused, address16, record);
  if (found == VectorElsewhere) return false;
  if (found == VectorInvalid) {
    record = OffsetParts{};
    record.flags = OffsetInvalid;
  }
  *out = record;
  return true;
}

// The record at `at`, whose form PartsOf decides, once every record after it
// is written.
template <bool Rex, bool Own, bool Narrow>
[[gnu::always_inline]] inline void DecideOne(const ModeTables& tables, const std::uint8_t* code,
                                             std::size_t count, std::size_t at, PrefixRun& run,
                                             OffsetParts* here) {
  const std::uint8_t first = code[at];
  if constexpr (!Own) {
    // VEX, EVEX and XOP, a few in every thousand offsets of any bytes.
    // And behind one prefix, where they are rarer still but as costly.
    constexpr int Bits = Rex ? 64 : Narrow ? 16 : 32;
    const bool leads =
        VectorLeads[first] ||
        (VectorLeads[code[at + 1]] && (RefusesVector(first) || first == 0x67 || (Rex && RexKindOf[first])));
    if (leads && VectorRecord<Bits>(code + at, here)) return;
  }
  if constexpr (Rex) {
    // A REX byte that a legacy prefix or another REX byte voids only moves
    // the parts: the record after it, one byte on.
    if (RexKindOf[first] && (RexKindOf[code[at + 1]] || LegacyPrefixes[code[at + 1]])) {
      ShiftInto(tables, here + 1, here);
      return;
    }
  }
  if (tables.shifts[first]) {
    ShiftInto(tables, here + 1, here);
    return;
  }
  if (PrefixKindOf[first] || (Own && first == AddressSizePrefix)) {
    // In the exact tables, a prefix again: the record after it, one
    // byte on (in the own tables, 66 toggles the width back).
    if (!Own && code[at + 1] == first) {
      ShiftInto(tables, here + 1, here);
      return;
    }
    // A prefix of the forms before a segment prefix (as in the padding
    // 66 2E 0F 1F 84 ...): the record of the prefix and what follows the
    // segment prefix, one byte on.
    if (tables.shifts[code[at + 1]]) {
      std::uint64_t word;
      std::memcpy(&word, code + at + 2, 8);
      word = (word << 8) | first;
      std::uint32_t index;
      std::uint8_t kind;
      if (Own && first == AddressSizePrefix) {
        IndexAddressPrefixed<Narrow>(word, index, kind);
      } else {
        IndexOne<Rex, Narrow>(word, index, kind);
      }
      if (const unsigned inner = tables.ids[index]) {
        OffsetParts joined;
        std::memcpy(&joined, &tables.records[inner * AddressingKinds + kind], sizeof joined);
        ShiftInto(tables, &joined, here);
        return;
      }
    }
  }
  if constexpr (Own) run.Take(at);
  *here = Decoded(tables, code, count, at, run);
}

// Every record, for the exact tables of 64-bit code (`Rex`), the own tables
// (`Own`), or the exact tables of 16- and 32-bit code, in 16-bit addressing
// where `Narrow`; the blocks' indexes from `index` where it is given.
template <bool Rex, bool Own, bool Narrow>
void FillRecords(const ModeTables& tables, PartsIndex index, const std::uint8_t* code, std::size_t count,
                 OffsetParts* records) {
  PrefixRun run(tables, code, count);
  std::size_t i = count;
  // The last offsets, where the end may cut an instruction short.
  while (i > 0 && count - (i - 1) < Interior) {
    --i;
    if constexpr (Own) run.Take(i);
    records[i] = Decoded(tables, code, count, i, run);
  }
  // The rest in blocks: first the indexes of every offset's form and
  // addressing, which depend on its bytes alone; then the records, from the
  // last offset to the first (a segment prefix takes the record after it).
  // Apart, the two steps' chains of loads overlap from offset to offset. A
  // full block reads 69 bytes from its first offset, there before the last 15.
  alignas(64) std::uint32_t formAt[PartsBlock];
  alignas(64) std::uint8_t kindAt[PartsBlock];
  // Held here, where the stores to the records cannot be taken to change them.
  const std::uint16_t* const ids = tables.ids.data();
  const Packed* const blocks = tables.records.data();
  while (i > 0) {
    const std::size_t n = i < PartsBlock ? i : PartsBlock, low = i - n;
    if (index && n == PartsBlock) {
      index(code + low, Rex, Narrow, formAt, kindAt);
    } else {
      IndexBlock<Rex, Narrow>(code + low, n, formAt, kindAt);
    }
    if constexpr (Own) {
      // The offsets that begin with 67, read again behind it (the paths'
      // indexes are the exact tables', which leave 67 to PartsOf).
      for (std::uint64_t found = AddressPrefixes(code + low, n); found != 0; found &= found - 1) {
        const unsigned j = static_cast<unsigned>(std::countr_zero(found));
        std::uint64_t word;
        std::memcpy(&word, code + low + j, 8);
        IndexAddressPrefixed<Narrow>(word, formAt[j], kindAt[j]);
      }
    }
#if defined(__SSE2__)
    if constexpr (Own) {
      // In the own tables, where PartsOf decides about one offset in 540 of
      // any bytes, every record of the block is copied from the tables first,
      // with no branch, and the offsets PartsOf decides (whose records copied
      // carry DecodeMark) written again after, from the last to the first,
      // only in a block that has one. In the exact tables, with VEX, EVEX and
      // XOP in most blocks of any bytes, the branch at each offset is faster.
      __m128i marks = _mm_setzero_si128();
      OffsetParts* const out = records + low;
      auto copy = [&](std::size_t at) {
        const __m128i record = _mm_load_si128(
            reinterpret_cast<const __m128i*>(blocks[ids[formAt[at]] * AddressingKinds + kindAt[at]].bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), record);
        marks = _mm_or_si128(marks, record);
      };
      // Four at a time: the loop's own instructions are a fair part of the few
      // each offset takes.
      std::size_t k = n;
      for (; k >= 4; k -= 4) {
        copy(k - 1);
        copy(k - 2);
        copy(k - 3);
        copy(k - 4);
      }
      while (k > 0) copy(--k);
      if ((_mm_movemask_epi8(marks) >> FlagsByte) & 1) [[unlikely]] {
        for (std::size_t j = n; j-- > 0;) {
          if (ids[formAt[j]] == 0)
            DecideOne<Rex, Own, Narrow>(tables, code, count, low + j, run, records + low + j);
        }
      }
      i = low;
      continue;
    }
#endif
    for (std::size_t j = n; j-- > 0;) {
      const unsigned id = ids[formAt[j]];
      if (id == 0) [[unlikely]] {
        DecideOne<Rex, Own, Narrow>(tables, code, count, low + j, run, records + low + j);
        continue;
      }
      CopyRecord(blocks[id * AddressingKinds + kindAt[j]], records + low + j);
    }
    i = low;
  }
}

// Every record, with the blocks' indexes from `index` where it is given.
void FillAll(const ModeTables& tables, PartsIndex index, const std::uint8_t* code, std::size_t count,
             OffsetParts* records) {
  if (tables.own) {
    if (tables.bits == 16) {
      FillRecords<false, true, true>(tables, index, code, count, records);
    } else {
      FillRecords<false, true, false>(tables, index, code, count, records);
    }
  } else if (tables.bits == 64) {
    FillRecords<true, false, false>(tables, index, code, count, records);
  } else if (tables.bits == 16) {
    FillRecords<false, false, true>(tables, index, code, count, records);
  } else {
    FillRecords<false, false, false>(tables, index, code, count, records);
  }
}

}  // namespace
}  // namespace internal

namespace internal {

void PartsIndexPortably(const std::uint8_t* code, bool rex, bool narrow, std::uint32_t* formAt,
                        std::uint8_t* kindAt) {
  if (rex) {
    IndexBlock<true, false>(code, PartsBlock, formAt, kindAt);
  } else if (narrow) {
    IndexBlock<false, true>(code, PartsBlock, formAt, kindAt);
  } else {
    IndexBlock<false, false>(code, PartsBlock, formAt, kindAt);
  }
}

bool PartsAtEveryOffsetAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count, Mode mode,
                             OffsetParts* records) {
  if (!ValidMode(mode) || !path.runsHere()) return false;
  if (count == 0) return true;
  FillAll(TablesOf(mode), path.partsIndex, code, count, records);
  return true;
}

}  // namespace internal

bool PartsAtEveryOffset(const std::uint8_t* code, std::size_t count, Mode mode, OffsetParts* records) {
  if (!internal::ValidMode(mode)) return false;
  if (count == 0) return true;
  internal::FillAll(internal::TablesOf(mode), internal::ChosenPath().partsIndex, code, count, records);
  return true;
}

}  // namespace opwalk
