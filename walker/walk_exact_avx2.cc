// The exact tables on the AVX2 path: the length at every offset, 32 offsets
// at a time, as the AVX-512 path measures them (walk_exact_avx512.cc), from
// the exact tables' vector form (walk_exact.h); the offsets whose shape the
// tables leave out are read by ExactLengthOf, the walk's only where it lands
// on them. The chunks and the walk through their lengths are walk_vector.h's.
//
// AVX2 has no byte lookup wider than vpshufb's 16 entries, which it makes in
// each 16-byte half of a register: a lookup in a table of 256 takes 16
// vpshufb on the eight pairs of 16-entry rows whose index differs only in bit
// 7 (where vpshufb gives zero), and a tree of blends on bits 4, 5 and 6. So
// each opcode byte's class in its map (at most 32) is looked up once, and
// the class's entries with two vpshufb each.
//
// Built with the AVX2, BMI1, BMI2 and POPCNT instruction sets; called only
// where the processor has them. Everything here but the entry points has
// internal linkage.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "walk_exact.h"
#include "walk_paths.h"
#include "walk_vector.h"

namespace opwalk::internal {
namespace {

using namespace exactvector;

constexpr std::size_t BlockBytes = 32;

inline __m256i Bytes(std::uint8_t value) { return _mm256_set1_epi8(static_cast<char>(value)); }
inline __m256i Load(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Row k of a 256-entry table (its entries 16k to 16k + 15) in both halves.
inline __m256i Row(const std::uint8_t* table, int k) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k)));
}

// Entry `index` of a 256-entry table, in each byte.
inline __m256i Look(const std::uint8_t* table, __m256i index) {
  const __m256i flipped = _mm256_xor_si256(index, Bytes(0x80));
  __m256i pair[8];
  for (int k = 0; k < 8; ++k) {
    pair[k] = _mm256_or_si256(_mm256_shuffle_epi8(Row(table, k), index),
                              _mm256_shuffle_epi8(Row(table, k + 8), flipped));
  }
  // vpblendvb reads bit 7 of each byte: bits 4, 5 and 6 shifted there.
  const __m256i bit4 = _mm256_slli_epi16(index, 3), bit5 = _mm256_slli_epi16(index, 2),
                bit6 = _mm256_slli_epi16(index, 1);
  for (int k = 0; k < 4; ++k) pair[k] = _mm256_blendv_epi8(pair[2 * k], pair[2 * k + 1], bit4);
  for (int k = 0; k < 2; ++k) pair[k] = _mm256_blendv_epi8(pair[2 * k], pair[2 * k + 1], bit5);
  return _mm256_blendv_epi8(pair[0], pair[1], bit6);
}

// All ones in each byte where `bits` are all set.
inline __m256i Has(__m256i bytes, std::uint8_t bits) {
  return _mm256_cmpeq_epi8(_mm256_and_si256(bytes, Bytes(bits)), Bytes(bits));
}

// The byte after each of the block's: from this block and the next.
inline __m256i After(__m256i here, __m256i next) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(here, next, 0x21), here, 1);
}

// A block's offsets, each taken as an opcode with no prefix, as in the
// AVX-512 path: the length when the operand width is 2, what widths 4 and 8
// add, and all ones where the shape asks, the opcode is invalid, or the byte
// is the escape 0F.
struct Measured {
  __m256i base, full, wide, ask, invalid, escape;
};

// Entry `index` (below 32) of a 32-entry table, in each byte.
inline __m256i Look32(const std::uint8_t* table, __m256i index) {
  const __m256i low = Row(table, 0), high = Row(table, 1);
  return _mm256_blendv_epi8(_mm256_shuffle_epi8(low, index), _mm256_shuffle_epi8(high, index),
                            _mm256_slli_epi16(index, 3));
}

struct ClassTables {
  const exactvector::Tables* tables;
  const exactvector::Classes* classes;
};

