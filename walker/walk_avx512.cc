// The AVX-512 VBMI path: the length of the instruction at every offset, 64
// offsets at a time, then jumps of several instructions by pointer doubling.
// The chunks, the chase and the long runs of prefixes are walk_vector.h's.
//
// For each chunk of up to 16 KiB:
//   1. Every offset is measured as if an instruction began there: byte-table
//      lookups (vpermi2b) give each offset's opcode entry, escaped entry and
//      ModR/M entry, from which mask arithmetic gives the length for all four
//      combinations of widths at once. A run of up to eight prefixes is resolved
//      in place, through masks of the run's length and of the parity of its 66
//      and 67 bytes; a longer run gets the stop code 0.
//   2. Pointer doubling: J2[i] = J1[i] + J1[i + J1[i]], three times more,
//      gives jumps of up to sixteen instructions. A jump that would meet a stop
//      code, or not fit its byte or the lookup window, stays as it was; so a
//      stop code passes through unchanged.
// The jumps of a block are complete JumpLag blocks after it, so the measuring
// reads JumpLag + 1 blocks, and 3 bytes, past a chunk.
//
// Built with the AVX-512 F, BW and VBMI, BMI1 and POPCNT instruction sets;
// called only where the processor has them. Everything here but the entry
// points has internal linkage, so that no function built for these sets
// stands in for another file's.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "avx512_lookup.h"
#include "walk_paths.h"
#include "walk_tables.h"
#include "walk_vector.h"
#include "walk_vector_tables.h"

