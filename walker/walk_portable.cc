// The portable path: plain C++, for every processor. A single walk waits on a
// chain of loads, one instruction after the other; this one walks eight lanes
// of a stretch side by side (below). It also measures the instruction at every
// offset, for LengthsAtEveryOffset, eight offsets at a time. In the exact
// tables it walks and measures one instruction at a time (at the end).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode.h"
#include "lanes.h"
#include "modes.h"
#include "walk_paths.h"

namespace opwalk::internal {
namespace {

// A lane gives up on an instruction of more than this many prefixes.
constexpr std::size_t LanePrefixes = 64;

// No run of more than this many prefixes is read to its end when lengths are
// listed: the instruction's length could not be listed.
constexpr std::size_t ListedPrefixes = MaxListedLength - 1;

const std::uint8_t* WalkSerially(const std::uint8_t* cursor, const std::uint8_t* limit, Widths widths) {
  while (cursor < limit) cursor += Decode<Reading::Unbounded>(cursor, 0, widths);
  return cursor;
}

// ---- Walking in lanes ------------------------------------------------------
//
// Each instruction's start depends on the one before, so a single walk waits
// on a chain of loads. Instruction boundaries resynchronise within a few
// instructions, though, wherever a walk begins. So a stretch of code is cut
// into lanes: the first is walked from its true start, the others from their
// first byte, all at once, which gives the processor independent chains to
// overlap. Each later lane remembers its first boundaries. The true walk then
// enters each lane where the previous one ended and steps on until it meets one
// of the lane's remembered boundaries: from there on both walks are the same
// walk, so the lane's end is the true end. Should they not meet among the
// remembered boundaries, the true walk simply walks the lane itself.
//
// A lane gives up at an instruction of more than LanePrefixes prefixes, which
// could run far past the lane's end (a file of nothing but 66 is a single
// instruction); the true walk then walks that lane itself, so such a run is
// read once, not once per lane.

constexpr std::ptrdiff_t Lanes = 8;
constexpr std::ptrdiff_t LaneMinimum = 1024;  // bytes; shorter stretches walk serially
constexpr std::size_t Remembered = 64;        // boundaries kept per later lane

const std::uint8_t* WalkInLanes(const std::uint8_t* start, const std::uint8_t* limit, Widths widths) {
  const std::ptrdiff_t laneBytes = (limit - start) / Lanes;
  const std::uint8_t* cursor[Lanes];
  const std::uint8_t* laneEnd[Lanes];
  const std::uint8_t* gaveUpAt[Lanes] = {};  // where a lane gave up, if it did
  for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) {
    cursor[lane] = start + lane * laneBytes;
    laneEnd[lane] = lane + 1 < Lanes ? cursor[lane] + laneBytes : limit;
  }
  auto allWalking = [&] {
    bool all = true;
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) all &= cursor[lane] < laneEnd[lane];
    return all;
  };
  auto step = [&](std::ptrdiff_t lane) {
    const std::size_t length = Decode<Reading::Unbounded, LanePrefixes>(cursor[lane], 0, widths);
    if (length == 0) [[unlikely]] {
      gaveUpAt[lane] = cursor[lane];
      cursor[lane] = laneEnd[lane];
    }
    cursor[lane] += length;
  };

  // First the lanes step together, the later ones remembering their first
  // boundaries; then they step together for as long as none is done; then
  // each finishes alone.
  const std::uint8_t* boundaries[Lanes - 1][Remembered];
  std::size_t remembered = 0;
  for (; remembered < Remembered && allWalking(); ++remembered) {
    for (std::ptrdiff_t lane = 1; lane < Lanes; ++lane) boundaries[lane - 1][remembered] = cursor[lane];
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) step(lane);
  }
  while (allWalking()) {
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) step(lane);
  }
  for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) {
    while (cursor[lane] < laneEnd[lane]) step(lane);
  }

  // Lane 0 starts at a true boundary, so where it gave up is one too.
  const std::uint8_t* truth = gaveUpAt[0] ? WalkSerially(gaveUpAt[0], laneEnd[0], widths) : cursor[0];
  for (std::ptrdiff_t lane = 1; lane < Lanes; ++lane) {
    const std::uint8_t* const* known = boundaries[lane - 1];
    std::size_t next = 0;
    bool met = false;
    while (!gaveUpAt[lane] && truth < laneEnd[lane]) {
      while (next < remembered && known[next] < truth) ++next;
      if (next == remembered) break;
      if (known[next] == truth) {
        met = true;
        break;
      }
      truth += Decode<Reading::Unbounded>(truth, 0, widths);
    }
    truth = met ? cursor[lane] : WalkSerially(truth, laneEnd[lane], widths);
  }
  return truth;
}

}  // namespace

