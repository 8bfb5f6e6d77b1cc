// The exact tables on the portable path: the walk in eight lanes, as the own
// tables' portable walk goes (walk_portable.cc), each step read quickly
// (walk_exact.h); and the length at every offset, eight offsets at a time in
// the byte lanes of a word, as the own tables' portable lengths go, from lane
// tables derived from the exact tables' vector form (walk_exact.h).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "lanes.h"
#include "walk_exact.h"
#include "walk_paths.h"

namespace opwalk::internal {
namespace {

// The walk's step at `code`: the instruction's length, or 1 over an invalid byte.
template <int Bits>
inline std::size_t Step(const std::uint8_t* code) {
  const unsigned length = ExactLengthOf<Bits>(code);
  return length != 0 ? length : 1;
}

template <int Bits>
const std::uint8_t* WalkSerially(const std::uint8_t* cursor, const std::uint8_t* limit) {
  while (cursor < limit) cursor += Step<Bits>(cursor);
  return cursor;
}

// ---- Walking in lanes --------------------------------------------------------
//
// As in walk_portable.cc: a stretch is cut into lanes, the first walked from
// its true start and the others from their first byte, all at once; the true
// walk then enters each lane where the previous one ended and steps on until
// it meets one of the lane's first boundaries, from where both are the same
// walk. An exact instruction is at most 15 bytes long, so no lane gives up.

constexpr std::ptrdiff_t Lanes = 8;
constexpr std::ptrdiff_t LaneMinimum = 512;  // bytes; shorter stretches walk serially
constexpr std::size_t Remembered = 64;       // boundaries kept per later lane

template <int Bits>
const std::uint8_t* WalkInLanes(const std::uint8_t* start, const std::uint8_t* limit) {
  if (limit - start < LaneMinimum * Lanes) return WalkSerially<Bits>(start, limit);
  const std::ptrdiff_t laneBytes = (limit - start) / Lanes;
  const std::uint8_t* cursor[Lanes];
  const std::uint8_t* laneEnd[Lanes];
  for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) {
    cursor[lane] = start + lane * laneBytes;
    laneEnd[lane] = lane + 1 < Lanes ? cursor[lane] + laneBytes : limit;
  }
  auto allWalking = [&] {
    bool all = true;
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) all &= cursor[lane] < laneEnd[lane];
    return all;
  };

  const std::uint8_t* boundaries[Lanes - 1][Remembered];
  std::size_t remembered = 0;
  for (; remembered < Remembered && allWalking(); ++remembered) {
    for (std::ptrdiff_t lane = 1; lane < Lanes; ++lane) boundaries[lane - 1][remembered] = cursor[lane];
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) cursor[lane] += Step<Bits>(cursor[lane]);
  }
  while (allWalking()) {
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) cursor[lane] += Step<Bits>(cursor[lane]);
  }
  for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane)
    cursor[lane] = WalkSerially<Bits>(cursor[lane], laneEnd[lane]);

  const std::uint8_t* truth = cursor[0];
  for (std::ptrdiff_t lane = 1; lane < Lanes; ++lane) {
    const std::uint8_t* const* known = boundaries[lane - 1];
    std::size_t next = 0;
    bool met = false;
    while (truth < laneEnd[lane]) {
      while (next < remembered && known[next] < truth) ++next;
      if (next == remembered) break;
      if (known[next] == truth) {
        met = true;
        break;
      }
      truth += Step<Bits>(truth);
    }
    truth = met ? cursor[lane] : WalkSerially<Bits>(truth, laneEnd[lane]);
  }
  return truth;
}

}  // namespace