namespace opwalk::internal {
namespace {

using namespace avx512;

struct Tables {
  ByteTable primary, escape, modrm;
};

// One block's offsets, each taken as an opcode byte (not a prefix): the length
// when both widths are 2, and what AddressWidth 4 and OperandWidth 4 each add;
// and masks of the prefixes, 66 and 67 among the block's bytes.
struct Measured {
  __m512i base, withAddress, withOperand;
  std::uint64_t prefix, operandToggle, addressToggle;
};

inline Measured Measure(const std::uint8_t* at, const Tables& t) {
  const __m512i b0 = _mm512_loadu_si512(at);
  const __m512i b1 = _mm512_loadu_si512(at + 1);
  const __m512i b2 = _mm512_loadu_si512(at + 2);
  const __m512i b3 = _mm512_loadu_si512(at + 3);
  const __m512i one = Bytes(1), two = Bytes(2);

  const __mmask64 escaped = _mm512_cmpeq_epi8_mask(b0, Bytes(EscapeByte));
  const __m512i primary = Look(t.primary, b0);
  const __m512i entry = _mm512_mask_blend_epi8(escaped, primary, Look(t.escape, b1));
  const __m512i modrmByte = _mm512_mask_blend_epi8(escaped, b1, b2);
  const __m512i sibByte = _mm512_mask_blend_epi8(escaped, b2, b3);
  const __m512i modrm = Look(t.modrm, modrmByte);

  const __mmask64 growsA = _mm512_test_epi8_mask(entry, Bytes(VectorGrowsWithAddress));
  const __mmask64 growsO = _mm512_test_epi8_mask(entry, Bytes(VectorGrowsWithOperand));
  const __mmask64 hasModRM = _mm512_test_epi8_mask(entry, Bytes(VectorHasModRM));
  const __mmask64 testReg = hasModRM & _mm512_test_epi8_mask(modrm, Bytes(VectorTestReg));
  const __mmask64 testByte = testReg & _mm512_cmpeq_epi8_mask(b0, Bytes(TestByteOpcode));
  const __mmask64 testWord = testReg & _mm512_cmpeq_epi8_mask(b0, Bytes(TestWordOpcode));
  const __mmask64 sibBase5 = hasModRM & _mm512_test_epi8_mask(modrm, Bytes(VectorSibBase)) &
                             _mm512_cmpeq_epi8_mask(_mm512_and_si512(sibByte, Bytes(7)), Bytes(5));
  const __m512i form16 = _mm512_and_si512(modrm, Bytes(VectorForm16Mask));
  const __m512i form32 =
      _mm512_and_si512(_mm512_srli_epi16(modrm, VectorForm32Shift), Bytes(VectorForm32Mask));

  Measured m;
  __m512i base = _mm512_add_epi8(_mm512_and_si512(entry, Bytes(VectorFixedMask)), one);
  base = _mm512_mask_add_epi8(base, escaped, base, one);
  base = _mm512_mask_add_epi8(base, hasModRM, base, _mm512_add_epi8(form16, one));
  base = _mm512_mask_add_epi8(base, testByte, base, one);
  m.base = _mm512_mask_add_epi8(base, testWord, base, two);

  __m512i withAddress = _mm512_maskz_mov_epi8(growsA, two);
  withAddress = _mm512_mask_add_epi8(withAddress, hasModRM, withAddress, _mm512_sub_epi8(form32, form16));
  m.withAddress = _mm512_mask_add_epi8(withAddress, sibBase5, withAddress, Bytes(4));
  m.withOperand = _mm512_maskz_mov_epi8(growsO | testWord, two);
  m.withOperand = _mm512_mask_add_epi8(m.withOperand, growsO & testWord, m.withOperand, two);

  m.prefix = _mm512_test_epi8_mask(primary, Bytes(VectorPrefix));
  m.operandToggle = _mm512_cmpeq_epi8_mask(b0, Bytes(OperandSizePrefix));
  m.addressToggle = _mm512_cmpeq_epi8_mask(b0, Bytes(AddressSizePrefix));
  return m;
}

// Runs of up to this many prefixes are resolved in place; a longer one gets
// the stop code. With at most 12 bytes after the prefixes, a length fits in 20.
constexpr int InlinePrefixes = 8;

// The masks of offsets i whose bit i + shift is set, reading on into `next`.
inline std::uint64_t Ahead(std::uint64_t mask, std::uint64_t next, int shift) {
  return (mask >> shift) | (next << (64 - shift));
}

// The length of the instruction at each of the block's offsets, with its
// prefixes; 0 where more than InlinePrefixes prefixes begin it. `wideAddress` and
// `wideOperand` are all ones where the default width is 4.
inline __m512i Lengths(const Measured& m, const Measured& next, std::uint64_t wideAddress,
                       std::uint64_t wideOperand) {
  if (m.prefix == 0) {  // no offset begins with a prefix: no lookups across offsets
    __m512i length = _mm512_mask_add_epi8(m.base, wideAddress, m.base, m.withAddress);
    return _mm512_mask_add_epi8(length, wideOperand, length, m.withOperand);
  }
  // run[k]: offsets from which at least k + 1 prefixes follow.
  std::uint64_t run[InlinePrefixes + 1];
  run[0] = m.prefix;
  for (int k = 1; k <= InlinePrefixes; ++k) run[k] = run[k - 1] & Ahead(m.prefix, next.prefix, k);
  std::uint64_t operandToggled = m.operandToggle & run[0];
  std::uint64_t addressToggled = m.addressToggle & run[0];
  for (int k = 1; k < InlinePrefixes; ++k) {
    operandToggled ^= Ahead(m.operandToggle, next.operandToggle, k) & run[k];
    addressToggled ^= Ahead(m.addressToggle, next.addressToggle, k) & run[k];
  }
  const __m512i offset = _mm512_load_si512(BlockOffsets.bytes);
  const __m512i one = Bytes(1);
  __m512i opcode = offset;  // where each offset's opcode is, 0-127 across this block and the next
  for (int k = 0; k < InlinePrefixes; ++k) opcode = _mm512_mask_add_epi8(opcode, run[k], opcode, one);

  __m512i length = _mm512_permutex2var_epi8(m.base, opcode, next.base);
  length = _mm512_mask_add_epi8(length, wideAddress ^ addressToggled, length,
                                _mm512_permutex2var_epi8(m.withAddress, opcode, next.withAddress));
  length = _mm512_mask_add_epi8(length, wideOperand ^ operandToggled, length,
                                _mm512_permutex2var_epi8(m.withOperand, opcode, next.withOperand));
  length = _mm512_add_epi8(length, _mm512_sub_epi8(opcode, offset));
  return _mm512_mask_mov_epi8(length, run[InlinePrefixes], _mm512_setzero_si512());
}

// One step of doubling: each offset's jump followed by the jump where it
// lands, unless that is a stop code or the sum exceeds `most`. Jumps must be
// at most 64, so that they land inside `jump` and `next`.
inline __m512i Double(__m512i jump, __m512i next, __m512i most) {
  const __m512i offset = _mm512_load_si512(BlockOffsets.bytes);
  const __m512i then = _mm512_permutex2var_epi8(jump, _mm512_add_epi8(offset, jump), next);
  const __m512i sum = _mm512_add_epi8(jump, then);
  const __mmask64 take = _mm512_test_epi8_mask(then, then) & _mm512_cmple_epu8_mask(sum, most);
  return _mm512_mask_blend_epi8(take, jump, sum);
}

// The last step of doubling, for jumps of up to 128 that land inside `jump`,
// `next` or `after`; a sum past 255 keeps the jump as it was.
inline __m512i DoubleWide(__m512i jump, __m512i next, __m512i after) {
  const __m512i offset = _mm512_load_si512(BlockOffsets.bytes);
  const __m512i to = _mm512_add_epi8(offset, jump);  // 0-191
  const __m512i near = _mm512_permutex2var_epi8(jump, to, next);
  const __m512i then = _mm512_mask_blend_epi8(_mm512_movepi8_mask(to), near,
                                              _mm512_maskz_permutexvar_epi8(~__mmask64{0}, to, after));
  const __mmask64 take =
      _mm512_test_epi8_mask(then, then) & _mm512_cmple_epu8_mask(then, _mm512_xor_si512(jump, Bytes(0xFF)));
  return _mm512_mask_add_epi8(jump, take, jump, then);
}

// Block b's jumps of two come from block b + 1's lengths, of four from b + 2's,
// of eight from b + 3's, and of sixteen (DoubleWide, which reads two blocks on)
// from b + 5's: they are complete this many blocks after b.
constexpr std::size_t JumpLag = 5;

struct Avx512Vbmi {
  static constexpr std::size_t BlockBytes = internal::BlockBytes;
  static constexpr std::size_t ChunkBytes = 256 * BlockBytes;  // 16 KiB
  // The blocks up to JumpLag past a chunk's last, each with the next block and
  // the three bytes after each offset.
  static constexpr std::size_t WalkReadPast = (JumpLag + 1) * BlockBytes + 3;
  static constexpr std::size_t LengthsReadPast = BlockBytes + 3;
  static constexpr std::size_t InlinePrefixes = internal::InlinePrefixes;
  using Tables = internal::Tables;