const std::uint8_t* WalkPortably(const std::uint8_t* cursor, const std::uint8_t* limit, Widths widths) {
  if (limit - cursor < LaneMinimum * Lanes) return WalkSerially(cursor, limit, widths);
  return WalkInLanes(cursor, limit, widths);
}

std::size_t MeasureWithWidths(const std::uint8_t* code, Widths widths) {
  return Decode<Reading::Unbounded>(code, 0, widths);
}

// ---- The length at every offset ---------------------------------------------
//
// Measuring each offset on its own costs a chain of dependent lookups and a few
// hard-to-predict branches per byte. Here most offsets are measured eight at a
// time, one byte lane each in a 64-bit word: a lookup per byte gives its entry
// as an opcode and another its entry as a ModR/M byte (in the mode's addressing
// form), and a few word operations combine them into eight lengths, with no
// branch. Two kinds of offset are left over, marked in bitmaps and measured
// after the rest of their block: the escape 0F, whose opcode is the next byte,
// and the prefixes. The blocks are taken from the end of the code backwards,
// and the prefixes of a block last, backwards, so that a prefix finds the
// instruction after it already measured: a run of prefixes ending before
// offset r takes the length at r in the widths the run toggles to, plus its
// own bytes. That length is the one at r in the default
// widths with each field that grows with a width grown, or shrunk, by 2 bytes
// (walk_tables.h checks that every field does), and with the ModR/M byte read
// in the other addressing form when the run toggles AddressWidth. Each run is
// measured once, however long, and the offsets near the end, where an
// instruction may run past `count`, are measured bounded.