// ---- The length at every offset ---------------------------------------------
//
// As the own tables' portable path measures them (walk_portable.cc): most
// offsets eight at a time, one byte lane each in a 64-bit word, with no
// branch. Each offset is taken as an opcode with no prefix, of the one-byte
// map or, after the escape 0F, of the 0F map: a lookup of the opcode byte
// gives its row, and a lookup of the row by the ModR/M byte's mod and reg (the
// groups' forms differ by reg) its entry, the bytes of the opcode, the
// immediate and the fields in the mode's default widths; a lookup of the
// ModR/M byte gives the bytes it brings. Two kinds of offset are left over,
// marked in bitmaps and measured after the rest of their block: the shapes the
// lanes leave out (VEX, EVEX, XOP, 3DNow!, 0F 38 and 0F 3A, the forms whose
// registers are checked or whose r/m picks the instruction), read by
// ExactLengthOf, and the prefixes. The blocks are taken from the end of the
// code backwards, and the prefixes of a block last, backwards, so that each
// run of prefixes is met from its end: the opcode at r, after a run ending
// before it, is read once, in the operand width that 66 and the last REX's W
// set and under the mandatory prefix 66 after 0F, and each prefix of the run
// takes that length plus its own bytes; past 15 bytes, none. A lone REX
// prefix, the most common run in 64-bit code, is measured in the lanes
// instead, from the length they measured after it. Every other
// prefix but the segments (LOCK, 67, F2 or F3 before 0F) and a run before a
// shape the lanes leave out are read by ExactLengthOf. The offsets near the
// end, where an instruction may run past `count`, are read bounded.

namespace {

using namespace exactvector;

// Each opcode's entries, one per ModR/M mod and reg (the groups' forms differ
// by reg), come in rows, and few opcodes differ: a lookup of the opcode byte
// in its map gives its row, and a lookup of the row by mod * 8 + reg its
// entry. Each map's row of an opcode with no ModR/M byte holds one entry 32
// times.
constexpr int MaxRows = 128;

template <int Maps>
struct RowTables {
  std::uint8_t rowOf[Maps][256]{};   // [map][opcode byte]
  std::uint8_t rows[MaxRows][32]{};  // [row][mod * 8 + reg]
  bool ok = true;
};

// The opcode's form (exactvector's) for a ModR/M mod and reg, or its entry's
// OpAsk or OpInvalid.
struct Form {
  unsigned opcode, form;
};
constexpr Form FormOf(const exactvector::Tables& t, int map, unsigned byte, unsigned modReg) {
  const unsigned opcode = t.opcode[map][byte];
  const bool mod3 = modReg >= 24;
  const unsigned slot = opcode & OpSlot;
  return {opcode, slot != 0 ? t.group[slot * 16 + (mod3 ? 8 : 0) + (modReg & 7)]
                  : mod3    ? t.register_[map][byte]
                            : t.memory[map][byte]};
}

// The tables of `Maps` maps, of exactvector's maps `maps`, from each entry's
// `entry(map, byte, modReg)`, which leaves `ok` unset where it does not fit.
template <int Maps, class Entry>
constexpr RowTables<Maps> DeriveRows(const int (&maps)[Maps], Entry entry) {
  RowTables<Maps> tables;
  int count = 0;
  std::uint32_t keys[MaxRows] = {};  // a hash of each row: most rows differ in it
  for (int map = 0; map < Maps; ++map) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      std::uint8_t row[32] = {};
      std::uint32_t key = 0;
      for (unsigned modReg = 0; modReg < 32; ++modReg) {
        row[modReg] = entry(maps[map], byte, modReg, tables.ok);
        key = key * 0x9E3779B1u + row[modReg];
      }
      int found = 0;
      for (; found < count; ++found) {
        if (keys[found] != key) continue;
        int same = 0;
        while (same < 32 && tables.rows[found][same] == row[same]) ++same;
        if (same == 32) break;
      }
      if (found == count) {
        if (count == MaxRows) {
          tables.ok = false;
          return tables;
        }
        for (int i = 0; i < 32; ++i) tables.rows[count][i] = row[i];
        keys[count] = key;
        ++count;
      }
      tables.rowOf[map][byte] = static_cast<std::uint8_t>(found);
    }
  }
  return tables;
}

// An opcode's lane entry, of the one-byte map or of 0F with no mandatory prefix:
//   bits 0-3  the bytes of the opcode, its immediate and its fields, in the
//             mode's default widths
//   bit 4     a ModR/M byte follows
//   bit 5     invalid
//   bit 6     left out of the lanes: read by ExactLengthOf
//   bit 7     a prefix
constexpr unsigned LaneBytes = 0x0F, LaneModRM = 0x10, LaneInvalid = 0x20, LaneAsk = 0x40, LanePrefix = 0x80;