  static Tables LoadTables() {
    return {LoadTable(VectorBytes.primary), LoadTable(VectorBytes.escape), LoadTable(VectorBytes.modrm)};
  }

  template <bool Jumps>
  static bool MeasureChunk(const std::uint8_t* measured, std::size_t blocks, Widths widths, const Tables& t,
                           std::uint8_t* single, std::uint8_t* jump, Chase* chase) {
    const std::uint64_t wideAddress = (widths & AddressIs4) ? ~std::uint64_t{0} : 0;
    const std::uint64_t wideOperand = (widths & OperandIs4) ? ~std::uint64_t{0} : 0;
    const __m512i most = Bytes(64), any = Bytes(128);

    // Block b's lengths come from its measure and the next's.
    Measured measure = Measure(measured, t);
    __m512i lengths = _mm512_setzero_si512(), twos = lengths, fours = lengths, eights = lengths,
            laterEights = lengths;
    __mmask64 stops = 0;
    const std::size_t measuredBlocks = Jumps ? blocks + JumpLag : blocks;
    for (std::size_t b = 0; b < measuredBlocks; ++b) {
      const Measured next = Measure(measured + (b + 1) * BlockBytes, t);
      const __m512i newLengths = Lengths(measure, next, wideAddress, wideOperand);
      measure = next;
      if (b < blocks) {
        _mm512_storeu_si512(single + b * BlockBytes, newLengths);
        if constexpr (!Jumps) stops |= _mm512_testn_epi8_mask(newLengths, newLengths);
      }
      if constexpr (Jumps) {
        const __m512i newTwos = Double(lengths, newLengths, most);
        const __m512i newFours = Double(twos, newTwos, most);
        const __m512i newEights = Double(fours, newFours, any);
        if (b >= JumpLag) {
          _mm512_storeu_si512(jump + (b - JumpLag) * BlockBytes, DoubleWide(eights, laterEights, newEights));
          chase->StepBefore((b - JumpLag + 1) * BlockBytes);
        }
        lengths = newLengths;
        twos = newTwos;
        fours = newFours;
        eights = laterEights;
        laterEights = newEights;
      }
    }
    return stops != 0;
  }

  // 64 bytes where they lie before `readEnd`, else 32.
  static PrefixMasks ScanPrefixes(const std::uint8_t* at, const std::uint8_t* readEnd, const Tables& t) {
    const bool whole = readEnd - at >= static_cast<std::ptrdiff_t>(BlockBytes);
    const __mmask64 loaded = whole ? ~__mmask64{0} : __mmask64{0xFFFFFFFF};
    const __m512i bytes = _mm512_maskz_loadu_epi8(loaded, at);
    return {_mm512_test_epi8_mask(Look(t.primary, bytes), Bytes(VectorPrefix)),
            _mm512_cmpeq_epi8_mask(bytes, Bytes(OperandSizePrefix)),
            _mm512_cmpeq_epi8_mask(bytes, Bytes(AddressSizePrefix)), whole ? BlockBytes : BlockBytes / 2};
  }
};

}  // namespace

const std::uint8_t* WalkAvx512Vbmi(const std::uint8_t* cursor, const std::uint8_t* limit, Widths widths) {
  return VectorPath<Avx512Vbmi>::Walk(cursor, limit, widths);
}

void LengthsAvx512Vbmi(const std::uint8_t* code, std::size_t count, Widths widths, std::uint8_t* lengths) {
  VectorPath<Avx512Vbmi>::Lengths(code, count, widths, lengths);
}

}  // namespace opwalk::internal
