// The AVX2 path: the length of the instruction at every offset, 32 offsets at
// a time, then for every offset a jump past the end of its block. The chunks,
// the chase and the long runs of prefixes are walk_vector.h's.
//
// AVX2 has no byte lookup wider than vpshufb's 16 entries, which it makes in
// each 16-byte half of a register. So, for each chunk of up to 4 KiB (with the
// kinds, prefix codes, lengths and jumps of its bytes, 20 KiB, which stay in
// the first-level cache):
//   1. Every byte's kind is looked up once: which of at most 16 kinds of
//      opcode it is, taken as a primary opcode and as one after 0F, both in
//      one byte. The lookup takes 16 vpshufb on the eight pairs of table rows
//      whose index differs only in bit 7 (where vpshufb gives zero), and a
//      tree of blends on bits 4, 5 and 6. A byte's prefix code (a prefix, and
//      whether it is 66 or 67) comes from its kind.
//   2. Every offset is measured as if an instruction began there, as the
//      AVX-512 path measures it: from the kind of its opcode (a 16-entry
//      vpshufb per property) and its ModR/M byte (two 16-entry tables on mod
//      and rm; a reg of 0 takes the TEST immediate): the length when both
//      widths are 2, and what each width of 4 adds. At a prefix that no prefix
//      follows, the length is one more than the next offset's, in the widths
//      it toggles; this needs no branch, as about half the blocks of real code
//      hold a prefix byte somewhere. Where a block has two prefixes in a row
//      (one in twenty), runs of up to eight are resolved in place: the prefix
//      codes of the nine bytes from each offset, read back from the last, give
//      the run's length and the parity of its 66 and 67 bytes, and the lengths
//      at the run's end are gathered from this block and the next with
//      vpshufb. A longer run gets the stop code 0.
//   3. Each offset's jump, in a pass of its own over the chunk's lengths: in
//      each half of a block, where the instruction at each offset ends is a
//      function of the offset, and squaring it four times (vpshufb of the
//      function by itself) follows sixteen instructions: enough to leave the
//      half, or to meet a stop code, which ends where it begins. A jump from
//      the low half that lands in the high half goes on through the high
//      half's. So every jump lands past the end of its block, or on a stop
//      code, and the chase, which takes its first steps in this pass, takes
//      about one step a block.
// The measuring reads two blocks past a chunk.
//
// Built with the AVX2, BMI1, BMI2 and POPCNT instruction sets; called only
// where the processor has them. Everything here but the entry points has
// internal linkage, so that no function built for these sets stands in for
// another file's.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "avx2_lookup.h"
#include "walk_paths.h"
#include "walk_tables.h"
#include "walk_vector.h"
#include "walk_vector_tables.h"

