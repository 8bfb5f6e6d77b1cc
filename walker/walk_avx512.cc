// The AVX-512 VBMI path: the length of the instruction at every offset, 64
// offsets at a time, then a chase through jumps of several instructions.
//
// A stretch of code is walked in chunks of up to 16 KiB, which stay in the
// cache. For each chunk:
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
//   3. The chase: from the chunk's start, take each jump that lands before the
//      chunk's end, then single instructions up to it. At a stop code the run
//      of prefixes is scanned once, 32 or 64 bytes per step, and the
//      instruction after it measured.
// The measuring reads up to 390 bytes past a chunk, beyond the slack when the
// chunk ends at the file's end; so the last chunk is measured from a copy of
// its bytes and the slack, followed by zeros. No jump passes the chunk's end,
// so none passes the limit.
//
// Built with the AVX-512 F, BW and VBMI, BMI1 and POPCNT instruction sets;
// called only where the processor has them. Everything here but the entry
// point has internal linkage, so that no function built for these sets stands
// in for another file's.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "walk_paths.h"
#include "walk_tables.h"

namespace opwalk::internal {
namespace {

constexpr std::size_t BlockBytes = 64;
constexpr std::size_t ChunkBlocks = 256;  // 16 KiB
constexpr std::size_t Lookahead = 6;       // blocks measured past a chunk's last
// Bytes read past a chunk's end: the lookahead blocks, and the three bytes
// after each offset.
constexpr std::size_t ReadPast = Lookahead * BlockBytes + 3;
// Stretches shorter than this walk along the portable path.
constexpr std::size_t VectorMinimum = 64;

struct alignas(64) Iota {
  std::uint8_t bytes[64];
};
constexpr Iota MakeIota() {
  Iota iota{};
  for (int i = 0; i < 64; ++i) iota.bytes[i] = static_cast<std::uint8_t>(i);
  return iota;
}
constexpr Iota Lane = MakeIota();

// A 256-entry byte table in four registers.
struct ByteTable {
  __m512i quarter[4];
};

ByteTable LoadTable(const std::uint8_t (&table)[256]) {
  ByteTable t;
  for (int i = 0; i < 4; ++i) t.quarter[i] = _mm512_loadu_si512(table + 64 * i);
  return t;
}

inline __m512i Look(const ByteTable& t, __m512i index) {
  const __m512i low = _mm512_permutex2var_epi8(t.quarter[0], index, t.quarter[1]);
  const __m512i high = _mm512_permutex2var_epi8(t.quarter[2], index, t.quarter[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

struct Tables {
  ByteTable primary, escape, modrm;
};

inline __m512i Bytes(std::uint8_t value) { return _mm512_set1_epi8(static_cast<char>(value)); }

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
  const __m512i lane = _mm512_load_si512(Lane.bytes);
  const __m512i one = Bytes(1);
  __m512i opcode = lane;  // where each offset's opcode is, 0-127 across this block and the next
  for (int k = 0; k < InlinePrefixes; ++k) opcode = _mm512_mask_add_epi8(opcode, run[k], opcode, one);

  __m512i length = _mm512_permutex2var_epi8(m.base, opcode, next.base);
  length = _mm512_mask_add_epi8(length, wideAddress ^ addressToggled, length,
                                _mm512_permutex2var_epi8(m.withAddress, opcode, next.withAddress));
  length = _mm512_mask_add_epi8(length, wideOperand ^ operandToggled, length,
                                _mm512_permutex2var_epi8(m.withOperand, opcode, next.withOperand));
  length = _mm512_add_epi8(length, _mm512_sub_epi8(opcode, lane));
  return _mm512_mask_mov_epi8(length, run[InlinePrefixes], _mm512_setzero_si512());
}

// One step of doubling: each offset's jump followed by the jump where it
// lands, unless that is a stop code or the sum exceeds `most`. Jumps must be
// at most 64, so that they land inside `jump` and `next`.
inline __m512i Double(__m512i jump, __m512i next, __m512i most) {
  const __m512i lane = _mm512_load_si512(Lane.bytes);
  const __m512i then = _mm512_permutex2var_epi8(jump, _mm512_add_epi8(lane, jump), next);
  const __m512i sum = _mm512_add_epi8(jump, then);
  const __mmask64 take = _mm512_test_epi8_mask(then, then) & _mm512_cmple_epu8_mask(sum, most);
  return _mm512_mask_blend_epi8(take, jump, sum);
}

// The last step of doubling, for jumps of up to 128 that land inside `jump`,
// `next` or `after`; a sum past 255 keeps the jump as it was.
inline __m512i DoubleWide(__m512i jump, __m512i next, __m512i after) {
  const __m512i lane = _mm512_load_si512(Lane.bytes);
  const __m512i to = _mm512_add_epi8(lane, jump);  // 0-191
  const __m512i near = _mm512_permutex2var_epi8(jump, to, next);
  const __m512i then = _mm512_mask_blend_epi8(_mm512_movepi8_mask(to), near, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, to, after));
  const __mmask64 take =
      _mm512_test_epi8_mask(then, then) & _mm512_cmple_epu8_mask(then, _mm512_xor_si512(jump, Bytes(0xFF)));
  return _mm512_mask_add_epi8(jump, take, jump, then);
}

// The length of the instruction at `at`, which begins with a run of prefixes,
// scanning the run 64 bytes per step while they lie before `readEnd`, then 32
// per step: every prefix of the run lies in the file, whose slack of 32 zero
// bytes ends it, so the 32 bytes from any byte of the run, or just past it,
// may be read.
std::size_t LongInstruction(const std::uint8_t* at, const std::uint8_t* readEnd, Widths widths,
                            const Tables& t) {
  const std::uint8_t* opcode = at;
  unsigned operandToggles = 0, addressToggles = 0;
  for (;;) {
    const bool whole = readEnd - opcode >= static_cast<std::ptrdiff_t>(BlockBytes);
    const __mmask64 lanes = whole ? ~__mmask64{0} : __mmask64{0xFFFFFFFF};
    const __m512i bytes = _mm512_maskz_loadu_epi8(lanes, opcode);
    const std::uint64_t prefix = lanes & _mm512_test_epi8_mask(Look(t.primary, bytes), Bytes(VectorPrefix));
    // Within the run, the next step's address does not wait on this one's bytes.
    const std::uint64_t inRun = prefix == lanes ? prefix : (prefix ^ (prefix + 1)) >> 1;
    operandToggles += static_cast<unsigned>(
        _mm_popcnt_u64(inRun & _mm512_cmpeq_epi8_mask(bytes, Bytes(OperandSizePrefix))));
    addressToggles += static_cast<unsigned>(
        _mm_popcnt_u64(inRun & _mm512_cmpeq_epi8_mask(bytes, Bytes(AddressSizePrefix))));
    if (prefix == lanes) {
      opcode += whole ? BlockBytes : BlockBytes / 2;
      continue;
    }
    opcode += _mm_popcnt_u64(inRun);
    break;
  }
  widths ^= ((operandToggles & 1) ? OperandIs4 : 0) | ((addressToggles & 1) ? AddressIs4 : 0);
  return static_cast<std::size_t>(opcode - at) + MeasureWithWidths(opcode, widths);
}

// Walks from `start` to the first boundary at or past start + chunkBytes (at
// most ChunkBlocks blocks), measuring the bytes at `measured`: `start` itself,
// or a copy of its bytes with zeros past them where reading `start` on would
// pass `readEnd`. Long runs of prefixes are scanned at `start`.
const std::uint8_t* WalkChunk(const std::uint8_t* start, const std::uint8_t* measured, std::size_t chunkBytes,
                              const std::uint8_t* readEnd, Widths widths, const Tables& t) {
  std::uint8_t single[ChunkBlocks * BlockBytes + Lookahead * BlockBytes];
  std::uint8_t jump[ChunkBlocks * BlockBytes];
  const std::size_t blocks = (chunkBytes + BlockBytes - 1) / BlockBytes;
  const std::uint64_t wideAddress = (widths & AddressIs4) ? ~std::uint64_t{0} : 0;
  const std::uint64_t wideOperand = (widths & OperandIs4) ? ~std::uint64_t{0} : 0;
  const __m512i most = Bytes(64), any = Bytes(128);

  // Block b's lengths come from its measure and the next's; its jumps of two
  // from block b + 1's lengths, of four from b + 2's, of eight from b + 3's,
  // of sixteen from b + 5's.
  Measured measure = Measure(measured, t);
  __m512i lengths = _mm512_setzero_si512(), twos = lengths, fours = lengths, eights = lengths,
          laterEights = lengths;
  for (std::size_t b = 0; b < blocks + Lookahead - 1; ++b) {
    const Measured next = Measure(measured + (b + 1) * BlockBytes, t);
    const __m512i newLengths = Lengths(measure, next, wideAddress, wideOperand);
    _mm512_storeu_si512(single + b * BlockBytes, newLengths);
    measure = next;
    const __m512i newTwos = Double(lengths, newLengths, most);
    const __m512i newFours = Double(twos, newTwos, most);
    const __m512i newEights = Double(fours, newFours, any);
    if (b >= 5) _mm512_storeu_si512(jump + (b - 5) * BlockBytes, DoubleWide(eights, laterEights, newEights));
    lengths = newLengths;
    twos = newTwos;
    fours = newFours;
    eights = laterEights;
    laterEights = newEights;
  }

  // The chase. Every jump lands on a boundary; one that lands before the end
  // passes no boundary at or past it.
  std::size_t at = 0;
  for (;;) {
    const std::size_t step = jump[at];
    if (step == 0) [[unlikely]] {
      at += LongInstruction(start + at, readEnd, widths, t);
      if (at >= chunkBytes) return start + at;
      continue;
    }
    if (at + step >= chunkBytes) break;
    at += step;
  }
  while (at < chunkBytes) {
    const std::size_t step = single[at];
    at += step != 0 ? step : LongInstruction(start + at, readEnd, widths, t);
  }
  return start + at;
}

}  // namespace

const std::uint8_t* WalkAvx512Vbmi(const std::uint8_t* cursor, const std::uint8_t* limit, Widths widths) {
  if (limit - cursor < static_cast<std::ptrdiff_t>(VectorMinimum)) return WalkPortably(cursor, limit, widths);
  const Tables t = {LoadTable(VectorBytes.primary), LoadTable(VectorBytes.escape), LoadTable(VectorBytes.modrm)};
  // The bytes up to limit + SlackBytes may be read: the file's, or its slack.
  const std::uint8_t* const readEnd = limit + SlackBytes;
  constexpr std::size_t FullChunk = ChunkBlocks * BlockBytes;
  while (cursor < limit) {
    const std::size_t left = static_cast<std::size_t>(limit - cursor);
    if (left >= FullChunk + ReadPast - SlackBytes) {
      cursor = WalkChunk(cursor, cursor, FullChunk, readEnd, widths, t);
    } else if (left > FullChunk) {
      const std::size_t chunkBytes = (left - (ReadPast - SlackBytes)) / BlockBytes * BlockBytes;
      cursor = WalkChunk(cursor, cursor, chunkBytes, readEnd, widths, t);
    } else {
      // The last chunk is measured from a copy, with zeros past what may be read.
      std::uint8_t copy[FullChunk + ReadPast + BlockBytes];
      const std::size_t readable = left + SlackBytes;
      std::memcpy(copy, cursor, readable);
      std::memset(copy + readable, 0, sizeof copy - readable);
      cursor = WalkChunk(cursor, copy, left, readEnd, widths, t);
    }
  }
  return cursor;
}

}  // namespace opwalk::internal
