// The exact tables on the portable path: the walk in eight lanes, as the own
// tables' portable walk goes (walk_portable.cc), each step read quickly
// (walk_exact.h); and the length at every offset, eight offsets at a time in
// the byte lanes of a word, as the own tables' portable lengths go, from lane
// tables derived from the exact tables' vector form (walk_exact.h).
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
// code backwards, and the prefixes of a block last, backwards, so that a
// prefix finds the end of its run measured before it: a run of prefixes
// ending before offset r takes the length at r in the operand width that 66
// and the last REX's W set, and under the mandatory prefix 66 after 0F, plus
// its own bytes; past 15 bytes, none. Every other prefix but the segments
// (LOCK, 67, F2 or F3 before 0F) and a run before a shape the lanes leave out
// are read by ExactLengthOf. The offsets near the end, where an instruction
// may run past `count`, are read bounded.

namespace {

using namespace exactvector;

// An opcode's lane entry, for one ModR/M mod and reg:
//   bits 0-3  the bytes of the opcode, its immediate and its fields, in the
//             mode's default widths
//   bit 4     a ModR/M byte follows
//   bit 5     invalid
//   bit 6     left out of the lanes: read by ExactLengthOf
//   bit 7     a prefix
constexpr unsigned LaneBytes = 0x0F, LaneModRM = 0x10, LaneInvalid = 0x20, LaneAsk = 0x40, LanePrefix = 0x80;

// The rows an opcode's entries come in: few opcodes differ.
constexpr int MaxRows = 128;

struct LaneTables {
  std::uint8_t rowOf[2][256]{};      // [after 0F][opcode byte]
  std::uint8_t rows[MaxRows][32]{};  // [row][mod * 8 + reg]
  std::uint8_t address[256]{};       // the ModR/M byte's part: exactvector's address
  bool ok = true;
};

constexpr std::uint8_t LaneEntry(const exactvector::Tables& t, int bits, int map, unsigned byte,
                                 unsigned modReg) {
  if (map == 0 && t.prefix[byte] != 0) return LanePrefix;
  const unsigned opcode = t.opcode[map][byte];
  if (opcode & OpAsk) return LaneAsk;
  if (opcode & OpInvalid) return LaneInvalid;
  const bool mod3 = modReg >= 24;
  const unsigned slot = opcode & OpSlot;
  const unsigned form = slot != 0 ? t.group[slot * 16 + (mod3 ? 8 : 0) + (modReg & 7)]
                        : mod3    ? t.register_[map][byte]
                                  : t.memory[map][byte];
  if (form & FormAskIt) return LaneAsk;
  if (form & FormInvalid) return LaneInvalid;
  const unsigned bytes =
      1u + static_cast<unsigned>(map) + (form & FormFixed) + ((form & FormFull) && bits != 16 ? 2 : 0);
  return static_cast<std::uint8_t>(bytes | ((opcode & OpModRM) ? LaneModRM : 0));
}

constexpr LaneTables DeriveLaneTables(int bits) {
  const exactvector::Tables& t = bits == 64 ? Vector64 : bits == 32 ? Vector32 : Vector16;
  LaneTables tables;
  int count = 0;
  for (int map = 0; map < 2; ++map) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      std::uint8_t row[32] = {};
      for (unsigned modReg = 0; modReg < 32; ++modReg) {
        row[modReg] = LaneEntry(t, bits, map, byte, modReg);
        if ((row[modReg] & LaneBytes) == LaneBytes) tables.ok = false;  // the bytes fit their bits
      }
      int found = 0;
      for (; found < count; ++found) {
        bool same = true;
        for (int i = 0; i < 32; ++i) same &= tables.rows[found][i] == row[i];
        if (same) break;
      }
      if (found == count) {
        if (count == MaxRows) {
          tables.ok = false;
          return tables;
        }
        for (int i = 0; i < 32; ++i) tables.rows[count][i] = row[i];
        ++count;
      }
      tables.rowOf[map][byte] = static_cast<std::uint8_t>(found);
    }
  }
  for (int modrm = 0; modrm < 256; ++modrm) tables.address[modrm] = t.address[modrm];
  return tables;
}

inline constexpr LaneTables Lanes16 = DeriveLaneTables(16);
inline constexpr LaneTables Lanes32 = DeriveLaneTables(32);
inline constexpr LaneTables Lanes64 = DeriveLaneTables(64);
static_assert(Lanes16.ok && Lanes32.ok && Lanes64.ok, "the opcodes' entries come in few rows");

template <int Bits>
constexpr const LaneTables& LaneTablesOf() {
  return Bits == 64 ? Lanes64 : Bits == 32 ? Lanes32 : Lanes16;
}