namespace opwalk::internal {
namespace {

constexpr std::size_t BlockBytes = 32;
constexpr std::size_t HalfBytes = 16;  // vpshufb looks up within each half of a register

// Runs of up to this many prefixes are resolved in place; a longer one gets
// the stop code.
constexpr int InlinePrefixes = 8;

// ---- The kinds of opcode ---------------------------------------------------
//
// What measuring needs of a byte taken as an opcode, primary or after 0F: its
// vector entry (walk_vector_tables.h), the TEST immediate that F6 and F7 take with a
// reg of 0, and the widths a prefix toggles. Bytes alike in all three are one
// kind.
struct OpcodeKind {
  std::uint8_t entry, test;
  Widths toggles;
  constexpr bool operator==(const OpcodeKind&) const = default;
};

constexpr OpcodeKind PrimaryKind(unsigned byte) {
  const std::uint8_t test = byte == TestByteOpcode ? 1 : byte == TestWordOpcode ? 2 : 0;
  const Widths toggles = byte == OperandSizePrefix ? OperandIs4 : byte == AddressSizePrefix ? AddressIs4 : 0;
  return {VectorBytes.primary[byte], test, toggles};
}
constexpr OpcodeKind EscapedKind(unsigned byte) { return {VectorBytes.escape[byte], 0, 0}; }

constexpr int MaxKinds = 16;  // one vpshufb table

// A byte's prefix code: PrefixCode for a prefix, with OperandToggled for 66
// and AddressToggled for 67; 0 for any other byte. Bit 7 is where vpblendvb
// and vpmovmskb read it.
constexpr std::uint8_t PrefixCode = 0x80, OperandToggled = 0x10, AddressToggled = 0x20;
constexpr std::uint8_t RunCount = 0x0F;  // the bits below them, which count a run

// The ModR/M byte's mod and rm, as the AVX2 measure indexes them: rm in bits
// 0-2, mod's low bit in bit 3 and its high bit in bit 7, so that one table
// serves mod 0 and 1 and another, through the index with bit 7 flipped, mod 2
// and 3.
constexpr std::uint8_t ModHighAndRm = 0x87, ModLowInIndex = 0x08;
constexpr int ModLowShift = 3;
constexpr unsigned ModRmIndex(unsigned modrm) {
  return (modrm & ModHighAndRm) | ((modrm >> ModLowShift) & ModLowInIndex);
}
constexpr std::uint8_t RegBits = 0x38, SibBaseBits = 0x07, SibBaseDisplaced = 5;

struct Avx2Tables {
  std::uint8_t kindOf[256];  // the primary kind | the escaped kind << 4
  // By kind:
  std::uint8_t base[MaxKinds];      // the opcode byte and its fields when both widths are 2
  std::uint8_t hasModRM[MaxKinds];  // 0xFF where a ModR/M byte follows
  std::uint8_t growsWithAddress[MaxKinds], growsWithOperand[MaxKinds];  // 2 where the fields grow
  std::uint8_t test[MaxKinds];  // the TEST immediate with reg 0 when both widths are 2
  std::uint8_t prefixCode[MaxKinds];
  // By ModR/M index, for mod 0-1 and mod 2-3:
  std::uint8_t
      modrmBytes[2][HalfBytes];  // the bytes the ModR/M byte brings, itself included, in the 16-bit form
  std::uint8_t modrmWider[2][HalfBytes];  // what the 32-bit form brings more (modulo 256)
  std::uint8_t sibBase[2][HalfBytes];     // 4 where a SIB base of 5 adds a 4-byte displacement: mod 0
};

constexpr Avx2Tables DeriveAvx2Tables() {
  Avx2Tables t{};
  OpcodeKind kinds[MaxKinds + 1]{};
  int count = 0;
  auto kindOf = [&](OpcodeKind kind) {
    int k = 0;
    while (k < count && !(kinds[k] == kind)) ++k;
    if (k == count && count <= MaxKinds) kinds[count++] = kind;
    return k;
  };
  for (unsigned byte = 0; byte < 256; ++byte) {
    t.kindOf[byte] = static_cast<std::uint8_t>(kindOf(PrimaryKind(byte)) | kindOf(EscapedKind(byte)) << 4);
  }
  if (count > MaxKinds) throw "more kinds of opcode than one vpshufb table holds";
  for (int k = 0; k < count; ++k) {
    const std::uint8_t entry = kinds[k].entry;
    t.base[k] = static_cast<std::uint8_t>((entry & VectorFixedMask) + 1);
    t.hasModRM[k] = (entry & VectorHasModRM) ? 0xFF : 0;
    t.growsWithAddress[k] = (entry & VectorGrowsWithAddress) ? 2 : 0;
    t.growsWithOperand[k] = (entry & VectorGrowsWithOperand) ? 2 : 0;
    t.test[k] = kinds[k].test;
    if (entry & VectorPrefix) {
      t.prefixCode[k] =
          static_cast<std::uint8_t>(PrefixCode | ((kinds[k].toggles & OperandIs4) ? OperandToggled : 0) |
                                    ((kinds[k].toggles & AddressIs4) ? AddressToggled : 0));
    }
  }
  for (unsigned modrm = 0; modrm < 256; ++modrm) {
    const unsigned index = ModRmIndex(modrm);
    const std::uint8_t entry = VectorBytes.modrm[modrm];
    const int form16 = entry & VectorForm16Mask;
    const int form32 = (entry >> VectorForm32Shift) & VectorForm32Mask;
    t.modrmBytes[index >> 7][index & 0x0F] = static_cast<std::uint8_t>(1 + form16);
    t.modrmWider[index >> 7][index & 0x0F] = static_cast<std::uint8_t>(form32 - form16);
    t.sibBase[index >> 7][index & 0x0F] = (entry & VectorSibBase) ? 4 : 0;
  }
  return t;
}

constexpr Avx2Tables Avx2Bytes = DeriveAvx2Tables();

// What the tables take for granted: the ModR/M byte's entry depends on its
// mod and rm alone, but for the TEST immediate that a reg of 0 takes; F6 and
// F7 are the only opcodes with a TEST immediate, and have a ModR/M byte; a
// run count fits below the toggles.
constexpr bool Avx2TablesHold() {
  for (unsigned modrm = 0; modrm < 256; ++modrm) {
    const unsigned index = ModRmIndex(modrm);
    const int half = static_cast<int>(index >> 7), slot = static_cast<int>(index & 0x0F);
    const int form16 = Avx2Bytes.modrmBytes[half][slot] - 1;
    const int form32 = (form16 + Avx2Bytes.modrmWider[half][slot]) & 0xFF;
    int entry = form16 | form32 << VectorForm32Shift | (Avx2Bytes.sibBase[half][slot] ? VectorSibBase : 0);
    if (((modrm >> 3) & 7) == 0) entry |= VectorTestReg;
    if (entry != VectorBytes.modrm[modrm]) return false;
  }
  for (unsigned byte = 0; byte < 256; ++byte) {
    const int kind = Avx2Bytes.kindOf[byte] & 0x0F;
    const bool test = byte == TestByteOpcode || byte == TestWordOpcode;
    if ((Avx2Bytes.test[kind] != 0) != test || (test && !Avx2Bytes.hasModRM[kind])) return false;
  }
  for (std::size_t slot = 0; slot < HalfBytes; ++slot) {
    if (Avx2Bytes.sibBase[1][slot] != 0) return false;  // the table of mod 2 and 3 is not looked up
  }
  return InlinePrefixes + 1 <= RunCount;
}
static_assert(Avx2TablesHold());

// ---- Registers -------------------------------------------------------------

inline __m256i Bytes(std::uint8_t value) { return _mm256_set1_epi8(static_cast<char>(value)); }

// A 16-entry table in both halves of a register.
inline __m256i Table16(const std::uint8_t* entries) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)));
}