namespace {

// A byte's entry as an opcode, in a mode's default widths:
//   bits 0-2  the bytes of the opcode and its own fields
//   bit 3     a ModR/M byte follows
//   bit 4     its own immediate grows with OperandWidth; with bit 7, the TEST immediate does
//   bit 5     its own address or two-byte field grows with AddressWidth
//   bit 6     a prefix; with bit 3, the escape 0F
//   bit 7     F6 or F7: reg 0 takes the TEST immediate
constexpr unsigned OpcodeBytesMask = 0x07, OpcodeModRM = 0x08, OpcodeOperandGrows = 0x10,
                   OpcodeAddressGrows = 0x20, OpcodeSpecial = 0x40, OpcodeTest = 0x80;
// A byte's entry as a ModR/M byte, in a mode's addressing form:
//   bits 0-2  the bytes it brings: itself, a SIB byte and the displacement
//   bit 3     a SIB base of 5 adds a 4-byte displacement (in the 32-bit form)
//   bit 4     its reg is 0
//   bits 5-7  the bytes it brings in the other addressing form
constexpr unsigned ModRMBytesMask = 0x07, ModRMSibBase = 0x08, ModRMReg0 = 0x10;
constexpr int ModRMOtherShift = 5;

struct LaneTables {
  std::uint8_t primary[2][256];  // [32-bit mode][byte]
  std::uint8_t escape[2][256];   // the byte after 0F
  std::uint8_t modrm[2][256];
};

constexpr std::uint8_t OpcodeEntry(const ShapeTable& shapes, Widths widths, unsigned byte,
                                   unsigned opcodeBytes) {
  const OpcodeShape shape = shapes[widths][byte];
  if (shape & Prefix) return OpcodeSpecial;
  if (shape & Escape) return OpcodeSpecial | OpcodeModRM;
  const unsigned fields = shape & FieldMask;
  const int row = shape >> ModRMRowShift;
  unsigned entry = opcodeBytes + fields;
  if (row != 0) entry |= OpcodeModRM;
  if ((shapes[widths ^ OperandIs4][byte] & FieldMask) != fields) entry |= OpcodeOperandGrows;
  if ((shapes[widths ^ AddressIs4][byte] & FieldMask) != fields) entry |= OpcodeAddressGrows;
  if (row != 0 && RowTestBytes(row) != 0) {
    entry |= OpcodeTest | (RowTestBytes(row) != 1 ? OpcodeOperandGrows : 0);
  }
  return static_cast<std::uint8_t>(entry);
}

constexpr LaneTables DeriveLaneTables() {
  LaneTables tables{};
  for (int mode32 = 0; mode32 < 2; ++mode32) {
    const Widths widths = mode32 ? (OperandIs4 | AddressIs4) : 0;
    for (unsigned byte = 0; byte < 256; ++byte) {
      tables.primary[mode32][byte] = OpcodeEntry(PrimaryShapes, widths, byte, 1);
      tables.escape[mode32][byte] = OpcodeEntry(EscapeShapes, widths, byte, 2);
      const unsigned own = ModRMShapes[ModRMRow(mode32, 0)][byte];
      const unsigned other = ModRMShapes[ModRMRow(!mode32, 0)][byte];
      unsigned entry = (own & ~SibBaseMatters) | ((other & ~SibBaseMatters) << ModRMOtherShift);
      if ((own | other) & SibBaseMatters) entry |= ModRMSibBase;
      if (((byte >> 3) & 7) == 0) entry |= ModRMReg0;
      tables.modrm[mode32][byte] = static_cast<std::uint8_t>(entry);
    }
  }
  return tables;
}

inline constexpr LaneTables LaneEntries = DeriveLaneTables();

// What the entries take for granted: each count of bytes fits its bits, and
// the escape is the only special byte with a ModR/M bit.
constexpr bool LaneEntriesHold() {
  for (int mode32 = 0; mode32 < 2; ++mode32) {
    const Widths widths = mode32 ? (OperandIs4 | AddressIs4) : 0;
    for (unsigned byte = 0; byte < 256; ++byte) {
      const unsigned primary = LaneEntries.primary[mode32][byte], escape = LaneEntries.escape[mode32][byte];
      if (!(primary & OpcodeSpecial) &&
          (primary & OpcodeBytesMask) != 1u + (PrimaryShapes[widths][byte] & FieldMask)) {
        return false;
      }
      if ((escape & OpcodeBytesMask) != 2u + (EscapeShapes[widths][byte] & FieldMask)) return false;
      if ((primary & OpcodeSpecial) && (primary & OpcodeModRM) && byte != EscapeByte) return false;
      for (int form32 = 0; form32 < 2; ++form32) {
        if ((ModRMShapes[ModRMRow(form32, 0)][byte] & ~SibBaseMatters) > ModRMBytesMask) return false;
      }
    }
  }
  return true;
}
static_assert(LaneEntriesHold());

// The lengths of the instructions at the eight offsets from `group`, in the
// default widths; the prefix and escape lanes are left to the caller, who is
// told them. Reads group[0] to group[9].
template <bool Mode32>
inline LaneWord GroupLengths(const std::uint8_t* group, LaneWord& prefixLanes, LaneWord& escapeLanes) {
  const std::uint8_t* const opcodeEntries = LaneEntries.primary[Mode32];
  const std::uint8_t* const modrmEntries = LaneEntries.modrm[Mode32];
  LaneWord opcode = 0, modrm = 0;
  for (int k = 0; k < 8; ++k) {
    opcode |= LaneWord{opcodeEntries[group[k]]} << (8 * k);
    modrm |= LaneWord{modrmEntries[group[k + 1]]} << (8 * k);
  }
  LaneWord brought = modrm & EachLane(ModRMBytesMask);
  if (Mode32) {
    const LaneWord base = (LoadLanes(group + 2) & EachLane(7)) ^ EachLane(5);  // 0 where the base is 5
    const LaneWord base5 = (((base + EachLane(7)) >> 3) & LaneOnes) ^ LaneOnes;
    brought += (base5 & (modrm >> 3)) << 2;
  }
  const LaneWord test = (opcode >> 7) & LaneOnes, grows = (opcode >> 4) & LaneOnes;
  const LaneWord testBytes = (test & ~grows) + ((test & grows) << (Mode32 ? 2 : 1));
  brought += testBytes & (((modrm >> 4) & LaneOnes) * 0xFF);
  const LaneWord hasModRM = (opcode >> 3) & LaneOnes;
  const LaneWord special = (opcode >> 6) & LaneOnes;
  prefixLanes = special & ~hasModRM;
  escapeLanes = special & hasModRM;
  return (opcode & EachLane(OpcodeBytesMask)) + (brought & (hasModRM * 0xFF));
}

// The length of the instruction at `code`, which is no prefix and whose length
// in the default widths is `length`, in each combination of widths that
// prefixes can toggle the default ones to: lengths[toggles]. Reads code[0] to
// code[3].
template <bool Mode32>
inline void ToggledLengths(const std::uint8_t* code, unsigned length, unsigned lengths[4]) {
  const bool escaped = code[0] == EscapeByte;
  const unsigned opcode =
      escaped ? LaneEntries.escape[Mode32][code[1]] : LaneEntries.primary[Mode32][code[0]];
  const unsigned modrm = LaneEntries.modrm[Mode32][code[1 + escaped]];
  const int base5 = (modrm & ModRMSibBase) && (code[2 + escaped] & 7) == 5 ? 4 : 0;
  const int own = static_cast<int>(modrm & ModRMBytesMask) + (Mode32 ? base5 : 0);
  const int other = static_cast<int>(modrm >> ModRMOtherShift) + (Mode32 ? 0 : base5);
  const bool hasModRM = opcode & OpcodeModRM, test = (opcode & OpcodeTest) && (modrm & ModRMReg0);
  const bool operandGrows = (opcode & OpcodeOperandGrows) && (!(opcode & OpcodeTest) || test);
  // A toggled width is 2 in the 32-bit mode and 4 in the 16-bit mode.
  const int step = Mode32 ? -2 : 2;
  const int byOperand = operandGrows ? step : 0;
  const int byAddress = ((opcode & OpcodeAddressGrows) ? step : 0) + (hasModRM ? other - own : 0);
  lengths[0] = length;
  lengths[AddressIs4] = static_cast<unsigned>(static_cast<int>(length) + byAddress);
  lengths[OperandIs4] = static_cast<unsigned>(static_cast<int>(length) + byOperand);
  lengths[AddressIs4 | OperandIs4] = static_cast<unsigned>(static_cast<int>(length) + byOperand + byAddress);
}

template <bool Mode32>
void LengthsInMode(const std::uint8_t* code, std::size_t count, std::uint8_t* lengths) {
  constexpr Widths Default = Mode32 ? (OperandIs4 | AddressIs4) : 0;
  auto bounded = [&](std::size_t at, Widths widths) {
    const std::size_t length = Decode<Reading::Bounded, ListedPrefixes>(code + at, count - at, widths);
    return static_cast<unsigned>(length <= MaxListedLength ? length : 0);
  };

  // Offsets from `lanesEnd` on are measured one by one. Before it, every
  // instruction that is not a run of prefixes ends before `count`, and its
  // bytes may be read unbounded.
  constexpr std::size_t Near = 32;
  constexpr std::size_t WordOffsets = 64;  // offsets per bitmap word: eight groups
  constexpr std::size_t BlockOffsets = 64 * WordOffsets;
  const std::size_t lanesEnd = count >= Near ? (count - Near) / WordOffsets * WordOffsets : 0;
  for (std::size_t at = lanesEnd; at < count; ++at)
    lengths[at] = static_cast<std::uint8_t>(bounded(at, Default));

  // The run of prefixes that the last prefix measured belongs to.
  std::size_t lastPrefix = SIZE_MAX, runEnd = 0;
  Widths toggles = 0;
  unsigned runEndLengths[4] = {};

  std::uint64_t prefixBits[BlockOffsets / WordOffsets], escapeBits[BlockOffsets / WordOffsets];
  for (std::size_t blockEnd = lanesEnd; blockEnd > 0;) {
    const std::size_t block = blockEnd > BlockOffsets ? blockEnd - BlockOffsets : 0;
    const std::size_t words = (blockEnd - block) / WordOffsets;
    for (std::size_t word = 0; word < words; ++word) {
      std::uint64_t prefixes = 0, escapes = 0;
      for (std::size_t group = 0; group < 8; ++group) {
        const std::size_t at = block + word * WordOffsets + group * 8;
        LaneWord prefixLanes, escapeLanes;
        StoreLanes(lengths + at, GroupLengths<Mode32>(code + at, prefixLanes, escapeLanes));
        prefixes |= std::uint64_t{LaneBits(prefixLanes)} << (group * 8);
        escapes |= std::uint64_t{LaneBits(escapeLanes)} << (group * 8);
      }
      prefixBits[word] = prefixes;
      escapeBits[word] = escapes;
    }

    for (std::size_t word = 0; word < words; ++word) {
      for (std::uint64_t bits = escapeBits[word]; bits != 0; bits &= bits - 1) {
        const std::size_t at = block + word * WordOffsets + static_cast<std::size_t>(std::countr_zero(bits));
        lengths[at] = static_cast<std::uint8_t>(Decode<Reading::Unbounded>(code + at, 0, Default));
      }
    }

    for (std::size_t word = words; word-- > 0;) {
      for (std::uint64_t bits = prefixBits[word]; bits != 0;) {
        const int bit = 63 - std::countl_zero(bits);
        bits ^= std::uint64_t{1} << bit;
        const std::size_t at = block + word * WordOffsets + static_cast<std::size_t>(bit);
        if (at + 1 != lastPrefix) {  // the last prefix of a run
          runEnd = at + 1;
          toggles = 0;
          if (runEnd < lanesEnd) {
            ToggledLengths<Mode32>(code + runEnd, lengths[runEnd], runEndLengths);
          } else {
            for (Widths toggled = 0; toggled < 4; ++toggled)
              runEndLengths[toggled] = bounded(runEnd, Default ^ toggled);
          }
        }
        toggles ^= PrimaryShapes[0][code[at]] >> ToggleShift;
        const std::size_t length = runEnd - at + runEndLengths[toggles];
        lengths[at] =
            static_cast<std::uint8_t>(runEndLengths[toggles] != 0 && length <= MaxListedLength ? length : 0);
        lastPrefix = at;
      }
    }
    blockEnd = block;
  }
}

}  // namespace