inline Measured Measure(const std::uint8_t* at, const ClassTables& tables) {
  const exactvector::Tables& t = *tables.tables;
  const exactvector::Classes& c = *tables.classes;
  const __m256i b0 = Load(at), b1 = Load(at + 1), b2 = Load(at + 2), b3 = Load(at + 3);
  const __m256i escaped = _mm256_cmpeq_epi8(b0, Bytes(0x0F));
  const __m256i class0 = Look(c.classOf[0], b0), class1 = Look(c.classOf[1], b1);
  auto byClass = [&](const std::uint8_t(&table)[3][32]) {
    return _mm256_blendv_epi8(Look32(table[0], class0), Look32(table[1], class1), escaped);
  };
  const __m256i opcode = byClass(c.opcode);
  const __m256i memory = byClass(c.memory);
  const __m256i register_ = byClass(c.register_);
  const __m256i modrm = _mm256_blendv_epi8(b1, b2, escaped);
  const __m256i sib = _mm256_blendv_epi8(b2, b3, escaped);

  const __m256i mod3 = _mm256_cmpeq_epi8(_mm256_max_epu8(modrm, Bytes(0xC0)), modrm);
  const __m256i unslotted =
      _mm256_cmpeq_epi8(_mm256_and_si256(opcode, Bytes(OpSlot)), _mm256_setzero_si256());
  // The group's index: slot * 16 + (mod 11 ? 8 : 0) + reg.
  __m256i index = _mm256_and_si256(_mm256_slli_epi16(opcode, 4), Bytes(0xF0));
  index = _mm256_or_si256(index, _mm256_and_si256(_mm256_srli_epi16(modrm, 3), Bytes(7)));
  index = _mm256_or_si256(index, _mm256_and_si256(mod3, Bytes(8)));
  __m256i form = _mm256_blendv_epi8(memory, register_, mod3);
  form = _mm256_blendv_epi8(Look(t.group, index), form, unslotted);

  const __m256i hasModRM = Has(opcode, OpModRM);
  // The ModR/M part by mod * 8 + r/m.
  const __m256i modRm = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(modrm, 3), Bytes(0x18)),
                                        _mm256_and_si256(modrm, Bytes(7)));
  const __m256i address = Look32(c.address, modRm);
  const __m256i sibBase5 = _mm256_and_si256(Has(address, AddressSib),
                                            _mm256_cmpeq_epi8(_mm256_and_si256(sib, Bytes(7)), Bytes(5)));
  const __m256i modrmBytes =
      _mm256_add_epi8(_mm256_and_si256(address, Bytes(0x7F)), _mm256_and_si256(sibBase5, Bytes(4)));

  Measured m;
  __m256i base = _mm256_add_epi8(_mm256_and_si256(form, Bytes(FormFixed)), Bytes(1));
  base = _mm256_sub_epi8(base, escaped);
  m.base = _mm256_add_epi8(base, _mm256_and_si256(hasModRM, modrmBytes));
  m.full = _mm256_and_si256(Has(form, FormFull), Bytes(2));
  m.wide = _mm256_and_si256(Has(form, FormWide), Bytes(4));
  m.ask = _mm256_or_si256(Has(opcode, OpAsk), Has(form, FormAskIt));
  m.invalid = _mm256_or_si256(Has(opcode, OpInvalid), Has(form, FormInvalid));
  m.escape = escaped;
  return m;
}