// Entry index & 15 of `table` in each byte, or 0 where the index has bit 7 set.
inline __m256i Pick(__m256i table, __m256i index) { return _mm256_shuffle_epi8(table, index); }

// The bytes the measuring compares with, masks with and adds, each in every
// byte of a register. They are kept in memory with the tables: the compiler
// then reads them, where it would otherwise build some anew in the loops.
enum Splat {
  Bit7,       // vpshufb gives 0 for an index with bit 7 set
  LowNibble,  // a kind
  Byte0F,     // the escape byte
  ModRmKept,  // ModRmIndex
  ModLowKept,
  Reg,      // a ModR/M byte's reg
  SibBase,  // a SIB byte's base
  SibBase5,
  One,
  Two,
  Below16,  // added to a byte, with saturation, sets bit 7 from 16 on
  Half,     // HalfBytes
  Operand,  // OperandToggled
  Address,  // AddressToggled
  Count,    // RunCount
  Stop,     // the count of a run that gets the stop code
  Splats
};
constexpr std::uint8_t SplatBytes[Splats] = {
    0x80, 0x0F, EscapeByte, ModHighAndRm, ModLowInIndex,  RegBits,        SibBaseBits, SibBaseDisplaced,
    1,    2,    0x70,       HalfBytes,    OperandToggled, AddressToggled, RunCount,    InlinePrefixes + 1};

struct Tables {
  __m256i splat[Splats];
  __m256i kindRow[16];
  __m256i base, hasModRM, growsWithAddress, growsWithOperand, test, prefixCode;
  __m256i modrmBytes[2], modrmWider[2], sibBase;
  __m256i offsets;  // each byte's offset within its half
};

// The kinds of 32 bytes (Avx2Tables::kindOf), a lookup in its 16 rows
// (avx2_lookup.h).
inline __m256i LookKinds(const Tables& t, __m256i bytes) {
  return avx2::LookUp<16>(bytes, t.splat[Bit7], [&](int k) { return t.kindRow[k]; });
}