// The lengths of the instructions at the eight offsets from `group` with no
// prefix; the lanes left out and the prefixes are left to the caller, who is
// told them. Reads group[0] to group[10].
template <int Bits>
inline LaneWord GroupLengths(const std::uint8_t* group, LaneWord& askLanes, LaneWord& prefixLanes) {
  const LaneTables& t = LaneTablesOf<Bits>();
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
    address |= LaneWord{t.address[modrmByte]} << (8 * k);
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

// The length of the instruction whose opcode is at `code` (no prefix), after
// prefixes that set 66 (`operand66`) and end with a REX prefix whose W is set
// (`rexW`): 0 where it is invalid, AskDecodeExact for a shape the lanes leave
// out. Reads code[0] to code[3]. The one-byte map is the same under 66; the 0F
// map takes 66 as its mandatory prefix.
template <int Bits>
inline unsigned LengthAfterPrefixes(const std::uint8_t* code, bool operand66, bool rexW) {
  const exactvector::Tables& t = ExactVectorTables<Bits>();
  const unsigned escaped = code[0] == 0x0F ? 1 : 0;
  const int map = escaped ? (operand66 ? 2 : 1) : 0;
  const unsigned byte = code[escaped];
  const unsigned opcode = t.opcode[map][byte];
  if (opcode & (OpAsk | OpInvalid)) return (opcode & OpAsk) ? AskDecodeExact : 0;
  unsigned length = 1 + escaped;
  unsigned form = t.memory[map][byte];
  if (opcode & OpModRM) {
    const unsigned modrm = code[1 + escaped];
    const bool mod3 = modrm >= 0xC0;
    const unsigned slot = opcode & OpSlot;
    form = slot != 0 ? t.group[slot * 16 + (mod3 ? 8 : 0) + ((modrm >> 3) & 7)]
           : mod3    ? t.register_[map][byte]
                     : form;
    const unsigned address = t.address[modrm];
    length += (address & 0x7F) + ((address & AddressSib) && (code[2 + escaped] & 7) == 5 ? 4 : 0);
  }
  if (form & (FormAskIt | FormInvalid)) return (form & FormAskIt) ? AskDecodeExact : 0;
  const unsigned width = rexW ? 8 : operand66 != (Bits == 16) ? 2 : 4;
  return length + (form & FormFixed) + ((form & FormFull) && width != 2 ? 2 : 0) +
         ((form & FormWide) && width == 8 ? 4 : 0);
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
  // ends, the kinds of prefix from the one measured to its end, and the
  // length at its end after them, without 66 and with it, once read.
  constexpr unsigned Unread = 0x100;
  std::size_t lastPrefix = SIZE_MAX, runEnd = 0;
  unsigned kinds = 0;
  bool rexW = false;
  unsigned after[2] = {Unread, Unread};

  std::uint64_t askBits[BlockOffsets / WordOffsets], prefixBits[BlockOffsets / WordOffsets];
  for (std::size_t blockEnd = lanesEnd; blockEnd > 0;) {
    const std::size_t block = blockEnd > BlockOffsets ? blockEnd - BlockOffsets : 0;
    const std::size_t words = (blockEnd - block) / WordOffsets;
    for (std::size_t word = 0; word < words; ++word) {
      std::uint64_t asks = 0, prefixes = 0;
      for (std::size_t group = 0; group < 8; ++group) {
        const std::size_t at = block + word * WordOffsets + group * 8;
        LaneWord askLanes, prefixLanes;
        StoreLanes(lengths + at, GroupLengths<Bits>(code + at, askLanes, prefixLanes));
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
          kinds = 0;
          rexW = (prefix & quick::PrefixRex) && (code[at] & 8);
          after[0] = after[1] = Unread;
        }
        lastPrefix = at;
        kinds |= prefix;
        const std::size_t run = runEnd - at;
        if (run >= 15) {  // the opcode would be past the 15th byte
          lengths[at] = 0;
          continue;
        }
        unsigned length = AskDecodeExact;
        if (!(kinds & (quick::PrefixLock | quick::PrefixAddress))) {
          const bool operand66 = kinds & quick::PrefixOperand;
          unsigned& known = after[operand66];
          if (known == Unread) known = LengthAfterPrefixes<Bits>(code + runEnd, operand66, rexW);
          // F2 and F3 pick the 0F map's instructions, as 66 does.
          const bool repeated = (kinds & (quick::PrefixF2 | quick::PrefixF3)) && code[runEnd] == 0x0F;
          if (known != AskDecodeExact && !repeated) {
            length = known != 0 && run + known <= 15 ? static_cast<unsigned>(run) + known : 0;
          }
        }
        if (length == AskDecodeExact) length = ExactLengthOf<Bits>(code + at);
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