// The lengths of the block's offsets into `lengths` (where invalid, 1 for the
// walk's step and 0 for the lengths; 0 where asked); returns the offsets that ask.
template <int Bits, bool Walking>
inline std::uint32_t StoreLengths(const std::uint8_t* at, const Measured& m, const Measured& next,
                                  std::uint8_t* lengths) {
  const __m256i b0 = Load(at);
  const __m256i rex =
      Bits == 64 ? _mm256_cmpeq_epi8(_mm256_and_si256(b0, Bytes(0xF0)), Bytes(0x40)) : _mm256_setzero_si256();
  const __m256i rexW = _mm256_and_si256(rex, Has(b0, 8));
  const __m256i operand = _mm256_cmpeq_epi8(b0, Bytes(0x66));
  const __m256i prefixed = _mm256_or_si256(rex, operand);

  __m256i length = Bits == 16 ? m.base : _mm256_add_epi8(m.base, m.full);
  const __m256i base1 = _mm256_add_epi8(After(m.base, next.base), Bytes(1));
  const __m256i full1 = After(m.full, next.full);
  const __m256i wide1 = After(m.wide, next.wide);
  const __m256i afterRex = _mm256_add_epi8(_mm256_add_epi8(base1, full1), _mm256_and_si256(rexW, wide1));
  const __m256i after66 = Bits == 16 ? _mm256_add_epi8(base1, full1) : base1;
  length = _mm256_blendv_epi8(length, afterRex, rex);
  length = _mm256_blendv_epi8(length, after66, operand);

  const __m256i ask1 = After(m.ask, next.ask);
  const __m256i ask = _mm256_or_si256(
      _mm256_andnot_si256(prefixed, m.ask),
      _mm256_or_si256(_mm256_and_si256(rex, ask1),
                      _mm256_and_si256(operand, _mm256_or_si256(ask1, After(m.escape, next.escape)))));
  const __m256i invalid =
      _mm256_andnot_si256(ask, _mm256_blendv_epi8(m.invalid, After(m.invalid, next.invalid), prefixed));
  length = Walking ? _mm256_blendv_epi8(length, Bytes(1), invalid) : _mm256_andnot_si256(invalid, length);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lengths), _mm256_andnot_si256(ask, length));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(ask));
}

struct Avx2 {
  static constexpr std::size_t BlockBytes = internal::BlockBytes;
  // A block's measuring reads the next block and the 3 bytes after it.
  static constexpr std::size_t ReadPast = BlockBytes + 3;
  using Tables = ClassTables;
  template <int Bits>
  static Tables LoadTables() {
    return {&ExactVectorTables<Bits>(), &ExactVectorClasses<Bits>()};
  }
  // Pointer doubling, twice, as on the AVX-512 path: a jump of two steps where
  // neither asks, then of four. vpshufb looks up 16 bytes in each half, so the
  // entry a jump lands on (at most 45 bytes on from the half's start) is
  // picked from three windows of 16, by bits 4 and 5 of where it lands. The
  // windows reach 64 bytes past the blocks, which hold zeros or a step.
  static void Jumps(const std::uint8_t* lengths, std::size_t blocks, std::uint8_t* jumps) {
    const __m256i offsets = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3,
                                             4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    auto twice = [&](const std::uint8_t* from, std::uint8_t* to) {
      for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* const at = from + b * BlockBytes;
        const __m256i jump = Load(at), window1 = Load(at + 16), window2 = Load(at + 32);
        const __m256i lands = _mm256_add_epi8(offsets, jump);
        __m256i then = _mm256_blendv_epi8(_mm256_shuffle_epi8(jump, lands),
                                          _mm256_shuffle_epi8(window1, lands), _mm256_slli_epi16(lands, 3));
        then = _mm256_blendv_epi8(then, _mm256_shuffle_epi8(window2, lands), _mm256_slli_epi16(lands, 2));
        const __m256i zero = _mm256_setzero_si256();
        const __m256i stop = _mm256_or_si256(_mm256_cmpeq_epi8(jump, zero), _mm256_cmpeq_epi8(then, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + b * BlockBytes),
                            _mm256_add_epi8(jump, _mm256_andnot_si256(stop, then)));
      }
    };
    twice(lengths, jumps);
    twice(jumps, jumps);
  }
  template <int Bits, bool Walking>
  static void MeasureChunk(const std::uint8_t* measured, std::size_t blocks, const Tables& t,
                           std::uint8_t* lengths, std::uint64_t* asks) {
    Measured m = Measure(measured, t);
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::uint8_t* const at = measured + b * BlockBytes;
      const Measured next = Measure(at + BlockBytes, t);
      asks[b] = StoreLengths<Bits, Walking>(at, m, next, lengths + b * BlockBytes);
      m = next;
    }
  }
};

}  // namespace

const std::uint8_t* WalkExactAvx2(const std::uint8_t* cursor, const std::uint8_t* limit, int bits) {
  return ExactVectorPath<Avx2>::Walk(cursor, limit, bits);
}

void ExactLengthsAvx2(const std::uint8_t* code, std::size_t count, int bits, std::uint8_t* lengths) {
  ExactVectorPath<Avx2>::Lengths(code, count, bits, lengths);
}

}  // namespace opwalk::internal