inline __m256i Load(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
inline void Store(std::uint8_t* at, __m256i bytes) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes);
}

// One block's offsets, each taken as an opcode byte (not a prefix): the length
// when both widths are 2, and what AddressWidth 4 and OperandWidth 4 each add.
struct Measured {
  __m256i base, withAddress, withOperand;
};

// `kinds` holds the kinds of the bytes at `at`, and of the one after them.
inline Measured Measure(const std::uint8_t* at, const std::uint8_t* kinds, const Tables& t) {
  const __m256i b0 = Load(at), b1 = Load(at + 1), b2 = Load(at + 2), b3 = Load(at + 3);
  const __m256i escaped = _mm256_cmpeq_epi8(b0, t.splat[Byte0F]);
  const __m256i escapedKind = _mm256_srli_epi16(Load(kinds + 1), 4);
  const __m256i kind =
      _mm256_and_si256(_mm256_blendv_epi8(Load(kinds), escapedKind, escaped), t.splat[LowNibble]);
  const __m256i modrmByte = _mm256_blendv_epi8(b1, b2, escaped);
  const __m256i sibByte = _mm256_blendv_epi8(b2, b3, escaped);

  const __m256i hasModRM = Pick(t.hasModRM, kind);
  const __m256i modRm =
      _mm256_or_si256(_mm256_and_si256(modrmByte, t.splat[ModRmKept]),
                      _mm256_and_si256(_mm256_srli_epi16(modrmByte, ModLowShift), t.splat[ModLowKept]));
  const __m256i modRmHigh = _mm256_xor_si256(modRm, t.splat[Bit7]);
  auto byModRm = [&](const __m256i(&table)[2]) {
    return _mm256_or_si256(Pick(table[0], modRm), Pick(table[1], modRmHigh));
  };
  const __m256i testReg =
      _mm256_cmpeq_epi8(_mm256_and_si256(modrmByte, t.splat[Reg]), _mm256_setzero_si256());
  const __m256i test = _mm256_and_si256(Pick(t.test, kind), testReg);
  const __m256i sibBase5 = _mm256_cmpeq_epi8(_mm256_and_si256(sibByte, t.splat[SibBase]), t.splat[SibBase5]);

  Measured m;
  m.base = _mm256_add_epi8(_mm256_sub_epi8(Pick(t.base, kind), escaped),
                           _mm256_add_epi8(_mm256_and_si256(hasModRM, byModRm(t.modrmBytes)), test));
  const __m256i sibDisplacement = _mm256_and_si256(Pick(t.sibBase, modRm), sibBase5);
  const __m256i wider = _mm256_add_epi8(byModRm(t.modrmWider), sibDisplacement);
  m.withAddress = _mm256_add_epi8(Pick(t.growsWithAddress, kind), _mm256_and_si256(hasModRM, wider));
  m.withOperand = _mm256_add_epi8(Pick(t.growsWithOperand, kind), _mm256_and_si256(test, t.splat[Two]));
  return m;
}

// The byte after each of the block's: from this block and the next.
inline __m256i After(__m256i here, __m256i next) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(here, next, 0x21), here, 1);
}

// What a field adds where the widths of the mode are toggled: `added` where
// the mode's width is 2 and the toggle bit (set at bit 7 of `toggles`) is set
// or where it is 4 and the bit is clear.
template <bool Wide>
inline __m256i Toggled(__m256i added, __m256i toggles) {
  const __m256i zero = _mm256_setzero_si256();
  return Wide ? _mm256_blendv_epi8(added, zero, toggles) : _mm256_blendv_epi8(zero, added, toggles);
}

// The bits of a prefix code (or of a run's) at bit 7.
inline __m256i OperandToggles(__m256i code) { return _mm256_slli_epi16(code, 3); }
inline __m256i AddressToggles(__m256i code) { return _mm256_slli_epi16(code, 2); }
static_assert(OperandToggled << 3 == 0x80 && AddressToggled << 2 == 0x80);