constexpr RowTables<2> DeriveLaneRows(int bits) {
  const exactvector::Tables& t = bits == 64 ? Vector64 : bits == 32 ? Vector32 : Vector16;
  return DeriveRows<2>({0, 1}, [&t, bits](int map, unsigned byte, unsigned modReg, bool& ok) -> std::uint8_t {
    if (map == 0 && t.prefix[byte] != 0) return LanePrefix;
    const auto [opcode, form] = FormOf(t, map, byte, modReg);
    if ((opcode & OpAsk) || (!(opcode & OpInvalid) && (form & FormAskIt))) return LaneAsk;
    if ((opcode & OpInvalid) || (form & FormInvalid)) return LaneInvalid;
    const unsigned bytes =
        1u + static_cast<unsigned>(map) + (form & FormFixed) + ((form & FormFull) && bits != 16 ? 2 : 0);
    if (bytes > LaneBytes) ok = false;
    return static_cast<std::uint8_t>(bytes | ((opcode & OpModRM) ? LaneModRM : 0));
  });
}

// An opcode's entry after prefixes, of the one-byte map, of 0F with no
// mandatory prefix, or of 0F under 66:
//   bits 0-3  the bytes of the opcode, its immediate and its fields where
//             the operand width is 2; 0 where it is invalid
//   bit 4     a ModR/M byte follows
//   bit 5     its immediate grows by 2 where the operand width is 4 or 8
//   bit 6     and by 4 more where it is 8
//   bit 7     left out: read by ExactLengthOf (a prefix too)
constexpr unsigned AfterBytes = 0x0F, AfterModRM = 0x10, AfterFull = 0x20, AfterWide = 0x40, AfterAsk = 0x80;

constexpr RowTables<3> DeriveAfterRows(int bits) {
  const exactvector::Tables& t = bits == 64 ? Vector64 : bits == 32 ? Vector32 : Vector16;
  return DeriveRows<3>({0, 1, 2}, [&t](int map, unsigned byte, unsigned modReg, bool& ok) -> std::uint8_t {
    if (map == 0 && t.prefix[byte] != 0) return AfterAsk;
    const auto [opcode, form] = FormOf(t, map, byte, modReg);
    if ((opcode & OpAsk) || (!(opcode & OpInvalid) && (form & FormAskIt))) return AfterAsk;
    if ((opcode & OpInvalid) || (form & FormInvalid)) return 0;
    const unsigned bytes = (map == 0 ? 1u : 2u) + (form & FormFixed);
    if (bytes > AfterBytes) ok = false;
    return static_cast<std::uint8_t>(bytes | ((opcode & OpModRM) ? AfterModRM : 0) |
                                     ((form & FormFull) ? AfterFull : 0) |
                                     ((form & FormWide) ? AfterWide : 0));
  });
}

inline constexpr RowTables<2> LaneRows16 = DeriveLaneRows(16);
inline constexpr RowTables<2> LaneRows32 = DeriveLaneRows(32);
inline constexpr RowTables<2> LaneRows64 = DeriveLaneRows(64);
inline constexpr RowTables<3> AfterRows16 = DeriveAfterRows(16);
inline constexpr RowTables<3> AfterRows32 = DeriveAfterRows(32);
inline constexpr RowTables<3> AfterRows64 = DeriveAfterRows(64);
static_assert(LaneRows16.ok && LaneRows32.ok && LaneRows64.ok && AfterRows16.ok && AfterRows32.ok &&
                  AfterRows64.ok,
              "the opcodes' entries come in few rows, and their bytes fit their bits");

// The lanes test bytes for a lone REX prefix: REX is 40 to 4F, and the
// opcodes whose immediate grows by 4 under REX.W (MOV with a 64-bit
// immediate) are B8 to BF of the one-byte map. Before any other opcode the
// lanes measure, of either map, a REX prefix adds only its own byte.
constexpr bool RexAndWideAreWhereTheLanesLook() {
  for (unsigned map = 0; map < 2; ++map) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      bool grows = false;
      for (unsigned modReg = 0; modReg < 32; ++modReg)
        grows |=
            (AfterRows64.rows[AfterRows64.rowOf[map][byte]][modReg] & (AfterAsk | AfterWide)) == AfterWide;
      if (grows != (map == 0 && (byte & 0xF8) == 0xB8)) return false;
      if (map == 0 && ((Vector64.prefix[byte] & quick::PrefixRex) != 0) != ((byte & 0xF0) == 0x40))
        return false;
    }
  }
  return true;
}
static_assert(RexAndWideAreWhereTheLanesLook(),
              "REX and the opcodes with 64-bit immediates are where the lanes look");