void LengthsPortably(const std::uint8_t* code, std::size_t count, Widths widths, std::uint8_t* lengths) {
  // `widths` are a mode's default widths, both 4 or both 2.
  if (widths & AddressIs4) {
    LengthsInMode<true>(code, count, lengths);
  } else {
    LengthsInMode<false>(code, count, lengths);
  }
}

namespace {

// The lengths of a run of prefixes at the eight offsets from `at`, the last
// of which lies before `end` and the first no more than MaxListedLength
// before it: as in FinishVectorLengths below, eight lanes at a time. Each
// lane's toggles are its own byte's, XORed with those of the lanes above and
// `toggles`, the XOR of the toggles from at + 8 to `end`, which it becomes
// for at. `lengthAt` holds the lengths at `end` in each combination of widths
// (0 for one that is past the code or too long to list), in every lane, and
// `widths` the mode's in every lane.
inline void ListRunLanes(const std::uint8_t* code, std::size_t at, std::size_t end, LaneWord widths,
                         const LaneWord lengthAt[4], Widths& toggles, std::uint8_t* lengths) {
  constexpr LaneWord High = EachLane(0x80), Low7 = EachLane(0x7F);
  const LaneWord bytes = LoadLanes(code + at);
  const LaneWord operand = ZeroLanes(bytes ^ EachLane(OperandSizePrefix)) >> 7;
  const LaneWord address = ZeroLanes(bytes ^ EachLane(AddressSizePrefix)) >> 7;
  LaneWord after = (operand * OperandIs4) | (address * AddressIs4);
  after ^= after >> 8;  // lane k: the toggles of lanes k to 7
  after ^= after >> 16;
  after ^= after >> 32;
  after ^= EachLane(toggles);
  toggles = static_cast<Widths>(after & 3);
  // Lane k: the length at `end` in the widths that lane toggles to.
  const LaneWord index = after ^ widths;
  const LaneWord odd = (index & LaneOnes) * 0xFF, high = ((index >> 1) & LaneOnes) * 0xFF;
  const LaneWord length = (((lengthAt[0] & ~odd) | (lengthAt[1] & odd)) & ~high) |
                          (((lengthAt[2] & ~odd) | (lengthAt[3] & odd)) & high);
  // Plus each lane's distance to `end`, end - at - k (1 to 255): listed where
  // the sum has no carry out of its lane and the length is not 0.
  const LaneWord distance = EachLane(static_cast<unsigned>(end - at)) - LaneWord{0x0706050403020100};
  const LaneWord sum = ((length & Low7) + (distance & Low7)) ^ ((length ^ distance) & High);
  const LaneWord carry = ((length & distance) | ((length | distance) & ~sum)) & High;
  const LaneWord listed = ~ZeroLanes(length) & ~carry & High;
  StoreLanes(lengths + at, sum & ((listed >> 7) * 0xFF));
}

}  // namespace