// The length of the instruction at each of the block's offsets, in the mode
// whose widths are both 4 (Wide) or both 2, where no two prefixes follow each
// other: at a prefix, the instruction after it with the widths it toggles,
// and one byte more.
template <bool Wide>
inline __m256i WithLonePrefixes(const Measured& m, const Measured& next, __m256i code, const Tables& t) {
  const __m256i plain =
      Wide ? _mm256_add_epi8(_mm256_add_epi8(m.base, m.withAddress), m.withOperand) : m.base;
  __m256i prefixed = _mm256_add_epi8(After(m.base, next.base), t.splat[One]);
  prefixed =
      _mm256_add_epi8(prefixed, Toggled<Wide>(After(m.withAddress, next.withAddress), AddressToggles(code)));
  prefixed =
      _mm256_add_epi8(prefixed, Toggled<Wide>(After(m.withOperand, next.withOperand), OperandToggles(code)));
  return _mm256_blendv_epi8(plain, prefixed, code);
}

// The length of the instruction at each of the block's offsets, with its
// prefixes, from the prefix codes at `codes` (the block's and the next
// InlinePrefixes); 0 where more than InlinePrefixes prefixes begin it.
template <bool Wide>
inline __m256i WithPrefixes(const Measured& m, const Measured& next, const std::uint8_t* codes,
                            const Tables& t) {
  // From the ninth byte back to the first: a prefix counts one more than the
  // run after it and toggles its widths; any other byte ends the run. Bit 7
  // of the run means nothing.
  const __m256i zero = _mm256_setzero_si256();
  __m256i run = zero;
  for (int k = InlinePrefixes; k >= 0; --k) {
    const __m256i code = Load(codes + k);
    run = _mm256_blendv_epi8(zero, _mm256_add_epi8(_mm256_xor_si256(run, code), t.splat[One]), code);
  }
  const __m256i count = _mm256_and_si256(run, t.splat[Count]);

  // Each offset's opcode, from its half's start: in the half, or in the 16
  // bytes after it.
  const __m256i opcode = _mm256_add_epi8(t.offsets, count);
  const __m256i inHalf = _mm256_adds_epu8(opcode, t.splat[Below16]);
  const __m256i inFollowing = _mm256_sub_epi8(opcode, t.splat[Half]);  // bit 7 set below 16
  auto atOpcode = [&](__m256i here, __m256i after) {
    const __m256i following = _mm256_permute2x128_si256(here, after, 0x21);
    return _mm256_or_si256(Pick(here, inHalf), Pick(following, inFollowing));
  };
  __m256i length = _mm256_add_epi8(count, atOpcode(m.base, next.base));
  length =
      _mm256_add_epi8(length, Toggled<Wide>(atOpcode(m.withAddress, next.withAddress), AddressToggles(run)));
  length =
      _mm256_add_epi8(length, Toggled<Wide>(atOpcode(m.withOperand, next.withOperand), OperandToggles(run)));
  return _mm256_andnot_si256(_mm256_cmpeq_epi8(count, t.splat[Stop]), length);
}

// Each offset's jump: to the first boundary at or past the end of its block,
// or to the first stop code on the way (0 at a stop code itself).
inline __m256i Jumps(__m256i lengths, const Tables& t) {
  return avx2::JumpsPastBlock(lengths, t.offsets, t.splat[Below16], t.splat[Half]);
}

struct Avx2 {
  static constexpr std::size_t BlockBytes = internal::BlockBytes;
  static constexpr std::size_t ChunkBytes = 128 * BlockBytes;  // 4 KiB
  // The kinds of the next block and of the first byte after it.
  static constexpr std::size_t WalkReadPast = 2 * BlockBytes;
  static constexpr std::size_t LengthsReadPast = 2 * BlockBytes;
  static constexpr std::size_t InlinePrefixes = internal::InlinePrefixes;
  using Tables = internal::Tables;

