// What both AVX-512 VBMI paths (walk_avx512.cc, walk_exact_avx512.cc) measure
// with: 64-byte blocks, and a 256-entry byte table looked up 64 bytes at a
// time. Only for source files built for AVX-512 VBMI; each keeps its own copy
// (internal linkage), as every function built for these sets does.
//
// Internal to the walker.
#ifndef OPWALK_WALKER_AVX512_LOOKUP_H
#define OPWALK_WALKER_AVX512_LOOKUP_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace opwalk::internal::avx512 {
namespace {

inline constexpr std::size_t BlockBytes = 64;

// Each byte's offset within its block.
struct alignas(64) Iota {
  std::uint8_t bytes[BlockBytes];
};
constexpr Iota MakeIota() {
  Iota iota{};
  for (std::size_t i = 0; i < BlockBytes; ++i) iota.bytes[i] = static_cast<std::uint8_t>(i);
  return iota;
}
inline constexpr Iota BlockOffsets = MakeIota();

// A 256-entry byte table in four registers.
struct ByteTable {
  __m512i quarter[4];
};

inline ByteTable LoadTable(const std::uint8_t (&table)[256]) {
  ByteTable t;
  for (int i = 0; i < 4; ++i) t.quarter[i] = _mm512_loadu_si512(table + 64 * i);
  return t;
}

// The table's entry for each byte of `index`.
inline __m512i Look(const ByteTable& t, __m512i index) {
  const __m512i low = _mm512_permutex2var_epi8(t.quarter[0], index, t.quarter[1]);
  const __m512i high = _mm512_permutex2var_epi8(t.quarter[2], index, t.quarter[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

inline __m512i Bytes(std::uint8_t value) { return _mm512_set1_epi8(static_cast<char>(value)); }

}  // namespace
}  // namespace opwalk::internal::avx512

#endif  // OPWALK_WALKER_AVX512_LOOKUP_H
