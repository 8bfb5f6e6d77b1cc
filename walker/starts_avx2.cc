// The starts' longest step on the AVX2 path (LongestStep, walk_paths.h): four
// steps at a time in 64-bit lanes, two loads, a subtraction and a maximum of
// 32-bit lanes each, where the starts span less than 4 GiB: each step is then
// the low half of its lane, and the high halves add only zeros to the
// maximum. The portable form, in SSE2, is starts.cc's.
//
// Built with the AVX2, BMI1, BMI2 and POPCNT instruction sets; called only
// where the processor has them.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "walk_paths.h"

namespace opwalk::internal {

std::uint64_t LongestStepAvx2(const std::uint64_t* starts, std::size_t n) {
  std::size_t j = 1;
  std::uint64_t longest = 0;
  if (n > 8 && starts[n - 1] - starts[0] < (std::uint64_t{1} << 32)) {
    __m256i most0 = _mm256_setzero_si256(), most1 = _mm256_setzero_si256();
    for (; j + 8 <= n; j += 8) {
      const auto* const at = reinterpret_cast<const __m256i*>(starts + j);
      const auto* const before = reinterpret_cast<const __m256i*>(starts + j - 1);
      most0 = _mm256_max_epu32(most0, _mm256_sub_epi64(_mm256_loadu_si256(at), _mm256_loadu_si256(before)));
      most1 = _mm256_max_epu32(most1,
                               _mm256_sub_epi64(_mm256_loadu_si256(at + 1), _mm256_loadu_si256(before + 1)));
    }
    const __m256i both = _mm256_max_epu32(most0, most1);
    __m128i most = _mm_max_epu32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
    most = _mm_max_epu32(most, _mm_shuffle_epi32(most, _MM_SHUFFLE(1, 0, 3, 2)));
    most = _mm_max_epu32(most, _mm_shuffle_epi32(most, _MM_SHUFFLE(2, 3, 0, 1)));
    longest = static_cast<std::uint32_t>(_mm_cvtsi128_si32(most));
  }
  for (; j < n; ++j) longest = std::max(longest, starts[j] - starts[j - 1]);
  return longest;
}

}  // namespace opwalk::internal