  static Tables LoadTables() {
    Tables t;
    for (int k = 0; k < Splats; ++k) t.splat[k] = Bytes(SplatBytes[k]);
    t.offsets = _mm256_load_si256(reinterpret_cast<const __m256i*>(avx2::HalfOffsets.bytes));
    for (int k = 0; k < 16; ++k) t.kindRow[k] = Table16(Avx2Bytes.kindOf + 16 * k);
    t.base = Table16(Avx2Bytes.base);
    t.hasModRM = Table16(Avx2Bytes.hasModRM);
    t.growsWithAddress = Table16(Avx2Bytes.growsWithAddress);
    t.growsWithOperand = Table16(Avx2Bytes.growsWithOperand);
    t.test = Table16(Avx2Bytes.test);
    t.prefixCode = Table16(Avx2Bytes.prefixCode);
    t.sibBase = Table16(Avx2Bytes.sibBase[0]);
    for (int half = 0; half < 2; ++half) {
      t.modrmBytes[half] = Table16(Avx2Bytes.modrmBytes[half]);
      t.modrmWider[half] = Table16(Avx2Bytes.modrmWider[half]);
    }
    return t;
  }

  template <bool WithJumps>
  static bool MeasureChunk(const std::uint8_t* measured, std::size_t blocks, Widths widths, const Tables& t,
                           std::uint8_t* single, std::uint8_t* jump, Chase* chase) {
    return widths == DefaultWidths(4)
               ? MeasureInMode<WithJumps, true>(measured, blocks, t, single, jump, chase)
               : MeasureInMode<WithJumps, false>(measured, blocks, t, single, jump, chase);
  }

  template <bool WithJumps, bool Wide>
  static bool MeasureInMode(const std::uint8_t* measured, std::size_t blocks, const Tables& t,
                            std::uint8_t* single, std::uint8_t* jump, Chase* chase) {
    // Every byte's kinds and prefix code, of the chunk's blocks and the next two.
    std::uint8_t kinds[ChunkBytes + 2 * BlockBytes];
    std::uint8_t codes[ChunkBytes + 2 * BlockBytes];
    for (std::size_t at = 0; at < (blocks + 2) * BlockBytes; at += BlockBytes) {
      const __m256i kind = LookKinds(t, Load(measured + at));
      Store(kinds + at, kind);
      Store(codes + at, Pick(t.prefixCode, _mm256_and_si256(kind, t.splat[LowNibble])));
    }

    __m256i stops = _mm256_setzero_si256();
    // Block b's lengths come from its measure and the next's.
    Measured measure = Measure(measured, kinds, t);
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t at = b * BlockBytes;
      const Measured next = Measure(measured + at + BlockBytes, kinds + at + BlockBytes, t);
      const __m256i code = Load(codes + at);
      __m256i lengths;
      if (_mm256_movemask_epi8(_mm256_and_si256(code, Load(codes + at + 1))) == 0) {
        lengths = WithLonePrefixes<Wide>(measure, next, code, t);
      } else {
        lengths = WithPrefixes<Wide>(measure, next, codes + at, t);
        stops = _mm256_or_si256(stops, _mm256_cmpeq_epi8(lengths, _mm256_setzero_si256()));
      }
      Store(single + at, lengths);
      measure = next;
    }
    // Apart, so that the jumps' chain of lookups does not lengthen the measuring's.
    if constexpr (WithJumps) {
      for (std::size_t at = 0; at < blocks * BlockBytes; at += BlockBytes) {
        Store(jump + at, Jumps(Load(single + at), t));
        chase->StepBefore(at + BlockBytes);
      }
    }
    return !_mm256_testz_si256(stops, stops);
  }

  static PrefixMasks ScanPrefixes(const std::uint8_t* at, const std::uint8_t*, const Tables& t) {
    const __m256i bytes = Load(at);
    const __m256i codes = Pick(t.prefixCode, _mm256_and_si256(LookKinds(t, bytes), t.splat[LowNibble]));
    auto mask = [](__m256i set) {
      return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(set))};
    };
    return {mask(codes), mask(_mm256_cmpeq_epi8(bytes, Bytes(OperandSizePrefix))),
            mask(_mm256_cmpeq_epi8(bytes, Bytes(AddressSizePrefix))), BlockBytes};
  }
};

}  // namespace

const std::uint8_t* WalkAvx2(const std::uint8_t* cursor, const std::uint8_t* limit, Widths widths) {
  return VectorPath<Avx2>::Walk(cursor, limit, widths);
}

void LengthsAvx2(const std::uint8_t* code, std::size_t count, Widths widths, std::uint8_t* lengths) {
  VectorPath<Avx2>::Lengths(code, count, widths, lengths);
}

}  // namespace opwalk::internal