// No instruction the lanes measure is longer than 14 bytes: a REX prefix
// before one fits.
constexpr bool LanesLeaveRoomForRex() {
  const RowTables<2>& t = LaneRows64;
  unsigned longestPart = 0;  // what a ModR/M byte brings, with a SIB byte whose base is 5
  for (unsigned modrm = 0; modrm < 256; ++modrm) {
    const unsigned address = Vector64.address[modrm];
    longestPart = std::max(longestPart, (address & 0x7F) + ((address >> 7) ? 4 : 0));
  }
  for (const auto& row : t.rows) {
    for (const std::uint8_t entry : row) {
      if (entry & (LaneInvalid | LaneAsk | LanePrefix)) continue;
      if ((entry & LaneBytes) + ((entry & LaneModRM) ? longestPart : 0) + 1 > 15) return false;
    }
  }
  return true;
}
static_assert(LanesLeaveRoomForRex(), "an instruction the lanes measure leaves room for a REX prefix");

template <int Bits>
constexpr const RowTables<2>& LaneRowsOf() {
  return Bits == 64 ? LaneRows64 : Bits == 32 ? LaneRows32 : LaneRows16;
}
template <int Bits>
constexpr const RowTables<3>& AfterRowsOf() {
  return Bits == 64 ? AfterRows64 : Bits == 32 ? AfterRows32 : AfterRows16;
}

// The bytes the ModR/M byte at `modrm` brings: itself, a SIB byte and the
// displacement. Reads modrm[0] and modrm[1].
template <int Bits>
inline unsigned ModRMPart(const std::uint8_t* modrm) {
  const unsigned address = ExactVectorTables<Bits>().address[modrm[0]];
  const unsigned base5 = (address >> 7) & ((modrm[1] & 7) == 5 ? 1 : 0);
  return (address & 0x7F) + 4 * base5;
}

// The lengths of the instructions at the eight offsets from `group` with no
// prefix; the lanes left out and the prefixes are left to the caller, who is
// told them. Reads group[0] to group[10].
template <int Bits>
inline LaneWord GroupLengths(const std::uint8_t* group, LaneWord& askLanes, LaneWord& prefixLanes) {
  const RowTables<2>& t = LaneRowsOf<Bits>();
  const std::uint8_t* const addresses = ExactVectorTables<Bits>().address;
  const LaneWord b0 = LoadLanes(group), b1 = LoadLanes(group + 1), b2 = LoadLanes(group + 2);
  const LaneWord escapes = ZeroLanes(b0 ^ EachLane(0x0F)) >> 7;  // 1 in the lanes of 0F
  const LaneWord escaped = escapes * 0xFF;
  const LaneWord opcode = (b0 & ~escaped) | (b1 & escaped);
  const LaneWord modrm = (b1 & ~escaped) | (b2 & escaped);
  LaneWord entry = 0, address = 0;
  for (int k = 0; k < 8; ++k) {
    const unsigned map = static_cast<unsigned>(escapes >> (8 * k)) & 1;
    const unsigned opcodeByte = static_cast<unsigned>(opcode >> (8 * k)) & 0xFF;
    const unsigned modrmByte = static_cast<unsigned>(modrm >> (8 * k)) & 0xFF;
    entry |= LaneWord{t.rows[t.rowOf[map][opcodeByte]][modrmByte >> 3]} << (8 * k);
    address |= LaneWord{addresses[modrmByte]} << (8 * k);
  }
  LaneWord modrmPart = address & EachLane(0x7F);
  if constexpr (Bits != 16) {
    const LaneWord sib = (b2 & ~escaped) | (LoadLanes(group + 3) & escaped);
    const LaneWord base5 = ZeroLanes((sib & EachLane(7)) ^ EachLane(5)) >> 7;
    modrmPart += (base5 & (address >> 7)) << 2;
  }
  const LaneWord hasModRM = ((entry >> 4) & LaneOnes) * 0xFF;
  const LaneWord invalid = (entry >> 5) & LaneOnes;
  askLanes = (entry >> 6) & LaneOnes;
  prefixLanes = (entry >> 7) & LaneOnes;
  const LaneWord length = (entry & EachLane(LaneBytes)) + (modrmPart & hasModRM);
  return length & ~((invalid | askLanes | prefixLanes) * 0xFF);
}