void FinishVectorLengths(const std::uint8_t* code, std::size_t count, Widths widths, std::uint8_t* lengths,
                         std::size_t stopsFrom, std::size_t stopsTo) {
  // A stretch of stop codes is part of one run of prefixes, and the offset
  // after it begins a shorter run or the opcode. Each prefix adds one byte to
  // the instruction after it and toggles its widths, so the length at a stop
  // code is its distance to the stretch's end plus the length there in the
  // widths that the prefixes between toggle to, as LengthsInMode measures a
  // run. More than MaxListedLength bytes back from the end, every length is
  // too long to list.
  std::size_t at = stopsFrom;
  while (at < stopsTo) {
    const void* const stop = std::memchr(lengths + at, 0, stopsTo - at);
    if (stop == nullptr) break;
    const std::size_t first = static_cast<std::size_t>(static_cast<const std::uint8_t*>(stop) - lengths);
    std::size_t end = first;
    for (std::uint64_t eight = 0; end + 8 <= count; end += 8) {
      std::memcpy(&eight, lengths + end, 8);
      if (eight != 0) break;
    }
    while (end < count && lengths[end] == 0) ++end;
    std::uint8_t length[4];  // 0: past `count`, or longer than MaxListedLength
    for (Widths w = 0; w < 4; ++w) {
      const std::size_t measured = Decode<Reading::Bounded, ListedPrefixes>(code + end, count - end, w);
      length[w] = static_cast<std::uint8_t>(measured <= MaxListedLength ? measured : 0);
    }
    const std::size_t listed = end - first > MaxListedLength ? end - MaxListedLength : first;
    const LaneWord lengthLanes[4] = {EachLane(length[0]), EachLane(length[1]), EachLane(length[2]),
                                     EachLane(length[3])};
    Widths toggles = 0;
    std::size_t i = end;
    for (; i >= listed + 8 && end - (i - 8) <= MaxListedLength; i -= 8) {
      ListRunLanes(code, i - 8, end, EachLane(widths), lengthLanes, toggles, lengths);
    }
    while (i-- > listed) {
      toggles ^=
          (code[i] == OperandSizePrefix ? OperandIs4 : 0) | (code[i] == AddressSizePrefix ? AddressIs4 : 0);
      const std::size_t after = length[widths ^ toggles], total = end - i + after;
      lengths[i] = static_cast<std::uint8_t>(after != 0 && total <= MaxListedLength ? total : 0);
    }
    std::memset(lengths + first, 0, listed - first);
    at = end;
  }
  for (std::size_t i = count > VectorLengthBound ? count - VectorLengthBound : 0; i < count; ++i) {
    if (lengths[i] > count - i) lengths[i] = 0;
  }
}

// ---- The exact tables -------------------------------------------------------
//
// One instruction after the other, each decoded whole by DecodeExact. An
// instruction that begins before `limit` ends within 15 bytes or is invalid,
// and the slack behind the file gives the decoding those bytes.

const std::uint8_t* WalkExactPortably(const std::uint8_t* cursor, const std::uint8_t* limit, int bits) {
  while (cursor < limit)
    cursor += ExactStep(cursor, static_cast<std::size_t>(limit - cursor) + SlackBytes, bits);
  return cursor;
}

void ExactLengthsPortably(const std::uint8_t* code, std::size_t count, int bits, std::uint8_t* lengths) {
  for (std::size_t at = 0; at < count; ++at) {
    const ExactInstruction found = DecodeExact(code + at, count - at, bits);
    lengths[at] = found.status == DecodeStatus::Complete ? found.length : 0;
  }
}

}  // namespace opwalk::internal
