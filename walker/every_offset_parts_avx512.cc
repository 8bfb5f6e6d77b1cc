// The parts at every offset's indexes on the AVX-512 path: for a block of 64
// offsets, the index of each one's form and the kind of its addressing, found
// as every_offset_parts.cc's IndexSixteen finds them for sixteen offsets in
// SSE2, here all 64 at once in the byte lanes of ZMM registers. Built for
// AVX-512F, AVX-512BW and AVX-512 VBMI (walker/CMakeLists.txt); taken where
// walk_paths.cc's list takes the AVX-512 path.
#include <immintrin.h>

#include <cstdint>

#include "walk_paths.h"
#include "walk_tables.h"

namespace opwalk::internal {
namespace {

// The layout of every_offset_parts.cc's tables: a form's index is
// ((((prefix kind * REX kinds + REX kind) * 2 + map) * 256 + opcode) * 16 +
// ModR/M class.

// Each 32-bit lane shifted left by `count`. (The masked forms, whose lanes
// are all named, keep GCC from taking the unmasked ones' undefined vector as
// used.)
inline __m512i ShiftLeft(__m512i lanes, unsigned count) {
  return _mm512_maskz_slli_epi32(0xFFFF, lanes, count);
}

template <bool Rex, bool Narrow>
void IndexAll(const std::uint8_t* code, std::uint32_t* formAt, std::uint8_t* kindAt) {
  auto load = [code](int from) { return _mm512_loadu_si512(code + from); };
  auto bytes = [](int value) { return _mm512_set1_epi8(static_cast<char>(value)); };
  const __m512i b0 = load(0), b1 = load(1), b2 = load(2), b3 = load(3), b4 = load(4);
  // A legacy prefix of the forms: 66, F3, F2 or F0, kinds 1 to 4.
  const __mmask64 is66 = _mm512_cmpeq_epi8_mask(b0, bytes(0x66)),
                  isF3 = _mm512_cmpeq_epi8_mask(b0, bytes(0xF3)),
                  isF2 = _mm512_cmpeq_epi8_mask(b0, bytes(0xF2)),
                  isF0 = _mm512_cmpeq_epi8_mask(b0, bytes(0xF0));
  // The segment prefixes, kind 5: 26, 2E, 36 and 3E (001xx110), 64 and 65.
  const __mmask64 isSegment = _mm512_cmpeq_epi8_mask(_mm512_and_si512(b0, bytes(0xE7)), bytes(0x26)) |
                              _mm512_cmpeq_epi8_mask(_mm512_and_si512(b0, bytes(0xFE)), bytes(0x64));
  const __mmask64 prefix = is66 | isF3 | isF2 | isF0 | isSegment;
  __m512i kinds = _mm512_maskz_mov_epi8(is66, bytes(1));
  kinds = _mm512_mask_mov_epi8(kinds, isF3, bytes(2));
  kinds = _mm512_mask_mov_epi8(kinds, isF2, bytes(3));
  kinds = _mm512_mask_mov_epi8(kinds, isF0, bytes(4));
  kinds = _mm512_mask_mov_epi8(kinds, isSegment, bytes(5));
  // The bytes after the prefix, where there is one.
  __m512i c1 = _mm512_mask_blend_epi8(prefix, b0, b1), c2 = _mm512_mask_blend_epi8(prefix, b1, b2),
          c3 = _mm512_mask_blend_epi8(prefix, b2, b3), c4 = _mm512_mask_blend_epi8(prefix, b3, b4);
  if constexpr (Rex) {
    const __m512i c5 = _mm512_mask_blend_epi8(prefix, b4, load(5));
    const __mmask64 rex = _mm512_cmpeq_epi8_mask(_mm512_and_si512(c1, bytes(0xF0)), bytes(0x40));
    const __mmask64 w = rex & _mm512_test_epi8_mask(c1, bytes(0x08));
    // prefix kind * 3 + REX kind (1 without W, 2 with W).
    kinds = _mm512_add_epi8(kinds, _mm512_add_epi8(kinds, kinds));
    kinds = _mm512_mask_add_epi8(kinds, rex, kinds, bytes(1));
    kinds = _mm512_mask_add_epi8(kinds, w, kinds, bytes(1));
    c1 = _mm512_mask_blend_epi8(rex, c1, c2);
    c2 = _mm512_mask_blend_epi8(rex, c2, c3);
    c3 = _mm512_mask_blend_epi8(rex, c3, c4);
    c4 = _mm512_mask_blend_epi8(rex, c4, c5);
  }
  const __mmask64 escape = _mm512_cmpeq_epi8_mask(c1, bytes(EscapeByte));
  const __m512i opcode = _mm512_mask_blend_epi8(escape, c1, c2),
                modrm = _mm512_mask_blend_epi8(escape, c2, c3), sib = _mm512_mask_blend_epi8(escape, c3, c4);
  kinds =
      _mm512_mask_add_epi8(_mm512_add_epi8(kinds, kinds), escape, _mm512_add_epi8(kinds, kinds), bytes(1));
  // The ModR/M class: reg, and 8 where mod is 11.
  const __m512i mod = _mm512_and_si512(modrm, bytes(0xC0)), rm = _mm512_and_si512(modrm, bytes(7));
  const __mmask64 mod0 = _mm512_cmpeq_epi8_mask(mod, _mm512_setzero_si512()),
                  mod1 = _mm512_cmpeq_epi8_mask(mod, bytes(0x40)),
                  mod2 = _mm512_cmpeq_epi8_mask(mod, bytes(0x80));
  const __mmask64 mod3 = ~(mod0 | mod1 | mod2);
  const __m512i reg = _mm512_and_si512(_mm512_srli_epi16(modrm, 3), bytes(7));
  const __m512i modrmClass = _mm512_or_si512(reg, _mm512_maskz_mov_epi8(mod3, bytes(8)));
  // The kind of the addressing, as AddressingKindOf gives it.
  __m512i addressing;
  if constexpr (Narrow) {
    const __mmask64 full = mod2 | (mod0 & _mm512_cmpeq_epi8_mask(rm, bytes(6)));
    addressing = _mm512_mask_mov_epi8(_mm512_maskz_mov_epi8(mod1, bytes(2)), full, bytes(4));
  } else {
    const __mmask64 rm4 = _mm512_cmpeq_epi8_mask(rm, bytes(4));
    const __mmask64 base5 = _mm512_cmpeq_epi8_mask(_mm512_and_si512(sib, bytes(7)), bytes(5));
    const __mmask64 full = mod2 | (mod0 & (_mm512_cmpeq_epi8_mask(rm, bytes(5)) | (rm4 & base5)));
    addressing = _mm512_mask_mov_epi8(_mm512_maskz_mov_epi8(mod1, bytes(2)), full, bytes(4));
    addressing = _mm512_mask_add_epi8(addressing, rm4 & ~mod3, addressing, bytes(1));
  }
  // The form's index, sixteen offsets at a time in 32-bit lanes.
  _mm512_storeu_si512(kindAt, addressing);
  for (int quarter = 0; quarter < 4; ++quarter) {
    // Bytes 16 * quarter to 16 * quarter + 15, one to each 32-bit lane.
    const __m512i spread =
        _mm512_add_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                         _mm512_set1_epi32(16 * quarter));
    auto widen = [spread](__m512i lanes) {
      return _mm512_maskz_permutexvar_epi8(0x1111111111111111, spread, lanes);
    };
    const __m512i index = _mm512_or_si512(
        _mm512_or_si512(ShiftLeft(widen(kinds), 12), ShiftLeft(widen(opcode), 4)), widen(modrmClass));
    _mm512_storeu_si512(formAt + 16 * quarter, index);
  }
}

}  // namespace

void PartsIndexAvx512(const std::uint8_t* code, bool rex, bool narrow, std::uint32_t* formAt,
                      std::uint8_t* kindAt) {
  if (rex) {
    IndexAll<true, false>(code, formAt, kindAt);
  } else if (narrow) {
    IndexAll<false, true>(code, formAt, kindAt);
  } else {
    IndexAll<false, false>(code, formAt, kindAt);
  }
}

}  // namespace opwalk::internal