// What a run of prefixes ending before `code` finds there: the length of the
// instruction whose opcode is at `code`, after prefixes without 66 and with
// it, with their last a REX prefix whose W is set (`rexW`) or not; 0 where it
// is invalid, AskDecodeExact for a shape left out. The one-byte map is the
// same under 66; the 0F map takes 66 as its mandatory prefix. Reads code[0]
// to code[3].
struct RunEnd {
  unsigned length[2];  // [after 66]
  bool escaped;
};

template <int Bits>
inline RunEnd RunEndAt(const std::uint8_t* code, bool rexW) {
  const RowTables<3>& t = AfterRowsOf<Bits>();
  const unsigned escaped = code[0] == 0x0F ? 1 : 0;
  const unsigned byte = code[escaped], modReg = code[1 + escaped] >> 3;
  const unsigned modrmPart = ModRMPart<Bits>(code + 1 + escaped);
  auto lengthIn = [&](unsigned map, bool operand66) {
    const unsigned entry = t.rows[t.rowOf[map][byte]][modReg];
    const unsigned width = rexW ? 8 : operand66 != (Bits == 16) ? 2 : 4;
    const unsigned length = (entry & AfterBytes) + ((entry & AfterModRM) ? modrmPart : 0) +
                            ((entry & AfterFull) && width != 2 ? 2 : 0) +
                            ((entry & AfterWide) && width == 8 ? 4 : 0);
    return (entry & AfterAsk) ? AskDecodeExact : (entry & AfterBytes) != 0 ? length : 0;
  };
  return {{lengthIn(escaped, false), lengthIn(2 * escaped, true)}, escaped != 0};
}

// In 64-bit code, a lone REX prefix (the most common run of prefixes there)
// before an instruction the lanes measured takes that length and its own
// byte, and 4 more for a 64-bit immediate; 0 where that is 0. One with a
// prefix before it is left to the backward pass with its run, which reads
// the run whole. The groups of a block are measured from its end, so that
// the group after each is known: `next` carries its lengths and the lanes it
// left to the caller (all of them at the block's end). Returns the group's
// lengths with its lone REX prefixes', and takes these out of `prefixLanes`.
struct NextGroup {
  LaneWord length = 0, unknown = LaneOnes;
};

inline LaneWord WithLoneRex(const std::uint8_t* group, bool prefixBefore, LaneWord length, LaneWord askLanes,
                            LaneWord& prefixLanes, NextGroup& next) {
  const LaneWord b0 = LoadLanes(group), b1 = LoadLanes(group + 1);
  const LaneWord rex = ZeroLanes((b0 & EachLane(0xF0)) ^ EachLane(0x40)) >> 7;
  const LaneWord unknown = askLanes | prefixLanes;
  const LaneWord after = (length >> 8) | (next.length << 56);
  const LaneWord afterUnknown = (unknown >> 8) | (next.unknown << 56);
  next = {length, unknown};
  const LaneWord before = (prefixLanes << 8) | LaneWord{prefixBefore};
  const LaneWord lone = rex & ~before & ~afterUnknown;
  const LaneWord wide = (b0 >> 3) & (ZeroLanes((b1 & EachLane(0xF8)) ^ EachLane(0xB8)) >> 7);
  const LaneWord invalidAfter = ZeroLanes(after) >> 7;
  const LaneWord total = (after + LaneOnes + (wide << 2)) & ~(invalidAfter * 0xFF);
  prefixLanes &= ~lone;
  return (length & ~(lone * 0xFF)) | (total & (lone * 0xFF));
}

