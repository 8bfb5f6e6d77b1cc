// What both AVX2 paths (walk_avx2.cc, walk_exact_avx2.cc) share: the lookup
// of a byte in a table of 256 (or 128) entries, and from the lengths of a
// 32-byte block, a jump from each offset past the end of its block. Only for
// source files built for AVX2; each keeps its own copy (internal linkage), as
// every function built for these sets does.
//
// Internal to the walker.
#ifndef OPWALK_WALKER_AVX2_LOOKUP_H
#define OPWALK_WALKER_AVX2_LOOKUP_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace opwalk::internal::avx2 {
namespace {

inline constexpr std::size_t HalfBytes = 16;  // vpshufb looks up within each half of a register

// Added to a byte, with saturation, sets bit 7 from 16 on.
inline constexpr std::uint8_t Below16 = 0x70;

// Each byte's offset within its half.
struct alignas(32) HalfIota {
  std::uint8_t bytes[2 * HalfBytes];
};
constexpr HalfIota MakeHalfIota() {
  HalfIota iota{};
  for (std::size_t i = 0; i < 2 * HalfBytes; ++i) iota.bytes[i] = static_cast<std::uint8_t>(i % HalfBytes);
  return iota;
}
inline constexpr HalfIota HalfOffsets = MakeHalfIota();

// Entry `index` of a table of Rows rows of 16 entries (16 or 8), in each
// byte, where `row(k)` gives row k in both halves of a register and `bit7`
// holds 0x80 in each byte. vpshufb looks up 16 entries and gives 0 where bit
// 7 of the index is set: rows k and k + Rows / 2, looked up with the index and
// with its bit 7 flipped, give the entry for every index whose bits 4-6 (4
// and 5 with 8 rows) are k, and a tree of blends on those bits picks the pair.
template <int Rows, class RowOf>
inline __m256i LookUp(__m256i index, __m256i bit7, RowOf row) {
  static_assert(Rows == 16 || Rows == 8);
  constexpr int Pairs = Rows / 2;
  const __m256i flipped = _mm256_xor_si256(index, bit7);
  __m256i pair[Pairs];
  for (int k = 0; k < Pairs; ++k) {
    pair[k] =
        _mm256_or_si256(_mm256_shuffle_epi8(row(k), index), _mm256_shuffle_epi8(row(k + Pairs), flipped));
  }
  // vpblendvb reads bit 7 of each byte: bits 4, 5 and 6 shifted there.
  const __m256i bits[3] = {_mm256_slli_epi16(index, 3), _mm256_slli_epi16(index, 2),
                           _mm256_slli_epi16(index, 1)};
  for (int n = Pairs, level = 0; n > 1; n /= 2, ++level) {
    for (int k = 0; k < n / 2; ++k) pair[k] = _mm256_blendv_epi8(pair[2 * k], pair[2 * k + 1], bits[level]);
  }
  return pair[0];
}

// Each offset's jump, from the lengths of a block's offsets (0 where a length
// is not known): to the first boundary at or past the end of its block, or to
// the first offset on the way whose length is 0 (0 at such an offset itself).
// `offsets` holds HalfOffsets, `below16` Below16 and `half` HalfBytes in each
// byte: the callers keep them where their loops find them.
//
// In each half, where the instruction at each offset ends is a function of the
// offset (16 and more is past the half), and squaring it four times (vpshufb
// of the function by itself) follows sixteen instructions: enough to leave
// the half, or to meet a length of 0, which ends where it begins. A jump from
// the low half that lands in the high half goes on through the high half's.
inline __m256i JumpsPastBlock(__m256i lengths, __m256i offsets, __m256i below16, __m256i half) {
  __m256i end = _mm256_add_epi8(offsets, lengths);
  // One past the half has bit 7 set in its index, so vpshufb gives 0 and the end stays.
  for (int k = 0; k < 4; ++k)
    end = _mm256_max_epu8(_mm256_shuffle_epi8(end, _mm256_adds_epu8(end, below16)), end);
  const __m256i highEnds = _mm256_add_epi8(_mm256_permute2x128_si256(end, end, 0x11), half);
  const __m256i inHigh = _mm256_adds_epu8(_mm256_sub_epi8(end, half), below16);
  const __m256i through = _mm256_max_epu8(_mm256_shuffle_epi8(highEnds, inHigh), end);
  return _mm256_sub_epi8(_mm256_blend_epi32(through, end, 0xF0), offsets);
}

}  // namespace
}  // namespace opwalk::internal::avx2

#endif  // OPWALK_WALKER_AVX2_LOOKUP_H
