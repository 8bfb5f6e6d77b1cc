// The exact tables on the AVX-512 VBMI path: the length at every offset, 64
// offsets at a time, from byte-table lookups (vpermi2b) of the exact tables'
// vector form (walk_exact.h); the offsets whose shape the tables leave out
// are read by ExactLengthOf, the walk's only where it lands on them.
//
// For each block of 64 offsets, each taken as an opcode with no prefix: the
// opcode's entry (of the one-byte map, or of 0F after an escape), its form by
// ModR/M mod (and reg, for the groups whose forms differ by reg), the bytes
// its ModR/M byte brings, and the immediate's bytes in each operand width.
// Then at each offset: the length there with no prefix; after a REX prefix
// (64-bit code) or a 66 before a one-byte opcode, one more than the next
// offset's in the operand width the prefix sets. Any other prefix, and a
// prefix before a prefix, asks.
//
// The chunks, the walk through their lengths and the offsets that ask are
// walk_vector.h's.
//
// Built with the AVX-512 F, BW and VBMI, BMI1 and POPCNT instruction sets;
// called only where the processor has them. Everything here but the entry
// points has internal linkage.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "walk_exact.h"
#include "walk_paths.h"
#include "walk_vector.h"

namespace opwalk::internal {
namespace {

using namespace exactvector;

constexpr std::size_t BlockBytes = 64;
// A block's measuring reads the next block and the 3 bytes after it.
constexpr std::size_t ReadPast = BlockBytes + 3;

struct alignas(64) Iota {
  std::uint8_t bytes[BlockBytes];
};
constexpr Iota MakeIotaPlusOne() {
  Iota iota{};
  for (std::size_t i = 0; i < BlockBytes; ++i) iota.bytes[i] = static_cast<std::uint8_t>(i + 1);
  return iota;
}
constexpr Iota NextOffsets = MakeIotaPlusOne();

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

inline __m512i Bytes(std::uint8_t value) { return _mm512_set1_epi8(static_cast<char>(value)); }

struct Tables {
  ByteTable opcode[2], memory[2], register_[2], group, address;
};

Tables LoadTables(const exactvector::Tables& t) {
  return {{LoadTable(t.opcode[0]), LoadTable(t.opcode[1])},
          {LoadTable(t.memory[0]), LoadTable(t.memory[1])},
          {LoadTable(t.register_[0]), LoadTable(t.register_[1])},
          LoadTable(t.group),
          LoadTable(t.address)};
}

// A block's offsets, each taken as an opcode with no prefix: the length when
// the operand width is 2, what width 4 and width 8 add, and the offsets whose
// shape asks, whose opcode is invalid, and that hold the escape 0F.
struct Measured {
  __m512i base, full, wide;
  std::uint64_t ask, invalid, escape;
};

inline Measured Measure(const std::uint8_t* at, const Tables& t) {
  const __m512i b0 = _mm512_loadu_si512(at);
  const __m512i b1 = _mm512_loadu_si512(at + 1);
  const __m512i b2 = _mm512_loadu_si512(at + 2);
  const __m512i b3 = _mm512_loadu_si512(at + 3);

  const __mmask64 escaped = _mm512_cmpeq_epi8_mask(b0, Bytes(0x0F));
  const __m512i opcode = _mm512_mask_blend_epi8(escaped, Look(t.opcode[0], b0), Look(t.opcode[1], b1));
  const __m512i memory = _mm512_mask_blend_epi8(escaped, Look(t.memory[0], b0), Look(t.memory[1], b1));
  const __m512i register_ =
      _mm512_mask_blend_epi8(escaped, Look(t.register_[0], b0), Look(t.register_[1], b1));
  const __m512i modrm = _mm512_mask_blend_epi8(escaped, b1, b2);
  const __m512i sib = _mm512_mask_blend_epi8(escaped, b2, b3);

  const __mmask64 mod3 = _mm512_cmpge_epu8_mask(modrm, Bytes(0xC0));
  const __mmask64 slotted = _mm512_test_epi8_mask(opcode, Bytes(OpSlot));
  // The group's index: slot * 16 + (mod 11 ? 8 : 0) + reg.
  __m512i index = _mm512_and_si512(_mm512_slli_epi16(opcode, 4), Bytes(0xF0));
  index = _mm512_or_si512(index, _mm512_and_si512(_mm512_srli_epi16(modrm, 3), Bytes(7)));
  index = _mm512_mask_add_epi8(index, mod3, index, Bytes(8));
  __m512i form = _mm512_mask_blend_epi8(mod3, memory, register_);
  form = _mm512_mask_blend_epi8(slotted, form, Look(t.group, index));

  const __mmask64 hasModRM = _mm512_test_epi8_mask(opcode, Bytes(OpModRM));
  const __m512i address = Look(t.address, modrm);
  const __mmask64 sibBase5 = _mm512_test_epi8_mask(address, Bytes(AddressSib)) &
                             _mm512_cmpeq_epi8_mask(_mm512_and_si512(sib, Bytes(7)), Bytes(5));
  __m512i modrmBytes = _mm512_and_si512(address, Bytes(0x7F));
  modrmBytes = _mm512_mask_add_epi8(modrmBytes, sibBase5, modrmBytes, Bytes(4));

  Measured m;
  __m512i base = _mm512_add_epi8(_mm512_and_si512(form, Bytes(FormFixed)), Bytes(1));
  base = _mm512_mask_add_epi8(base, escaped, base, Bytes(1));
  m.base = _mm512_mask_add_epi8(base, hasModRM, base, modrmBytes);
  m.full = _mm512_maskz_mov_epi8(_mm512_test_epi8_mask(form, Bytes(FormFull)), Bytes(2));
  m.wide = _mm512_maskz_mov_epi8(_mm512_test_epi8_mask(form, Bytes(FormWide)), Bytes(4));
  m.ask = _mm512_test_epi8_mask(opcode, Bytes(OpAsk)) | _mm512_test_epi8_mask(form, Bytes(FormAskIt));
  m.invalid =
      _mm512_test_epi8_mask(opcode, Bytes(OpInvalid)) | _mm512_test_epi8_mask(form, Bytes(FormInvalid));
  m.escape = escaped;
  return m;
}

// The length at each of the block's offsets (where invalid, 1 for the walk's
// step and 0 for the lengths), and the offsets that ask, from its measure and
// the next block's.
struct Lengths {
  __m512i length;
  std::uint64_t ask, invalid;
};

template <int Bits, bool Walking>
inline Lengths LengthsOf(const std::uint8_t* at, const Measured& m, const Measured& next) {
  const __m512i b0 = _mm512_loadu_si512(at);
  const __mmask64 rex =
      Bits == 64 ? _mm512_cmpeq_epi8_mask(_mm512_and_si512(b0, Bytes(0xF0)), Bytes(0x40)) : 0;
  const __mmask64 rexW = rex & _mm512_test_epi8_mask(b0, Bytes(8));
  const __mmask64 operand = _mm512_cmpeq_epi8_mask(b0, Bytes(0x66));
  const __mmask64 plain = ~(rex | operand);

  // No prefix: the operand width is the mode's.
  __m512i length = Bits == 16 ? m.base : _mm512_add_epi8(m.base, m.full);
  // One prefix: the next offset's, one byte on.
  const __m512i offsets = _mm512_load_si512(NextOffsets.bytes);
  const __m512i base1 = _mm512_add_epi8(_mm512_permutex2var_epi8(m.base, offsets, next.base), Bytes(1));
  const __m512i full1 = _mm512_permutex2var_epi8(m.full, offsets, next.full);
  const __m512i wide1 = _mm512_permutex2var_epi8(m.wide, offsets, next.wide);
  __m512i afterRex = _mm512_add_epi8(base1, full1);
  afterRex = _mm512_mask_add_epi8(afterRex, rexW, afterRex, wide1);
  const __m512i after66 = Bits == 16 ? _mm512_add_epi8(base1, full1) : base1;
  length = _mm512_mask_blend_epi8(rex, length, afterRex);
  length = _mm512_mask_blend_epi8(operand, length, after66);

  const std::uint64_t ask1 = (m.ask >> 1) | (next.ask << 63);
  const std::uint64_t invalid1 = (m.invalid >> 1) | (next.invalid << 63);
  const std::uint64_t escape1 = (m.escape >> 1) | (next.escape << 63);
  Lengths out;
  out.ask = (plain & m.ask) | (rex & ask1) | (operand & (ask1 | escape1));
  out.invalid = ((plain & m.invalid) | (~plain & invalid1)) & ~out.ask;
  out.length = _mm512_mask_mov_epi8(length, out.invalid, Walking ? Bytes(1) : _mm512_setzero_si512());
  return out;
}

// Measures `blocks` blocks at `measured` into `lengths` (0 where asked), and
// the offsets that ask into `asks`, a word per block.
template <int Bits, bool Walking>
void MeasureChunk(const std::uint8_t* measured, std::size_t blocks, const Tables& t, std::uint8_t* lengths,
                  std::uint64_t* asks) {
  Measured m = Measure(measured, t);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* const at = measured + b * BlockBytes;
    const Measured next = Measure(at + BlockBytes, t);
    const Lengths out = LengthsOf<Bits, Walking>(at, m, next);
    _mm512_storeu_si512(lengths + b * BlockBytes, _mm512_maskz_mov_epi8(~out.ask, out.length));
    asks[b] = out.ask;
    m = next;
  }
}

struct Avx512Vbmi {
  static constexpr std::size_t BlockBytes = internal::BlockBytes;
  static constexpr std::size_t ReadPast = internal::ReadPast;
  using Tables = internal::Tables;
  template <int Bits>
  static Tables LoadTables() {
    return internal::LoadTables(ExactVectorTables<Bits>());
  }
  template <int Bits, bool Walking>
  static void MeasureChunk(const std::uint8_t* measured, std::size_t blocks, const Tables& t,
                           std::uint8_t* lengths, std::uint64_t* asks) {
    internal::MeasureChunk<Bits, Walking>(measured, blocks, t, lengths, asks);
  }
};

}  // namespace

const std::uint8_t* WalkExactAvx512Vbmi(const std::uint8_t* cursor, const std::uint8_t* limit, int bits) {
  return ExactVectorPath<Avx512Vbmi>::Walk(cursor, limit, bits);
}

void ExactLengthsAvx512Vbmi(const std::uint8_t* code, std::size_t count, int bits, std::uint8_t* lengths) {
  ExactVectorPath<Avx512Vbmi>::Lengths(code, count, bits, lengths);
}

}  // namespace opwalk::internal