template <int Bits>
void LengthsOf(const std::uint8_t* code, std::size_t count, std::uint8_t* lengths) {
  const exactvector::Tables& vector = ExactVectorTables<Bits>();

  // Offsets from `lanesEnd` on are read one by one. Before it, every
  // instruction has its 15 bytes to be read.
  constexpr std::size_t Near = 32;
  constexpr std::size_t WordOffsets = 64;  // offsets per bitmap word: eight groups
  constexpr std::size_t BlockOffsets = 64 * WordOffsets;
  const std::size_t lanesEnd = count >= Near ? (count - Near) / WordOffsets * WordOffsets : 0;
  for (std::size_t at = lanesEnd; at < count; ++at) {
    lengths[at] = static_cast<std::uint8_t>(
        at + 15 <= count ? ExactLengthOf<Bits>(code + at) : BoundedExactLength(code + at, count - at, Bits));
  }

  // The run of prefixes that the last prefix measured belongs to: where it
  // ends, what is found there, and the kinds of prefix from the one measured
  // to its end.
  std::size_t lastPrefix = SIZE_MAX, runEnd = 0;
  RunEnd found{};
  unsigned kinds = 0, askingKinds = 0;

  std::uint64_t askBits[BlockOffsets / WordOffsets], prefixBits[BlockOffsets / WordOffsets];
  for (std::size_t blockEnd = lanesEnd; blockEnd > 0;) {
    const std::size_t block = blockEnd > BlockOffsets ? blockEnd - BlockOffsets : 0;
    const std::size_t words = (blockEnd - block) / WordOffsets;
    NextGroup next;
    for (std::size_t word = words; word-- > 0;) {
      std::uint64_t asks = 0, prefixes = 0;
      for (std::size_t group = 8; group-- > 0;) {
        const std::size_t at = block + word * WordOffsets + group * 8;
        LaneWord askLanes, prefixLanes;
        LaneWord length = GroupLengths<Bits>(code + at, askLanes, prefixLanes);
        if constexpr (Bits == 64) {
          const bool prefixBefore = at != 0 && vector.prefix[code[at - 1]] != 0;
          length = WithLoneRex(code + at, prefixBefore, length, askLanes, prefixLanes, next);
        }
        StoreLanes(lengths + at, length);
        asks |= std::uint64_t{LaneBits(askLanes)} << (group * 8);
        prefixes |= std::uint64_t{LaneBits(prefixLanes)} << (group * 8);
      }
      askBits[word] = asks;
      prefixBits[word] = prefixes;
    }

    for (std::size_t word = 0; word < words; ++word) {
      for (std::uint64_t bits = askBits[word]; bits != 0; bits &= bits - 1) {
        const std::size_t at = block + word * WordOffsets + static_cast<std::size_t>(std::countr_zero(bits));
        lengths[at] = static_cast<std::uint8_t>(ExactLengthOf<Bits>(code + at));
      }
    }

    for (std::size_t word = words; word-- > 0;) {
      for (std::uint64_t bits = prefixBits[word]; bits != 0;) {
        const int bit = 63 - std::countl_zero(bits);
        bits ^= std::uint64_t{1} << bit;
        const std::size_t at = block + word * WordOffsets + static_cast<std::size_t>(bit);
        const unsigned prefix = vector.prefix[code[at]];
        if (at + 1 != lastPrefix) {  // the last prefix of a run
          runEnd = at + 1;
          found = RunEndAt<Bits>(code + runEnd, (prefix & quick::PrefixRex) && (code[at] & 8));
          kinds = 0;
          // F2 and F3 pick the 0F map's instructions, as 66 does.
          askingKinds = quick::PrefixLock | quick::PrefixAddress |
                        (found.escaped ? quick::PrefixF2 | quick::PrefixF3 : 0);
        }
        lastPrefix = at;
        kinds |= prefix;
        const std::size_t run = runEnd - at;
        const unsigned after = found.length[(kinds & quick::PrefixOperand) != 0];
        unsigned length = 0;
        if ((kinds & askingKinds) || after == AskDecodeExact) [[unlikely]] {
          if (run < 15) length = ExactLengthOf<Bits>(code + at);  // else the opcode is past the 15th byte
        } else {
          length = after != 0 && run + after <= 15 ? static_cast<unsigned>(run) + after : 0;
        }
        lengths[at] = static_cast<std::uint8_t>(length);
      }
    }
    blockEnd = block;
  }
}

}  // namespace

const std::uint8_t* WalkExactInLanes(const std::uint8_t* cursor, const std::uint8_t* limit, int bits) {
  return bits == 64   ? WalkInLanes<64>(cursor, limit)
         : bits == 32 ? WalkInLanes<32>(cursor, limit)
                      : WalkInLanes<16>(cursor, limit);
}

void ExactLengthsInLanes(const std::uint8_t* code, std::size_t count, int bits, std::uint8_t* lengths) {
  if (bits == 64) {
    LengthsOf<64>(code, count, lengths);
  } else if (bits == 32) {
    LengthsOf<32>(code, count, lengths);
  } else {
    LengthsOf<16>(code, count, lengths);
  }
}

}  // namespace opwalk::internal
